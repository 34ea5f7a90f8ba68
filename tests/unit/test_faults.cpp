// System calls that misbehave under the three editing screens: reads and writes that move
// only part of a record, interrupted calls, full disks and I/O errors on write and on
// flush. Through the screens as the operator uses them: either the record is saved and
// nothing alarming shows, or the operator is told in light red and the file outside the
// record (and, where the write was undone, the record too) is as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "data/sysio.h"
#include "edfix.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

// One way for the calls on one file to misbehave.
struct Fault {
    int read_chunk = 0;     // nonzero: a read moves at most this many bytes
    int read_eintr = 0;     // the first reads of the file are interrupted
    int read_errno = 0;     // nonzero: a read of one whole record fails with it
    bool read_eof = false;  // a read of one whole record finds the file's end
    int write_chunk = 0;    // nonzero: a write moves at most this many bytes
    int write_eintr = 0;    // the first writes are interrupted
    int write_errno = 0;    // nonzero: writes fail with it from write number write_fail_at
    int write_fail_at = 0;  // on (0 the first), except over bytes already written, as a
                            // full disk or a bad block further on lets them through
    int sync_eintr = 0;
    int sync_errno = 0;
    int map_errno = 0;          // nonzero: mapping the record's pages fails with it (ENODEV:
                                // a file system that cannot map files, written by pwrite)
    bool cut_at_store = false;  // the game cuts the file to the record's start as the new
                                // bytes are stored
};

Fault g_fault;
const char *g_target = "";  // the file name the fault applies to
int g_reads, g_writes, g_syncs;
off_t g_written_lo, g_written_hi;  // the bytes written so far

bool IsTarget(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const size_t len = std::strlen(g_target);
    return static_cast<size_t>(n) >= len && std::strcmp(path + n - len, g_target) == 0;
}

ssize_t Pread(int fd, void *buf, size_t n, off_t off) {
    if (!IsTarget(fd)) return ::pread(fd, buf, n, off);
    const Fault &f = g_fault;
    if (g_reads++ < f.read_eintr) return errno = EINTR, -1;
    const bool record = n == 144 || n == 1849 || n == 25;
    if (record && f.read_errno != 0) return errno = f.read_errno, -1;
    if (record && f.read_eof) return 0;
    if (f.read_chunk != 0 && n > static_cast<size_t>(f.read_chunk)) n = f.read_chunk;
    return ::pread(fd, buf, n, off);
}

ssize_t Pwrite(int fd, const void *buf, size_t n, off_t off) {
    if (!IsTarget(fd)) return ::pwrite(fd, buf, n, off);
    const Fault &f = g_fault;
    const int call = g_writes++;
    if (call < f.write_eintr) return errno = EINTR, -1;
    const bool over_written = off >= g_written_lo && off + static_cast<off_t>(n) <= g_written_hi;
    if (f.write_errno != 0 && call >= f.write_fail_at && !over_written)
        return errno = f.write_errno, -1;
    if (f.write_chunk != 0 && n > static_cast<size_t>(f.write_chunk)) n = f.write_chunk;
    const ssize_t w = ::pwrite(fd, buf, n, off);
    if (w > 0 && g_written_hi == 0) g_written_lo = off;
    if (w > 0 && off + w > g_written_hi) g_written_hi = off + w;
    return w;
}

void *Mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (IsTarget(fd) && g_fault.map_errno != 0) return errno = g_fault.map_errno, MAP_FAILED;
    return ::mmap(addr, len, prot, flags, fd, off);
}

off_t g_record_at;  // the start of the record the screen saves
void Store(int fd, void *dst, const void *src, size_t n, off_t) {
    if (IsTarget(fd) && g_fault.cut_at_store) {
        g_writes++;
        (void)!::ftruncate(fd, g_record_at);
    }
    std::memcpy(dst, src, n);
}

int Fsync(int fd) {
    if (!IsTarget(fd)) return ::fsync(fd);
    if (g_syncs++ < g_fault.sync_eintr) return errno = EINTR, -1;
    if (g_fault.sync_errno != 0) return errno = g_fault.sync_errno, -1;
    return ::fsync(fd);
}

// How one screen edits one record of its file: the keys from the menu command's list to
// the form's Q; then one key for a message, if any, and Q for the list.
struct Screen {
    const char *name;
    const char *file;  // below the directory
    size_t recsize;
    size_t changed_at;                 // offset in the file of the first byte the edit changes
    std::vector<unsigned char> value;  // the bytes it writes there
    void (*command)();
    std::vector<int> keys;
    int msg_row;  // where a read failure is shown
    int msg_col;
};

std::vector<Screen> Screens() {
    return {
        {"player",
         "player/users.dat",
         144,
         144 + 97,
         {42, 0, 0, 0},
         PlayerEdit,
         std::vector<int>{KEY_DOWN, KEY_ENTER} + Times(KEY_DOWN, 6) + std::vector<int>{KEY_ENTER} +
             Typed("42") + std::vector<int>{KEY_ENTER, 'q'},
         22,
         2},
        {"items",
         "player/items.dun",
         1849,
         1849 + 25 + 2,
         {'A', 'x', 'e', ' '},
         ItemsEdit,
         std::vector<int>{KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ENTER} + Typed("Axe") +
             std::vector<int>{KEY_ENTER, 'q', 'q'},
         22,
         2},
        {"bank",
         "player/bank.dat",
         25,
         25,
         {42, 0, 0, 0},
         EditBank,
         std::vector<int>{KEY_DOWN, KEY_ENTER, KEY_ENTER} + Typed("42") +
             std::vector<int>{KEY_ENTER, 'q'},
         5,
         4},
    };
}

enum Outcome { SAVED, NOT_SAVED, NOT_OPENED, UNFLUSHED, CUT };

struct Row {
    const char *what;
    const char *only;  // nullptr: every screen; else that screen only
    Fault fault;
    Outcome outcome;
    const char *told;  // what the message says (for NOT_SAVED and NOT_OPENED)
};

// The screens' own tests cover a full disk on the first write and a failed flush for the
// player and item records, a full disk for the bank account, and unreadable player and
// owner records; this table fills in the rest.
const Row kRows[] = {
    {"reads in pieces", nullptr, {.read_chunk = 5}, SAVED, nullptr},
    {"interrupted reads", nullptr, {.read_eintr = 3}, SAVED, nullptr},
    {"writes in pieces", nullptr, {.write_chunk = 7, .map_errno = ENODEV}, SAVED, nullptr},
    {"interrupted writes", nullptr, {.write_eintr = 2, .map_errno = ENODEV}, SAVED, nullptr},
    {"interrupted flush", nullptr, {.sync_eintr = 2}, SAVED, nullptr},
    {"disk full after part of the record",
     nullptr,
     {.write_chunk = 10, .write_errno = ENOSPC, .write_fail_at = 1, .map_errno = ENODEV},
     NOT_SAVED,
     "No space left on device"},
    {"I/O error on write",
     nullptr,
     {.write_errno = EIO, .map_errno = ENODEV},
     NOT_SAVED,
     "Input/output error"},
    {"I/O error after part of the record",
     nullptr,
     {.write_chunk = 3, .write_errno = EIO, .write_fail_at = 2, .map_errno = ENODEV},
     NOT_SAVED,
     "Input/output error"},
    {"no memory to map the record",
     nullptr,
     {.map_errno = ENOMEM},
     NOT_SAVED,
     "Cannot allocate memory"},
    {"file cut to the record as it is stored",
     nullptr,
     {.cut_at_store = true},
     CUT,
     "NOT SAVED: the file was shortened; it ends before it."},
    {"disk full on flush",
     nullptr,
     {.sync_errno = ENOSPC},
     UNFLUSHED,
     "written, but the flush to disk failed: No space left on device"},
    {"I/O error on flush",
     "bank",
     {.sync_errno = EIO},
     UNFLUSHED,
     "written, but the flush to disk failed: Input/output error"},
    {"I/O error reading the account",
     "bank",
     {.read_errno = EIO},
     NOT_OPENED,
     "Input/output error"},
    {"account cut short", "bank", {.read_eof = true}, NOT_OPENED, "File ended inside the record"},
};

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.Write("player/users.dat", PlayerFile(3));
        dir.Write("player/items.dun", ItemsFile(3));
        dir.Write("player/bank.dat", BankFile(3));
        static const SysIo io = {Pread, Pwrite, Fsync, nullptr, Mmap, nullptr, Store};
        SysSetIo(&io);
    }
    void TearDown() override { SysSetIo(nullptr); }
    TempDir dir;
};

// True when some cell of the view shows attribute 12 (a failure message).
bool AnyLightRed(const std::vector<unsigned char> &v) {
    for (int r = 0; r < SCR_ROWS; r++)
        for (int c = 0; c < SCR_COLS; c++)
            if (VAttr(v, r, c) == 12) return true;
    return false;
}

TEST_F(FaultTest, EveryScreenSavesWholeOrSaysItDidNot) {
    for (const Screen &s : Screens()) {
        const std::vector<unsigned char> fresh = dir.Read(s.file);
        for (const Row &row : kRows) {
            if (row.only != nullptr && std::strcmp(row.only, s.name) != 0) continue;
            SCOPED_TRACE(std::string(s.name) + ": " + row.what);
            dir.Write(s.file, fresh);
            ResetScreen();
            g_fault = row.fault;
            g_target = std::strrchr(s.file, '/');
            g_reads = g_writes = g_syncs = 0;
            g_written_lo = g_written_hi = 0;
            const size_t rec0 = s.changed_at / s.recsize * s.recsize;
            g_record_at = static_cast<off_t>(rec0);

            std::vector<int> keys = s.keys;
            if (row.outcome == NOT_OPENED) keys = {KEY_DOWN, KEY_ENTER};
            const bool told = row.outcome != SAVED;
            if (told) keys.push_back('x');  // the message waits for a key
            keys.push_back('q');
            ScriptViews(keys);
            s.command();
            ASSERT_EQ(ViewKeysLeft(), 0u);

            std::vector<unsigned char> now = dir.Read(s.file);
            if (row.outcome == CUT) {
                // The game's cut stands: never lengthened, nothing of the record written.
                ASSERT_EQ(now.size(), rec0) << "the file keeps the game's length";
                EXPECT_GT(g_writes, 0) << "the cut came at the store";
                EXPECT_TRUE(std::equal(now.begin(), now.end(), fresh.begin()));
                now.insert(now.end(), fresh.begin() + static_cast<ptrdiff_t>(rec0), fresh.end());
            }
            ASSERT_EQ(now.size(), fresh.size()) << "the file keeps its length";
            for (size_t i = 0; i < now.size(); i++) {
                if (i < rec0 || i >= rec0 + s.recsize) {
                    ASSERT_EQ(now[i], fresh[i]) << "byte " << i << " outside the record";
                }
            }
            const bool old_record = std::equal(now.begin() + rec0, now.begin() + rec0 + s.recsize,
                                               fresh.begin() + rec0);
            const bool new_value =
                std::equal(s.value.begin(), s.value.end(), now.begin() + s.changed_at);

            const auto &views = Views();
            // The view at the message's key, and the last one (back at the list).
            const std::vector<unsigned char> &last = views.back();
            EXPECT_FALSE(AnyLightRed(last)) << "the message is taken away after its key";
            if (!told) {
                EXPECT_TRUE(new_value) << "the record holds the new value";
                for (const auto &v : views) EXPECT_FALSE(AnyLightRed(v)) << "no failure shown";
                continue;
            }
            const std::vector<unsigned char> &msg = views[views.size() - 2];
            const int r = row.outcome == NOT_OPENED ? s.msg_row : 22;
            const int c = row.outcome == NOT_OPENED ? s.msg_col : 2;
            const std::string text = VText(msg, r, c, 79);
            EXPECT_NE(text.find(row.told), std::string::npos) << text;
            if (row.outcome == NOT_SAVED) {
                EXPECT_NE(text.find("NOT SAVED"), std::string::npos) << text;
            }
            const size_t at = text.find(row.told);
            const size_t end = at == std::string::npos ? 1 : at + std::strlen(row.told);
            EXPECT_TRUE(GridIs(msg, {r, c, r, c + static_cast<int>(end) - 1}, {}, {"R"}));
            if (r == HELP_ROW) {
                // Nothing of the help line beneath stays after the message ("... error Down
                // <Q> Quit"): the line ends in blanks, the message's last word before them.
                const std::string line = VText(msg, r, c, 77);
                EXPECT_EQ(line.find("Quit"), std::string::npos) << line;
                EXPECT_TRUE(GridIs(msg, {r, c, r, 77}, {}, {"R"})) << "blank to the border";
            }
            if (row.outcome == NOT_OPENED) {  // NOLINT(bugprone-branch-clone)
                EXPECT_EQ(g_writes, 0) << "a record not read whole is never written";
                EXPECT_TRUE(old_record);
            } else if (row.fault.sync_errno != 0) {
                // The bytes reached the file but not the disk: whole, and reported unsaved.
                EXPECT_TRUE(new_value);
            } else {
                EXPECT_TRUE(old_record) << "a write that failed half-way is undone";
            }
        }
    }
}

// A real file system that runs out of room inside a record: a sparse file on a small
// tmpfs that is then filled, so that storing over the hole faults (no page can be had for
// it) after the record's first page took the new bytes. Needs the right to mount (root
// outside a restricted container).
TEST(FaultKernelTest, ShortWriteOnAFullFileSystemIsUndoneAndReported) {
    TempDir dir;
    const std::string mnt = (dir.path / "mnt").string();
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (::mount("qeltest", mnt.c_str(), "tmpfs", 0, "size=64k,nr_inodes=16") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "): needs root outside a restricted container";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};

    // Six owner records with the file's second page (bytes 4096-8191) a hole.
    ASSERT_EQ(::mkdir((mnt + "/player").c_str(), 0755), 0);
    const std::string file = mnt + "/player/items.dun";
    std::vector<unsigned char> bytes = ItemsFile(6);
    // Slot names that differ from page to page, so the hole's zeros can be told apart.
    for (size_t i = 25; i < bytes.size(); i += 97) bytes[i] = 'k';
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), 4096, 0), 4096);
    ASSERT_EQ(::pwrite(fd, bytes.data() + 8192, bytes.size() - 8192, 8192),
              static_cast<ssize_t>(bytes.size() - 8192));
    std::fill(bytes.begin() + 4096, bytes.begin() + 8192, 0);  // what the hole reads as
    // Take every free page.
    const std::string filler = mnt + "/filler";
    const int ff = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(ff, 0);
    std::vector<unsigned char> block(4096, 1);
    while (::write(ff, block.data(), block.size()) > 0) {
    }
    ::close(ff);
    ::close(fd);

    // Owner 2 (bytes 3698-5546) starts on page 0 and runs on into the hole; its fifth slot
    // lies in the hole (only the bytes that change are stored, so the edit must be there).
    ASSERT_EQ(::chdir(mnt.c_str()), 0);
    ScriptViews(std::vector<int>{KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_DOWN, KEY_DOWN,
                                 KEY_DOWN, KEY_ENTER, KEY_ENTER} +
                Typed("Axe") + std::vector<int>{KEY_ENTER, 'q', 'q', 'x', 'q'});
    ItemsEdit();
    EXPECT_EQ(ViewKeysLeft(), 0u);
    const auto &msg = Views()[Views().size() - 2];
    const std::string text = VText(msg, 22, 2, 77);
    EXPECT_NE(text.find("NOT SAVED"), std::string::npos) << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    EXPECT_EQ(VAttr(msg, 22, 2), 12);

    std::vector<unsigned char> now(bytes.size());
    fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
    ::close(fd);
    EXPECT_TRUE(now == bytes) << "the file is as it was, the part written undone";
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
}

}  // namespace
