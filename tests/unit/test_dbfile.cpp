// Record file access: opening without creating, case-insensitive names, whole records
// only, 64-bit offsets, and every failure of the system calls reported, never hidden.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/kinds.h"
#include "data/sysio.h"
#include "editor/qeledit.h"
#include "harness.h"

namespace fs = std::filesystem;
using qeltest::TempDir;
using Bytes = std::vector<unsigned char>;

namespace {

// n bytes that differ from record to record and from byte to byte.
Bytes Fill(size_t n, unsigned salt = 0) {
    Bytes b(n);
    // i * 7 alone repeats every 256 bytes, because 256 * 7 is a multiple of 256. Adding i / 251
    // breaks that: byte 0 is 0 but byte 256 is 1, so data read from a wrong offset shows up. For
    // one salt, a shorter fill is a prefix of a longer one.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>((i * 7 + i / 251 + salt) & 0xFF);
    return b;
}

// What the injected system calls do: each call is counted; a pread or pwrite moves at
// most `chunk` bytes; the call numbered fail_at fails with fail_errno; fsync fails with
// sync_errno; the first `eintr` calls of each kind are interrupted.
struct Script {
    size_t chunk = SIZE_MAX;
    int read_calls = 0, write_calls = 0, sync_calls = 0;
    int read_fail_at = -1, write_fail_at = -1;
    int fail_errno = 0;
    int sync_errno = 0;
    int eintr = 0;
    bool read_eof = false;  // pread reports end of file
    bool stat_fails = false;
    int map_errno = 0;                 // nonzero: the mapping fails with it
    std::vector<off_t> write_offsets;  // of each pwrite and each store into the mapping
    std::function<void(int fd, off_t off)> at_store;  // the game acting at a store
} sc;

ssize_t FakePread(int fd, void *buf, size_t n, off_t off) {
    // The count goes up before any early return, so interrupted calls use up numbers too. With
    // eintr = 2, calls 0 and 1 are interrupted and a read_fail_at of 0 or 1 would never take
    // effect.
    int call = sc.read_calls++;
    if (call < sc.eintr) return errno = EINTR, -1;
    if (call == sc.read_fail_at) return errno = sc.fail_errno, -1;
    if (sc.read_eof) return 0;
    return ::pread(fd, buf, n < sc.chunk ? n : sc.chunk, off);
}

ssize_t FakePwrite(int fd, const void *buf, size_t n, off_t off) {
    int call = sc.write_calls++;
    if (call < sc.eintr) return errno = EINTR, -1;
    if (call == sc.write_fail_at) return errno = sc.fail_errno, -1;
    sc.write_offsets.push_back(off);
    return ::pwrite(fd, buf, n < sc.chunk ? n : sc.chunk, off);
}

void *FakeMmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (sc.map_errno) return errno = sc.map_errno, MAP_FAILED;
    return ::mmap(addr, len, prot, flags, fd, off);
}

void FakeStore(int fd, void *dst, const void *src, size_t n, off_t off) {
    sc.write_offsets.push_back(off);
    if (sc.at_store) sc.at_store(fd, off);
    std::memcpy(dst, src, n);
}

// Counted even when it fails, so sync_calls tells how often a flush was tried, not how often it
// succeeded.
int FakeFsync(int fd) {
    sc.sync_calls++;
    if (sc.sync_errno) return errno = sc.sync_errno, -1;
    return ::fsync(fd);
}

// Returns 0 with the size stored, or -1 with errno set and *size left as it was.
int FakeStat(int fd, int64_t *size) {
    if (sc.stat_fails) return errno = EIO, -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *size = st.st_size;
    return 0;
}

const SysIo fake_io = {FakePread, FakePwrite, FakeFsync, FakeStat, FakeMmap, nullptr, FakeStore};

class DbFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sc = Script{};
        SysSetIo(&fake_io);
    }
    void TearDown() override {
        DbClose(f);
        SysSetIo(nullptr);
    }
    TempDir dir;
    DbFile f;
};

TEST_F(DbFileTest, MissingFilesCreateNothing) {
    EXPECT_EQ(DbOpen(f, USERS_FILE, 144), DB_NOT_FOUND);
    EXPECT_EQ(f.fd, -1);
    EXPECT_FALSE(fs::exists(dir.path / "player")) << "the directory must not be created";
    // Now only the file is missing, not its directory: neither the read-write nor the read-only
    // open may create it.
    fs::create_directory(dir.path / "player");
    EXPECT_EQ(DbOpen(f, BANK_FILE, 25), DB_NOT_FOUND);
    EXPECT_EQ(DbOpenReadOnly(f, ITEMS_FILE, 1849), DB_NOT_FOUND);
    EXPECT_TRUE(fs::is_empty(dir.path / "player"));
    EXPECT_EQ(DbOpen(f, USERS_FILE, 144, "nowhere"), DB_NOT_FOUND);
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

TEST_F(DbFileTest, FindsNamesCaseInsensitively) {
    struct Row {
        const char *on_disk;
        const char *dir;
        const char *opened;  // the end of the path that must be opened
    } rows[] = {
        {"player/users.dat", nullptr, "player/users.dat"},
        {"PLAYER/USERS.DAT", nullptr, "PLAYER/USERS.DAT"},
        {"Player/Users.Dat", nullptr, "Player/Users.Dat"},
        {"sub/PLAYER/users.dat", "sub", "sub/PLAYER/users.dat"},
        {"sub2/player/USERS.DAT", "sub2/", "player/USERS.DAT"},
    };
    for (const Row &r : rows) {
        // A spelling left from the row before would also match the name without regard to case,
        // and could be opened instead of this row's file.
        fs::remove_all(dir.path / "player");
        fs::remove_all(dir.path / "PLAYER");
        fs::remove_all(dir.path / "Player");
        dir.Write(r.on_disk, Fill(144));
        ASSERT_EQ(DbOpen(f, USERS_FILE, 144, r.dir), DB_OK) << r.on_disk;
        std::string p = f.path;
        // Only the end is compared, since the start of the path depends on the directory that was
        // passed.
        EXPECT_EQ(p.substr(p.size() - std::strlen(r.opened)), r.opened) << r.on_disk;
        DbClose(f);
    }
    // With both spellings present the exact name wins.
    fs::remove_all(dir.path / "player");
    fs::remove_all(dir.path / "PLAYER");
    dir.Write("player/USERS.DAT", Fill(144, 1));
    dir.Write("player/users.dat", Fill(144, 2));
    ASSERT_EQ(DbOpen(f, USERS_FILE, 144), DB_OK);
    EXPECT_EQ(std::string(f.path), "./player/users.dat");
}

TEST_F(DbFileTest, RefusesWhatIsNotARegularFile) {
    // This makes users.dat itself a directory.
    fs::create_directories(dir.path / "player/users.dat");
    EXPECT_EQ(DbOpen(f, USERS_FILE, 144), DB_OPEN_FAILED);
    EXPECT_EQ(DbOpenReadOnly(f, USERS_FILE, 144), DB_OPEN_FAILED);
    EXPECT_EQ(f.err, EISDIR);
    EXPECT_EQ(f.fd, -1);
}

// A FIFO or a device where a data file should be is refused before it is opened, and a
// player directory that cannot be searched is not reported as missing.
TEST_F(DbFileTest, SaysWhyAFileCannotBeUsed) {
    fs::create_directories(dir.path / "player");
    // Opening a FIFO read-only waits until a writer comes, so a check made after the open would
    // hang this test.
    ASSERT_EQ(::mkfifo("player/users.dat", 0644), 0);
    // The link's target decides: a symbolic link to a device is refused like the device itself.
    fs::create_symlink("/dev/null", dir.path / "player/bank.dat");
    for (const char *game : {USERS_FILE, BANK_FILE}) {
        SCOPED_TRACE(game);
        EXPECT_EQ(DbOpen(f, game, 144), DB_NOT_REGULAR);
        EXPECT_EQ(DbOpenReadOnly(f, game, 144), DB_NOT_REGULAR);
        EXPECT_EQ(f.fd, -1);
        EXPECT_STREQ(DbMessage(DB_NOT_REGULAR, f.err), "Not a regular file");
    }
    fs::remove(dir.path / "player/users.dat");
    dir.Write("player/users.dat", Fill(144));
    // With no search permission on player, the file exists but cannot be reached, which must not
    // look like DB_NOT_FOUND.
    ASSERT_EQ(::chmod("player", 0), 0);
    // Root may search any directory: the check then runs as an ordinary user.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // The ordinary user has to get through the temporary directory first; otherwise the refusal
    // could come from there instead of from player.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through the pipe and leaves with _exit, so it does not run the fixture's
    // teardown or the rest of the tests a second time.
    if (pid == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
        DbFile g;
        // The elements of a braced list are evaluated left to right, so g.err is read after DbOpen
        // has set it.
        const int result[2] = {DbOpen(g, USERS_FILE, 144), g.err};
        ::_exit(::write(pipefd[1], result, sizeof result) == sizeof result ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    int result[2] = {-1, -1};
    ASSERT_EQ(::read(pipefd[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    ::chmod("player", 0755);
    EXPECT_EQ(result[0], DB_OPEN_FAILED);
    EXPECT_EQ(result[1], EACCES);
    EXPECT_NE(std::string(DbMessage(result[0], result[1])).find("Permission denied"),
              std::string::npos);
}

TEST_F(DbFileTest, OnlyWholeRecordsCount) {
    struct Row {
        size_t bytes;
        int64_t records;
    } rows[] = {{0, 0}, {24, 0}, {25, 1}, {25 * 3 + 24, 3}, {25 * 4, 4}};
    for (const Row &r : rows) {
        dir.Write("player/bank.dat", Fill(r.bytes));
        ASSERT_EQ(DbOpen(f, BANK_FILE, 25), DB_OK);
        int64_t n = -1;
        EXPECT_EQ(DbCount(f, n), DB_OK);
        EXPECT_EQ(n, r.records) << r.bytes;
        unsigned char buf[25];
        std::memset(buf, 7, sizeof buf);
        // What the file holds where the record would be (its partial record), as a save
        // hands over what it read.
        Bytes old = Fill(r.bytes);
        old.resize(static_cast<size_t>(r.records + 1) * 25);
        const unsigned char *at = old.data() + r.records * 25;
        EXPECT_EQ(DbRead(f, r.records, buf), DB_NO_RECORD) << r.bytes;
        EXPECT_EQ(DbPut(f, r.records, buf, at), DB_NO_RECORD) << r.bytes;
        EXPECT_EQ(DbRead(f, -1, buf), DB_NO_RECORD);
        EXPECT_EQ(DbPut(f, -1, buf, at), DB_NO_RECORD);
        EXPECT_EQ(dir.Read("player/bank.dat"), Fill(r.bytes)) << "file changed, " << r.bytes;
        DbClose(f);
    }
}

// Records beyond 64 KB are read and written exactly at k x size, and a write changes
// that record's bytes and nothing else, not even a trailing partial record.
TEST_F(DbFileTest, OffsetsPastSixteenBits) {
    struct Row {
        const char *game;
        const char *file;
        int64_t size;
        int64_t k;
        int64_t off;
    } rows[] = {
        {USERS_FILE, "player/users.dat", 144, 7, 1008},
        {USERS_FILE, "player/users.dat", 144, 500, 72000},
        {ITEMS_FILE, "player/items.dun", 1849, 36, 66564},
        {ITEMS_FILE, "player/items.dun", 1849, 100, 184900},
        {BANK_FILE, "player/bank.dat", 25, 0, 0},
        {BANK_FILE, "player/bank.dat", 25, 2621, 65525},
        {BANK_FILE, "player/bank.dat", 25, 2622, 65550},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.file) + " record " + std::to_string(r.k));
        size_t len = static_cast<size_t>((r.k + 2) * r.size + r.size / 2);
        Bytes file = Fill(len);
        dir.Write(r.file, file);
        ASSERT_EQ(DbOpen(f, r.game, r.size), DB_OK);
        Bytes rec(static_cast<size_t>(r.size));
        ASSERT_EQ(DbRead(f, r.k, rec.data()), DB_OK);
        EXPECT_TRUE(std::equal(rec.begin(), rec.end(), file.begin() + r.off));
        Bytes neu = Fill(rec.size(), 99);
        sc.write_offsets.clear();
        ASSERT_EQ(DbPut(f, r.k, neu.data(), rec.data()), DB_OK);
        ASSERT_EQ(DbSync(f), DB_OK);
        ASSERT_FALSE(sc.write_offsets.empty());
        EXPECT_EQ(sc.write_offsets[0], r.off);
        std::copy(neu.begin(), neu.end(), file.begin() + r.off);
        EXPECT_EQ(dir.Read(r.file), file);
        EXPECT_EQ(sc.sync_calls, 1);
        DbClose(f);
        sc.sync_calls = 0;
    }
}

TEST_F(DbFileTest, ReadRangeStopsAtTheLastWholeRecord) {
    dir.Write("player/users.dat", Fill(144 * 5 + 100));
    ASSERT_EQ(DbOpenReadOnly(f, USERS_FILE, 144), DB_OK);
    // The file holds five whole records and 100 bytes more. Asking for 10 from record 3 gives 2,
    // and starting at or past the end gives 0 with DB_OK, not an error.
    struct Row {
        int64_t k, n, got;
    } rows[] = {{0, 3, 3}, {3, 10, 2}, {5, 1, 0}, {9, 4, 0}, {0, 0, 0}};
    for (const Row &r : rows) {
        // One record more than asked for, filled with 0xEE, so the byte just after the last record
        // returned exists even when all n were read.
        Bytes buf(static_cast<size_t>(144 * (r.n ? r.n : 1)) + 144, 0xEE);
        int64_t got = -1;
        EXPECT_EQ(DbReadRange(f, r.k, r.n, buf.data(), got), DB_OK) << r.k;
        EXPECT_EQ(got, r.got) << r.k << "," << r.n;
        Bytes want = Fill(144 * 5 + 100);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got * 144, want.begin() + r.k * 144));
        EXPECT_EQ(buf[static_cast<size_t>(got * 144)], 0xEE) << "read past the whole records";
    }
    int64_t got;
    // Unlike a start past the end, a negative index is an error.
    EXPECT_EQ(DbReadRange(f, -1, 1, nullptr, got), DB_NO_RECORD);
}

TEST_F(DbFileTest, ShortReadsAndWritesAndInterruptionsAreLoopedOver) {
    Bytes file = Fill(1849 * 3 + 7);
    dir.Write("player/items.dun", file);
    ASSERT_EQ(DbOpen(f, ITEMS_FILE, 1849), DB_OK);
    sc.chunk = 100;
    sc.eintr = 2;
    sc.map_errno = ENODEV;  // the write by pwrite, as where the file cannot be mapped
    Bytes rec(1849);
    ASSERT_EQ(DbRead(f, 1, rec.data()), DB_OK);
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), file.begin() + 1849));
    EXPECT_GE(sc.read_calls, 2 + 19);
    Bytes neu = Fill(1849, 5);
    ASSERT_EQ(DbPut(f, 1, neu.data(), rec.data()), DB_OK);
    ASSERT_EQ(DbSync(f), DB_OK);
    EXPECT_GE(sc.write_calls, 2 + 19) << "the write loop must go on after a partial write";
    std::copy(neu.begin(), neu.end(), file.begin() + 1849);
    EXPECT_EQ(dir.Read("player/items.dun"), file);
}

TEST_F(DbFileTest, FailuresAreReportedWithTheirReason) {
    enum What { READ, WRITE, SYNC, STAT, EOF_READ, MAP };
    struct Row {
        What what;
        int fail_at;  // which call of its kind fails
        int err;
        int code;  // what the save's write and flush (or DbRead for reads) return
    } rows[] = {
        {WRITE, 0, ENOSPC, DB_WRITE_FAILED}, {WRITE, 0, EIO, DB_WRITE_FAILED},
        {WRITE, 1, ENOSPC, DB_WRITE_FAILED},  // after a partial write
        {SYNC, 0, EIO, DB_SYNC_FAILED},      {SYNC, 0, ENOSPC, DB_SYNC_FAILED},
        {READ, 0, EIO, DB_READ_FAILED},      {STAT, 0, EIO, DB_STAT_FAILED},
        {EOF_READ, 0, 0, DB_SHORT_READ},     {MAP, 0, ENOMEM, DB_WRITE_FAILED},
        {MAP, 0, EAGAIN, DB_WRITE_FAILED},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("row " + std::to_string(&r - rows));
        Bytes file = Fill(144 * 3 + 50);
        dir.Write("player/users.dat", file);
        ASSERT_EQ(DbOpen(f, USERS_FILE, 144), DB_OK);
        sc = Script{};
        sc.chunk = 60;
        sc.fail_errno = r.err;
        Bytes rec(144, 0x5A);
        int code;
        if (r.what == READ || r.what == EOF_READ) {
            sc.read_fail_at = r.what == READ ? r.fail_at : -1;
            sc.read_eof = r.what == EOF_READ;
            code = DbRead(f, 1, rec.data());
        } else {
            sc.write_fail_at = r.what == WRITE ? r.fail_at : -1;
            // A failing pwrite is met where the file cannot be mapped.
            sc.map_errno = r.what == WRITE ? ENODEV : r.what == MAP ? r.err : 0;
            sc.sync_errno = r.what == SYNC ? r.err : 0;
            sc.stat_fails = r.what == STAT;
            const Bytes old(file.begin() + 144, file.begin() + 288);
            code = DbPut(f, 1, rec.data(), old.data());
            if (code == DB_OK) code = DbSync(f);
        }
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(f.err, r.what == STAT ? EIO : r.err);
        if (r.err) {
            EXPECT_NE(std::string(DbMessage(code, f.err)).find(std::strerror(r.err)),
                      std::string::npos);
        }
        Bytes now = dir.Read("player/users.dat");
        if (r.what == SYNC) {
            // The bytes reached the file; only the flush failed, and that is reported.
            std::copy(rec.begin(), rec.end(), file.begin() + 144);
        }
        // A failed write leaves the old record (the part written is put back), and the
        // neighbours and the trailing partial record are untouched in every case.
        EXPECT_EQ(now, file);
        DbClose(f);
    }
}

// The game cuts the file before the write or while the bytes are stored (a real cut, from
// the injected call): the write never makes the file longer, the records it still holds
// whole are written, a record cut part-way has its old bytes put back, and the rest are
// said to be no longer in the file. A store into a page past the end faults; the fault is
// caught and the program's own SIGBUS handler is back afterwards.
TEST_F(DbFileTest, AWriteNeverLengthensAFileCutUnderIt) {
    enum When { NO_CUT, BEFORE, AT_STORE };
    struct Row {
        const char *what;
        int64_t recsize, records, k, count;
        When when;
        off_t store_at;  // AT_STORE: the cut comes at the first store from this offset on
        off_t cut_to;
        int map_errno;
        int rc;
        int64_t whole;
    } rows[] = {
        {"no cut: a run over three pages", 5000, 3, 1, 2, NO_CUT, 0, 15000, 0, DB_OK, 2},
        {"last record cut before the write", 144, 3, 2, 1, BEFORE, 0, 288, 0, DB_NO_RECORD, 0},
        {"last record cut at the store", 144, 3, 2, 1, AT_STORE, 0, 288, 0, DB_NO_RECORD, 0},
        {"cut inside the record at the store", 144, 3, 2, 1, AT_STORE, 0, 338, 0, DB_NO_RECORD, 0},
        {"run cut at its second record, in one page", 144, 3, 0, 3, AT_STORE, 0, 144, 0,
         DB_NO_RECORD, 1},
        {"run faulting on its second record, past the last page", 5000, 3, 0, 3, AT_STORE, 5000,
         5000, 0, DB_NO_RECORD, 1},
        {"run faulting on its second record, cut inside it", 5000, 3, 0, 3, AT_STORE, 5000, 6000, 0,
         DB_NO_RECORD, 1},
        {"not mappable: written by pwrite", 144, 3, 1, 2, NO_CUT, 0, 432, ENODEV, DB_OK, 2},
        {"not mappable: last record cut before", 144, 3, 2, 1, BEFORE, 0, 288, ENODEV, DB_NO_RECORD,
         0},
        {"not mappable: run with its last record cut", 144, 3, 0, 3, BEFORE, 0, 288, EINVAL,
         DB_NO_RECORD, 2},
    };
    struct sigaction mine {
    }, before{}, after{};
    mine.sa_handler = [](int) {};
    sigemptyset(&mine.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGBUS, &mine, &saved), 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t size = static_cast<size_t>(r.recsize * r.records);
        const Bytes file = Fill(size);
        dir.Write("player/items.dun", file);
        ASSERT_EQ(DbOpen(f, ITEMS_FILE, r.recsize), DB_OK);
        sc = Script{};
        sc.map_errno = r.map_errno;
        bool cut = false;
        if (r.when == BEFORE) {
            ASSERT_EQ(::truncate("player/items.dun", r.cut_to), 0);
        }
        if (r.when == AT_STORE)
            sc.at_store = [&](int fd, off_t off) {
                if (!cut && off >= r.store_at) cut = ::ftruncate(fd, r.cut_to) == 0;
            };
        const size_t at = static_cast<size_t>(r.k * r.recsize);
        const size_t n = static_cast<size_t>(r.count * r.recsize);
        const Bytes neu = Fill(n, 77);
        const Bytes old(file.begin() + at, file.begin() + at + n);
        int64_t whole = -1;
        ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
        EXPECT_EQ(DbPutRange(f, r.k, r.count, neu.data(), old.data(), &whole), r.rc);
        ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the program's handler is back";
        EXPECT_EQ(whole, r.whole);
        EXPECT_EQ(cut, r.when == AT_STORE) << "the cut came at a store";
        Bytes want(file.begin(), file.begin() + r.cut_to);
        std::copy(neu.begin(), neu.begin() + static_cast<ptrdiff_t>(r.whole * r.recsize),
                  want.begin() + static_cast<ptrdiff_t>(at));
        EXPECT_EQ(dir.Read("player/items.dun"), want) << "never lengthened; only whole "
                                                         "records written";
        DbClose(f);
    }
    ::sigaction(SIGBUS, &saved, nullptr);
}

// Only the bytes that differ from what was read are stored: a game that writes another
// member of the record in place between the save's last read and its store keeps its
// write, whether the record is written alone or in a run.
TEST_F(DbFileTest, AWriteStoresOnlyTheBytesItChanges) {
    for (int64_t count : {1, 2}) {
        SCOPED_TRACE(count);
        const Bytes file = Fill(144 * 3);
        dir.Write("player/users.dat", file);
        ASSERT_EQ(DbOpen(f, USERS_FILE, 144), DB_OK);
        const Bytes old(file.begin() + 144, file.begin() + 144 * (1 + count));
        Bytes neu = old;
        for (int64_t r = 0; r < count; r++)
            for (size_t i = 10; i < 14; i++) neu[static_cast<size_t>(r * 144) + i] ^= 0xFF;
        const unsigned char game[4] = {'g', 'a', 'm', 'e'};
        sc = Script{};
        bool wrote = false;
        sc.at_store = [&](int fd, off_t) {
            if (!wrote) wrote = ::pwrite(fd, game, 4, 144 + 50) == 4;
        };
        int64_t whole = -1;
        EXPECT_EQ(DbPutRange(f, 1, count, neu.data(), old.data(), &whole), DB_OK);
        EXPECT_EQ(whole, count);
        EXPECT_TRUE(wrote);
        Bytes want = file;
        std::copy(neu.begin(), neu.end(), want.begin() + 144);
        std::copy(game, game + 4, want.begin() + 144 + 50);
        EXPECT_EQ(dir.Read("player/users.dat"), want) << "the game's write was kept";
        EXPECT_EQ(sc.write_offsets.size(), static_cast<size_t>(count)) << "one store a change";
        DbClose(f);
    }
}

TEST_F(DbFileTest, ReadOnlyHandleRefusesWrites) {
    Bytes file = Fill(25 * 2);
    dir.Write("player/bank.dat", file);
    ASSERT_EQ(DbOpenReadOnly(f, BANK_FILE, 25), DB_OK);
    Bytes rec(25, 1);
    EXPECT_EQ(DbPut(f, 0, rec.data(), file.data()), DB_WRITE_FAILED);
    EXPECT_EQ(f.err, EBADF);
    EXPECT_EQ(dir.Read("player/bank.dat"), file);
}

TEST_F(DbFileTest, ClosedHandleAndMessages) {
    unsigned char buf[144];
    int64_t n;
    EXPECT_EQ(DbRead(f, 0, buf), DB_NOT_OPEN);
    EXPECT_EQ(DbPut(f, 0, buf, buf), DB_NOT_OPEN);
    EXPECT_EQ(DbCount(f, n), DB_NOT_OPEN);
    EXPECT_EQ(DbClose(f), DB_OK);
    std::vector<std::string> seen;
    for (int code = DB_NOT_FOUND; code <= DB_PARTLY_WRITTEN; code++) {
        std::string m = DbMessage(code, 0);
        EXPECT_FALSE(m.empty());
        EXPECT_LE(m.size(), 40u) << m;
        for (const std::string &s : seen) EXPECT_NE(s, m);
        seen.push_back(m);
    }
}

}  // namespace

namespace {

TEST(ShownPathTest, SlashesAndNoLeadingDot) {
    const std::pair<const char *, const char *> cases[] = {
        {"player\\users.dat", "player/users.dat"},
        {"./player/bank.dat", "player/bank.dat"},
        {".\\player\\items.dun", "player/items.dun"},
        {"/srv/game/./player/users.dat", "/srv/game/./player/users.dat"},
        {"", ""},
    };
    // Only a dot at the very start is dropped; the one inside /srv/game/./player stays.
    for (const auto &[path, shown] : cases) EXPECT_EQ(ShownPath(path), shown) << path;
    // The editor's copy into a message buffer is cut to the buffer, NUL included.
    char buf[8];
    // The leading ./ goes before the cut: the 7 characters that fit are player/ and not ./playe.
    EXPECT_STREQ(ShownPath("./player\\users.dat", buf, sizeof buf), "player/");
}

}  // namespace
