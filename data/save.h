// Saving one edited record beside a running game: the record is read again from the file
// the path names now, the operator's changes are merged member by member into what
// another program wrote meanwhile, a conflict is reported instead of written, and the
// write is journaled first. Used by the editor's screens and by qeltool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"

enum SaveResult {
    SAVE_WRITTEN = 0,         // the record was written (see merged and replaced)
    SAVE_NOTHING = 1,         // nothing to write: no change, or the file already holds it
    SAVE_CONFLICT = 2,        // both changed a member to different values; nothing written
    SAVE_NO_RECORD = 3,       // the file no longer holds the record whole; nothing written
    SAVE_NO_JOURNAL = 4,      // the journal cannot be written (journal_why); nothing written
    SAVE_FILE_FAILED = 5,     // opening, reading or writing the file failed (db, err);
                              // the record is as it was, unless db is DB_SYNC_FAILED
    SAVE_PARTLY_WRITTEN = 6,  // the write failed part-way and could not be undone: the
                              // record is partly written; the journal holds the old image
};

struct SaveOptions {
    bool force = false;       // in a conflict, write the operator's values
    bool no_journal = false;  // write even when the journal cannot be written
    int64_t undoes = 0;       // the journal entry this write undoes (qeltool undo)
};

struct SaveReport {
    bool replaced = false;                  // the path named another file: f holds that file now
    bool merged = false;                    // another program's change to other members was kept
    std::vector<const Member *> conflicts;  // members both changed to different values
    std::vector<unsigned char> now;         // the record as the file held it at the save
    std::vector<unsigned char> out;         // what was (or, after a conflict, would be)
                                            // written: the operator's values in conflicts
    int64_t count = 0;                      // SAVE_NO_RECORD: whole records in the file now
    int db = DB_OK;                         // the file operation's result and errno
    int err = 0;
    std::string journal_why;  // why the journal could not be written
    int64_t journal_id = 0;   // the entry journaled for this write (0: none)
};

// Saves the edited image of record k of f, which was read as `read` (t.recsize bytes
// each): re-reads the record from the file f.path names now (reopening f when that is
// another file), merges by t's members and, unless a conflict or a failure stops it,
// journals and writes the result. Returns a SaveResult; rep says what happened.
int SaveRecord(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
               const unsigned char *edited, const SaveOptions &opt, SaveReport &rep);

// The absolute form of a path (symbolic links resolved when it exists).
std::string AbsolutePath(const char *path);
