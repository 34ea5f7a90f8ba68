// The change list of a record and its writers: which members it finds between two images
// (the byte-run skipping included), the "name: old -> new" lines and the JSON list that
// diff and history both print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/changes.h"
#include "data/members.h"
#include "tools/rules.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::vector<std::string> Names(const ChangeList &c) {
    std::vector<std::string> n;
    for (const Member *m : c.members) n.push_back(m->name);
    return n;
}

// Every member alone, changed in its first and in its last byte, is found and nothing else
// is: a skip over equal bytes that overshot or stopped short would miss it or add a
// neighbour. Two far apart are both found, in the table's order.
TEST(ChangeList, FindsExactlyTheMembersWhoseBytesDiffer) {
    for (const MemberTable *table : {&UserMembers(), &ItemMembers(), &BankMembers()}) {
        const MemberTable &t = *table;
        const Bytes was(t.recsize, 0x11);
        for (const Member &m : t.members) {
            for (size_t at : {size_t{0}, static_cast<size_t>(m.width) - 1}) {
                Bytes now = was;
                now[m.off + at] ^= 0x40;
                EXPECT_EQ(Names(ChangesBetween(t, was.data(), now.data())),
                          std::vector<std::string>{m.name})
                    << t.word << " " << m.name << " byte " << at;
            }
        }
        Bytes now = was;
        const Member &first = t.members.front(), &last = t.members.back();
        now[last.off] ^= 1;
        now[first.off] ^= 1;
        EXPECT_EQ(Names(ChangesBetween(t, was.data(), now.data())),
                  (std::vector<std::string>{first.name, last.name}))
            << t.word;
        EXPECT_TRUE(ChangesBetween(t, was.data(), was.data()).Empty()) << t.word;
    }
}

TEST(ChangeList, TextAndJsonSpellTheSameChanges) {
    const MemberTable &t = UserMembers();
    const Member *cls = FindMember(t, "data.class"), *gold = FindMember(t, "data.gold"),
                 *name = FindMember(t, "name");
    ASSERT_TRUE(cls && gold && name);
    Bytes was(t.recsize, 0), now(t.recsize, 0);
    MemberSet(*cls, was.data(), 2);
    MemberSet(*cls, now.data(), 1);
    MemberSet(*gold, was.data(), 5);
    MemberSet(*gold, now.data(), 100);
    // The same text on both sides, other bytes after its NUL.
    StoreText(*name, was.data(), "Bob");
    StoreText(*name, now.data(), "Bob");
    now[name->off + 5] = 'x';
    const ChangeList c = ChangesBetween(t, was.data(), now.data());
    ASSERT_EQ(c.members.size(), 3u);

    std::string text;
    PutChangeText(text, c, SCRIPT_SPELLING, "record 4: ");
    const std::string lines =
        "record 4: name: \"Bob\" -> \"Bob\"\n"
        "record 4: data.class: 2 (Thief) -> 1 (Warrior)\n"
        "record 4: data.gold: 5 -> 100\n";
    EXPECT_EQ(text, lines);
    text.clear();
    PutChangeText(text, c, SCRIPT_SPELLING, {}, true);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "name: \"Bob\" -> \"Bob\" (the bytes after the text differ)");
    EXPECT_EQ(ChangeTextLines(c, SCRIPT_SPELLING)[1], "data.class: 2 (Thief) -> 1 (Warrior)");

    std::string json;
    PutChangeJson(json, c, JSON_SPELLING);
    EXPECT_EQ(json,
              "[{\"member\":\"name\",\"old\":\"Bob\",\"new\":\"Bob\"},"
              "{\"member\":\"data.class\",\"old\":2,\"old_name\":\"Thief\",\"new\":1,"
              "\"new_name\":\"Warrior\"},"
              "{\"member\":\"data.gold\",\"old\":5,\"new\":100}]");
    EXPECT_EQ(ChangedNames(c.members), "name, data.class, data.gold");
    EXPECT_EQ(ConflictLine(*gold, now.data(), was.data(), SCRIPT_SPELLING),
              "data.gold: yours 100, file 5");
}

}  // namespace
