// Collecting and ordering the entries of a filtered or sorted record list.
#include "editor/listview.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>

#include "editor/qeledit.h"
#include "screen/scr.h"

namespace {

constexpr int64_t PIECE = 1 << 20;         // bytes read at least at once
constexpr long long PROGRESS_AFTER = 250;  // ms before the help line shows how far it got

uint64_t Key(const SortEntry &e) { return (uint64_t{e.hi} << 32) | e.lo; }

bool Before(const SortEntry &a, const SortEntry &b) {
    return a.hi != b.hi ? a.hi < b.hi : a.lo != b.lo ? a.lo < b.lo : a.rec < b.rec;
}

// How many bytes v takes.
int Bytes(uint64_t v) {
    int n = 0;
    for (; v != 0; v >>= 8) n++;
    return n;
}

// The digits an entry is sorted by, most significant first: key_bytes bytes of its key
// less base, then rec_bytes bytes of its record number.
struct Digits {
    uint64_t base;
    int key_bytes, rec_bytes;
    unsigned Of(const SortEntry &x, int level) const {
        if (level < key_bytes) return ((Key(x) - base) >> (8 * (key_bytes - 1 - level))) & 0xFF;
        return (x.rec >> (8 * (key_bytes + rec_bytes - 1 - level))) & 0xFF;
    }
};

// Sorts a[0..n) whose digits before level are all the same: by digit level into 256
// buckets in place, each bucket then by the digits after it; few entries by insertion.
void SortFrom(SortEntry *a, size_t n, const Digits &d, int level) {
    if (n < 2 || level >= d.key_bytes + d.rec_bytes) return;
    if (n <= 32) {
        for (size_t i = 1; i < n; i++) {
            const SortEntry x = a[i];
            size_t j = i;
            for (; j > 0 && Before(x, a[j - 1]); j--) a[j] = a[j - 1];
            a[j] = x;
        }
        return;
    }
    size_t count[256] = {}, next[256], end[256];
    for (size_t i = 0; i < n; i++) count[d.Of(a[i], level)]++;
    for (size_t b = 0, sum = 0; b < 256; b++) {
        next[b] = sum;
        sum += count[b];
        end[b] = sum;
    }
    // Each entry swapped straight into its bucket's next free place.
    for (unsigned b = 0; b < 256; b++)
        while (next[b] < end[b]) {
            SortEntry x = a[next[b]];
            for (unsigned k = d.Of(x, level); k != b; k = d.Of(x, level))
                std::swap(x, a[next[k]++]);
            a[next[b]++] = x;
        }
    for (size_t b = 0, at = 0; b < 256; at += count[b], b++)
        if (count[b] > 1) SortFrom(a + at, count[b], d, level + 1);
}

// Puts a[l..r) in order by insertion: few entries.
void InsertionSort(SortEntry *a, size_t l, size_t r) {
    for (size_t i = l + 1; i < r; i++) {
        const SortEntry x = a[i];
        size_t j = i;
        for (; j > l && Before(x, a[j - 1]); j--) a[j] = a[j - 1];
        a[j] = x;
    }
}

// Splits a[l..r) round the middle one of its first, middle and last entries: the place
// that entry ends at, with the smaller ones before it and the larger after.
size_t Partition(SortEntry *a, size_t l, size_t r) {
    size_t m = l + (r - l) / 2;
    if (Before(a[m], a[l])) std::swap(a[m], a[l]);
    if (Before(a[r - 1], a[m])) std::swap(a[r - 1], a[m]);
    if (Before(a[m], a[l])) std::swap(a[m], a[l]);
    std::swap(a[m], a[r - 1]);
    const SortEntry pivot = a[r - 1];
    SortEntry *at =
        std::partition(a + l, a + r - 1, [&pivot](const SortEntry &x) { return Before(x, pivot); });
    std::swap(*at, a[r - 1]);
    return static_cast<size_t>(at - a);
}

// Sorts e[0..n) by key, equal keys by record number, in place.
void SortRange(SortEntry *e, size_t n);

// The kind whose records at the same index the filter or order reads (nullptr: none).
const RecordKind *Joined(const ListView &v) {
    return v.filter.joined ? v.filter.joined : v.ordered ? v.order.ref.joined : nullptr;
}

// Opens the file of the records joined in, read-only; false when there is none to read.
bool OpenJoined(DbFile &f, const RecordKind *k) {
    return k != nullptr && DbOpenReadOnly(f, k->members->game_path,
                                          static_cast<int64_t>(k->members->recsize)) == DB_OK;
}

}  // namespace

bool ShowProgress(const std::string &what, int64_t done, int64_t total) {
    char msg[SCR_COLS * 2];
    std::snprintf(msg, sizeof msg, "%.50s: %d%% of %" PRId64 " records - Esc stops", what.c_str(),
                  static_cast<int>(done * 100 / (total > 0 ? total : 1)), total);
    PutHelpLine(msg, ATTR_YELLOW);
    ScrDelay(0);  // shows the screen now
    // Keys typed while the progress shows: Esc stops the work, others are dropped.
    bool esc = false;
    while (KbdReady() != 0)
        if (KbdGetC() == KEY_ESC) esc = true;
    return esc;
}

CollectResult ReadFiltered(DbFile &f, int64_t recsize, const Filter &filter,
                           const RecordKind *joined, int64_t from, int64_t to, const char *what,
                           int64_t &scanned, const RecordVisit &each, const PieceVisit *whole) {
    scanned = 0;
    // Never a buffer larger than the stretch to read.
    const int64_t chunk =
        std::max<int64_t>(1, std::min((PIECE + recsize - 1) / recsize, to - from));
    std::vector<unsigned char> buf(static_cast<size_t>(chunk * recsize));
    // The joined records beside the listed ones (the accounts beside the players): a
    // missing or short file leaves records without one, which no condition on it passes.
    DbFile bank;
    const bool have_bank = OpenJoined(bank, joined);
    const int64_t bank_size = have_bank ? static_cast<int64_t>(joined->members->recsize) : 0;
    std::vector<unsigned char> bank_buf(static_cast<size_t>(chunk * bank_size));
    constexpr int row = HELP_ROW, col = HELP_COL, width = HELP_WIDTH;
    KeptCells kept(row, col, width);
    const long long started = ScrClock();
    CollectResult result = COLLECT_DONE;
    for (int64_t at = from; at < to;) {
        const int64_t want = to - at < chunk ? to - at : chunk;
        int64_t got = 0;
        const int rc = DbReadSome(f, at, want, buf.data(), got);
        if (rc != DB_OK) {
            ShowFailure(f.path, rc, f.err);
            result = COLLECT_FAILED;
            break;
        }
        int64_t bank_got = 0;
        if (have_bank && DbReadSome(bank, at, got, bank_buf.data(), bank_got) != DB_OK)
            bank_got = 0;
        if (whole != nullptr && joined == nullptr && filter.conds.empty()) {
            (*whole)(at, buf.data(), got);
        } else {
            for (int64_t j = 0; j < got; j++) {
                const unsigned char *rec = buf.data() + j * recsize;
                const unsigned char *acct =
                    j < bank_got ? bank_buf.data() + j * bank_size : nullptr;
                if (FilterHolds(filter, rec, acct)) each(at + j, rec, acct);
            }
        }
        at += got;
        scanned += got;
        if (got < want) break;  // the file was cut meanwhile: it ends here
        if (at >= to || ScrClock() - started < PROGRESS_AFTER) continue;
        if (ShowProgress(what, at - from, to - from)) {
            result = COLLECT_STOPPED;
            break;
        }
    }
    kept.Restore();
    if (have_bank) DbClose(bank);
    return result;
}

CollectResult CollectView(DbFile &f, int64_t recsize, ListView &v, int64_t from, int64_t to,
                          const char *what, int64_t &scanned) {
    return ReadFiltered(f, recsize, v.filter, Joined(v), from, to, what, scanned,
                        [&v](int64_t at, const unsigned char *rec, const unsigned char *acct) {
                            const auto k = static_cast<uint32_t>(at);
                            if (v.ordered) {
                                const uint64_t key = SortKey(v.order, rec, acct);
                                v.sorted.push_back({static_cast<uint32_t>(key >> 32),
                                                    static_cast<uint32_t>(key), k});
                            } else {
                                v.recs.push_back(k);
                            }
                        });
}

namespace {

// The key of a text order from letter from of the folded text t: eight letters, the
// direction applied.
uint64_t TextKeyFrom(const SortOrder &o, const std::string &t, size_t from) {
    uint64_t k = 0;
    for (size_t i = from; i < from + 8; i++)
        k = (k << 8) | (i < t.size() ? static_cast<unsigned char>(t[i]) : 0);
    return o.descending ? ~k : k;
}

// Reading records again to order those whose texts share the letters their keys hold.
struct Refining {
    DbFile &f;
    DbFile *bank;  // the joined records (the accounts), for an order by one of their members
    int64_t bank_size;
    const SortOrder &order;
    int64_t recsize;
    long long started;
    std::vector<unsigned char> recs{}, accts{};  // records first.. read ahead, their accounts
    int64_t first = 0, count = 0, bank_count = 0;
    size_t reads = 0;
    int64_t done = 0, total = 0;  // entries ordered so far, of all
    bool stopped = false;

    // Reads ahead for the entries a[i..n) of a run, which are in file order: the stretch
    // of the file that holds the next of them at once where they lie close together (up
    // to 1 MiB), else the one record.
    void ReadAhead(const SortEntry *a, size_t i, size_t n) {
        const int64_t piece = (PIECE + recsize - 1) / recsize;
        if (recs.empty()) {
            recs.resize(static_cast<size_t>(piece * recsize));
            if (bank != nullptr) accts.resize(static_cast<size_t>(piece * bank_size));
        }
        size_t j = i;
        while (j + 1 < n && j + 1 - i < 64 && a[j + 1].rec - a[i].rec < piece) j++;
        int64_t span = a[j].rec - a[i].rec + 1;
        if (span > 64 * static_cast<int64_t>(j - i + 1)) span = 1;
        first = a[i].rec;
        if (DbReadSome(f, first, span, recs.data(), count) != DB_OK) count = 0;
        if (bank == nullptr || DbReadSome(*bank, first, count, accts.data(), bank_count) != DB_OK)
            bank_count = 0;
    }

    // Sorts entries a[0..n), whose keys hold the same letters up to from, by the letters
    // from there on, reading each record again; true when Esc stopped it.
    bool Refine(SortEntry *a, size_t n, size_t from) {
        for (size_t i = 0; i < n; i++) {
            const int64_t k = a[i].rec;
            if (k < first || k >= first + count) ReadAhead(a, i, n);
            std::string t;
            if (k >= first && k < first + count) {
                const int64_t at = k - first;
                t = SortText(order, recs.data() + at * recsize,
                             at < bank_count ? accts.data() + at * bank_size : nullptr);
            }
            const uint64_t key = TextKeyFrom(order, t, from);
            a[i].hi = static_cast<uint32_t>(key >> 32);
            a[i].lo = static_cast<uint32_t>(key);
            if (++reads % 1024 == 0 && ScrClock() - started >= PROGRESS_AFTER &&
                ShowProgress("Sorting", done, total))
                return stopped = true;
        }
        SortRange(a, n);
        return Runs(a, n, from + 8);
    }

    // Each run of equal keys in a[0..n) whose texts go on past from, by the letters after.
    bool Runs(SortEntry *a, size_t n, size_t from) {
        for (size_t b = 0; b < n;) {
            if (from == 8) done = static_cast<int64_t>(b);  // the whole list's runs
            size_t e = b + 1;
            while (e < n && Key(a[e]) == Key(a[b])) e++;
            const uint64_t letters = order.descending ? ~Key(a[b]) : Key(a[b]);
            // A text that ended within the key is all there; a text is no longer than its
            // member.
            if (e - b > 1 && (letters & 0xFF) != 0 && from < order.ref.m->width &&
                Refine(a + b, e - b, from))
                return true;
            b = e;
        }
        return false;
    }
};

}  // namespace

bool SortView(DbFile &f, int64_t recsize, ListView &v) {
    if (!SortNeedsText(v.order)) {
        v.SortLater();
        return true;
    }
    SortRange(v.sorted.data(), v.sorted.size());
    // Keys hold eight letters: records whose keys are equal are read again and ordered by
    // the letters after, eight at a time.
    DbFile bank;
    const RecordKind *joined = v.order.ref.joined;
    const bool have_bank = OpenJoined(bank, joined);
    Refining r{f,
               have_bank ? &bank : nullptr,
               have_bank ? static_cast<int64_t>(joined->members->recsize) : 0,
               v.order,
               recsize,
               ScrClock()};
    r.total = static_cast<int64_t>(v.sorted.size());
    constexpr int row = HELP_ROW, col = HELP_COL, width = HELP_WIDTH;
    KeptCells kept(row, col, width);
    const bool stopped = r.Runs(v.sorted.data(), v.sorted.size(), 8);
    kept.Restore();
    if (have_bank) DbClose(bank);
    return !stopped;
}

void SortEntries(std::vector<SortEntry> &e) { SortRange(e.data(), e.size()); }

namespace {

void SortRange(SortEntry *e, size_t n) {
    // By key and then by record number, which is file order, in place: a radix sort from
    // the most significant digit, of the keys less their smallest and then of the record
    // numbers, a byte at a time, only as many bytes as the largest of each takes.
    if (n < 2) return;
    uint64_t lo = UINT64_MAX, hi = 0;
    uint32_t top_rec = 0;
    for (const SortEntry &x : std::span(e, n)) {
        lo = std::min(lo, Key(x));
        hi = std::max(hi, Key(x));
        top_rec = std::max(top_rec, x.rec);
    }
    Digits d{lo, Bytes(hi - lo), Bytes(top_rec)};
    SortFrom(e, n, d, 0);
}

}  // namespace

void ListView::SortLater() {
    parts.clear();
    lazy_end = sorted.size() > 1 ? sorted.size() : 0;
    if (lazy_end != 0) parts[0] = false;
}

void ListView::Settle(size_t i) const {
    if (i >= lazy_end) return;
    auto it = std::prev(parts.upper_bound(i));
    if (it->second) return;
    size_t l = it->first;
    auto next = std::next(it);
    size_t r = next == parts.end() ? lazy_end : next->first;
    // Split the part round a pivot until the piece holding i is small, then sort that
    // piece; a piece that splits badly too often is sorted whole.
    SortEntry *a = sorted.data();
    for (int depth = 0; r - l > 32 && depth < 64; depth++) {
        const size_t p = Partition(a, l, r);
        parts[p] = true;
        if (p + 1 < r) parts[p + 1] = false;
        if (i == p) return;
        if (i < p)
            r = p;
        else
            l = p + 1;
    }
    if (r - l > 32)
        std::sort(a + l, a + r, Before);
    else
        InsertionSort(a, l, r);
    // The piece is in order: one part with the parts in order on either side.
    it = parts.insert_or_assign(l, true).first;
    next = std::next(it);
    if (next != parts.end() && next->second) parts.erase(next);
    if (it != parts.begin() && std::prev(it)->second) parts.erase(it);
}

int64_t ListView::Rec(int64_t i) const {
    if (!ordered) return recs[static_cast<size_t>(i)];
    Settle(static_cast<size_t>(i));
    return sorted[static_cast<size_t>(i)].rec;
}

int64_t ViewFind(const ListView &v, int64_t rec) {
    if (rec < 0 || rec > UINT32_MAX) return -1;
    const auto k = static_cast<uint32_t>(rec);
    if (!v.ordered) {
        const auto it = std::lower_bound(v.recs.begin(), v.recs.end(), k);
        return it != v.recs.end() && *it == k ? it - v.recs.begin() : -1;
    }
    for (size_t i = 0; i < v.sorted.size(); i++) {
        if (v.sorted[i].rec != k) continue;
        if (i >= v.lazy_end) return static_cast<int64_t>(i);
        // Its place in the order: after the entries of its part that come before it.
        const auto it = std::prev(v.parts.upper_bound(i));
        if (it->second) return static_cast<int64_t>(i);
        const auto next = std::next(it);
        const size_t l = it->first, r = next == v.parts.end() ? v.lazy_end : next->first;
        size_t at = l;
        for (size_t j = l; j < r; j++)
            if (Before(v.sorted[j], v.sorted[i])) at++;
        v.Settle(at);
        return static_cast<int64_t>(at);
    }
    return -1;
}
