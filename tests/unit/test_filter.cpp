// The language of conditions and orders, once for the lists and qeltool dump: every
// operator on numbers, codes, bits and texts, alternatives, quotes, slot members, "bank."
// members, accents and case, and every fault with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/filter.h"
#include "edfix.h"
#include "mailkind.h"

using namespace qeltest;

namespace {

// The scopes the lists and dump write filters for: the players, the owners with their
// slots, the accounts alone (dump), and the players with their accounts (the bank list).
const FilterScope USERS = RecordScope(UsersKind());
const FilterScope ITEMS = RecordScope(ItemsKind());
const FilterScope BANK = RecordScope(BankKind());
const FilterScope PLAYER_BANK = ListScope(BankKind());

// Gwendolyn the Mage: level 120, gold 5000000, affected Blind|Weak, with an account.
std::vector<unsigned char> Gwen() {
    Rec p = FixPlayer(7);
    p.Fill("name", 0).Put("name", "Br\x81nhild");  // u-umlaut in code page 437
    p.Fill("title", 0).Put("title", "of the Vale");
    p.Set("data.level", 120).Set("data.class", 4);  // Mage
    p.Set("data.gold", 5000000).Set("data.alignment", -300);
    p.Set("affected", 0x11);  // Blind, Weak
    return PlayerImage(p);
}

std::vector<unsigned char> Account() {
    return FixAccount(3).b;  // balance 100003, combo "C7"
}

// An owner whose slot 3 is a Wand "Staff of the Magi" worn Takeable|Hold costing 900 and
// every other slot a Food costing 10, Non-Wearable.
std::vector<unsigned char> Owner() {
    Rec o(ItemMembers());
    o.Put("name", "Aldo");
    for (int s = 0; s < OBJ_SLOTS; s++) {
        const std::string so = "so." + std::to_string(s) + ".";
        o.Set(so + "obj_type", 9).Set(so + "cost", 10);
    }
    o.Set("so.3.obj_type", 1).Set("so.3.cost", 900).Set("so.3.wear_flag", 0x801);
    o.Put("so.3.name", "Staff of the Magi");
    o.Set("so.5.affects.1.apply", 16);  // Gold
    return o.b;
}

struct HoldCase {
    FilterScope scope;
    const char *filter;
    bool holds;
};

TEST(FilterLanguage, ConditionsHoldOrNot) {
    const auto gwen = Gwen(), bank = Account(), owner = Owner();
    const HoldCase cases[] = {
        // numbers: every operator, signs, alternatives, dotted and last-part names
        {USERS, "level=120", true},
        {USERS, "data.level=120", true},
        {USERS, "LEVEL=120", true},
        {USERS, "level!=120", false},
        {USERS, "level<120", false},
        {USERS, "level<=120", true},
        {USERS, "level>119", true},
        {USERS, "level>=121", false},
        {USERS, "alignment<-299", true},
        {USERS, "alignment=-301", false},
        {USERS, "level=5|120", true},
        {USERS, "level!=5|120", false},
        {USERS, "level!=5|6", true},
        {USERS, "gold>1000000 level>=120", true},
        {USERS, "  gold>1000000   level>120 ", false},
        {USERS, "", true},
        {USERS, "h_t[1]=110", true},
        {USERS, "stats.power=10", true},
        // codes by name (any case) and by number
        {USERS, "class=Mage", true},
        {USERS, "class=mage", true},
        {USERS, "class=4", true},
        {USERS, "class=Cleric|Mage", true},
        {USERS, "class=Cleric|Thief", false},
        {USERS, "class!=Mage", false},
        {USERS, "class>Monk", true},
        // bits: has every named bit, has none of them
        {USERS, "affected>16", true},
        {ITEMS, "wear_flag~Hold", true},
        {ITEMS, "wear_flag~Takeable|Hold", true},
        {ITEMS, "wear_flag~Hold|Head", false},
        {ITEMS, "so.3.wear_flag!~Head|Neck", true},
        {ITEMS, "so.3.wear_flag!~Head|Hold", false},
        {ITEMS, "so.0.wear_flag~Non-Wearable", true},
        {ITEMS, "so.3.wear_flag~Non-Wearable", false},
        {ITEMS, "so[3].wear_flag!~non-wearable", true},
        {ITEMS, "wear_flag~2048", true},
        // texts: whole text any case, contains, accents folded, quotes
        {USERS, "name=brunhild", true},
        {USERS, "name=BR\x9Anhild", true},
        {USERS, "name=brun", false},
        {USERS, "name!=brun", true},
        {USERS, "name!=Brunhild|x", false},
        {USERS, "name~RUN", true},
        {USERS, "name~xyz|hil", true},
        {USERS, "title~\"of the\"", true},
        {USERS, "title=\"of the vale\"", true},
        {USERS, "title~\"the v\"|zz", true},
        {USERS, "title~\"of  the\"", false},
        {USERS, "last_on=01/02/93", true},
        {USERS, "title=\"\"", false},
        // slot members: with a slot number that slot, without it any of the 19
        {ITEMS, "obj_type=Wand", true},
        {ITEMS, "so.3.obj_type=Wand", true},
        {ITEMS, "so[4].obj_type=Wand", false},
        {ITEMS, "obj_type=Staff", false},
        {ITEMS, "cost>899", true},
        {ITEMS, "cost>900", false},
        {ITEMS, "name~magi", true},
        {ITEMS, "name~\"staff of\" cost=900", true},
        {ITEMS, "affects.1.apply=Gold", true},
        {ITEMS, "affects[0].apply=Gold", false},
        {ITEMS, "so.5.affects.1.apply=gold", true},
        // bank members beside the player's, and the account file alone
        {PLAYER_BANK, "bank.balance=100003", true},
        {PLAYER_BANK, "bank.balance>100003 level=120", false},
        {PLAYER_BANK, "bank.combo=c7 class=Mage", true},
        {BANK, "balance=100003", true},
        {BANK, "bank.loan=2003", true},
    };
    for (const HoldCase &c : cases) {
        Filter f;
        std::string why;
        ASSERT_TRUE(ParseFilter(c.scope, c.filter, f, why)) << c.filter << ": " << why;
        const RecordKind *k = c.scope.kind;
        const unsigned char *rec = k == &ItemsKind()  ? owner.data()
                                   : k == &BankKind() ? bank.data()
                                                      : gwen.data();
        EXPECT_EQ(FilterHolds(f, rec, bank.data()), c.holds) << c.filter;
    }
}

// A player without an account matches no "bank." condition, whatever its operator.
TEST(FilterLanguage, NoAccountMatchesNoBankCondition) {
    const auto gwen = Gwen();
    for (const char *text : {"bank.balance>=-2147483648", "bank.combo!=zz", "bank.loan!=1"}) {
        Filter f;
        std::string why;
        ASSERT_TRUE(ParseFilter(PLAYER_BANK, text, f, why)) << why;
        EXPECT_EQ(f.joined, &BankKind());
        EXPECT_FALSE(FilterHolds(f, gwen.data(), nullptr)) << text;
    }
}

// A kind that stands beside the players under a prefix of its own is named by that prefix
// in the players' filters and orders, as the accounts are by "bank.": the prefix is the
// kind's, not a word of the language.
TEST(FilterLanguage, AJoinedKindIsNamedByItsOwnPrefix) {
    RecordKind letters = MailKind();
    letters.prefix = "mail.";
    letters.listed_by = &UsersKind();
    const FilterScope scope = ListScope(letters);
    const auto gwen = Gwen();
    std::vector<unsigned char> letter(MailTable().recsize, 0);
    MemberSet(MailTable().members[0], letter.data(), 7);
    const struct {
        const char *filter;
        bool holds;
    } holds[] = {{"mail.count=7 level=120", true}, {"mail.count>7", false}, {"level=120", true}};
    for (const auto &c : holds) {
        Filter f;
        std::string why;
        ASSERT_TRUE(ParseFilter(scope, c.filter, f, why)) << c.filter << ": " << why;
        EXPECT_EQ(FilterHolds(f, gwen.data(), letter.data()), c.holds) << c.filter;
        if (f.joined != nullptr) {
            EXPECT_FALSE(FilterHolds(f, gwen.data(), nullptr)) << c.filter;
        }
    }
    SortOrder o;
    std::string why;
    ASSERT_TRUE(ParseSort(scope, "-mail.count", o, why)) << why;
    EXPECT_EQ(o.ref.joined, &letters);
    EXPECT_LT(SortKey(o, gwen.data(), letter.data()), SortKey(o, gwen.data(), nullptr));
    const struct {
        const char *filter, *why;
    } faults[] = {
        {"mail.cuont=1", "No member \"mail.cuont\" in these records; nearest is \"mail.count\"."},
        {"bank.balance=1", "No member \"bank.balance\" in these records."},
    };
    for (const auto &c : faults) {
        Filter f;
        EXPECT_FALSE(ParseFilter(scope, c.filter, f, why)) << c.filter;
        EXPECT_EQ(why, c.why);
    }
}

struct FaultCase {
    FilterScope scope;
    const char *filter;
    const char *why;
};

TEST(FilterLanguage, FaultsAreNamedAndNothingIsApplied) {
    const FaultCase cases[] = {
        {USERS, "levle>5", "No member \"levle\" in these records; nearest is \"level\"."},
        {USERS, "glod>5", "No member \"glod\" in these records; nearest is \"gold\"."},
        // Letters left out or typed twice: words of other lengths are still offered.
        {USERS, "lvel>5", "No member \"lvel\" in these records; nearest is \"level\"."},
        {USERS, "gld>5", "No member \"gld\" in these records; nearest is \"gold\"."},
        {USERS, "llevvell>5", "No member \"llevvell\" in these records; nearest is \"level\"."},
        {USERS, "zzzzzz=1", "No member \"zzzzzz\" in these records."},
        {USERS, "x=1", "No member \"x\" in these records."},
        {USERS, "balance>5", "No member \"balance\" in these records."},
        {PLAYER_BANK, "bank.balanse>5",
         "No member \"bank.balanse\" in these records; nearest is \"bank.balance\"."},
        {ITEMS, "so.3.cots>5",
         "No member \"so.3.cots\" in these records; nearest is "
         "\"so.3.cost\"."},
        {ITEMS, "so[12].obj_tpye=Wand",
         "No member \"so[12].obj_tpye\" in these records; "
         "nearest is \"so.12.obj_type\"."},
        {ITEMS, "cots>5", "No member \"cots\" in these records; nearest is \"cost\"."},
        // A slot past the last is named as such; the name as typed is never its own
        // nearest.
        {ITEMS, "so.99.cost>5",
         "No member \"so.99.cost\" in these records; the slots are so.0 to so.18."},
        {ITEMS, "so[19].cots>5",
         "No member \"so[19].cots\" in these records; the slots are so.0 to so.18."},
        {ITEMS, "so.123456789012.cost>5",
         "No member \"so.123456789012.cost\" in these records; the slots are so.0 to so.18."},
        {ITEMS, "so.03.cost>5", "No member \"so.03.cost\" in these records."},
        {USERS, "power>5", "\"power\" is more than one member: stats.power, temp_stats.power."},
        {ITEMS, "apply=Gold",
         "\"apply\" is more than one member: affects.0.apply, affects.1.apply."},
        {USERS, "name>abc", "\"name\" is a text: use = != or ~."},
        {USERS, "level~5", "\"level\" is a number: use = != < <= > or >=."},
        {USERS, "class!~Mage", "\"class\" is a code: use = != < <= > or >=."},
        {ITEMS, "wear_flag=Hold",
         "\"wear_flag\" is a set of bits: use ~ (has every bit) or !~ (has none)."},
        {USERS, "class=Mgae", "No class named \"Mgae\"; nearest is \"Mage\"."},
        {ITEMS, "obj_type=Spoon", "No obj_type named \"Spoon\"."},
        {ITEMS, "wear_flag~Hodl", "No wear_flag named \"Hodl\"; nearest is \"Hold\"."},
        {USERS, "level>200", "\"level\" cannot hold 200 (-128 to 127)."},
        {USERS, "gold<99999999999",
         "\"gold\" cannot hold 99999999999 (-2147483648 to 2147483647)."},
        {USERS, "class=200", "\"class\" cannot hold 200 (-128 to 127)."},
        {USERS, "gold>lots", "\"lots\" is not a number, which \"gold\" holds."},
        {USERS, "gold>1e6", "\"1e6\" is not a number, which \"gold\" holds."},
        {USERS, "level", "\"level\" has no operator (= != < <= > >= ~ !~)."},
        {USERS, "=5", "A member name is missing before =5."},
        {USERS, "level>=", "A value is missing after level>=."},
        {USERS, "level=5|", "A value is missing in \"5|\"."},
        {USERS, "title~\"of the", "A double quote is not closed: title~\"of the."},
        {USERS, "title~of\"x\"", "Quote a whole value, not part of it: of\"x\"."},
    };
    for (const FaultCase &c : cases) {
        Filter f;
        std::string why;
        ASSERT_TRUE(ParseFilter(USERS, "level=5", f, why));
        EXPECT_FALSE(ParseFilter(c.scope, c.filter, f, why)) << c.filter;
        EXPECT_EQ(why, c.why) << c.filter;
        EXPECT_EQ(f.conds.size(), 1u) << c.filter << ": the filter before stays";
    }
}

// Orders: the key sorts records as the member's values do, the direction is in the key,
// texts by their folded letters, slot members by their largest value.
TEST(FilterLanguage, SortKeysOrderRecords) {
    auto player = [](int level, int gold, const char *name) {
        Rec p = FixPlayer(1);
        p.Set("data.level", level).Set("data.gold", gold);
        p.Fill("name", 0).Put("name", name);
        return PlayerImage(p);
    };
    const auto a = player(-3, 10, "\x8Elfred"), b = player(7, -5, "alfreda"),
               c = player(7, 9, "Bo");
    struct Case {
        const char *order;
        // -1: a before b before c; the keys compared pairwise (a,b) and (b,c)
        int ab, bc;
    };
    const Case cases[] = {
        {"level", -1, 0}, {"-level", 1, 0}, {"gold", 1, -1}, {"-gold", -1, 1},
        {"+gold", 1, -1}, {"name", -1, -1}, {"-name", 1, 1}, {"data.level", -1, 0},
    };
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    for (const Case &k : cases) {
        SortOrder o;
        std::string why;
        ASSERT_TRUE(ParseSort(USERS, k.order, o, why)) << k.order << why;
        const uint64_t ka = SortKey(o, a.data(), nullptr), kb = SortKey(o, b.data(), nullptr),
                       kc = SortKey(o, c.data(), nullptr);
        EXPECT_EQ(cmp(ka, kb), k.ab) << k.order;
        EXPECT_EQ(cmp(kb, kc), k.bc) << k.order;
    }
    // "alfred" (from the accented capital) against "alfreda": the key holds only eight
    // letters, so the texts decide.
    SortOrder o;
    std::string why;
    ASSERT_TRUE(ParseSort(USERS, "name", o, why));
    EXPECT_TRUE(SortNeedsText(o));
    EXPECT_EQ(SortText(o, a.data(), nullptr), "alfred");
    EXPECT_LT(SortText(o, a.data(), nullptr), SortText(o, b.data(), nullptr));

    // A slot member without a slot number: the largest over the slots.
    const auto owner = Owner();
    const std::vector<unsigned char> img = Rec(ItemMembers()).Set("so.18.cost", 899).b;
    ASSERT_TRUE(ParseSort(ITEMS, "-cost", o, why)) << why;
    EXPECT_LT(SortKey(o, owner.data(), nullptr), SortKey(o, img.data(), nullptr));
    ASSERT_TRUE(ParseSort(ITEMS, "name", o, why)) << why;
    EXPECT_EQ(SortText(o, owner.data(), nullptr), "staff of the magi");

    // "bank." orders: a player without an account goes last either way.
    const auto bank = Account();
    for (const char *order : {"bank.balance", "-bank.balance"}) {
        ASSERT_TRUE(ParseSort(PLAYER_BANK, order, o, why)) << why;
        EXPECT_LT(SortKey(o, a.data(), bank.data()), SortKey(o, a.data(), nullptr)) << order;
    }

    // Faults name themselves as a filter's do.
    const FaultCase faults[] = {
        {USERS, "-glod", "No member \"glod\" in these records; nearest is \"gold\"."},
        {USERS, "gold>5", "Sort by one member name, with '-' before it for largest first."},
        {USERS, "-", "Sort by one member name, with '-' before it for largest first."},
        {USERS, "power", "\"power\" is more than one member: stats.power, temp_stats.power."},
    };
    for (const FaultCase &f : faults) {
        EXPECT_FALSE(ParseSort(f.scope, f.filter, o, why)) << f.filter;
        EXPECT_EQ(why, f.why) << f.filter;
    }
}

}  // namespace
