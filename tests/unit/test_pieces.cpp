// The walk of dump and check over a large file: every record handed to exactly one piece,
// the runs done in file order, and a failed or short read ending the walk with every
// record before it done and none after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "data/dbfile.h"
#include "data/sysio.h"
#include "harness.h"
#include "iofix.h"
#include "tools/pieces.h"

using qeltest::TempDir;

namespace {

constexpr int64_t SIZE = 16;        // a record: its index in eight bytes, then eight more
constexpr int64_t COUNT = 1 << 20;  // 16 MiB: enough for several jobs where there are
std::atomic<int64_t> fail_at{-1};   // a read reaching this byte fails with EIO
ssize_t FailingPread(int fd, void *buf, size_t n, off_t off) {
    if (qeltest::OfJournal(fd)) return ::pread(fd, buf, n, off);
    const int64_t at = fail_at.load();
    if (at >= 0 && off + static_cast<int64_t>(n) > at) return errno = EIO, -1;
    return ::pread(fd, buf, n, off);
}
int RealStat(int fd, int64_t *size) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return -1;
    *size = end;
    return 0;
}
const SysIo failing_io = {FailingPread, ::pwrite, ::fsync, RealStat, nullptr, nullptr, nullptr};

TEST(WalkFile, EveryRecordOnceRunsInOrderAndFailuresStopIt) {
    TempDir dir;
    std::vector<unsigned char> bytes(static_cast<size_t>(COUNT * SIZE));
    for (int64_t k = 0; k < COUNT; k++) std::memcpy(&bytes[static_cast<size_t>(k * SIZE)], &k, 8);
    dir.Write("walk.dat", bytes);
    SysSetIo(&failing_io);
    struct Row {
        int64_t count;    // records the walk is asked for (more than the file: it shrank)
        int64_t fail_at;  // byte from which reads fail, -1 none
        int rc;
        int64_t done;  // records done, all before the failure
    };
    const Row rows[] = {
        {COUNT, -1, DB_OK, COUNT},
        {COUNT + 5000, -1, DB_SHORT_READ, COUNT},
        {COUNT, 600000 * SIZE, DB_READ_FAILED, -1},  // done: up to the failing read
        {COUNT, 0, DB_READ_FAILED, 0},
    };
    for (const Row &row : rows) {
        for (const PieceSizes &sizes :
             {PieceSizes{1 << 20, 64 << 10, 16 << 10}, PieceSizes{2 << 20, 512 << 10, 0}}) {
            SCOPED_TRACE(testing::Message() << "count " << row.count << ", fail at " << row.fail_at
                                            << ", read " << sizes.read);
            DbFile f;
            ASSERT_EQ(DbOpenReadOnly(f, "walk.dat", SIZE), DB_OK);
            fail_at = row.fail_at;
            const FilePlan plan = PlanRuns(row.count, SIZE, sizes);
            // Each run collects the records it was handed; done checks they follow on.
            struct Seen {
                int64_t first = -1, n = 0;
                bool sound = true;
            };
            std::vector<Seen> runs(static_cast<size_t>(plan.runs));
            int64_t next = 0;
            bool in_order = true;
            int err = 0;
            const int rc = WalkFile(
                f, row.count, plan,
                [&](int run, int64_t first, const unsigned char *recs, int64_t n) {
                    Seen &s = runs[static_cast<size_t>(run)];
                    if (s.first < 0) s.first = first;
                    if (first != s.first + s.n) s.sound = false;
                    for (int64_t i = 0; i < n; i++) {
                        int64_t k;
                        std::memcpy(&k, recs + i * SIZE, 8);
                        if (k != first + i) s.sound = false;
                    }
                    s.n += n;
                },
                [&](int run) {
                    Seen &s = runs[static_cast<size_t>(run)];
                    if (!s.sound || (s.n > 0 && s.first != next)) in_order = false;
                    next += s.n;
                    s = Seen{};
                },
                err);
            DbClose(f);
            EXPECT_EQ(rc, row.rc);
            EXPECT_TRUE(in_order);
            if (row.done >= 0) {
                EXPECT_EQ(next, row.done);
            }
            if (row.rc == DB_READ_FAILED) {
                EXPECT_EQ(err, EIO);
                EXPECT_LE(next * SIZE, row.fail_at);
                EXPECT_GE(next * SIZE, row.fail_at - plan.read * SIZE);
            }
        }
    }
    fail_at = -1;
    SysSetIo(nullptr);
}

}  // namespace
