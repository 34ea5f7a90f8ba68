// The table from a save's result to what the editor says of it.
#include "editor/savenotice.h"

#include <cstring>

#include "data/dbfile.h"
#include "data/journal.h"
#include "editor/qeledit.h"

namespace {

// "#12", as every notice numbers the record (built by appending: GCC's -Wrestrict takes
// "#" + std::to_string(k) for an overlapping copy).
std::string Number(int64_t k) {
    std::string s(1, '#');
    s += std::to_string(k);
    return s;
}

// "player/users.dat #12", as every notice names the record.
std::string Place(const SaveNoticeCase &c) { return c.file + " " + Number(c.k); }

// A written record's notice: what the journal could not be told comes first, then what
// happened to the file on the way.
std::string WrittenNotice(const SaveNoticeCase &c, const SaveReport &rep) {
    const std::string k = Number(c.k);
    // In the file, but the journal shows the entry unconfirmed.
    if (JournalNotCutBack(rep.confirm_why))
        return "Saved " + Place(c) + ", but the journal may end in a partial line.";
    if (!rep.confirm_why.empty())
        return "Saved " + Place(c) + ", but the journal could not be told.";
    if (c.redone)
        return c.file + " was replaced while saving: saved " + k + " again in the new file.";
    if (c.replaced && rep.merged)
        return c.file + " was replaced: saved " + k + " in the new file, its changes kept.";
    if (c.replaced) return c.file + " was replaced meanwhile: saved " + k + " in the new file.";
    if (rep.merged)
        return "Saved " + Place(c) + ", keeping a change another program made meanwhile.";
    return "Saved " + Place(c) + ".";
}

// The line a message gives a record with why: the whole when it fits the help line, else
// without the file's name, the reason mattering more.
std::string FittedWhy(const SaveNoticeCase &c, const std::string &why) {
    const std::string whole = Place(c) + " " + why;
    return whole.size() <= HELP_WIDTH ? whole : Number(c.k) + " " + why;
}

// A record the save could not write whole: the failure, and what the journal can do.
void FailedNotice(const SaveNoticeCase &c, const SaveReport &rep, SaveNotice &n) {
    n.code = rep.db;
    if (c.result == SAVE_PARTLY_WRITTEN) {
        n.failed = "PARTLY WRITTEN";
        n.failed_code = DB_WRITE_FAILED;
        n.message = rep.journal_id != 0
                        ? "The journal holds the old record: qeltool undo puts it back."
                        : "No journal entry was made: the old record cannot be put back.";
    } else if (c.result == SAVE_FILE_FAILED && rep.ReplacedAfterEachWrite()) {
        n.message = FittedWhy(c, "NOT SAVED: replaced after each write; the new file may hold it.");
    } else {
        n.failed = "NOT SAVED";
        n.failed_code = rep.db;
    }
}

}  // namespace

SaveNotice SaveNoticeOf(const SaveNoticeCase &c, const SaveReport &rep) {
    SaveNotice n;
    n.code = DB_OK;
    // The game may yet rename a copy it made before this write over the file.
    n.keep_edit = c.result == SAVE_WRITTEN || c.result == SAVE_UNFLUSHED;
    switch (c.result) {
        case SAVE_WRITTEN: n.notice = WrittenNotice(c, rep); break;
        case SAVE_NOTHING:
            if (c.changed)
                n.notice = Place(c) + " already holds these values.";
            else if (c.replaced)
                n.notice = c.file + " was replaced meanwhile; the new file is used from now on.";
            break;
        case SAVE_CONFLICT:
            // The operator kept the file's values. When the first write went into a file
            // renamed over since, whoever made the new file may have copied it there, so it
            // is not called dropped.
            n.notice =
                c.redone ? "Not written again: " + Number(c.k) +
                               " went into the old file; the new file may hold it."
                         : "Kept the file's values: your changes to " + Place(c) + " were dropped.";
            break;
        case SAVE_NO_JOURNAL:
            // Saving without the journal was refused; nothing written.
            n.code = SAVE_KEPT_OPEN;
            n.notice = "Not saved without the journal; Q asks again, Esc leaves unsaved.";
            break;
        case SAVE_LOCKED:
            // The wait was given up; nothing written.
            n.code = SAVE_KEPT_OPEN;
            n.notice = "Not saved; Q tries again. The edit journal is held by " +
                       (rep.holder.empty() ? std::string("another program") : rep.holder);
            break;
        case SAVE_NO_RECORD:
            n.code = DB_NO_RECORD;
            n.message = Place(c) + " NOT SAVED: the file was shortened; it ends before it.";
            break;
        case SAVE_UNFLUSHED:
            // The bytes are in the file, not known to be on disk.
            n.code = DB_SYNC_FAILED;
            n.message = FittedWhy(
                c, std::string("written, but the flush to disk failed: ") + std::strerror(rep.err));
            break;
        default: FailedNotice(c, rep, n); break;
    }
    return n;
}
