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

// Appends one line under an exclusive lock; id (when not null) receives the last id + 1
// and the line is made by make with it.
template <typename Make>
int AppendLine(Make make, int64_t *id, std::string &why) {
    const std::string dir = Dir();
    int err = MakeDirs(dir);
    if (err) return Fail(err, "cannot make " + dir, why);
    const std::string path = dir + "/journal.jsonl";
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Fail(errno, "cannot open " + path, why);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return Fail(errno, "cannot lock " + path, why);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(errno, "cannot read " + path, why);
    if (!S_ISREG(st.st_mode)) return Fail(EINVAL, path + " is not a regular file", why);
    std::string line;
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) != 1)
            return Fail(errno, "cannot read " + path, why);
        if (last != '\n') line += '\n';  // a line cut short by a crash stays a line of its own
    }
    int64_t next = 0;
    if (id) {
        errno = 0;  // a short read sets none
        const int64_t last = LastId(fd, st.st_size);
        if (last < 0) return Fail(errno ? errno : EIO, "cannot read " + path, why);
        next = *id = last + 1;
    }
    line += make(next);
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            // Leave no half line behind.
            if (::ftruncate(fd, st.st_size) != 0) {
            }
            return Fail(err, "cannot write " + path, why);
        }
        done += static_cast<size_t>(w);
    }
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // The entry must not stand for a write that will not happen now.
        err = errno;
        if (::ftruncate(fd, st.st_size) != 0) {
        }
        return Fail(err, "cannot flush " + path, why);
    }
    if (st.st_size == 0) {
        // A new file: its directory entry must reach the disk too.
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return 0;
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

int JournalAppend(JournalEntry &e, std::string &why) {
    e.time = TimeText(clock_fn());
    if (e.user.empty()) e.user = JournalUser();
    auto make = [&e](int64_t id) {
        e.id = id;
        std::string s = "{\"id\":" + std::to_string(id);
        Field(s, "time", e.time);
        Field(s, "user", e.user);
        Field(s, "file", e.file);
        if (!e.kind.empty()) Field(s, "kind", e.kind);
        Field(s, "record", e.record);
        if (e.undoes) Field(s, "undoes", e.undoes);
        Field(s, "before", HexOf(e.before.data(), e.before.size()));
        Field(s, "after", HexOf(e.after.data(), e.after.size()));
        return s + "}";
    };
    int64_t id = 0;
    return AppendLine(make, &id, why);
}

int JournalMark(int64_t id, const char *outcome, const char *reason, std::string &why) {
    auto make = [&](int64_t) {
        std::string s = "{\"outcome_of\":" + std::to_string(id);
        Field(s, "time", TimeText(clock_fn()));
        Field(s, "outcome", outcome);
        Field(s, "reason", reason ? reason : "");
        return s + "}";
    };
    return AppendLine(make, nullptr, why);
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
                auto it = at.find(o.num["outcome_of"]);
                if (it == at.end()) {
                    bad++;
                } else {
                    out[it->second].outcome = o.str["outcome"];
                    out[it->second].reason = o.str["reason"];
                }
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
                e.kind = o.str.count("kind") ? o.str["kind"] : "";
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
