// One table of every member of each record type: its dotted name (as qeltool dump prints
// it), offset, width, signedness, kind, name table, the label and cells a form shows it
// with, and the rule by which the editor and scripts change it. It is the one description
// of the records' layout: the screens, dump, check, sample, the merge of concurrent
// changes, the scripted edits and history all work on record images through it; nothing
// else restates an offset, a width, a label or a range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BitName;  // data/names.h

enum MemberKind {
    MEMBER_NUMBER,  // a plain signed or unsigned integer
    MEMBER_TEXT,    // a text of `width` bytes, NUL-terminated when shorter
    MEMBER_CODE,    // an integer code with a name table (class, object type, apply)
    MEMBER_BITS,    // an integer bit set with named bits (affect, special, wear flag)
};

// How the editor and scripts may change a member.
enum RuleKind {
    RULE_FIXED,    // the editor never changes it; neither does a script
    RULE_RANGE,    // a number (or code) from lo to hi
    RULE_ZERO,     // only 0 can be stored (the player form can only reset it)
    RULE_TEXT,     // a text of at most width-1 characters
    RULE_FOLLOWS,  // takes the value of another member (`leader`) and is not set itself
};

struct Member {
    std::string name;  // dotted path: "data.gold", "h_t.0", "so.3.weight"
    uint32_t off;      // byte offset in the record image
    uint8_t width;     // bytes: 1, 2 or 4 for numbers, the whole length for texts
    bool is_signed;
    MemberKind kind;
    // MEMBER_CODE: the names by code (codes 0 to ncodes-1).
    const char *const *codes = nullptr;
    int ncodes = 0;
    // MEMBER_BITS: the named bits, and the name dump gives an empty set (or nullptr).
    const BitName *bits = nullptr;
    int nbits = 0;
    const char *zero_name = nullptr;
    // What the operator calls it ("Gold"), and the cells a form draws its value over (its
    // longest value, so that a shorter one wipes a longer one out); "" and 0 when no form
    // shows it.
    std::string label;
    int cells = 0;
    // Its rule: RULE_RANGE from lo to hi (both included); RULE_TEXT at most hi bytes.
    RuleKind rule = RULE_FIXED;
    int64_t lo = 0, hi = 0;
    std::string also;    // RULE_RANGE: the dotted name of a member that takes the same value
    std::string leader;  // RULE_FOLLOWS: the dotted name of the member it follows
    // Part of the record's identity (the player's name, the npc_nr): when it differs
    // between the read and the save, the record holds another player now.
    bool identity = false;
};

struct MemberTable {
    const char *word;             // what qeltool and the journal call the kind: "users"
    size_t recsize;               // the record's size in bytes
    std::vector<Member> members;  // in record order, covering every byte exactly once
    const char *game_path;        // the file the records live in (USERS_FILE ...)
};

// The member tables of the three record types, built once.
const MemberTable &UserMembers();
const MemberTable &ItemMembers();
const MemberTable &BankMembers();
// The members of one item slot with offsets relative to the slot and names without the
// "so.N." prefix (as dump's CSV rows, one per slot, show them).
const MemberTable &SlotMembers();

// The sizes the files fix, for the buffers that hold a record image; members.cpp checks
// each against the tables' rows at compile time. An owner record is the owner's name and
// OBJ_SLOTS item slots of SLOT_SIZE bytes from SLOT_BASE on.
constexpr size_t USER_RECSIZE = 144;
constexpr size_t BANK_RECSIZE = 25;
constexpr int OBJ_SLOTS = 19;
constexpr uint32_t SLOT_SIZE = 96;
constexpr uint32_t SLOT_BASE = 25;
constexpr size_t ITEMS_RECSIZE = SLOT_BASE + OBJ_SLOTS * SLOT_SIZE;
// The image of slot s within an owner record image.
inline unsigned char *SlotImage(unsigned char *img, int s) {
    return img + SLOT_BASE + SLOT_SIZE * static_cast<uint32_t>(s);
}
inline const unsigned char *SlotImage(const unsigned char *img, int s) {
    return img + SLOT_BASE + SLOT_SIZE * static_cast<uint32_t>(s);
}

// A member name as the user may write it: "so[3].values[0]" and "so.3.values.0" are the
// same; the result is the dotted form the member tables use.
std::string DottedName(const std::string &name);
// What is wrong with the way a member name is written, or "" when nothing is: its parts
// are joined by '.' (none of them empty), and an index in brackets is digits closed by ']'
// right after a part ("h_t[1" and "so[x].cost" are faults, named so that a slip is not
// read as another member).
std::string MemberNameFault(const std::string &name);
// The member of that dotted name, or nullptr.
const Member *FindMember(const MemberTable &t, const std::string &name);
// The member a member's rule names (its `also` or its `leader`) in the same table, or
// nullptr when it names none.
const Member *RuleMember(const MemberTable &t, const std::string &name);
// What the operator calls a member: its label ("so.3 Cost" for an owner record's slot
// member), else its dotted name.
inline const std::string &MemberLabel(const Member &m) {
    return m.label.empty() ? m.name : m.label;
}

// The value of a number, code or bit-set member read from a record image (little-endian,
// sign-extended when signed). Inline: dump and check call it for every value.
inline int64_t MemberGet(const Member &m, const unsigned char *img) {
    const unsigned char *p = img + m.off;
    switch (m.width) {
        case 1: return m.is_signed ? int64_t{static_cast<int8_t>(p[0])} : int64_t{p[0]};
        case 2: {
            const uint16_t u = static_cast<uint16_t>(p[0] | (p[1] << 8));
            return m.is_signed ? int64_t{static_cast<int16_t>(u)} : int64_t{u};
        }
        case 4: {
            const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                               (static_cast<uint32_t>(p[2]) << 16) |
                               (static_cast<uint32_t>(p[3]) << 24);
            return m.is_signed ? int64_t{static_cast<int32_t>(u)} : int64_t{u};
        }
        default: return 0;
    }
}
// The bytes of a text member up to its NUL, or all of them when it has none: never what
// follows the member.
std::string MemberText(const Member &m, const unsigned char *img);
// Stores the low bits of v into a number, code or bit-set member of a record image.
void MemberSet(const Member &m, unsigned char *img, int64_t v);
// The smallest and largest value the member's width and signedness can hold.
int64_t MemberMin(const Member &m);
int64_t MemberMax(const Member &m);
// True when the member's bytes differ between the two images.
bool MemberDiffers(const Member &m, const unsigned char *a, const unsigned char *b);

// The names of a code or bit-set value as dump prints them: the code's name without its
// trailing blanks, the named bits joined by '|' (the zero name for an empty set); "" when
// the value has none.
std::string MemberNames(const Member &m, int64_t v);

// The code of a code member whose name is s (any case, trailing blanks aside), and the
// bit of a bit-set member named s (any case; the name of the empty set gives 0): the
// names the pickers, qeltool set and the filters take. False when s names none.
bool MemberCodeByName(const Member &m, const std::string &s, int64_t &v);
bool MemberBitByName(const Member &m, const std::string &s, int64_t &v);

// How a member's value is spelled. Numbers are decimal everywhere; codes and bit sets
// get their names after the number ("4 (Mage)", "2049 (Takeable|Hold)"), instead of it
// (a code alone: "Mage"), or not at all (for readers of JSON). A text member's bytes up
// to its NUL are handed to `text`, which appends their spelling to out.
enum NameStyle { NAMES_NONE, NAMES_AFTER, NAMES_ALONE };
struct ValueSpelling {
    NameStyle names;
    void (*text)(std::string &out, const char *bytes, size_t n);
};
// The screens' spelling: texts as stored without trailing blanks, a named code by its name.
extern const ValueSpelling SCREEN_SPELLING;
// A member's value as text: the one routine behind the forms, the conflict messages, set,
// load, history and undo.
std::string MemberValueText(const Member &m, const unsigned char *img, const ValueSpelling &sp);
