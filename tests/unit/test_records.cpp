// Record layouts: every member of the member tables at its file offset with its width,
// read and written little-endian and signed whatever the host; name tables and lookups.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "data/members.h"
#include "data/names.h"
#include "harness.h"

namespace {

using Image = std::vector<unsigned char>;

// An image whose bytes all differ from their neighbours, NULs included here and there.
Image Pattern(size_t n, unsigned seed) {
    Image img(n);
    for (size_t i = 0; i < n; i++)
        img[i] = static_cast<unsigned char>((i * 37 + seed * 11 + 5) & 0xFF);
    return img;
}

// A value of width w with the sign bit set and distinct bytes, as a signed member reads it.
int64_t Probe(int w) {
    switch (w) {
        case 1: return -2;                            // 0xFE
        case 2: return static_cast<int16_t>(0x8123);  // bytes 23 81
        default: return static_cast<int32_t>(0x89ABCDEFu);
    }
}

// One member as the files lay it out, counted here by hand: every number is signed.
struct Field {
    std::string name;
    size_t off;
    int width;
    bool text;
};

// Checks that the table holds the member at its offset with its width, and that storing a
// value changes that member's bytes only, to the value's little-endian bytes, which read
// back as the value.
void CheckField(const MemberTable &t, const Field &fd) {
    SCOPED_TRACE(fd.name + " at " + std::to_string(fd.off));
    const Member *m = FindMember(t, fd.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->off, fd.off);
    EXPECT_EQ(m->width, fd.width);
    EXPECT_EQ(m->kind == MEMBER_TEXT, fd.text);
    if (fd.text) return;
    EXPECT_TRUE(m->is_signed);
    Image img = Pattern(t.recsize, static_cast<unsigned>(fd.off));
    Image want = img;
    const int64_t v = Probe(fd.width);
    qeltest::PutLE(want, fd.off, v, fd.width);
    MemberSet(*m, img.data(), v);
    EXPECT_EQ(img, want);
    EXPECT_EQ(MemberGet(*m, img.data()), v);
}

// clang-format off
const Field user_fields[] = {
    {"npc_nr", 0, 2, false},          {"name", 2, 25, true},
    {"title", 27, 25, true},          {"affected", 52, 4, false},
    {"stats.power", 56, 2, false},    {"stats.know", 58, 2, false},
    {"stats.wisdom", 60, 2, false},   {"stats.agility", 62, 2, false},
    {"stats.speed", 64, 2, false},    {"stats.luck", 66, 2, false},
    {"stats.look", 68, 2, false},     {"temp_stats.power", 70, 2, false},
    {"temp_stats.know", 72, 2, false}, {"temp_stats.wisdom", 74, 2, false},
    {"temp_stats.agility", 76, 2, false}, {"temp_stats.speed", 78, 2, false},
    {"temp_stats.luck", 80, 2, false}, {"temp_stats.look", 82, 2, false},
    {"data.body", 84, 2, false},      {"data.max_body", 86, 2, false},
    {"data.mana", 88, 2, false},      {"data.max_mana", 90, 2, false},
    {"data.level", 92, 1, false},     {"data.class", 93, 1, false},
    {"data.race", 94, 1, false},      {"data.sex", 95, 1, false},
    {"data.age", 96, 1, false},       {"data.gold", 97, 4, false},
    {"data.exp", 101, 4, false},      {"data.armor", 105, 2, false},
    {"data.hit_roll", 107, 2, false}, {"data.dam_roll", 109, 2, false},
    {"data.weight", 111, 2, false},   {"data.height", 113, 1, false},
    {"data.alignment", 114, 2, false}, {"weight_can_carry", 116, 2, false},
    {"weight_carried", 118, 2, false}, {"h_t.0", 120, 2, false},
    {"h_t.1", 122, 2, false},         {"npc_actbit", 124, 2, false},
    {"npc_nmw", 126, 1, false},       {"was_in_room", 127, 2, false},
    {"in_room", 129, 2, false},       {"position", 131, 1, false},
    {"normal_pos", 132, 1, false},    {"last_on", 133, 10, true},
    {"kickum", 143, 1, false},
};

// The members of one slot, at their offsets within the slot.
const Field slot_fields[] = {
    {"item_nr", 0, 2, false},         {"name", 2, 60, true},
    {"affect_bit", 62, 4, false},     {"spec_flag", 66, 4, false},
    {"obj_type", 70, 1, false},       {"values.0", 71, 2, false},
    {"values.1", 73, 2, false},       {"values.2", 75, 2, false},
    {"values.3", 77, 2, false},       {"weight", 79, 2, false},
    {"wear_flag", 81, 4, false},      {"cost", 85, 4, false},
    {"worn_out", 89, 1, false},       {"affects.0.apply", 90, 1, false},
    {"affects.0.modifier", 91, 2, false}, {"affects.1.apply", 93, 1, false},
    {"affects.1.modifier", 94, 2, false},
};

const Field bank_fields[] = {
    {"balance", 0, 4, false},  {"loan", 4, 4, false},   {"life", 8, 4, false},
    {"life_level", 12, 1, false}, {"life_s_level", 13, 1, false}, {"combo", 14, 2, true},
    {"date", 16, 9, true},
};
// clang-format on

TEST(Records, PlayerMembersAtTheirOffsets) {
    EXPECT_EQ(UserMembers().recsize, 144u);
    EXPECT_EQ(UserMembers().members.size(), std::size(user_fields));
    for (const Field &fd : user_fields) CheckField(UserMembers(), fd);
}

// The owner's name, then slot s at 25 + 96 x s: checked in slots 0, 7 and 18, and in one
// slot's own table.
TEST(Records, ItemMembersAtTheirOffsets) {
    EXPECT_EQ(ItemMembers().recsize, 1849u);
    EXPECT_EQ(SlotMembers().recsize, 96u);
    CheckField(ItemMembers(), {"name", 0, 25, true});
    for (const Field &fd : slot_fields) {
        CheckField(SlotMembers(), fd);
        for (int s : {0, 7, 18})
            CheckField(ItemMembers(),
                       {"so." + std::to_string(s) + "." + fd.name,
                        25 + 96 * static_cast<size_t>(s) + fd.off, fd.width, fd.text});
    }
    // The offsets the file format spells out for slot 0 and the last slot's end.
    EXPECT_EQ(FindMember(ItemMembers(), "so.0.affects.0.modifier")->off, 116u);
    const Member &last = ItemMembers().members.back();
    EXPECT_EQ(last.name, "so.18.affects.1.modifier");
    EXPECT_EQ(last.off + last.width, 1849u);
}

TEST(Records, BankMembersAtTheirOffsets) {
    EXPECT_EQ(BankMembers().recsize, 25u);
    EXPECT_EQ(BankMembers().members.size(), std::size(bank_fields));
    for (const Field &fd : bank_fields) CheckField(BankMembers(), fd);
}

// Bytes with the sign bit set read as negative numbers, at odd offsets too.
TEST(Records, SignedBytesAndWordsReadAsSigned) {
    Image b(25, 0);
    b[12] = 0xFF;
    b[13] = 0x80;
    b[0] = 0xFE;
    b[1] = b[2] = b[3] = 0xFF;
    EXPECT_EQ(MemberGet(*FindMember(BankMembers(), "life_level"), b.data()), -1);
    EXPECT_EQ(MemberGet(*FindMember(BankMembers(), "life_s_level"), b.data()), -128);
    EXPECT_EQ(MemberGet(*FindMember(BankMembers(), "balance"), b.data()), -2);
    Image c(144, 0);
    c[97] = 0x40;  // gold 0x004C4B40 = 5000000 at the odd offset 97
    c[98] = 0x4B;
    c[99] = 0x4C;
    EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.gold"), c.data()), 5000000);
    c[113] = 0x9C;  // height -100 just before alignment at 114
    EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.height"), c.data()), -100);
}

TEST(Names, TablesAsTheGameStoresThem) {
    const char *classes[] = {"", "Warrior", "Thief    ", "Monk    ", "Mage    ", "Cleric  "};
    for (int i = 0; i < 6; i++) EXPECT_STREQ(class_names[i], classes[i]) << i;
    EXPECT_STREQ(item_types[0], "");
    EXPECT_STREQ(item_types[5], "1 Handed Weapon");
    EXPECT_STREQ(item_types[12], "Cloths");
    EXPECT_STREQ(item_types[22], "2 Handed Weapon");
    EXPECT_STREQ(item_types[23], "Arrow");
    EXPECT_STREQ(apply_type[0], "none");
    EXPECT_STREQ(apply_type[12], "To Hit");
    EXPECT_STREQ(apply_type[13], "To Damage");
    EXPECT_STREQ(apply_type[16], "Gold");
    EXPECT_STREQ(apply_type[18], "Exp");
    EXPECT_STREQ(affect_bits[12].name, "Sacntuaray");
    EXPECT_STREQ(wear_bits[15].name, "Body");
}

TEST(Names, BitListsAreSingleBitsInOrder) {
    struct List {
        const BitName *b;
        int n;
        int32_t all;  // the union of the named bits
    } lists[] = {{affect_bits, 13, 0x23FF3}, {special_bits, 12, 0xFFF}, {wear_bits, 16, 0xFFFF}};
    for (const List &l : lists) {
        int32_t all = 0;
        for (int i = 0; i < l.n; i++) {
            EXPECT_EQ(l.b[i].bit & (l.b[i].bit - 1), 0) << l.b[i].name;
            if (i > 0) {
                EXPECT_GT(l.b[i].bit, l.b[i - 1].bit) << l.b[i].name;
            }
            all |= l.b[i].bit;
        }
        EXPECT_EQ(all, l.all) << l.b[0].name;
    }
}

TEST(Names, LookupsAreSafeForAnyCode) {
    // clang-format off
    struct Row {
        const char *(*fn)(int, char *);
        int code;
        const char *want;
    } rows[] = {
        {ClassName, 1, "Warrior"},       {ClassName, 5, "Cleric  "},   {ClassName, 0, ""},
        {ClassName, 6, "[6]"},           {ClassName, 7, "[7]"},        {ClassName, -1, "[-1]"},
        {ClassName, -128, "[-128]"},     {ItemTypeName, 23, "Arrow"},  {ItemTypeName, 24, "[24]"},
        {ItemTypeName, -5, "[-5]"},      {ApplyName, 18, "Exp"},       {ApplyName, 19, "[19]"},
        {ApplyName, INT_MIN, "[-2147483648]"}, {ApplyName, 127, "[127]"},
    };
    // clang-format on
    for (const Row &r : rows) {
        char buf[16] = "untouched";
        EXPECT_STREQ(r.fn(r.code, buf), r.want) << r.code;
    }
}

// A text member's bytes are read up to its NUL and never past its width, at any offset.
TEST(Records, TextStaysWithinTheMember) {
    // clang-format off
    struct Row {
        const char *bytes;  // what precedes the member, the member, then what follows it
        uint32_t off;
        uint8_t w;
        std::string want;
    } rows[] = {
        {"Bob\0xxxxx|NEXT", 0, 10, "Bob"},
        {"ABCDEFGHIJ|NEXT", 0, 10, "ABCDEFGHIJ"},  // no NUL: exactly the width, not the next member
        {"\0BCDEFGHIJ|NEXT", 0, 10, ""},
        {"ABCDEFGHI\0|NEXT", 0, 10, "ABCDEFGHI"},
        {"--C7|NEXT", 2, 2, "C7"},
        {"AB", 0, 0, ""},
    };
    // clang-format on
    for (const Row &r : rows) {
        Member m;
        m.off = r.off;
        m.width = r.w;
        m.kind = MEMBER_TEXT;
        EXPECT_EQ(MemberText(m, reinterpret_cast<const unsigned char *>(r.bytes)), r.want)
            << r.bytes;
    }
}

}  // namespace
