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
    std::string kind;                          // the record kind's word ("users"); older
                                               // entries have none and go by their size
    int64_t record = 0;                        // the record index
    std::vector<unsigned char> before, after;  // the whole record image
    int64_t undoes = 0;                        // nonzero: this write undid that entry
    // Filled in from a later outcome line: "" (written), "not written" (the write failed
    // and the record is as it was) or "partly written" (the record holds part of `after`).
    std::string outcome;
    std::string reason;
};

// Outcomes a write can leave besides success.
constexpr const char *JOURNAL_NOT_WRITTEN = "not written";
constexpr const char *JOURNAL_PARTLY_WRITTEN = "partly written";

// The journal file: $XDG_STATE_HOME/qeleditor/journal.jsonl, or
// ~/.local/state/qeleditor/journal.jsonl when XDG_STATE_HOME is unset, empty or relative.
std::string JournalPath();

// Appends e as a new entry and flushes it to disk, creating the directories (private to
// the user) and the file (read and write by the user only) as needed. e.id and e.time are
// filled in here; e.user too when empty. Returns 0, or an errno with why saying what failed.
int JournalAppend(JournalEntry &e, std::string &why);

// Appends the outcome of entry id's write when that write failed.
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
