// The member tables: they cover every byte of their record once, in order, under the
// names dump prints, and read and write members little-endian within their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/names.h"
#include "harness.h"

namespace {

// Walks each table with a running offset: a member must start where the one before it ended, so a
// gap, an overlap or a member out of order fails at the first one affected.
TEST(Members, EachTableCoversItsRecordOnceInOrder) {
    for (const MemberTable *t : {&UserMembers(), &ItemMembers(), &BankMembers(), &SlotMembers()}) {
        uint32_t at = 0;
        std::set<std::string> names;
        for (const Member &m : t->members) {
            EXPECT_EQ(m.off, at) << m.name;
            // The set's insert reports false for a name already seen. FindMember looks members up
            // by name alone, so two members of one table must not share one.
            EXPECT_TRUE(names.insert(m.name).second) << "twice: " << m.name;
            // Numbers, codes and bit sets are read and written as little-endian integers of 1, 2
            // or 4 bytes. Text may have another width, such as the 25 bytes of a player's name.
            if (m.kind != MEMBER_TEXT) {
                EXPECT_TRUE(m.width == 1 || m.width == 2 || m.width == 4) << m.name;
            }
            // Taken from the member's own offset rather than added up, so one wrong offset does
            // not make every later member fail too.
            at = m.off + m.width;
        }
        // The loop cannot see bytes left over after the last member; this catches them, and also a
        // table that runs past its record.
        EXPECT_EQ(at, t->recsize);
    }
    // The item table is the owner's name followed by the whole slot table repeated for each slot.
    EXPECT_EQ(ItemMembers().members.size(), 1 + OBJ_SLOTS * SlotMembers().members.size());
}

// The offsets are written out by hand, so a member that moves fails here even when its table still
// covers the record. In an item record the slots follow 25 bytes of owner name at 96 bytes each:
// so.3.weight is at 25 + 288 + 79 = 392.
TEST(Members, NamesSitAtTheRecordsOffsets) {
    struct Row {
        const MemberTable &t;
        const char *name;
        uint32_t off;
        int width;
        MemberKind kind;
    } rows[] = {
        {UserMembers(), "npc_nr", 0, 2, MEMBER_NUMBER},
        {UserMembers(), "name", 2, 25, MEMBER_TEXT},
        {UserMembers(), "stats.power", 56, 2, MEMBER_NUMBER},
        {UserMembers(), "temp_stats.power", 70, 2, MEMBER_NUMBER},
        {UserMembers(), "data.level", 92, 1, MEMBER_NUMBER},
        {UserMembers(), "data.class", 93, 1, MEMBER_CODE},
        {UserMembers(), "data.gold", 97, 4, MEMBER_NUMBER},
        {UserMembers(), "h_t.1", 122, 2, MEMBER_NUMBER},
        {UserMembers(), "kickum", 143, 1, MEMBER_NUMBER},
        {ItemMembers(), "so.0.name", 27, 60, MEMBER_TEXT},
        {ItemMembers(), "so.3.weight", 25 + 3 * 96 + 79, 2, MEMBER_NUMBER},
        {ItemMembers(), "so.18.wear_flag", 25 + 18 * 96 + 81, 4, MEMBER_BITS},
        {ItemMembers(), "so.7.affects.1.modifier", 25 + 7 * 96 + 94, 2, MEMBER_NUMBER},
        {ItemMembers(), "so.7.affects.1.apply", 25 + 7 * 96 + 93, 1, MEMBER_CODE},
        {BankMembers(), "life_level", 12, 1, MEMBER_NUMBER},
        {BankMembers(), "life_s_level", 13, 1, MEMBER_NUMBER},
        {BankMembers(), "date", 16, 9, MEMBER_TEXT},
    };
    for (const Row &r : rows) {
        const Member *m = FindMember(r.t, r.name);
        ASSERT_NE(m, nullptr) << r.name;
        EXPECT_EQ(m->off, r.off) << r.name;
        EXPECT_EQ(m->width, r.width) << r.name;
        EXPECT_EQ(m->kind, r.kind) << r.name;
    }
    // The lookup takes whole names: data.class exists, but a longer name that starts with it gives
    // null. Slots run from 0 to 18, so so.19 is one past the end.
    EXPECT_EQ(FindMember(UserMembers(), "data.class_name"), nullptr);
    EXPECT_EQ(FindMember(ItemMembers(), "so.19.name"), nullptr);
}

// A store keeps the low bits of the value within the member's bytes; the bytes around
// it stay as they were.
TEST(Members, GetAndSetKeepToTheMembersBytes) {
    // The fill is a nonzero pattern, so a store that spills zeros or sign bytes into a neighbour
    // shows up in the comparison.
    std::vector<unsigned char> img(USER_RECSIZE, 0xA5), want = img;
    const Member &gold = *FindMember(UserMembers(), "data.gold");
    const Member &level = *FindMember(UserMembers(), "data.level");
    const Member &exp = *FindMember(UserMembers(), "data.exp");
    MemberSet(gold, img.data(), -6798862);
    qeltest::PutLE(want, 97, -6798862, 4);
    MemberSet(level, img.data(), 300);  // keeps the low 8 bits
    // 300 is 0x12C and its low byte 0x2C is 44. The byte at 93, which belongs to data.class, must
    // keep 0xA5; a two-byte store would put 1 there.
    want[92] = 44;
    MemberSet(exp, img.data(), 999999);
    // Experience begins at 101, right after gold's bytes 97 to 100, so a store of either that is
    // too wide or misplaced damages the other.
    qeltest::PutLE(want, 101, 999999, 4);
    // Compares the whole record, not just the three members, which is what proves that the bytes
    // around them were left alone.
    EXPECT_EQ(img, want);
    EXPECT_EQ(MemberGet(gold, img.data()), -6798862);
    EXPECT_EQ(MemberGet(level, img.data()), 44);
    EXPECT_EQ(MemberGet(exp, img.data()), 999999);

    // The limits follow from the width taken as signed: one byte gives -128 to 127, four bytes the
    // int32 range.
    EXPECT_EQ(MemberMin(level), -128);
    EXPECT_EQ(MemberMax(level), 127);
    EXPECT_EQ(MemberMin(gold), INT32_MIN);
    EXPECT_EQ(MemberMax(gold), INT32_MAX);
}

// A code member counts the codes of its name table and is set within it, a bit set counts
// the bits of its own, and a form draws a code over its table's longest name.
TEST(Members, CodesAndBitsCountTheirNameTables) {
    struct Codes {
        const char *const *names;
        size_t n;
    } const codes[] = {{class_names, std::size(class_names)},
                       {item_types, std::size(item_types)},
                       {apply_type, std::size(apply_type)}};
    struct Bits {
        const BitName *bits;
        size_t n;
    } const bits[] = {{affect_bits, std::size(affect_bits)},
                      {special_bits, std::size(special_bits)},
                      {wear_bits, std::size(wear_bits)}};
    int seen = 0;
    for (const MemberTable *t : {&UserMembers(), &ItemMembers(), &BankMembers(), &SlotMembers()})
        for (const Member &m : t->members) {
            if (m.kind == MEMBER_CODE) {
                // Tables are matched by address, not by contents, so a member must point at one of
                // the arrays listed above. The array's real size can then be held against the
                // count the member carries.
                const Codes *c = std::find_if(std::begin(codes), std::end(codes),
                                              [&m](const Codes &k) { return k.names == m.codes; });
                ASSERT_NE(c, std::end(codes)) << m.name;
                EXPECT_EQ(m.ncodes, static_cast<int>(c->n)) << m.name;
                EXPECT_EQ(m.rule, RULE_RANGE) << m.name;
                EXPECT_GE(m.lo, 0) << m.name;
                // The highest code is the table's last index. The lowest may be above 0:
                // data.class runs from 1 to 5, which leaves code 0 out of the range.
                EXPECT_EQ(m.hi, m.ncodes - 1) << m.name;
                size_t longest = 0;
                for (size_t k = 0; k < c->n; k++)
                    longest = std::max(longest, std::strlen(c->names[k]));
                // A member with 0 cells is passed over; one that is given a width must fit the
                // longest name exactly, neither cutting it off nor leaving spare cells.
                if (m.cells != 0) {
                    EXPECT_EQ(m.cells, static_cast<int>(longest)) << m.name;
                }
                seen++;
            }
            if (m.kind == MEMBER_BITS) {
                const Bits *b = std::find_if(std::begin(bits), std::end(bits),
                                             [&m](const Bits &k) { return k.bits == m.bits; });
                ASSERT_NE(b, std::end(bits)) << m.name;
                EXPECT_EQ(m.nbits, static_cast<int>(b->n)) << m.name;
                seen++;
            }
        }
    // class; obj_type and two applies and three bit sets in the slot table and in 19 slots
    EXPECT_EQ(seen, 1 + 6 * (1 + OBJ_SLOTS));
}

// For RULE_TEXT the upper limit is one less than the width: 24 for a name of 25 bytes, 59 for one
// of 60. A member without a label of its own shows its dotted name, and a slot's member puts the
// slot before the label, as in "so.3 Cost".
TEST(Members, RowsCarryTheFormLabelAndTheRule) {
    struct Row {
        const MemberTable &t;
        const char *name;
        const char *label;  // as the operator sees it
        int cells;
        RuleKind rule;
        int64_t lo, hi;
        const char *also, *leader;
    } rows[] = {
        {UserMembers(), "data.gold", "Gold", 11, RULE_RANGE, 0, 8999999, "", ""},
        {UserMembers(), "data.class", "Class", 9, RULE_RANGE, 1, 5, "", ""},
        {UserMembers(), "name", "Name", 25, RULE_TEXT, 0, 24, "", ""},
        {UserMembers(), "affected", "Affected", 11, RULE_ZERO, 0, 0, "", ""},
        {UserMembers(), "stats.speed", "Speed", 11, RULE_RANGE, 2, 100, "temp_stats.speed", ""},
        {UserMembers(), "stats.look", "Looks", 11, RULE_RANGE, 2, 100, "", ""},
        {UserMembers(), "temp_stats.luck", "temp_stats.luck", 0, RULE_FOLLOWS, 0, 0, "",
         "stats.luck"},
        {UserMembers(), "temp_stats.look", "temp_stats.look", 0, RULE_FIXED, 0, 0, "", ""},
        {UserMembers(), "h_t.1", "Thirst", 11, RULE_RANGE, 2, 400, "", ""},
        {UserMembers(), "data.race", "data.race", 0, RULE_FIXED, 0, 0, "", ""},
        {ItemMembers(), "name", "Owner", 0, RULE_FIXED, 0, 0, "", ""},
        {ItemMembers(), "so.3.cost", "so.3 Cost", 11, RULE_RANGE, INT32_MIN, INT32_MAX, "", ""},
        {ItemMembers(), "so.18.worn_out", "so.18 Worn Out", 11, RULE_RANGE, -128, 127, "", ""},
        {ItemMembers(), "so.0.item_nr", "so.0.item_nr", 0, RULE_FIXED, 0, 0, "", ""},
        {SlotMembers(), "obj_type", "Obj Type", 15, RULE_RANGE, 0, 23, "", ""},
        {SlotMembers(), "affects.1.apply", "Apply 2", 9, RULE_RANGE, 0, 18, "", ""},
        {SlotMembers(), "name", "Name", 60, RULE_TEXT, 0, 59, "", ""},
        {BankMembers(), "life_s_level", "Level Bought", 11, RULE_RANGE, -128, 127, "", ""},
        {BankMembers(), "life_level", "Pay Off Level", 11, RULE_RANGE, -128, 127, "", ""},
        {BankMembers(), "combo", "combo", 0, RULE_FIXED, 0, 0, "", ""},
    };
    for (const Row &r : rows) {
        const Member *m = FindMember(r.t, r.name);
        ASSERT_NE(m, nullptr) << r.name;
        EXPECT_EQ(MemberLabel(*m), r.label) << r.name;
        EXPECT_EQ(m->cells, r.cells) << r.name;
        EXPECT_EQ(m->rule, r.rule) << r.name;
        EXPECT_EQ(m->lo, r.lo) << r.name;
        EXPECT_EQ(m->hi, r.hi) << r.name;
        EXPECT_EQ(m->also, r.also) << r.name;
        EXPECT_EQ(m->leader, r.leader) << r.name;
    }
    // Every member a rule names is in the same table.
    for (const MemberTable *t : {&UserMembers(), &ItemMembers(), &BankMembers(), &SlotMembers()})
        for (const Member &m : t->members) {
            // RuleMember must give null exactly when the name is empty. A misspelt name is not
            // empty but finds nothing, so it fails here instead of leaving a rule with no partner.
            EXPECT_EQ(m.also.empty(), RuleMember(*t, m.also) == nullptr) << m.name;
            EXPECT_EQ(m.leader.empty(), RuleMember(*t, m.leader) == nullptr) << m.name;
        }
}

// Appends exactly n bytes between angle brackets, without relying on a terminating zero, so that
// blanks at the end of a text stay visible in the result.
void Quoted(std::string &out, const char *p, size_t n) {
    out += '<';
    out.append(p, n);
    out += '>';
}

TEST(Members, OneSpellingOfAValue) {
    // The image starts as zeros: slot 0 stays that way and supplies the zero cases, while slot 1
    // gets the values set below.
    unsigned char img[ITEMS_RECSIZE] = {};
    const MemberTable &t = ItemMembers();
    MemberSet(*FindMember(t, "so.1.obj_type"), img, 4);
    // The apply codes end at 18. MemberSet does not hold a value to the member's rule, so 40 is
    // stored and must be spelled as a bare number.
    MemberSet(*FindMember(t, "so.1.affects.0.apply"), img, 40);
    // 0x801 is 2049, bits 0 and 11, spelled Takeable and Hold.
    MemberSet(*FindMember(t, "so.1.wear_flag"), img, 0x801);
    MemberSet(*FindMember(t, "so.1.cost"), img, -5);
    // Copies the two blanks but no terminator; the zeros already in the image end the text. The
    // screen spelling drops the blanks, the quoted one keeps them.
    std::memcpy(img + FindMember(t, "so.1.name")->off, "Axe  ", 5);
    const ValueSpelling after{NAMES_AFTER, Quoted}, none{NAMES_NONE, Quoted};
    // Zero is spelled by its table: apply 0 is "none" and an empty wear_flag is "Non-Wearable",
    // but obj_type 0 and an empty affect_bit have no name and stay "0".
    struct Row {
        const char *member;
        const ValueSpelling &sp;
        const char *text;
    } rows[] = {
        {"so.1.obj_type", SCREEN_SPELLING, "Scroll"},
        {"so.1.obj_type", after, "4 (Scroll)"},
        {"so.1.obj_type", none, "4"},
        {"so.0.obj_type", SCREEN_SPELLING, "0"},  // code 0 has no name
        {"so.0.affects.0.apply", SCREEN_SPELLING, "none"},
        {"so.1.affects.0.apply", after, "40"},  // outside the table
        {"so.1.wear_flag", SCREEN_SPELLING, "2049 (Takeable|Hold)"},
        {"so.1.wear_flag", after, "2049 (Takeable|Hold)"},
        {"so.1.wear_flag", none, "2049"},
        {"so.0.wear_flag", after, "0 (Non-Wearable)"},
        {"so.0.affect_bit", after, "0"},
        {"so.1.cost", SCREEN_SPELLING, "-5"},
        {"so.1.name", SCREEN_SPELLING, "Axe"},
        {"so.1.name", after, "<Axe  >"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(MemberValueText(*FindMember(t, r.member), img, r.sp), r.text) << r.member;
}

}  // namespace
