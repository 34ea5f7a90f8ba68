// qeltool watch: the files' records kept as last seen, compared with the file piece by
// piece after the watcher saw a change, each difference told as a line.
#include "tools/watchcmd.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "data/changes.h"
#include "data/journal.h"
#include "data/number.h"
#include "data/watch.h"
#include "screen/cp437.h"
#include "screen/fdio.h"
#include "tools/dump.h"
#include "tools/rules.h"
#include "tools/tool.h"

namespace {

// What a file is read in: whole records, at least this many bytes at a time, so that a
// large file costs few reads.
constexpr int64_t kPieceBytes = 1 << 20;

// The name of record k (image img) as UTF-8, or "" when its kind names none or the record
// that names it cannot be read (a bank account whose player is gone).
std::string NameOf(WatchedFile &w, int64_t k, const unsigned char *img) {
    const Naming n = NamingOf(*w.kind);
    // Opened for one look and closed after it: the game may rename a new file over it.
    if (n.member != nullptr && &n.table != w.kind->members && w.names.fd < 0)
        DbOpenReadOnly(w.names, n.table.game_path, static_cast<int64_t>(n.table.recsize), w.dir);
    std::string stored;
    if (!NameOfRecord(n, *w.kind->members, k, img, w.names.fd >= 0 ? &w.names : nullptr, stored))
        return {};
    std::string utf8;
    Cp437ToUtf8(stored.data(), static_cast<int>(stored.size()), utf8);
    return utf8;
}

// The lines of one look, each begun with the look's time.
struct Teller {
    WatchedFile &w;
    const std::string &clock;
    bool json;
    std::string &out;

    // {"time":"12:04:31","kind":"users" / "12:04:31 users " (the kind only for a record
    // when several are watched: a file's line names its path)
    void Head(bool record = true) {
        if (json) {
            out += "{\"time\":\"" + clock + "\",\"kind\":\"";
            out += w.kind->members->word;
            out += '"';
            return;
        }
        out += clock;
        out += ' ';
        if (record && w.tell_kind) {
            out += w.kind->members->word;
            out += ' ';
        }
    }

    // Something that happened to the file itself; records < 0: no count told.
    void File(const char *event, const char *text, int64_t records = -1) {
        Head(false);
        if (json) {
            out += ",\"path\":\"" + w.json_path + "\",\"event\":\"";
            out += event;
            out += '"';
            if (records >= 0) out += ",\"records\":" + std::to_string(records);
            out += "}\n";
            return;
        }
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) of a literal
        // joined to a temporary string here.
        out += w.shown;
        out += ": ";
        out += text;
        if (records >= 0) {
            out += ' ';
            out += std::to_string(records);
            out += records == 1 ? " record" : " records";
        }
        out += '\n';
    }

    bool Passes(const unsigned char *was, const unsigned char *now) const {
        if (w.filter == nullptr) return true;
        return (was && FilterHolds(*w.filter, was, nullptr)) ||
               (now && FilterHolds(*w.filter, now, nullptr));
    }

    // "#12 Arella: " / ,"index":12,"name":"Arella"
    void Record(int64_t k, const unsigned char *img) {
        const std::string name = NameOf(w, k, img);
        Head();
        if (json) {
            out += ",\"index\":" + std::to_string(k) + ",\"name\":";
            if (NamingOf(*w.kind).member == nullptr)
                out += "null";
            else
                JsonQuote(out, name);
            return;
        }
        out += '#' + std::to_string(k);
        if (!name.empty()) out += ' ' + ShownText(name);
        out += ": ";
    }

    void Changed(int64_t k, const unsigned char *was, const unsigned char *now) {
        if (!Passes(was, now)) return;
        const ChangeList c = ChangesBetween(*w.kind->members, was, now);
        if (c.Empty()) return;
        Record(k, now);
        if (json) {
            out += ",\"changes\":";
            PutChangeJson(out, c, JSON_SPELLING);
            out += "}\n";
            return;
        }
        bool first = true;
        for (const std::string &line : ChangeTextLines(c, SCRIPT_SPELLING)) {
            if (!first) out += ", ";
            first = false;
            out += line;
        }
        out += '\n';
    }

    // A record the file holds now and did not (added), or held and does not (dropped).
    void OneSide(int64_t k, const unsigned char *img, bool added) {
        if (!Passes(added ? nullptr : img, added ? img : nullptr)) return;
        Record(k, img);
        const char *what = added ? "added" : "dropped";
        if (json) {
            out += ",\"event\":\"";
            out += what;
            out += "\"}\n";
        } else {
            out += what;
            out += '\n';
        }
    }
};

// Reads the file from its start in pieces and compares each with the records seen, told
// when tell is set; the records seen become the file's. DB_OK or the failing read's result.
int Compare(WatchedFile &w, Teller *tell) {
    const auto rs = static_cast<int64_t>(w.kind->members->recsize);
    const int64_t per = std::max<int64_t>(1, (kPieceBytes + rs - 1) / rs);
    w.buf.resize(static_cast<size_t>(per * rs));
    const int64_t had = static_cast<int64_t>(w.seen.size()) / rs;
    int64_t k = 0;
    for (;;) {
        int64_t got = 0;
        const int rc = DbReadSome(w.f, k, per, w.buf.data(), got);
        if (rc != DB_OK) return rc;
        const unsigned char *now = w.buf.data();
        // The records both hold: only those whose bytes differ are looked at member by
        // member and copied.
        const int64_t both = std::clamp<int64_t>(had - k, 0, got);
        unsigned char *was = w.seen.data() + k * rs;
        const auto len = static_cast<size_t>(both * rs);
        for (size_t at = 0; at < len;) {
            at += SameBytes(was + at, now + at, len - at);
            if (at >= len) break;
            const size_t r = at / static_cast<size_t>(rs), from = r * static_cast<size_t>(rs);
            if (tell) tell->Changed(k + static_cast<int64_t>(r), was + from, now + from);
            std::memcpy(was + from, now + from, static_cast<size_t>(rs));
            at = from + static_cast<size_t>(rs);
        }
        for (int64_t j = both; j < got; j++) {
            const unsigned char *img = now + j * rs;
            if (tell) tell->OneSide(k + j, img, true);
            w.seen.insert(w.seen.end(), img, img + rs);
        }
        k += got;
        if (got < per) break;
    }
    if (k < had) {
        if (tell) {
            tell->File("cut", "cut to", k);
            for (int64_t j = k; j < had; j++) tell->OneSide(j, w.seen.data() + j * rs, false);
        }
        w.seen.resize(static_cast<size_t>(k * rs));
    }
    return DB_OK;
}

std::string Reason(const WatchedFile &w, int rc) { return w.shown + ": " + DbMessage(rc, w.f.err); }

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// SIGINT and SIGTERM blocked and caught, SIGPIPE ignored, for as long as it lives; the
// caller's mask and actions are put back when it goes.
struct StopSignals {
    sigset_t open{}, was{};  // the mask to wait with (both let in), and the caller's
    struct sigaction was_int {
    }, was_term{}, was_pipe{};
    StopSignals() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigprocmask(SIG_BLOCK, &block, &was);
        open = was;
        sigdelset(&open, SIGINT);
        sigdelset(&open, SIGTERM);
        struct sigaction sa {};
        sa.sa_handler = OnStop;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &was_int);
        sigaction(SIGTERM, &sa, &was_term);
        sa.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &sa, &was_pipe);
    }
    ~StopSignals() {
        sigaction(SIGINT, &was_int, nullptr);
        sigaction(SIGTERM, &was_term, nullptr);
        sigaction(SIGPIPE, &was_pipe, nullptr);
        sigprocmask(SIG_SETMASK, &was, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
};

std::string Clock() {
    const time_t t = std::time(nullptr);
    tm parts{};
    localtime_r(&t, &parts);
    char s[16];
    std::strftime(s, sizeof s, "%H:%M:%S", &parts);
    return s;
}

}  // namespace

WatchedFile::~WatchedFile() {
    DbClose(f);
    DbClose(names);
}

bool ParseWatchArgs(const std::vector<std::string> &a, WatchArgs &w, std::string &why) {
    for (size_t i = 0; i < a.size(); i++) {
        const std::string &s = a[i];
        auto value = [&](const char *name, std::string &v) {
            const std::string n = name;
            if (s.rfind(n + "=", 0) == 0) {
                v = s.substr(n.size() + 1);
                return 1;
            }
            if (s != n) return 0;
            if (i + 1 >= a.size()) return -1;
            v = a[++i];
            return 1;
        };
        std::string v;
        int m = value("--where", v);
        if (m < 0) return why = "--where needs a filter, such as --where 'level>=120'", false;
        if (m) {
            w.where = v;
            w.filtered = true;
            continue;
        }
        m = value("--format", v);
        if (m < 0) return why = "--format needs text or json", false;
        if (m) {
            if (v != "text" && v != "json")
                return why = "--format: '" + v + "' is not text or json", false;
            w.json = v == "json";
            continue;
        }
        m = value("--interval", v);
        if (m < 0) return why = "--interval needs a number of seconds", false;
        if (m) {
            if (!ReadDecimal(v, w.interval) || w.interval > 86400)
                return why = "--interval: '" + v + "' is not a number of seconds from 0 to 86400",
                       false;
            continue;
        }
        if (s.rfind("--", 0) == 0) return why = "watch: unknown option '" + s + "'", false;
        // The first file word names the kind (a directory named so is "./users").
        if (w.only == nullptr && KindByWord(s) != nullptr) {
            w.only = KindByWord(s);
        } else if (w.dir.empty()) {
            w.dir = s;
        } else {
            return why = "watch: unexpected '" + s + "'", false;
        }
    }
    if (w.filtered && w.only == nullptr)
        return why = "watch: --where filters the records of one file (" + KindWords() + ")", false;
    return true;
}

int WatchStart(WatchedFile &w, const ToolKind &k, const char *dir) {
    w.kind = &k;
    w.dir = dir;
    int64_t count = 0;
    if (int rc = OpenFor(w.f, *k.members, dir, true, "watch", count)) return rc;
    w.shown = ShownPath(w.f, k.members->game_path, dir);
    w.json_path = ShownPath(w.f, k.members->game_path, dir, SHOWN_JSON);
    w.seen.reserve(static_cast<size_t>(count) * k.members->recsize);
    if (const int rc = Compare(w, nullptr)) {
        std::fprintf(stderr, "qeltool: watch: %s\n", Reason(w, rc).c_str());
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

int WatchLook(WatchedFile &w, int change, const std::string &clock, bool json, std::string &out,
              std::string &why) {
    Teller tell{w, clock, json, out};
    struct CloseNames {
        DbFile &f;
        ~CloseNames() { DbClose(f); }
    } close_names{w.names};
    // Gone, replaced, or both since the last look, in either order: what the path names
    // now says which.
    if ((change & (WATCH_GONE | WATCH_REPLACED)) || !w.exists) {
        const int rc = DbReopen(w.f);
        if (rc == DB_NOT_FOUND) {
            if (w.exists) tell.File("deleted", "deleted");
            w.exists = false;
            return EXIT_DONE;
        }
        if (rc != DB_OK) {
            why = Reason(w, rc);
            return EXIT_TROUBLE;
        }
        if (w.exists)
            tell.File("replaced", "a new file was renamed over it");
        else
            tell.File("made", "made again");
        w.exists = true;
    }
    if (const int rc = Compare(w, &tell)) {
        why = Reason(w, rc);
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

int WatchData(const WatchArgs &a) {
    const char *dir = a.dir.empty() ? nullptr : a.dir.c_str();
    // The filter is read first: a fault in it is the command line's, whatever the files.
    Filter filter;
    if (a.filtered && !ReadWhere(*a.only, a.where, filter, "watch")) return EXIT_TROUBLE;
    // SIGINT and SIGTERM are let in only while waiting (ppoll), so that one arriving
    // during the first read of the files or between a look and the wait still ends the
    // wait at once, with exit 0; a closed output is told by write's EPIPE and by the poll
    // of standard output.
    const StopSignals stop;

    std::vector<std::unique_ptr<WatchedFile>> files;
    for (const ToolKind &k : Kinds()) {
        if (a.only && a.only != &k) continue;
        auto w = std::make_unique<WatchedFile>();
        w->tell_kind = a.only == nullptr;
        w->filter = a.filtered ? &filter : nullptr;
        if (const int rc = WatchStart(*w, k, dir)) return rc;
        files.push_back(std::move(w));
    }

    FileWatch watch;
    WatchOpen(watch, WATCH_AUTO);
    std::vector<int> ids, pending(files.size(), 0);
    for (const auto &w : files) ids.push_back(WatchAdd(watch, w->f.path));
    const auto gap = static_cast<int64_t>(std::llround(a.interval * 1000));
    int64_t last = INT64_MIN / 2;
    std::string out;
    int rc = EXIT_DONE;
    while (!g_stop) {
        const int64_t now = WatchNowMs();
        bool any = false;
        for (size_t i = 0; i < files.size(); i++) {
            pending[i] |= WatchTake(watch, ids[i], now);
            any = any || pending[i] != 0;
        }
        int timeout = WatchDueMs(watch, now);
        if (any && now - last >= gap) {
            // One read of each changed file per interval, however many changes the
            // watcher saw meanwhile.
            const std::string clock = Clock();
            std::string why;
            out.clear();
            for (size_t i = 0; i < files.size() && rc == EXIT_DONE; i++) {
                if (pending[i] == 0) continue;
                rc = WatchLook(*files[i], pending[i], clock, a.json, out, why);
                pending[i] = 0;
            }
            last = now;
            if (const int err = WriteAll(1, out.data(), out.size())) {
                if (err == EPIPE) break;
                std::fprintf(stderr, "qeltool: watch: standard output: %s\n", std::strerror(err));
                rc = EXIT_TROUBLE;
            }
            if (rc != EXIT_DONE) {
                if (!why.empty()) std::fprintf(stderr, "qeltool: watch: %s\n", why.c_str());
                break;
            }
            continue;
        }
        if (any) {
            const auto wait = static_cast<int>(std::min<int64_t>(gap - (now - last), INT_MAX));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        // While a change waits for its interval the watcher's descriptor is left alone:
        // the look to come reads whatever else happens until then.
        pollfd p[2];
        nfds_t n = 0;
        if (!any && WatchFd(watch) >= 0) p[n++] = {WatchFd(watch), POLLIN, 0};
        const nfds_t output = n;
        p[n++] = {1, 0, 0};
        timespec ts{timeout / 1000, static_cast<long>(timeout % 1000) * 1000000L};
        if (ppoll(p, n, timeout < 0 ? nullptr : &ts, &stop.open) > 0 &&
            (p[output].revents & (POLLERR | POLLHUP | POLLNVAL)))
            break;
    }
    WatchClose(watch);
    return rc;
}
