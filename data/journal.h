// The edit journal: before any record of a game file is written, an entry with the record's
// image before and after is appended here and flushed, so that every save can be listed
// (qeltool history) and taken back (qeltool undo). One file, append-only, JSON Lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry: a write of one record, or the outcome of a write that did not happen whole.
struct JournalEntry {
    int64_t id = 0;                            // 1, 2, 3 ... in the order written
    std::string time;                          // UTC, ISO 8601: "2026-12-22T07:12:33Z"
    std::string user;                          // the login name
    std::string file;                          // the data file's absolute path
    int64_t record = 0;                        // the record index
    std::vector<unsigned char> before, after;  // the whole record image
    int64_t undoes = 0;                        // nonzero: this write undid that entry
    // Filled in from a later outcome line: "" (written), "not written" (the write failed
    // or was given up and the record is as it was), "partly written" (the record holds
    // part of `after`) or "written, but the flush to disk failed".
    std::string outcome;
    std::string reason;
    // The writer confirms the entry with an outcome line once the write is done (entries
    // of older journals carry no such promise and stand as written).
    bool confirm = true;
    bool confirmed = false;  // read back: an outcome line came for it
};

// Outcomes a write can leave. A confirmed write is "written" in the journal and "" here.
constexpr const char *JOURNAL_WRITTEN = "written";
constexpr const char *JOURNAL_NOT_WRITTEN = "not written";
constexpr const char *JOURNAL_PARTLY_WRITTEN = "partly written";
constexpr const char *JOURNAL_UNFLUSHED = "written, but the flush to disk failed";

// How long to wait while another program holds the journal.
struct LockWait {
    double seconds = 10;  // at most this long (below 0: without end)
    // Called every few milliseconds while waiting, with the seconds waited so far and the
    // holder ("qeltool load users (pid 4242)", "" when unknown); false gives up.
    bool (*poll)(void *ctx, double waited, const std::string &holder) = nullptr;
    void *ctx = nullptr;
};

// The journal open and locked for a batch of writes: entries appended, the writes done,
// and their outcomes appended, all under one lock, so that two savers never interleave
// their last reads and writes. What a run needs once (the login name, the folder) is
// found once per run.
struct Journal {
    int fd = -1;
    std::string path;
    int64_t next = 0;  // the id the next entry gets
};

// Opens and locks the journal, waiting as w says (nullptr: 10 seconds). Returns 0;
// EWOULDBLOCK when the wait ended with another program holding it (holder names it where
// known); or an errno with why saying what failed.
int JournalOpen(Journal &j, const LockWait *w, std::string &holder, std::string &why);
// Appends the n entries (ids and times filled in) with one write and one flush.
int JournalAdd(Journal &j, JournalEntry *es, size_t n, std::string &why);
// Appends the outcome of each of the n entries with one write, flushed unless !flush (a
// confirmation need not wait for the disk: lost in a crash, its entry reads as not
// confirmed, and the record in the file tells what happened).
int JournalOutcome(Journal &j, const int64_t *ids, size_t n, const char *outcome,
                   const std::string &reason, std::string &why, bool flush = true);
// Unlocks and closes the journal.
void JournalClose(Journal &j);

// The journal file: $XDG_STATE_HOME/qeleditor/journal.jsonl, or
// ~/.local/state/qeleditor/journal.jsonl when XDG_STATE_HOME is unset, empty or relative.
std::string JournalPath();

// Appends e as a new entry and flushes it to disk, creating the directories (private to
// the user) and the file (read and write by the user only) as needed. e.id and e.time are
// filled in here; e.user too when empty. Returns 0, or an errno with why saying what failed.
int JournalAppend(JournalEntry &e, std::string &why);

// Appends the outcome of entry id's write.
int JournalMark(int64_t id, const char *outcome, const char *reason, std::string &why);

// Reads every entry, oldest first, with the outcome lines folded into their entries. A
// missing journal is empty. Lines that cannot be read as entries are skipped and counted in
// bad. Returns 0, or an errno with why saying what failed.
int JournalRead(std::vector<JournalEntry> &out, int &bad, std::string &why);

// The name of the person running the program: the login name, else the user's name, else
// "uid N".
std::string JournalUser();

// Replaces the clock that stamps entries (seconds since 1970, UTC); nullptr puts the
// system clock back.
void JournalSetClock(int64_t (*now)());

// Appends s to out as a JSON string: quotes and backslashes escaped, control bytes as
// \u00XX, every other byte as it is.
void JsonQuote(std::string &out, const std::string &s);

// Hex text of bytes and back (lower-case, two digits a byte); false on a bad digit.
std::string HexOf(const unsigned char *p, size_t n);
bool BytesOfHex(const std::string &hex, std::vector<unsigned char> &out);
