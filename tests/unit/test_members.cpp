// The member tables: they cover every byte of their record once, in order, under the
// names dump prints, and read and write members the way the record codecs do.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/records.h"

namespace {

TEST(Members, EachTableCoversItsRecordOnceInOrder) {
    for (const MemberTable *t : {&UserMembers(), &ItemMembers(), &BankMembers(), &SlotMembers()}) {
        uint32_t at = 0;
        std::set<std::string> names;
        for (const Member &m : t->members) {
            EXPECT_EQ(m.off, at) << m.name;
            EXPECT_TRUE(names.insert(m.name).second) << "twice: " << m.name;
            if (m.kind != MEMBER_TEXT) {
                EXPECT_TRUE(m.width == 1 || m.width == 2 || m.width == 4) << m.name;
            }
            at = m.off + m.width;
        }
        EXPECT_EQ(at, t->recsize);
    }
    EXPECT_EQ(ItemMembers().members.size(), 1 + OBJ_SLOTS * SlotMembers().members.size());
}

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
    EXPECT_EQ(FindMember(UserMembers(), "data.class_name"), nullptr);
    EXPECT_EQ(FindMember(ItemMembers(), "so.19.name"), nullptr);
}

TEST(Members, GetAndSetAgreeWithTheCodec) {
    char_file_data r{};
    r.data.gold = -6798862;
    r.data.level = -56;
    r.h_t[1] = 400;
    unsigned char img[sizeof(char_file_data)];
    EncodeChar(r, img);
    EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.gold"), img), -6798862);
    EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.level"), img), -56);
    EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "h_t.1"), img), 400);

    MemberSet(*FindMember(UserMembers(), "data.exp"), img, 999999);
    MemberSet(*FindMember(UserMembers(), "data.level"), img, 300);  // keeps the low 8 bits
    char_file_data back;
    DecodeChar(img, back);
    EXPECT_EQ(+back.data.exp, 999999);
    EXPECT_EQ(+back.data.level, 44);
    EXPECT_EQ(+back.data.gold, -6798862);

    const Member &lvl = *FindMember(UserMembers(), "data.level");
    EXPECT_EQ(MemberMin(lvl), -128);
    EXPECT_EQ(MemberMax(lvl), 127);
    const Member &gold = *FindMember(UserMembers(), "data.gold");
    EXPECT_EQ(MemberMin(gold), INT32_MIN);
    EXPECT_EQ(MemberMax(gold), INT32_MAX);
}

}  // namespace
