// The edit journal: JSON Lines appended under an exclusive lock and flushed before the
// record write that they describe; read back by qeltool history and undo.
#include "data/journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t (*clock_fn)() = SystemNow;

std::string TimeText(int64_t t) {
    const auto tt = static_cast<time_t>(t);
    struct tm tm;
    char buf[32];
    if (!gmtime_r(&tt, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return "1970-01-01T00:00:00Z";
    return buf;
}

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

// The values of one flat JSON object: strings and integers; other values are skipped.
struct Obj {
    std::map<std::string, std::string> str;
    std::map<std::string, int64_t> num;
};

struct Parser {
    const std::string &s;
    size_t i = 0;
    void Ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) i++;
    }
    bool Eat(char c) {
        Ws();
        if (i < s.size() && s[i] == c) {
            i++;
            return true;
        }
        return false;
    }
    bool String(std::string &out) {
        if (!Eat('"')) return false;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return false;
            c = s[i++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (i + 4 > s.size()) return false;
                    const unsigned long v = std::strtoul(s.substr(i, 4).c_str(), nullptr, 16);
                    i += 4;
                    if (v >= 0x80) return false;  // the journal escapes only control bytes
                    out += static_cast<char>(v);
                    break;
                }
                default: out += c;
            }
        }
        return Eat('"');
    }
    bool Value(Obj &o, const std::string &key) {
        Ws();
        if (i >= s.size()) return false;
        if (s[i] == '"') {
            std::string v;
            if (!String(v)) return false;
            o.str[key] = v;
            return true;
        }
        const size_t start = i;
        if (s[i] == '-') i++;
        const size_t digits = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
        if (i > digits) {
            o.num[key] = std::strtoll(s.substr(start, i - start).c_str(), nullptr, 10);
            return true;
        }
        i = start;
        for (const char *w : {"true", "false", "null"})
            if (s.compare(i, std::strlen(w), w) == 0) {
                i += std::strlen(w);
                return true;
            }
        return false;
    }
    bool Object(Obj &o) {
        if (!Eat('{')) return false;
        if (Eat('}')) return true;
        do {
            std::string key;
            if (!String(key) || !Eat(':') || !Value(o, key)) return false;
        } while (Eat(','));
        if (!Eat('}')) return false;
        Ws();
        return i == s.size();
    }
};

// Creates each missing directory of path with mode 0700.
int MakeDirs(const std::string &path) {
    for (size_t at = 1; at <= path.size(); at++) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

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

int Fail(int err, const std::string &what, std::string &why) {
    why = what + ": " + std::strerror(err);
    return err;
}

// Reads backwards from the end of the open journal to its last entry's id (0 when none,
// -1 when the journal cannot be read: a guess would reuse an id).
int64_t LastId(int fd, off_t size) {
    std::string tail;
    off_t pos = size;
    while (pos > 0) {
        const off_t n = pos < 65536 ? pos : 65536;
        std::string chunk(static_cast<size_t>(n), '\0');
        if (::pread(fd, chunk.data(), static_cast<size_t>(n), pos - n) != n) return -1;
        pos -= n;
        tail = chunk + tail;
        // Whole lines only: the first may have been cut by the chunk (unless at the start).
        size_t end = tail.size();
        while (end > 0) {
            size_t nl = tail.rfind('\n', end - 1);
            const size_t begin = nl == std::string::npos ? 0 : nl + 1;
            if (nl == std::string::npos && pos > 0) break;
            if (tail.compare(begin, 6, "{\"id\":") == 0)
                return std::strtoll(tail.c_str() + begin + 6, nullptr, 10);
            if (begin == 0) break;
            end = nl;
        }
    }
    return 0;
}

// Who holds the lock on the open file fd, from the kernel's list of locks: the holder's
// command line and pid, or "" when it cannot be learnt.
std::string Holder(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return "";
    std::FILE *fp = std::fopen("/proc/locks", "r");
    if (!fp) return "";
    char line[256];
    long pid = 0;
    const std::string ino = ":" + std::to_string(static_cast<unsigned long long>(st.st_ino));
    while (!pid && std::fgets(line, sizeof line, fp)) {
        if (std::strstr(line, "->")) continue;  // a waiter, not a holder
        char kind[16], adv[16], mode[16], dev[64];
        long p = 0;
        if (std::sscanf(line, "%*s %15s %15s %15s %ld %63s", kind, adv, mode, &p, dev) != 5)
            continue;
        const std::string d = dev;
        if (std::strcmp(kind, "FLOCK") == 0 && d.size() > ino.size() &&
            d.compare(d.size() - ino.size(), ino.size(), ino) == 0)
            pid = p;
    }
    std::fclose(fp);
    if (pid <= 0) return "";
    std::string cmd;
    if (std::FILE *c = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "rb")) {
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf, c);
        std::fclose(c);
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
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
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

// Appends text (whole lines) and flushes it; on failure the journal is cut back to its
// length before, so that no entry stands for a write that will not happen.
int AppendText(Journal &j, const std::string &text, std::string &why, bool flush = true) {
    struct stat st;
    if (::fstat(j.fd, &st) != 0) return Fail(errno, "cannot read " + j.path, why);
    const char nl = '\n';
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(j.fd, &last, 1, st.st_size - 1) != 1)
            return Fail(errno ? errno : EIO, "cannot read " + j.path, why);
        // A line cut short by a crash stays a line of its own.
        if (last != '\n' && ::write(j.fd, &nl, 1) != 1) {
            const int err = errno ? errno : EIO;
            if (::ftruncate(j.fd, st.st_size) != 0) {
            }
            return Fail(err, "cannot write " + j.path, why);
        }
    }
    const std::string &line = text;
    size_t done = 0;
    int err = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(j.fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            if (::ftruncate(j.fd, st.st_size) != 0) {
            }
            return Fail(err, "cannot write " + j.path, why);
        }
        done += static_cast<size_t>(w);
    }
    if (!flush) return 0;
    int r;
    do {
        r = ::fsync(j.fd);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        err = errno;
        if (::ftruncate(j.fd, st.st_size) != 0) {
        }
        return Fail(err, "cannot flush " + j.path, why);
    }
    return 0;
}

// The login name, found once per run.
const std::string &User() {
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
    s += "{\"id\":";
    s += std::to_string(e.id);
    Field(s, "time", e.time);
    Field(s, "user", e.user);
    Field(s, "file", e.file);
    Field(s, "record", e.record);
    if (e.undoes) Field(s, "undoes", e.undoes);
    HexField(s, "before", e.before);
    HexField(s, "after", e.after);
    if (e.confirm) Field(s, "confirm", int64_t{1});
    s += "}\n";
}

}  // namespace

std::string JournalPath() { return Dir() + "/journal.jsonl"; }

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
    int err = MakeDirs(dir);
    if (err) return Fail(err, "cannot make " + dir, why);
    j.path = dir + "/journal.jsonl";
    const int fd =
        ::open(j.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Fail(errno, "cannot open " + j.path, why);
    j.fd = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        err = errno;
        JournalClose(j);
        return Fail(err, "cannot read " + j.path, why);
    }
    if (!S_ISREG(st.st_mode)) {
        JournalClose(j);
        return Fail(EINVAL, j.path + " is not a regular file", why);
    }
    if (st.st_size == 0) {
        // A new file: its directory entry must reach the disk too.
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    const LockWait plain;
    err = Lock(fd, w ? *w : plain, holder);
    if (err) {
        const std::string path = j.path;
        JournalClose(j);
        if (err == EWOULDBLOCK) {
            why = path + " is locked" + (holder.empty() ? "" : " by " + holder);
            return err;
        }
        return Fail(err, "cannot lock " + path, why);
    }
    // The size now, under the lock: another writer may have appended while we waited.
    if (::fstat(fd, &st) != 0) {
        err = errno;
        JournalClose(j);
        return Fail(err, "cannot read " + j.path, why);
    }
    errno = 0;  // a short read sets none
    const int64_t last = LastId(fd, st.st_size);
    if (last < 0) {
        err = errno ? errno : EIO;
        JournalClose(j);
        return Fail(err, "cannot read " + j.path, why);
    }
    j.next = last + 1;
    return 0;
}

void JournalClose(Journal &j) {
    if (j.fd >= 0) ::close(j.fd);  // closing lets go of the lock
    j.fd = -1;
}

int JournalAdd(Journal &j, JournalEntry *es, size_t n, std::string &why) {
    if (j.fd < 0) return Fail(EBADF, "the journal is not open", why);
    const std::string now = TimeText(clock_fn());
    std::string text;
    if (n) text.reserve(n * (4 * es[0].before.size() + es[0].file.size() + 160));
    for (size_t i = 0; i < n; i++) {
        es[i].id = j.next + static_cast<int64_t>(i);
        es[i].time = now;
        if (es[i].user.empty()) es[i].user = User();
        EntryLine(text, es[i]);
    }
    const int err = AppendText(j, text, why);
    if (err) {
        for (size_t i = 0; i < n; i++) es[i].id = 0;
        return err;
    }
    j.next += static_cast<int64_t>(n);
    return 0;
}

int JournalOutcome(Journal &j, const int64_t *ids, size_t n, const char *outcome,
                   const std::string &reason, std::string &why, bool flush) {
    if (j.fd < 0) return Fail(EBADF, "the journal is not open", why);
    if (n == 0) return 0;
    const std::string now = TimeText(clock_fn());
    std::string text;
    // A run of consecutive ids is one line: a batch's confirmation is a line or a few.
    for (size_t i = 0; i < n;) {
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

int JournalAppend(JournalEntry &e, std::string &why) {
    Journal j;
    std::string holder;
    int err = JournalOpen(j, nullptr, holder, why);
    if (!err) err = JournalAdd(j, &e, 1, why);
    JournalClose(j);
    return err;
}

int JournalMark(int64_t id, const char *outcome, const char *reason, std::string &why) {
    Journal j;
    std::string holder;
    int err = JournalOpen(j, nullptr, holder, why);
    if (!err) err = JournalOutcome(j, &id, 1, outcome, reason ? reason : "", why);
    JournalClose(j);
    return err;
}

int JournalRead(std::vector<JournalEntry> &out, int &bad, std::string &why) {
    out.clear();
    bad = 0;
    const std::string path = JournalPath();
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        if (errno == ENOENT) return 0;
        return Fail(errno, "cannot open " + path, why);
    }
    std::map<int64_t, size_t> at;  // entry id to its index in out
    std::string line;
    int c;
    bool failed = false;
    for (;;) {
        c = std::fgetc(fp);
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (c == EOF && std::ferror(fp)) failed = true;
        if (!line.empty()) {
            Obj o;
            Parser p{line};
            JournalEntry e;
            if (!p.Object(o)) {
                bad++;
            } else if (o.num.count("outcome_of")) {
                // One entry, or a run of them ("through"); an entry's first outcome holds
                // (a batch's confirmation never covers an entry already given up).
                const int64_t first = o.num["outcome_of"];
                const int64_t last = o.num.count("through") ? o.num["through"] : first;
                const std::string &what = o.str["outcome"];
                bool found = false;
                for (int64_t id = first; id <= last && id - first < (int64_t{1} << 24); id++) {
                    auto it = at.find(id);
                    if (it == at.end()) continue;
                    found = true;
                    JournalEntry &x = out[it->second];
                    if (x.confirmed) continue;
                    x.confirmed = true;
                    x.outcome = what == JOURNAL_WRITTEN ? "" : what;
                    x.reason = o.str["reason"];
                }
                if (!found) bad++;
            } else if (!o.num.count("id") || !o.num.count("record") || !o.str.count("file") ||
                       !BytesOfHex(o.str["before"], e.before) ||
                       !BytesOfHex(o.str["after"], e.after) || e.before.size() != e.after.size() ||
                       e.before.empty() || at.count(o.num["id"])) {
                bad++;
            } else {
                e.id = o.num["id"];
                e.record = o.num["record"];
                e.undoes = o.num.count("undoes") ? o.num["undoes"] : 0;
                e.time = o.str["time"];
                e.user = o.str["user"];
                e.file = o.str["file"];
                e.confirm = o.num.count("confirm") && o.num["confirm"] != 0;
                at[e.id] = out.size();
                out.push_back(std::move(e));
            }
        }
        line.clear();
        if (c == EOF) break;
    }
    std::fclose(fp);
    if (failed) return Fail(EIO, "cannot read " + path, why);
    return 0;
}
