// The member tables of the three record types, built once from their layout rows, and
// the one spelling of a member's value.
#include "data/members.h"

#include <strings.h>

#include <cstring>
#include <string_view>
#include <type_traits>

#include "data/kinds.h"
#include "data/names.h"

namespace {

// Cells a form draws a number over: the longest 32-bit number.
constexpr int NUMBER_CELLS = 11;

// The longest name of a code table: the cells a form draws a code over.
template <size_t N>
constexpr int LongestName(const char *const (&codes)[N]) {
    int most = 0;
    for (const char *c : codes) {
        int n = 0;
        while (c[n] != '\0') n++;
        most = n > most ? n : most;
    }
    return most;
}

// One row of a record's layout, in file order. A member's offset is the sum of the widths
// of the rows before it; its width and signedness come from its C++ type, a code's or a bit
// set's count from its name table. The rows are constants, so the offsets that follow from
// them are checked against the files' layout at compile time (below).
struct Row {
    const char *name;
    uint8_t width;
    bool is_signed;
    MemberKind kind;
    const char *const *codes = nullptr;
    int ncodes = 0;
    const BitName *bits = nullptr;
    int nbits = 0;
    const char *zero_name = nullptr;
    const char *label = nullptr;
    int cells = 0;        // set by Form: a form shows it
    int value_cells = 0;  // the cells its longest value takes
    RuleKind rule = RULE_FIXED;
    int64_t lo = 0, hi = 0;
    const char *also = nullptr;
    const char *leader = nullptr;
    bool identity = false;
    bool own_range = false;  // RULE_RANGE over all its width and signedness can hold

    // Shown on a form under label, over the cells its longest value takes.
    constexpr Row Form(const char *l) const {
        Row r = *this;
        r.label = l;
        r.cells = value_cells;
        return r;
    }
    // The operator's name for a member no form shows.
    constexpr Row Label(const char *l) const {
        Row r = *this;
        r.label = l;
        return r;
    }
    constexpr Row Range(int64_t from, int64_t to) const {
        Row r = *this;
        r.rule = RULE_RANGE;
        r.lo = from;
        r.hi = to;
        return r;
    }
    // Any value the member's width and signedness can hold.
    constexpr Row OwnRange() const {
        Row r = Range(0, 0);
        r.own_range = true;
        return r;
    }
    // The codes of the member's name table from `from` on.
    constexpr Row Codes(int64_t from = 0) const { return Range(from, ncodes - 1); }
    // A range that another member takes too.
    constexpr Row Also(const char *n) const {
        Row r = *this;
        r.also = n;
        return r;
    }
    constexpr Row Zero() const {
        Row r = *this;
        r.rule = RULE_ZERO;
        return r;
    }
    constexpr Row Typed() const {
        Row r = *this;
        r.rule = RULE_TEXT;
        r.hi = width - 1;
        return r;
    }
    constexpr Row Follows(const char *n) const {
        Row r = *this;
        r.rule = RULE_FOLLOWS;
        r.leader = n;
        return r;
    }
    // Part of the record's identity: the player it holds.
    constexpr Row Identity() const {
        Row r = *this;
        r.identity = true;
        return r;
    }
};

template <class T>
constexpr Row Numeric(const char *name, MemberKind kind) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    Row r{name, sizeof(T), std::is_signed_v<T>, kind};
    r.value_cells = NUMBER_CELLS;
    return r;
}

// A number stored as a T.
template <class T>
constexpr Row Num(const char *name) {
    return Numeric<T>(name, MEMBER_NUMBER);
}

// A text of n bytes.
constexpr Row Text(const char *name, uint8_t n) {
    Row r{name, n, false, MEMBER_TEXT};
    r.value_cells = n;
    return r;
}

// A code stored as a T, named by its index in codes.
template <class T, size_t N>
constexpr Row Code(const char *name, const char *const (&codes)[N]) {
    Row r = Numeric<T>(name, MEMBER_CODE);
    r.codes = codes;
    r.ncodes = static_cast<int>(N);
    r.value_cells = LongestName(codes);
    return r;
}

// A bit set stored as a T with its named bits, and the name of the empty set (or nullptr).
template <class T, size_t N>
constexpr Row Bits(const char *name, const BitName (&bits)[N], const char *zero = nullptr) {
    Row r = Numeric<T>(name, MEMBER_BITS);
    r.bits = bits;
    r.nbits = static_cast<int>(N);
    r.zero_name = zero;
    return r;
}

// The player form's rules: what it does not show, it never changes. Power to Luck set the
// temporary score too; Looks has no temporary twin that the form changes. Every number of
// the records is signed, as the game declares them.
// clang-format off
constexpr Row user_rows[] = {
    Num<int16_t>("npc_nr").Identity(),
    Text("name", 25).Form("Name").Typed().Identity(),
    Text("title", 25).Form("Title").Typed(),
    Num<int32_t>("affected").Form("Affected").Zero(),
    Num<int16_t>("stats.power").Form("Power").Range(2, 100).Also("temp_stats.power"),
    Num<int16_t>("stats.know").Form("Knowledge").Range(2, 100).Also("temp_stats.know"),
    Num<int16_t>("stats.wisdom").Form("Wisdom").Range(2, 100).Also("temp_stats.wisdom"),
    Num<int16_t>("stats.agility").Form("Agility").Range(2, 100).Also("temp_stats.agility"),
    Num<int16_t>("stats.speed").Form("Speed").Range(2, 100).Also("temp_stats.speed"),
    Num<int16_t>("stats.luck").Form("Luck").Range(2, 100).Also("temp_stats.luck"),
    Num<int16_t>("stats.look").Form("Looks").Range(2, 100),
    Num<int16_t>("temp_stats.power").Follows("stats.power"),
    Num<int16_t>("temp_stats.know").Follows("stats.know"),
    Num<int16_t>("temp_stats.wisdom").Follows("stats.wisdom"),
    Num<int16_t>("temp_stats.agility").Follows("stats.agility"),
    Num<int16_t>("temp_stats.speed").Follows("stats.speed"),
    Num<int16_t>("temp_stats.luck").Follows("stats.luck"),
    Num<int16_t>("temp_stats.look"),
    Num<int16_t>("data.body").Form("Body").Range(2, 999),
    Num<int16_t>("data.max_body").Form("Max Body").Range(2, 999),
    Num<int16_t>("data.mana").Form("Mana").Range(2, 999),
    Num<int16_t>("data.max_mana").Form("Max Mana").Range(2, 999),
    Num<int8_t>("data.level").Form("Level").Range(1, 126),
    Code<int8_t>("data.class", class_names).Form("Class").Codes(1),  // code 0 names no class
    Num<int8_t>("data.race"),
    Num<int8_t>("data.sex"),
    Num<int8_t>("data.age"),
    Num<int32_t>("data.gold").Form("Gold").Range(0, 8999999),
    Num<int32_t>("data.exp").Form("Exp").Range(0, 999999),
    Num<int16_t>("data.armor"),
    Num<int16_t>("data.hit_roll"),
    Num<int16_t>("data.dam_roll"),
    Num<int16_t>("data.weight"),
    Num<int8_t>("data.height"),
    Num<int16_t>("data.alignment").Form("Alignment").Range(-1000, 1000),
    Num<int16_t>("weight_can_carry"),
    Num<int16_t>("weight_carried"),
    Num<int16_t>("h_t.0").Form("Hunger").Range(2, 400),
    Num<int16_t>("h_t.1").Form("Thirst").Range(2, 400),
    Num<int16_t>("npc_actbit"),
    Num<int8_t>("npc_nmw"),
    Num<int16_t>("was_in_room"),
    Num<int16_t>("in_room"),
    Num<int8_t>("position"),
    Num<int8_t>("normal_pos"),
    Text("last_on", 10),
    Num<int8_t>("kickum"),
};

// The item form's members: numbers and bit sets in their own range, codes within their
// name tables; item_nr is never changed by the editor.
constexpr Row slot_rows[] = {
    Num<int16_t>("item_nr"),
    Text("name", 60).Form("Name").Typed(),
    Bits<int32_t>("affect_bit", affect_bits).Form("Affect Bit").OwnRange(),
    Bits<int32_t>("spec_flag", special_bits).Form("Special").OwnRange(),
    Code<int8_t>("obj_type", item_types).Form("Obj Type").Codes(),
    Num<int16_t>("values.0").Form("Values 1").OwnRange(),
    Num<int16_t>("values.1").Form("Values 2").OwnRange(),
    Num<int16_t>("values.2").Form("Values 3").OwnRange(),
    Num<int16_t>("values.3").Form("Values 4").OwnRange(),
    Num<int16_t>("weight").Form("Weight").OwnRange(),
    Bits<int32_t>("wear_flag", wear_bits, NON_WEARABLE).Form("Wear Flag").OwnRange(),
    Num<int32_t>("cost").Form("Cost").OwnRange(),
    Num<int8_t>("worn_out").Form("Worn Out").OwnRange(),
    Code<int8_t>("affects.0.apply", apply_type).Form("Apply 1").Codes(),
    Num<int16_t>("affects.0.modifier").Form("Modifier 1").OwnRange(),
    Code<int8_t>("affects.1.apply", apply_type).Form("Apply 2").Codes(),
    Num<int16_t>("affects.1.modifier").Form("Modifier 2").OwnRange(),
};

// An owner record: the owner's name, then OBJ_SLOTS times the slot rows.
constexpr Row owner_rows[] = {
    Text("name", 25).Label("Owner").Identity(),
};

// The bank form's members, each in its own range; combo and date are never changed.
constexpr Row bank_rows[] = {
    Num<int32_t>("balance").Form("Balance").OwnRange(),
    Num<int32_t>("loan").Form("Loan").OwnRange(),
    Num<int32_t>("life").Form("Life Insurance").OwnRange(),
    Num<int8_t>("life_level").Form("Pay Off Level").OwnRange(),
    Num<int8_t>("life_s_level").Form("Level Bought").OwnRange(),
    Text("combo", 2),
    Text("date", 9),
};
// clang-format on

// The bytes the rows cover.
template <size_t N>
constexpr uint32_t RowsSize(const Row (&rows)[N]) {
    uint32_t n = 0;
    for (const Row &r : rows) n += r.width;
    return n;
}

// Not constexpr: reached while checking the layout, it stops the compile.
uint32_t NoSuchMember() { return 0; }

// The offset of the row of that name: the widths of the rows before it. A name that no row
// has is no constant, so a check that names a member the rows lack does not compile.
template <size_t N>
constexpr uint32_t At(const Row (&rows)[N], std::string_view name) {
    uint32_t off = 0;
    for (const Row &r : rows) {
        if (name == r.name) return off;
        off += r.width;
    }
    return NoSuchMember();
}

// The files' layout: every member's offset and every record's size.
static_assert(RowsSize(user_rows) == USER_RECSIZE && USER_RECSIZE == 144);
static_assert(At(user_rows, "npc_nr") == 0 && At(user_rows, "name") == 2 &&
              At(user_rows, "title") == 27 && At(user_rows, "affected") == 52);
static_assert(At(user_rows, "stats.power") == 56 && At(user_rows, "stats.know") == 58 &&
              At(user_rows, "stats.wisdom") == 60 && At(user_rows, "stats.agility") == 62 &&
              At(user_rows, "stats.speed") == 64 && At(user_rows, "stats.luck") == 66 &&
              At(user_rows, "stats.look") == 68);
static_assert(At(user_rows, "temp_stats.power") == 70 && At(user_rows, "temp_stats.know") == 72 &&
              At(user_rows, "temp_stats.wisdom") == 74 &&
              At(user_rows, "temp_stats.agility") == 76 &&
              At(user_rows, "temp_stats.speed") == 78 && At(user_rows, "temp_stats.luck") == 80 &&
              At(user_rows, "temp_stats.look") == 82);
static_assert(At(user_rows, "data.body") == 84 && At(user_rows, "data.max_body") == 86 &&
              At(user_rows, "data.mana") == 88 && At(user_rows, "data.max_mana") == 90 &&
              At(user_rows, "data.level") == 92 && At(user_rows, "data.class") == 93 &&
              At(user_rows, "data.race") == 94 && At(user_rows, "data.sex") == 95 &&
              At(user_rows, "data.age") == 96 && At(user_rows, "data.gold") == 97 &&
              At(user_rows, "data.exp") == 101 && At(user_rows, "data.armor") == 105 &&
              At(user_rows, "data.hit_roll") == 107 && At(user_rows, "data.dam_roll") == 109 &&
              At(user_rows, "data.weight") == 111 && At(user_rows, "data.height") == 113 &&
              At(user_rows, "data.alignment") == 114);
static_assert(At(user_rows, "weight_can_carry") == 116 && At(user_rows, "weight_carried") == 118 &&
              At(user_rows, "h_t.0") == 120 && At(user_rows, "h_t.1") == 122 &&
              At(user_rows, "npc_actbit") == 124 && At(user_rows, "npc_nmw") == 126 &&
              At(user_rows, "was_in_room") == 127 && At(user_rows, "in_room") == 129 &&
              At(user_rows, "position") == 131 && At(user_rows, "normal_pos") == 132 &&
              At(user_rows, "last_on") == 133 && At(user_rows, "kickum") == 143);
static_assert(RowsSize(owner_rows) == SLOT_BASE && SLOT_BASE == 25);
static_assert(RowsSize(slot_rows) == SLOT_SIZE && SLOT_SIZE == 96);
static_assert(ITEMS_RECSIZE == 1849 && OBJ_SLOTS == 19);
static_assert(At(slot_rows, "item_nr") == 0 && At(slot_rows, "name") == 2 &&
              At(slot_rows, "affect_bit") == 62 && At(slot_rows, "spec_flag") == 66 &&
              At(slot_rows, "obj_type") == 70 && At(slot_rows, "values.0") == 71 &&
              At(slot_rows, "values.1") == 73 && At(slot_rows, "values.2") == 75 &&
              At(slot_rows, "values.3") == 77 && At(slot_rows, "weight") == 79 &&
              At(slot_rows, "wear_flag") == 81 && At(slot_rows, "cost") == 85 &&
              At(slot_rows, "worn_out") == 89 && At(slot_rows, "affects.0.apply") == 90 &&
              At(slot_rows, "affects.0.modifier") == 91 && At(slot_rows, "affects.1.apply") == 93 &&
              At(slot_rows, "affects.1.modifier") == 94);
static_assert(RowsSize(bank_rows) == BANK_RECSIZE && BANK_RECSIZE == 25);
static_assert(At(bank_rows, "balance") == 0 && At(bank_rows, "loan") == 4 &&
              At(bank_rows, "life") == 8 && At(bank_rows, "life_level") == 12 &&
              At(bank_rows, "life_s_level") == 13 && At(bank_rows, "combo") == 14 &&
              At(bank_rows, "date") == 16);

// Appends the rows to t from offset `base` on, each name after `prefix` and each label
// after `label_prefix` ("so.3." and "so.3 " in an owner record).
template <size_t N>
uint32_t AddRows(MemberTable &t, const Row (&rows)[N], uint32_t base,
                 const std::string &prefix = "", const std::string &label_prefix = "") {
    for (const Row &r : rows) {
        Member m;
        m.name = prefix + r.name;
        m.off = base;
        m.width = r.width;
        m.is_signed = r.is_signed;
        m.kind = r.kind;
        m.codes = r.codes;
        m.ncodes = r.ncodes;
        m.bits = r.bits;
        m.nbits = r.nbits;
        m.zero_name = r.zero_name;
        if (r.label) m.label = label_prefix + r.label;
        m.cells = r.cells;
        m.rule = r.rule;
        m.lo = r.lo;
        m.hi = r.hi;
        if (r.also) m.also = prefix + r.also;
        if (r.leader) m.leader = prefix + r.leader;
        m.identity = r.identity;
        if (r.own_range) {
            m.lo = MemberMin(m);
            m.hi = MemberMax(m);
        }
        t.members.push_back(m);
        base += r.width;
    }
    return base;
}

MemberTable Table(const char *word, size_t recsize, const char *game_path) {
    MemberTable t;
    t.word = word;
    t.recsize = recsize;
    t.game_path = game_path;
    return t;
}

MemberTable BuildUsers() {
    MemberTable t = Table("users", USER_RECSIZE, USERS_FILE);
    AddRows(t, user_rows, 0);
    return t;
}

MemberTable BuildSlot() {
    MemberTable t = Table("items", SLOT_SIZE, ITEMS_FILE);
    AddRows(t, slot_rows, 0);
    return t;
}

MemberTable BuildItems() {
    MemberTable t = Table("items", ITEMS_RECSIZE, ITEMS_FILE);
    uint32_t at = AddRows(t, owner_rows, 0);
    for (int s = 0; s < OBJ_SLOTS; s++)
        at = AddRows(t, slot_rows, at, "so." + std::to_string(s) + ".",
                     "so." + std::to_string(s) + " ");
    return t;
}

MemberTable BuildBank() {
    MemberTable t = Table("bank", BANK_RECSIZE, BANK_FILE);
    AddRows(t, bank_rows, 0);
    return t;
}

}  // namespace

// Built at the first call and kept until the program ends, so pointers to its members stay valid
// between calls. The three functions below work the same way.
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

// Rewrites in one pass and checks nothing: a malformed name comes out as some string that
// FindMember then does not find.
std::string DottedName(const std::string &name) {
    std::string s;
    s.reserve(name.size());
    for (size_t i = 0; i < name.size(); i++) {
        char c = name[i];
        if (c == '[') {
            // The dot is left out at the start and after another dot, so "so.[3]" gives "so.3",
            // not "so..3".
            if (!s.empty() && s.back() != '.') s += '.';
        } else if (c == ']') {
            // A dot is added only when a name follows directly: "so[3]cost" gives "so.3.cost".
            // Before '[' the opening bracket adds it, and at the end none is wanted.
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

// A linear search with exact case. The pointer returned points into t and is valid only as long as
// t is.
const Member *FindMember(const MemberTable &t, const std::string &name) {
    for (const Member &m : t.members)
        if (m.name == name) return &m;
    return nullptr;
}

const Member *RuleMember(const MemberTable &t, const std::string &name) {
    // An empty name is how also and leader say that there is no such member.
    return name.empty() ? nullptr : FindMember(t, name);
}

// Writes the low byte first, the order in which MemberGet reads. Nothing is checked against the
// range: 300 in a one-byte member stores 44, so test the rule or MemberMin and MemberMax
// beforehand. A negative value keeps its two's complement, so -2 in two bytes is FE FF.
void MemberSet(const Member &m, unsigned char *img, int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < m.width; i++) {
        img[m.off + static_cast<uint32_t>(i)] = static_cast<unsigned char>(u & 0xFF);
        u >>= 8;
    }
}

int64_t MemberMin(const Member &m) {
    // A width above 4 can only be a text, which has no numeric range and gets 0 from both
    // functions. Two signed bytes give -32768 here and 32767 below.
    if (!m.is_signed || m.width > 4) return 0;
    return -(int64_t{1} << (8 * m.width - 1));
}

int64_t MemberMax(const Member &m) {
    if (m.width > 4) return 0;
    // Four unsigned bytes need a shift by 32, which is why the 1 is 64 bits wide.
    if (!m.is_signed) return (int64_t{1} << (8 * m.width)) - 1;
    return (int64_t{1} << (8 * m.width - 1)) - 1;
}

// Compares the full width, so two texts that read alike still differ when the bytes after their
// NUL do.
bool MemberDiffers(const Member &m, const unsigned char *a, const unsigned char *b) {
    return std::memcmp(a + m.off, b + m.off, m.width) != 0;
}

std::string MemberNames(const Member &m, int64_t v) {
    if (m.kind == MEMBER_CODE) {
        // A code outside the table must not index it. The empty result makes MemberValueText fall
        // back to the number.
        if (v < 0 || v >= m.ncodes) return "";
        std::string n = m.codes[v];
        while (!n.empty() && n.back() == ' ') n.pop_back();
        return n;
    }
    std::string s;
    if (m.kind != MEMBER_BITS) return s;
    // For 0 no bit below can match, so the zero name stands alone.
    if (v == 0 && m.zero_name) s = m.zero_name;
    // Set bits without a name are passed over in silence, so the names alone may not tell the
    // whole value.
    for (int k = 0; k < m.nbits; k++)
        if (v & m.bits[k].bit) {
            if (!s.empty()) s += '|';
            s += m.bits[k].name;
        }
    return s;
}

namespace {

// Takes off blanks at the end only; other bytes are appended unchanged.
void StoredTrimmed(std::string &out, const char *p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') n--;
    out.append(p, n);
}

}  // namespace

const ValueSpelling SCREEN_SPELLING = {NAMES_ALONE, StoredTrimmed};

std::string MemberText(const Member &m, const unsigned char *img) {
    const char *p = reinterpret_cast<const char *>(img + m.off);
    return std::string(p, strnlen(p, m.width));
}

std::string MemberValueText(const Member &m, const unsigned char *img, const ValueSpelling &sp) {
    if (m.kind == MEMBER_TEXT) {
        const std::string bytes = MemberText(m, img);
        std::string s;
        sp.text(s, bytes.data(), bytes.size());
        return s;
    }
    const int64_t v = MemberGet(m, img);
    const std::string names = sp.names == NAMES_NONE ? "" : MemberNames(m, v);
    if (names.empty()) return std::to_string(v);
    if (sp.names == NAMES_ALONE && m.kind == MEMBER_CODE) return names;
    return std::to_string(v) + " (" + names + ")";
}

// Tries the names in code order and takes the first match, comparing them trimmed as MemberNames
// prints them. s itself is not trimmed, and v is left alone when nothing matches.
bool MemberCodeByName(const Member &m, const std::string &s, int64_t &v) {
    for (int k = 0; k < m.ncodes; k++) {
        std::string n = m.codes[k];
        while (!n.empty() && n.back() == ' ') n.pop_back();
        // Names that are blank in the table are skipped, so an empty s finds no code.
        if (!n.empty() && ::strcasecmp(n.c_str(), s.c_str()) == 0) {
            v = k;
            return true;
        }
    }
    return false;
}

// s is compared whole with one name at a time; a joined "Takeable|Hold" is not split here. The
// name of the empty set is tried before the bits, and v keeps its value on false.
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
