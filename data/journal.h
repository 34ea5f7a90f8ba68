// The edit journal: before any record of a game file is written, an entry with the record's
// image before and after is appended here and flushed, so that every save can be listed
// (qeltool history) and taken back (qeltool undo). One file, append-only, JSON Lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The largest id an entry may have: the id after it must still be a 63-bit number. A line
// naming a larger id is refused, and a journal whose ids are used up takes no more entries.
constexpr int64_t JOURNAL_MAX_ID = INT64_MAX - 1;

// One entry: a write of one record, or the outcome of a write that did not happen whole.
struct JournalEntry {
    int64_t id = 0;                            // 1, 2, 3 ... in the order written
    std::string time;                          // UTC, ISO 8601: "2026-12-22T07:12:33Z"
    std::string user;                          // the login name
    std::string file;                          // the data file's absolute path
    std::string kind;                          // the record kind's word ("users"); older
                                               // entries have none and go by their size
    uint64_t dev = 0, ino = 0;                 // the data file's device and inode (0: unknown)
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
    // An outcome line read by JournalParse: the run of entries id to through it is for.
    int64_t through = 0;
};

// Outcomes a write can leave. A confirmed write is "written" in the journal and "" here.
constexpr const char *JOURNAL_WRITTEN = "written";
constexpr const char *JOURNAL_NOT_WRITTEN = "not written";
constexpr const char *JOURNAL_PARTLY_WRITTEN = "partly written";
constexpr const char *JOURNAL_UNFLUSHED = "written, but the flush to disk failed";
// What became of a written record when another program renamed a new file over the one
// written, told after the confirmation and standing in its place: "replaced" (the edit was
// written again into the new file, or the players moved and the new file may hold it at
// another index; the reason says which) or "not saved" (it is not in the new file).
constexpr const char *JOURNAL_REPLACED = "replaced";
constexpr const char *JOURNAL_NOT_SAVED = "not saved";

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
    int dfd = -1;  // its folder
    std::string path;
    int64_t next = 0;  // the id the next entry gets
};

// What a failed append adds to its reason when the journal could not be cut back to its
// length before: the bytes it wrote stay, and the last of them may be part of a line.
constexpr const char *JOURNAL_NOT_CUT_BACK = "; the journal may end in a partial line";
// Whether why (a journal failure) says the journal could not be cut back.
bool JournalNotCutBack(const std::string &why);

// Opens and locks the journal, waiting as w says (nullptr: 10 seconds). Returns 0;
// EWOULDBLOCK when the wait ended with another program holding it (holder names it where
// known); or an errno with why saying what failed.
int JournalOpen(Journal &j, const LockWait *w, std::string &holder, std::string &why);
// Appends the n entries (ids and times filled in) with one write and one flush. A failed
// append is cut back; when that fails too, why ends in JOURNAL_NOT_CUT_BACK.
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

// Appends the outcome of entry id's write.
int JournalMark(int64_t id, const char *outcome, const char *reason, std::string &why);

// The journal is trusted only when it is the user's alone: its folder and file belong to
// the user, no one else may write to them and neither is a symbolic link; every folder
// above belongs to root or the user and no one else may write to it unless it has the
// sticky bit, and a symbolic link on the way is followed only when it and the folders it
// leads to pass the same test. Otherwise opening it fails (EPERM) with why naming the path
// and what is wrong.

// Opens the journal for reading; fd is -1 (and 0 returned) when there is none yet.
int JournalOpenRead(int &fd, std::string &why);

// A line longer than this is no entry (a record's images take a few kilobytes).
constexpr size_t JOURNAL_MAX_LINE = 1 << 20;

// The journal's lines, read in large pieces from offset `from` on: memory stays bounded
// whatever the journal's size, and a line over JOURNAL_MAX_LINE is passed on without its
// text (too_long).
class JournalLines {
  public:
    explicit JournalLines(int fd, off_t from = 0);
    // The next line, without its line end: 1, 0 at the end, -1 on a read error (err).
    int Next();
    std::string_view line;  // valid until the next call
    int64_t number = 0;     // 1 for the first line read
    off_t offset = 0;       // where the line starts in the file
    size_t length = 0;      // its length without the line end
    bool too_long = false;
    int err = 0;
    // The bytes the reader holds for its buffer.
    size_t Capacity() const { return buf_.capacity(); }

  private:
    int fd_;
    off_t at_, long_at_ = 0;
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false, skipping_ = false;
};

// What a journal line is.
enum JournalLineKind {
    JOURNAL_LINE_ENTRY,    // an entry, whole and sound
    JOURNAL_LINE_OUTCOME,  // an outcome: e.id, e.outcome and e.reason are set
    JOURNAL_LINE_OTHER,    // an entry of a file that want did not ask for (e.file is set)
    JOURNAL_LINE_BAD,      // not readable as either: why says what is wrong
};

// Reads one journal line into e. When want is given, an entry whose file it refuses is
// not read past its file name.
int JournalParse(std::string_view line, JournalEntry &e, std::string &why,
                 const std::function<bool(const std::string &)> *want);

// Folds outcome line o into entry e, one of the entries it is for: the entry's first
// outcome holds, and "written" reads as "" (written); a later "replaced" or "not saved"
// takes the place of a write's.
// Whether an outcome line of outcome `next` ("written" as "") takes the place of what an
// entry holds (confirmed, with outcome `now`): the first outcome holds, but for what a new
// file renamed over the one written made of a write ("replaced", "not saved"), which comes
// after that write's confirmation. The one rule of JournalFold and of history's scan.
bool JournalOutcomeTakes(bool confirmed, std::string_view now, std::string_view next);
void JournalFold(JournalEntry &e, const JournalEntry &o);

// The id of a journal line that is an entry, whole or cut short ("{"id":57,"ti"); 0
// when it names none (nor one beyond 63 bits).
int64_t JournalLineId(std::string_view line);

// The newest entry for data file `file` (an absolute path), found by reading the journal
// back from its end, at most its last JOURNAL_BACK_BYTES: found is false when there is
// none there (or no journal). Returns 0, or an errno with why saying what failed.
constexpr int64_t JOURNAL_BACK_BYTES = int64_t{64} << 20;
int JournalLastOf(const std::string &file, JournalEntry &e, bool &found, std::string &why);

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
