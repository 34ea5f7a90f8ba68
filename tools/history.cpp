// qeltool history and undo: the journal's entries for one data set, with the members each
// write changed, and the undo of an entry by writing its before image back through the
// same save path as the editor (re-read, merge, journal).
#include "tools/history.h"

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

#include "data/changes.h"
#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/save.h"
#include "data/sysio.h"
#include "screen/cp437.h"
#include "tools/edit.h"
#include "tools/kinds.h"
#include "tools/output.h"
#include "tools/rules.h"
#include "tools/tool.h"
#include "tools/view.h"

namespace {

// The member table of an entry's record, by its file's name (the images must then be of
// its record size).
const MemberTable *TableOf(const std::string &file, const KindTable &kinds) {
    const size_t slash = file.rfind('/');
    const std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const ToolKind &k : kinds) {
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
        std::fprintf(stderr, "qeltool: %s: %s: %s\n", cmd, ShownText(dir ? dir : ".").c_str(),
                     std::strerror(errno));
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
constexpr uint8_t REPLACED = 5, NOT_SAVED = 6;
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
    struct Noted {
        int64_t line;  // the journal line it is about
        std::string text;
    };
    std::vector<Noted> problems;     // unreadable lines, for stderr
    std::vector<int32_t> undone_by;  // es index -> the undo in effect (-1: none)
    std::map<size_t, std::string> reason_of;
    std::map<int64_t, std::string> unreadable;  // id -> why, of lines that name an id
    bool held = false;  // another program held the journal: it may be at work on an entry

    // The index in es of entry id, or -1.
    int64_t Find(int64_t id) const {
        auto it = std::lower_bound(by_id.begin(), by_id.end(), id,
                                   [this](uint32_t i, int64_t v) { return es[i].id < v; });
        return it != by_id.end() && es[*it].id == id ? static_cast<int64_t>(*it) : -1;
    }

    // An outcome line of one of this data set's entries: for the run of ids from id
    // through `through`.
    struct Outcome {
        int64_t id, through;
        uint8_t kind;
        std::string reason;
    };

    // Notes a problem with journal line `line`, which names the journal's path.
    void Problem(int64_t line, const std::string &w) {
        problems.push_back({line, JournalPath() + " line " + std::to_string(line) + ": " + w});
    }

    // Notes entry e, read from the current line of lines, with why it cannot be used when
    // its kind, its images' size or its index say it is no record of its file.
    void NoteEntry(const JournalEntry &e, const JournalLines &lines) {
        Meta m{
            lines.offset, e.id,      e.undoes, lines.number, static_cast<uint32_t>(lines.length), 0,
            false,        e.confirm, false};
        const MemberTable *t = TableOf(e.file, kinds);
        if (t && !e.kind.empty() && e.kind != t->word) {
            m.bad = true;
            faults[es.size()] =
                "it names the kind " + e.kind + ", but its file " + e.file + " holds " + t->word;
        } else if (t && e.before.size() != t->recsize) {
            m.bad = true;
            faults[es.size()] = "its images are " + std::to_string(e.before.size()) +
                                " bytes, but a record of " + e.file + " is " +
                                std::to_string(t->recsize);
        } else if (e.record < 0) {
            m.bad = true;
            faults[es.size()] = "its record index " + std::to_string(e.record) + " is below 0";
        }
        es.push_back(m);
    }

    // Reads every line of the journal: this data set's entries (those of files want
    // takes) into es, their outcome lines into outcomes, lines that are no entries into
    // problems. False, told, when the journal cannot be read.
    bool ReadLines(const std::function<bool(const std::string &)> &want,
                   std::vector<Outcome> &outcomes) {
        std::vector<int64_t> mine;  // the ids of es, in order
        JournalLines lines(fd);
        JournalEntry e;
        std::string why;
        int r;
        while ((r = lines.Next()) > 0) {
            if (lines.too_long) {
                Problem(lines.number, "longer than any entry; not read");
                continue;
            }
            if (lines.line.empty()) continue;
            const int kind = JournalParse(lines.line, e, why, &want);
            if (kind == JOURNAL_LINE_BAD) {
                const int64_t id = JournalLineId(lines.line);
                if (id > 0) {
                    Problem(lines.number,
                            "entry #" + std::to_string(id) + " cannot be read (" + why + ")");
                    unreadable.emplace(id, problems.back().text);
                } else {
                    Problem(lines.number, "not a journal entry (" + why + ")");
                }
            } else if (kind == JOURNAL_LINE_OUTCOME) {
                // Kept only when it is for entries of this data set, which come before
                // their outcome: another data set's outcome lines take no memory, as its
                // entries take none.
                auto of = std::lower_bound(mine.begin(), mine.end(), e.id);
                if (of == mine.end() || *of > e.through) continue;
                uint8_t k = 0;
                for (uint8_t i = 1; i <= NOT_SAVED; i++)
                    if (i != UNCONFIRMED && e.outcome == OUTCOMES[i]) k = i;
                outcomes.push_back({e.id, e.through, k, e.reason});
            } else if (kind == JOURNAL_LINE_ENTRY) {
                NoteEntry(e, lines);
                // In order but for planted or repaired journals, so nearly always appended.
                mine.insert(std::upper_bound(mine.begin(), mine.end(), e.id), e.id);
            }
        }
        if (r < 0) {
            std::fprintf(stderr, "qeltool: %s: journal cannot read %s: %s\n", cmd,
                         ShownText(JournalPath()).c_str(), std::strerror(lines.err));
            return false;
        }
        return true;
    }

    // by_id made; ids are unique, so a later line with an id taken before is not that
    // entry.
    void IndexById() {
        by_id.resize(es.size());
        for (uint32_t i = 0; i < es.size(); i++) by_id[i] = i;
        std::stable_sort(by_id.begin(), by_id.end(),
                         [this](uint32_t a, uint32_t b) { return es[a].id < es[b].id; });
        for (size_t i = 1; i < by_id.size(); i++) {
            Meta &m = es[by_id[i]];
            if (m.id != es[by_id[i - 1]].id || m.bad) continue;
            m.bad = true;
            faults[by_id[i]] =
                "its id was taken before, on line " + std::to_string(es[by_id[i - 1]].line);
        }
    }

    // An outcome line is for the run of entries from its id through its last, and takes
    // an entry's place as JournalOutcomeTakes says. An entry promised a confirmation that
    // never came is unconfirmed.
    void ApplyOutcomes(const std::vector<Outcome> &outcomes) {
        for (const Outcome &o : outcomes) {
            auto it = std::lower_bound(by_id.begin(), by_id.end(), o.id,
                                       [this](uint32_t i, int64_t v) { return es[i].id < v; });
            for (; it != by_id.end() && es[*it].id <= o.through; ++it) {
                Meta &m = es[*it];
                if (!JournalOutcomeTakes(m.confirmed, OUTCOMES[m.outcome], OUTCOMES[o.kind]))
                    continue;
                m.confirmed = true;
                m.outcome = o.kind;
                if (!o.reason.empty()) reason_of[*it] = o.reason;
            }
        }
        for (Meta &m : es)
            if (m.promised && !m.confirmed) m.outcome = UNCONFIRMED;
    }

    // Which undo is in effect for each entry: an undo counts while it is not undone
    // itself. Walked from the newest line back, so every undo of an entry (always after
    // it in the file) is settled before the entry is looked at; no recursion.
    void FindUndos() {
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
    }

    // Reads the journal's entries for the data set in dir (nullptr: the current
    // directory); false, told, when the directory or the journal cannot be read.
    bool Run(const char *dir) {
        if (!DataSetDir(dir, cmd, abs)) return false;
        std::vector<std::string> files;
        for (const ToolKind &k : kinds) {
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
            std::fprintf(stderr, "qeltool: %s: journal %s\n", cmd, ShownText(why).c_str());
            return false;
        }
        if (fd < 0) return true;
        std::vector<Outcome> outcomes;
        if (!ReadLines(want, outcomes)) return false;
        IndexById();
        ApplyOutcomes(outcomes);
        // A writer holds the journal from its entries to their confirmation.
        if (Sys().flock(fd, LOCK_SH | LOCK_NB) != 0)
            held = errno == EWOULDBLOCK;
        else
            Sys().flock(fd, LOCK_UN);
        for (const auto &[i, w] : faults)
            Problem(es[i].line, "entry #" + std::to_string(es[i].id) + " left out: " + w);
        std::stable_sort(problems.begin(), problems.end(),
                         [](const Noted &x, const Noted &y) { return x.line < y.line; });
        // A problem names the journal's path and quotes what its lines hold.
        for (const Noted &p : problems)
            std::fprintf(stderr, "qeltool: %s: %s\n", cmd, ShownText(p.text).c_str());
        FindUndos();
        return true;
    }

    // Reads entry i whole again; false (with a message) when the line is no longer it.
    bool Read(size_t i, JournalEntry &e, std::string &buf) {
        const Meta &m = es[i];
        buf.resize(m.length);
        std::string why;
        const ssize_t n = Sys().pread(fd, buf.data(), m.length, m.offset);
        if (n != static_cast<ssize_t>(m.length) ||
            JournalParse(buf, e, why, nullptr) != JOURNAL_LINE_ENTRY || e.id != m.id) {
            std::fprintf(stderr, "qeltool: %s: %s line %" PRId64 " changed while it was read\n",
                         cmd, ShownText(JournalPath()).c_str(), m.line);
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
        if (fd >= 0) Sys().close(fd);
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
        const Naming naming = NamingOf(t, kinds);
        const MemberTable &by = naming.table;
        const Member *name = naming.member;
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

// Appends s as a JSON string of history's output: as JsonQuote writes it, and with every
// other character a terminal would obey escaped too, since the journal's texts come
// from whoever wrote them.
void JsonShown(std::string &out, const std::string &s) {
    out += '"';
    out += ShownText(s, SHOWN_JSON);
    out += '"';
}

}  // namespace

namespace {

// One entry as history shows it: the entry, the record's name, the undo in effect (0:
// none), and for an unconfirmed entry what its record holds now ("after", "before",
// "neither" or "unknown", with why it is unknown).
struct Shown {
    const JournalEntry &e;
    const MemberTable &t;
    const std::string &name;
    int64_t undone_by;
    const char *holds;
    const std::string &holds_why;
};

// The entry as one JSON line.
void PutEntryJson(std::string &line, const Shown &s) {
    const JournalEntry &e = s.e;
    line += "{\"id\":" + std::to_string(e.id) + ",\"time\":";
    JsonShown(line, e.time);
    line += ",\"user\":";
    JsonShown(line, e.user);
    line += ",\"file\":";
    JsonShown(line, e.file);
    line += ",\"record\":" + std::to_string(e.record) + ",\"name\":";
    JsonShown(line, s.name);
    line += ",\"changes\":";
    PutChangeJson(line, ChangesBetween(s.t, e.before.data(), e.after.data()), JSON_SPELLING);
    line += ",\"undoes\":" + (e.undoes ? std::to_string(e.undoes) : "null");
    line += ",\"undone_by\":" + (s.undone_by ? std::to_string(s.undone_by) : "null");
    line += ",\"outcome\":";
    JsonShown(line, e.outcome.empty() ? "written" : e.outcome);
    if (!e.reason.empty()) {
        line += ",\"reason\":";
        JsonShown(line, e.reason);
    }
    if (s.holds) {
        line += ",\"holds\":";
        JsonQuote(line, s.holds);
    }
    line += "}\n";
}

// The entry as a head line and its change lines.
void PutEntryText(std::string &line, const Shown &s) {
    const JournalEntry &e = s.e;
    line += "#" + std::to_string(e.id) + "  " + ShownText(e.time) + "  " + ShownText(e.user) +
            "  " + ShownText(e.file) + " record " + std::to_string(e.record);
    if (!s.name.empty()) line += " \"" + s.name + "\"";
    if (e.undoes) line += "  (undo of #" + std::to_string(e.undoes) + ")";
    if (s.holds) {
        const std::string h = s.holds[0] == 'a'   ? "the record holds its new values"
                              : s.holds[0] == 'b' ? "the record holds its old values"
                              : s.holds[0] == 'n'
                                  ? "the record holds neither its old nor its new values"
                                  : s.holds_why;
        line +=
            "  (" + ShownText(e.outcome) + ": " + ShownText(e.reason) + "; " + ShownText(h) + ")";
    } else if (!e.outcome.empty()) {
        line += "  (" + ShownText(e.outcome) + ": " + ShownText(e.reason) + ")";
    }
    if (s.undone_by) line += "  (undone by #" + std::to_string(s.undone_by) + ")";
    line += '\n';
    const ChangeList changes = ChangesBetween(s.t, e.before.data(), e.after.data());
    PutChangeText(line, changes, SCRIPT_SPELLING, "    ");
    if (changes.Empty()) line += "    (no member changed)\n";
}

}  // namespace

int ShowHistory(const char *dir, bool json, const KindTable &kinds) {
    Scan scan("history", kinds);
    if (!scan.Run(dir)) return EXIT_TROUBLE;
    Names names(scan.abs, kinds);
    OutBuf out;
    JournalEntry e;
    std::string buf, line;
    for (size_t i = 0; i < scan.es.size(); i++) {
        if (scan.es[i].bad) continue;
        if (!scan.Read(i, e, buf)) continue;
        const MemberTable *t = TableOf(e.file, kinds);
        if (!t) continue;
        const std::string name = names.Of(e, *t);
        // An unconfirmed entry is told by what its record holds now.
        const char *holds = nullptr;
        std::string holds_why;
        if (scan.es[i].outcome == UNCONFIRMED) {
            static const char *const words[] = {"after", "before", "neither", "unknown"};
            holds = words[scan.Holds(e, holds_why)];
        }
        const Shown s{e, *t, name, scan.UndoneBy(i), holds, holds_why};
        line.clear();
        if (json)
            PutEntryJson(line, s);
        else
            PutEntryText(line, s);
        out.Put(line);
    }
    if (!out.Flush()) {
        std::fprintf(stderr, "qeltool: history: cannot write the output\n");
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

namespace {

// The entry an undo takes: the one given by id, or (id 0) the newest edit still in effect.
// -1 when there is none to take, told on stderr, with the exit code in rc.
int64_t EntryToUndo(Scan &scan, int64_t id, int &rc) {
    rc = EXIT_TROUBLE;
    if (id == 0) {
        // Undos themselves are taken back only by ID. A write that a new file renamed over
        // came after is passed over: the edit was written again as a later entry, or is not
        // at its index (or not in the file) any more.
        for (size_t i = scan.es.size(); i-- > 0;) {
            const Meta &m = scan.es[i];
            if (!m.bad && m.undoes == 0 && m.outcome != 1 && m.outcome != REPLACED &&
                m.outcome != NOT_SAVED && scan.undone_by[i] < 0 && !scan.NeverWritten(i))
                return static_cast<int64_t>(i);
        }
        std::fprintf(stderr, "qeltool: undo: nothing to undo for %s\n",
                     ShownText(scan.abs).c_str());
        rc = EXIT_FOUND;
        return -1;
    }
    const int64_t at = scan.Find(id);
    auto bad = scan.unreadable.find(id);
    if (at < 0 && bad != scan.unreadable.end()) {
        std::fprintf(stderr, "qeltool: undo: entry #%" PRId64 " is refused: %s; nothing written\n",
                     id, ShownText(bad->second).c_str());
        return -1;
    }
    if (at < 0) {
        std::fprintf(stderr, "qeltool: undo: the journal has no entry #%" PRId64 " for %s\n", id,
                     ShownText(scan.abs).c_str());
        return -1;
    }
    auto fault = scan.faults.find(static_cast<size_t>(at));
    if (fault != scan.faults.end()) {
        std::fprintf(stderr, "qeltool: undo: entry #%" PRId64 " is refused: %s; nothing written\n",
                     id, ShownText(fault->second).c_str());
        return -1;
    }
    return at;
}

// EXIT_FOUND, told on stderr, when entry e (es[at]) never reached the file; else EXIT_DONE.
int RefuseNeverWritten(Scan &scan, size_t at, const JournalEntry &e) {
    if (e.outcome == JOURNAL_NOT_WRITTEN) {
        std::fprintf(stderr, "qeltool: undo: entry #%" PRId64 " was never written (%s)\n", e.id,
                     ShownText(e.reason).c_str());
        return EXIT_FOUND;
    }
    if (scan.es[at].outcome == UNCONFIRMED && scan.NeverWritten(at)) {
        std::fprintf(stderr,
                     "qeltool: undo: entry #%" PRId64
                     " was never written (not confirmed: %s; the record holds its old values)\n",
                     e.id, ShownText(e.reason).c_str());
        return EXIT_FOUND;
    }
    return EXIT_DONE;
}

// Opens into f the file that DIR's path names now, which must be the file entry e wrote:
// the same device and inode, or the same resolved path. A file renamed over that one since
// (the way many games save, or a restored backup) is taken like any save takes it: the
// merge judges its record member by member, and the identity check refuses another player
// there. Reads the record into now. EXIT_DONE with f open; otherwise f is closed and the
// refusal told.
int OpenWrittenRecord(const JournalEntry &e, const MemberTable &t, const std::string &abs,
                      DbFile &f, std::vector<unsigned char> &now) {
    int rc = DbOpen(f, t.game_path, static_cast<int64_t>(t.recsize), abs.c_str());
    const std::string shown = ShownPath(f, t.game_path, abs.c_str());
    if (rc != DB_OK) {
        std::fprintf(stderr, "qeltool: undo: %s: %s\n", shown.c_str(), DbMessage(rc, f.err));
        return EXIT_TROUBLE;
    }
    const bool same_file =
        e.ino && static_cast<uint64_t>(f.dev) == e.dev && static_cast<uint64_t>(f.ino) == e.ino;
    if (!same_file && AbsolutePath(f.path) != e.file) {
        std::fprintf(stderr,
                     "qeltool: undo: entry #%" PRId64
                     " wrote %s, but %s is another file now; "
                     "nothing written\n",
                     e.id, ShownText(e.file).c_str(), shown.c_str());
        DbClose(f);
        return EXIT_FOUND;
    }
    if (!same_file && e.ino)
        std::fprintf(stderr,
                     "qeltool: undo: %s was replaced since entry #%" PRId64
                     " (another file renamed over it); its record is merged as it is now\n",
                     shown.c_str(), e.id);
    now.resize(t.recsize);
    rc = DbRead(f, e.record, now.data());
    if (rc != DB_OK) {
        std::fprintf(stderr,
                     "qeltool: undo: entry #%" PRId64 ": %s record %" PRId64
                     ": %s; nothing written\n",
                     e.id, ShownText(e.file).c_str(), e.record, DbMessage(rc, f.err));
        DbClose(f);
        // A file cut while it was read holds the record no more than one cut before.
        return rc == DB_NO_RECORD || rc == DB_SHORT_READ ? EXIT_FOUND : EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

// The record as the undo's save takes it to have been read. The members the entry changed
// are those whose images differ: a save journals the record as its last read found it and
// that read with the operator's members merged in, so the two differ in exactly the
// members that save wrote. That holds for every entry ever written, so no list of members
// is kept beside the images to disagree with them.
//
// The undo is that save taken back through the same merge: as read, the entry's after
// image; as edited, its before image. A member the game changed since that the entry did
// not change is kept as the file holds it; one the entry changed that holds another value
// now is a conflict. After a write that may have stopped part-way (unsure), a member
// holding any mixture of its before and after bytes counts as that write's, not as a
// change since.
std::vector<unsigned char> ReadAsWritten(const JournalEntry &e, const MemberTable &t,
                                         const std::vector<unsigned char> &now, bool unsure) {
    std::vector<unsigned char> read = e.after;
    if (!unsure) return read;
    const size_t n = t.recsize;
    for (const Member &m : t.members) {
        if (!MemberDiffers(m, e.before.data(), e.after.data())) continue;
        bool mixture = true;
        for (size_t i = m.off; i < m.off + m.width && i < n && mixture; i++)
            mixture = now[i] == e.before[i] || now[i] == e.after[i];
        if (mixture) std::memcpy(read.data() + m.off, now.data() + m.off, m.width);
    }
    return read;
}

// Tells what an undo that went through (written, or nothing to write) did: the change
// lines against the record as the save found it, which is what it changed, and the
// members kept as the game changed them since. Returns the exit code, settled's when all
// else went well; crc is the file's close.
int TellUndone(const JournalEntry &e, const MemberTable &t, const SaveItem &item,
               const std::vector<unsigned char> &read, int settled, int crc) {
    const SaveReport &rep = item.rep;
    const bool wrote = item.result != SAVE_NOTHING;
    std::printf("undid #%" PRId64 ": %s record %" PRId64, e.id, ShownText(e.file).c_str(),
                e.record);
    if (rep.journal_id) std::printf(" (journal entry #%" PRId64 ")", rep.journal_id);
    std::printf("\n");
    if (!rep.identity.empty())
        std::printf("    --other-record: %s; written all the same\n",
                    ShownText(rep.identity).c_str());
    if (wrote) {
        std::string lines;
        PutChangeText(lines, ChangesBetween(t, rep.now.data(), rep.out.data()), SCRIPT_SPELLING,
                      "    ");
        std::fputs(lines.c_str(), stdout);
    }
    if (rep.merged && wrote) {
        std::vector<const Member *> kept;
        for (const Member &m : t.members)
            if (!MemberDiffers(m, e.before.data(), e.after.data()) &&
                MemberDiffers(m, read.data(), rep.now.data()))
                kept.push_back(&m);
        std::printf("    kept as changed since: %s\n", ChangedNames(kept).c_str());
    }
    if (item.result == SAVE_UNFLUSHED) {
        std::fprintf(stderr,
                     "qeltool: undo: %s record %" PRId64
                     ": written, but the flush to disk failed: %s\n",
                     ShownText(e.file).c_str(), e.record, std::strerror(rep.err));
        return EXIT_TROUBLE;
    }
    if (!rep.confirm_why.empty()) {
        std::fprintf(stderr, "qeltool: undo: %s: written, but the journal could not be told: %s\n",
                     ShownText(e.file).c_str(), ShownText(rep.confirm_why).c_str());
        settled = EXIT_TROUBLE;
    }
    if (crc != DB_OK) {
        std::fprintf(stderr, "qeltool: undo: %s: %s\n", ShownText(e.file).c_str(),
                     DbMessage(crc, 0));
        return EXIT_TROUBLE;
    }
    return settled;
}

// Tells why the undo's save refused or failed; returns the exit code.
int TellNotUndone(const JournalEntry &e, const MemberTable &t, const SaveItem &item,
                  bool other_record) {
    const SaveReport &rep = item.rep;
    switch (item.result) {
        case SAVE_CONFLICT:
            if (!rep.identity.empty() && !other_record) {
                std::fprintf(stderr,
                             "qeltool: undo: %s: %s; entry #%" PRId64
                             " not undone (--other-record writes it onto the player there now)\n",
                             ShownText(e.file).c_str(), ShownText(rep.identity).c_str(), e.id);
            } else if (rep.unsettled) {
                std::fprintf(stderr,
                             "qeltool: undo: %s record %" PRId64
                             " kept changing under the undo; not undone\n",
                             ShownText(e.file).c_str(), e.record);
            } else {
                std::fprintf(stderr,
                             "qeltool: undo: %s record %" PRId64 ": members entry #%" PRId64
                             " changed were changed again since; not undone (--force puts "
                             "their old values back over them):\n",
                             ShownText(e.file).c_str(), e.record, e.id);
                // Each conflict as the entry left it against the file's value now.
                ChangeList c = ChangesBetween(t, e.after.data(), rep.now.data());
                std::erase_if(c.members, [&](const Member *m) {
                    return std::find(rep.conflicts.begin(), rep.conflicts.end(), m) ==
                           rep.conflicts.end();
                });
                std::string lines;
                PutChangeText(lines, c, SCRIPT_SPELLING, "    ");
                std::fputs(lines.c_str(), stderr);
            }
            return EXIT_FOUND;
        case SAVE_LOCKED:
            std::fprintf(stderr, "qeltool: undo: the journal is locked by %s; not undone\n",
                         rep.holder.empty() ? "another program" : ShownText(rep.holder).c_str());
            return EXIT_TROUBLE;
        case SAVE_NO_JOURNAL:
            std::fprintf(stderr,
                         "qeltool: undo: the journal cannot be written (%s); nothing written "
                         "(--no-journal undoes without it)\n",
                         ShownText(rep.journal_why).c_str());
            return EXIT_FOUND;
        case SAVE_NO_RECORD:
            std::fprintf(stderr, "qeltool: undo: %s no longer holds record %" PRId64 " whole\n",
                         ShownText(e.file).c_str(), e.record);
            return EXIT_FOUND;
        case SAVE_PARTLY_WRITTEN:
            std::fprintf(stderr,
                         "qeltool: undo: %s record %" PRId64
                         " is now partly written (%s); the journal holds the record as it was\n",
                         ShownText(e.file).c_str(), e.record, DbMessage(DB_WRITE_FAILED, rep.err));
            return EXIT_TROUBLE;
        default:
            std::fprintf(stderr, "qeltool: undo: %s record %" PRId64 ": %s; not undone\n",
                         ShownText(e.file).c_str(), e.record, DbMessage(rep.db, rep.err));
            return EXIT_TROUBLE;
    }
}

}  // namespace

int UndoEntry(const char *dir, int64_t id, bool force, bool no_journal, const KindTable &kinds,
              bool other_record, double settle) {
    Scan scan("undo", kinds);
    if (!scan.Run(dir)) return EXIT_TROUBLE;
    int rc = EXIT_DONE;
    const int64_t at = EntryToUndo(scan, id, rc);
    if (at < 0) return rc;
    JournalEntry e;
    std::string buf;
    if (!scan.Read(static_cast<size_t>(at), e, buf)) return EXIT_TROUBLE;
    if ((rc = RefuseNeverWritten(scan, static_cast<size_t>(at), e)) != EXIT_DONE) return rc;
    const MemberTable &t = *TableOf(e.file, scan.kinds);
    DbFile f;
    std::vector<unsigned char> now;
    if ((rc = OpenWrittenRecord(e, t, scan.abs, f, now)) != EXIT_DONE) return rc;
    // The old values go back whatever the rules say: they are what the file held, not
    // values anyone typed; another player at the index is refused by the save's identity
    // check, which --force does not turn off.
    const bool unsure = e.outcome == JOURNAL_PARTLY_WRITTEN ||
                        scan.es[static_cast<size_t>(at)].outcome == UNCONFIRMED;
    const std::vector<unsigned char> read = ReadAsWritten(e, t, now, unsure);
    SaveOptions opt;
    opt.force = force;
    opt.other_record = other_record;
    opt.no_journal = no_journal;
    opt.undoes = e.id;
    opt.hold_signals = true;
    if (settle < 0) settle = DefaultSettle(f);
    SaveItem item;
    item.k = e.record;
    item.read = read.data();
    item.edited = e.before.data();
    SaveRecords(f, t, &item, 1, opt);
    // The undo is watched like any write: a game that renames a copy over the file gets it
    // written again.
    int settled = EXIT_DONE;
    if (item.result == SAVE_WRITTEN || item.result == SAVE_UNFLUSHED) {
        std::vector<SavedEdit> saved(1);
        KeepSavedEdit(f, item, saved[0]);
        settled = SettleWrites(f, t, saved, settle, opt, "undo", e.file);
    }
    const int crc = DbClose(f);
    if (item.result == SAVE_WRITTEN || item.result == SAVE_UNFLUSHED || item.result == SAVE_NOTHING)
        return TellUndone(e, t, item, read, settled, crc);
    return TellNotUndone(e, t, item, other_record);
}
