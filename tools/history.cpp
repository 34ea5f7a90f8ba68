// qeltool history and undo: the journal's entries for one data set, with the members each
// write changed, and the undo of an entry by writing its before image back through the
// same save path as the editor (re-read, merge, journal).
#include <limits.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/save.h"
#include "tools/kinds.h"
#include "tools/rules.h"
#include "tools/tool.h"
#include "tools/view.h"

namespace {

// The member table of an entry's record, by its file's name (the images must then be of
// its record size).
const MemberTable *TableOf(const std::string &file, const KindTable &kinds) {
    const size_t slash = file.rfind('/');
    const std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const RecordKind &k : kinds) {
        const MemberTable *t = k.members;
        const char *game = std::strrchr(t->game_path, '\\');
        if (strcasecmp(name.c_str(), game ? game + 1 : t->game_path) == 0) return t;
    }
    return nullptr;
}

// True when file is one of the game files in dir's player directory (names compared as
// the editor finds them, ignoring case).
bool InDataSet(const std::string &file, const std::string &dir, const KindTable &kinds) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const size_t up = file.rfind('/', slash - 1);
    if (up == std::string::npos) return false;
    if (file.compare(0, up == 0 ? 1 : up, dir) != 0 || (up == 0 ? 1 : up) != dir.size())
        return false;
    const std::string player = file.substr(up + 1, slash - up - 1);
    return strcasecmp(player.c_str(), "player") == 0 && TableOf(file, kinds);
}

// The absolute path of the data set's directory; false (with a message) when it cannot
// be found.
bool DataSetDir(const char *dir, const char *cmd, std::string &out) {
    char buf[PATH_MAX];
    if (!::realpath(dir ? dir : ".", buf)) {
        std::fprintf(stderr, "qeltool: %s: %s: %s\n", cmd, dir ? dir : ".", std::strerror(errno));
        return false;
    }
    out = buf;
    return true;
}

// What the scan keeps of one entry of the data set: enough to find it again and to know
// which entry undid which; the images are read again only for the entries shown or undone.
struct Meta {
    off_t offset;
    int64_t id, undoes, line;
    uint32_t length;
    uint8_t outcome;  // an index in OUTCOMES
    bool bad;         // refused by the checks below (why in Scan::faults)
    bool promised;    // its writer was to confirm it with an outcome line
    bool confirmed;   // an outcome line came for it
};

// An entry whose writer promised an outcome line and never wrote one: it ended (a crash,
// a kill) between the entry and its confirmation, or is still at work.
constexpr const char *NOT_CONFIRMED = "not confirmed";
constexpr uint8_t UNCONFIRMED = 4;
// What a new file renamed over the one written made of a write, told after its outcome.
constexpr uint8_t UNFLUSHED = 3, REPLACED = 5, NOT_SAVED = 6;
const char *const OUTCOMES[] = {"",
                                JOURNAL_NOT_WRITTEN,
                                JOURNAL_PARTLY_WRITTEN,
                                JOURNAL_UNFLUSHED,
                                NOT_CONFIRMED,
                                JOURNAL_REPLACED,
                                JOURNAL_NOT_SAVED};

// Data files by their member table, each opened for reading on first use.
using OpenFiles = std::map<const MemberTable *, DbFile>;

// The file of t in dir from files, opened on its first use (fd -1 when it cannot be).
DbFile &FileOf(OpenFiles &files, const MemberTable &t, const std::string &dir) {
    const auto [at, first] = files.try_emplace(&t);
    DbFile &f = at->second;
    if (first &&
        DbOpenReadOnly(f, t.game_path, static_cast<int64_t>(t.recsize), dir.c_str()) != DB_OK)
        DbClose(f);
    return f;
}

// The journal's entries for one data set, read streaming: every other data set's entry is
// passed over at its file name, and lines that are no entries are reported by number.
struct Scan {
    const char *cmd;
    const KindTable &kinds;
    std::string abs;
    int fd = -1;
    Scan(const char *c, const KindTable &k) : cmd(c), kinds(k) {}
    std::vector<Meta> es;                  // the data set's entries, in file order
    std::vector<uint32_t> by_id;           // es by id
    std::map<size_t, std::string> faults;  // es index -> why it cannot be used
    std::vector<std::string> problems;     // unreadable lines, for stderr
    std::vector<int32_t> undone_by;        // es index -> the undo in effect (-1: none)
    std::map<size_t, std::string> reason_of;
    std::map<int64_t, std::string> unreadable;  // id -> why, of lines that name an id
    bool held = false;  // another program held the journal: it may be at work on an entry

    // The index in es of entry id, or -1.
    int64_t Find(int64_t id) const {
        auto it = std::lower_bound(by_id.begin(), by_id.end(), id,
                                   [this](uint32_t i, int64_t v) { return es[i].id < v; });
        return it != by_id.end() && es[*it].id == id ? static_cast<int64_t>(*it) : -1;
    }

    bool Run(const char *dir) {
        if (!DataSetDir(dir, cmd, abs)) return false;
        std::vector<std::string> files;
        for (const RecordKind &k : kinds) {
            DbFile f;
            if (DbOpenReadOnly(f, k.members->game_path, 1, abs.c_str()) == DB_OK)
                files.push_back(AbsolutePath(f.path));
            DbClose(f);
        }
        const std::function<bool(const std::string &)> want = [&](const std::string &file) {
            if (InDataSet(file, abs, kinds)) return true;
            for (const std::string &p : files)
                if (file == p) return true;
            return false;
        };
        std::string why;
        if (JournalOpenRead(fd, why) != 0) {
            std::fprintf(stderr, "qeltool: %s: journal %s\n", cmd, why.c_str());
            return false;
        }
        if (fd < 0) return true;
        struct Outcome {
            int64_t id, through;
            uint8_t kind;
            std::string reason;
        };
        std::vector<Outcome> outcomes;
        JournalLines lines(fd);
        JournalEntry e;
        int r;
        const std::string path = JournalPath();
        auto problem = [&](int64_t line, const std::string &w) {
            problems.push_back(path + " line " + std::to_string(line) + ": " + w);
        };
        while ((r = lines.Next()) > 0) {
            if (lines.too_long) {
                problem(lines.number, "longer than any entry; not read");
                continue;
            }
            if (lines.line.empty()) continue;
            const int kind = JournalParse(lines.line, e, why, &want);
            if (kind == JOURNAL_LINE_BAD) {
                const int64_t id = JournalLineId(lines.line);
                if (id > 0) {
                    problem(lines.number,
                            "entry #" + std::to_string(id) + " cannot be read (" + why + ")");
                    unreadable.emplace(id, problems.back());
                } else {
                    problem(lines.number, "not a journal entry (" + why + ")");
                }
            } else if (kind == JOURNAL_LINE_OUTCOME) {
                uint8_t k = 0;
                for (uint8_t i = 1; i <= NOT_SAVED; i++)
                    if (i != UNCONFIRMED && e.outcome == OUTCOMES[i]) k = i;
                outcomes.push_back({e.id, e.through, k, e.reason});
            } else if (kind == JOURNAL_LINE_ENTRY) {
                Meta m{lines.offset,
                       e.id,
                       e.undoes,
                       lines.number,
                       static_cast<uint32_t>(lines.length),
                       0,
                       false,
                       e.confirm,
                       false};
                const MemberTable *t = TableOf(e.file, kinds);
                if (t && !e.kind.empty() && e.kind != t->word) {
                    m.bad = true;
                    faults[es.size()] = "it names the kind " + e.kind + ", but its file " + e.file +
                                        " holds " + t->word;
                } else if (t && e.before.size() != t->recsize) {
                    m.bad = true;
                    faults[es.size()] = "its images are " + std::to_string(e.before.size()) +
                                        " bytes, but a record of " + e.file + " is " +
                                        std::to_string(t->recsize);
                } else if (e.record < 0) {
                    m.bad = true;
                    faults[es.size()] =
                        "its record index " + std::to_string(e.record) + " is below 0";
                }
                es.push_back(m);
            }
        }
        if (r < 0) {
            std::fprintf(stderr, "qeltool: %s: journal cannot read %s: %s\n", cmd, path.c_str(),
                         std::strerror(lines.err));
            return false;
        }
        by_id.resize(es.size());
        for (uint32_t i = 0; i < es.size(); i++) by_id[i] = i;
        std::stable_sort(by_id.begin(), by_id.end(),
                         [this](uint32_t a, uint32_t b) { return es[a].id < es[b].id; });
        // Ids are unique: a later line with an id taken before is not that entry.
        for (size_t i = 1; i < by_id.size(); i++) {
            Meta &m = es[by_id[i]];
            if (m.id != es[by_id[i - 1]].id || m.bad) continue;
            m.bad = true;
            faults[by_id[i]] =
                "its id was taken before, on line " + std::to_string(es[by_id[i - 1]].line);
        }
        // An outcome line is for the run of entries from its id through its last; the
        // first outcome an entry gets holds, but for what a file renamed over the one
        // written made of a write, which comes after that write's outcome.
        for (const Outcome &o : outcomes) {
            auto it = std::lower_bound(by_id.begin(), by_id.end(), o.id,
                                       [this](uint32_t i, int64_t v) { return es[i].id < v; });
            for (; it != by_id.end() && es[*it].id <= o.through; ++it) {
                Meta &m = es[*it];
                const bool later = o.kind == REPLACED || o.kind == NOT_SAVED;
                const bool written =
                    m.outcome == 0 || m.outcome == UNFLUSHED || m.outcome == REPLACED;
                if (m.confirmed && !(later && written)) continue;
                m.confirmed = true;
                m.outcome = o.kind;
                if (!o.reason.empty()) reason_of[*it] = o.reason;
            }
        }
        for (Meta &m : es)
            if (m.promised && !m.confirmed) m.outcome = UNCONFIRMED;
        // A writer holds the journal from its entries to their confirmation.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
            held = errno == EWOULDBLOCK;
        else
            ::flock(fd, LOCK_UN);
        for (const auto &[i, w] : faults)
            problem(es[i].line, "entry #" + std::to_string(es[i].id) + " left out: " + w);
        std::sort(problems.begin(), problems.end(), [](const std::string &a, const std::string &b) {
            return std::strtoll(a.c_str() + a.rfind(" line ", a.find(':')) + 6, nullptr, 10) <
                   std::strtoll(b.c_str() + b.rfind(" line ", b.find(':')) + 6, nullptr, 10);
        });
        for (const std::string &p : problems)
            std::fprintf(stderr, "qeltool: %s: %s\n", cmd, p.c_str());
        // Which undo is in effect for each entry: an undo counts while it is not undone
        // itself. Walked from the newest line back, so every undo of an entry (always
        // after it in the file) is settled before the entry is looked at; no recursion.
        undone_by.assign(es.size(), -1);
        for (size_t j = es.size(); j-- > 0;) {
            const Meta &u = es[j];
            if (u.undoes == 0 || u.bad || u.outcome == 1 || u.outcome == NOT_SAVED ||
                undone_by[j] >= 0)
                continue;
            if (u.outcome == UNCONFIRMED && NeverWritten(j)) continue;
            const int64_t t = Find(u.undoes);
            if (t < 0 || static_cast<size_t>(t) >= j) continue;
            if (undone_by[static_cast<size_t>(t)] < 0)
                undone_by[static_cast<size_t>(t)] = static_cast<int32_t>(j);
        }
        return true;
    }

    // Reads entry i whole again; false (with a message) when the line is no longer it.
    bool Read(size_t i, JournalEntry &e, std::string &buf) {
        const Meta &m = es[i];
        buf.resize(m.length);
        std::string why;
        const ssize_t n = ::pread(fd, buf.data(), m.length, m.offset);
        if (n != static_cast<ssize_t>(m.length) ||
            JournalParse(buf, e, why, nullptr) != JOURNAL_LINE_ENTRY || e.id != m.id) {
            std::fprintf(stderr, "qeltool: %s: %s line %" PRId64 " changed while it was read\n",
                         cmd, JournalPath().c_str(), m.line);
            return false;
        }
        e.outcome = OUTCOMES[m.outcome];
        auto it = reason_of.find(i);
        if (it != reason_of.end()) e.reason = it->second;
        if (m.outcome == UNCONFIRMED)
            e.reason = held ? "another program holds the journal and may still be at it"
                            : "the program ended, or could not write the confirmation";
        return true;
    }

    // What the data file's record holds now of an entry's write: its after image, its
    // before image, or neither; judged by the members the entry changes, so that another
    // program's later change to other members does not hide it.
    enum Held { HOLDS_AFTER, HOLDS_BEFORE, HOLDS_NEITHER, HOLDS_UNKNOWN };
    OpenFiles data;  // each kind's file, opened on first use
    std::vector<unsigned char> now;
    ~Scan() {
        for (auto &[t, f] : data) DbClose(f);
        if (fd >= 0) ::close(fd);
    }
    Held Holds(const JournalEntry &e, std::string &why) {
        const MemberTable *t = TableOf(e.file, kinds);
        if (!t) return HOLDS_UNKNOWN;
        DbFile &f = FileOf(data, *t, abs);
        if (f.fd < 0) {
            why = "its file cannot be read";
            return HOLDS_UNKNOWN;
        }
        if (e.ino &&
            (static_cast<uint64_t>(f.dev) != e.dev || static_cast<uint64_t>(f.ino) != e.ino)) {
            why = "its file is another now";
            return HOLDS_UNKNOWN;
        }
        now.resize(t->recsize);
        if (DbRead(f, e.record, now.data()) != DB_OK) {
            why = "the file no longer holds the record";
            return HOLDS_UNKNOWN;
        }
        bool after = true, before = true, any = false;
        for (const Member &m : t->members) {
            if (!MemberDiffers(m, e.before.data(), e.after.data())) continue;
            any = true;
            after = after && !MemberDiffers(m, now.data(), e.after.data());
            before = before && !MemberDiffers(m, now.data(), e.before.data());
        }
        if (!any) after = now == e.after;
        return after ? HOLDS_AFTER : before ? HOLDS_BEFORE : HOLDS_NEITHER;
    }

    // An unconfirmed entry whose record holds its before image: its write never came.
    bool NeverWritten(size_t i) {
        JournalEntry e;
        std::string buf, why;
        return es[i].outcome == UNCONFIRMED && Read(i, e, buf) && Holds(e, why) == HOLDS_BEFORE;
    }

    int64_t UndoneBy(size_t i) const {
        return undone_by[i] < 0 ? 0 : es[static_cast<size_t>(undone_by[i])].id;
    }
};

// The name of the record an entry is about: the player's or owner's name (as the write
// left it, or as it stayed when the write did not happen); for a kind named by another (a
// bank account) the name of the record at the same index of that kind's file.
struct Names {
    const std::string &dir;
    const KindTable &kinds;
    Names(const std::string &d, const KindTable &k) : dir(d), kinds(k) {}
    OpenFiles files;  // the naming kinds' files, opened on first use
    std::vector<unsigned char> named;
    ~Names() {
        for (auto &[t, f] : files) DbClose(f);
    }

    std::string Of(const JournalEntry &e, const MemberTable &t) {
        const MemberTable &by = NameTable(t, kinds);
        const Member *name = FindMember(by, "name");
        if (name == nullptr) return "";  // a kind whose records have no name
        const unsigned char *img =
            e.outcome == JOURNAL_NOT_WRITTEN ? e.before.data() : e.after.data();
        if (&by != &t) {
            DbFile &f = FileOf(files, by, dir);
            named.resize(by.recsize);
            if (f.fd < 0 || DbRead(f, e.record, named.data()) != DB_OK) return "";
            img = named.data();
        }
        std::string s;
        Cp437ToUtf8(reinterpret_cast<const char *>(img + name->off), name->width, s);
        return s;
    }
};

}  // namespace

int ShowHistory(const char *dir, bool json, const KindTable &kinds) {
    Scan scan("history", kinds);
    if (!scan.Run(dir)) return EXIT_TROUBLE;
    Names names(scan.abs, kinds);
    OutBuf out;
    JournalEntry entry;
    std::string buf;
    const JournalEntry *e = &entry;
    for (size_t i = 0; i < scan.es.size(); i++) {
        if (scan.es[i].bad) continue;
        if (!scan.Read(i, entry, buf)) continue;
        const MemberTable *tp = TableOf(e->file, kinds);
        if (!tp) continue;
        const MemberTable &t = *tp;
        const unsigned char *was = e->before.data(), *now = e->after.data();
        const std::string name = names.Of(*e, t);
        const int64_t undone_by = scan.UndoneBy(i);
        // An unconfirmed entry is told by what its record holds now.
        const char *holds = nullptr;
        std::string holds_why;
        if (scan.es[i].outcome == UNCONFIRMED) {
            static const char *const words[] = {"after", "before", "neither", "unknown"};
            holds = words[scan.Holds(*e, holds_why)];
        }
        std::string line;
        if (json) {
            line += "{\"id\":" + std::to_string(e->id) + ",\"time\":";
            JsonQuote(line, e->time);
            line += ",\"user\":";
            JsonQuote(line, e->user);
            line += ",\"file\":";
            JsonQuote(line, e->file);
            line += ",\"record\":" + std::to_string(e->record) + ",\"name\":";
            JsonQuote(line, name);
            line += ",\"changes\":[";
            bool first = true;
            for (const Member &m : t.members) {
                if (!MemberDiffers(m, was, now)) continue;
                line += first ? "{\"member\":" : ",{\"member\":";
                first = false;
                JsonQuote(line, m.name);
                line += ",\"old\":" + MemberValueText(m, was, JSON_SPELLING) +
                        ",\"new\":" + MemberValueText(m, now, JSON_SPELLING) + "}";
            }
            line += "],\"undoes\":" + (e->undoes ? std::to_string(e->undoes) : "null");
            line += ",\"undone_by\":" + (undone_by ? std::to_string(undone_by) : "null");
            line += ",\"outcome\":";
            JsonQuote(line, e->outcome.empty() ? "written" : e->outcome);
            if (!e->reason.empty()) {
                line += ",\"reason\":";
                JsonQuote(line, e->reason);
            }
            if (holds) {
                line += ",\"holds\":";
                JsonQuote(line, holds);
            }
            line += "}\n";
            out.Put(line);
            continue;
        }
        char head[256];
        std::snprintf(head, sizeof head, "#%" PRId64 "  %s  %s  ", e->id, e->time.c_str(),
                      e->user.c_str());
        line += head + e->file + " record " + std::to_string(e->record);
        if (!name.empty()) line += " \"" + name + "\"";
        if (e->undoes) line += "  (undo of #" + std::to_string(e->undoes) + ")";
        if (holds) {
            const std::string h = holds[0] == 'a'   ? "the record holds its new values"
                                  : holds[0] == 'b' ? "the record holds its old values"
                                  : holds[0] == 'n'
                                      ? "the record holds neither its old nor its new values"
                                      : holds_why;
            line += "  (" + e->outcome + ": " + e->reason + "; " + h + ")";
        } else if (!e->outcome.empty()) {
            line += "  (" + e->outcome + ": " + e->reason + ")";
        }
        if (undone_by) line += "  (undone by #" + std::to_string(undone_by) + ")";
        line += '\n';
        const std::vector<std::string> changes = ChangeLines(t, was, now);
        for (const std::string &c : changes) line += "    " + c + "\n";
        if (changes.empty()) line += "    (no member changed)\n";
        out.Put(line);
    }
    if (!out.Flush()) {
        std::fprintf(stderr, "qeltool: history: cannot write the output\n");
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

int UndoEntry(const char *dir, int64_t id, bool force, bool no_journal, const KindTable &kinds,
              double settle) {
    Scan scan("undo", kinds);
    if (!scan.Run(dir)) return EXIT_TROUBLE;
    const std::string &abs = scan.abs;
    int64_t at = -1;
    if (id == 0) {
        // The newest edit still in effect; undos themselves are taken back only by ID.
        for (size_t i = scan.es.size(); i-- > 0 && at < 0;) {
            const Meta &m = scan.es[i];
            if (!m.bad && m.undoes == 0 && m.outcome != 1 && scan.undone_by[i] < 0 &&
                !scan.NeverWritten(i))
                at = static_cast<int64_t>(i);
        }
        if (at < 0) {
            std::fprintf(stderr, "qeltool: undo: nothing to undo for %s\n", abs.c_str());
            return EXIT_FOUND;
        }
    } else {
        at = scan.Find(id);
        auto bad = scan.unreadable.find(id);
        if (at < 0 && bad != scan.unreadable.end()) {
            std::fprintf(stderr,
                         "qeltool: undo: entry #%" PRId64 " is refused: %s; nothing written\n", id,
                         bad->second.c_str());
            return EXIT_TROUBLE;
        }
        if (at < 0) {
            std::fprintf(stderr, "qeltool: undo: the journal has no entry #%" PRId64 " for %s\n",
                         id, abs.c_str());
            return EXIT_TROUBLE;
        }
        auto fault = scan.faults.find(static_cast<size_t>(at));
        if (fault != scan.faults.end()) {
            std::fprintf(stderr,
                         "qeltool: undo: entry #%" PRId64 " is refused: %s; nothing written\n", id,
                         fault->second.c_str());
            return EXIT_TROUBLE;
        }
    }
    JournalEntry entry;
    std::string buf;
    if (!scan.Read(static_cast<size_t>(at), entry, buf)) return EXIT_TROUBLE;
    const JournalEntry *e = &entry;
    if (e->outcome == JOURNAL_NOT_WRITTEN) {
        std::fprintf(stderr, "qeltool: undo: entry #%" PRId64 " was never written (%s)\n", e->id,
                     e->reason.c_str());
        return EXIT_FOUND;
    }
    const bool unconfirmed = scan.es[static_cast<size_t>(at)].outcome == UNCONFIRMED;
    if (unconfirmed && scan.NeverWritten(static_cast<size_t>(at))) {
        std::fprintf(stderr,
                     "qeltool: undo: entry #%" PRId64
                     " was never written (not confirmed: %s; the record holds its old values)\n",
                     e->id, e->reason.c_str());
        return EXIT_FOUND;
    }
    const MemberTable &t = *TableOf(e->file, scan.kinds);
    const size_t n = t.recsize;
    // The file is the one DIR's path names now, and it must be the file the entry wrote:
    // the same device and inode, or for an entry without them the same resolved path.
    DbFile f;
    int rc = DbOpen(f, t.game_path, static_cast<int64_t>(n), abs.c_str());
    const std::string shown = ShownPath(f, t.game_path, abs.c_str());
    if (rc != DB_OK) {
        std::fprintf(stderr, "qeltool: undo: %s: %s\n", shown.c_str(), DbMessage(rc, f.err));
        return EXIT_TROUBLE;
    }
    const bool same =
        e->ino ? static_cast<uint64_t>(f.dev) == e->dev && static_cast<uint64_t>(f.ino) == e->ino
               : AbsolutePath(f.path) == e->file;
    std::vector<unsigned char> now(n);
    rc = same ? DB_OK : DbRead(f, e->record, now.data());
    // A game that saves by writing a copy and renaming it over the file carries the write
    // into its new file: another file that holds the entry's write, for the same player, is
    // undone like the file written.
    bool carried = rc == DB_OK && !same;
    for (const Member &m : t.members)
        if (carried && (m.identity || MemberDiffers(m, e->before.data(), e->after.data())))
            carried = !MemberDiffers(m, now.data(), e->after.data());
    if (!same && !carried) {
        std::fprintf(stderr,
                     "qeltool: undo: entry #%" PRId64
                     " wrote %s, but %s is another file now; "
                     "nothing written\n",
                     e->id, e->file.c_str(), shown.c_str());
        DbClose(f);
        return EXIT_FOUND;
    }
    rc = DbRead(f, e->record, now.data());
    if (rc != DB_OK) {
        std::fprintf(stderr,
                     "qeltool: undo: entry #%" PRId64 ": %s record %" PRId64
                     ": %s; nothing written\n",
                     e->id, e->file.c_str(), e->record, DbMessage(rc, f.err));
        DbClose(f);
        // A file cut while it was read holds the record no more than one cut before.
        return rc == DB_NO_RECORD || rc == DB_SHORT_READ ? EXIT_FOUND : EXIT_TROUBLE;
    }
    // The record must still hold what the entry wrote; after a write that stopped
    // part-way, any mixture of the before and after bytes is what that write left.
    bool holds = now == e->after;
    // An unconfirmed write may have stopped part-way too.
    if (!holds && (e->outcome == JOURNAL_PARTLY_WRITTEN || unconfirmed)) {
        holds = true;
        for (size_t i = 0; i < n && holds; i++)
            holds = now[i] == e->before[i] || now[i] == e->after[i];
    }
    if (!holds && !force) {
        std::fprintf(stderr,
                     "qeltool: undo: %s record %" PRId64 " was changed after entry #%" PRId64
                     "; not undone (--force merges):\n",
                     e->file.c_str(), e->record, e->id);
        for (const std::string &c : ChangeLines(t, e->after.data(), now.data()))
            std::fprintf(stderr, "    %s\n", c.c_str());
        DbClose(f);
        return EXIT_FOUND;
    }
    // Whatever the journal says, undo writes no value that a person could not have typed.
    const std::vector<std::string> refused = RefusedValues(t, e->after.data(), e->before.data());
    if (!refused.empty()) {
        std::string list;
        for (const std::string &r : refused) list += (list.empty() ? "" : ", ") + r;
        if (!force) {
            std::fprintf(stderr,
                         "qeltool: undo: entry #%" PRId64
                         " would write values the rules refuse: "
                         "%s; nothing written (--force writes them)\n",
                         e->id, list.c_str());
            DbClose(f);
            return EXIT_FOUND;
        }
        std::fprintf(stderr, "qeltool: undo: --force: writing values the rules refuse: %s\n",
                     list.c_str());
    }
    // The entry's members get their old values, every other member keeps the file's.
    // Another program's change since the checks above to a member the entry changed, or
    // another player at the index now, is a conflict unless --force; a record that a
    // write left part-way (checked above) is put back whole.
    SaveOptions opt;
    opt.force = force || now != e->after;
    opt.no_journal = no_journal;
    opt.undoes = e->id;
    opt.hold_signals = true;
    if (settle < 0) settle = DefaultSettle(f);
    SaveItem item;
    item.k = e->record;
    item.read = e->after.data();
    item.edited = e->before.data();
    SaveRecords(f, t, &item, 1, opt);
    const SaveReport &rep = item.rep;
    const int result = item.result;
    // The undo is watched like any write: a game that renames a copy over the file gets it
    // written again.
    int settled = EXIT_DONE;
    if (result == SAVE_WRITTEN || result == SAVE_UNFLUSHED) {
        std::vector<SavedEdit> saved(1);
        KeepSavedEdit(f, item, saved[0]);
        settled = SettleWrites(f, t, saved, settle, opt, "undo", e->file);
    }
    const int crc = DbClose(f);
    switch (result) {
        case SAVE_WRITTEN:
        case SAVE_UNFLUSHED:
        case SAVE_NOTHING: {
            std::printf("undid #%" PRId64 ": %s record %" PRId64, e->id, e->file.c_str(),
                        e->record);
            if (rep.journal_id) std::printf(" (journal entry #%" PRId64 ")", rep.journal_id);
            std::printf("\n");
            const unsigned char *to = result == SAVE_WRITTEN ? rep.out.data() : now.data();
            for (const std::string &c : ChangeLines(t, now.data(), to))
                std::printf("    %s\n", c.c_str());
            if (result == SAVE_UNFLUSHED) {
                std::fprintf(stderr,
                             "qeltool: undo: %s record %" PRId64
                             ": written, but the flush to disk failed: %s\n",
                             e->file.c_str(), e->record, std::strerror(rep.err));
                return EXIT_TROUBLE;
            }
            if (!rep.confirm_why.empty()) {
                std::fprintf(stderr,
                             "qeltool: undo: %s: written, but the journal could not be told: %s\n",
                             e->file.c_str(), rep.confirm_why.c_str());
                settled = EXIT_TROUBLE;
            }
            if (crc != DB_OK) {
                std::fprintf(stderr, "qeltool: undo: %s: %s\n", e->file.c_str(), DbMessage(crc, 0));
                return EXIT_TROUBLE;
            }
            return settled;
        }
        case SAVE_CONFLICT:
            if (!rep.identity.empty())
                std::fprintf(stderr, "qeltool: undo: %s: %s; not undone (--force undoes anyway)\n",
                             e->file.c_str(), rep.identity.c_str());
            else
                std::fprintf(stderr,
                             "qeltool: undo: %s record %" PRId64
                             " changed meanwhile; not undone (--force merges)\n",
                             e->file.c_str(), e->record);
            return EXIT_FOUND;
        case SAVE_LOCKED:
            std::fprintf(stderr, "qeltool: undo: the journal is locked by %s; not undone\n",
                         rep.holder.empty() ? "another program" : rep.holder.c_str());
            return EXIT_TROUBLE;
        case SAVE_NO_JOURNAL:
            std::fprintf(stderr,
                         "qeltool: undo: the journal cannot be written (%s); nothing written "
                         "(--no-journal undoes without it)\n",
                         rep.journal_why.c_str());
            return EXIT_FOUND;
        case SAVE_NO_RECORD:
            std::fprintf(stderr, "qeltool: undo: %s no longer holds record %" PRId64 " whole\n",
                         e->file.c_str(), e->record);
            return EXIT_FOUND;
        case SAVE_PARTLY_WRITTEN:
            std::fprintf(stderr,
                         "qeltool: undo: %s record %" PRId64
                         " is now partly written (%s); the journal holds the record as it was\n",
                         e->file.c_str(), e->record, DbMessage(DB_WRITE_FAILED, rep.err));
            return EXIT_TROUBLE;
        default:
            std::fprintf(stderr, "qeltool: undo: %s record %" PRId64 ": %s; not undone\n",
                         e->file.c_str(), e->record, DbMessage(rep.db, rep.err));
            return EXIT_TROUBLE;
    }
}
