// One table of every member of each record type: its dotted name (as qeltool dump prints
// it), offset, width, signedness, kind and name table. Dump, check, the merge of
// concurrent changes and the scripted edits all read these tables; nothing else restates
// an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/names.h"

enum MemberKind {
    MEMBER_NUMBER,  // a plain signed or unsigned integer
    MEMBER_TEXT,    // a text of `width` bytes, NUL-terminated when shorter
    MEMBER_CODE,    // an integer code with a name table (class, object type, apply)
    MEMBER_BITS,    // an integer bit set with named bits (affect, special, wear flag)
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
    // Part of the record's identity (the player's name, the npc_nr): when it differs
    // between the read and the save, the record holds another player now.
    bool identity = false;
};

// Which record a table describes.
enum RecordType { REC_USERS, REC_ITEMS, REC_BANK };

struct MemberTable {
    RecordType type;
    size_t recsize;               // the record's size in bytes
    std::vector<Member> members;  // in record order, covering every byte exactly once
    const char *game_path;        // the file the records live in (USERS_FILE ...)
};

// The member tables of the three record types, built once.
const MemberTable &UserMembers();
const MemberTable &ItemMembers();
const MemberTable &BankMembers();
const MemberTable &MembersOf(RecordType t);
// The members of one item slot with offsets relative to the slot and names without the
// "so.N." prefix (as dump's CSV rows, one per slot, show them).
const MemberTable &SlotMembers();
// Size of one item slot and the offset of slot 0 in an owner record.
constexpr uint32_t SLOT_SIZE = 96;
constexpr uint32_t SLOT_BASE = 25;

// The member of that dotted name, or nullptr.
const Member *FindMember(const MemberTable &t, const std::string &name);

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
// Stores the low bits of v into a number, code or bit-set member of a record image.
void MemberSet(const Member &m, unsigned char *img, int64_t v);
// The smallest and largest value the member's width and signedness can hold.
int64_t MemberMin(const Member &m);
int64_t MemberMax(const Member &m);
// True when the member's bytes differ between the two images.
bool MemberDiffers(const Member &m, const unsigned char *a, const unsigned char *b);
