// Record layouts and codecs: every member at its file offset, little-endian, and a record
// decoded and encoded again is the same image byte for byte; name tables and lookups.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "data/dbfile.h"
#include "data/names.h"
#include "data/records.h"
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

// A value of width w with the sign bit set and distinct bytes, as the member's type reads it.
int64_t Probe(int w) {
    switch (w) {
        case 1: return -2;                            // 0xFE
        case 2: return static_cast<int16_t>(0x8123);  // bytes 23 81
        default: return static_cast<int32_t>(0x89ABCDEFu);
    }
}

template <class R>
struct Field {
    const char *name;
    int off;
    int width;  // 1, 2 or 4: an integer; larger: a text member
    void (*set)(R &, int64_t);
    int64_t (*get)(const R &);
    char *(*text)(R &);
};

// clang-format off
#define INT(R, f, off, w)                                                                  \
    Field<R> {                                                                             \
        #f, off, w, [](R &r, int64_t v) { r.f = static_cast<std::remove_reference_t<decltype(r.f)>>(v); },          \
            [](const R &r) -> int64_t { return r.f; }, nullptr                             \
    }
#define TEXT(R, f, off, w) \
    Field<R> { #f, off, w, nullptr, nullptr, [](R &r) -> char * { return r.f; } }
// clang-format on

// Sets one field through the struct and checks that the image changes at that field's
// bytes only, and that decoding an image with a value at those bytes gives the value.
template <class R>
void CheckField(const Field<R> &fd, size_t size, void (*dec)(const unsigned char *, R &),
                void (*enc)(const R &, unsigned char *)) {
    SCOPED_TRACE(std::string(fd.name) + " at " + std::to_string(fd.off));
    Image img = Pattern(size, static_cast<unsigned>(fd.off));
    R r;
    dec(img.data(), r);
    Image want = img;
    if (fd.text) {
        // A shorter text keeps the old bytes after its NUL, as a plain string copy does.
        std::strcpy(fd.text(r), "Zed");
        std::memcpy(&want[static_cast<size_t>(fd.off)], "Zed", 4);
    } else {
        int64_t v = Probe(fd.width);
        fd.set(r, v);
        Image le = qeltest::LE(v, fd.width);
        std::copy(le.begin(), le.end(), want.begin() + fd.off);
        R back;
        dec(want.data(), back);
        EXPECT_EQ(fd.get(back), v);
    }
    Image out(size);
    enc(r, out.data());
    EXPECT_EQ(out, want);
}

const Field<char_file_data> char_fields[] = {
    INT(char_file_data, npc_nr, 0, 2),
    TEXT(char_file_data, name, 2, 25),
    TEXT(char_file_data, title, 27, 25),
    INT(char_file_data, affected, 52, 4),
    INT(char_file_data, stats.power, 56, 2),
    INT(char_file_data, stats.know, 58, 2),
    INT(char_file_data, stats.wisdom, 60, 2),
    INT(char_file_data, stats.agility, 62, 2),
    INT(char_file_data, stats.speed, 64, 2),
    INT(char_file_data, stats.luck, 66, 2),
    INT(char_file_data, stats.look, 68, 2),
    INT(char_file_data, temp_stats.power, 70, 2),
    INT(char_file_data, temp_stats.know, 72, 2),
    INT(char_file_data, temp_stats.wisdom, 74, 2),
    INT(char_file_data, temp_stats.agility, 76, 2),
    INT(char_file_data, temp_stats.speed, 78, 2),
    INT(char_file_data, temp_stats.luck, 80, 2),
    INT(char_file_data, temp_stats.look, 82, 2),
    INT(char_file_data, data.body, 84, 2),
    INT(char_file_data, data.max_body, 86, 2),
    INT(char_file_data, data.mana, 88, 2),
    INT(char_file_data, data.max_mana, 90, 2),
    INT(char_file_data, data.level, 92, 1),
    INT(char_file_data, data.class_, 93, 1),
    INT(char_file_data, data.race, 94, 1),
    INT(char_file_data, data.sex, 95, 1),
    INT(char_file_data, data.age, 96, 1),
    INT(char_file_data, data.gold, 97, 4),
    INT(char_file_data, data.exp, 101, 4),
    INT(char_file_data, data.armor, 105, 2),
    INT(char_file_data, data.hit_roll, 107, 2),
    INT(char_file_data, data.dam_roll, 109, 2),
    INT(char_file_data, data.weight, 111, 2),
    INT(char_file_data, data.height, 113, 1),
    INT(char_file_data, data.alignment, 114, 2),
    INT(char_file_data, weight_can_carry, 116, 2),
    INT(char_file_data, weight_carried, 118, 2),
    INT(char_file_data, h_t[0], 120, 2),
    INT(char_file_data, h_t[1], 122, 2),
    INT(char_file_data, npc_actbit, 124, 2),
    INT(char_file_data, npc_nmw, 126, 1),
    INT(char_file_data, was_in_room, 127, 2),
    INT(char_file_data, in_room, 129, 2),
    INT(char_file_data, position, 131, 1),
    INT(char_file_data, normal_pos, 132, 1),
    TEXT(char_file_data, last_on, 133, 10),
    INT(char_file_data, kickum, 143, 1),
};

TEST(Records, PlayerFieldsAtTheirOffsets) {
    for (const auto &fd : char_fields) CheckField(fd, 144, DecodeChar, EncodeChar);
}

// Slot members at their offsets in slot 0, 7 and 18 of an owner record.
#define SLOT_INT(s, f, off, w) INT(player_save_objects, so[s].f, 25 + 96 * (s) + (off), w)
// clang-format off
#define SLOT_FIELDS(s)                                                                     \
    SLOT_INT(s, item_nr, 0, 2), TEXT(player_save_objects, so[s].name, 25 + 96 * (s) + 2, 60), \
        SLOT_INT(s, affect_bit, 62, 4), SLOT_INT(s, spec_flag, 66, 4),                     \
        SLOT_INT(s, obj_type, 70, 1), SLOT_INT(s, values[0], 71, 2),                       \
        SLOT_INT(s, values[1], 73, 2), SLOT_INT(s, values[2], 75, 2),                      \
        SLOT_INT(s, values[3], 77, 2), SLOT_INT(s, weight, 79, 2),                         \
        SLOT_INT(s, wear_flag, 81, 4), SLOT_INT(s, cost, 85, 4),                           \
        SLOT_INT(s, worn_out, 89, 1), SLOT_INT(s, affects[0].apply, 90, 1),                \
        SLOT_INT(s, affects[0].modifier, 91, 2), SLOT_INT(s, affects[1].apply, 93, 1),     \
        SLOT_INT(s, affects[1].modifier, 94, 2)

const Field<player_save_objects> item_fields[] = {
    TEXT(player_save_objects, name, 0, 25), SLOT_FIELDS(0), SLOT_FIELDS(7), SLOT_FIELDS(18),
};

TEST(Records, ItemFieldsAtTheirOffsets) {
    for (const auto &fd : item_fields) CheckField(fd, 1849, DecodeItems, EncodeItems);
    // The two offsets the file format spells out for slot 0 and the last slot's end.
    EXPECT_EQ(item_fields[1 + 14].off, 116);       // affects[0].modifier of slot 0
    EXPECT_EQ(item_fields[1 + 2 * 17 + 16].off + 2, 1849);  // affects[1].modifier, slot 18
}

const Field<bank_info> bank_fields[] = {
    INT(bank_info, balance, 0, 4),     INT(bank_info, loan, 4, 4),
    INT(bank_info, life, 8, 4),        INT(bank_info, life_level, 12, 1),
    INT(bank_info, life_s_level, 13, 1), TEXT(bank_info, combo, 14, 2),
    TEXT(bank_info, date, 16, 9),
};
// clang-format on

TEST(Records, BankFieldsAtTheirOffsets) {
    for (const auto &fd : bank_fields) {
        if (fd.text && fd.width < 4) {
            // combo is too narrow for the text probe: check it byte by byte instead.
            Image img = Pattern(25, 3);
            bank_info b;
            DecodeBank(img.data(), b);
            b.combo[0] = 'x';
            b.combo[1] = 'y';
            Image want = img;
            want[14] = 'x';
            want[15] = 'y';
            Image out(25);
            EncodeBank(b, out.data());
            EXPECT_EQ(out, want);
            continue;
        }
        CheckField(fd, 25, DecodeBank, EncodeBank);
    }
}

TEST(Records, RoundTripIsByteIdentical) {
    // Arbitrary images, with bytes after the texts' NULs and values with the sign bit set.
    for (unsigned seed = 0; seed < 8; seed++) {
        Image c = Pattern(144, seed), ci(144);
        char_file_data ch;
        DecodeChar(c.data(), ch);
        EncodeChar(ch, ci.data());
        EXPECT_EQ(ci, c) << "seed " << seed;
        Image o = Pattern(1849, seed), oi(1849);
        player_save_objects so;
        DecodeItems(o.data(), so);
        EncodeItems(so, oi.data());
        EXPECT_EQ(oi, o) << "seed " << seed;
        Image b = Pattern(25, seed), bi(25);
        bank_info bk;
        DecodeBank(b.data(), bk);
        EncodeBank(bk, bi.data());
        EXPECT_EQ(bi, b) << "seed " << seed;
    }
}

TEST(Records, SignedBytesAndWordsReadAsSigned) {
    Image b(25, 0);
    b[12] = 0xFF;
    b[13] = 0x80;
    b[0] = 0xFE;
    b[1] = b[2] = b[3] = 0xFF;
    bank_info bk;
    DecodeBank(b.data(), bk);
    EXPECT_EQ(+bk.life_level,
              -1);  // + copies: gtest takes references, packed members are unaligned
    EXPECT_EQ(+bk.life_s_level, -128);
    EXPECT_EQ(+bk.balance, -2);
    Image c(144, 0);
    c[97] = 0x40;  // gold 0x004C4B40 = 5000000 at the odd offset 97
    c[98] = 0x4B;
    c[99] = 0x4C;
    char_file_data ch;
    DecodeChar(c.data(), ch);
    EXPECT_EQ(+ch.data.gold, 5000000);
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

TEST(Names, TextCopyStaysWithinTheMember) {
    // clang-format off
    struct Row {
        const char *member;  // the member's bytes, then what follows it
        int w;
        const char *want;
    } rows[] = {
        {"Bob\0xxxxx|NEXT", 10, "Bob"},
        {"ABCDEFGHIJ|NEXT", 10, "ABCDEFGHIJ"},  // no NUL: exactly the width, not the next field
        {"\0BCDEFGHIJ|NEXT", 10, ""},
        {"ABCDEFGHI\0|NEXT", 10, "ABCDEFGHI"},
        {"AB", 0, ""},
    };
    // clang-format on
    for (const Row &r : rows) {
        char out[32];
        std::memset(out, '#', sizeof out);
        TextCopy(out, r.member, r.w);
        EXPECT_STREQ(out, r.want) << r.w;
    }
}

}  // namespace
