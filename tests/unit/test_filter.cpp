// The language of conditions and orders, once for the lists and qeltool dump: every
// operator on numbers, codes, bits and texts, alternatives, quotes, slot members, "bank."
// members, accents and case, and every fault with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/filter.h"
#include "edfix.h"

using namespace qeltest;

namespace {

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
        {SCOPE_USERS, "level=120", true},
        {SCOPE_USERS, "data.level=120", true},
        {SCOPE_USERS, "LEVEL=120", true},
        {SCOPE_USERS, "level!=120", false},
        {SCOPE_USERS, "level<120", false},
        {SCOPE_USERS, "level<=120", true},
        {SCOPE_USERS, "level>119", true},
        {SCOPE_USERS, "level>=121", false},
        {SCOPE_USERS, "alignment<-299", true},
        {SCOPE_USERS, "alignment=-301", false},
        {SCOPE_USERS, "level=5|120", true},
        {SCOPE_USERS, "level!=5|120", false},
        {SCOPE_USERS, "level!=5|6", true},
        {SCOPE_USERS, "gold>1000000 level>=120", true},
        {SCOPE_USERS, "  gold>1000000   level>120 ", false},
        {SCOPE_USERS, "", true},
        {SCOPE_USERS, "h_t[1]=110", true},
        {SCOPE_USERS, "stats.power=10", true},
        // codes by name (any case) and by number
        {SCOPE_USERS, "class=Mage", true},
        {SCOPE_USERS, "class=mage", true},
        {SCOPE_USERS, "class=4", true},
        {SCOPE_USERS, "class=Cleric|Mage", true},
        {SCOPE_USERS, "class=Cleric|Thief", false},
        {SCOPE_USERS, "class!=Mage", false},
        {SCOPE_USERS, "class>Monk", true},
        // bits: has every named bit, has none of them
        {SCOPE_USERS, "affected>16", true},
        {SCOPE_ITEMS, "wear_flag~Hold", true},
        {SCOPE_ITEMS, "wear_flag~Takeable|Hold", true},
        {SCOPE_ITEMS, "wear_flag~Hold|Head", false},
        {SCOPE_ITEMS, "so.3.wear_flag!~Head|Neck", true},
        {SCOPE_ITEMS, "so.3.wear_flag!~Head|Hold", false},
        {SCOPE_ITEMS, "so.0.wear_flag~Non-Wearable", true},
        {SCOPE_ITEMS, "so.3.wear_flag~Non-Wearable", false},
        {SCOPE_ITEMS, "so[3].wear_flag!~non-wearable", true},
        {SCOPE_ITEMS, "wear_flag~2048", true},
        // texts: whole text any case, contains, accents folded, quotes
        {SCOPE_USERS, "name=brunhild", true},
        {SCOPE_USERS, "name=BR\x9Anhild", true},
        {SCOPE_USERS, "name=brun", false},
        {SCOPE_USERS, "name!=brun", true},
        {SCOPE_USERS, "name!=Brunhild|x", false},
        {SCOPE_USERS, "name~RUN", true},
        {SCOPE_USERS, "name~xyz|hil", true},
        {SCOPE_USERS, "title~\"of the\"", true},
        {SCOPE_USERS, "title=\"of the vale\"", true},
        {SCOPE_USERS, "title~\"the v\"|zz", true},
        {SCOPE_USERS, "title~\"of  the\"", false},
        {SCOPE_USERS, "last_on=01/02/93", true},
        {SCOPE_USERS, "title=\"\"", false},
        // slot members: with a slot number that slot, without it any of the 19
        {SCOPE_ITEMS, "obj_type=Wand", true},
        {SCOPE_ITEMS, "so.3.obj_type=Wand", true},
        {SCOPE_ITEMS, "so[4].obj_type=Wand", false},
        {SCOPE_ITEMS, "obj_type=Staff", false},
        {SCOPE_ITEMS, "cost>899", true},
        {SCOPE_ITEMS, "cost>900", false},
        {SCOPE_ITEMS, "name~magi", true},
        {SCOPE_ITEMS, "name~\"staff of\" cost=900", true},
        {SCOPE_ITEMS, "affects.1.apply=Gold", true},
        {SCOPE_ITEMS, "affects[0].apply=Gold", false},
        {SCOPE_ITEMS, "so.5.affects.1.apply=gold", true},
        // bank members beside the player's, and the account file alone
        {SCOPE_PLAYER_BANK, "bank.balance=100003", true},
        {SCOPE_PLAYER_BANK, "bank.balance>100003 level=120", false},
        {SCOPE_PLAYER_BANK, "bank.combo=c7 class=Mage", true},
        {SCOPE_BANK, "balance=100003", true},
        {SCOPE_BANK, "bank.loan=2003", true},
    };
    for (const HoldCase &c : cases) {
        Filter f;
        std::string why;
        ASSERT_TRUE(ParseFilter(c.scope, c.filter, f, why)) << c.filter << ": " << why;
        const unsigned char *rec = c.scope == SCOPE_ITEMS  ? owner.data()
                                   : c.scope == SCOPE_BANK ? bank.data()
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
        ASSERT_TRUE(ParseFilter(SCOPE_PLAYER_BANK, text, f, why)) << why;
        EXPECT_TRUE(f.uses_bank);
        EXPECT_FALSE(FilterHolds(f, gwen.data(), nullptr)) << text;
    }
}

struct FaultCase {
    FilterScope scope;
    const char *filter;
    const char *why;
};

TEST(FilterLanguage, FaultsAreNamedAndNothingIsApplied) {
    const FaultCase cases[] = {
        {SCOPE_USERS, "levle>5", "No member \"levle\" in these records; nearest is \"level\"."},
        {SCOPE_USERS, "glod>5", "No member \"glod\" in these records; nearest is \"gold\"."},
        // Letters left out or typed twice: words of other lengths are still offered.
        {SCOPE_USERS, "lvel>5", "No member \"lvel\" in these records; nearest is \"level\"."},
        {SCOPE_USERS, "gld>5", "No member \"gld\" in these records; nearest is \"gold\"."},
        {SCOPE_USERS, "llevvell>5",
         "No member \"llevvell\" in these records; nearest is \"level\"."},
        {SCOPE_USERS, "zzzzzz=1", "No member \"zzzzzz\" in these records."},
        {SCOPE_USERS, "x=1", "No member \"x\" in these records."},
        {SCOPE_USERS, "balance>5", "No member \"balance\" in these records."},
        {SCOPE_PLAYER_BANK, "bank.balanse>5",
         "No member \"bank.balanse\" in these records; nearest is \"bank.balance\"."},
        {SCOPE_ITEMS, "so.3.cots>5",
         "No member \"so.3.cots\" in these records; nearest is "
         "\"so.3.cost\"."},
        {SCOPE_ITEMS, "so[12].obj_tpye=Wand",
         "No member \"so[12].obj_tpye\" in these records; "
         "nearest is \"so.12.obj_type\"."},
        {SCOPE_ITEMS, "cots>5", "No member \"cots\" in these records; nearest is \"cost\"."},
        // A slot past the last is named as such; the name as typed is never its own
        // nearest.
        {SCOPE_ITEMS, "so.99.cost>5",
         "No member \"so.99.cost\" in these records; the slots are so.0 to so.18."},
        {SCOPE_ITEMS, "so[19].cots>5",
         "No member \"so[19].cots\" in these records; the slots are so.0 to so.18."},
        {SCOPE_ITEMS, "so.123456789012.cost>5",
         "No member \"so.123456789012.cost\" in these records; the slots are so.0 to so.18."},
        {SCOPE_ITEMS, "so.03.cost>5", "No member \"so.03.cost\" in these records."},
        {SCOPE_USERS, "power>5",
         "\"power\" is more than one member: stats.power, temp_stats.power."},
        {SCOPE_ITEMS, "apply=Gold",
         "\"apply\" is more than one member: affects.0.apply, affects.1.apply."},
        {SCOPE_USERS, "name>abc", "\"name\" is a text: use = != or ~."},
        {SCOPE_USERS, "level~5", "\"level\" is a number: use = != < <= > or >=."},
        {SCOPE_USERS, "class!~Mage", "\"class\" is a code: use = != < <= > or >=."},
        {SCOPE_ITEMS, "wear_flag=Hold",
         "\"wear_flag\" is a set of bits: use ~ (has every bit) or !~ (has none)."},
        {SCOPE_USERS, "class=Mgae", "No class named \"Mgae\"; nearest is \"Mage\"."},
        {SCOPE_ITEMS, "obj_type=Spoon", "No obj_type named \"Spoon\"."},
        {SCOPE_ITEMS, "wear_flag~Hodl", "No wear_flag named \"Hodl\"; nearest is \"Hold\"."},
        {SCOPE_USERS, "level>200", "\"level\" cannot hold 200 (-128 to 127)."},
        {SCOPE_USERS, "gold<99999999999",
         "\"gold\" cannot hold 99999999999 (-2147483648 to 2147483647)."},
        {SCOPE_USERS, "class=200", "\"class\" cannot hold 200 (-128 to 127)."},
        {SCOPE_USERS, "gold>lots", "\"lots\" is not a number, which \"gold\" holds."},
        {SCOPE_USERS, "gold>1e6", "\"1e6\" is not a number, which \"gold\" holds."},
        {SCOPE_USERS, "level", "\"level\" has no operator (= != < <= > >= ~ !~)."},
        {SCOPE_USERS, "=5", "A member name is missing before =5."},
        {SCOPE_USERS, "level>=", "A value is missing after level>=."},
        {SCOPE_USERS, "level=5|", "A value is missing in \"5|\"."},
        {SCOPE_USERS, "title~\"of the", "A double quote is not closed: title~\"of the."},
        {SCOPE_USERS, "title~of\"x\"", "Quote a whole value, not part of it: of\"x\"."},
    };
    for (const FaultCase &c : cases) {
        Filter f;
        std::string why;
        ASSERT_TRUE(ParseFilter(SCOPE_USERS, "level=5", f, why));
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
        ASSERT_TRUE(ParseSort(SCOPE_USERS, k.order, o, why)) << k.order << why;
        const uint64_t ka = SortKey(o, a.data(), nullptr), kb = SortKey(o, b.data(), nullptr),
                       kc = SortKey(o, c.data(), nullptr);
        EXPECT_EQ(cmp(ka, kb), k.ab) << k.order;
        EXPECT_EQ(cmp(kb, kc), k.bc) << k.order;
    }
    // "alfred" (from the accented capital) against "alfreda": the key holds only eight
    // letters, so the texts decide.
    SortOrder o;
    std::string why;
    ASSERT_TRUE(ParseSort(SCOPE_USERS, "name", o, why));
    EXPECT_TRUE(SortNeedsText(o));
    EXPECT_EQ(SortText(o, a.data(), nullptr), "alfred");
    EXPECT_LT(SortText(o, a.data(), nullptr), SortText(o, b.data(), nullptr));

    // A slot member without a slot number: the largest over the slots.
    const auto owner = Owner();
    const std::vector<unsigned char> img = Rec(ItemMembers()).Set("so.18.cost", 899).b;
    ASSERT_TRUE(ParseSort(SCOPE_ITEMS, "-cost", o, why)) << why;
    EXPECT_LT(SortKey(o, owner.data(), nullptr), SortKey(o, img.data(), nullptr));
    ASSERT_TRUE(ParseSort(SCOPE_ITEMS, "name", o, why)) << why;
    EXPECT_EQ(SortText(o, owner.data(), nullptr), "staff of the magi");

    // "bank." orders: a player without an account goes last either way.
    const auto bank = Account();
    for (const char *order : {"bank.balance", "-bank.balance"}) {
        ASSERT_TRUE(ParseSort(SCOPE_PLAYER_BANK, order, o, why)) << why;
        EXPECT_LT(SortKey(o, a.data(), bank.data()), SortKey(o, a.data(), nullptr)) << order;
    }

    // Faults name themselves as a filter's do.
    const FaultCase faults[] = {
        {SCOPE_USERS, "-glod", "No member \"glod\" in these records; nearest is \"gold\"."},
        {SCOPE_USERS, "gold>5", "Sort by one member name, with '-' before it for largest first."},
        {SCOPE_USERS, "-", "Sort by one member name, with '-' before it for largest first."},
        {SCOPE_USERS, "power", "\"power\" is more than one member: stats.power, temp_stats.power."},
    };
    for (const FaultCase &f : faults) {
        EXPECT_FALSE(ParseSort(f.scope, f.filter, o, why)) << f.filter;
        EXPECT_EQ(why, f.why) << f.filter;
    }
}

}  // namespace
