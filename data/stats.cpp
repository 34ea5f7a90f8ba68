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

// A set smaller than this is sorted by one job: threads would cost more than they save.
constexpr size_t SHARED_FROM = size_t{1} << 16;
// Values spanning at most this many codes are counted, a count for each code per job.
constexpr uint64_t FEW_CODES = uint64_t{1} << 16;

// The part of n things that job j of jobs takes.
size_t PartFrom(size_t n, int jobs, int j) {
    return static_cast<size_t>(static_cast<UInt128>(n) * static_cast<unsigned>(j) /
                               static_cast<unsigned>(jobs));
}

// Puts a[0..n) in order by what is left once lo is taken from them, all below 2^bits,
// passing through tmp (room for n); they end in a. Least significant digit first, digits
// of at most 12 bits, as even as they go (two of 12 for 24 bits): a part of a large set is
// sorted this way by each job while it is in that job's cache.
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

// The places in each of the sorted runs [at[r], at[r + 1]) of v before which exactly p of
// their values lie, all of them no larger than any after: the split of their merge at p.
// Values equal at the split are taken from the runs in order, so that neighbouring splits
// agree.
std::vector<size_t> SplitRuns(const uint32_t *v, const std::vector<size_t> &at, size_t p) {
    const size_t runs = at.size() - 1;
    auto below = [&](uint64_t x, bool or_equal) {
        size_t c = 0;
        for (size_t r = 0; r < runs; r++) {
            const uint32_t *b = v + at[r], *e = v + at[r + 1];
            if (x > UINT32_MAX)
                c += static_cast<size_t>(e - b);
            else
                c += static_cast<size_t>((or_equal
                                              ? std::upper_bound(b, e, static_cast<uint32_t>(x))
                                              : std::lower_bound(b, e, static_cast<uint32_t>(x))) -
                                         b);
        }
        return c;
    };
    // The smallest x with at least p values at or below it.
    uint64_t lo = 0, hi = UINT32_MAX;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (below(mid, true) >= p)
            hi = mid;
        else
            lo = mid + 1;
    }
    std::vector<size_t> split(runs);
    size_t need = p;
    for (size_t r = 0; r < runs; r++) {
        const uint32_t *b = v + at[r], *e = v + at[r + 1];
        split[r] = static_cast<size_t>(std::lower_bound(b, e, static_cast<uint32_t>(lo)) - b);
        need -= split[r];
    }
    for (size_t r = 0; r < runs && need > 0; r++) {
        const uint32_t *b = v + at[r], *e = v + at[r + 1];
        const size_t equal =
            static_cast<size_t>(std::upper_bound(b, e, static_cast<uint32_t>(lo)) - b) - split[r];
        const size_t take = std::min(need, equal);
        split[r] += take;
        need -= take;
    }
    return split;
}

// Rewrites vals[0..n) in order from counts: count[c] values of lo + c. Few codes are
// shared among the jobs by where their values start; many are written by one job, with no
// table of starts as large as the counts.
void WriteCounted(uint32_t *vals, size_t n, const uint32_t *count, uint64_t codes, uint32_t lo,
                  int jobs) {
    if (codes > FEW_CODES || jobs == 1) {
        uint32_t *o = vals;
        for (uint64_t c = 0; c < codes; c++)
            o = std::fill_n(o, count[c], lo + static_cast<uint32_t>(c));
        return;
    }
    std::vector<size_t> start(static_cast<size_t>(codes) + 1, 0);
    for (uint64_t c = 0; c < codes; c++) start[c + 1] = start[c] + count[c];
    RunJobs(jobs, [&](int j) {
        const size_t from = PartFrom(n, jobs, j), to = PartFrom(n, jobs, j + 1);
        // The codes whose values start in this job's part.
        uint64_t c = static_cast<uint64_t>(std::lower_bound(start.begin(), start.end() - 1, from) -
                                           start.begin());
        for (; c < codes && start[c] < to; c++)
            std::fill(vals + start[c], vals + start[c + 1], lo + static_cast<uint32_t>(c));
    });
}

// Merges the sorted stretches [a, ae) and [b, be) into o, choosing without a branch.
void MergeTwo(const uint32_t *a, const uint32_t *ae, const uint32_t *b, const uint32_t *be,
              uint32_t *o) {
    while (a < ae && b < be) {
        const bool second = *b < *a;
        *o++ = second ? *b : *a;
        b += second;
        a += !second;
    }
    o = std::copy(a, ae, o);
    std::copy(b, be, o);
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

void ValueSet::Sort(int jobs) {
    const size_t n = vals.size();
    sorted = true;
    if (n < 2) return;
    jobs = n < SHARED_FROM ? 1 : std::clamp(jobs, 1, 4);
    uint32_t *v = vals.data();
    // The span of the values, each job over its part.
    std::vector<uint32_t> los(static_cast<size_t>(jobs)), his(static_cast<size_t>(jobs));
    RunJobs(jobs, [&](int j) {
        uint32_t lo = UINT32_MAX, hi = 0;
        for (size_t i = PartFrom(n, jobs, j), e = PartFrom(n, jobs, j + 1); i < e; i++) {
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }
        los[static_cast<size_t>(j)] = lo;
        his[static_cast<size_t>(j)] = hi;
    });
    const uint32_t lo = *std::min_element(los.begin(), los.end());
    const uint32_t hi = *std::max_element(his.begin(), his.end());
    if (lo == hi) return;
    const uint64_t codes = uint64_t{hi} - lo + 1;
    if (codes <= FEW_CODES && n <= UINT32_MAX) {
        // Few codes (a class, a level): a count of each per job, then the values written
        // out in order where they were.
        std::vector<std::vector<uint32_t>> counts(static_cast<size_t>(jobs));
        RunJobs(jobs, [&](int j) {
            std::vector<uint32_t> &c = counts[static_cast<size_t>(j)];
            c.assign(static_cast<size_t>(codes), 0);
            for (size_t i = PartFrom(n, jobs, j), e = PartFrom(n, jobs, j + 1); i < e; i++)
                c[v[i] - lo]++;
        });
        for (int j = 1; j < jobs; j++)
            for (uint64_t c = 0; c < codes; c++) counts[0][c] += counts[static_cast<size_t>(j)][c];
        WriteCounted(v, n, counts[0].data(), codes, lo, jobs);
        return;
    }
    if (codes <= n && n <= UINT32_MAX) {
        // Fewer codes than values: one count a code, from memory the system hands out
        // zeroed, so that only the pages of the codes that occur are ever touched; no
        // second copy of the values.
        std::unique_ptr<uint32_t[], void (*)(void *)> count(
            static_cast<uint32_t *>(std::calloc(static_cast<size_t>(codes), sizeof(uint32_t))),
            std::free);
        if (count) {
            for (size_t i = 0; i < n; i++) count[v[i] - lo]++;
            WriteCounted(v, n, count.get(), codes, lo, jobs);
            return;
        }
    }
    // A wide span: each job sorts its part where it lies, in its cache; then the parts
    // are merged.
    const int bits = std::bit_width(hi - lo);
    Values spare(n);
    uint32_t *out = spare.data();
    std::vector<size_t> at(static_cast<size_t>(jobs) + 1);
    for (int j = 0; j <= jobs; j++) at[static_cast<size_t>(j)] = PartFrom(n, jobs, j);
    RunJobs(jobs, [&](int j) {
        const size_t from = at[static_cast<size_t>(j)], to = at[static_cast<size_t>(j) + 1];
        SortPart(v + from, out + from, to - from, lo, bits);
    });
    if (jobs == 1) return;
    // The sorted parts merged two at a time, from one array into the other, until one is
    // left; each merge of two shared among the jobs by where its output splits.
    uint32_t *src = v, *dst = out;
    while (at.size() > 2) {
        const size_t runs = at.size() - 1, pairs = runs / 2;
        const int shares = std::max<int>(1, jobs / static_cast<int>(pairs));
        RunJobs(static_cast<int>(pairs) * shares, [&](int t) {
            const size_t p = static_cast<size_t>(t / shares), k = static_cast<size_t>(t % shares);
            const std::vector<size_t> two = {at[2 * p], at[2 * p + 1], at[2 * p + 2]};
            const size_t len = two[2] - two[0];
            const size_t from = PartFrom(len, shares, static_cast<int>(k));
            const size_t to = PartFrom(len, shares, static_cast<int>(k) + 1);
            const std::vector<size_t> a = SplitRuns(src, two, from), b = SplitRuns(src, two, to);
            MergeTwo(src + two[0] + a[0], src + two[0] + b[0], src + two[1] + a[1],
                     src + two[1] + b[1], dst + two[0] + from);
            // An odd part left over goes across as it is, by the first job.
            if (t == 0 && runs % 2 != 0)
                std::memcpy(dst + at[runs - 1], src + at[runs - 1],
                            (at[runs] - at[runs - 1]) * sizeof *dst);
        });
        std::vector<size_t> merged;
        for (size_t r = 0; r < runs; r += 2) merged.push_back(at[r]);
        merged.push_back(at[runs]);
        at.swap(merged);
        std::swap(src, dst);
    }
    if (src != v) vals.swap(spare);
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
    all.Sort(jobs);
    // The groups' sets: a large one with every job in turn, the others one a job.
    int64_t total = 0;
    std::vector<ValueSet *> rest;
    for (auto &[code, set] : groups) total += set.Count();
    for (auto &[code, set] : groups) {
        if (jobs > 1 && set.Count() * jobs > total)
            set.Sort(jobs);
        else
            rest.push_back(&set);
    }
    std::atomic<size_t> next{0};
    RunJobs(std::min<int>(jobs, static_cast<int>(rest.size())), [&](int) {
        for (size_t k; (k = next.fetch_add(1)) < rest.size();) rest[k]->Sort(1);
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
