// The member tables of the three record types, built once from the record layouts, and
// the one spelling of a member's value.
#include "data/members.h"

#include <strings.h>

#include <cstring>

#include "data/kinds.h"
#include "data/records.h"

namespace {

// Cells a form draws a value over: the whole text member, the longest name of the code
// table, the longest 32-bit number.
constexpr int NUMBER_CELLS = 11;

// One row being written: what is known of the member beyond its place.
struct Row {
    Member &m;
    const std::string &prefix;
    const std::string &label_prefix;

    // Shown on a form under label, over `cells` cells (numbers: NUMBER_CELLS).
    Row &Form(const char *label, int cells = NUMBER_CELLS) {
        m.label = label_prefix + label;
        m.cells = cells;
        return *this;
    }
    // The operator's name for a member no form shows.
    Row &Label(const char *label) {
        m.label = label_prefix + label;
        return *this;
    }
    Row &Range(int64_t lo, int64_t hi) {
        m.rule = RULE_RANGE;
        m.lo = lo;
        m.hi = hi;
        return *this;
    }
    // Any value the member's width and signedness can hold.
    Row &OwnRange() { return Range(MemberMin(m), MemberMax(m)); }
    // A range that another member takes too.
    Row &Also(const char *name) {
        m.also = prefix + name;
        return *this;
    }
    Row &Zero() {
        m.rule = RULE_ZERO;
        return *this;
    }
    Row &Typed() {
        m.rule = RULE_TEXT;
        m.hi = m.width - 1;
        return *this;
    }
    Row &Follows(const char *name) {
        m.rule = RULE_FOLLOWS;
        m.leader = prefix + name;
        return *this;
    }
    // Part of the record's identity: the player it holds.
    Row &Identity() {
        m.identity = true;
        return *this;
    }
};

struct Builder {
    MemberTable t;
    std::string prefix;
    std::string label_prefix;  // before the labels: "so.3 " in an owner record
    uint32_t base = 0;

    Row Add(const char *name, size_t off, size_t width, bool is_signed, MemberKind kind) {
        Member m;
        m.name = prefix + name;
        m.off = static_cast<uint32_t>(base + off);
        m.width = static_cast<uint8_t>(width);
        m.is_signed = is_signed;
        m.kind = kind;
        t.members.push_back(m);
        return {t.members.back(), prefix, label_prefix};
    }
    Row Num(const char *name, size_t off, size_t width) {
        return Add(name, off, width, true, MEMBER_NUMBER);
    }
    Row Text(const char *name, size_t off, size_t width) {
        return Add(name, off, width, false, MEMBER_TEXT);
    }
    Row Code(const char *name, size_t off, size_t width, const char *const *codes, int n) {
        Row r = Add(name, off, width, true, MEMBER_CODE);
        r.m.codes = codes;
        r.m.ncodes = n;
        return r;
    }
    Row Bits(const char *name, size_t off, size_t width, const BitName *bits, int n,
             const char *zero = nullptr) {
        Row r = Add(name, off, width, true, MEMBER_BITS);
        r.m.bits = bits;
        r.m.nbits = n;
        r.m.zero_name = zero;
        return r;
    }
};

// Every number of the records is signed, as the game declares them.
#define NUM(b, name, S, f) b.Num(name, offsetof(S, f), sizeof(S::f))
#define TEXT(b, name, S, f) b.Text(name, offsetof(S, f), sizeof(S::f))

// The player form's rules: what it does not show, it never changes. Power to Luck set the
// temporary score too; Looks has no temporary twin that the form changes.
MemberTable BuildUsers() {
    Builder b;
    b.t.word = "users";
    b.t.recsize = sizeof(char_file_data);
    b.t.game_path = USERS_FILE;
    using C = char_file_data;
    using A = char_abilitys;
    using P = char_points;
    constexpr size_t S = offsetof(C, stats), T = offsetof(C, temp_stats), D = offsetof(C, data);
    // clang-format off
    NUM(b, "npc_nr", C, npc_nr).Identity();
    TEXT(b, "name", C, name).Form("Name", sizeof(C::name)).Typed().Identity();
    TEXT(b, "title", C, title).Form("Title", sizeof(C::title)).Typed();
    NUM(b, "affected", C, affected).Form("Affected").Zero();
    b.Num("stats.power",   S + offsetof(A, power), 2).Form("Power").Range(2, 100).Also("temp_stats.power");
    b.Num("stats.know",    S + offsetof(A, know), 2).Form("Knowledge").Range(2, 100).Also("temp_stats.know");
    b.Num("stats.wisdom",  S + offsetof(A, wisdom), 2).Form("Wisdom").Range(2, 100).Also("temp_stats.wisdom");
    b.Num("stats.agility", S + offsetof(A, agility), 2).Form("Agility").Range(2, 100).Also("temp_stats.agility");
    b.Num("stats.speed",   S + offsetof(A, speed), 2).Form("Speed").Range(2, 100).Also("temp_stats.speed");
    b.Num("stats.luck",    S + offsetof(A, luck), 2).Form("Luck").Range(2, 100).Also("temp_stats.luck");
    b.Num("stats.look",    S + offsetof(A, look), 2).Form("Looks").Range(2, 100);
    b.Num("temp_stats.power",   T + offsetof(A, power), 2).Follows("stats.power");
    b.Num("temp_stats.know",    T + offsetof(A, know), 2).Follows("stats.know");
    b.Num("temp_stats.wisdom",  T + offsetof(A, wisdom), 2).Follows("stats.wisdom");
    b.Num("temp_stats.agility", T + offsetof(A, agility), 2).Follows("stats.agility");
    b.Num("temp_stats.speed",   T + offsetof(A, speed), 2).Follows("stats.speed");
    b.Num("temp_stats.luck",    T + offsetof(A, luck), 2).Follows("stats.luck");
    b.Num("temp_stats.look",    T + offsetof(A, look), 2);
    b.prefix = "data.";
    b.base = D;
    NUM(b, "body", P, body).Form("Body").Range(2, 999);
    NUM(b, "max_body", P, max_body).Form("Max Body").Range(2, 999);
    NUM(b, "mana", P, mana).Form("Mana").Range(2, 999);
    NUM(b, "max_mana", P, max_mana).Form("Max Mana").Range(2, 999);
    NUM(b, "level", P, level).Form("Level").Range(1, 126);
    b.Code("class", offsetof(P, class_), sizeof(P::class_), class_names, 6).Form("Class", 9).Range(1, 5);
    NUM(b, "race", P, race);
    NUM(b, "sex", P, sex);
    NUM(b, "age", P, age);
    NUM(b, "gold", P, gold).Form("Gold").Range(0, 8999999);
    NUM(b, "exp", P, exp).Form("Exp").Range(0, 999999);
    NUM(b, "armor", P, armor);
    NUM(b, "hit_roll", P, hit_roll);
    NUM(b, "dam_roll", P, dam_roll);
    NUM(b, "weight", P, weight);
    NUM(b, "height", P, height);
    NUM(b, "alignment", P, alignment).Form("Alignment").Range(-1000, 1000);
    b.prefix.clear();
    b.base = 0;
    NUM(b, "weight_can_carry", C, weight_can_carry);
    NUM(b, "weight_carried", C, weight_carried);
    b.Num("h_t.0", offsetof(C, h_t), sizeof(int16_t)).Form("Hunger").Range(2, 400);
    b.Num("h_t.1", offsetof(C, h_t) + sizeof(int16_t), sizeof(int16_t)).Form("Thirst").Range(2, 400);
    NUM(b, "npc_actbit", C, npc_actbit);
    NUM(b, "npc_nmw", C, npc_nmw);
    NUM(b, "was_in_room", C, was_in_room);
    NUM(b, "in_room", C, in_room);
    NUM(b, "position", C, position);
    NUM(b, "normal_pos", C, normal_pos);
    TEXT(b, "last_on", C, last_on);
    NUM(b, "kickum", C, kickum);
    // clang-format on
    return b.t;
}

// The item form's members: numbers and bit sets in their own range, codes within their
// name tables; item_nr is never changed by the editor.
void Slot(Builder &b) {
    using O = obj_file_data;
    using F = affect_type;
    constexpr size_t A0 = offsetof(O, affects), A1 = A0 + sizeof(F);
    // clang-format off
    NUM(b, "item_nr", O, item_nr);
    TEXT(b, "name", O, name).Form("Name", sizeof(O::name)).Typed();
    b.Bits("affect_bit", offsetof(O, affect_bit), 4, affect_bits, 13).Form("Affect Bit").OwnRange();
    b.Bits("spec_flag", offsetof(O, spec_flag), 4, special_bits, 12).Form("Special").OwnRange();
    b.Code("obj_type", offsetof(O, obj_type), 1, item_types, 24).Form("Obj Type", 15).Range(0, 23);
    b.Num("values.0", offsetof(O, values) + 0, 2).Form("Values 1").OwnRange();
    b.Num("values.1", offsetof(O, values) + 2, 2).Form("Values 2").OwnRange();
    b.Num("values.2", offsetof(O, values) + 4, 2).Form("Values 3").OwnRange();
    b.Num("values.3", offsetof(O, values) + 6, 2).Form("Values 4").OwnRange();
    NUM(b, "weight", O, weight).Form("Weight").OwnRange();
    b.Bits("wear_flag", offsetof(O, wear_flag), 4, wear_bits, 16, NON_WEARABLE).Form("Wear Flag").OwnRange();
    NUM(b, "cost", O, cost).Form("Cost").OwnRange();
    NUM(b, "worn_out", O, worn_out).Form("Worn Out").OwnRange();
    b.Code("affects.0.apply", A0 + offsetof(F, apply), 1, apply_type, 19).Form("Apply 1", 9).Range(0, 18);
    b.Num("affects.0.modifier", A0 + offsetof(F, modifier), 2).Form("Modifier 1").OwnRange();
    b.Code("affects.1.apply", A1 + offsetof(F, apply), 1, apply_type, 19).Form("Apply 2", 9).Range(0, 18);
    b.Num("affects.1.modifier", A1 + offsetof(F, modifier), 2).Form("Modifier 2").OwnRange();
    // clang-format on
}

MemberTable BuildSlot() {
    Builder b;
    b.t.word = "items";
    b.t.recsize = sizeof(obj_file_data);
    b.t.game_path = ITEMS_FILE;
    Slot(b);
    return b.t;
}

MemberTable BuildItems() {
    Builder b;
    b.t.word = "items";
    b.t.recsize = sizeof(player_save_objects);
    b.t.game_path = ITEMS_FILE;
    TEXT(b, "name", player_save_objects, name).Label("Owner").Identity();
    for (int s = 0; s < OBJ_SLOTS; s++) {
        b.prefix = "so." + std::to_string(s) + ".";
        b.label_prefix = "so." + std::to_string(s) + " ";
        b.base = static_cast<uint32_t>(offsetof(player_save_objects, so) +
                                       sizeof(obj_file_data) * static_cast<size_t>(s));
        Slot(b);
    }
    return b.t;
}

// The bank form's members, each in its own range; combo and date are never changed.
MemberTable BuildBank() {
    Builder b;
    b.t.word = "bank";
    b.t.recsize = sizeof(bank_info);
    b.t.game_path = BANK_FILE;
    using B = bank_info;
    NUM(b, "balance", B, balance).Form("Balance").OwnRange();
    NUM(b, "loan", B, loan).Form("Loan").OwnRange();
    NUM(b, "life", B, life).Form("Life Insurance").OwnRange();
    NUM(b, "life_level", B, life_level).Form("Pay Off Level").OwnRange();
    NUM(b, "life_s_level", B, life_s_level).Form("Level Bought").OwnRange();
    TEXT(b, "combo", B, combo);
    TEXT(b, "date", B, date);
    return b.t;
}

#undef TEXT
#undef NUM

}  // namespace

static_assert(sizeof(obj_file_data) == SLOT_SIZE);
static_assert(offsetof(player_save_objects, so) == SLOT_BASE);

const MemberTable &UserMembers() {
    static const MemberTable t = BuildUsers();
    return t;
}

const MemberTable &ItemMembers() {
    static const MemberTable t = BuildItems();
    return t;
}

const MemberTable &BankMembers() {
    static const MemberTable t = BuildBank();
    return t;
}

const MemberTable &SlotMembers() {
    static const MemberTable t = BuildSlot();
    return t;
}

std::string DottedName(const std::string &name) {
    std::string s;
    s.reserve(name.size());
    for (size_t i = 0; i < name.size(); i++) {
        char c = name[i];
        if (c == '[') {
            if (!s.empty() && s.back() != '.') s += '.';
        } else if (c == ']') {
            if (i + 1 < name.size() && name[i + 1] != '.' && name[i + 1] != '[') s += '.';
        } else {
            s += c;
        }
    }
    return s;
}

std::string MemberNameFault(const std::string &name) {
    if (name.empty()) return "no name";
    bool part = false;  // a part (or a closed index) ends just before i
    for (size_t i = 0; i < name.size(); i++) {
        const char c = name[i];
        if (c == '.') {
            if (!part) return "an empty part before '.'";
            part = false;
        } else if (c == '[') {
            if (!part) return "'[' without a name before it";
            size_t j = i + 1;
            while (j < name.size() && name[j] >= '0' && name[j] <= '9') j++;
            const size_t close = name.find(']', i);
            if (close == std::string::npos) return "'[' is not closed by ']'";
            // Appended piece by piece: a chain of + here draws a false -Wrestrict from
            // GCC 12's optimiser.
            std::string why = "'";
            if (close != j || j == i + 1) {
                why.append(name, i, close + 1 - i);
                why += "' is not an index (digits in brackets)";
                return why;
            }
            i = j;
            if (i + 1 < name.size() && name[i + 1] != '.' && name[i + 1] != '[') {
                why = "']' is followed by '";
                why += name[i + 1];
                why += "', not '.' or '['";
                return why;
            }
        } else if (c == ']') {
            return "']' without '['";
        } else {
            part = true;
        }
    }
    return part ? "" : "an empty part at the end";
}

const Member *FindMember(const MemberTable &t, const std::string &name) {
    for (const Member &m : t.members)
        if (m.name == name) return &m;
    return nullptr;
}

const Member *RuleMember(const MemberTable &t, const std::string &name) {
    return name.empty() ? nullptr : FindMember(t, name);
}

void MemberSet(const Member &m, unsigned char *img, int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < m.width; i++) {
        img[m.off + static_cast<uint32_t>(i)] = static_cast<unsigned char>(u & 0xFF);
        u >>= 8;
    }
}

int64_t MemberMin(const Member &m) {
    if (!m.is_signed || m.width > 4) return 0;
    return -(int64_t{1} << (8 * m.width - 1));
}

int64_t MemberMax(const Member &m) {
    if (m.width > 4) return 0;
    if (!m.is_signed) return (int64_t{1} << (8 * m.width)) - 1;
    return (int64_t{1} << (8 * m.width - 1)) - 1;
}

bool MemberDiffers(const Member &m, const unsigned char *a, const unsigned char *b) {
    return std::memcmp(a + m.off, b + m.off, m.width) != 0;
}

std::string MemberNames(const Member &m, int64_t v) {
    if (m.kind == MEMBER_CODE) {
        if (v < 0 || v >= m.ncodes) return "";
        std::string n = m.codes[v];
        while (!n.empty() && n.back() == ' ') n.pop_back();
        return n;
    }
    std::string s;
    if (m.kind != MEMBER_BITS) return s;
    if (v == 0 && m.zero_name) s = m.zero_name;
    for (int k = 0; k < m.nbits; k++)
        if (v & m.bits[k].bit) {
            if (!s.empty()) s += '|';
            s += m.bits[k].name;
        }
    return s;
}

namespace {

void StoredTrimmed(std::string &out, const char *p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') n--;
    out.append(p, n);
}

}  // namespace

const ValueSpelling SCREEN_SPELLING = {NAMES_ALONE, StoredTrimmed};

std::string MemberValueText(const Member &m, const unsigned char *img, const ValueSpelling &sp) {
    if (m.kind == MEMBER_TEXT) {
        const char *p = reinterpret_cast<const char *>(img + m.off);
        size_t n = 0;
        while (n < m.width && p[n] != '\0') n++;
        std::string s;
        sp.text(s, p, n);
        return s;
    }
    const int64_t v = MemberGet(m, img);
    const std::string names = sp.names == NAMES_NONE ? "" : MemberNames(m, v);
    if (names.empty()) return std::to_string(v);
    if (sp.names == NAMES_ALONE && m.kind == MEMBER_CODE) return names;
    return std::to_string(v) + " (" + names + ")";
}

bool MemberCodeByName(const Member &m, const std::string &s, int64_t &v) {
    for (int k = 0; k < m.ncodes; k++) {
        std::string n = m.codes[k];
        while (!n.empty() && n.back() == ' ') n.pop_back();
        if (!n.empty() && ::strcasecmp(n.c_str(), s.c_str()) == 0) {
            v = k;
            return true;
        }
    }
    return false;
}

bool MemberBitByName(const Member &m, const std::string &s, int64_t &v) {
    if (m.zero_name && ::strcasecmp(m.zero_name, s.c_str()) == 0) {
        v = 0;
        return true;
    }
    for (int k = 0; k < m.nbits; k++)
        if (::strcasecmp(m.bits[k].name, s.c_str()) == 0) {
            v = m.bits[k].bit;
            return true;
        }
    return false;
}
