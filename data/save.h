// Saving edited records beside a running game, the one save path of the editor and of
// qeltool. The journal is locked for the save and the entry of the intended record is
// appended and flushed first; then the record is read a last time and, when that read
// still holds what the entry was merged against, written at once. A last read that finds
// only members the edit leaves alone changed is merged and written at once too, the entry
// still true of the save's own members; a change to those members or to who the record is
// is merged and journaled again, a bounded number of times. After the flush the save
// checks that the path still names the file it wrote, does it again into a file renamed
// over it, and confirms the entry in the journal. The merge is member by member; a
// member both sides changed to different values, or a record that now holds another
// player, is a conflict.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"

enum SaveResult {
    SAVE_WRITTEN = 0,         // the record was written (see merged and replaced)
    SAVE_NOTHING = 1,         // nothing to write: no change, or the file already holds it
    SAVE_CONFLICT = 2,        // both changed a member to different values, the record holds
                              // another player now (identity), or it kept changing under the
                              // save (unsettled); nothing written
    SAVE_NO_RECORD = 3,       // the file no longer holds the record whole; nothing written
    SAVE_NO_JOURNAL = 4,      // the journal cannot be written (journal_why); nothing written
    SAVE_FILE_FAILED = 5,     // opening, reading or writing the file failed (db, err);
                              // the record is as it was
    SAVE_PARTLY_WRITTEN = 6,  // the write failed part-way and could not be undone: the
                              // record is partly written; the journal holds the old image
    SAVE_UNFLUSHED = 7,       // the record was written, but the flush to disk failed (err):
                              // it is in the file, not known to be on disk
    SAVE_LOCKED = 8,          // another program held the journal and the wait was given up
                              // (holder names it where known); nothing written
};

struct SaveOptions {
    bool force = false;  // in a member conflict, write the operator's values
    // Write even when the record holds another player now (the identity check), which
    // force alone never turns off: writing one player's values onto another is a risk
    // taken only by name.
    bool other_record = false;
    bool no_journal = false;         // write even when the journal cannot be written
    int64_t undoes = 0;              // the journal entry this write undoes (qeltool undo)
    const LockWait *wait = nullptr;  // how to wait for the journal (nullptr: 10 seconds)
    // Ctrl+C, SIGTERM, SIGHUP and the like are held from the journal entry to its
    // confirmation, and take effect right after it (qeltool).
    bool hold_signals = false;
};

struct SaveReport {
    bool replaced = false;  // the path named another file: f holds that file now
    bool redone = false;    // a file was renamed over the one written, after the write: the
                            // save was done again into the new one
    bool merged = false;    // another program's change to other members was kept
    std::vector<const Member *> conflicts;  // members both changed to different values
    std::string identity;            // the record holds another player now: "Record #4 is now
                                     // Arella, not Belania" ("" when it is the same)
    bool unsettled = false;          // the record changed again at every last read
    std::vector<unsigned char> now;  // the record as the file held it at the save
    std::vector<unsigned char> out;  // what was (or, after a conflict, would be)
                                     // written: the operator's values in conflicts
    int64_t count = 0;               // SAVE_NO_RECORD: whole records in the file now
    int db = DB_OK;                  // the file operation's result and errno
    int err = 0;
    std::string journal_why;  // why the journal could not be written
    std::string holder;       // SAVE_LOCKED: who holds the journal, where known
    int64_t journal_id = 0;   // the entry journaled for this write (0: none)
    int64_t window_ns = 0;    // from the start of the last read to the end of the write
    // The record was written but its confirmation could not be appended to the journal
    // (why): the journal shows the entry unconfirmed.
    std::string confirm_why;
    // SaveAgain: a new file was renamed over the one the edit had been written into,
    // again_ms after that write; rewritten: the edit was written again into the new file
    // (SAVE_WRITTEN), or it already held the edit (SAVE_NOTHING, rewritten false).
    bool again = false;
    bool rewritten = false;
    int64_t again_ms = 0;

    // SAVE_FILE_FAILED because every write went into a file renamed over at once, until the
    // save gave up: the last new file may have copied a write, so it is not called lost.
    bool ReplacedAfterEachWrite() const { return redone && err == ESTALE; }
};

// One record of a batch: k, its image as read and as edited (recsize bytes each); result
// and rep are filled in.
struct SaveItem {
    int64_t k = 0;
    const unsigned char *read = nullptr;
    const unsigned char *edited = nullptr;
    int result = SAVE_NOTHING;
    SaveReport rep;
    // SaveAgain: the entry of the write that a file renamed over came after (0: none) and
    // how many ms after it; its outcome line ("replaced" or "not saved") goes with this
    // save's confirmation.
    int64_t again_of = 0;
    int64_t again_ms = 0;
};

// The member-wise merge of the operator's edit (read -> edited) into the record the file
// holds now: out receives now with every member the operator changed taken from edited;
// conflicts the members both changed to different values; merged is set when another
// program changed a member the operator did not. identity receives the conflict text when
// record k now holds another player than it did when read ("" otherwise).
void MergeRecord(const MemberTable &t, int64_t k, const unsigned char *read,
                 const unsigned char *edited, const unsigned char *now,
                 std::vector<unsigned char> &out, std::vector<const Member *> &conflicts,
                 bool &merged, std::string &identity);

// Saves the records of a batch into f under one lock of the journal: the entries of the
// batch are appended and flushed together, each record then has its last read and write,
// the file is flushed once and the batch confirmed once. Each item's result says what
// happened to it. The steps are SaveBatch's (data/savebatch.h).
void SaveRecords(DbFile &f, const MemberTable &t, SaveItem *items, size_t n,
                 const SaveOptions &opt);

// Saves the edited image of record k of f, which was read as `read` (t.recsize bytes
// each): SaveRecords with one item. Returns a SaveResult; rep says what happened.
int SaveRecord(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
               const unsigned char *edited, const SaveOptions &opt, SaveReport &rep);

// A save's edit kept after its write, so that it can be written again into a file that
// another program renames over the one written.
struct SavedEdit {
    int64_t k = 0;
    std::vector<unsigned char> read, edited;  // as the save was given them (t.recsize each)
    dev_t dev = 0;                            // the file it was written into
    ino_t ino = 0;
    int64_t journal_id = 0;  // the entry of that write (0: none)
    int64_t written_ms = 0;  // WatchNowMs() at the write
};

// Fills e from a save's item after SAVE_WRITTEN (or any result that reached the file).
void KeepSavedEdit(const DbFile &f, const SaveItem &item, SavedEdit &e);

// Looks at record e.k in the file f.path names now (f is reopened when it names another
// file) and, where the edit is not there, merges it in again through the same save
// (journal first, members the other program changed kept, the same members a conflict).
// SAVE_NOTHING when the file still is the one written, or the new file already holds the
// edit; rep.again, rep.rewritten and rep.again_ms say what happened, for the notice. After
// a write e describes the new file's write.
int SaveAgain(DbFile &f, const MemberTable &t, SavedEdit &e, const SaveOptions &opt,
              SaveReport &rep);
// SaveAgain of n edits of one file with one journal batch; items (n) receive the results.
void SaveAgainAll(DbFile &f, const MemberTable &t, SavedEdit *es, SaveItem *items, size_t n,
                  const SaveOptions &opt);

// What a SaveAgain did, as the notices and the journal word it: "the game replaced the file
// 40 ms later and the edit was written again into the new file" ("" when the file was not
// replaced).
std::string SaveAgainText(const SaveReport &rep, int result);

// A short digest of a record's bytes, as qeltool dump prints it with each record ("rev")
// and load compares it with the record now: REV_DIGITS lower-case hex digits at out.
constexpr size_t REV_DIGITS = 12;
void RecordRev(const unsigned char *img, size_t n, char *out);

// The absolute form of a path (symbolic links resolved when it exists).
std::string AbsolutePath(const char *path);
