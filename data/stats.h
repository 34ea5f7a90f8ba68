// The figures of the record lists' charts and of qeltool stats: exact counts, sums,
// extremes, medians and percentiles of a member's values over records, overall or for each
// code of another member, and the lines of bars that show them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/filter.h"

// Sums of counts of 32-bit values: wider than 64 bits, which such sums can pass.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// What is figured: the values of a member as filters name it, grouped by the codes of
// another when by.m is set.
struct StatsQuery {
    MemberRef value;
    MemberRef by;
};

// A member to figure: a number, code or bit-set member of scope; false with why naming the
// fault (the filter's messages for an unknown name; a text member).
bool ParseStatsValue(FilterScope scope, const std::string &name, MemberRef &ref, std::string &why);
// A member to group value's figures by: a code member of scope; a slot member without a
// slot number only for a value of the same slots, each slot then counting under its own
// code.
bool ParseStatsBy(FilterScope scope, const std::string &name, const MemberRef &value, MemberRef &by,
                  std::string &why);
// "gold" or "gold by class", as the chart prompt takes it.
bool ParseStatsQuery(FilterScope scope, const std::string &text, StatsQuery &q, std::string &why);

// Room of n bytes, to be given back with free: a large one in huge pages where the system
// has them, so that filling it costs a page fault every 2 MiB rather than every 4 KiB.
void *LargeAllocate(size_t n);

// Room for values that is left as it is made: a set is sized once for every record and
// then filled, by several jobs at once, each touching only its own pages.
template <typename T>
struct NoFill : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = NoFill<U>;
    };
    NoFill() = default;
    template <typename U>
    NoFill(const NoFill<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(LargeAllocate(n * sizeof(T))); }
    void deallocate(T *p, size_t) { std::free(p); }
    template <typename U, typename... A>
    void construct(U *p, A &&...a) {
        if constexpr (sizeof...(A) == 0)
            ::new (static_cast<void *>(p)) U;
        else
            ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
};
using Values = std::vector<uint32_t, NoFill<uint32_t>>;

// The values of one member, gathered and then put in order: 4 bytes a value (the value
// less the member's smallest), at most as many again while they are sorted.
struct ValueSet {
    int64_t base = 0;  // the smallest value the member holds
    Values vals;
    bool sorted = false;

    void Add(int64_t v) { vals.push_back(static_cast<uint32_t>(v - base)); }
    int64_t Count() const { return static_cast<int64_t>(vals.size()); }
    // Puts the values in order: counted in place when they span fewer codes than there
    // are values, else a radix sort only over the bits in which they differ.
    void Sort();
    // The k-th smallest value (from 0), once sorted.
    int64_t Nth(int64_t k) const { return base + vals[static_cast<size_t>(k)]; }
    // How many values are below v, once sorted.
    int64_t CountBelow(int64_t v) const;
};

// The figures of a set of values; min to p90 only mean something when count > 0.
struct Figures {
    int64_t count = 0;
    Int128 sum = 0;
    int64_t min = 0, max = 0;
    int64_t median2 = 0;       // twice the median: the two middle values' sum for an even count
    int64_t p10 = 0, p90 = 0;  // the 10th and 90th percentile by nearest rank
    int64_t distinct = 0;
};
// The figures of s, which must be sorted.
Figures FiguresOf(const ValueSet &s);

// A code or bit name with how many values have it.
struct NameCount {
    int64_t code;      // the code, or the bit's value
    std::string name;  // code page 437; "[7]" for a code the table lacks
    int64_t count;
};
// The codes that occur in s (sorted), largest count first, equal counts by code.
std::vector<NameCount> CodeCounts(const Member &m, const ValueSet &s);
// Each named bit of m in its table's order with how many values of s (sorted) have it.
std::vector<NameCount> BitCounts(const Member &m, const ValueSet &s);

// One bar of a number's chart: the values from lo to hi (both included) and how many.
struct RangeBar {
    int64_t lo, hi, count;
};
// The bars of a number's chart over s (sorted): 16 of equal width (within one) over its
// range, fewer when it holds fewer values; when the lowest and highest hundredth of the
// values stretch the range to more than four times that of the rest, the 16 go over the
// rest and those outside it take a first and a last bar. The counts sum to s.Count().
std::vector<RangeBar> NumberBars(const ValueSet &s);

// The values of a query gathered from records; groups by code when grouped.
struct StatsGather {
    StatsQuery q;
    ValueSet all;                        // not grouped: every value
    std::map<int64_t, ValueSet> groups;  // grouped: the values of each code

    explicit StatsGather(const StatsQuery &query);
    // Moved, never copied: small_ points into groups.
    StatsGather(StatsGather &&) = default;
    StatsGather &operator=(StatsGather &&) = default;
    StatsGather(const StatsGather &) = delete;
    StatsGather &operator=(const StatsGather &) = delete;
    // Adds the values of one record (joined: the joined kind's record at its index, or
    // nullptr).
    void Add(const unsigned char *rec, const unsigned char *joined);
    // Adds the values of n records of `size` bytes each, one after another at recs, none
    // of them with a joined record: the same as Add on each, in one loop.
    void AddRecords(const unsigned char *recs, int64_t n, int64_t size);
    // True when every record gives one value, kept in record order: a set sized for all
    // the records can then be filled by several jobs at once through PutRecords.
    bool OneValueARecord() const;
    // Stores the values of n records (as AddRecords, OneValueARecord being true) at
    // all.vals[at] on.
    void PutRecords(const unsigned char *recs, int64_t n, int64_t size, int64_t at);
    // Takes in what another gathered (a run of the same file).
    void Merge(StatsGather &other);
    // Sorts every set; the groups' sets shared among up to `jobs` jobs.
    void Sort(int jobs = 1);

  private:
    // The groups of codes 0 to 255 (most code members' every code) found without a look
    // in the map: its nodes stay where they are.
    std::vector<ValueSet *> small_ = std::vector<ValueSet *>(256, nullptr);
    ValueSet &Group(int64_t code);
};

// A line of a chart: its text (code page 437) and the bar after it in half cells (-1:
// none).
struct ChartLine {
    std::string text;
    int halves = -1;
};
// The lines of the chart of g (sorted) `width` cells wide: bars scaled to the largest,
// after their text. A number's figures come first, on one line when they fit, else on
// two; then its bars. A code's or bit set's count of values first, then a line a name;
// grouped, a heading, then a line a code.
std::vector<ChartLine> ChartLines(const StatsGather &g, int width);
// A bar of count against the largest, in half cells of a bar `cells` wide: 0 only for 0.
int BarHalves(int64_t count, int64_t largest, int cells);

// The texts of figures: a 128-bit sum in decimal; the mean of sum over count with two
// decimals; twice a median as the median ("12", "12.5", "-0.5").
std::string SumText(Int128 v);
std::string MeanText(Int128 sum, int64_t count);
std::string MedianText(int64_t median2);
// The name a code has in figures and charts: its table's name without trailing blanks,
// "[N]" when it has none.
std::string CodeName(const Member &m, int64_t code);
