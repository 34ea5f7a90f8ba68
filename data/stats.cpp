// Gathering a member's values from records and reckoning their figures exactly: values are
// kept (4 bytes each) and sorted, so that medians and percentiles need no estimate; sums
// are 128-bit, which no count of 32-bit values can overflow.
#include "data/stats.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data/jobs.h"
#include "data/names.h"

namespace {

std::string Quote(const std::string &s) { return "\"" + s + "\""; }

const char *KindWord(MemberKind k) {
    switch (k) {
        case MEMBER_TEXT: return "a text";
        case MEMBER_CODE: return "a code";
        case MEMBER_BITS: return "a set of bits";
        case MEMBER_NUMBER: break;
    }
    return "a number";
}

// The base a member's values are kept from: every value less it fits 32 bits.
int64_t BaseOf(const Member &m) { return m.kind == MEMBER_BITS ? 0 : MemberMin(m); }

// The smallest index k at which vals[k] >= x (vals sorted).
int64_t LowerBound(const Values &vals, uint32_t x) {
    return std::lower_bound(vals.begin(), vals.end(), x) - vals.begin();
}

std::string Padded(std::string s, size_t n, bool right) {
    if (s.size() >= n) return s;
    return right ? std::string(n - s.size(), ' ') + s : s + std::string(n - s.size(), ' ');
}

std::string Share(int64_t part, int64_t whole) {
    char t[16];
    std::snprintf(t, sizeof t, "%.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
    return t;
}

}  // namespace

bool ParseStatsValue(FilterScope scope, const std::string &name, MemberRef &ref, std::string &why) {
    if (!ParseMember(scope, name, ref, why)) return false;
    if (ref.m->kind == MEMBER_TEXT) {
        why = Quote(name) + " is a text: figures take a number, a code or a set of bits.";
        return false;
    }
    return true;
}

bool ParseStatsBy(FilterScope scope, const std::string &name, const MemberRef &value, MemberRef &by,
                  std::string &why) {
    if (!ParseMember(scope, name, by, why)) return false;
    if (by.m->kind != MEMBER_CODE) {
        why = Quote(name) + " is " + KindWord(by.m->kind) +
              ": group by a code member, such as class.";
        return false;
    }
    if (by.slots != nullptr && value.slots == nullptr) {
        why = Quote(name) + " is in every slot: group by it only a member of the slots too.";
        return false;
    }
    return true;
}

bool ParseStatsQuery(FilterScope scope, const std::string &text, StatsQuery &q, std::string &why) {
    // " by " splits the member from the one its figures are grouped by; case aside.
    std::string lower = text;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const size_t at = lower.find(" by ");
    StatsQuery out;
    if (!ParseStatsValue(scope, at == std::string::npos ? text : text.substr(0, at), out.value,
                         why))
        return false;
    if (at != std::string::npos &&
        !ParseStatsBy(scope, text.substr(at + 4), out.value, out.by, why))
        return false;
    q = out;
    return true;
}

namespace {

// Puts a[0..n) in order by what is left once lo is taken from them, all below 2^bits,
// passing through tmp (room for n); they end in a. Least significant digit first, digits
// of at most 12 bits, as even as they go (two of 12 for 24 bits).
void SortPart(uint32_t *a, uint32_t *tmp, size_t n, uint32_t lo, int bits) {
    if (n < 2 || bits <= 0) return;
    if (n <= 32) {
        for (size_t i = 1; i < n; i++) {
            const uint32_t x = a[i];
            size_t k = i;
            for (; k > 0 && a[k - 1] > x; k--) a[k] = a[k - 1];
            a[k] = x;
        }
        return;
    }
    const int passes = (bits + 11) / 12, per = (bits + passes - 1) / passes;
    const uint32_t mask = (uint32_t{1} << per) - 1;
    std::vector<size_t> hist(static_cast<size_t>(passes) << per, 0);
    for (size_t i = 0; i < n; i++) {
        const uint32_t x = a[i] - lo;
        for (int p = 0; p < passes; p++)
            hist[(static_cast<size_t>(p) << per) + ((x >> (p * per)) & mask)]++;
    }
    uint32_t *from = a, *to = tmp;
    for (int p = 0; p < passes; p++) {
        size_t *h = hist.data() + (static_cast<size_t>(p) << per);
        const int shift = p * per;
        if (h[((from[0] - lo) >> shift) & mask] == n) continue;  // a digit all share
        size_t at = 0;
        for (uint32_t b = 0; b <= mask; b++) {
            const size_t c = h[b];
            h[b] = at;
            at += c;
        }
        for (size_t i = 0; i < n; i++) to[h[((from[i] - lo) >> shift) & mask]++] = from[i];
        std::swap(from, to);
    }
    if (from != a) std::memcpy(a, from, n * sizeof *a);
}

// Rewrites vals in order from counts: count[c] values of lo + c.
void WriteCounted(uint32_t *vals, const uint32_t *count, uint64_t codes, uint32_t lo) {
    for (uint64_t c = 0; c < codes; c++)
        vals = std::fill_n(vals, count[c], lo + static_cast<uint32_t>(c));
}

}  // namespace

void *LargeAllocate(size_t n) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (n < HUGE_PAGE) {
        void *p = std::malloc(n);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    const size_t whole = (n + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void *p = std::aligned_alloc(HUGE_PAGE, whole);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, whole, MADV_HUGEPAGE);  // a hint: refused, the pages are small ones
    return p;
}

void ValueSet::Sort() {
    const size_t n = vals.size();
    sorted = true;
    if (n < 2) return;
    uint32_t *v = vals.data();
    const auto [lo_at, hi_at] = std::minmax_element(v, v + n);
    const uint32_t lo = *lo_at, hi = *hi_at;
    if (lo == hi) return;
    const uint64_t codes = uint64_t{hi} - lo + 1;
    if (codes <= n && n <= UINT32_MAX) {
        // Fewer codes than values (a class, a level, a large file of few values): one count
        // a code, from memory the system hands out zeroed, so that only the pages of the
        // codes that occur are ever touched; the values written out again where they were.
        std::unique_ptr<uint32_t[], void (*)(void *)> count(
            static_cast<uint32_t *>(std::calloc(static_cast<size_t>(codes), sizeof(uint32_t))),
            std::free);
        if (count) {
            for (size_t i = 0; i < n; i++) count[v[i] - lo]++;
            WriteCounted(v, count.get(), codes, lo);
            return;
        }
    }
    Values spare(n);
    SortPart(v, spare.data(), n, lo, std::bit_width(hi - lo));
}

int64_t ValueSet::CountBelow(int64_t v) const {
    if (v <= base) return 0;
    if (v - base > int64_t{UINT32_MAX}) return Count();
    return LowerBound(vals, static_cast<uint32_t>(v - base));
}

Figures FiguresOf(const ValueSet &s) {
    Figures f;
    f.count = s.Count();
    if (f.count == 0) return f;
    const int64_t n = f.count;
    // Sums in 64 bits over stretches short enough never to overflow them (2^32 values
    // below 2^32 each), and the values that differ from the one before them: loops the
    // compiler can do several values at a time.
    Int128 sum = 0;
    const uint32_t *v = s.vals.data();
    const size_t all = s.vals.size();
    for (size_t at = 0; at < all;) {
        const size_t end = std::min(all, at + (size_t{1} << 32) - 1);
        uint64_t part = 0;
        for (size_t i = at; i < end; i++) part += v[i];
        sum += part;
        at = end;
    }
    f.distinct = 1;
    for (size_t i = 1; i < all; i++) f.distinct += v[i] != v[i - 1];
    f.sum = sum + static_cast<Int128>(s.base) * n;
    f.min = s.Nth(0);
    f.max = s.Nth(n - 1);
    f.median2 = n % 2 != 0 ? 2 * s.Nth(n / 2) : s.Nth(n / 2 - 1) + s.Nth(n / 2);
    // Nearest rank: the smallest value that at least p% of the values are at or below.
    auto rank = [n](int p) { return (static_cast<int64_t>(p) * n + 99) / 100 - 1; };
    f.p10 = s.Nth(std::max<int64_t>(0, rank(10)));
    f.p90 = s.Nth(std::max<int64_t>(0, rank(90)));
    return f;
}

std::string CodeName(const Member &m, int64_t code) {
    if (code >= 0 && code < m.ncodes) {
        std::string name = m.codes[code];
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) return name;
    }
    std::string out = "[";
    out += std::to_string(code);
    out += ']';
    return out;
}

std::vector<NameCount> CodeCounts(const Member &m, const ValueSet &s) {
    std::vector<NameCount> out;
    for (size_t i = 0; i < s.vals.size();) {
        size_t e = i + 1;
        while (e < s.vals.size() && s.vals[e] == s.vals[i]) e++;
        const int64_t code = s.base + s.vals[i];
        out.push_back({code, CodeName(m, code), static_cast<int64_t>(e - i)});
        i = e;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const NameCount &a, const NameCount &b) { return a.count > b.count; });
    return out;
}

std::vector<NameCount> BitCounts(const Member &m, const ValueSet &s) {
    std::vector<NameCount> out;
    for (int k = 0; k < m.nbits; k++) out.push_back({m.bits[k].bit, m.bits[k].name, 0});
    for (size_t i = 0; i < s.vals.size();) {
        size_t e = i + 1;
        while (e < s.vals.size() && s.vals[e] == s.vals[i]) e++;
        for (NameCount &b : out)
            if ((s.vals[i] & static_cast<uint32_t>(b.code)) == static_cast<uint32_t>(b.code))
                b.count += static_cast<int64_t>(e - i);
        i = e;
    }
    return out;
}

std::vector<RangeBar> NumberBars(const ValueSet &s) {
    std::vector<RangeBar> out;
    const int64_t n = s.Count();
    if (n == 0) return out;
    const int64_t min = s.Nth(0), max = s.Nth(n - 1);
    int64_t lo = min, hi = max;
    const int64_t tail = n / 100;
    if (tail > 0) {
        const int64_t a = s.Nth(tail), b = s.Nth(n - 1 - tail);
        if ((b - a) * 4 < max - min) {
            lo = a;
            hi = b;
        }
    }
    if (lo > min) out.push_back({min, lo - 1, s.CountBelow(lo)});
    const int64_t span = hi - lo + 1;
    const int64_t bars = std::min<int64_t>(16, span);
    for (int64_t i = 0; i < bars; i++) {
        const int64_t from = lo + i * span / bars, to = lo + (i + 1) * span / bars - 1;
        out.push_back({from, to, s.CountBelow(to + 1) - s.CountBelow(from)});
    }
    if (hi < max) out.push_back({hi + 1, max, n - s.CountBelow(hi + 1)});
    return out;
}

StatsGather::StatsGather(const StatsQuery &query) : q(query) { all.base = BaseOf(*q.value.m); }

ValueSet &StatsGather::Group(int64_t code) {
    const bool small = code >= 0 && code < static_cast<int64_t>(small_.size());
    if (small && small_[static_cast<size_t>(code)] != nullptr)
        return *small_[static_cast<size_t>(code)];
    auto [it, made] = groups.try_emplace(code);
    if (made) it->second.base = all.base;
    if (small) small_[static_cast<size_t>(code)] = &it->second;
    return it->second;
}

void StatsGather::Add(const unsigned char *rec, const unsigned char *joined) {
    const Member &m = *q.value.m;
    if (q.by.m == nullptr) {
        int64_t v[64];
        const int n = MemberValues(q.value, rec, joined, v);
        for (int i = 0; i < n; i++) all.Add(v[i]);
        return;
    }
    const Member &by = *q.by.m;
    if (const SlotRows *rows = q.by.slots) {
        // Both in every slot: each slot's value under that slot's code.
        for (int s = 0; s < rows->count; s++) {
            const unsigned char *slot = rec + rows->base + rows->size * static_cast<uint32_t>(s);
            if (!SlotIsEmpty(slot, rows->size)) Group(MemberGet(by, slot)).Add(MemberGet(m, slot));
        }
        return;
    }
    int64_t code = 0;
    if (MemberValues(q.by, rec, joined, &code) == 0) return;  // no joined record to group by
    int64_t v[64];
    const int n = MemberValues(q.value, rec, joined, v);
    if (n == 0) return;
    ValueSet &g = Group(code);
    for (int i = 0; i < n; i++) g.Add(v[i]);
}

namespace {

// The values of a member of width W at off in n records of `size` bytes, stored at out
// less base: the loop every plain figure over a whole file spends its time in.
template <typename T>
void PutValues(uint32_t *out, const unsigned char *recs, int64_t n, int64_t size, uint32_t off,
               int64_t base) {
    for (int64_t i = 0; i < n; i++) {
        T v;
        std::memcpy(&v, recs + i * size + off, sizeof v);  // little-endian, as the files are
        out[i] = static_cast<uint32_t>(static_cast<int64_t>(v) - base);
    }
}

// The values of n records stored at out by the width and sign of m; false for a member no
// loop here reads.
bool PutMember(const Member &m, uint32_t *out, const unsigned char *recs, int64_t n, int64_t size,
               int64_t base) {
    switch (m.width * (m.is_signed ? -1 : 1)) {
        case 1: PutValues<uint8_t>(out, recs, n, size, m.off, base); return true;
        case -1: PutValues<int8_t>(out, recs, n, size, m.off, base); return true;
        case 2: PutValues<uint16_t>(out, recs, n, size, m.off, base); return true;
        case -2: PutValues<int16_t>(out, recs, n, size, m.off, base); return true;
        case 4: PutValues<uint32_t>(out, recs, n, size, m.off, base); return true;
        case -4: PutValues<int32_t>(out, recs, n, size, m.off, base); return true;
        default: return false;
    }
}

}  // namespace

void StatsGather::AddRecords(const unsigned char *recs, int64_t n, int64_t size) {
    const Member &m = *q.value.m;
    if (q.value.slots != nullptr || q.value.joined != nullptr || q.by.slots != nullptr ||
        q.by.joined != nullptr || std::endian::native != std::endian::little) {
        for (int64_t i = 0; i < n; i++) Add(recs + i * size, nullptr);
        return;
    }
    if (q.by.m != nullptr) {
        // Grouped: each record's value into its code's set.
        const Member &by = *q.by.m;
        for (int64_t i = 0; i < n; i++) {
            const unsigned char *rec = recs + i * size;
            Group(MemberGet(by, rec)).Add(MemberGet(m, rec));
        }
        return;
    }
    const size_t at = all.vals.size();
    all.vals.resize(at + static_cast<size_t>(n));
    if (!PutMember(m, all.vals.data() + at, recs, n, size, all.base)) {
        all.vals.resize(at);
        for (int64_t i = 0; i < n; i++) Add(recs + i * size, nullptr);
    }
}

bool StatsGather::OneValueARecord() const {
    return q.by.m == nullptr && q.value.slots == nullptr && q.value.joined == nullptr &&
           std::endian::native == std::endian::little;
}

void StatsGather::PutRecords(const unsigned char *recs, int64_t n, int64_t size, int64_t at) {
    uint32_t *out = all.vals.data() + at;
    if (PutMember(*q.value.m, out, recs, n, size, all.base)) return;
    int64_t v = 0;
    for (int64_t i = 0; i < n; i++) {
        MemberValues(q.value, recs + i * size, nullptr, &v);
        out[i] = static_cast<uint32_t>(v - all.base);
    }
}

void StatsGather::Merge(StatsGather &other) {
    all.vals.insert(all.vals.end(), other.all.vals.begin(), other.all.vals.end());
    for (auto &[code, set] : other.groups) {
        ValueSet &g = Group(code);
        g.vals.insert(g.vals.end(), set.vals.begin(), set.vals.end());
    }
    other.all.vals.clear();
    other.groups.clear();
    std::fill(other.small_.begin(), other.small_.end(), nullptr);
}

void StatsGather::Sort(int jobs) {
    all.Sort();
    // The groups' sets one a job, the largest first. A single set is sorted by one job:
    // splitting its sort among several and merging the parts measured slower.
    std::vector<ValueSet *> sets;
    for (auto &[code, set] : groups) sets.push_back(&set);
    std::stable_sort(sets.begin(), sets.end(),
                     [](const ValueSet *a, const ValueSet *b) { return a->Count() > b->Count(); });
    std::atomic<size_t> next{0};
    RunJobs(std::clamp<int>(static_cast<int>(sets.size()), 1, std::max(jobs, 1)), [&](int) {
        for (size_t k; (k = next.fetch_add(1)) < sets.size();) sets[k]->Sort();
    });
}

int BarHalves(int64_t count, int64_t largest, int cells) {
    if (count <= 0 || largest <= 0 || cells <= 0) return 0;
    const Int128 halves = (static_cast<Int128>(count) * 2 * cells + largest / 2) / largest;
    return halves < 1 ? 1 : static_cast<int>(halves);
}

std::string SumText(Int128 v) {
    const bool neg = v < 0;
    UInt128 u = neg ? -static_cast<UInt128>(v) : v;
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    if (neg) digits += '-';
    return std::string(digits.rbegin(), digits.rend());
}

std::string MeanText(Int128 sum, int64_t count) {
    if (count <= 0) return "-";
    // Hundredths rounded half away from zero, in whole numbers: exact at every size.
    const bool neg = sum < 0;
    const UInt128 u = neg ? -static_cast<UInt128>(sum) : sum;
    const auto c = static_cast<UInt128>(count);
    const UInt128 h = (u * 100 + c / 2) / c;
    char frac[4];
    std::snprintf(frac, sizeof frac, "%02d", static_cast<int>(h % 100));
    std::string out = neg && h != 0 ? "-" : "";
    out += SumText(static_cast<Int128>(h / 100));
    out += '.';
    out += frac;
    return out;
}

std::string MedianText(int64_t median2) {
    const int64_t whole = median2 / 2;  // towards zero
    if (median2 % 2 == 0) return std::to_string(whole);
    std::string out = median2 < 0 && whole == 0 ? "-" : "";
    out += std::to_string(whole);
    out += ".5";
    return out;
}

std::vector<ChartLine> ChartLines(const StatsGather &g, int width) {
    std::vector<ChartLine> out;
    const Member &m = *g.q.value.m;
    if (g.q.by.m != nullptr) {
        const Member &by = *g.q.by.m;
        out.push_back({Padded(MemberLabel(by), 16, false) + Padded("count", 10, true) +
                       Padded("sum", 17, true) + Padded("mean", 14, true)});
        Int128 largest = 0;
        std::vector<Int128> sums;
        for (const auto &[code, set] : g.groups) {
            const Figures f = FiguresOf(set);
            sums.push_back(f.sum);
            largest = std::max(largest, f.sum < 0 ? -f.sum : f.sum);
            out.push_back({Padded(CodeName(by, code), 16, false).substr(0, 16) +
                               Padded(std::to_string(f.count), 10, true) +
                               Padded(SumText(f.sum), 17, true) +
                               Padded(MeanText(f.sum, f.count), 14, true) + " ",
                           0});
        }
        // The bar of a sum: scaled in 64 bits against the largest magnitude.
        for (size_t i = 0; i < sums.size(); i++) {
            ChartLine &l = out[i + 1];
            const int cells = width - static_cast<int>(l.text.size());
            const Int128 s = sums[i] < 0 ? -sums[i] : sums[i];
            l.halves = s == 0 ? 0
                              : std::max<int>(
                                    1, static_cast<int>((s * 2 * std::max(cells, 0) + largest / 2) /
                                                        largest));
        }
        return out;
    }
    const ValueSet &s = g.all;
    if (m.kind == MEMBER_CODE || m.kind == MEMBER_BITS) {
        const std::vector<NameCount> counts =
            m.kind == MEMBER_CODE ? CodeCounts(m, s) : BitCounts(m, s);
        out.push_back({"values " + std::to_string(s.Count())});
        int64_t largest = 0;
        for (const NameCount &c : counts) {
            largest = std::max(largest, c.count);
            out.push_back({Padded(c.name, 16, false).substr(0, 16) +
                               Padded(std::to_string(c.count), 10, true) +
                               Padded(Share(c.count, s.Count()), 7, true) + " ",
                           0});
        }
        for (size_t i = 0; i < counts.size(); i++) {
            ChartLine &l = out[i + 1];
            l.halves = BarHalves(counts[i].count, largest, width - static_cast<int>(l.text.size()));
        }
        return out;
    }
    const Figures f = FiguresOf(s);
    if (f.count == 0) {
        out.push_back({"count 0"});
        return out;
    }
    const std::string first = "count " + std::to_string(f.count) + "  sum " + SumText(f.sum) +
                              "  min " + std::to_string(f.min) + "  max " + std::to_string(f.max);
    const std::string second =
        "mean " + MeanText(f.sum, f.count) + "  median " + MedianText(f.median2);
    // Large figures do not fit one line: the mean and median go on a second.
    if (first.size() + 2 + second.size() <= static_cast<size_t>(width)) {
        out.push_back({first + "  " + second});
    } else {
        out.push_back({first});
        out.push_back({second});
    }
    const std::vector<RangeBar> rb = NumberBars(s);
    int64_t largest = 0;
    for (const RangeBar &b : rb) largest = std::max(largest, b.count);
    for (const RangeBar &b : rb) {
        const std::string range =
            b.lo == b.hi ? Padded(std::to_string(b.lo), 11, true) + std::string(15, ' ')
                         : Padded(std::to_string(b.lo), 11, true) + " to " +
                               Padded(std::to_string(b.hi), 11, true);
        out.push_back({range + Padded(std::to_string(b.count), 11, true) + " ", 0});
        ChartLine &l = out.back();
        l.halves = BarHalves(b.count, largest, width - static_cast<int>(l.text.size()));
    }
    return out;
}
