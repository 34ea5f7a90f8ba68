// The quick ways figures are reckoned against the plain ones: every way a set of values is
// sorted (counted in place; a radix sort over the bits in which they differ) against
// std::sort, grouped sets sorted by several jobs, and values stored at their records'
// places by several jobs against the same records added one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "data/jobs.h"
#include "data/stats.h"
#include "edfix.h"

using namespace qeltest;

namespace {

struct SortCase {
    const char *what;
    size_t n;
    uint32_t lo;    // the smallest a value may be
    uint64_t span;  // values from lo to lo + span - 1
    int same;       // of every 10 values, how many are lo + span / 2
};

TEST(StatsSort, EveryWayGivesThePlainOrderAndFigures) {
    const SortCase cases[] = {
        {"one value", 1, 7, 1, 0},
        {"all alike", 100000, 5, 1, 0},
        {"two codes", 1000, 0, 2, 0},
        {"a class: few codes", 200000, 0, 5, 0},
        {"few codes far up", 200000, 4000000000u, 65536, 0},
        {"fewer codes than values", 200000, 100, 150000, 0},
        {"fewer codes than values, mostly one", 200000, 100, 150000, 9},
        {"more codes than values", 1000, 0, 60000, 0},
        {"a wide span", 300001, 0, 9000000, 0},
        {"a wide span far up", 250000, 12345, 1u << 30, 0},
        {"every 32-bit value possible", 300000, 0, uint64_t{1} << 32, 0},
        {"a wide span where most are alike", 300000, 0, 9000000, 8},
    };
    std::mt19937 random(31);
    for (const SortCase &c : cases) {
        SCOPED_TRACE(c.what);
        ValueSet s;
        s.base = -5;
        std::vector<uint32_t> plain;
        for (size_t i = 0; i < c.n; i++) {
            const uint64_t r = random();
            const uint32_t v = static_cast<int>(r % 10) < c.same
                                   ? c.lo + static_cast<uint32_t>(c.span / 2)
                                   : c.lo + static_cast<uint32_t>(((r << 32) | random()) % c.span);
            s.vals.push_back(v);
            plain.push_back(v);
        }
        if (c.span == uint64_t{1} << 32 && c.n > 2) {
            s.vals[0] = plain[0] = 0;  // both ends of 32 bits
            s.vals[1] = plain[1] = UINT32_MAX;
        }
        s.Sort();
        std::sort(plain.begin(), plain.end());
        ASSERT_TRUE(std::equal(plain.begin(), plain.end(), s.vals.begin(), s.vals.end()));
        const Figures f = FiguresOf(s);
        Int128 sum = 0;
        for (uint32_t v : plain) sum += static_cast<Int128>(v) + s.base;
        EXPECT_EQ(SumText(f.sum), SumText(sum));
        EXPECT_EQ(f.distinct, std::unique(plain.begin(), plain.end()) - plain.begin());
    }
}

// The groups of a grouped gather, shared among the jobs, are each sorted to the order it
// has alone.
TEST(StatsSort, GroupsSortedByTheJobsAsEachAlone) {
    StatsQuery q;
    std::string why;
    ASSERT_TRUE(ParseStatsQuery(RecordScope(UsersKind()), "gold by class", q, why)) << why;
    std::vector<unsigned char> recs;
    std::vector<std::vector<uint32_t>> alone(5);
    std::mt19937 random(7);
    Rec p = FixPlayer(1);
    // Class 0 holds most records, the others a share each.
    for (int i = 0; i < 300000; i++) {
        const int cls = i % 3 != 0 ? 0 : 1 + static_cast<int>(random() % 4);
        const uint32_t gold = random() % 9000000;
        p.Set("data.class", cls).Set("data.gold", gold);
        recs.insert(recs.end(), p.b.begin(), p.b.end());
        alone[static_cast<size_t>(cls)].push_back(gold);
    }
    StatsGather g(q);
    g.AddRecords(recs.data(), 300000, static_cast<int64_t>(p.b.size()));
    g.Sort(4);
    ASSERT_EQ(g.groups.size(), 5u);
    for (auto &[code, set] : g.groups) {
        std::vector<uint32_t> &want = alone[static_cast<size_t>(code)];
        std::sort(want.begin(), want.end());
        std::vector<int64_t> got, plain;
        for (int64_t k = 0; k < set.Count(); k++) got.push_back(set.Nth(k));
        for (uint32_t v : want) plain.push_back(v);
        EXPECT_EQ(got, plain) << "class " << code;
    }
}

// Values stored at their records' places, pieces taken in any order by several jobs, are
// those the records give added one after another.
TEST(StatsSort, ValuesPutAtTheirPlacesAreThoseAdded) {
    const struct {
        const char *member;
        bool one_a_record;
    } cases[] = {
        {"gold", true},  {"level", true},          {"alignment", true},
        {"class", true}, {"gold by class", false},
    };
    std::mt19937 random(11);
    std::vector<unsigned char> recs;
    constexpr int N = 5000, PIECE = 640;
    Rec p = FixPlayer(1);
    for (int i = 0; i < N; i++) {
        p.Set("data.gold", static_cast<int64_t>(random() % 4000000000u) - 2000000000);
        p.Set("data.level", static_cast<int64_t>(random() % 256) - 128);
        p.Set("data.alignment", static_cast<int64_t>(random() % 65536) - 32768);
        p.Set("data.class", static_cast<int64_t>(random() % 5));
        recs.insert(recs.end(), p.b.begin(), p.b.end());
    }
    const int64_t size = static_cast<int64_t>(p.b.size());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        StatsQuery q;
        std::string why;
        ASSERT_TRUE(ParseStatsQuery(RecordScope(UsersKind()), c.member, q, why)) << why;
        StatsGather added(q), put(q);
        EXPECT_EQ(put.OneValueARecord(), c.one_a_record);
        if (!c.one_a_record) continue;
        for (int i = 0; i < N; i++) added.Add(recs.data() + i * size, nullptr);
        put.all.vals.resize(N);
        const int pieces = (N + PIECE - 1) / PIECE;
        RunJobs(4, [&](int j) {
            // From the last piece back, each job every fourth one.
            for (int k = pieces - 1 - j; k >= 0; k -= 4) {
                const int64_t first = int64_t{k} * PIECE;
                put.PutRecords(recs.data() + first * size, std::min<int64_t>(PIECE, N - first),
                               size, first);
            }
        });
        EXPECT_EQ(put.all.vals, added.all.vals);
    }
}

}  // namespace
