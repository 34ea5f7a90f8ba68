// The steps of a save, one function each, in the order SaveRecords runs them over a batch:
// start (the file the path names, the items with an edit), lock (the journal), merge read,
// journal, last read and write, flush and same-file check, confirm, and the word on the
// writes a SaveAgain follows. A test runs a batch up to a step, acts as the game would, and
// looks at what that step makes of it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/save.h"

// Last reads that may find the record changed again before the save calls it unsettled.
constexpr int SAVE_LAST_READS = 5;
// Files renamed over the one written, one after the other, before the save gives up.
constexpr int SAVE_REDOS = 8;
// Neighbouring records that have their last read and their write together, at most.
constexpr size_t SAVE_RUN = 16;

// What the save knows of one item with an edit while it works on it.
struct SaveWork {
    SaveItem *it = nullptr;
    std::vector<unsigned char> last;   // the last read
    std::vector<unsigned char> guard;  // the bytes a last read must find unchanged, made once
};

// Holds the signals that end or stop a program from the journal entry to its
// confirmation; letting them go delivers what came meanwhile.
struct SaveSignalHold {
    sigset_t old;
    bool on = false;
    void Hold();
    ~SaveSignalHold();
};

// One batch between its steps. The journal is closed, and then the signals let go, when
// the batch ends.
struct SaveBatch {
    SaveBatch(DbFile &f, const MemberTable &t, SaveItem *items, size_t n, const SaveOptions &opt);
    ~SaveBatch();
    SaveBatch(const SaveBatch &) = delete;
    SaveBatch &operator=(const SaveBatch &) = delete;

    DbFile &f;
    const MemberTable &t;
    SaveItem *items;
    size_t n;
    const SaveOptions opt;  // a copy: a batch made with options {} keeps them
    SaveSignalHold hold;
    std::vector<SaveWork> work;  // the items whose edit changes something
    Journal j;
    bool journaled = false;        // entries go to the journal (not when it failed and no_journal)
    std::string file;              // f's absolute path, as the entries name it
    std::string outcome_why;       // why the last outcome line could not be appended
    int round = 0;                 // how many files were renamed over the one written so far
    std::vector<SaveWork *> todo;  // this round: the items to write, merged and journaled
    std::vector<SaveWork *> written;  // this round: the items written
    int sync = DB_OK;                 // the flush of this round's writes, and its errno
    int sync_err = 0;
};

// What the flush and same-file check found.
enum SaveFlushResult {
    SAVE_FLUSH_SAME = 0,      // the path names the file written: the writes are to be confirmed
    SAVE_FLUSH_REPLACED = 1,  // a file was renamed over it: the batch goes again in the new one
    SAVE_FLUSH_FAILED = 2,    // the new file cannot be opened, or too many came: nothing saved
};

// Makes the path's file f's when another was renamed over the one f has open (replaced is
// then set): that is the file the game uses. Returns a DbResult.
int SaveFollowPath(DbFile &f, bool &replaced);

// Resets the items' reports, follows the path (every item then says replaced) and picks
// the items whose edit changes something. False when the batch ends here: the file cannot
// be had (every item SAVE_FILE_FAILED), or nothing is edited (every item SAVE_NOTHING).
bool SaveStart(SaveBatch &b);

// Opens and locks the journal, as opt.wait says, and holds the signals where asked. False
// when the batch ends here: the journal is held by another program (SAVE_LOCKED, with
// holder), or cannot be written and opt.no_journal is not set (SAVE_NO_JOURNAL).
bool SaveLock(SaveBatch &b);

// The merge read: every item's record read again (records close together with one call),
// the operator's changes merged over it member by member (rep.now, rep.out), and the items
// to write put in b.todo. A conflict, a record that now holds another player, a record the
// file already holds as edited, and a record the file no longer holds whole get their
// result here and are left out.
void SaveMergeRead(SaveBatch &b);

// Appends the entries of ws (before: rep.now, after: rep.out) to the journal with one
// write and one flush, and gives each its rep.journal_id. False when the journal refused
// them (each then SAVE_NO_JOURNAL with journal_why) unless opt.no_journal, which goes on
// without a journal from here.
bool SaveJournal(SaveBatch &b, std::vector<SaveWork *> &ws);

// Each item of b.todo read a last time and, when it still holds what its entry was merged
// against, written at once; b.written receives those written. A run of neighbouring
// records is read and written with one call each while none of them changed. A record
// where only members the edit leaves alone changed is merged and written with no new
// entry; one where the edit's members or who the record is changed is merged and
// journaled again (its old entry told not written), SAVE_LAST_READS times at most.
void SaveLastReadAndWrite(SaveBatch &b);

// Flushes the file and checks that its path still names it. When another file was renamed
// over it, the entries of b.written are told not written, f is reopened on the new file
// and every item says replaced and the written ones redone.
SaveFlushResult SaveFlushAndCheck(SaveBatch &b);

// Confirms the entries of b.written in the journal ("written", or written but unflushed,
// which the items' results say too); where the line cannot be appended, each written item's
// confirm_why says why.
void SaveConfirm(SaveBatch &b);

// What became of the writes that the batch's SaveAgain items follow, told under the
// batch's lock; items told have again_of set to 0.
void SaveTellAgain(SaveBatch &b);
