// Helpers the forms share: reading typed numbers and running the line input on a value.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/changes.h"
#include "data/members.h"
#include "data/number.h"
#include "data/save.h"
#include "editor/qeledit.h"
#include "editor/watching.h"
#include "screen/scr.h"

int64_t ParseNumber(const char *text, bool *ok) {
    const char *p = text;
    // The blanks that atol skips, taken byte by byte so the locale plays no part.
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
    const NumberRead r = ReadNumber(p);
    if (ok != nullptr) *ok = r.fits;
    return r.value;
}

bool TypeValue(char *buff, int row, int col, int cells, int length) {
    ScrPutAttr(120, row, col, row, col + cells - 1);
    bool typed = false;
    ScrGets(buff, 120, row, col, length, 0, &typed);
    ScrPutAttr(7, row, col, row, col + cells - 1);
    // Every cell the input could have written is blanked, so that the value the form
    // draws next shows no typed character beside it ("4888811    777").
    ScrClear(static_cast<unsigned char>(row), static_cast<unsigned char>(col),
             static_cast<unsigned char>(row), static_cast<unsigned char>(col + length - 2));
    return typed;
}

bool PushScreen() {
    if (ScrPush() == 0) return true;
    ShowMessage("Cannot save the screen (out of memory): the record was not opened.", HELP_ROW,
                HELP_COL);
    return false;
}

bool OpenRecord(DbFile &f, int64_t k, unsigned char *img) {
    if (!PushScreen()) return false;
    const int rc = DbRead(f, k, img);
    if (rc == DB_OK) return true;
    ShowRecordFailure(f, k, "cannot be read", rc);
    ScrPop(1);
    return false;
}

bool CloseRecord(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
                 const unsigned char *edited) {
    std::string notice;
    if (SaveIfChanged(f, t, k, read, edited, notice) == SAVE_KEPT_OPEN) {
        ShowSaveNotice(notice);
        return false;
    }
    ScrPop(1);
    ShowSaveNotice(notice);
    return true;
}

void ShowRecordFailure(const DbFile &f, int64_t k, const char *what, int code) {
    char text[sizeof f.path + 64];
    std::snprintf(text, sizeof text, "%s #%" PRId64 " %s", f.path, k, what);
    ShowFailure(text, code, f.err);
}

namespace {

// The conflicting members with both values, as many as fit in width characters, and
// how many more there are.
std::string ConflictText(const SaveReport &rep, size_t width) {
    auto one = [&](const Member *m) {
        return ConflictLine(*m, rep.out.data(), rep.now.data(), SCREEN_SPELLING, true);
    };
    auto more = [&](size_t shown) {
        const size_t left = rep.conflicts.size() - shown;
        return left ? "; +" + std::to_string(left) + " more" : std::string();
    };
    std::string text;
    size_t shown = 0;
    for (const Member *m : rep.conflicts) {
        const std::string next = (text.empty() ? "" : text + "; ") + one(m);
        if (next.size() + more(shown + 1).size() > width) break;
        text = next;
        shown++;
    }
    if (shown == 0 && !rep.conflicts.empty()) {
        // Not even the first fits whole: it is cut short.
        const std::string rest = more(1);
        return one(rep.conflicts[0]).substr(0, width - rest.size() - 3) + "..." + rest;
    }
    return text + more(shown);
}

// Asks question on the help line with detail over the help box's top line (row 21); both
// rows are put back afterwards.
bool AskWithDetail(const std::string &detail, const char *question) {
    constexpr int row = HELP_ROW - 1, col = HELP_COL, width = HELP_WIDTH;
    unsigned char saved[width * 2];
    unsigned char *cells = ScrImage() + row * SCR_COLS * 2 + col * 2;
    std::memcpy(saved, cells, sizeof saved);
    char line[width + 1];
    std::snprintf(line, sizeof line, "%-*.*s", width, width, detail.c_str());
    scrputs(line, 14, row, col);
    const bool yes = AskYesNo(question);
    std::memcpy(cells, saved, sizeof saved);
    return yes;
}

// The question put when the edit journal cannot be written, with why on the help line:
// the journal's reason ("cannot open PATH: Permission denied") stays whole, the path
// gives way first.
std::string JournalQuestion(const std::string &why) {
    const size_t colon = why.rfind(": ");
    const std::string subject = colon == std::string::npos ? why : why.substr(0, colon);
    const std::string reason = colon == std::string::npos ? "" : why.substr(colon + 2);
    return FitWithReason("Journal: ", subject, reason, ". Save without it? (Y/N)");
}

// A save's notice from its format, the file and the record number.
std::string Notice(const char *fmt, const char *file, int64_t k) {
    char text[sizeof DbFile::path + 160];
    std::snprintf(text, sizeof text, fmt, file, k);
    return text;
}

}  // namespace

bool AskWriteYours(const SaveReport &rep) {
    const std::string detail = !rep.identity.empty() ? rep.identity
                               : rep.unsettled ? "The record kept changing while it was saved."
                                               : ConflictText(rep, HELP_WIDTH);
    return AskWithDetail(
        detail, "Changed meanwhile by another program. Y = write yours, N = keep the file's");
}

void ShowSaveNotice(const std::string &notice) {
    if (!notice.empty()) ShowNotice(notice.c_str());
}

namespace {

// The wait for the edit journal while another program holds it: after a quarter of a
// second the help line says who holds it and that Esc gives up.
struct JournalWaitUi {
    long long start = 0;
    bool shown = false;
    std::string holder;
    unsigned char saved[HELP_WIDTH * 2] = {};
};

bool PollJournalWait(void *ctx, double, const std::string &holder) {
    JournalWaitUi &w = *static_cast<JournalWaitUi *>(ctx);
    unsigned char *cells = ScrImage() + HELP_ROW * SCR_COLS * 2 + HELP_COL * 2;
    if (ScrClock() - w.start >= 250 && (!w.shown || holder != w.holder)) {
        if (!w.shown) std::memcpy(w.saved, cells, sizeof w.saved);
        w.shown = true;
        w.holder = holder;
        // A long command line gives way before the holder's pid and the way out.
        const size_t pid = holder.rfind(" (pid ");
        const std::string tail =
            (pid == std::string::npos ? "" : holder.substr(pid)) + "; waiting. Esc gives up.";
        PutHelpLine("The edit journal is held by " +
                        (holder.empty() ? "another program" : holder.substr(0, pid)) + tail,
                    14, tail.size());
    }
    bool go_on = true;
    while (go_on && KbdReady()) go_on = KbdGetC() != KEY_ESC;
    if (w.shown && !go_on) std::memcpy(cells, w.saved, sizeof w.saved);
    if (go_on) ScrDelay(10);  // the screen shown while waiting
    return go_on;
}

// The wait of the editor's saves for a held journal, shown through ui from now on: as long
// as the operator lets it last.
LockWait JournalWait(JournalWaitUi &ui) {
    ui.start = ScrClock();
    LockWait wait;
    wait.seconds = -1;
    wait.poll = PollJournalWait;
    wait.ctx = &ui;
    return wait;
}

}  // namespace

void SaveAgainWaiting(DbFile &f, const MemberTable &t, SavedEdit *es, SaveItem *items, size_t n) {
    JournalWaitUi ui;
    const LockWait wait = JournalWait(ui);
    SaveOptions opt;
    opt.wait = &wait;
    SaveAgainAll(f, t, es, items, n, opt);
}

int SaveIfChanged(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
                  const unsigned char *edited, std::string &notice) {
    notice.clear();
    EdSaveNoticeShown();  // whatever the save says comes first
    if (f.recsize != static_cast<int64_t>(t.recsize)) {
        f.err = EINVAL;  // not a record of this file: never written
        ShowRecordFailure(f, k, "NOT SAVED", DB_WRITE_FAILED);
        return DB_WRITE_FAILED;
    }
    char file[sizeof f.path];
    ShownPath(f.path, file, sizeof file);
    JournalWaitUi ui;
    const LockWait wait = JournalWait(ui);
    SaveOptions opt;
    opt.wait = &wait;
    SaveReport rep;
    bool replaced = false, redone = false;
    int rc;
    for (;;) {
        rc = SaveRecord(f, t, k, read, edited, opt, rep);
        replaced = replaced || rep.replaced;
        redone = redone || rep.redone;
        if (rc == SAVE_CONFLICT) {
            if (AskWriteYours(rep)) {
                // Y was asked with the text shown: both players' names when another
                // player holds the record now, so it answers for the identity too.
                opt.force = true;
                opt.other_record = opt.other_record || !rep.identity.empty();
                continue;
            }
            // The first write went into a file renamed over since: whoever made the new
            // file may have copied it there, so it is not called dropped.
            if (redone)
                notice = "Not written again: #" + std::to_string(k) +
                         " went into the old file; the new file may hold it.";
            else
                notice =
                    Notice("Kept the file's values: your changes to %s #%" PRId64 " were dropped.",
                           file, k);
            return DB_OK;
        }
        if (rc == SAVE_NO_JOURNAL) {
            if (AskYesNo(JournalQuestion(rep.journal_why).c_str(), 14, true)) {
                opt.no_journal = true;
                continue;
            }
            // Nothing written; the form stays open with the operator's values.
            notice = "Not saved without the journal; Q asks again, Esc leaves unsaved.";
            return SAVE_KEPT_OPEN;
        }
        break;
    }
    if (rc == SAVE_WRITTEN || rc == SAVE_UNFLUSHED) {
        // The game may yet rename a copy it made before this write over the file.
        SaveItem item;
        item.k = k;
        item.read = read;
        item.edited = edited;
        item.result = rc;
        item.rep = rep;
        EdKeepEdit(f, t, item);
    }
    switch (rc) {
        case SAVE_WRITTEN:
            // In the file, but the journal shows the entry unconfirmed.
            if (!rep.confirm_why.empty())
                notice =
                    Notice("Saved %s #%" PRId64 ", but the journal could not be told.", file, k);
            else if (redone)
                notice = Notice("%s was replaced while saving: saved #%" PRId64
                                " again in the new file.",
                                file, k);
            else if (replaced && rep.merged)
                notice =
                    Notice("%s was replaced: saved #%" PRId64 " in the new file, its changes kept.",
                           file, k);
            else if (replaced)
                notice = Notice("%s was replaced meanwhile: saved #%" PRId64 " in the new file.",
                                file, k);
            else if (rep.merged)
                notice = Notice("Saved %s #%" PRId64
                                ", keeping a change another program made meanwhile.",
                                file, k);
            else
                notice = Notice("Saved %s #%" PRId64 ".", file, k);
            return DB_OK;
        case SAVE_NOTHING:
            if (std::memcmp(read, edited, t.recsize) != 0)
                notice = Notice("%s #%" PRId64 " already holds these values.", file, k);
            else if (replaced)
                notice = std::string(file) +
                         " was replaced meanwhile; the new file is used from now on.";
            return DB_OK;
        case SAVE_LOCKED:
            // Nothing written; the form stays open with the operator's values.
            notice = "Not saved; Q tries again. The edit journal is held by " +
                     (rep.holder.empty() ? std::string("another program") : rep.holder);
            return SAVE_KEPT_OPEN;
        case SAVE_NO_RECORD: {
            char text[sizeof f.path + 128];
            std::snprintf(text, sizeof text,
                          "%s #%" PRId64 " NOT SAVED: the file was shortened; it ends before it.",
                          file, k);
            ShowMessage(text, HELP_ROW, HELP_COL);
            return DB_NO_RECORD;
        }
        case SAVE_UNFLUSHED: {
            char text[sizeof f.path + 160];
            // The bytes are in the file, not known to be on disk; the reason matters more
            // than the file's name when both do not fit.
            int len = std::snprintf(text, sizeof text,
                                    "%s #%" PRId64 " written, but the flush to disk failed: %s",
                                    file, k, std::strerror(rep.err));
            if (len > HELP_WIDTH)
                std::snprintf(text, sizeof text,
                              "#%" PRId64 " written, but the flush to disk failed: %s", k,
                              std::strerror(rep.err));
            ShowMessage(text, HELP_ROW, HELP_COL);
            return DB_SYNC_FAILED;
        }
        case SAVE_PARTLY_WRITTEN:
            ShowRecordFailure(f, k, "PARTLY WRITTEN", DB_WRITE_FAILED);
            ShowMessage(rep.journal_id != 0
                            ? "The journal holds the old record: qeltool undo puts it back."
                            : "No journal entry was made: the old record cannot be put back.",
                        HELP_ROW, HELP_COL);
            return rep.db;
        case SAVE_FILE_FAILED:
            if (rep.ReplacedAfterEachWrite()) {
                char text[sizeof f.path + 96];
                const char *why = "NOT SAVED: replaced after each write; the new file may hold it.";
                int len = std::snprintf(text, sizeof text, "%s #%" PRId64 " %s", file, k, why);
                if (len > HELP_WIDTH) std::snprintf(text, sizeof text, "#%" PRId64 " %s", k, why);
                ShowMessage(text, HELP_ROW, HELP_COL);
                return rep.db;
            }
            [[fallthrough]];
        default: ShowRecordFailure(f, k, "NOT SAVED", rep.db); return rep.db;
    }
}
