// Opening a record for a form and saving it from there: the screen kept under the form,
// the save's dialogue (its questions, the wait for a held journal, what the notice table
// says shown) and the failures told on the help line.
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
#include "editor/savenotice.h"
#include "editor/watching.h"
#include "screen/scr.h"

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
bool AskWithDetail(const std::string &detail, const char *question, bool esc_is_no = false) {
    constexpr int row = HELP_ROW - 1, col = HELP_COL, width = HELP_WIDTH;
    KeptCells kept(row, col, width);
    char line[width + 1];
    std::snprintf(line, sizeof line, "%-*.*s", width, width, detail.c_str());
    scrputs(line, ATTR_YELLOW, row, col);
    const bool yes = AskYesNo(question, ATTR_YELLOW, esc_is_no);
    kept.Restore();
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
                    ATTR_YELLOW, tail.size());
    }
    // Esc gives up; the other keys typed meanwhile wait for the screen after the save.
    const bool go_on = !KbdTake(KEY_ESC);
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

namespace {

// Saves the edit, putting a conflict (write yours?) and a journal that cannot be written
// (save without it?) to the operator and saving again as answered. Returns the last try's
// SaveResult with its report in rep; c.replaced and c.redone say what any try found.
int SaveAsking(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
               const unsigned char *edited, SaveReport &rep, SaveNoticeCase &c) {
    JournalWaitUi ui;
    const LockWait wait = JournalWait(ui);
    SaveOptions opt;
    opt.wait = &wait;
    for (;;) {
        const int rc = SaveRecord(f, t, k, read, edited, opt, rep);
        c.replaced = c.replaced || rep.replaced;
        c.redone = c.redone || rep.redone;
        if (rc == SAVE_CONFLICT && AskWriteYours(rep)) {
            // Y was asked with the text shown: both players' names when another player
            // holds the record now, so it answers for the identity too.
            opt.force = true;
            opt.other_record = opt.other_record || !rep.identity.empty();
            continue;
        }
        if (rc == SAVE_NO_JOURNAL) {
            // A journal left with part of a line is told on the row above the question,
            // which has no room for it beside the reason.
            const std::string &why = rep.journal_why;
            const bool partial = JournalNotCutBack(why);
            const std::string told =
                why.substr(0, why.size() - (partial ? std::strlen(JOURNAL_NOT_CUT_BACK) : 0));
            const std::string question = JournalQuestion(told);
            const size_t colon = told.rfind(": ");
            const std::string detail =
                "Journal: " + (colon == std::string::npos ? told : told.substr(colon + 2)) +
                JOURNAL_NOT_CUT_BACK;
            if (partial ? AskWithDetail(FitHelpText(detail), question.c_str(), true)
                        : AskYesNo(question.c_str(), ATTR_YELLOW, true)) {
                opt.no_journal = true;
                continue;
            }
        }
        return rc;
    }
}

}  // namespace

int SaveIfChanged(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
                  const unsigned char *edited, std::string &notice) {
    EdSaveNoticeShown();  // whatever the save says comes first
    char file[sizeof f.path];
    SaveNoticeCase c;
    c.file = ShownPath(f.path, file, sizeof file);
    c.k = k;
    SaveReport rep;
    if (f.recsize != static_cast<int64_t>(t.recsize)) {
        f.err = EINVAL;  // not a record of this file: never written
        c.result = SAVE_FILE_FAILED;
        rep.db = DB_WRITE_FAILED;
    } else {
        c.result = SaveAsking(f, t, k, read, edited, rep, c);
        c.changed = std::memcmp(read, edited, t.recsize) != 0;
    }
    const SaveNotice n = SaveNoticeOf(c, rep);
    if (n.keep_edit) {
        SaveItem item;
        item.k = k;
        item.read = read;
        item.edited = edited;
        item.result = c.result;
        item.rep = rep;
        EdKeepEdit(f, t, item);
    }
    if (n.failed) ShowRecordFailure(f, k, n.failed, n.failed_code);
    if (!n.message.empty()) ShowMessage(n.message.c_str(), HELP_ROW, HELP_COL);
    notice = n.notice;
    return n.code;
}
