// qeltool diff and restore: comparing a data set with a backup of it record by record and
// member by member, and putting one record (or some of its members) back from the backup
// through the same save as qeltool set.
#include "tools/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/changes.h"
#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "screen/cp437.h"
#include "tools/edit.h"
#include "tools/kinds.h"
#include "tools/output.h"
#include "tools/rules.h"
#include "tools/tool.h"

namespace {

// A record's name as stored (code page 437), without trailing blanks: the editor pads a
// typed name with blanks, so "Belak" and "Belak   " are one player.
std::string StoredName(const unsigned char *img, const Member &name) {
    return MemberValueText(name, img, SCREEN_SPELLING);
}

std::string Utf8Name(const std::string &cp437) {
    std::string s;
    Cp437ToUtf8(cp437.data(), static_cast<int>(cp437.size()), s);
    return s;
}

// One file of a data set, opened for reading (or for writing, the file restore writes).
struct SetFile {
    DbFile f;
    std::string shown;  // its path as messages show it
    std::string json;   // the same as JSON output holds it (inside the quotes)
    int rc = DB_OK;
    int64_t count = 0;

    int Open(const MemberTable &t, const char *dir, bool write) {
        const auto size = static_cast<int64_t>(t.recsize);
        rc = write ? DbOpen(f, t.game_path, size, dir) : DbOpenReadOnly(f, t.game_path, size, dir);
        if (rc == DB_OK) rc = DbCount(f, count);
        shown = ShownPath(f, t.game_path, dir);
        json = ShownPath(f, t.game_path, dir, SHOWN_JSON);
        return rc;
    }
    ~SetFile() { DbClose(f); }
};

// The names of records of kind t in a data set, for the names that diff and restore show:
// read from the record itself, or from the record at the same index of the kind that
// names them (by: a bank account's from the set's player file), opened on first use.
struct Names {
    const MemberTable &t;
    Naming by;
    const char *dir;
    SetFile users;  // by's file, when it is not t's
    bool tried = false;

    // The name of record k whose image is img; false when it cannot be learnt (or the
    // kind's records have no name).
    bool Of(int64_t k, const unsigned char *img, std::string &out) {
        if (by.member != nullptr && &by.table != &t && !tried) {
            tried = true;
            users.Open(by.table, dir, false);
        }
        return NameOfRecord(by, t, k, img, users.rc == DB_OK ? &users.f : nullptr, out);
    }
};

// ---- diff ----------------------------------------------------------------------------

struct Differ {
    const MemberTable &t;
    bool json;
    OutBuf &out;
    const std::string &path;        // DIR's file, as the blocks name it (JSON: in its form)
    const std::string &other_path;  // OTHER's
    Names names;
    std::string scratch;

    // The start of a JSON object of this file: {"file":"users","path":"player/users.dat"
    void JsonHead() {
        scratch = "{\"file\":\"";
        scratch += t.word;
        scratch += "\",\"path\":\"";
        scratch += path;
        scratch += '"';
    }

    void Record(int64_t k, const unsigned char *old_img, const unsigned char *new_img) {
        std::string name;
        bool named = names.Of(k, new_img, name);
        scratch.clear();
        if (json) {
            JsonHead();
            scratch += ",\"index\":" + std::to_string(k) + ",\"name\":";
            if (named)
                JsonQuote(scratch, Utf8Name(name));
            else
                scratch += "null";
            scratch += ",\"changes\":";
            PutChangeJson(scratch, ChangesBetween(t, old_img, new_img), JSON_SPELLING);
            scratch += "}\n";
        } else {
            scratch = path + " #" + std::to_string(k);
            if (named) scratch += " \"" + Utf8Name(name) + "\"";
            scratch += '\n';
            // A text that reads the same on both sides says that only the bytes after its
            // end differ.
            PutChangeText(scratch, ChangesBetween(t, old_img, new_img), SCRIPT_SPELLING, "    ",
                          true);
        }
        out.Put(scratch);
    }

    // Records first..last that only one side holds (in_other: OTHER's file); img is the
    // first of them, whose name a single record shows.
    void OneSide(int64_t first, int64_t last, bool in_other, const unsigned char *img,
                 Names &side) {
        const std::string &where = in_other ? other_path : path;
        std::string name;
        const bool named = first == last && side.Of(first, img, name);
        scratch.clear();
        if (json) {
            JsonHead();
            scratch += ",\"first\":" + std::to_string(first) + ",\"last\":" + std::to_string(last);
            scratch += ",\"only_in\":\"";
            scratch += in_other ? "other" : "dir";
            scratch += "\",\"only_path\":\"";
            scratch += where;
            scratch += "\"}\n";
        } else {
            scratch = path + " #" + std::to_string(first);
            if (first != last)
                scratch += " to #" + std::to_string(last) + " (" +
                           std::to_string(last - first + 1) + " records)";
            else if (named)
                scratch += " \"" + Utf8Name(name) + "\"";
            scratch += ": only in " + where + "\n";
        }
        out.Put(scratch);
    }
};

// The bytes past a file's last whole record (a copy cut short, a write never finished);
// empty when there are none.
std::vector<unsigned char> PartialTail(const DbFile &f, size_t size) {
    struct stat st;
    if (::fstat(f.fd, &st) != 0 || st.st_size <= 0) return {};
    const auto bytes = static_cast<uint64_t>(st.st_size);
    std::vector<unsigned char> tail(bytes % size);
    const ssize_t got = tail.empty() ? 0
                                     : ::pread(f.fd, tail.data(), tail.size(),
                                               static_cast<off_t>(bytes - tail.size()));
    tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return tail;
}

// The partial records at the two files' ends are no records, so they are not compared
// member by member; when they differ, a note on stderr says so and the sets differ.
void ComparePartials(size_t size, const SetFile &theirs, const SetFile &mine, OutBuf &out,
                     bool &found) {
    const std::vector<unsigned char> a = PartialTail(theirs.f, size), b = PartialTail(mine.f, size);
    if (a == b) return;
    out.Flush();
    std::fprintf(stderr,
                 "qeltool: diff: the partial records at the ends differ: %zu bytes in %s, %zu in "
                 "%s\n",
                 a.size(), theirs.shown.c_str(), b.size(), mine.shown.c_str());
    found = true;
}

// Compares one file of the two sets; adds to found and troubled.
// Returns false when neither set has the file.
bool DiffFile(const MemberTable &t, const Naming &named_by, const char *other, const char *dir,
              bool json, OutBuf &out, bool &found, bool &troubled) {
    SetFile mine, theirs;
    mine.Open(t, dir, false);
    theirs.Open(t, other, false);
    const bool mine_missing = mine.rc == DB_NOT_FOUND, theirs_missing = theirs.rc == DB_NOT_FOUND;
    if (mine_missing && theirs_missing) return false;
    for (SetFile *s : {&theirs, &mine}) {
        if (s->rc == DB_OK) continue;
        out.Flush();
        if (s->rc == DB_NOT_FOUND)
            std::fprintf(stderr, "qeltool: diff: %s: no such file (%s is there)\n",
                         s->shown.c_str(), (s == &mine ? theirs : mine).shown.c_str());
        else
            std::fprintf(stderr, "qeltool: diff: %s: %s\n", s->shown.c_str(),
                         DbMessage(s->rc, s->f.err));
        troubled = true;
    }
    if (mine.rc != DB_OK || theirs.rc != DB_OK) return true;

    const std::string &path = json ? mine.json : mine.shown;
    const std::string &other_path = json ? theirs.json : theirs.shown;
    Differ d{t, json, out, path, other_path, {t, named_by, dir, {}, false}, {}};
    const auto size = static_cast<int64_t>(t.recsize);
    const int64_t chunk = std::max<int64_t>(1, (4 << 20) / size);
    std::vector<unsigned char> a(static_cast<size_t>(chunk * size));
    std::vector<unsigned char> b(a.size());
    // Both files are read in step, a piece of whole records at a time; the files may grow
    // or shrink meanwhile (the game runs), so each piece's own length tells where they end.
    int64_t at = 0;
    int64_t got_a = 0, got_b = 0;
    for (;;) {
        const SetFile *failed = nullptr;
        int rc = DbReadSome(theirs.f, at, chunk, a.data(), got_a);
        if (rc != DB_OK) failed = &theirs;
        if (!failed && (rc = DbReadSome(mine.f, at, chunk, b.data(), got_b)) != DB_OK)
            failed = &mine;
        if (failed) {
            out.Flush();
            std::fprintf(stderr, "qeltool: diff: %s: %s\n", failed->shown.c_str(),
                         DbMessage(rc, failed->f.err));
            troubled = true;
            return true;
        }
        const int64_t both = std::min(got_a, got_b);
        if (both > 0 && std::memcmp(a.data(), b.data(), static_cast<size_t>(both * size)) != 0) {
            for (int64_t i = 0; i < both; i++) {
                const unsigned char *ra = a.data() + i * size, *rb = b.data() + i * size;
                if (std::memcmp(ra, rb, static_cast<size_t>(size)) == 0) continue;
                d.Record(at + i, ra, rb);
                found = true;
            }
        }
        if (got_a != chunk || got_b != chunk) break;  // one of them ended here
        at += chunk;
    }
    // Past the shorter file's end: one line for the run of records the longer one holds.
    const int64_t end = at + std::min(got_a, got_b);
    const bool other_longer = got_a > got_b;
    SetFile &longer = other_longer ? theirs : mine;
    int64_t count = 0;
    if (DbCount(longer.f, count) != DB_OK || count <= end) {
        if (got_a == got_b) {
            ComparePartials(t.recsize, theirs, mine, out, found);
            return true;
        }
        count = at + std::max(got_a, got_b);
    }
    std::vector<unsigned char> first(static_cast<size_t>(size));
    if (DbRead(longer.f, end, first.data()) != DB_OK) std::fill(first.begin(), first.end(), 0);
    Names side{t, named_by, other_longer ? other : dir, {}, false};
    d.OneSide(end, count - 1, other_longer, first.data(), side);
    found = true;
    ComparePartials(t.recsize, theirs, mine, out, found);
    return true;
}

// ---- restore -------------------------------------------------------------------------

// The members --members names: a member by its dotted name, or every member below a
// dotted prefix ("so.3" a whole slot, "stats" the seven abilities).
bool Chosen(const MemberTable &t, const std::vector<std::string> &given,
            std::vector<const Member *> &out, std::vector<std::string> &unknown) {
    std::vector<bool> in(t.members.size(), false);
    for (const std::string &g : given) {
        const std::string n = DottedName(g);
        bool any = false;
        for (size_t i = 0; i < t.members.size(); i++) {
            const std::string &m = t.members[i].name;
            if (m == n ||
                (m.size() > n.size() && m.compare(0, n.size(), n) == 0 && m[n.size()] == '.')) {
                in[i] = true;
                any = true;
            }
        }
        if (!any) unknown.push_back(g);
    }
    for (size_t i = 0; i < t.members.size(); i++)
        if (in[i]) out.push_back(&t.members[i]);
    return unknown.empty();
}

bool SameLetters(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool HasLetters(const std::string &hay, const std::string &needle) {
    for (size_t i = 0; i + needle.size() <= hay.size(); i++)
        if (SameLetters(hay.substr(i, needle.size()), needle)) return true;
    return false;
}

// The index of the one record of kind t in dir named `name` (any case, trailing blanks
// aside); EXIT_DONE, or the exit code after saying what was found instead.
int FindByName(const Naming &naming, const char *dir, const std::string &name, int64_t &index) {
    const MemberTable &nt = naming.table;
    std::string want, why;
    if (!Utf8ToCp437(name, want, why)) {
        std::fprintf(stderr, "qeltool: restore: --name: %s\n", ShownText(why).c_str());
        return EXIT_TROUBLE;
    }
    const Member *named = naming.member;
    if (named == nullptr) {
        std::fprintf(stderr, "qeltool: restore: --name: %s records have no name\n", nt.word);
        return EXIT_TROUBLE;
    }
    const Member &nm = *named;
    SetFile s;
    if (s.Open(nt, dir, false) != DB_OK) {
        std::fprintf(stderr, "qeltool: restore: %s: %s\n", s.shown.c_str(),
                     DbMessage(s.rc, s.f.err));
        return EXIT_TROUBLE;
    }
    const auto size = static_cast<int64_t>(nt.recsize);
    const int64_t chunk = std::max<int64_t>(1, (1 << 20) / size);
    std::vector<unsigned char> buf(static_cast<size_t>(chunk * size));
    std::vector<std::pair<int64_t, std::string>> exact, near;
    for (int64_t at = 0;; at += chunk) {
        int64_t got = 0;
        const int rc = DbReadSome(s.f, at, chunk, buf.data(), got);
        if (rc != DB_OK) {
            std::fprintf(stderr, "qeltool: restore: %s: %s\n", s.shown.c_str(),
                         DbMessage(rc, s.f.err));
            return EXIT_TROUBLE;
        }
        for (int64_t i = 0; i < got; i++) {
            const std::string n = StoredName(buf.data() + i * size, nm);
            if (SameLetters(n, want))
                exact.emplace_back(at + i, n);
            else if (!want.empty() && near.size() < 10 && HasLetters(n, want))
                near.emplace_back(at + i, n);
        }
        if (got < chunk) break;
    }
    if (exact.size() == 1) {
        index = exact[0].first;
        return EXIT_DONE;
    }
    const auto &list = exact.empty() ? near : exact;
    std::string found;
    for (const auto &[k, n] : list) {
        if (!found.empty()) found += ", ";
        found += '#';
        found += std::to_string(k);
        found += ' ';
        found += Utf8Name(n);
    }
    if (exact.empty())
        std::fprintf(stderr, "qeltool: restore: %s has no record named '%s'%s%s\n", s.shown.c_str(),
                     ShownText(name).c_str(),
                     found.empty() ? "" : "; names containing it: ", found.c_str());
    else
        std::fprintf(stderr,
                     "qeltool: restore: %s has %zu records named '%s': %s; give the index "
                     "instead\n",
                     s.shown.c_str(), exact.size(), ShownText(name).c_str(), found.c_str());
    return EXIT_FOUND;
}

}  // namespace

int DiffSets(const char *other, const char *dir, const ToolKind *only, bool json,
             const KindTable &kinds) {
    OutBuf out;
    bool found = false, troubled = false, any = false;
    std::string files;  // the files looked for: "player/users.dat, ... or player/bank.dat"
    size_t looked = 0;
    for (const ToolKind &k : kinds) {
        if (only && only->kind != k.kind) continue;
        any = DiffFile(*k.members, NamingOf(k), other, dir, json, out, found, troubled) || any;
        looked++;
    }
    if (!any) {
        size_t n = 0;
        for (const ToolKind &k : kinds) {
            if (only && only->kind != k.kind) continue;
            files += (n == 0            ? ""
                      : n + 1 == looked ? " or "
                                        : ", ") +
                     ShownPath(DbFile{}, k.members->game_path, nullptr);
            n++;
        }
        // Two mistyped directories must not pass for two equal data sets.
        std::fprintf(stderr, "qeltool: diff: neither %s nor %s holds %s\n",
                     ShownText(other).c_str(), ShownText(dir ? dir : ".").c_str(), files.c_str());
        return EXIT_TROUBLE;
    }
    if (!out.Flush()) {
        std::fprintf(stderr, "qeltool: diff: cannot write the output\n");
        return EXIT_TROUBLE;
    }
    return troubled ? EXIT_TROUBLE : found ? EXIT_FOUND : EXIT_DONE;
}

namespace {

// Record index of the backup's file (into old) and of dir's (into now), both files open;
// EXIT_DONE, or the exit code of a file that could not be opened or read or that ends
// before the record, told on stderr.
int ReadBothRecords(SetFile &theirs, SetFile &mine, int64_t index, std::vector<unsigned char> &old,
                    std::vector<unsigned char> &now) {
    for (const SetFile *s : {&theirs, &mine})
        if (s->rc != DB_OK) {
            std::fprintf(stderr, "qeltool: restore: %s: %s\n", s->shown.c_str(),
                         DbMessage(s->rc, s->f.err));
            return EXIT_TROUBLE;
        }
    for (const SetFile *s : {&theirs, &mine})
        if (index >= s->count) {
            std::fprintf(stderr,
                         "qeltool: restore: %s: no record %" PRId64 " (the file holds %" PRId64
                         "); nothing written\n",
                         s->shown.c_str(), index, s->count);
            return EXIT_FOUND;
        }
    for (auto [s, img] : {std::pair{&theirs, &old}, std::pair{&mine, &now}}) {
        const int rc = DbRead(s->f, index, img->data());
        if (rc != DB_OK) {
            std::fprintf(stderr, "qeltool: restore: %s: record %" PRId64 ": %s\n", s->shown.c_str(),
                         index, DbMessage(rc, s->f.err));
            return rc == DB_NO_RECORD ? EXIT_FOUND : EXIT_TROUBLE;
        }
    }
    return EXIT_DONE;
}

// A backup taken before players were added or removed may hold someone else at index:
// EXIT_DONE when both sides name the same player (or owner, for a bank account), else
// EXIT_FOUND with the two names told.
int CheckSamePlayer(const MemberTable &t, const Naming &named_by, const SetFile &mine,
                    const SetFile &theirs, const char *dir, const char *other, int64_t index,
                    const std::vector<unsigned char> &now, const std::vector<unsigned char> &old) {
    Names here{t, named_by, dir, {}, false}, there{t, named_by, other, {}, false};
    std::string a, b;
    const bool known = here.Of(index, now.data(), a) && there.Of(index, old.data(), b);
    if (!known) {
        std::fprintf(stderr,
                     "qeltool: restore: the player at index %" PRId64
                     " cannot be read from both player files, so the account's owner "
                     "cannot be checked; nothing written (--force restores anyway)\n",
                     index);
        return EXIT_FOUND;
    }
    if (a != b) {
        // A bank account's owner is the player at its index in each set's player file.
        const bool bank = &named_by.table != &t;
        std::fprintf(stderr,
                     "qeltool: restore: record %" PRId64
                     " is %s\"%s\" in %s but %s\"%s\" in %s; nothing written (--force "
                     "restores anyway)\n",
                     index, bank ? "the account of " : "", Utf8Name(a).c_str(),
                     (bank ? here.users.shown : mine.shown).c_str(), bank ? "of " : "",
                     Utf8Name(b).c_str(), (bank ? there.users.shown : theirs.shown).c_str());
        return EXIT_FOUND;
    }
    return EXIT_DONE;
}

}  // namespace

int RestoreRecord(const RestoreArgs &r) {
    const ToolKind &kind = *r.kind;
    const MemberTable &t = *kind.members;
    const Naming named_by = NamingOf(kind);
    const char *dir = r.dir.empty() ? nullptr : r.dir.c_str();
    const char *other = r.from.c_str();
    int64_t index = r.index;
    if (!r.name.empty()) {
        const int rc = FindByName(named_by, dir, r.name, index);
        if (rc != EXIT_DONE) return rc;
    }
    std::vector<const Member *> chosen;
    std::vector<std::string> unknown;
    if (!r.members.empty() && !Chosen(t, r.members, chosen, unknown)) {
        for (const std::string &u : unknown)
            std::fprintf(stderr, "qeltool: restore: --members: no member '%s' in %s\n",
                         ShownText(u).c_str(), kind.extras.one_record);
        return EXIT_TROUBLE;
    }
    if (r.members.empty())
        for (const Member &m : t.members) chosen.push_back(&m);

    SetFile mine, theirs;
    mine.Open(t, dir, !r.dry_run);
    theirs.Open(t, other, false);
    std::vector<unsigned char> now(t.recsize), old(t.recsize);
    if (const int rc = ReadBothRecords(theirs, mine, index, old, now)) return rc;
    if (!r.force) {
        const int rc = CheckSamePlayer(t, named_by, mine, theirs, dir, other, index, now, old);
        if (rc != EXIT_DONE) return rc;
    }

    std::vector<unsigned char> edited = now;
    for (const Member *m : chosen)
        std::memcpy(edited.data() + m->off, old.data() + m->off, m->width);
    const ChangeList changes = ChangesBetween(t, now.data(), edited.data());
    if (changes.Empty()) {
        std::fprintf(stderr, "qeltool: restore: %s record %" PRId64 " already holds %s\n",
                     mine.shown.c_str(), index,
                     r.members.empty() ? "the backup's record" : "the backup's values");
        return EXIT_DONE;
    }
    // The change lines are printed once the save has written the record: a refused
    // write prints nothing as changed.
    int rc = EXIT_DONE;
    if (!r.dry_run) rc = WriteChanges(mine.f, t, {{index, now, edited}}, "restore", dir, r.write);
    if (rc == EXIT_DONE) {
        std::string lines;
        PutChangeText(lines, changes, SCRIPT_SPELLING, {}, true);
        std::fputs(lines.c_str(), stdout);
        std::fflush(stdout);
    }
    if (r.dry_run) return rc;
    return CloseAfter(mine.f, "restore", mine.shown, rc);
}
