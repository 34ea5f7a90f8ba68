// Collecting and ordering the entries of a filtered or sorted record list.
#include "editor/listview.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "data/records.h"
#include "editor/qeledit.h"
#include "screen/scr.h"

namespace {

constexpr int64_t PIECE = 1 << 20;         // bytes read at least at once
constexpr long long PROGRESS_AFTER = 250;  // ms before the help line shows how far it got

// Byte b of an entry's key, the least significant first.
unsigned KeyByte(const SortEntry &e, int b) {
    return b < 4 ? (e.lo >> (8 * b)) & 0xFF : (e.hi >> (8 * (b - 4))) & 0xFF;
}

bool NeedsBank(const ListView &v) { return v.filter.uses_bank || (v.ordered && v.order.ref.bank); }

}  // namespace

bool ShowProgress(const std::string &what, int64_t done, int64_t total) {
    constexpr int row = 22, col = 2, width = 76;
    char msg[SCR_COLS * 2];
    std::snprintf(msg, sizeof msg, "%.50s: %d%% of %" PRId64 " records - Esc stops", what.c_str(),
                  static_cast<int>(done * 100 / (total > 0 ? total : 1)), total);
    char line[SCR_COLS + 1];
    std::snprintf(line, sizeof line, "%-*.*s", width, width, msg);
    scrputs(line, 14, row, col);
    ScrDelay(0);  // shows the screen now
    // Keys typed while the progress shows: Esc stops the work, others are dropped.
    bool esc = false;
    while (KbdReady() != 0)
        if (KbdGetC() == KEY_ESC) esc = true;
    return esc;
}

CollectResult CollectView(DbFile &f, int64_t recsize, ListView &v, int64_t from, int64_t to,
                          const char *what, int64_t &scanned) {
    scanned = 0;
    const int64_t chunk = (PIECE + recsize - 1) / recsize;
    std::vector<unsigned char> buf(static_cast<size_t>(chunk * recsize));
    // The accounts beside the players: a missing or short bank file leaves players
    // without one, which no "bank." condition passes.
    DbFile bank;
    bool have_bank = false;
    std::vector<unsigned char> bank_buf;
    if (NeedsBank(v)) {
        have_bank = DbOpenReadOnly(bank, BANK_FILE, sizeof(bank_info)) == DB_OK;
        if (have_bank) bank_buf.resize(static_cast<size_t>(chunk) * sizeof(bank_info));
    }
    constexpr int row = 22, col = 2, width = 76;
    unsigned char saved[SCR_COLS * 2];
    unsigned char *cells = ScrImage() + row * SCR_COLS * 2 + col * 2;
    std::memcpy(saved, cells, width * 2);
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
        for (int64_t j = 0; j < got; j++) {
            const unsigned char *rec = buf.data() + j * recsize;
            const unsigned char *acct =
                j < bank_got ? bank_buf.data() + j * static_cast<int64_t>(sizeof(bank_info))
                             : nullptr;
            if (!FilterHolds(v.filter, rec, acct)) continue;
            const auto k = static_cast<uint32_t>(at + j);
            if (v.ordered) {
                const uint64_t key = SortKey(v.order, rec, acct);
                v.sorted.push_back(
                    {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key), k});
            } else {
                v.recs.push_back(k);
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
    std::memcpy(cells, saved, width * 2);
    if (have_bank) DbClose(bank);
    return result;
}

void SortView(DbFile &f, int64_t recsize, ListView &v) {
    SortEntries(v.sorted);
    if (!SortNeedsText(v.order)) return;
    // Keys hold eight letters: records whose keys are equal are read again and ordered by
    // their whole texts.
    DbFile bank;
    const bool have_bank =
        v.order.ref.bank && DbOpenReadOnly(bank, BANK_FILE, sizeof(bank_info)) == DB_OK;
    std::vector<unsigned char> rec(static_cast<size_t>(recsize)), acct(sizeof(bank_info));
    for (size_t b = 0; b < v.sorted.size();) {
        size_t e = b + 1;
        while (e < v.sorted.size() && v.sorted[e].hi == v.sorted[b].hi &&
               v.sorted[e].lo == v.sorted[b].lo)
            e++;
        if (e - b > 1) {
            std::vector<std::pair<std::string, uint32_t>> run;
            for (size_t i = b; i < e; i++) {
                int64_t got = 0, bank_got = 0;
                const uint32_t k = v.sorted[i].rec;
                if (DbReadSome(f, k, 1, rec.data(), got) != DB_OK || got != 1) {
                    run.emplace_back(std::string(), k);
                    continue;
                }
                if (have_bank && DbReadSome(bank, k, 1, acct.data(), bank_got) != DB_OK)
                    bank_got = 0;
                run.emplace_back(
                    SortText(v.order, rec.data(), bank_got == 1 ? acct.data() : nullptr), k);
            }
            const bool down = v.order.descending;
            std::stable_sort(run.begin(), run.end(), [down](const auto &x, const auto &y) {
                return down ? x.first > y.first : x.first < y.first;
            });
            for (size_t i = b; i < e; i++) v.sorted[i].rec = run[i - b].second;
        }
        b = e;
    }
    if (have_bank) DbClose(bank);
}

void SortEntries(std::vector<SortEntry> &e) {
    // A stable radix sort from the key's least significant byte: the entries come in file
    // order, so equal keys keep it. Only the bytes in which keys differ are counted (all
    // in one pass) and take a pass each, moving the entries between the list and a second
    // buffer of their size, given back at the end.
    const size_t n = e.size();
    if (n < 2) return;
    uint32_t hi_and = ~0u, hi_or = 0, lo_and = ~0u, lo_or = 0;
    for (const SortEntry &x : e) {
        hi_and &= x.hi;
        hi_or |= x.hi;
        lo_and &= x.lo;
        lo_or |= x.lo;
    }
    const uint64_t differ = (uint64_t{hi_and ^ hi_or} << 32) | (lo_and ^ lo_or);
    int bytes[8], nbytes = 0;
    for (int b = 0; b < 8; b++)
        if (((differ >> (8 * b)) & 0xFF) != 0) bytes[nbytes++] = b;
    std::vector<std::array<size_t, 256>> at(static_cast<size_t>(nbytes));
    for (auto &a : at) a.fill(0);
    for (const SortEntry &x : e)
        for (int k = 0; k < nbytes; k++) at[static_cast<size_t>(k)][KeyByte(x, bytes[k])]++;
    std::vector<SortEntry> other(n);
    for (int k = 0; k < nbytes; k++) {
        auto &a = at[static_cast<size_t>(k)];
        for (size_t d = 0, sum = 0; d < 256; d++) {
            const size_t c = a[d];
            a[d] = sum;
            sum += c;
        }
        for (const SortEntry &x : e) other[a[KeyByte(x, bytes[k])]++] = x;
        e.swap(other);
    }
}

int64_t ViewFind(const ListView &v, int64_t rec) {
    if (rec < 0 || rec > UINT32_MAX) return -1;
    const auto k = static_cast<uint32_t>(rec);
    if (!v.ordered) {
        const auto it = std::lower_bound(v.recs.begin(), v.recs.end(), k);
        return it != v.recs.end() && *it == k ? it - v.recs.begin() : -1;
    }
    for (size_t i = 0; i < v.sorted.size(); i++)
        if (v.sorted[i].rec == k) return static_cast<int64_t>(i);
    return -1;
}
