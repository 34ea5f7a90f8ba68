// What the editor says after a save, from the save's result alone: the help line's notice
// or message, the failure shown, whether the form stays open and whether the edit is kept
// to be written again.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "data/dbfile.h"
#include "data/save.h"
#include "editor/qeledit.h"
#include "editor/savenotice.h"

namespace {

// Runs a table of save outcomes through SaveNoticeOf and checks every field of the SaveNotice that
// comes back. Each row gives the inputs, part of which go into a SaveNoticeCase and the rest into
// a SaveReport that starts fresh and is altered by the row's own function, followed by the
// expected answer. The loop at the end builds both objects anew for each row, so no row depends on
// another or on the order of the table. No file or journal is touched, since the outcomes are
// plain values set by hand.
TEST(SaveNotice, EachResultHasItsNotice) {
    // With this path the flush message would take 17 + 60 = 77 characters, against 6 + 60 = 66
    // with the short name; the rows using it therefore expect the path to be left out and the text
    // to begin at "#1".
    const std::string users = "player/users.dat";
    // A name short enough to stand beside every reason on the help line; the usual path is
    // not, beside the longer reasons.
    const std::string tiny = "u.dat";
    using Rep = std::function<void(SaveReport &)>;
    // Rows are filled by position, so a field added or moved here must be added or moved in every
    // row below.
    struct Row {
        const char *what;
        int result;
        Rep rep;  // the report beyond a fresh one
        // These flags can be overruled: when confirm_why is set, the journal notice wins even with
        // replaced and redone both true. For SAVE_NOTHING with replaced true, changed picks
        // between "already holds these values" and "the new file is used from now on".
        bool replaced, redone, changed;
        std::string file;
        int code;
        // True in the SAVE_WRITTEN and SAVE_UNFLUSHED rows alone; in the latter the record was
        // written and just the flush failed.
        bool keep_edit;
        std::string notice;
        const char *failed;  // nullptr: none
        // Can differ from code: a partly written record expects DB_PARTLY_WRITTEN there but
        // DB_WRITE_FAILED here.
        int failed_code;
        std::string message;
    } rows[] = {
        {"written", SAVE_WRITTEN, nullptr, false, false, true, users, DB_OK, true,
         "Saved player/users.dat #1.", nullptr, 0, ""},
        {"written, another program's change kept", SAVE_WRITTEN,
         [](SaveReport &r) { r.merged = true; }, false, false, true, users, DB_OK, true,
         "Saved player/users.dat #1, keeping a change another program made meanwhile.", nullptr, 0,
         ""},
        {"written into a file renamed over", SAVE_WRITTEN, nullptr, true, false, true, users, DB_OK,
         true, "player/users.dat was replaced meanwhile: saved #1 in the new file.", nullptr, 0,
         ""},
        {"written into a file renamed over, its change kept", SAVE_WRITTEN,
         [](SaveReport &r) { r.merged = true; }, true, false, true, users, DB_OK, true,
         "player/users.dat was replaced: saved #1 in the new file, its changes kept.", nullptr, 0,
         ""},
        {"written again after a rename over the write", SAVE_WRITTEN,
         [](SaveReport &r) { r.merged = true; }, true, true, true, users, DB_OK, true,
         "player/users.dat was replaced while saving: saved #1 again in the new file.", nullptr, 0,
         ""},
        {"written, the journal not told", SAVE_WRITTEN,
         [](SaveReport &r) { r.confirm_why = "cannot write journal.jsonl: File too large"; }, true,
         true, true, users, DB_OK, true,
         "Saved player/users.dat #1, but the journal could not be told.", nullptr, 0, ""},
        {"the file holds the edit already", SAVE_NOTHING, nullptr, true, false, true, users, DB_OK,
         false, "player/users.dat #1 already holds these values.", nullptr, 0, ""},
        {"nothing edited, the file replaced", SAVE_NOTHING, nullptr, true, false, false, users,
         DB_OK, false, "player/users.dat was replaced meanwhile; the new file is used from now on.",
         nullptr, 0, ""},
        {"nothing edited", SAVE_NOTHING, nullptr, false, false, false, users, DB_OK, false, "",
         nullptr, 0, ""},
        {"the file's values kept", SAVE_CONFLICT, nullptr, false, false, true, users, DB_OK, false,
         "Kept the file's values: your changes to player/users.dat #1 were dropped.", nullptr, 0,
         ""},
        {"the file's values kept after a rename over the write", SAVE_CONFLICT, nullptr, true, true,
         true, users, DB_OK, false,
         "Not written again: #1 went into the old file; the new file may hold it.", nullptr, 0, ""},
        {"not saved without the journal", SAVE_NO_JOURNAL, nullptr, false, false, true, users,
         SAVE_KEPT_OPEN, false, "Not saved without the journal; Q asks again, Esc leaves unsaved.",
         nullptr, 0, ""},
        {"the journal held", SAVE_LOCKED,
         [](SaveReport &r) { r.holder = "qeltool load users (pid 4242)"; }, false, false, true,
         users, SAVE_KEPT_OPEN, false,
         "Not saved; Q tries again. The edit journal is held by qeltool load users (pid 4242)",
         nullptr, 0, ""},
        {"the journal held by someone unknown", SAVE_LOCKED, nullptr, false, false, true, users,
         SAVE_KEPT_OPEN, false,
         "Not saved; Q tries again. The edit journal is held by another program", nullptr, 0, ""},
        {"the file shortened", SAVE_NO_RECORD, nullptr, false, false, true, users, DB_NO_RECORD,
         false, "", nullptr, 0,
         "player/users.dat #1 NOT SAVED: the file was shortened; it ends before it."},
        {"the flush failed", SAVE_UNFLUSHED, [](SaveReport &r) { r.err = EIO; }, false, false, true,
         tiny, DB_SYNC_FAILED, true, "", nullptr, 0,
         "u.dat #1 written, but the flush to disk failed: Input/output error"},
        {"the flush failed, no room for the path", SAVE_UNFLUSHED,
         [](SaveReport &r) { r.err = EIO; }, false, false, true, users, DB_SYNC_FAILED, true, "",
         nullptr, 0, "#1 written, but the flush to disk failed: Input/output error"},
        {"partly written, journaled", SAVE_PARTLY_WRITTEN,
         [](SaveReport &r) {
             r.db = DB_PARTLY_WRITTEN;
             // The sole input that differs from the next row, which leaves the id as a fresh
             // report has it; it turns the message from "cannot be put back" into the advice to
             // run undo.
             r.journal_id = 7;
         },
         false, false, true, users, DB_PARTLY_WRITTEN, false, "", "PARTLY WRITTEN", DB_WRITE_FAILED,
         "The journal holds the old record: qeltool undo puts it back."},
        {"partly written, unjournaled", SAVE_PARTLY_WRITTEN,
         [](SaveReport &r) { r.db = DB_PARTLY_WRITTEN; }, false, false, true, users,
         DB_PARTLY_WRITTEN, false, "", "PARTLY WRITTEN", DB_WRITE_FAILED,
         "No journal entry was made: the old record cannot be put back."},
        {"replaced after each write", SAVE_FILE_FAILED,
         [](SaveReport &r) {
             r.redone = true;
             r.db = DB_WRITE_FAILED;
             // The system's text for ESTALE is not expected in the message, unlike EIO in the
             // flush rows, whose "Input/output error" is the C library's wording.
             r.err = ESTALE;
         },
         true, true, true, tiny, DB_WRITE_FAILED, false, "", nullptr, 0,
         "u.dat #1 NOT SAVED: replaced after each write; the new file may hold it."},
        {"replaced after each write, no room for the path", SAVE_FILE_FAILED,
         [](SaveReport &r) {
             r.redone = true;
             r.db = DB_WRITE_FAILED;
             r.err = ESTALE;
         },
         true, true, true, users, DB_WRITE_FAILED, false, "", nullptr, 0,
         "#1 NOT SAVED: replaced after each write; the new file may hold it."},
        {"the file failed", SAVE_FILE_FAILED,
         [](SaveReport &r) {
             // A plain failure passes its own code through as both code and failed_code and leaves
             // the message empty.
             r.db = DB_READ_FAILED;
             r.err = EIO;
         },
         false, false, true, users, DB_READ_FAILED, false, "", "NOT SAVED", DB_READ_FAILED, ""},
    };
    for (const Row &r : rows) {
        // Names the row in any failure below; the EXPECT checks don't stop the loop, so one run
        // reports every failing row.
        SCOPED_TRACE(r.what);
        SaveReport rep;
        // Rows with nullptr hold an empty std::function, and calling one throws
        // std::bad_function_call.
        if (r.rep) r.rep(rep);
        SaveNoticeCase c;
        c.result = r.result;
        c.replaced = r.replaced;
        c.redone = r.redone;
        c.changed = r.changed;
        c.file = r.file;
        c.k = 1;
        const SaveNotice n = SaveNoticeOf(c, rep);
        EXPECT_EQ(n.code, r.code);
        EXPECT_EQ(n.keep_edit, r.keep_edit);
        EXPECT_EQ(n.notice, r.notice);
        // A std::string must not be built from a null pointer, so null becomes "(none)" on both
        // sides; using strings also compares the text rather than the pointers.
        EXPECT_EQ(n.failed ? std::string(n.failed) : "(none)", r.failed ? r.failed : "(none)");
        // Rows that expect no failure carry 0 merely as a filler, so their failed_code is left
        // unchecked.
        if (r.failed) {
            EXPECT_EQ(n.failed_code, r.failed_code);
        }
        EXPECT_EQ(n.message, r.message);
        EXPECT_LE(n.message.size(), static_cast<size_t>(HELP_WIDTH)) << "fits the help line";
    }
}

}  // namespace
