// qeltool set and load: records changed from scripts by the editor's rules and through
// its save, and the watch after the last write that writes the edits again into a file the
// game renamed over the one written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "tools/kinds.h"

struct SavedEdit;
struct SaveOptions;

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
void GiveAssignments(const ToolKind &kind, const std::vector<std::string> &assigns, RecordEdit &e,
                     std::vector<std::string> &errors);
// Changes members of record index of one file (assigns: "name=value", names as dump
// prints them) by the rules of scripted changes; dry_run prints the changes only.
int SetRecord(const ToolKind &k, int64_t index, const std::vector<std::string> &assigns,
              const char *dir, bool dry_run, const WriteOptions &opt = {});
// Reads records in dump's format (JSON Lines, or CSV when csv) from standard input, checks
// all of them and writes those that differ from the file; dry_run prints the changes only.
// A line whose rev says its record changed since the dump is a conflict for the members
// it gives that differ from the file now, unless opt.force.
int LoadRecords(const ToolKind &k, const char *dir, bool csv, bool dry_run,
                const WriteOptions &opt = {});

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
int ListMembers(const ToolKind &k);
