// qeltool history and undo: the journal's entries for one data set, with the members each
// write changed, and the undo of an entry by writing its before image back through the
// same save path as the editor (re-read, merge, journal).
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// The member table of an entry's record: of the kind it names (older entries: by size).
const MemberTable *TableOf(const JournalEntry &e) {
    const RecordKind *k = KindOfEntry(e);
    return k ? k->members : nullptr;
}

// The name of a game file without its directory ("users.dat").
std::string BaseName(const char *game) {
    std::string s = game;
    const size_t cut = s.find_last_of("/\\");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

// True when the entry's file is one of the game files in dir's player directory (names
// compared as the editor finds them, ignoring case).
bool InDataSet(const JournalEntry &e, const std::string &dir) {
    const size_t slash = e.file.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const size_t up = e.file.rfind('/', slash - 1);
    if (up == std::string::npos) return false;
    const std::string parent = e.file.substr(0, up == 0 ? 1 : up);
    const std::string player = e.file.substr(up + 1, slash - up - 1);
    const std::string name = e.file.substr(slash + 1);
    if (parent != dir || strcasecmp(player.c_str(), "player") != 0) return false;
    for (const RecordKind &k : Kinds())
        if (strcasecmp(name.c_str(), BaseName(k.members->game_path).c_str()) == 0) return true;
    return false;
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

bool LoadJournal(const char *cmd, std::vector<JournalEntry> &all) {
    int bad = 0;
    std::string why;
    if (JournalRead(all, bad, why) != 0) {
        std::fprintf(stderr, "qeltool: %s: journal %s\n", cmd, why.c_str());
        return false;
    }
    if (bad > 0)
        std::fprintf(stderr, "qeltool: %s: %s: %d line%s skipped (not journal entries)\n", cmd,
                     JournalPath().c_str(), bad, bad == 1 ? "" : "s");
    return true;
}

// The journal as far as undo is concerned: which entry undid which, and whether an entry
// is in effect undone (an undo that was itself undone no longer counts).
struct Undos {
    std::map<int64_t, std::vector<int64_t>> by;  // entry id -> the written undos of it
    std::map<int64_t, bool> memo;

    explicit Undos(const std::vector<const JournalEntry *> &es) {
        for (const JournalEntry *e : es)
            if (e->undoes != 0 && e->outcome != JOURNAL_NOT_WRITTEN) by[e->undoes].push_back(e->id);
    }
    // The undo that undoes id now (0: none).
    int64_t UndoneBy(int64_t id) {
        auto it = by.find(id);
        if (it == by.end()) return 0;
        for (auto u = it->second.rbegin(); u != it->second.rend(); ++u)
            if (!Undone(*u)) return *u;
        return 0;
    }
    bool Undone(int64_t id) {
        auto m = memo.find(id);
        if (m != memo.end()) return m->second;
        const bool v = UndoneBy(id) != 0;
        memo[id] = v;
        return v;
    }
};

// The name of the record an entry wrote: the player's or owner's name; for a bank
// account the name of the player at the same index of the data set's player file.
std::string RecordName(const JournalEntry &e, const MemberTable &t, const std::string &dir) {
    const unsigned char *img = e.after.data();
    std::vector<unsigned char> player;
    if (t.type == REC_BANK) {
        DbFile f;
        player.resize(UserMembers().recsize);
        const bool ok = DbOpenReadOnly(f, USERS_FILE, static_cast<int64_t>(player.size()),
                                       dir.c_str()) == DB_OK &&
                        DbRead(f, e.record, player.data()) == DB_OK;
        DbClose(f);
        if (!ok) return "";
        img = player.data();
    }
    const Member *name = FindMember(t.type == REC_BANK ? UserMembers() : t, "name");
    std::string s;
    Cp437ToUtf8(reinterpret_cast<const char *>(img + name->off), name->width, s);
    return s;
}

// The entries of the journal for the data set in dir, oldest first: by the files' paths
// below dir, and by where the files that are there now lead (a player directory that is
// a symbolic link).
bool EntriesFor(const char *dir, const char *cmd, std::string &abs, std::vector<JournalEntry> &all,
                std::vector<const JournalEntry *> &mine) {
    if (!DataSetDir(dir, cmd, abs) || !LoadJournal(cmd, all)) return false;
    std::vector<std::string> files;
    for (const RecordKind &k : Kinds()) {
        DbFile f;
        if (DbOpenReadOnly(f, k.members->game_path, 1, abs.c_str()) == DB_OK)
            files.push_back(AbsolutePath(f.path));
        DbClose(f);
    }
    for (const JournalEntry &e : all) {
        bool here = InDataSet(e, abs);
        for (const std::string &p : files) here = here || e.file == p;
        if (here && TableOf(e)) mine.push_back(&e);
    }
    return true;
}

}  // namespace

int ShowHistory(const char *dir, bool json) {
    std::string abs;
    std::vector<JournalEntry> all;
    std::vector<const JournalEntry *> es;
    if (!EntriesFor(dir, "history", abs, all, es)) return EXIT_TROUBLE;
    Undos undos(es);
    std::string out;
    for (const JournalEntry *e : es) {
        const MemberTable &t = *TableOf(*e);
        const unsigned char *was = e->before.data(), *now = e->after.data();
        const std::string name = RecordName(*e, t, abs);
        const int64_t undone_by = undos.UndoneBy(e->id);
        if (json) {
            out += "{\"id\":" + std::to_string(e->id) + ",\"time\":";
            JsonQuote(out, e->time);
            out += ",\"user\":";
            JsonQuote(out, e->user);
            out += ",\"file\":";
            JsonQuote(out, e->file);
            out += ",\"record\":" + std::to_string(e->record) + ",\"name\":";
            JsonQuote(out, name);
            out += ",\"changes\":[";
            bool first = true;
            for (const Member &m : t.members) {
                if (!MemberDiffers(m, was, now)) continue;
                out += first ? "{\"member\":" : ",{\"member\":";
                first = false;
                JsonQuote(out, m.name);
                out += ",\"old\":" + MemberValueText(m, was, JSON_SPELLING) +
                       ",\"new\":" + MemberValueText(m, now, JSON_SPELLING) + "}";
            }
            out += "],\"undoes\":" + (e->undoes ? std::to_string(e->undoes) : "null");
            out += ",\"undone_by\":" + (undone_by ? std::to_string(undone_by) : "null");
            out += ",\"outcome\":";
            JsonQuote(out, e->outcome.empty() ? "written" : e->outcome);
            out += "}\n";
            continue;
        }
        char head[256];
        std::snprintf(head, sizeof head, "#%" PRId64 "  %s  %s  ", e->id, e->time.c_str(),
                      e->user.c_str());
        out += head + e->file + " record " + std::to_string(e->record);
        if (!name.empty()) out += " \"" + name + "\"";
        if (e->undoes) out += "  (undo of #" + std::to_string(e->undoes) + ")";
        if (!e->outcome.empty()) out += "  (" + e->outcome + ": " + e->reason + ")";
        if (undone_by) out += "  (undone by #" + std::to_string(undone_by) + ")";
        out += '\n';
        const std::vector<std::string> changes = ChangeLines(t, was, now);
        for (const std::string &c : changes) out += "    " + c + "\n";
        if (changes.empty()) out += "    (no member changed)\n";
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "qeltool: history: cannot write the output\n");
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

int UndoEntry(const char *dir, int64_t id, bool force, bool no_journal) {
    std::string abs;
    std::vector<JournalEntry> all;
    std::vector<const JournalEntry *> es;
    if (!EntriesFor(dir, "undo", abs, all, es)) return EXIT_TROUBLE;
    Undos undos(es);
    const JournalEntry *e = nullptr;
    if (id == 0) {
        // The newest edit still in effect; undos themselves are taken back only by ID.
        for (auto it = es.rbegin(); it != es.rend() && !e; ++it)
            if ((*it)->undoes == 0 && (*it)->outcome != JOURNAL_NOT_WRITTEN &&
                !undos.Undone((*it)->id))
                e = *it;
        if (!e) {
            std::fprintf(stderr, "qeltool: undo: nothing to undo for %s\n", abs.c_str());
            return EXIT_FOUND;
        }
    } else {
        for (const JournalEntry *x : es)
            if (x->id == id) e = x;
        if (!e) {
            std::fprintf(stderr, "qeltool: undo: the journal has no entry #%" PRId64 " for %s\n",
                         id, abs.c_str());
            return EXIT_TROUBLE;
        }
        if (e->outcome == JOURNAL_NOT_WRITTEN) {
            std::fprintf(stderr, "qeltool: undo: entry #%" PRId64 " was never written (%s)\n", id,
                         e->reason.c_str());
            return EXIT_FOUND;
        }
    }
    const MemberTable &t = *TableOf(*e);
    const size_t n = t.recsize;
    DbFile f;
    int rc = DbOpen(f, e->file.c_str(), static_cast<int64_t>(n));
    if (rc != DB_OK) {
        std::fprintf(stderr, "qeltool: undo: %s: %s\n", e->file.c_str(), DbMessage(rc, f.err));
        return EXIT_TROUBLE;
    }
    std::vector<unsigned char> now(n);
    rc = DbRead(f, e->record, now.data());
    if (rc != DB_OK) {
        std::fprintf(stderr, "qeltool: undo: %s record %" PRId64 ": %s\n", e->file.c_str(),
                     e->record, DbMessage(rc, f.err));
        DbClose(f);
        return rc == DB_NO_RECORD ? EXIT_FOUND : EXIT_TROUBLE;
    }
    // The record must still hold what the entry wrote; after a write that stopped
    // part-way, any mixture of the before and after bytes is what that write left.
    bool holds = now == e->after;
    if (!holds && e->outcome == JOURNAL_PARTLY_WRITTEN) {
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
    // The entry's members get their old values, every other member keeps the file's.
    SaveOptions opt;
    opt.force = true;
    opt.no_journal = no_journal;
    opt.undoes = e->id;
    SaveReport rep;
    const int result = SaveRecord(f, t, e->record, e->after.data(), e->before.data(), opt, rep);
    const int crc = DbClose(f);
    switch (result) {
        case SAVE_WRITTEN:
        case SAVE_NOTHING: {
            std::printf("undid #%" PRId64 ": %s record %" PRId64, e->id, e->file.c_str(),
                        e->record);
            if (rep.journal_id) std::printf(" (journal entry #%" PRId64 ")", rep.journal_id);
            std::printf("\n");
            const unsigned char *to = result == SAVE_WRITTEN ? rep.out.data() : now.data();
            for (const std::string &c : ChangeLines(t, now.data(), to))
                std::printf("    %s\n", c.c_str());
            if (crc != DB_OK) {
                std::fprintf(stderr, "qeltool: undo: %s: %s\n", e->file.c_str(), DbMessage(crc, 0));
                return EXIT_TROUBLE;
            }
            return EXIT_DONE;
        }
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
