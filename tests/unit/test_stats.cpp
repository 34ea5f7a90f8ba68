// The figures of charts and qeltool stats against values worked out by hand: empty sets,
// one record, negative values, the extremes of each width, slot members, bit sets, codes,
// grouping, the bars of a number's chart and the texts of sums, means and medians.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "data/stats.h"
#include "edfix.h"

using namespace qeltest;

namespace {

const FilterScope USERS = RecordScope(UsersKind());
const FilterScope ITEMS = RecordScope(ItemsKind());
const FilterScope PLAYER_BANK = ListScope(BankKind());

// The gathered and sorted values of query text over record images (each with its account
// or none).
StatsGather Gather(FilterScope scope, const std::string &text,
                   const std::vector<std::vector<unsigned char>> &recs,
                   const std::vector<const unsigned char *> &joined = {}) {
    StatsQuery q;
    std::string why;
    EXPECT_TRUE(ParseStatsQuery(scope, text, q, why)) << text << ": " << why;
    StatsGather g(q);
    for (size_t i = 0; i < recs.size(); i++)
        g.Add(recs[i].data(), i < joined.size() ? joined[i] : nullptr);
    g.Sort();
    return g;
}

// Players whose member `name` holds each of values in turn.
std::vector<std::vector<unsigned char>> Players(const std::string &name,
                                                const std::vector<int64_t> &values) {
    std::vector<std::vector<unsigned char>> out;
    for (int64_t v : values) out.push_back(FixPlayer(1).Set(name, v).b);
    return out;
}

struct FigureCase {
    const char *member;  // as the chart prompt takes it
    std::vector<int64_t> values;
    int64_t count;
    const char *sum, *mean, *median;
    int64_t min, max, p10, p90, distinct;
};

TEST(Stats, FiguresOfNumbers) {
    const FigureCase cases[] = {
        {"gold", {}, 0, "0", "-", "", 0, 0, 0, 0, 0},
        {"gold", {5}, 1, "5", "5.00", "5", 5, 5, 5, 5, 1},
        {"gold", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, "55", "5.50", "5.5", 1, 10, 1, 9, 10},
        // Nearest rank of 4 values: the 10th percentile is the first, the 90th the last.
        {"alignment", {7, -3, 0, -1000}, 4, "-996", "-249.00", "-1.5", -1000, 7, -1000, 7, 4},
        {"level", {127, -128, 127}, 3, "126", "42.00", "127", -128, 127, -128, 127, 2},
        {"alignment", {32767, -32768}, 2, "-1", "-0.50", "-0.5", -32768, 32767, -32768, 32767, 2},
        // Three of the largest 32-bit values sum past what 32 bits hold.
        {"gold",
         {2147483647, 2147483647, 2147483647},
         3,
         "6442450941",
         "2147483647.00",
         "2147483647",
         2147483647,
         2147483647,
         2147483647,
         2147483647,
         1},
        {"gold",
         {-2147483648LL, 2147483647},
         2,
         "-1",
         "-0.50",
         "-0.5",
         -2147483648LL,
         2147483647,
         -2147483648LL,
         2147483647,
         2},
    };
    for (const FigureCase &c : cases) {
        const StatsGather g =
            Gather(USERS, c.member, Players(std::string("data.") + c.member, c.values));
        const Figures f = FiguresOf(g.all);
        SCOPED_TRACE(std::string(c.member) + " over " + std::to_string(c.values.size()));
        EXPECT_EQ(f.count, c.count);
        EXPECT_EQ(SumText(f.sum), c.sum);
        EXPECT_EQ(MeanText(f.sum, f.count), c.mean);
        EXPECT_EQ(f.distinct, c.distinct);
        if (c.count == 0) continue;
        EXPECT_EQ(MedianText(f.median2), c.median);
        EXPECT_EQ(f.min, c.min);
        EXPECT_EQ(f.max, c.max);
        EXPECT_EQ(f.p10, c.p10);
        EXPECT_EQ(f.p90, c.p90);
    }
}

// An owner with costs 10, 20 and 30 in slots 0 to 2, a Food costing nothing in slot 4 and
// every other slot empty.
std::vector<unsigned char> Owner() {
    Rec o(ItemMembers());
    o.Put("name", "Aldo");
    o.Set("so.0.cost", 10).Set("so.1.cost", 20).Set("so.2.cost", 30);
    o.Set("so.0.obj_type", 1).Set("so.1.obj_type", 9).Set("so.2.obj_type", 1);
    o.Set("so.4.obj_type", 9);
    return o.b;
}

TEST(Stats, SlotMembersCountEverySlotInUse) {
    const struct {
        const char *member;
        int64_t count;
        const char *sum;
    } cases[] = {
        {"cost", 4, "60"},       // slots 0, 1, 2 and 4; the empty ones left out
        {"so.1.cost", 1, "20"},  // one slot named: the record's one value
        {"so.7.cost", 1, "0"},   // an empty slot named still has its value
    };
    for (const auto &c : cases) {
        const StatsGather g = Gather(ITEMS, c.member, {Owner(), Owner()});
        const Figures f = FiguresOf(g.all);
        EXPECT_EQ(f.count, 2 * c.count) << c.member;
        EXPECT_EQ(SumText(f.sum), SumText(2 * std::stoll(c.sum))) << c.member;
    }
}

TEST(Stats, BitsCountTheValuesThatHaveEach) {
    const Member &wear = *FindMember(SlotMembers(), "wear_flag");
    int64_t take = 0, hold = 0;
    ASSERT_TRUE(MemberBitByName(wear, "Takeable", take));
    ASSERT_TRUE(MemberBitByName(wear, "Hold", hold));
    Rec o(ItemMembers());
    o.Set("so.0.wear_flag", take | hold).Set("so.1.wear_flag", take).Set("so.2.obj_type", 1);
    const StatsGather g = Gather(ITEMS, "wear_flag", {o.b});
    const std::vector<NameCount> bits = BitCounts(wear, g.all);
    ASSERT_EQ(static_cast<int>(bits.size()), wear.nbits);
    for (const NameCount &b : bits) {
        const int64_t want = b.code == take ? 2 : b.code == hold ? 1 : 0;
        EXPECT_EQ(b.count, want) << b.name;
    }
}

TEST(Stats, CodesLargestFirstUnknownByNumber) {
    const Member &cls = *FindMember(UserMembers(), "data.class");
    const StatsGather g = Gather(USERS, "class", Players("data.class", {4, 99, 1, 4}));
    const std::vector<NameCount> codes = CodeCounts(cls, g.all);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0].code, 4);
    EXPECT_EQ(codes[0].name, CodeName(cls, 4));
    EXPECT_EQ(codes[0].count, 2);
    EXPECT_EQ(codes[1].code, 1);  // equal counts: the smaller code first
    EXPECT_EQ(codes[2].name, "[99]");
    EXPECT_EQ(codes[2].count, 1);
}

TEST(Stats, GroupedByACode) {
    // Players' gold by class; a player without an account is left out of a grouping of
    // account members.
    std::vector<std::vector<unsigned char>> players = {
        FixPlayer(1).Set("data.class", 4).Set("data.gold", 10).b,
        FixPlayer(2).Set("data.class", 4).Set("data.gold", 30).b,
        FixPlayer(3).Set("data.class", 1).Set("data.gold", 5).b,
    };
    const StatsGather g = Gather(USERS, "gold by class", players);
    ASSERT_EQ(g.groups.size(), 2u);
    const Figures mage = FiguresOf(g.groups.at(4)), one = FiguresOf(g.groups.at(1));
    EXPECT_EQ(mage.count, 2);
    EXPECT_EQ(SumText(mage.sum), "40");
    EXPECT_EQ(MedianText(mage.median2), "20");
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(SumText(one.sum), "5");

    const Rec acct = FixAccount(3).Set("balance", 700);
    const StatsGather b = Gather(PLAYER_BANK, "bank.balance by class", players,
                                 {acct.b.data(), nullptr, acct.b.data()});
    ASSERT_EQ(b.groups.size(), 2u);
    EXPECT_EQ(FiguresOf(b.groups.at(4)).count, 1);
    EXPECT_EQ(SumText(FiguresOf(b.groups.at(1)).sum), "700");

    // Both in every slot: each slot's cost under its own slot's type.
    const StatsGather s = Gather(ITEMS, "cost by obj_type", {Owner()});
    ASSERT_EQ(s.groups.size(), 2u);
    EXPECT_EQ(SumText(FiguresOf(s.groups.at(1)).sum), "40");
    EXPECT_EQ(FiguresOf(s.groups.at(9)).count, 2);  // slot 1, and slot 4 costing nothing
}

TEST(Stats, MergedRunsGiveTheFiguresOfOne) {
    std::vector<int64_t> values(3000);
    for (size_t i = 0; i < values.size(); i++) values[i] = static_cast<int64_t>((i * 7919) % 1013);
    const auto recs = Players("data.gold", values);
    const StatsGather whole = Gather(USERS, "gold", recs);
    StatsQuery q = whole.q;
    StatsGather a(q), b(q);
    for (size_t i = 0; i < recs.size(); i++) (i < 1234 ? a : b).Add(recs[i].data(), nullptr);
    a.Merge(b);
    a.Sort();
    EXPECT_EQ(a.all.vals, whole.all.vals);
    std::vector<int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); i += 97)
        EXPECT_EQ(a.all.Nth(static_cast<int64_t>(i)), sorted[i]);
}

TEST(Stats, ParseFaults) {
    const struct {
        FilterScope scope;
        const char *text;
        const char *why;
    } cases[] = {
        {USERS, "name", "\"name\" is a text: figures take a number, a code or a set of bits."},
        {USERS, "golx", "No member \"golx\" in these records; nearest is \"gold\"."},
        {USERS, "gold by level", "\"level\" is a number: group by a code member, such as class."},
        {ITEMS, "so.1.cost by obj_type",
         "\"obj_type\" is in every slot: group by it only a member of the slots too."},
        {USERS, "bank.balance", "No member \"bank.balance\" in these records."},
    };
    for (const auto &c : cases) {
        StatsQuery q;
        std::string why;
        EXPECT_FALSE(ParseStatsQuery(c.scope, c.text, q, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

TEST(Stats, NumberBars) {
    ValueSet ten;
    for (int v = 1; v <= 10; v++) ten.Add(v);
    ten.Sort();
    const std::vector<RangeBar> few = NumberBars(ten);
    ASSERT_EQ(few.size(), 10u);  // fewer values than bars: one bar a value
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(few[i].lo, i + 1);
        EXPECT_EQ(few[i].hi, i + 1);
        EXPECT_EQ(few[i].count, 1);
    }

    ValueSet even;
    for (int v = 0; v < 160; v++) even.Add(v);
    even.Sort();
    const std::vector<RangeBar> sixteen = NumberBars(even);
    ASSERT_EQ(sixteen.size(), 16u);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(sixteen[i].lo, 10 * i);
        EXPECT_EQ(sixteen[i].hi, 10 * i + 9);
        EXPECT_EQ(sixteen[i].count, 10);
    }

    // Two values far out on either side of 196 close together: the 16 bars over the middle,
    // the far ones in a first and a last bar.
    ValueSet wide;
    wide.base = INT32_MIN;
    for (int64_t v : {-1000000, -500000, 500000, 1000000}) wide.Add(v);
    for (int v = 0; v < 196; v++) wide.Add(v);
    wide.Sort();
    const std::vector<RangeBar> bars = NumberBars(wide);
    ASSERT_EQ(bars.size(), 18u);
    EXPECT_EQ(bars.front().lo, -1000000);
    EXPECT_EQ(bars.front().hi, -1);
    EXPECT_EQ(bars.front().count, 2);
    EXPECT_EQ(bars.back().lo, 196);
    EXPECT_EQ(bars.back().hi, 1000000);
    EXPECT_EQ(bars.back().count, 2);
    int64_t total = 0;
    for (size_t i = 0; i < bars.size(); i++) {
        total += bars[i].count;
        if (i == 0 || i + 1 == bars.size()) continue;
        const int64_t width = bars[i].hi - bars[i].lo + 1;
        EXPECT_TRUE(width == 12 || width == 13) << i;
        EXPECT_EQ(bars[i].count, width) << i;  // the middle holds every value once
        EXPECT_EQ(bars[i].lo, bars[i - 1].hi + 1) << i;
    }
    EXPECT_EQ(total, wide.Count());
    EXPECT_TRUE(NumberBars(ValueSet{}).empty());
}

TEST(Stats, BarsAndTexts) {
    const struct {
        int64_t count, largest;
        int cells, halves;
    } bars[] = {{0, 10, 10, 0}, {10, 10, 10, 20}, {5, 10, 10, 10}, {1, 1000, 10, 1}, {2, 3, 1, 1}};
    for (const auto &b : bars)
        EXPECT_EQ(BarHalves(b.count, b.largest, b.cells), b.halves)
            << b.count << " of " << b.largest << " in " << b.cells;

    const Int128 big = static_cast<Int128>(INT64_MAX) * 4;
    EXPECT_EQ(SumText(big), "36893488147419103228");
    EXPECT_EQ(SumText(static_cast<Int128>(INT64_MIN) * 2), "-18446744073709551616");
    EXPECT_EQ(MeanText(big, 4), std::to_string(INT64_MAX) + ".00");
    const struct {
        int64_t sum, count;
        const char *mean;
    } means[] = {
        {7, 2, "3.50"}, {1, 3, "0.33"}, {2, 3, "0.67"}, {-1, 2, "-0.50"}, {-1, 300, "0.00"}};
    for (const auto &m : means)
        EXPECT_EQ(MeanText(m.sum, m.count), m.mean) << m.sum << "/" << m.count;
    const struct {
        int64_t twice;
        const char *median;
    } medians[] = {{24, "12"}, {25, "12.5"}, {-1, "-0.5"}, {-3, "-1.5"}, {0, "0"}};
    for (const auto &m : medians) EXPECT_EQ(MedianText(m.twice), m.median) << m.twice;
}

}  // namespace
