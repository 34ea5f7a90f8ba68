// qeltool's command line: picks the command, reads its options and reports usage errors.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/number.h"
#include "screen/cp437.h"
#include "tools/backup.h"
#include "tools/check.h"
#include "tools/dump.h"
#include "tools/edit.h"
#include "tools/history.h"
#include "tools/kinds.h"
#include "tools/sample.h"
#include "tools/sql.h"
#include "tools/stats.h"
#include "tools/tool.h"
#include "tools/watchcmd.h"

namespace {

// Turns the command line into one call of a command's function, whose result becomes the exit
// status. main takes the first argument as the command and hands the rest to that command's
// parser, which sorts options from plain arguments and returns through Usage at the first one it
// cannot accept, so the command's function runs only once the whole line has been read. The
// parsers share OptionValue, which moves the caller's index onto a value given as a separate
// argument; a loop must therefore not test the same argument for further options once one has
// matched.
const char usage[] =
    "Usage: qeltool COMMAND [ARGUMENTS]\n"
    "Sample data, checks and dumps of the game files that QELEditor edits.\n"
    "\n"
    "  qeltool sample DIR [--players N] [--seed S] [--force]\n"
    "      make DIR/player/ with users.dat, items.dun and bank.dat\n"
    "      (N players, default 40, at most 10000000; about 2 KB a player, so\n"
    "      10000000 take about 20 GB; seed S, default 1; --force replaces existing\n"
    "      files)\n"
    "  qeltool check [DIR]\n"
    "      report every inconsistency in the files below DIR/player (DIR: by\n"
    "      default the current directory), nothing when all is sound; opens nothing\n"
    "      for writing\n"
    "  qeltool dump users|items|bank [DIR] [--format json|csv] [--where FILTER]\n"
    "      print every record of one file as JSON Lines (default) or CSV; with\n"
    "      --where only those that match, as the editor's f filters its lists:\n"
    "      --where 'level>=120 class=Mage|Cleric', 'obj_type=Wand', 'name~\"of the\"'\n"
    "  qeltool set users|items|bank INDEX NAME=VALUE... [DIR] [--dry-run]\n"
    "              [--wait SECONDS] [--settle SECONDS] [--no-journal]\n"
    "      change members of one record by the editor's rules (names as dump prints\n"
    "      them: data.gold=100, so.3.wear_flag=Takeable|Hold, data.class=Mage)\n"
    "  qeltool load users|items|bank [DIR] [--format json|csv] [--dry-run] [--force]\n"
    "              [--wait SECONDS] [--settle SECONDS] [--no-journal]\n"
    "      read records in dump's format from standard input, check them all, and\n"
    "      write those that differ from the file; a line whose rev shows its record\n"
    "      changed since the dump is a conflict, unless --force\n"
    "  qeltool members users|items|bank\n"
    "      list the members set and load may change, each with its rule\n"
    "  qeltool history [DIR] [--format text|json]\n"
    "      list the journaled writes to the files below DIR/player, oldest first\n"
    "  qeltool undo [DIR] [ID] [--force] [--other-record] [--settle SECONDS] [--no-journal]\n"
    "      put back the old values of the members journal entry ID changed (default: the\n"
    "      newest edit not yet undone), keeping other members as the file holds them;\n"
    "      refused when those members changed since, unless --force, or when another\n"
    "      player holds the record now, unless --other-record\n"
    "  qeltool diff OTHER [DIR] [users|items|bank] [--format text|json]\n"
    "      compare the data set in DIR with the one in OTHER (a backup, say) record by\n"
    "      record and member by member; each change shown as 'name: OTHER's -> DIR's'\n"
    "  qeltool restore users|items|bank INDEX|#N|--name NAME --from OTHER [DIR]\n"
    "          [--members NAME,...] [--dry-run] [--force] [--wait SECONDS]\n"
    "          [--settle SECONDS] [--no-journal]\n"
    "      write OTHER's record into DIR's at the same index, whole or only the members\n"
    "      named (so.3: a whole slot), through the same save as set; refused when the\n"
    "      record holds another name in OTHER than in DIR, unless --force\n"
    "  qeltool stats users|items|bank MEMBER... [DIR] [--where FILTER] [--by MEMBER]\n"
    "              [--format text|json|csv] [--chart]\n"
    "      count, sum, minimum, maximum, mean, median, 10th and 90th percentile and\n"
    "      distinct values of each member (named as filters name them: gold,\n"
    "      bank.balance; in items a slot member without its slot number counts every\n"
    "      slot in use); codes and bits as counts per name. --where: only the records\n"
    "      it passes; --by: the same for each code of a code member (gold --by class);\n"
    "      --chart: the editor's chart bars after the figures\n"
    "  qeltool sql [DIR] QUERY [--format table|csv|json]\n"
    "      run one read-only SQL query (SQLite's) over the files below DIR/player,\n"
    "      read in place as the tables users, bank, owners and slots (columns as\n"
    "      dump names the members, '.' as '_'); prints an aligned table on a\n"
    "      terminal, else CSV with a header row; json: one object a row\n"
    "  qeltool export sqlite FILE [DIR] [--force]\n"
    "      write the same tables, indexed on idx, and a table of the codes' names\n"
    "      into the SQLite database FILE; an existing FILE only with --force\n"
    "  qeltool watch [DIR] [users|items|bank] [--where FILTER] [--format text|json]\n"
    "                [--interval SECONDS]\n"
    "      print each change another program makes to the files below DIR/player as\n"
    "      it happens, record by record and member by member against what was seen\n"
    "      last: '12:04:31 #12 Arella: data.gold: 1200 -> 1350', records added or\n"
    "      dropped, the file renamed over, cut or deleted; --where: only records it\n"
    "      passes before or after; a file is read at most once every --interval\n"
    "      seconds (default 1), only after a change; ends on Ctrl+C; writes nothing\n"
    "  qeltool help       this text (also --help or -h)\n"
    "  qeltool --version  the version\n"
    "\n"
    "set and load print each change as 'name: old -> new' once it is written;\n"
    "--dry-run prints the changes and writes nothing.\n"
    "They write through the editor's save: the record is read again, another program's\n"
    "change to other members is kept, a change to the same members refuses the write,\n"
    "and every write is journaled first. They wait at most --wait seconds (default 10)\n"
    "while another program holds the journal; --no-journal writes when the journal\n"
    "cannot be written. After the last write they watch the file for --settle seconds\n"
    "(default 0.5 where the game was seen to replace it, else 0) and write the edits\n"
    "again into a new file the game renames over it; 'NOT SAVED' tells an edit lost.\n"
    "\n"
    "Exit status: 0 done (check: all sound); 1 check found inconsistencies, sample\n"
    "could not make the files, set or load refused (a value outside its rule, a\n"
    "conflict, no such record, a conflict in a new file renamed over the one\n"
    "written), or undo was refused; 2 a file cannot be read or written, the journal\n"
    "could not be told of a write, another program held the journal longer than\n"
    "--wait, or the command line is wrong. diff: 0 the sets are the same, 1 they\n"
    "differ, 2 a file is missing on one side only or cannot be read. restore: 1 a\n"
    "name check, a conflict or a missing record refused it. sql: 2 the query does\n"
    "not prepare, would change data, or a file cannot be read; 130 interrupted.\n"
    "watch: 0 ended by Ctrl+C, SIGTERM or a closed output; 2 a file cannot be read.\n"
    "export: 1 FILE exists.\n";

// Prints the reason and hands back the exit code without ending the program, so a parser can stop
// with one return statement. The code is not zero, which the callers that test a result with a
// plain if depend on.
int Usage(const std::string &why) {
    // The reason often echoes an argument, which may hold anything.
    std::fprintf(stderr, "qeltool: %s\nTry 'qeltool --help'.\n", ShownText(why).c_str());
    return EXIT_TROUBLE;
}

// Splits "--name=value" and "--name value"; returns false when the value is missing.
bool OptionValue(const std::vector<std::string> &a, size_t &i, const std::string &name,
                 std::string &value, bool &matched) {
    // There are three outcomes: true with matched false is some other argument, true with matched
    // true is a value in hand, and false is an option at the end of the line with nothing after
    // it. matched is reset here, so a caller may pass a flag it has not initialised.
    matched = false;
    const std::string &s = a[i];
    if (s == name) {
        matched = true;
        if (i + 1 >= a.size()) return false;
        // The next argument is the value whatever it looks like. i is left on it, and the caller's
        // loop then steps past it.
        value = a[++i];
        return true;
    }
    // rfind from position 0 tests only the start of s. With the name "--seed", "--seed=7" gives
    // "7", "--seed=" gives an empty value that still counts as a match, and "--seeds" is no match.
    if (s.rfind(name + "=", 0) == 0) {
        matched = true;
        value = s.substr(name.size() + 1);
        return true;
    }
    return true;
}

// The most players a sample may hold: the items file alone is 1849 bytes a player.
constexpr int64_t MAX_PLAYERS = 10000000;

int Sample(const std::vector<std::string> &a) {
    std::string dir;
    int64_t players = 40;
    uint64_t seed = 1;
    bool force = false;
    for (size_t i = 0; i < a.size(); i++) {
        std::string v;
        bool m;
        // Each option is tried in turn on the same argument. A match has to end in continue,
        // because i may already stand on the value, which the tests below would take for a
        // directory.
        if (!OptionValue(a, i, "--players", v, m)) return Usage("--players needs a number");
        if (m) {
            // The limit is inclusive: 10000000 passes and 10000001 is refused.
            if (!ReadWhole(v, players) || players > MAX_PLAYERS)
                return Usage("--players: '" + v + "' is not a number from 0 to 10000000");
            continue;
        }
        if (!OptionValue(a, i, "--seed", v, m)) return Usage("--seed needs a number");
        if (m) {
            if (!ReadWhole(v, seed, true)) return Usage("--seed: '" + v + "' is not a number");
            continue;
        }
        if (a[i] == "--force") {
            force = true;
        } else if (a[i].rfind("--", 0) == 0 || !dir.empty()) {
            // Reached by an unknown option and also by a second directory, as dir is already
            // filled by then.
            return Usage("sample: unexpected '" + a[i] + "'");
        } else {
            dir = a[i];
        }
    }
    // sample has no default directory, unlike the commands that pass nullptr when none is given.
    if (dir.empty()) return Usage("sample: which directory? (qeltool sample DIR)");
    std::string msg;
    int rc = MakeSample(dir.c_str(), players, seed, force, msg);
    if (rc != EXIT_DONE) std::fprintf(stderr, "qeltool: sample: %s\n", ShownText(msg).c_str());
    return rc;
}

int Check(const std::vector<std::string> &a) {
    // The count is tested first, so with two arguments it is the second that gets reported, even
    // when the first is an unknown option.
    if (a.size() > 1) return Usage("check: unexpected '" + a[1] + "'");
    if (!a.empty() && a[0].rfind("--", 0) == 0)
        return Usage("check: unknown option '" + a[0] + "'");
    // nullptr tells CheckFiles that no directory was named; the usage text promises the current
    // one for that case.
    return CheckFiles(a.empty() ? nullptr : a[0].c_str());
}

bool FileWord(const std::string &w, const ToolKind *&k) {
    // k is overwritten on a miss as well: it becomes nullptr, so a kind found by an earlier call
    // is lost.
    k = KindByWord(w);
    return k != nullptr;
}

// The options of dump, set and load after the file word: --format, --dry-run, DIR, and
// for set the INDEX and the NAME=VALUE arguments.
struct EditArgs {
    std::string dir;
    bool csv = false, dry_run = false;
    std::vector<std::string> words;  // set: INDEX and NAME=VALUE ...
    // Filled by --wait, --settle, --no-journal and load's --force; without an option its field
    // keeps the value WriteOptions starts with.
    WriteOptions write;
};

// Seconds of --wait: a number from 0 to a day, fractions allowed.
bool ParseSeconds(const std::string &s, double &v) { return ReadDecimal(s, v) && v <= 86400; }

// a[i] as the option `name` with its number of seconds (--wait, --settle) into out: matched
// says whether it was that option; a usage exit code when it is malformed, 0 otherwise.
int SecondsOption(const std::vector<std::string> &a, size_t &i, const char *name, double &out,
                  bool &matched) {
    std::string v;
    if (!OptionValue(a, i, name, v, matched))
        return Usage(std::string(name) + " needs a number of seconds");
    // v is parsed only after a match, so out keeps its value when the option is absent and the
    // caller can put a default there beforehand.
    if (matched && !ParseSeconds(v, out))
        return Usage(std::string(name) + ": '" + v +
                     "' is not a number of seconds from 0 to 86400");
    return 0;
}

// dry: the command writes (set, load), so --dry-run, --wait and --no-journal are its
// options; force: --force too (load).
int ParseEditArgs(const std::string &cmd, const std::vector<std::string> &a, bool format, bool dry,
                  bool set, EditArgs &e, bool force = false) {
    // Starts at 1 because a[0] is the file word, which FileAndArgs has looked up already.
    for (size_t i = 1; i < a.size(); i++) {
        std::string v;
        bool m = false;
        for (auto [name, out] :
             {std::pair{"--wait", &e.write.wait}, {"--settle", &e.write.settle}}) {
            // The test of m stops the loop from trying --settle once --wait has matched. For
            // "--wait 5", i already stands on "5"; a second try would reset m to false, and "5"
            // would go on to be read as a plain argument.
            if (!dry || m) continue;
            if (const int rc = SecondsOption(a, i, name, *out, m)) return rc;
        }
        if (m) continue;
        // A match leaves m set and the value in v for the branch further down that judges it. When
        // format is false the call is skipped, so --format ends as an unknown option.
        if (format && !OptionValue(a, i, "--format", v, m))
            return Usage("--format needs json or csv");
        if (dry && a[i] == "--no-journal") {
            e.write.no_journal = true;
        } else if (force && a[i] == "--force") {
            // Only load asks for force. For set and dump the test above fails and --force is
            // reported as an unknown option.
            e.write.force = true;
        } else if (m) {
            if (v == "csv")
                e.csv = true;
            else if (v == "json")
                e.csv = false;
            else
                return Usage("--format: '" + v + "' is not json or csv");
        } else if (dry && a[i] == "--dry-run") {
            e.dry_run = true;
        } else if (a[i].rfind("--", 0) == 0) {
            return Usage(cmd + ": unknown option '" + a[i] + "'");
        } else if (set && (e.words.empty() || a[i].find('=') != std::string::npos)) {
            // For set, the first plain argument is the INDEX and later ones holding '=' are
            // assignments; what remains can only be the directory. From "12 data.gold=100 backup",
            // words gets the first two and dir gets "backup".
            e.words.push_back(a[i]);
        } else if (!e.dir.empty()) {
            return Usage(cmd + ": unexpected '" + a[i] + "'");
        } else {
            e.dir = a[i];
        }
    }
    // EXIT_DONE has to be zero here: Dump, Set and Load test the result with a plain if and take
    // anything else for a usage error.
    return EXIT_DONE;
}

// The file word of dump, set and load, then their other arguments; an exit code of a
// usage error, or EXIT_DONE.
int FileAndArgs(const std::string &cmd, const std::vector<std::string> &a, bool format, bool dry,
                bool set, const ToolKind *&what, EditArgs &e, bool force = false) {
    // The words come from the table of kinds, so these messages follow it when a kind is added.
    if (a.empty()) return Usage(cmd + ": which file? (" + KindWords() + ")");
    if (!FileWord(a[0], what)) return Usage(cmd + ": '" + a[0] + "' is not " + KindWords());
    return ParseEditArgs(cmd, a, format, dry, set, e, force);
}

// The pointer leads into e.dir's own storage, so e must outlive the call it is passed to and its
// dir must not change meanwhile. An empty directory argument counts as none given.
const char *DirOf(const EditArgs &e) { return e.dir.empty() ? nullptr : e.dir.c_str(); }

int Dump(const std::vector<std::string> &args) {
    // --where FILTER is dump's own; the other arguments are those of set and load.
    std::vector<std::string> a;
    std::string where;
    bool filtered = false;
    for (size_t i = 0; i < args.size(); i++) {
        std::string v;
        bool m = false;
        // The test of i keeps the file word in its place: args[0] is not tried as an option, so
        // "dump --where X" is answered with a message that "--where" is not one of the file words.
        if (i > 0 && !OptionValue(args, i, "--where", v, m))
            return Usage("--where needs a filter, such as --where 'level>=120 class=Mage'");
        if (m) {
            where = v;
            // Kept apart from where, because an empty filter is not the same as no filter:
            // "--where=" still passes a pointer to DumpFile. When the option is repeated, the last
            // one counts.
            filtered = true;
        } else {
            a.push_back(args[i]);
        }
    }
    const ToolKind *what = nullptr;
    EditArgs e;
    if (int rc = FileAndArgs("dump", a, true, false, false, what, e)) return rc;
    return DumpFile(*what, DirOf(e), e.csv, filtered ? &where : nullptr);
}

int Set(const std::vector<std::string> &a) {
    const ToolKind *what = nullptr;
    EditArgs e;
    // format is false and force stays at its default, so set takes neither --format nor --force.
    if (int rc = FileAndArgs("set", a, false, true, true, what, e)) return rc;
    int64_t index;
    // When the index is left out, as in "set users data.gold=100", the assignment becomes words[0]
    // and is no whole number, so the one message covers both a missing and a malformed index.
    if (e.words.empty() || !ReadWhole(e.words[0], index))
        return Usage("set: which record? (qeltool set " + a[0] + " INDEX NAME=VALUE...)");
    if (e.words.size() < 2) return Usage("set: what to change? (NAME=VALUE)");
    std::vector<std::string> assigns(e.words.begin() + 1, e.words.end());
    // ParseEditArgs lets a word after the first in only if it holds '=', so an empty name is what
    // is left to catch here: in "=5" the '=' is at 0.
    for (const std::string &s : assigns)
        if (s.find('=') == 0) return Usage("set: '" + s + "' names no member");
    return SetRecord(*what, index, assigns, DirOf(e), e.dry_run, e.write);
}

int Load(const std::vector<std::string> &a) {
    const ToolKind *what = nullptr;
    EditArgs e;
    // With set false, a plain argument can only be the directory, and a second one is refused. The
    // last argument is what makes --force an option of load.
    if (int rc = FileAndArgs("load", a, true, true, false, what, e, true)) return rc;
    return LoadRecords(*what, DirOf(e), e.csv, e.dry_run, e.write);
}

// Reads "[DIR] [--format F]" from a[first] on, F one of the two formats named (the first
// is the default); returns -1, or the exit code of a usage error.
int DirAndFormat(const std::vector<std::string> &a, size_t first, const std::string &cmd,
                 const std::string &f1, const std::string &f2, std::string &dir,
                 std::string &format) {
    format = f1;
    for (size_t i = first; i < a.size(); i++) {
        std::string v;
        bool m;
        if (!OptionValue(a, i, "--format", v, m))
            return Usage("--format needs " + f1 + " or " + f2);
        if (m) {
            if (v != f1 && v != f2)
                return Usage("--format: '" + v + "' is not " + f1 + " or " + f2);
            // The value has been checked against f1 and f2, so a caller that compares the result
            // with one of them knows that anything else is the other.
            format = v;
        } else if (a[i].rfind("--", 0) == 0 || !dir.empty()) {
            return Usage(cmd + ": unexpected '" + a[i] + "'");
        } else {
            dir = a[i];
        }
    }
    return -1;
}

// A journal entry number: digits only, as history prints them.
bool IsId(const std::string &s, int64_t &id) {
    // The digit test comes first, so "-5" and "+5" are refused whatever ReadWhole makes of a sign.
    return s.find_first_not_of("0123456789") == std::string::npos && ReadWhole(s, id);
}

int History(const std::vector<std::string> &a) {
    std::string dir, format;
    const int bad = DirAndFormat(a, 0, "history", "text", "json", dir, format);
    // Here -1 means the arguments were fine, so this result is tested with >= 0, unlike that of
    // ParseEditArgs, where zero means so.
    if (bad >= 0) return bad;
    return ShowHistory(dir.empty() ? nullptr : dir.c_str(), format == "json");
}

// undo [DIR] [ID]: a lone argument of digits is an ID (a directory named so is "./12").
int Undo(const std::vector<std::string> &a) {
    std::vector<std::string> pos;
    bool force = false, no_journal = false, other_record = false;
    // Stays -1 when --settle is not given. That is outside the 0 to 86400 the option is described
    // with, so UndoEntry can tell a missing option from a value of 0.
    double settle = -1;
    for (size_t i = 0; i < a.size(); i++) {
        const std::string &s = a[i];
        bool m;
        if (const int rc = SecondsOption(a, i, "--settle", settle, m)) return rc;
        if (m) continue;
        if (s == "--force") {
            force = true;
        } else if (s == "--other-record") {
            other_record = true;
        } else if (s == "--no-journal") {
            no_journal = true;
        } else if (s.rfind("--", 0) == 0) {
            return Usage("undo: unknown option '" + s + "'");
        } else {
            // Plain arguments are only collected here, because whether one is a directory or an ID
            // depends on how many there are.
            pos.push_back(s);
        }
    }
    std::string dir, id;
    int64_t n = 0;
    // The conditional chooses the string to assign to. A lone "12" goes into id, with its number
    // in n, and dir stays empty; a lone "backup" goes into dir.
    if (pos.size() == 1) (IsId(pos[0], n) ? id : dir) = pos[0];
    // With two arguments the order is fixed, directory first, so a directory named "12" can be
    // given here without "./".
    if (pos.size() == 2) {
        dir = pos[0];
        id = pos[1];
        if (!IsId(id, n)) return Usage("undo: '" + id + "' is not a journal entry number");
    }
    if (pos.size() > 2) return Usage("undo: unexpected '" + pos[2] + "'");
    // With no arguments n is 0, and that is what UndoEntry gets when no entry is named. A typed 0
    // passes IsId, so it is refused here lest it be taken for that case.
    if (!id.empty() && n <= 0) return Usage("undo: '" + id + "' is not a journal entry number");
    return UndoEntry(dir.empty() ? nullptr : dir.c_str(), n, force, no_journal, Kinds(),
                     other_record, settle);
}

// diff OTHER [DIR] [users|items|bank] [--format text|json]: a file word among the
// directories names the one file to compare (a directory named so is "./users").
int Diff(const std::vector<std::string> &a) {
    std::vector<std::string> pos;
    bool json = false;
    for (size_t i = 0; i < a.size(); i++) {
        std::string v;
        bool m;
        if (!OptionValue(a, i, "--format", v, m)) return Usage("--format needs text or json");
        if (m) {
            if (v != "text" && v != "json")
                return Usage("--format: '" + v + "' is not text or json");
            json = v == "json";
        } else if (a[i].rfind("--", 0) == 0) {
            return Usage("diff: unknown option '" + a[i] + "'");
        } else {
            pos.push_back(a[i]);
        }
    }
    const ToolKind *only = nullptr;
    bool one = false;
    std::vector<std::string> dirs;
    for (const std::string &p : pos) {
        // The test of one comes first so that FileWord is not called again after a hit, as it
        // would set only to nullptr at the next directory. In "backup users live", "users" is the
        // kind and the other two are directories; a second file word would count as a directory.
        if (!one && FileWord(p, only))
            one = true;
        else
            dirs.push_back(p);
    }
    if (dirs.empty()) return Usage("diff: compare with what? (qeltool diff OTHER [DIR])");
    if (dirs.size() > 2) return Usage("diff: unexpected '" + dirs[2] + "'");
    // Order matters: the first directory is OTHER, the set compared with, and the second is DIR,
    // with nullptr when it was left out.
    return DiffSets(dirs[0].c_str(), dirs.size() > 1 ? dirs[1].c_str() : nullptr,
                    one ? only : nullptr, json);
}

// restore users|items|bank INDEX|#N|--name NAME --from OTHER [DIR] [--members LIST]
// [--dry-run] [--force] [--wait SECONDS] [--no-journal]
int Restore(const std::vector<std::string> &a) {
    RestoreArgs r;
    if (a.empty()) return Usage("restore: which file? (users, items or bank)");
    if (!FileWord(a[0], r.kind))
        return Usage("restore: '" + a[0] + "' is not users, items or bank");
    std::vector<std::string> pos;
    // named decides further down whether the first plain argument is a record number or already
    // the directory, so nothing can be sorted before the loop is over.
    bool from = false, named = false;
    for (size_t i = 1; i < a.size(); i++) {
        std::string v;
        bool m;
        if (!OptionValue(a, i, "--from", v, m)) return Usage("--from needs a directory");
        if (m) {
            r.from = v;
            from = true;
            continue;
        }
        if (!OptionValue(a, i, "--name", v, m)) return Usage("--name needs a player's name");
        if (m) {
            r.name = v;
            named = true;
            continue;
        }
        if (!OptionValue(a, i, "--members", v, m)) return Usage("--members needs member names");
        if (m) {
            // Cuts the value at its commas and skips empty pieces. For "a,,b", at goes 0, 2, 3:
            // "a" is kept, the empty piece dropped, and "b" ends at the length 4, which is put in
            // for the missing comma. at is then 5 and the loop ends.
            for (size_t at = 0; at <= v.size();) {
                size_t comma = v.find(',', at);
                if (comma == std::string::npos) comma = v.size();
                if (comma > at) r.members.push_back(v.substr(at, comma - at));
                at = comma + 1;
            }
            // A value such as "," yields no names. It must not pass, because a restore without
            // --members also has an empty list, and that stands for the whole record.
            if (r.members.empty()) return Usage("--members needs member names");
            continue;
        }
        for (auto [name, out] :
             {std::pair{"--wait", &r.write.wait}, {"--settle", &r.write.settle}}) {
            // m is false on the first pass, since a match above ended in continue. Once --wait has
            // matched, the test keeps --settle from being tried on its value and resetting m.
            if (m) continue;
            if (const int rc = SecondsOption(a, i, name, *out, m)) return rc;
        }
        if (m) continue;
        if (a[i] == "--dry-run")
            r.dry_run = true;
        else if (a[i] == "--no-journal")
            r.write.no_journal = true;
        else if (a[i] == "--force")
            r.force = true;
        else if (a[i].rfind("--", 0) == 0)
            return Usage("restore: unknown option '" + a[i] + "'");
        else
            pos.push_back(a[i]);
    }
    // OTHER has no default, and it is asked for before the record, so a line that lacks both is
    // told about --from first.
    if (!from) return Usage("restore: from where? (--from OTHER, the backup's directory)");
    // An option given as "--name=" matches with an empty value, so it has to be caught apart from
    // a missing one.
    if (named && r.name.empty()) return Usage("--name needs a player's name");
    if (!named) {
        if (pos.empty()) return Usage("restore: which record? (INDEX, #N or --name NAME)");
        std::string k = pos[0];
        // "#12" and "12" name the same record. Just one '#' is dropped, from a copy, so the
        // message below can still show the argument as it was typed.
        if (!k.empty() && k[0] == '#') k.erase(0, 1);
        if (!ReadWhole(k, r.index))
            return Usage("restore: '" + pos[0] + "' is not a record number");
        // With the number taken out, what is left is the same as with --name: the directory or
        // nothing. That lets the two checks below serve both forms.
        pos.erase(pos.begin());
    }
    if (pos.size() > 1) return Usage("restore: unexpected '" + pos[1] + "'");
    if (!pos.empty()) r.dir = pos[0];
    return RestoreRecord(r);
}

// sql [DIR] QUERY [--format table|csv|json]
int Sql(const std::vector<std::string> &a) {
    std::vector<std::string> pos;
    // The default depends on where standard output goes: an aligned table on a terminal, CSV into
    // a pipe or a file. --format replaces either.
    std::string format = isatty(1) ? "table" : "csv";
    for (size_t i = 0; i < a.size(); i++) {
        std::string v;
        bool m;
        if (!OptionValue(a, i, "--format", v, m)) return Usage("--format needs table, csv or json");
        if (m) {
            if (v != "table" && v != "csv" && v != "json")
                return Usage("--format: '" + v + "' is not table, csv or json");
            format = v;
        } else if (a[i].rfind("--", 0) == 0) {
            return Usage("sql: unknown option '" + a[i] + "'");
        } else {
            pos.push_back(a[i]);
        }
    }
    if (pos.empty()) return Usage("sql: which query? (qeltool sql [DIR] QUERY)");
    if (pos.size() > 2) return Usage("sql: unexpected '" + pos[2] + "'");
    // format can only be one of three words by now, its default or a value checked above, so what
    // is neither table nor csv is json.
    const SqlFormat f = format == "table" ? SQL_TABLE : format == "csv" ? SQL_CSV : SQL_JSON;
    // The query is the last argument in both forms, alone or after DIR, so back() finds it either
    // way. A lone argument is therefore a query, not a directory.
    return RunSql(pos.size() == 2 ? pos[0].c_str() : nullptr, pos.back(), f);
}

// export sqlite FILE [DIR] [--force]
int Export(const std::vector<std::string> &a) {
    // The size is tested first, as a[0] does not exist in an empty vector.
    if (a.empty() || a[0] != "sqlite")
        return Usage("export: into what? (qeltool export sqlite FILE [DIR])");
    std::vector<std::string> pos;
    bool force = false;
    // Neither argument form here carries a value, so OptionValue is not needed; "--force=1" is an
    // unknown option.
    for (size_t i = 1; i < a.size(); i++) {
        if (a[i] == "--force")
            force = true;
        else if (a[i].rfind("--", 0) == 0)
            return Usage("export: unknown option '" + a[i] + "'");
        else
            pos.push_back(a[i]);
    }
    if (pos.empty()) return Usage("export: which file? (qeltool export sqlite FILE [DIR])");
    if (pos.size() > 2) return Usage("export: unexpected '" + pos[2] + "'");
    // FILE comes first and DIR second, the other way round from sql, where DIR leads.
    return ExportSqlite(pos[0], pos.size() == 2 ? pos[1].c_str() : nullptr, force);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    // These options are looked for in the whole line before a command is chosen, so "load users
    // --help" prints the text and writes nothing. It also means that "-h" cannot be given as the
    // value of another option.
    for (const std::string &s : a) {
        if (s == "--help" || s == "-h") {
            std::fputs(usage, stdout);
            return EXIT_DONE;
        }
        if (s == "--version") {
            std::printf("qeltool (QELEditor) %s\n", QELTOOL_VERSION);
            return EXIT_DONE;
        }
    }
    if (a.empty())
        return Usage(
            "which command? (sample, check, dump, set, load, members, history, undo, diff, "
            "restore, stats, sql, export or watch)");
    std::string cmd = a[0];
    // With the command gone, a[0] is the first argument of the command itself, which is what the
    // parsers count from.
    a.erase(a.begin());
    if (cmd == "sample") return Sample(a);
    if (cmd == "check") return Check(a);
    if (cmd == "dump") return Dump(a);
    if (cmd == "set") return Set(a);
    if (cmd == "load") return Load(a);
    if (cmd == "members") {
        const ToolKind *what = nullptr;
        // The count is tested before a[0] is read, and FileWord has set what by the time the
        // condition turns out false.
        if (a.size() != 1 || !FileWord(a[0], what))
            return Usage("members: which file? (" + KindWords() + ")");
        return ListMembers(*what);
    }
    if (cmd == "history") return History(a);
    if (cmd == "undo") return Undo(a);
    if (cmd == "diff") return Diff(a);
    if (cmd == "restore") return Restore(a);
    if (cmd == "stats") {
        StatsArgs st;
        std::string why;
        // The options of stats are parsed beside the command itself. It hands the reason back in
        // why, so that usage errors are still printed in the one form.
        if (!ParseStatsArgs(a, st, why)) return Usage(why);
        st.utf8 = LocaleIsUtf8();
        return RunStats(st);
    }
    if (cmd == "sql") return Sql(a);
    if (cmd == "export") return Export(a);
    if (cmd == "watch") {
        WatchArgs w;
        std::string why;
        // As with stats, the parser only words the reason, and the message and exit code come from
        // Usage.
        if (!ParseWatchArgs(a, w, why)) return Usage(why);
        return WatchData(w);
    }
    // Just the bare word as the command gets here; "--help" and "-h" were answered by the loop
    // above.
    if (cmd == "help") {
        std::fputs(usage, stdout);
        return EXIT_DONE;
    }
    return Usage("unknown command '" + cmd + "'");
}
