// The edit journal: JSON Lines appended under an exclusive lock and flushed before the
// record write that they describe; read back by qeltool history and undo.
#include "data/journal.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "data/json.h"
#include "data/sysio.h"

namespace {

// Keeps a per-user log of record changes, with the image before and after each one, and reads it
// back. A writer calls JournalOpen, which walks to the folder, opens and locks the file and works
// out the next id, then JournalAdd and later JournalOutcome, then JournalClose, which gives up the
// lock. JournalAppend and JournalMark each do one such round. Both kinds of line go through
// AppendText, whose cutting back after a failure is sound only while the lock is held. Reading
// takes no lock: JournalLines splits the bytes into lines, JournalParse checks one line, and
// JournalFold attaches an outcome to its entry.
int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

// Read once per JournalAdd or JournalOutcome call, so the lines of one call share one time.
// JournalSetClock replaces it, and a null there brings back SystemNow.
int64_t (*clock_fn)() = SystemNow;

// UTC to the second, so the texts also sort by time. A time that cannot be converted gives the
// same text as t = 0 instead of an error, so an append does not fail over its clock.
std::string TimeText(int64_t t) {
    const auto tt = static_cast<time_t>(t);
    struct tm tm;
    char buf[32];
    if (!gmtime_r(&tt, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return "1970-01-01T00:00:00Z";
    return buf;
}

// Starts with a comma, so the first member of each object has to be written by hand before it. The
// key goes out unescaped and must need no escapes; the value is escaped by JsonQuote.
void Field(std::string &out, const char *key, const std::string &v) {
    out += ",\"";
    out += key;
    out += "\":";
    JsonQuote(out, v);
}

void Field(std::string &out, const char *key, int64_t v) {
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(v);
}

// A relative XDG_STATE_HOME or HOME is passed over, since OpenDir walks from "/" and the journal
// would otherwise depend on the working directory. Without a usable HOME the password entry of the
// real uid decides, and "/" stands in when that has none.
std::string Dir() {
    const char *xdg = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const struct passwd *pw = ::getpwuid(::getuid());
            home = pw && pw->pw_dir ? pw->pw_dir : "/";
        }
        base = std::string(home) + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/qeleditor";
}

// Reads the digits of t from i on into v; false when they make a number beyond 63 bits.
bool Digits(std::string_view t, size_t &i, int64_t &v) {
    v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++) {
        const int d = t[i] - '0';
        if (v > (INT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    return true;
}

// Returns err so that a caller can fail in one statement. The error is passed in, not read from
// errno here, because a close in between may have changed errno.
int Fail(int err, const std::string &what, std::string &why) {
    why = what + ": " + std::strerror(err);
    return err;
}

// What is wrong with a journal folder or file st that the user would not be alone in
// controlling ("" when nothing).
std::string Untrusted(const struct stat &st) {
    // Compared with the effective uid, the one that new files are made under. Mere read access for
    // others is no reason to refuse: mode 0664 is refused here, while 0644 passes and is narrowed
    // by the caller.
    if (st.st_uid != ::geteuid())
        return "it belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
               std::to_string(::geteuid()) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to it";
    return "";
}

// The one place that gives EPERM for a matter of trust, so that links, foreign owners and loose
// modes all read alike to the user.
int Refuse(const std::string &path, const std::string &what, std::string &why) {
    why = path + ": " + what + "; the journal is kept only where you alone control it";
    return EPERM;
}

// What is wrong with a folder above the journal's own that would let someone other than
// the user or root change what the path below it names ("" when nothing): as a login
// daemon's strict modes judge the path to a user's keys. A folder everyone may write to
// with the sticky bit (/tmp) lets no one rename or remove another's entries.
std::string UntrustedAbove(const struct stat &st) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return "it belongs to uid " + std::to_string(st.st_uid) + ", neither root nor you (uid " +
               std::to_string(::geteuid()) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return "others may write to it and it has no sticky bit";
    return "";
}

// Symbolic links followed on the way to the journal's folder, at most (as the kernel's).
constexpr int MAX_LINKS = 40;

// The walk of OpenDir: the folder reached so far (fd, at) and the components still to walk,
// the next one last (a link's target goes on top).
struct FolderWalk {
    const std::string &path;
    bool create;
    std::string &why;
    int fd = -1;
    std::string at;  // the folder fd is, as a path
    std::vector<std::string> todo;
    int links = 0;

    // Puts the components of p on top of what is left to walk.
    void Push(const std::string &p) {
        std::vector<std::string> parts;
        size_t i = 0;
        while (i <= p.size()) {
            size_t slash = p.find('/', i);
            if (slash == std::string::npos) slash = p.size();
            if (slash > i && p.compare(i, slash - i, ".") != 0)
                parts.push_back(p.substr(i, slash - i));
            i = slash + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    }
    int CloseFail(int err, const std::string &what) {
        Sys().close(fd);
        return Fail(err, what, why);
    }
    int CloseRefuse(const std::string &where, const std::string &what) {
        Sys().close(fd);
        return Refuse(where.empty() ? "/" : where, what, why);
    }
    // Starts over at "/" (the walk's start, and an absolute link's).
    int FromRoot() {
        fd = Sys().open("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) return Fail(errno, "cannot open /", why);
        at.clear();
        return 0;
    }
    int OpenChild(const std::string &name) {
        return Sys().openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    // Makes the missing folder name in fd (0700), its name flushed into fd; then opens it.
    int MakeChild(const std::string &name, const std::string &here, int &next) {
        if (Sys().mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST)
            return CloseFail(errno, "cannot make " + here);
        // The new folder's name must reach the disk with the journal in it.
        const int parent = Sys().openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (parent >= 0) {
            Sys().fsync(parent);
            Sys().close(parent);
        }
        next = OpenChild(name);
        return 0;
    }
    // name in fd could not be opened as a folder (err): a link that may be followed is put
    // on top of the walk (followed true); else the failure, or 0 with followed false for a
    // missing folder that is not to be made.
    int NotAFolder(const std::string &name, const std::string &here, bool last, int err,
                   bool &followed) {
        followed = false;
        struct stat st;
        const bool link =
            Sys().fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (link && last)
            return CloseRefuse(here, "a symbolic link, which the journal does not follow");
        if (!link) {
            Sys().close(fd);
            if (err == ENOENT && !create) return 0;
            if (err == ENOTDIR) return Fail(err, "cannot make " + path, why);
            return Fail(err, "cannot open " + here, why);
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return CloseRefuse(here, "a symbolic link that belongs to uid " +
                                         std::to_string(st.st_uid) + ", neither root nor you");
        char target[PATH_MAX];
        const ssize_t n = Sys().readlinkat(fd, name.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target || ++links > MAX_LINKS)
            return CloseFail(n <= 0 ? errno : ELOOP, "cannot follow " + here);
        const std::string to(target, static_cast<size_t>(n));
        if (to[0] == '/') {
            Sys().close(fd);
            if (const int e = FromRoot()) return e;
        }
        Push(to);
        followed = true;
        return 0;
    }
    // The journal's own folder, reached: the user's alone, and private.
    int Finish(int &dfd) {
        struct stat st;
        if (Sys().fstat(fd, &st) != 0) return CloseFail(errno, "cannot read " + path);
        const std::string wrong = Untrusted(st);
        if (!wrong.empty()) {
            Sys().close(fd);
            return Refuse(path, wrong, why);
        }
        if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            // Entries hold whole records: no one else is to list or read them.
            const int real = Sys().openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
            if (real < 0 || Sys().fchmod(real, st.st_mode & 0700) != 0) {
                const int err = errno;
                if (real >= 0) Sys().close(real);
                return CloseFail(err, "cannot make " + path + " private");
            }
            Sys().close(real);
        }
        dfd = fd;
        return 0;
    }
};

// Opens the folder at path one component at a time from "/"; missing folders are made
// (0700, each flushed into its parent) when create. Every folder on the way must belong to
// root or the user and be writable by no one else (but for the sticky bit); a symbolic
// link on the way is followed when it belongs to root or the user, its target then walked
// by the same rules. The journal's own folder is no link and is the user's alone: read
// access for others is taken away, write access refuses it. dfd receives the folder (-1
// with 0 returned when !create and it does not exist).
int OpenDir(const std::string &path, bool create, int &dfd, std::string &why) {
    dfd = -1;
    FolderWalk w{path, create, why, -1, {}, {}, 0};
    if (const int e = w.FromRoot()) return e;
    w.Push(path);
    struct stat st;
    if (Sys().fstat(w.fd, &st) == 0 && !UntrustedAbove(st).empty())
        return w.CloseRefuse("/", UntrustedAbove(st));
    while (!w.todo.empty()) {
        const std::string name = w.todo.back();
        w.todo.pop_back();
        // Links are pushed above what is left of the path, so the last is its own folder.
        const bool last = w.todo.empty();
        const std::string here = name == ".." ? w.at.substr(0, w.at.rfind('/')) : w.at + "/" + name;
        int next = w.OpenChild(name);
        if (next < 0 && errno == ENOENT && create)
            if (const int e = w.MakeChild(name, here, next)) return e;
        if (next < 0) {
            bool followed = false;
            if (const int e = w.NotAFolder(name, here, last, errno, followed)) return e;
            if (!followed) return 0;  // missing, and not to be made
            continue;
        }
        Sys().close(w.fd);
        w.fd = next;
        w.at = here;
        if (last) break;
        if (Sys().fstat(w.fd, &st) != 0) return w.CloseFail(errno, "cannot read " + w.at);
        const std::string wrong = UntrustedAbove(st);
        if (!wrong.empty()) return w.CloseRefuse(w.at, wrong);
    }
    return w.Finish(dfd);
}

// Opens the journal file in its folder dfd by the same trust: fd -1 with 0 returned when
// it does not exist and flags hold no O_CREAT.
int OpenFile(int dfd, const std::string &path, int flags, int &fd, std::string &why) {
    fd = Sys().openat(dfd, "journal.jsonl", flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                      0600);
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        if (Sys().fstatat(dfd, "journal.jsonl", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode))
                return Refuse(path, "a symbolic link, which the journal does not follow", why);
            if (S_ISDIR(st.st_mode))
                return Fail(EISDIR, path + " is a folder, not the journal", why);
        }
        if (err == ENOENT && !(flags & O_CREAT)) return 0;
        return Fail(err, "cannot open " + path, why);
    }
    struct stat st;
    std::string wrong;
    if (Sys().fstat(fd, &st) != 0) {
        const int err = errno;
        Sys().close(fd);
        fd = -1;
        return Fail(err, "cannot read " + path, why);
    }
    if (!S_ISREG(st.st_mode)) {
        Sys().close(fd);
        fd = -1;
        return Fail(EINVAL, path + " is not a regular file", why);
    }
    wrong = Untrusted(st);
    if (!wrong.empty()) {
        Sys().close(fd);
        fd = -1;
        return Refuse(path, wrong, why);
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) && Sys().fchmod(fd, st.st_mode & 0700) != 0) {
        const int err = errno;
        Sys().close(fd);
        fd = -1;
        return Fail(err, "cannot make " + path + " private", why);
    }
    Sys().fcntl(fd, F_SETFL, Sys().fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    return 0;
}

// The largest id in the journal from offset from on (0 when none).
int LargestId(int fd, off_t from, int64_t &largest) {
    JournalLines lines(fd, from);
    largest = 0;
    int r;
    while ((r = lines.Next()) > 0) {
        // A line whose id leaves none to follow is refused where it is read, not followed.
        const int64_t id = JournalLineId(lines.line);
        if (id <= JOURNAL_MAX_ID) largest = std::max(largest, id);
    }
    return r < 0 ? lines.err : 0;
}

// The next id is kept beside the journal with the journal's size and inode when it was
// written, so that an append reads only what was added since (nothing, normally) and never
// the whole journal. A missing or stale note is made anew from the journal.
constexpr const char *NEXT_ID_FILE = "journal.next";

int NextId(int dfd, int fd, const struct stat &st, int64_t &next) {
    int64_t noted = 0;
    long long size = -1;
    unsigned long long ino = 0;
    const int nfd =
        Sys().openat(dfd, NEXT_ID_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
    if (nfd >= 0) {
        char buf[96] = {};
        struct stat nst;
        const ssize_t n =
            Sys().fstat(nfd, &nst) == 0 && S_ISREG(nst.st_mode) && Untrusted(nst).empty()
                ? Sys().pread(nfd, buf, sizeof buf - 1, 0)
                : -1;
        Sys().close(nfd);
        const std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
        size_t i = 0;
        int64_t id = 0, sz = 0, in = 0;
        auto number = [&](int64_t &v) {
            while (i < text.size() && text[i] == ' ') i++;
            const size_t at = i;
            return Digits(text, i, v) && i > at;
        };
        // A note naming an id past the last one is no note of ours.
        if (number(id) && number(sz) && number(in) && id >= 1 && id <= JOURNAL_MAX_ID + 1) {
            noted = id;
            size = sz;
            ino = static_cast<unsigned long long>(in);
        }
    }
    // The note reads from where it was written when the journal is that file, at least
    // that long; either way its id stands: a journal emptied or replaced since never
    // gives out an id again that the note says was given.
    off_t from = 0;
    if (size >= 0 && ino == static_cast<unsigned long long>(st.st_ino) && size <= st.st_size)
        from = static_cast<off_t>(size);
    int64_t largest = 0;
    if (from < st.st_size) {
        const int err = LargestId(fd, from, largest);
        if (err) return err;
    }
    next = std::max(noted, largest + 1);
    return 0;
}

void NoteNextId(int dfd, int64_t next, off_t size, ino_t ino) {
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "%lld %lld %llu\n", static_cast<long long>(next),
                                static_cast<long long>(size), static_cast<unsigned long long>(ino));
    const int nfd = Sys().openat(dfd, NEXT_ID_FILE,
                                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (nfd < 0) return;
    struct stat nst;
    // A note that cannot be trusted or written is made anew from the journal next time.
    if (Sys().fstat(nfd, &nst) == 0 && S_ISREG(nst.st_mode) && Untrusted(nst).empty() &&
        Sys().pwrite(nfd, buf, static_cast<size_t>(n), 0) == n) {
        if (Sys().ftruncate(nfd, n) != 0) {
        }
    }
    Sys().close(nfd);
}

// Up to max bytes of the file at path (a file of /proc), "" when it cannot be read.
std::string Contents(const std::string &path, size_t max) {
    std::string text;
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return text;
    char buf[4096];
    while (text.size() < max) {
        const ssize_t n = Sys().read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    Sys().close(fd);
    return text;
}

// Who holds the lock on the open file fd, from the kernel's list of locks: the holder's
// command line and pid, or "" when it cannot be learnt.
std::string Holder(int fd) {
    struct stat st;
    if (Sys().fstat(fd, &st) != 0) return "";
    const std::string locks = Contents("/proc/locks", 1 << 20);
    long pid = 0;
    const std::string ino = ":" + std::to_string(static_cast<unsigned long long>(st.st_ino));
    for (size_t at = 0; !pid && at < locks.size();) {
        size_t end = locks.find('\n', at);
        if (end == std::string::npos) end = locks.size();
        const std::string line = locks.substr(at, end - at);
        at = end + 1;
        if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
        char kind[16], adv[16], mode[16], dev[64];
        long p = 0;
        if (std::sscanf(line.c_str(), "%*s %15s %15s %15s %ld %63s", kind, adv, mode, &p, dev) != 5)
            continue;
        const std::string d = dev;
        if (std::strcmp(kind, "FLOCK") == 0 && d.size() > ino.size() &&
            d.compare(d.size() - ino.size(), ino.size(), ino) == 0)
            pid = p;
    }
    if (pid <= 0) return "";
    std::string cmd;
    const std::string args = Contents("/proc/" + std::to_string(pid) + "/cmdline", 512);
    {
        const char *buf = args.data();
        const size_t n = std::min<size_t>(args.size(), 512);
        // The program's name (without its folder) and its first two arguments.
        int words = 0;
        for (size_t i = 0; i < n && words < 3; i++) {
            if (buf[i] == '\0') {
                words++;
                if (words < 3) cmd += ' ';
                continue;
            }
            if (buf[i] == '/' && words == 0)
                cmd.clear();
            else
                cmd += buf[i];
        }
        while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
        if (cmd.size() > 30) cmd = cmd.substr(0, 27) + "...";
    }
    return (cmd.empty() ? "" : cmd + " ") + "(pid " + std::to_string(pid) + ")";
}

double Since(const struct timespec &t0) {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) / 1e9;
}

// Takes the lock on fd, waiting as w says; 0, EWOULDBLOCK when given up, or an errno.
int Lock(int fd, const LockWait &w, std::string &holder) {
    struct timespec t0;
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    double asked = -1;
    for (;;) {
        if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        const double waited = Since(t0);
        // The holder is looked up now and then, not at every try.
        if (asked < 0 || waited - asked >= 0.5) {
            holder = Holder(fd);
            asked = waited;
        }
        if (w.seconds >= 0 && waited >= w.seconds) return EWOULDBLOCK;
        if (w.poll && !w.poll(w.ctx, waited, holder)) return EWOULDBLOCK;
        const struct timespec nap = {0, 5 * 1000 * 1000};
        ::nanosleep(&nap, nullptr);
    }
}

// Cuts the journal back to size after a failed append, so that no entry stands for a write
// that will not happen; fails with err (the append's failure) and what, told the cut-back
// failed too when it did.
int CutBack(Journal &j, off_t size, int err, const std::string &what, std::string &why) {
    int r;
    do {
        r = Sys().ftruncate(j.fd, size);
    } while (r != 0 && errno == EINTR);
    Fail(err, what, why);
    if (r != 0) why += JOURNAL_NOT_CUT_BACK;
    return err;
}

// Appends text (whole lines) and flushes it; on failure the journal is cut back to its
// length before.
int AppendText(Journal &j, const std::string &text, std::string &why, bool flush = true) {
    struct stat st;
    if (Sys().fstat(j.fd, &st) != 0) return Fail(errno, "cannot read " + j.path, why);
    const std::string cannot_write = "cannot write " + j.path;
    const char nl = '\n';
    if (st.st_size > 0) {
        char last = '\n';
        const ssize_t r = Sys().pread(j.fd, &last, 1, st.st_size - 1);
        if (r != 1) return Fail(r < 0 ? errno : EIO, "cannot read " + j.path, why);
        // A line cut short by a crash stays a line of its own.
        if (last != '\n') {
            ssize_t w;
            do {
                w = Sys().write(j.fd, &nl, 1);
            } while (w < 0 && errno == EINTR);
            if (w != 1) return CutBack(j, st.st_size, w < 0 ? errno : EIO, cannot_write, why);
        }
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = Sys().write(j.fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return CutBack(j, st.st_size, w < 0 ? errno : EIO, cannot_write, why);
        done += static_cast<size_t>(w);
    }
    if (flush) {
        int r;
        do {
            r = Sys().fsync(j.fd);
        } while (r != 0 && errno == EINTR);
        if (r != 0) return CutBack(j, st.st_size, errno, "cannot flush " + j.path, why);
    }
    if (st.st_size == 0) {
        // A new file: its directory entry must reach the disk too.
        const int real = Sys().openat(j.dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (real >= 0) {
            Sys().fsync(real);
            Sys().close(real);
        }
    }
    NoteNextId(j.dfd, j.next, st.st_size + static_cast<off_t>(done), st.st_ino);
    return 0;
}

// The login name, found once per run.
const std::string &User() {
    // JournalAdd may ask for this once per entry of a large batch, and the lookups behind it can
    // be slow.
    static const std::string user = JournalUser();
    return user;
}

// Appends bytes as a JSON string of hex digits (which need no escapes).
void HexField(std::string &s, const char *key, const std::vector<unsigned char> &b) {
    static const char digits[] = "0123456789abcdef";
    s += ",\"";
    s += key;
    s += "\":\"";
    const size_t at = s.size();
    // The room is made in one step and filled through a pointer. The pointer is taken after the
    // resize, which may move the string. Bytes 0x0a 0xff add 0aff.
    s.resize(at + 2 * b.size());
    char *o = s.data() + at;
    for (unsigned char c : b) {
        *o++ = digits[c >> 4];
        *o++ = digits[c & 15];
    }
    s += '"';
}

// Appends the line of entry e to s.
void EntryLine(std::string &s, const JournalEntry &e) {
    // "id" has to stay first and in exactly this spelling: JournalLineId knows an entry by these
    // opening bytes and otherwise parses the whole line.
    s += "{\"id\":";
    s += std::to_string(e.id);
    Field(s, "time", e.time);
    Field(s, "user", e.user);
    // "file" stands before the images so that JournalParse, given a want filter, can leave a
    // foreign entry before it reaches the long hex texts.
    Field(s, "file", e.file);
    if (!e.kind.empty()) Field(s, "kind", e.kind);
    Field(s, "record", e.record);
    // An ino of 0 stands for no known file identity; dev means nothing without it, so the two are
    // written or left out together.
    if (e.ino) {
        Field(s, "dev", static_cast<int64_t>(e.dev));
        Field(s, "ino", static_cast<int64_t>(e.ino));
    }
    if (e.undoes) Field(s, "undoes", e.undoes);
    HexField(s, "before", e.before);
    HexField(s, "after", e.after);
    if (e.confirm) Field(s, "confirm", int64_t{1});
    s += "}\n";
}

}  // namespace

// The path for messages and display. Opening goes through OpenDir and OpenFile, which apply the
// checks.
std::string JournalPath() { return Dir() + "/journal.jsonl"; }

bool JournalNotCutBack(const std::string &why) {
    const size_t n = std::strlen(JOURNAL_NOT_CUT_BACK);
    return why.size() >= n && why.compare(why.size() - n, n, JOURNAL_NOT_CUT_BACK) == 0;
}

void JsonQuote(std::string &out, const std::string &s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void JournalSetClock(int64_t (*now)()) { clock_fn = now ? now : SystemNow; }

// The login name comes first because it stays that of the person logged in even when the process
// runs under another uid. The password entry is next, then the bare number, so the result is not
// empty.
std::string JournalUser() {
    char name[256];
    if (::getlogin_r(name, sizeof name) == 0 && name[0]) return name;
    if (const struct passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_name && pw->pw_name[0])
        return pw->pw_name;
    return "uid " + std::to_string(::getuid());
}

std::string HexOf(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; i++) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

// Takes either case and refuses an odd length or any other character; out may then hold the bytes
// read so far. An empty text is accepted and gives no bytes, so a caller that needs some must
// check.
bool BytesOfHex(const std::string &hex, std::vector<unsigned char> &out) {
    out.clear();
    if (hex.size() % 2) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

int JournalOpen(Journal &j, const LockWait *w, std::string &holder, std::string &why) {
    JournalClose(j);
    holder.clear();
    const std::string dir = Dir();
    j.path = dir + "/journal.jsonl";
    int err = OpenDir(dir, true, j.dfd, why);
    if (err) return err;
    err = OpenFile(j.dfd, j.path, O_RDWR | O_APPEND | O_CREAT, j.fd, why);
    if (err) {
        JournalClose(j);
        return err;
    }
    const LockWait plain;
    err = Lock(j.fd, w ? *w : plain, holder);
    if (err) {
        const std::string path = j.path;
        JournalClose(j);
        if (err == EWOULDBLOCK) {
            why = path + " is locked" + (holder.empty() ? "" : " by " + holder);
            return err;
        }
        return Fail(err, "cannot lock " + path, why);
    }
    // Under the lock: another writer may have appended while we waited.
    struct stat st;
    if (Sys().fstat(j.fd, &st) != 0) {
        err = errno;
        JournalClose(j);
        return Fail(err, "cannot read " + j.path, why);
    }
    err = NextId(j.dfd, j.fd, st, j.next);
    if (err) {
        JournalClose(j);
        return Fail(err, "cannot read " + j.path, why);
    }
    return 0;
}

void JournalClose(Journal &j) {
    if (j.fd >= 0) Sys().close(j.fd);  // closing lets go of the lock
    if (j.dfd >= 0) Sys().close(j.dfd);
    j.fd = j.dfd = -1;
}

int JournalAdd(Journal &j, JournalEntry *es, size_t n, std::string &why) {
    if (j.fd < 0) return Fail(EBADF, "the journal is not open", why);
    if (n > static_cast<uint64_t>(JOURNAL_MAX_ID - j.next + 1)) {
        why = j.path + ": its ids are used up (the last is " + std::to_string(JOURNAL_MAX_ID) +
              "); move it and journal.next aside to begin a new journal";
        return EOVERFLOW;
    }
    const std::string now = TimeText(clock_fn());
    std::string text;
    if (n) text.reserve(n * (4 * es[0].before.size() + es[0].file.size() + 160));
    for (size_t i = 0; i < n; i++) {
        es[i].id = j.next + static_cast<int64_t>(i);
        es[i].time = now;
        if (es[i].user.empty()) es[i].user = User();
        EntryLine(text, es[i]);
    }
    // The note of the next id, written with the lines, must be past them.
    j.next += static_cast<int64_t>(n);
    const int err = AppendText(j, text, why);
    if (err) {
        j.next -= static_cast<int64_t>(n);
        for (size_t i = 0; i < n; i++) es[i].id = 0;
        return err;
    }
    return 0;
}

// Adds lines and does not touch the entries themselves, since the journal only grows. Without
// flush the lines may be lost in a power failure, which leaves the entries there but unconfirmed.
int JournalOutcome(Journal &j, const int64_t *ids, size_t n, const char *outcome,
                   const std::string &reason, std::string &why, bool flush) {
    if (j.fd < 0) return Fail(EBADF, "the journal is not open", why);
    if (n == 0) return 0;
    const std::string now = TimeText(clock_fn());
    std::string text;
    // A run of consecutive ids is one line: a batch's confirmation is a line or a few.
    for (size_t i = 0; i < n;) {
        // Ids 5, 6, 7, 9 give two lines: one for 5 through 7 and one for 9. Runs are seen only
        // between neighbours, so ids out of order are still recorded, in more lines.
        size_t e = i;
        while (e + 1 < n && ids[e + 1] == ids[e] + 1) e++;
        std::string s = "{\"outcome_of\":" + std::to_string(ids[i]);
        if (e > i) Field(s, "through", ids[e]);
        Field(s, "time", now);
        Field(s, "outcome", outcome);
        if (!reason.empty()) Field(s, "reason", reason);
        text += s + "}\n";
        i = e + 1;
    }
    return AppendText(j, text, why, flush);
}

int JournalMark(int64_t id, const char *outcome, const char *reason, std::string &why) {
    Journal j;
    std::string holder;
    int err = JournalOpen(j, nullptr, holder, why);
    if (!err) err = JournalOutcome(j, &id, 1, outcome, reason ? reason : "", why);
    JournalClose(j);
    return err;
}

int JournalOpenRead(int &fd, std::string &why) {
    fd = -1;
    const std::string dir = Dir();
    int dfd;
    int err = OpenDir(dir, false, dfd, why);
    if (err || dfd < 0) return err;
    err = OpenFile(dfd, dir + "/journal.jsonl", O_RDONLY, fd, why);
    Sys().close(dfd);
    return err;
}

int JournalLastOf(const std::string &file, JournalEntry &e, bool &found, std::string &why) {
    found = false;
    int fd;
    int err = JournalOpenRead(fd, why);
    if (err || fd < 0) return err;
    const off_t end = Sys().lseek(fd, 0, SEEK_END);
    if (end < 0) {
        err = errno;
        Sys().close(fd);
        return Fail(err, "cannot read " + JournalPath(), why);
    }
    const std::function<bool(const std::string &)> want = [&](const std::string &f) {
        return f == file;
    };
    // Pieces from the end back; `rest` is the start of the piece after, up to its first line
    // end: a line whose beginning is in the piece before.
    constexpr off_t PIECE = 1 << 20;
    std::string buf, rest;
    off_t pos = end;
    auto look = [&](std::string_view line) {
        std::string w;
        return !line.empty() && JournalParse(line, e, w, &want) == JOURNAL_LINE_ENTRY;
    };
    while (pos > 0 && end - pos < JOURNAL_BACK_BYTES && !found) {
        const off_t n = std::min(PIECE, pos);
        pos -= n;
        buf.resize(static_cast<size_t>(n));
        size_t got = 0;
        while (got < buf.size()) {
            const ssize_t r =
                Sys().pread(fd, buf.data() + got, buf.size() - got, pos + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                err = r < 0 ? errno : EIO;
                Sys().close(fd);
                return Fail(err, "cannot read " + JournalPath(), why);
            }
            got += static_cast<size_t>(r);
        }
        buf += rest;
        size_t stop = buf.size();
        while (!found && stop > 0) {
            const size_t nl = buf.rfind('\n', stop - 1);
            if (nl == std::string::npos) break;
            found = look(std::string_view(buf).substr(nl + 1, stop - nl - 1));
            stop = nl;
        }
        rest.assign(buf, 0, stop);
        if (!found && pos == 0) found = look(rest);
        // A line longer than any entry is none: it is not carried on.
        if (rest.size() > JOURNAL_MAX_LINE) rest.clear();
    }
    Sys().close(fd);
    return 0;
}

JournalLines::JournalLines(int fd, off_t from) : fd_(fd), at_(from) {}

int JournalLines::Next() {
    for (;;) {
        const char *b = buf_.data() + pos_;
        const void *nl = pos_ < end_ ? std::memchr(b, '\n', end_ - pos_) : nullptr;
        if (nl || (eof_ && pos_ < end_)) {
            const size_t n =
                nl ? static_cast<size_t>(static_cast<const char *>(nl) - b) : end_ - pos_;
            number++;
            offset = at_;
            line = std::string_view(b, n);
            too_long = skipping_;
            if (skipping_) line = {};
            skipping_ = false;
            const size_t used = n + (nl ? 1 : 0);
            pos_ += used;
            at_ += static_cast<off_t>(used);
            if (too_long) {
                offset = long_at_;
                length = static_cast<size_t>(at_ - long_at_) - (nl ? 1 : 0);
            } else {
                length = n;
            }
            return 1;
        }
        if (eof_) return 0;
        if (end_ - pos_ >= JOURNAL_MAX_LINE) {
            // Too long to be an entry: dropped as it is read, reported by its number.
            if (!skipping_) long_at_ = at_;
            skipping_ = true;
            at_ += static_cast<off_t>(end_ - pos_);
            pos_ = end_;
        }
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (buf_.size() < JOURNAL_MAX_LINE + 65536) buf_.resize(JOURNAL_MAX_LINE + 65536);
        const ssize_t r = Sys().read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            err = errno;
            return -1;
        }
        if (r == 0) eof_ = true;
        end_ += static_cast<size_t>(r);
    }
}

namespace {

// The members of a journal line, as its writer names them.
enum LineKey {
    ID,
    TIME,
    USER,
    FILE_,
    RECORD,
    UNDOES,
    BEFORE,
    AFTER,
    DEV,
    INO,
    KIND,
    OUTCOME_OF,
    OUTCOME,
    REASON,
    THROUGH,
    CONFIRM,
    KEYS
};
const char *const KEY_NAMES[KEYS] = {
    "id",  "time", "user", "file",       "record",  "undoes", "before",  "after",
    "dev", "ino",  "kind", "outcome_of", "outcome", "reason", "through", "confirm"};

bool IsNumberKey(int key) {
    return key == ID || key == RECORD || key == UNDOES || key == DEV || key == INO ||
           key == OUTCOME_OF || key == THROUGH || key == CONFIRM;
}

std::string Quoted(int key) { return std::string("\"") + KEY_NAMES[key] + "\""; }

// What a line's members said, as they are read.
struct LineRead {
    unsigned seen = 0;  // a bit for each key given
    std::string before_hex, after_hex;
    bool Has(int key) const { return (seen & (1u << key)) != 0; }
};

// Stores the number t of member key into e; false (why) when it is no whole number that
// member may hold.
bool TakeNumber(int key, std::string_view t, JournalEntry &e, std::string &why) {
    int64_t v = 0;
    size_t i = 0;
    const bool neg = !t.empty() && t[0] == '-';
    if (neg) i++;
    const bool fits = Digits(t, i, v);
    if (!fits || i != t.size() || (neg && key != RECORD && key != UNDOES)) {
        why = Quoted(key) + " is not a whole number" + (fits ? "" : " of 63 bits");
        return false;
    }
    if ((key == ID || key == OUTCOME_OF || key == THROUGH) && v > JOURNAL_MAX_ID) {
        why = Quoted(key) + " " + std::to_string(v) + " leaves no id to follow it";
        return false;
    }
    v = neg ? -v : v;
    switch (key) {
        case ID: e.id = v; break;
        case RECORD: e.record = v; break;
        case UNDOES: e.undoes = v; break;
        case DEV: e.dev = static_cast<uint64_t>(v); break;
        case INO: e.ino = static_cast<uint64_t>(v); break;
        case THROUGH: e.through = v; break;
        case CONFIRM: e.confirm = v != 0; break;
        default: e.id = v; break;  // OUTCOME_OF
    }
    return true;
}

// Stores the text t of member key into e (the images as hex, into r).
void TakeText(int key, std::string_view t, JournalEntry &e, LineRead &r) {
    switch (key) {
        case TIME: e.time = t; break;
        case USER: e.user = t; break;
        case FILE_: e.file = t; break;
        case BEFORE: r.before_hex = t; break;
        case AFTER: r.after_hex = t; break;
        case KIND: e.kind = t; break;
        case OUTCOME: e.outcome = t; break;
        default: e.reason = t; break;  // REASON
    }
}

// Reads the members of the object up to its end into e and r: JOURNAL_LINE_ENTRY when
// they are read (what they make is judged after), JOURNAL_LINE_OTHER at a file want
// refuses, JOURNAL_LINE_BAD (why) at a member that cannot be one.
int ReadMembers(JsonReader &j, JournalEntry &e, LineRead &r, std::string &why,
                const std::function<bool(const std::string &)> *want) {
    for (;;) {
        JsonKind k = j.Next();
        if (k == JSON_OBJECT_END) return JOURNAL_LINE_ENTRY;
        if (k != JSON_KEY) {
            why = k == JSON_ERROR ? j.Why() : "not a journal line";
            return JOURNAL_LINE_BAD;
        }
        int key = KEYS;
        for (int i = 0; i < KEYS; i++)
            if (j.Text() == KEY_NAMES[i]) key = i;
        if (key != KEYS && r.Has(key)) {
            why = Quoted(key) + " is given twice";
            return JOURNAL_LINE_BAD;
        }
        if (key != KEYS) r.seen |= 1u << key;
        k = j.Next();
        if (k == JSON_ERROR) {
            why = j.Why();
            return JOURNAL_LINE_BAD;
        }
        if (key == KEYS) continue;  // a member of a later version: not ours to judge
        const bool number = IsNumberKey(key);
        if (number ? k != JSON_NUMBER : k != JSON_STRING) {
            why = Quoted(key) + " is not " + (number ? "a number" : "a text");
            return JOURNAL_LINE_BAD;
        }
        if (number) {
            if (!TakeNumber(key, j.Text(), e, why)) return JOURNAL_LINE_BAD;
            continue;
        }
        TakeText(key, j.Text(), e, r);
        // Another data set's entry: its images are not even looked at.
        if (key == FILE_ && want && !(*want)(e.file)) return JOURNAL_LINE_OTHER;
    }
}

// What a line whose members were read whole is: an outcome, an entry, or neither.
int JudgeLine(JournalEntry &e, const LineRead &r, std::string &why) {
    if (r.Has(OUTCOME_OF)) {
        if (!r.Has(OUTCOME) || e.id <= 0 || (e.through && e.through < e.id)) {
            why = "an outcome without its entry or its word";
            return JOURNAL_LINE_BAD;
        }
        if (!e.through) e.through = e.id;
        return JOURNAL_LINE_OUTCOME;
    }
    for (int need : {ID, FILE_, RECORD, BEFORE, AFTER})
        if (!r.Has(need)) {
            why = "no " + Quoted(need);
            return JOURNAL_LINE_BAD;
        }
    if (e.id <= 0) {
        why = "\"id\" is not above 0";
        return JOURNAL_LINE_BAD;
    }
    if (!BytesOfHex(r.before_hex, e.before) || !BytesOfHex(r.after_hex, e.after)) {
        why = "an image is not hex text";
        return JOURNAL_LINE_BAD;
    }
    if (e.before.size() != e.after.size() || e.before.empty()) {
        why = "the images differ in length or are empty";
        return JOURNAL_LINE_BAD;
    }
    e.outcome.clear();
    e.reason.clear();
    return JOURNAL_LINE_ENTRY;
}

}  // namespace

int JournalParse(std::string_view line, JournalEntry &e, std::string &why,
                 const std::function<bool(const std::string &)> *want) {
    e = JournalEntry{};
    e.confirm = false;  // only an entry that says so promises a confirmation
    JsonReader j(line.data(), line.size(), 1);
    if (j.Next() != JSON_OBJECT) {
        why = "not a JSON object";
        return JOURNAL_LINE_BAD;
    }
    LineRead r;
    const int kind = ReadMembers(j, e, r, why, want);
    if (kind != JOURNAL_LINE_ENTRY) return kind;
    if (j.Next() != JSON_END) {
        why = j.Why().empty() ? "more after the object" : j.Why();
        return JOURNAL_LINE_BAD;
    }
    return JudgeLine(e, r, why);
}

bool JournalOutcomeTakes(bool confirmed, std::string_view now, std::string_view next) {
    // The first outcome holds: a batch's never covers a given-up one.
    if (!confirmed) return true;
    const bool later = next == JOURNAL_REPLACED || next == JOURNAL_NOT_SAVED;
    const bool written = now.empty() || now == JOURNAL_UNFLUSHED || now == JOURNAL_REPLACED;
    return later && written;
}

void JournalFold(JournalEntry &e, const JournalEntry &o) {
    if (!JournalOutcomeTakes(e.confirmed, e.outcome, o.outcome == JOURNAL_WRITTEN ? "" : o.outcome))
        return;
    e.confirmed = true;
    e.outcome = o.outcome == JOURNAL_WRITTEN ? "" : o.outcome;
    e.reason = o.reason;
}

int64_t JournalLineId(std::string_view line) {
    static constexpr std::string_view head = "{\"id\":";
    // The way this program writes an entry; any other spelling of JSON is parsed whole.
    if (line.substr(0, head.size()) == head && line.size() > head.size() &&
        line[head.size()] >= '0' && line[head.size()] <= '9') {
        int64_t v = 0;
        size_t i = head.size();
        return Digits(line, i, v) ? v : 0;
    }
    JournalEntry e;
    std::string why;
    return JournalParse(line, e, why, nullptr) == JOURNAL_LINE_ENTRY ? e.id : 0;
}
