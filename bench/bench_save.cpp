// The save of one record, as the editor and qeltool do it, beside its reference: the order
// the save had before (the record read again, then the journal opened, locked, written
// and flushed, then the write and its flush). For each, N saves of one member of record k
// (rotating over the file) on the player file named: the time from the start of the last
// read of the record to the end of its write (the window in which a game write would be
// lost), by the program's own clock, and the time of the whole save. Prints one line of
// JSON with medians and 99th percentiles in microseconds.
//
//     bench_save USERS_DAT N
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/save.h"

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

// The end of the last write to the data file, from the injected write call.
int64_t g_write_end = 0;
ssize_t TimedPwrite(int fd, const void *buf, size_t n, off_t off) {
    const ssize_t r = ::pwrite(fd, buf, n, off);
    g_write_end = NowNs();
    return r;
}
const DbIo timed_io = {nullptr, TimedPwrite, nullptr, nullptr, nullptr, nullptr, nullptr};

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
    DbSetIo(&timed_io);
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
        if (JournalAppend(e, why) != 0 || DbWrite(f, k, edited.data()) != DB_OK) {
            std::fprintf(stderr, "bench_save: reference %d: %s\n", i, why.c_str());
            return 1;
        }
        const int64_t end = NowNs();
        old_window.push_back(g_write_end - t0);
        old_save.push_back(end - t0);
    }
    DbClose(f);
    std::printf(
        "{\"saves\":%d,\"window_med_us\":%.1f,\"window_p99_us\":%.1f,"
        "\"save_med_us\":%.1f,\"old_window_med_us\":%.1f,\"old_window_p99_us\":%.1f,"
        "\"old_save_med_us\":%.1f}\n",
        n, Pct(window, 0.5), Pct(window, 0.99), Pct(save, 0.5), Pct(old_window, 0.5),
        Pct(old_window, 0.99), Pct(old_save, 0.5));
    return 0;
}
