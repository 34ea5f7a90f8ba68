// The save of one record, as the editor and qeltool do it, beside its reference: the order
// the save had before (the record read again, then the journal opened, locked, written
// and flushed, then the write and its flush). For each, N saves of one member of record k
// (rotating over the file) on the player file named: the time from the start of the last
// read of the record to the end of its write (the window in which a game write would be
// lost), by the program's own clock, and the time of the whole save. Prints one line of
// JSON with medians and 99th percentiles in microseconds.
//
// Then the write itself, the save's way (a shared mapping of the record's pages, which
// cannot lengthen a file cut under it) beside a write by pwrite (the save as it is where
// the file cannot be mapped: the injected mapping call refuses, and the length is asked
// before the pwrite), taken in turns in the same run: the single save and a batch of
// LOAD records in runs of neighbours, as a load saves them.
//
//     bench_save USERS_DAT N
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/save.h"
#include "data/sysio.h"

namespace {

int64_t NowNs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double Pct(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return static_cast<double>(v[i]) / 1000.0;
}

// The end of the last write to the data file, from the injected write calls.
int64_t g_write_end = 0;
ssize_t TimedPwrite(int fd, const void *buf, size_t n, off_t off) {
    const ssize_t r = ::pwrite(fd, buf, n, off);
    // The journal's note of its next id goes through the same call; it is no data write.
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = ::readlink(link, target, sizeof target - 1);
    if (len > 0 && std::string_view(target, static_cast<size_t>(len)).find("/qeleditor/") !=
                       std::string_view::npos)
        return r;
    g_write_end = NowNs();
    return r;
}
void TimedStore(int, void *dst, const void *src, size_t n, off_t) {
    std::memcpy(dst, src, n);
    g_write_end = NowNs();
}
const SysIo timed_io = {nullptr, TimedPwrite, nullptr, nullptr, nullptr, nullptr, TimedStore};

void *Unmappable(void *, size_t, int, int, int, off_t) {
    errno = ENODEV;
    return MAP_FAILED;
}
const SysIo pwrite_io = {nullptr, nullptr, nullptr, nullptr, Unmappable, nullptr, nullptr};

// Records saved by one batch, as one load of that many changed players does.
constexpr int64_t LOAD = 2000;

// One save of record k's Gold set to v; its time in ns, or -1 when it did not write.
int64_t OneSave(DbFile &f, const MemberTable &t, const Member &gold, int64_t k, int64_t v) {
    std::vector<unsigned char> read(t.recsize), edited;
    if (DbRead(f, k, read.data()) != DB_OK) return -1;
    edited = read;
    MemberSet(gold, edited.data(), v);
    SaveReport rep;
    const int64_t t0 = NowNs();
    const int rc = SaveRecord(f, t, k, read.data(), edited.data(), {}, rep);
    return rc == SAVE_WRITTEN ? NowNs() - t0 : -1;
}

// One batch of LOAD records from k0 with every Gold set to v; its time in ns, or -1.
int64_t OneLoad(DbFile &f, const MemberTable &t, const Member &gold, int64_t k0, int64_t v) {
    std::vector<unsigned char> read(static_cast<size_t>(LOAD) * t.recsize);
    int64_t got = 0;
    if (DbReadRange(f, k0, LOAD, read.data(), got) != DB_OK || got != LOAD) return -1;
    std::vector<unsigned char> edited = read;
    std::vector<SaveItem> items(static_cast<size_t>(LOAD));
    for (size_t i = 0; i < items.size(); i++) {
        MemberSet(gold, edited.data() + i * t.recsize, v);
        items[i].k = k0 + static_cast<int64_t>(i);
        items[i].read = read.data() + i * t.recsize;
        items[i].edited = edited.data() + i * t.recsize;
    }
    const int64_t t0 = NowNs();
    SaveRecords(f, t, items.data(), items.size(), {});
    const int64_t took = NowNs() - t0;
    for (const SaveItem &it : items)
        if (it.result != SAVE_WRITTEN) return -1;
    return took;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_save USERS_DAT N\n");
        return 2;
    }
    const MemberTable &t = UserMembers();
    const Member &gold = *FindMember(t, "data.gold");
    const int n = std::atoi(argv[2]);
    DbFile f;
    if (DbOpen(f, argv[1], static_cast<int64_t>(t.recsize)) != DB_OK) {
        std::fprintf(stderr, "bench_save: cannot open %s\n", argv[1]);
        return 2;
    }
    int64_t count = 0;
    DbCount(f, count);
    SysSetIo(&timed_io);
    if (count <= 0) return 2;
    std::vector<unsigned char> read(t.recsize), edited(t.recsize), now(t.recsize);
    std::vector<int64_t> window, save, old_window, old_save;
    for (int i = 0; i < n; i++) {
        const int64_t k = i % count;
        // The save as it is.
        DbRead(f, k, read.data());
        edited = read;
        MemberSet(gold, edited.data(), 1000 + i);
        SaveReport rep;
        int64_t t0 = NowNs();
        const int rc = SaveRecord(f, t, k, read.data(), edited.data(), {}, rep);
        save.push_back(NowNs() - t0);
        if (rc != SAVE_WRITTEN) {
            std::fprintf(stderr, "bench_save: save %d: result %d\n", i, rc);
            return 1;
        }
        window.push_back(rep.window_ns);
        // The reference: read again, journal, write.
        MemberSet(gold, edited.data(), 2000 + i);
        t0 = NowNs();
        DbRead(f, k, now.data());
        JournalEntry e;
        e.file = AbsolutePath(f.path);
        e.record = k;
        e.before = now;
        e.after = edited;
        std::string why;
        Journal j;
        std::string holder;
        int jerr = JournalOpen(j, nullptr, holder, why);
        if (!jerr) jerr = JournalAdd(j, &e, 1, why);
        JournalClose(j);
        if (jerr != 0 || DbPut(f, k, edited.data(), now.data()) != DB_OK || DbSync(f) != DB_OK) {
            std::fprintf(stderr, "bench_save: reference %d: %s\n", i, why.c_str());
            return 1;
        }
        const int64_t end = NowNs();
        old_window.push_back(g_write_end - t0);
        old_save.push_back(end - t0);
    }
    // The write through the mapping against pwrite, in turns, each on its own records.
    std::vector<int64_t> mapped_save, pwrite_save, mapped_load, pwrite_load;
    // Values that this run's files do not hold yet, however many runs came before.
    const int64_t salt = NowNs() / 1000 % 4000000;
    const int loads = std::max(5, n / 20);
    for (int i = 0; i < n; i++) {
        const int64_t k = (2 * i) % count;
        for (int way = 0; way < 2; way++) {
            SysSetIo(way == 0 ? nullptr : &pwrite_io);
            const int64_t took = OneSave(f, t, gold, (k + way) % count, salt + 3000 + i);
            if (took < 0) {
                std::fprintf(stderr, "bench_save: write save %d: not written\n", i);
                return 1;
            }
            (way == 0 ? mapped_save : pwrite_save).push_back(took);
        }
    }
    for (int i = 0; i < loads && count >= 2 * LOAD; i++) {
        const int64_t k0 = (2 * LOAD * i) % (count / (2 * LOAD) * (2 * LOAD));
        for (int way = 0; way < 2; way++) {
            SysSetIo(way == 0 ? nullptr : &pwrite_io);
            const int64_t took = OneLoad(f, t, gold, k0 + way * LOAD, salt + 4000 + i);
            if (took < 0) {
                std::fprintf(stderr, "bench_save: load %d: not all written\n", i);
                return 1;
            }
            (way == 0 ? mapped_load : pwrite_load).push_back(took);
        }
    }
    SysSetIo(nullptr);
    DbClose(f);
    std::printf(
        "{\"saves\":%d,\"window_med_us\":%.1f,\"window_p99_us\":%.1f,"
        "\"save_med_us\":%.1f,\"old_window_med_us\":%.1f,\"old_window_p99_us\":%.1f,"
        "\"old_save_med_us\":%.1f,\"mapped_save_med_us\":%.1f,\"pwrite_save_med_us\":%.1f,"
        "\"load_records\":%" PRId64
        ",\"loads\":%zu,\"mapped_load_med_us\":%.1f,"
        "\"pwrite_load_med_us\":%.1f}\n",
        n, Pct(window, 0.5), Pct(window, 0.99), Pct(save, 0.5), Pct(old_window, 0.5),
        Pct(old_window, 0.99), Pct(old_save, 0.5), Pct(mapped_save, 0.5), Pct(pwrite_save, 0.5),
        LOAD, mapped_load.size(), Pct(mapped_load, 0.5), Pct(pwrite_load, 0.5));
    return 0;
}
