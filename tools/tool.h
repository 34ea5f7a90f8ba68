// qeltool, the companion program of the editor: makes sample data sets, checks the three
// game files for inconsistencies, dumps their records as JSON Lines or CSV, and changes
// records from scripts (set, load) by the editor's rules and through its save.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "screen/cp437.h"
#include "tools/kinds.h"
#include "tools/view.h"

struct SavedEdit;
struct SaveOptions;

// The program's version, the same as the editor's title line.
constexpr const char *QELTOOL_VERSION = "1.00";

// Exit codes shared by the commands.
enum ToolExit {
    EXIT_DONE = 0,     // done; for check: all sound
    EXIT_FOUND = 1,    // check found inconsistencies; sample could not make the files;
                       // set or load refused (a rule, a conflict, no such record);
                       // undo refused
    EXIT_TROUBLE = 2,  // a file cannot be read, or the command line is wrong
};

// Makes the file of every kind that draws samples (users.dat, items.dun and bank.dat below
// dir/player) for `players` players, the same bytes for the same seed. Refuses to replace existing
// files unless force. Returns an exit code; msg receives what went wrong.
int MakeSample(const char *dir, int64_t players, uint64_t seed, bool force, std::string &msg,
               const KindTable &kinds = Kinds());
// How sample draws a player, the items it owns and its bank account, in this order.
void SampleUser(SampleDraw &d, int64_t i, unsigned char *img);
void SampleItems(SampleDraw &d, int64_t i, unsigned char *img);
void SampleAccount(SampleDraw &d, int64_t i, unsigned char *img);

// Checks the file of every kind below dir (nullptr: the current directory), printing
// one line per inconsistency on stdout; returns EXIT_DONE, EXIT_FOUND or EXIT_TROUBLE.
int CheckFiles(const char *dir, const KindTable &kinds = Kinds());
// What check looks for in a player record and in an owner record of items.
RecordCheck CheckUsers(const std::string &file);
RecordCheck CheckItems(const std::string &file);

// Prints every record of one file as JSON Lines (csv false) or CSV with a header row;
// with where (a filter in UTF-8, as the editor's lists take it) only the records that
// match. A fault in the filter is named on stderr and gives EXIT_TROUBLE.
int DumpFile(RecordType t, const char *dir, bool csv, const std::string *where = nullptr,
             const KindTable &kinds = Kinds());

// How set and load write: the journal's wait, and what may be overridden.
struct WriteOptions {
    double wait = 10;         // seconds to wait at most for the journal (--wait)
    bool no_journal = false;  // write even when the journal cannot be written
    bool force = false;       // load: write lines whose record changed since the dump
    double settle = -1;       // --settle: seconds to watch the file after the last write
                              // (below 0: DefaultSettle)
};

// Gives e (started on a record of kind) set's assignments ("name=value", names as dump
// prints them); a malformed or unknown name, a member that follows another and a member
// given twice are added to errors, the values' own faults to e.errors by e.
struct RecordEdit;
void GiveAssignments(const RecordKind &kind, const std::vector<std::string> &assigns, RecordEdit &e,
                     std::vector<std::string> &errors);
// Changes members of record index of one file (assigns: "name=value", names as dump
// prints them) by the rules of scripted changes; dry_run prints the changes only.
int SetRecord(RecordType t, int64_t index, const std::vector<std::string> &assigns, const char *dir,
              bool dry_run, const WriteOptions &opt = {}, const KindTable &kinds = Kinds());
// Reads records in dump's format (JSON Lines, or CSV when csv) from standard input, checks
// all of them and writes those that differ from the file; dry_run prints the changes only.
// A line whose rev says its record changed since the dump is a conflict for the members
// it gives that differ from the file now, unless opt.force.
int LoadRecords(RecordType t, const char *dir, bool csv, bool dry_run, const WriteOptions &opt = {},
                const KindTable &kinds = Kinds());

// How many bytes from a and b on are the same, at most n.
inline size_t SameBytes(const unsigned char *a, const unsigned char *b, size_t n) {
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y) >> 3);
        }
    }
    while (i < n && a[i] == b[i]) i++;
    return i;
}

// One record to write: as read when it was checked, and as it is to become.
struct RecordChange {
    int64_t index;
    std::vector<unsigned char> read, edited;
};
// Which change lines WriteChanges prints on standard output for each record written.
enum ShowWritten {
    SHOW_NONE,          // none: the caller says what was done
    SHOW_LINES,         // "data.gold: 5 -> 100" (set, restore: one record)
    SHOW_RECORD_LINES,  // "record 4: data.gold: 5 -> 100" (load)
};
// Writes the changes into f through the editor's save, in batches (journal first, last
// read, write; one flush of the file and one confirmation a batch). First every record is
// read again: when another program has meanwhile changed a member that a change also
// changes, to another value, or the record holds another player now, nothing at all is
// written. The change lines of each record are printed (as show asks) once its batch's
// save has said the record reached the file, as the file held it then and as it was
// written, so a refused or failed write prints none. cmd names the command in messages;
// returns an exit code.
int WriteChanges(DbFile &f, const MemberTable &t, const std::vector<RecordChange> &changes,
                 const char *cmd, const char *dir, const WriteOptions &opt = {},
                 ShowWritten show = SHOW_NONE);

// How long a run watches its file after its last write, when --settle does not say: half a
// second where the journal has no entry for the file yet or its last entry wrote a file
// that the path no longer names (a game that saves by writing a copy and renaming it over
// the file); none where the path still names the file the last entry wrote (a game that
// writes in place). Asked before the run writes.
double DefaultSettle(const DbFile &f);
// After the last write of a run: watches the file for `seconds` and, each time a new file is
// renamed over the one written, saves the edits again into it (one journal batch), the
// settling time starting again after each such write, a bounded number of times. Tells on
// stderr what became of the edits ("written; the game replaced the file 40 ms later and the
// edit was written again into the new file", "NOT SAVED: ..."); returns an exit code:
// EXIT_DONE when every edit is in the file the path names.
int SettleWrites(DbFile &f, const MemberTable &t, std::vector<SavedEdit> &es, double seconds,
                 const SaveOptions &opt, const char *cmd, const std::string &file);

// Closes f after a write and returns rc, or an exit code of trouble with a message naming
// cmd and file when the close fails (a delayed write error shows there).
int CloseAfter(DbFile &f, const char *cmd, const std::string &file, int rc);

// Prints each member of a record type that set and load may change, with its rule, one a
// line: "data.gold<TAB>0 to 8999999".
int ListMembers(RecordType t);

// Where one value of a JSON line that dump prints stands (offsets in the line), and the
// column it shows.
struct DumpSpan {
    uint32_t start, end;
    const Column *c;
};

// Appends the line (items CSV: the 19 lines) that dump prints for record index, whose
// image is img; returns how many bytes were appended. With spans (JSON only), spans
// receives where each value of the line stands.
size_t DumpRecord(const RecordKind &k, bool csv, int64_t index, const unsigned char *img,
                  std::string &out, std::vector<DumpSpan> *spans = nullptr);
// The same for the JSON lines (csv false) or CSV rows of any view, its skeleton built for
// this one record.
size_t DumpViewRecord(const View &v, bool csv, int64_t index, const unsigned char *img,
                      std::string &out);
// The CSV header row of a view, with its line end.
std::string CsvHeader(const View &v);

// The path to show for a data file: as opened, or as it was looked for below dir; made
// safe for a terminal (ShownText in form), since a directory's name may hold any byte.
std::string ShownPath(const DbFile &f, const char *game, const char *dir,
                      ShownForm form = SHOWN_TEXT);

// Prints the journal's entries for the data set in dir (nullptr: the current directory)
// on the files of the kinds, oldest first, each with the members it changed; as JSON Lines
// when json.
int ShowHistory(const char *dir, bool json, const KindTable &kinds = Kinds());
// Puts back the old values of the members journal entry id (0: the newest edit for dir
// still in effect) changed, merged like a save: other members keep the file's values; the
// same members changed since are a conflict, written over only with force; another player
// at the index is refused unless other_record. The write is journaled unless no_journal,
// and settles as SettleWrites says (settle below 0: DefaultSettle). EXIT_DONE, EXIT_FOUND
// when refused, or EXIT_TROUBLE for a bad entry or an unreadable file.
int UndoEntry(const char *dir, int64_t id, bool force, bool no_journal,
              const KindTable &kinds = Kinds(), bool other_record = false, double settle = -1);

// Compares the data set in dir (nullptr: the current directory) with the one in other,
// record by record at the same index and member by member, for the file of every kind
// (or only of *only); prints a block per differing record (other's value -> dir's) and a line per
// run of records one side lacks, as text or JSON Lines. EXIT_DONE when nothing differs, EXIT_FOUND
// when something does, EXIT_TROUBLE when a file is missing on one side only or cannot be read.
int DiffSets(const char *other, const char *dir, const RecordType *only, bool json,
             const KindTable &kinds = Kinds());

// What qeltool restore is asked to do.
struct RestoreArgs {
    RecordType type = REC_USERS;
    int64_t index = 0;                 // the record, unless name is given
    std::string name;                  // --name: the one record of that name in dir
    std::string from;                  // --from: the data set to take the record from
    std::string dir;                   // the data set written ("": the current directory)
    std::vector<std::string> members;  // --members: only these (dotted names or prefixes)
    bool dry_run = false, force = false;
    WriteOptions write;  // --wait and --no-journal, as set takes them
};
// Writes record index of the backup's file into the same record of dir's, whole or only
// the members named, through the same save as set; prints each change. Refuses when the
// record holds another name on the two sides, unless force. Returns an exit code.
int RestoreRecord(const RestoreArgs &r, const KindTable &kinds = Kinds());

// Appends the UTF-8 form of text member bytes in code page 437, up to the first NUL or
// all w bytes when there is none (tools/view.cpp).
void Cp437ToUtf8(const char *member, int w, std::string &out);
