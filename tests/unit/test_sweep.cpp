// Every system call of a save, a load, an undo and a restore made to misbehave in turn:
// the Nth call fails, or writes half its bytes, or the program stops there and the disk
// keeps only what was flushed. Whatever happens, each record of the data file is whole
// (as it was, or as the operation meant it), the journal holds an entry for every record
// written and no line that is not whole unless the report says so, and the report says
// exactly what reached the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/save.h"
#include "data/sysio.h"
#include "edfix.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "iofix.h"
#include "keyviews.h"
#include "tools/backup.h"
#include "tools/edit.h"
#include "tools/history.h"
#include "tools/kinds.h"
#include "tools/tool.h"

using namespace qeltest;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr size_t REC = USER_RECSIZE;
const ToolKind &USERS = *KindByWord("users");
constexpr int RECORDS = 3;
const char *const LIVE = "live/player/users.dat";

// What call N does.
enum Mode {
    COUNT,        // nothing: the operation runs as it would, its calls counted
    FAIL,         // call N fails (a write with ENOSPC, any other call with EIO)
    SHORT,        // call N, a write, moves half its bytes (the operation goes on)
    CRASH,        // the program stops at call N: nothing from it on reaches a file, and
                  // the files then hold only what was flushed before it
    NO_CUT_BACK,  // call N, a write, moves half its bytes and the write after it fails; or
                  // call N, a flush, fails; and from then on the journal cannot be cut
};
const char *const MODE_NAMES[] = {"count", "fail", "short", "crash", "no cut-back"};

enum Kind { PREAD, PWRITE, WRITE, FSYNC, FTRUNCATE, STORE, OTHER };

// One call as the sweep saw it.
struct Call {
    Kind kind;
    const char *name;
    bool held;     // SIGINT, SIGTERM and SIGHUP were blocked while it ran
    bool entry;    // a write of journal entries
    bool outcome;  // a write of outcome lines
};

struct Sweep {
    Mode mode = COUNT;
    int at = 0;  // the call that misbehaves (1 the first)
    int calls = 0;
    bool dead = false, no_cut = false, fail_next_write = false;
    bool cut_refused = false;  // an ftruncate was refused
    std::vector<Call> log;
    // What each watched file holds on disk: its bytes as of its last flush (nullopt:
    // it does not exist there).
    std::map<std::string, std::optional<std::string>> durable;
} g;

std::string PathOf(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

std::optional<std::string> Contents(const std::string &path) {
    std::ifstream i(path, std::ios::binary);
    if (!i) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>());
}

bool Held() {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1 &&
           sigismember(&now, SIGHUP) == 1;
}

enum Act { GO, FAILS, HALF, DEAD };

// Logs the call and says what it is to do.
Act Gate(Kind kind, const char *name, const void *buf = nullptr, size_t n = 0) {
    const int call = ++g.calls;
    Call c{kind, name, Held(), false, false};
    if (kind == WRITE && buf) {
        const std::string_view text(static_cast<const char *>(buf), n);
        c.entry = text.find("{\"id\":") != std::string_view::npos;
        c.outcome = text.find("{\"outcome_of\":") != std::string_view::npos;
    }
    g.log.push_back(c);
    if (g.dead) return DEAD;
    const bool writes = kind == WRITE || kind == PWRITE;
    if (call == g.at) {
        switch (g.mode) {
            case COUNT: return GO;
            case FAIL: return FAILS;
            case SHORT: return writes ? HALF : GO;
            case CRASH: g.dead = true; return DEAD;
            case NO_CUT_BACK:
                g.no_cut = true;
                if (writes) {
                    g.fail_next_write = true;
                    return HALF;
                }
                return kind == FSYNC ? FAILS : GO;
        }
    }
    if (g.no_cut && kind == FTRUNCATE) return FAILS;
    if (g.fail_next_write && writes) {
        g.fail_next_write = false;
        return FAILS;
    }
    return GO;
}

// The failure of a call that did not happen.
int Refused(Kind kind) {
    errno = kind == WRITE || kind == PWRITE ? ENOSPC : EIO;
    return -1;
}

ssize_t Pread(int fd, void *buf, size_t n, off_t off) {
    if (Gate(PREAD, "pread") != GO) return Refused(PREAD);
    return ::pread(fd, buf, n, off);
}
ssize_t Pwrite(int fd, const void *buf, size_t n, off_t off) {
    const Act a = Gate(PWRITE, "pwrite", buf, n);
    if (a == FAILS || a == DEAD) return Refused(PWRITE);
    return ::pwrite(fd, buf, a == HALF ? (n + 1) / 2 : n, off);
}
ssize_t Write(int fd, const void *buf, size_t n) {
    const Act a = Gate(WRITE, "write", buf, n);
    if (a == FAILS || a == DEAD) return Refused(WRITE);
    return ::write(fd, buf, a == HALF ? (n + 1) / 2 : n);
}
// A flush makes what the file holds now its bytes on disk; the disk itself is not asked.
int Fsync(int fd) {
    if (Gate(FSYNC, "fsync") != GO) return Refused(FSYNC);
    const std::string path = PathOf(fd);
    if (g.durable.count(path)) g.durable[path] = Contents(path);
    return 0;
}
int Ftruncate(int fd, off_t size) {
    if (Gate(FTRUNCATE, "ftruncate") != GO) {
        g.cut_refused = true;
        return Refused(FTRUNCATE);
    }
    return ::ftruncate(fd, size);
}
// A store cannot fail but by a fault past the file's end; the program stopped stores nothing.
void Store(int, void *dst, const void *src, size_t n, off_t) {
    if (Gate(STORE, "store") != DEAD) std::memcpy(dst, src, n);
}
void *Mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (Gate(OTHER, "mmap") != GO) return errno = EIO, MAP_FAILED;
    return ::mmap(addr, len, prot, flags, fd, off);
}
// Letting go of a mapping, a descriptor, a folder or a lock happens whatever the call then
// says: another run must not find the journal still locked.
int Munmap(void *addr, size_t len) {
    const Act a = Gate(OTHER, "munmap");
    ::munmap(addr, len);
    return a == GO ? 0 : Refused(OTHER);
}
int Close(int fd) {
    const Act a = Gate(OTHER, "close");
    ::close(fd);
    return a == GO ? 0 : Refused(OTHER);
}
int Closedir(DIR *d) {
    const Act a = Gate(OTHER, "closedir");
    ::closedir(d);
    return a == GO ? 0 : Refused(OTHER);
}
int FstatSize(int fd, int64_t *size) {
    if (Gate(OTHER, "fstat_size") != GO) return Refused(OTHER);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *size = static_cast<int64_t>(st.st_size);
    return 0;
}
int Open(const char *path, int flags, mode_t mode) {
    if (Gate(OTHER, "open") != GO) return Refused(OTHER);
    return ::open(path, flags, mode);
}
int Openat(int dfd, const char *name, int flags, mode_t mode) {
    if (Gate(OTHER, "openat") != GO) return Refused(OTHER);
    return ::openat(dfd, name, flags, mode);
}
ssize_t Read(int fd, void *buf, size_t n) {
    if (Gate(OTHER, "read") != GO) return Refused(OTHER);
    return ::read(fd, buf, n);
}
int Flock(int fd, int op) {
    const Act a = Gate(OTHER, "flock");
    if (a != GO && (op & LOCK_UN)) ::flock(fd, op);  // let go of, as a close would
    if (a != GO) return Refused(OTHER);
    return ::flock(fd, op);
}
int Fcntl(int fd, int cmd, int arg) {
    if (Gate(OTHER, "fcntl") != GO) return Refused(OTHER);
    return ::fcntl(fd, cmd, arg);
}
off_t Lseek(int fd, off_t off, int whence) {
    if (Gate(OTHER, "lseek") != GO) return Refused(OTHER);
    return ::lseek(fd, off, whence);
}
int Stat(const char *path, struct stat *st) {
    if (Gate(OTHER, "stat") != GO) return Refused(OTHER);
    return ::stat(path, st);
}
int Fstat(int fd, struct stat *st) {
    if (Gate(OTHER, "fstat") != GO) return Refused(OTHER);
    return ::fstat(fd, st);
}
int Fstatat(int dfd, const char *name, struct stat *st, int flags) {
    if (Gate(OTHER, "fstatat") != GO) return Refused(OTHER);
    return ::fstatat(dfd, name, st, flags);
}
int Fstatvfs(int fd, struct statvfs *st) {
    if (Gate(OTHER, "fstatvfs") != GO) return Refused(OTHER);
    return ::fstatvfs(fd, st);
}
int Mkdirat(int dfd, const char *name, mode_t mode) {
    if (Gate(OTHER, "mkdirat") != GO) return Refused(OTHER);
    return ::mkdirat(dfd, name, mode);
}
ssize_t Readlinkat(int dfd, const char *name, char *buf, size_t n) {
    if (Gate(OTHER, "readlinkat") != GO) return Refused(OTHER);
    return ::readlinkat(dfd, name, buf, n);
}
int Fchmod(int fd, mode_t mode) {
    if (Gate(OTHER, "fchmod") != GO) return Refused(OTHER);
    return ::fchmod(fd, mode);
}
DIR *Opendir(const char *path) {
    if (Gate(OTHER, "opendir") != GO) return errno = EIO, nullptr;
    return ::opendir(path);
}
struct dirent *Readdir(DIR *d) {
    if (Gate(OTHER, "readdir") != GO) return errno = EIO, nullptr;
    return ::readdir(d);
}
int InotifyInit1(int flags) {
    if (Gate(OTHER, "inotify_init1") != GO) return Refused(OTHER);
    return ::inotify_init1(flags);
}
int InotifyAddWatch(int fd, const char *path, uint32_t mask) {
    if (Gate(OTHER, "inotify_add_watch") != GO) return Refused(OTHER);
    return ::inotify_add_watch(fd, path, mask);
}
int Poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
    if (Gate(OTHER, "poll") != GO) return Refused(OTHER);
    return ::poll(fds, n, timeout_ms);
}

const SysIo kSweepIo = {
    Pread,   Pwrite,   Fsync,        FstatSize,       Mmap,    Munmap,     Store,  Open,
    Openat,  Read,     Write,        Ftruncate,       Flock,   Fcntl,      Lseek,  Close,
    Stat,    Fstat,    Fstatat,      Fstatvfs,        Mkdirat, Readlinkat, Fchmod, Opendir,
    Readdir, Closedir, InotifyInit1, InotifyAddWatch, Poll};

// What an operation said about each record of the file.
enum Word { SAID_NOTHING, SAID_WRITTEN, SAID_UNFLUSHED };

struct Told {
    Word rec[RECORDS] = {};
    std::string text;             // every message, for the words about the journal
    bool journal_failed = false;  // told the journal could not be written: nothing written
};

constexpr const char *PARTIAL = "the journal may end in a partial line";

const Member &M(const char *name) { return *FindMember(UserMembers(), name); }

Bytes WithGold(Bytes img, size_t k, int64_t gold) {
    MemberSet(M("data.gold"), img.data() + k * REC, gold);
    return img;
}

// Runs a qeltool command, its standard input in, and reads what it printed: a record is
// told written when a change line names it (or, for a command of the one record `only`,
// any change line or the count of one record written), unflushed when a flush failure
// names it.
Told Tool(const std::function<int()> &cmd, const std::string &in, int only = -1) {
    FILE *input = std::tmpfile();
    std::fputs(in.c_str(), input);
    std::rewind(input);
    const int saved = ::dup(0);
    ::dup2(fileno(input), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = cmd();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::dup2(saved, 0);
    ::close(saved);
    std::fclose(input);
    Told t;
    t.text = out + err + "exit " + std::to_string(code);
    t.journal_failed = err.find("the journal cannot be written") != std::string::npos;
    for (int k = 0; k < RECORDS; k++) {
        const std::string lead = "record " + std::to_string(k) + ": ";
        const bool changed =
            only == k ? !out.empty() || err.find("1 record was written") != std::string::npos
                      : only < 0 && out.find(lead) != std::string::npos;
        const bool unflushed =
            err.find(lead + "written, but the flush to disk failed") != std::string::npos;
        if (!changed && !unflushed) continue;
        t.rec[k] = unflushed ? SAID_UNFLUSHED : SAID_WRITTEN;
    }
    return t;
}

class SweepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearJournal();
        before = PlayerFile(RECORDS);
        dir.Write(LIVE, before);
        // An earlier save, for undo to take back: record 2's gold.
        DbFile f;
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC, "live"), DB_OK);
        const Bytes was(before.begin() + 2 * REC, before.begin() + 3 * REC);
        const Bytes edited = WithGold(was, 0, 777);
        SaveReport rep;
        ASSERT_EQ(SaveRecord(f, UserMembers(), 2, was.data(), edited.data(), {}, rep),
                  SAVE_WRITTEN);
        DbClose(f);
        before = dir.Read(LIVE);
        live = fs::canonical(dir.path / LIVE).string();
        journal = JournalPath();
        note = fs::path(journal).parent_path() / "journal.next";
        for (const std::string &p : {live, journal, note}) start[p] = Contents(p);
        ASSERT_TRUE(start[journal] && start[note]);
    }
    void TearDown() override { SysSetIo(nullptr); }

    // Puts every watched file back as it was before the operation (a journal that was not
    // there goes with its folder).
    void Reset() {
        if (!start[journal]) fs::remove_all(fs::path(journal).parent_path());
        for (const auto &[p, bytes] : start) Put(p, bytes);
    }
    // The operation is to find no journal yet, nor its folder.
    void NoJournal() {
        fs::remove_all(fs::path(journal).parent_path());
        start[journal] = start[note] = std::nullopt;
    }
    static void Put(const std::string &p, const std::optional<std::string> &bytes) {
        std::error_code ec;
        if (!bytes) {
            fs::remove(p, ec);
            return;
        }
        fs::create_directories(fs::path(p).parent_path(), ec);
        std::ofstream o(p, std::ios::binary | std::ios::trunc);
        o << *bytes;
    }

    // Runs op with call `at` misbehaving as mode says; after a crash the files are made
    // what the disk held.
    Told Run(const std::function<Told()> &op, Mode mode, int at) {
        Reset();
        g = Sweep{};
        g.mode = mode;
        g.at = at;
        g.durable = start;
        SysSetIo(&kSweepIo);
        Told t = op();
        SysSetIo(nullptr);
        if (mode == CRASH)
            for (const auto &[p, bytes] : g.durable) Put(p, bytes);
        return t;
    }

    // Every check on the files and the report after one run; after is the file as the
    // operation leaves it when nothing misbehaves.
    void Check(const Told &t, Mode mode, const Bytes &after) {
        const Bytes now = dir.Read(LIVE);
        ASSERT_EQ(now.size(), before.size()) << "the file's length changed";
        const std::string j0 = start[journal].value_or("");
        const std::string text = Contents(journal).value_or("");
        ASSERT_EQ(text.compare(0, j0.size(), j0), 0) << "the journal's earlier lines changed";
        // The lines this run added: whole entries and outcomes, folded as history reads them.
        std::map<int64_t, JournalEntry> entries;
        std::string rest = text.substr(j0.size());
        const size_t end = rest.rfind('\n');
        const std::string partial = end == std::string::npos ? rest : rest.substr(end + 1);
        rest.resize(rest.size() - partial.size());
        for (size_t at = 0; at < rest.size();) {
            const size_t nl = rest.find('\n', at);
            const std::string line = rest.substr(at, nl - at);
            at = nl + 1;
            JournalEntry e;
            std::string why;
            const int kind = JournalParse(line, e, why, nullptr);
            if (kind == JOURNAL_LINE_ENTRY) {
                entries[e.id] = e;
            } else if (kind == JOURNAL_LINE_OUTCOME) {
                for (auto &[id, x] : entries)
                    if (id >= e.id && id <= e.through) JournalFold(x, e);
            } else {
                ADD_FAILURE() << "a journal line that is not whole: " << line << " (" << why << ")";
            }
        }
        // The runs let go of the journal whatever happened: none finds it still locked.
        EXPECT_EQ(t.text.find("is locked"), std::string::npos) << t.text;
        const bool told_partial = t.text.find(PARTIAL) != std::string::npos;
        EXPECT_TRUE(partial.empty() || told_partial) << "a partial line not told: " << t.text;
        EXPECT_TRUE(!told_partial || g.cut_refused) << "told with the journal cut back";
        EXPECT_TRUE(!t.journal_failed || told_partial || text == j0)
            << "a failed append not cut back: " << t.text;
        for (int k = 0; k < RECORDS; k++) {
            SCOPED_TRACE("record " + std::to_string(k));
            auto rec = [k](const Bytes &file) {
                return Bytes(file.begin() + k * REC, file.begin() + (k + 1) * REC);
            };
            const Bytes is = rec(now), was = rec(before), meant = rec(after);
            const bool old = is == was, neu = is == meant && !old;
            EXPECT_TRUE(old || neu) << "the record is neither as it was nor as meant";
            // The newest entry of this run for the record.
            const JournalEntry *e = nullptr;
            for (const auto &[id, x] : entries)
                if (x.record == k) e = &x;
            const bool confirmed = e && e->confirmed;
            EXPECT_TRUE(!neu || (e && e->after == is))
                << "written without its entry in the journal";
            EXPECT_TRUE(!confirmed || !e->outcome.empty() || neu) << "confirmed, not there";
            EXPECT_TRUE(!confirmed || e->outcome != JOURNAL_NOT_WRITTEN || old)
                << "the journal says not written, but it is";
            EXPECT_TRUE(t.rec[k] != SAID_WRITTEN || neu) << "told written: " << t.text;
            // A program stopped at a call tells nothing true of what came after it.
            if (mode != CRASH) {
                EXPECT_TRUE(t.rec[k] != SAID_UNFLUSHED || neu) << t.text;
                EXPECT_TRUE(t.rec[k] != SAID_NOTHING || old)
                    << "written without a word: " << t.text;
            }
        }
    }

    // The sweep over one operation: every call, every way.
    void SweepOf(const std::function<Told()> &op) {
        const Told clean = Run(op, COUNT, 0);
        const Bytes after = dir.Read(LIVE);
        const std::vector<Call> calls = g.log;
        ASSERT_NE(after, before) << "the operation changed nothing: " << clean.text;
        for (int k = 0; k < RECORDS; k++) {
            const bool changed = !std::equal(after.begin() + k * REC, after.begin() + (k + 1) * REC,
                                             before.begin() + k * REC);
            EXPECT_EQ(clean.rec[k], changed ? SAID_WRITTEN : SAID_NOTHING) << clean.text;
        }
        Check(clean, COUNT, after);
        for (Mode mode : {FAIL, SHORT, CRASH, NO_CUT_BACK}) {
            for (int n = 1; n <= static_cast<int>(calls.size()); n++) {
                const Call &c = calls[static_cast<size_t>(n - 1)];
                const bool writes = c.kind == WRITE || c.kind == PWRITE;
                if (mode == SHORT && !writes) continue;
                if (mode == FAIL && c.kind == STORE) continue;
                if (mode == NO_CUT_BACK && !writes && c.kind != FSYNC) continue;
                SCOPED_TRACE(std::string(MODE_NAMES[mode]) + " at call " + std::to_string(n) +
                             " (" + c.name + ")");
                const Told t = Run(op, mode, n);
                Check(t, mode, after);
                if (HasFatalFailure() || HasFailure()) return;  // one run's failures suffice
            }
        }
    }

    Told Save() {
        DbFile f;
        Told t;
        if (DbOpen(f, USERS_FILE, REC, "live") != DB_OK) {
            t.text = "cannot open";
            return t;
        }
        const Bytes read(before.begin() + REC, before.begin() + 2 * REC);
        const Bytes edited = WithGold(read, 0, 5000);
        SaveReport rep;
        LockWait none;
        none.seconds = 0;
        SaveOptions opt;
        opt.wait = &none;
        const int r = SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), opt, rep);
        DbClose(f);
        t.rec[1] = r == SAVE_WRITTEN     ? SAID_WRITTEN
                   : r == SAVE_UNFLUSHED ? SAID_UNFLUSHED
                                         : SAID_NOTHING;
        t.journal_failed = r == SAVE_NO_JOURNAL;
        t.text = "result " + std::to_string(r) + ": " +
                 (r == SAVE_LOCKED ? "the journal is locked; " : "") + rep.journal_why + " / " +
                 rep.confirm_why + " / " + DbMessage(rep.db, rep.err);
        return t;
    }

    TempDir dir;
    Bytes before;
    std::string live, journal, note;
    std::map<std::string, std::optional<std::string>> start;
};

TEST_F(SweepTest, ASave) {
    SweepOf([this] { return Save(); });
}

// The first save of all: the journal's folders and file are made on the way.
TEST_F(SweepTest, ASaveThatMakesTheJournal) {
    NoJournal();
    SweepOf([this] { return Save(); });
}

TEST_F(SweepTest, ALoadOfTwoRecords) {
    SweepOf([] {
        WriteOptions o;
        o.settle = 0;
        o.wait = 0;
        return Tool(
            [&] { return LoadRecords(USERS, "live", false, false, o); },
            "{\"index\":0,\"data\":{\"gold\":100}}\n{\"index\":2,\"data\":{\"gold\":300}}\n");
    });
}

TEST_F(SweepTest, AnUndo) {
    SweepOf([] {
        return Tool([] { return UndoEntry("live", 0, false, false, Kinds(), false, 0); }, "", 2);
    });
}

TEST_F(SweepTest, ARestore) {
    dir.Write("old/player/users.dat", WithGold(PlayerFile(RECORDS), 1, 4242));
    SweepOf([] {
        RestoreArgs r;
        r.kind = &USERS;
        r.index = 1;
        r.from = "old";
        r.dir = "live";
        r.write.settle = 0;
        r.write.wait = 0;
        return Tool([&] { return RestoreRecord(r); }, "", 1);
    });
}

// qeltool holds the signals that end a program from its journal entry to the entry's
// confirmation: every call in between, the entry's write and the confirmation's included,
// runs with them blocked.
TEST_F(SweepTest, SignalsAreHeldFromTheEntryToItsConfirmation) {
    struct Row {
        const char *what;
        std::function<Told()> op;
    } rows[] = {
        {"load",
         [] {
             WriteOptions o;
             o.settle = 0;
             return Tool([&] { return LoadRecords(USERS, "live", false, false, o); },
                         "{\"index\":0,\"data\":{\"gold\":100}}\n");
         }},
        {"undo",
         [] {
             return Tool([] { return UndoEntry("live", 0, false, false, Kinds(), false, 0); }, "",
                         2);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_FALSE(Held());
        Run(r.op, COUNT, 0);
        size_t first = g.log.size(), last = 0;
        for (size_t i = 0; i < g.log.size(); i++) {
            if (g.log[i].entry && first == g.log.size()) first = i;
            if (g.log[i].outcome) last = i;
        }
        ASSERT_LT(first, last) << "no entry and confirmation written";
        for (size_t i = first; i <= last; i++)
            EXPECT_TRUE(g.log[i].held) << "call " << i + 1 << " (" << g.log[i].name << ")";
        EXPECT_FALSE(Held()) << "still held after the command";
    }
}

// The first journal append of the editor's save is torn by a full disk and cannot be cut
// back: the help line says the journal may end in a partial line above the question, N
// writes nothing, and the next save ends the partial line before its own entry.
bool g_torn = false, g_tearing = false;
const char *g_tear = "{\"id\":";  // the journal write torn: the first that starts so
ssize_t TearingWrite(int fd, const void *buf, size_t n) {
    const bool torn = std::string_view(static_cast<const char *>(buf), n).find(g_tear) == 0;
    if (OfJournal(fd) && torn && !g_torn) {
        g_torn = g_tearing = true;
        return ::write(fd, buf, n / 2);
    }
    if (g_tearing) {
        g_tearing = false;
        return errno = ENOSPC, -1;
    }
    return ::write(fd, buf, n);
}
int UncuttableFtruncate(int fd, off_t size) {
    if (OfJournal(fd) && g_torn) return errno = EIO, -1;
    return ::ftruncate(fd, size);
}

TEST(SweepEditor, AJournalLeftWithAPartialLineIsToldOnTheHelpLine) {
    TempDir dir;
    ResetScreen();
    ClearJournal();
    dir.Write("player/users.dat", PlayerFile(RECORDS));
    dir.Write("player/items.dun", ItemsFile(RECORDS));
    dir.Write("player/bank.dat", BankFile(RECORDS));
    // Player 1's Gold set to 5000, then Q; N to the question; Q saves; Q leaves the list.
    const std::vector<int> keys = std::vector<int>{KEY_DOWN, KEY_ENTER} + Times(KEY_DOWN, 6) +
                                  std::vector<int>{KEY_ENTER} + Typed("5000") +
                                  std::vector<int>{KEY_ENTER, 'q', 'n', 'x', 'q', 'q'};
    const size_t form_q = 14;
    ScriptViews(keys);
    static SysIo io;
    io.write = TearingWrite;
    io.ftruncate = UncuttableFtruncate;
    g_torn = g_tearing = false;
    g_tear = "{\"id\":";
    SysSetIo(&io);
    PlayerEdit();
    SysSetIo(nullptr);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const auto &v = Views();
    const std::string detail = std::string("Journal: ") + std::strerror(ENOSPC) +
                               "; the journal may end in a partial line";
    EXPECT_EQ(VText(v[form_q + 1], 21, 2, 1 + static_cast<int>(detail.size())), detail);
    // The question below it as for any journal that cannot be written.
    const std::string question = VText(v[form_q + 1], 22, 2, 77);
    EXPECT_EQ(
        question.rfind(std::string("Journal: ") + std::strerror(ENOSPC) + ": cannot write ", 0), 0u)
        << question;
    EXPECT_NE(question.find(". Save without it? (Y/N)"), std::string::npos) << question;
    const std::string kept = "Not saved without the journal; Q asks again, Esc leaves unsaved.";
    EXPECT_EQ(VText(v[form_q + 2], 22, 2, 1 + static_cast<int>(kept.size())), kept);
    EXPECT_EQ(VText(v[form_q + 2], 21, 2, 1 + static_cast<int>(detail.size())).find("partial"),
              std::string::npos)
        << "the row above is put back";
    EXPECT_EQ(VText(v[form_q + 4], 22, 2, 27), "Saved player/users.dat #1.");
    const Bytes now = dir.Read("player/users.dat");
    EXPECT_EQ(MemberGet(M("data.gold"), now.data() + REC), 5000);
    // The half line stays a line of its own; the entry of the save that wrote follows it.
    const std::string text = Contents(JournalPath()).value_or("");
    const size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    JournalEntry e;
    std::string why;
    EXPECT_EQ(JournalParse(text.substr(0, nl), e, why, nullptr), JOURNAL_LINE_BAD);
    const size_t next = text.find('\n', nl + 1);
    ASSERT_NE(next, std::string::npos);
    ASSERT_EQ(JournalParse(text.substr(nl + 1, next - nl - 1), e, why, nullptr), JOURNAL_LINE_ENTRY)
        << why;
    EXPECT_EQ(e.record, 1);
    EXPECT_EQ(e.after, Bytes(now.begin() + REC, now.begin() + 2 * REC));
}

// The record written, its confirmation torn and not cut back: the notice says so.
TEST(SweepEditor, AConfirmationLeftAsAPartialLineIsToldInTheNotice) {
    TempDir dir;
    ResetScreen();
    ClearJournal();
    dir.Write("player/users.dat", PlayerFile(RECORDS));
    dir.Write("player/items.dun", ItemsFile(RECORDS));
    dir.Write("player/bank.dat", BankFile(RECORDS));
    const std::vector<int> keys = std::vector<int>{KEY_DOWN, KEY_ENTER} + Times(KEY_DOWN, 6) +
                                  std::vector<int>{KEY_ENTER} + Typed("5000") +
                                  std::vector<int>{KEY_ENTER, 'q', 'q'};
    ScriptViews(keys);
    static SysIo io;
    io.write = TearingWrite;
    io.ftruncate = UncuttableFtruncate;
    g_torn = g_tearing = false;
    g_tear = "{\"outcome_of\":";
    SysSetIo(&io);
    PlayerEdit();
    SysSetIo(nullptr);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    ASSERT_TRUE(g_torn);
    const std::string told =
        "Saved player/users.dat #1, but the journal may end in a partial line.";
    EXPECT_EQ(VText(Views().back(), 22, 2, 1 + static_cast<int>(told.size())), told);
    const Bytes now = dir.Read("player/users.dat");
    EXPECT_EQ(MemberGet(M("data.gold"), now.data() + REC), 5000);
}

}  // namespace
