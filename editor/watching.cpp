// The editor's one watcher of the game's files, woken in the key wait of the selection
// routine, and the listeners of the screens that show those files.
#include "editor/watching.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "data/changes.h"
#include "data/save.h"
#include "data/watch.h"
#include "editor/form.h"
#include "editor/livecells.h"
#include "editor/qeledit.h"
#include "screen/scr.h"

namespace {

// Changes are taken at most this often, so that a game that writes without pause costs
// the editor a few page reads a second, not one a write.
constexpr long long kTakeEveryMs = 250;

// The edits kept of a file: an edit stays until a file renamed over its file is found to
// hold it (the game copied it after the write, so every later copy holds it too) or to
// lack it where it cannot go in again (said so). The newest ones of each file are kept.
constexpr size_t kKeptPerFile = 64;

// A file that kept edits were written into, held open while one of them is there: the
// system gives no new file the inode number of a file still open, so a file the game
// renames over it later is never taken for it (a game that makes a new file at every save
// would otherwise soon get the number of one it threw away).
struct HeldFile {
    dev_t dev;
    ino_t ino;
    int fd;
};

struct KeptFile {
    std::string path;  // as the save's DbFile names it
    const MemberTable *t = nullptr;
    std::vector<SavedEdit> edits;  // oldest first, written again in that order
    std::vector<HeldFile> held;
};

// Holds the file f has open for kf's edits.
void Hold(KeptFile &kf, const DbFile &f) {
    if (f.fd < 0) return;
    for (const HeldFile &h : kf.held)
        if (h.dev == f.dev && h.ino == f.ino) return;
    const int fd = fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) kf.held.push_back({f.dev, f.ino, fd});
}

// Lets go of the files no kept edit of kf is in any more.
void Release(KeptFile &kf) {
    std::vector<HeldFile> still;
    for (const HeldFile &h : kf.held) {
        bool used = false;
        for (const SavedEdit &e : kf.edits) used = used || (e.dev == h.dev && e.ino == h.ino);
        if (used)
            still.push_back(h);
        else
            ::close(h.fd);
    }
    kf.held = std::move(still);
}

// What the watch has to say of kept edits: a message (it waits for a key) or a notice.
struct Said {
    int attr;
    std::string text;
};

struct EdWatch {
    // A notice (a save's own, or one of the watch's) is on the help line until the next
    // key: what the watch has to say next waits for that key, so that no report is covered
    // before it was seen.
    bool notice_up = false;
    std::vector<Said> said;
    FileWatch w;
    long long next_take = 0;                // ScrClock() before which no change is taken
    std::vector<FileListener *> listeners;  // oldest first; the last one is told
    std::vector<KeptFile> kept;
} g;

// Why an edit that a file renamed over lacks could not go in again, for "NOT SAVED: " (a
// record that holds another player now is said apart).
std::string WhyNotSaved(const MemberTable &t, const SavedEdit &e, const SaveItem &it) {
    const SaveReport &rep = it.rep;
    const std::string who = RecordName(t, e.k, e.edited.data());
    switch (it.result) {
        case SAVE_CONFLICT: {
            if (rep.unsettled) return who + "; the game kept changing it in its new file";
            return who + "; the game changed " + ChangedNames(rep.conflicts, true) +
                   " in its new file too";
        }
        case SAVE_NO_RECORD: return who + "; the game's new file ends before it";
        case SAVE_NO_JOURNAL:
            return who + "; the edit journal cannot be written: " + rep.journal_why;
        case SAVE_LOCKED:
            return who + "; the edit journal is held by " +
                   (rep.holder.empty() ? std::string("another program") : rep.holder);
        default: return who + "; " + DbMessage(rep.db, rep.err);
    }
}

// True when the newest listener is a form of record k of the file at path.
bool FormOpenOn(const std::string &path, int64_t k) {
    if (g.listeners.empty()) return false;
    const FileListener &l = *g.listeners.back();
    return l.k == k && l.t != nullptr && path == l.f.path;
}

// A file renamed over the one the kept edits of kf went into: each edit the new file lacks
// is written into it again, with one journal batch; what happened is said on the help line.
void WriteAgain(KeptFile &kf) {
    if (kf.edits.empty()) return;
    DbFile f;
    if (DbOpen(f, kf.path.c_str(), static_cast<int64_t>(kf.t->recsize)) != DB_OK) return;
    const MemberTable &t = *kf.t;
    std::vector<SaveItem> items(kf.edits.size());
    SaveAgainWaiting(f, t, kf.edits.data(), items.data(), items.size());
    std::vector<SavedEdit> keep;
    std::string written;  // the records written again
    int n_written = 0;
    int64_t after_ms = 0;
    for (size_t i = 0; i < kf.edits.size(); i++) {
        SavedEdit &e = kf.edits[i];
        SaveItem &it = items[i];
        // The journal could not be had (held, and given up; or refused): the new file was
        // not looked at. Said so, and the edit stays watched: the game's next file gets it.
        if (it.result == SAVE_LOCKED || it.result == SAVE_NO_JOURNAL) {
            g.said.push_back({ATTR_ERROR, "NOT SAVED: " + WhyNotSaved(t, e, it)});
            keep.push_back(std::move(e));
            continue;
        }
        if (!it.rep.again) {
            keep.push_back(std::move(e));  // still in the file it was written into
            continue;
        }
        // Only a member conflict is asked: another player at the index is never written
        // over from here, whatever is answered.
        if (it.result == SAVE_CONFLICT && it.rep.identity.empty() && FormOpenOn(kf.path, e.k) &&
            AskWriteYours(it.rep)) {
            SaveOptions force;
            force.force = true;
            it.result = SaveAgain(f, t, e, force, it.rep);
        }
        if (it.rep.rewritten) {
            // The game may have copied the file again before this write: kept.
            n_written++;
            after_ms = it.rep.again_ms;
            written += (written.empty() ? "" : ", ") + RecordName(t, e.k, e.edited.data());
            keep.push_back(std::move(e));
        } else if (it.result != SAVE_NOTHING) {
            // Another player at its index: the edit may have moved with its player into
            // the new file, so it is not called lost.
            const bool moved = it.result == SAVE_CONFLICT && !it.rep.identity.empty();
            if (moved)
                g.said.push_back(
                    {ATTR_ERROR, "Not written again: " + it.rep.identity + " in the new file."});
            else
                g.said.push_back({ATTR_ERROR, "NOT SAVED: " + WhyNotSaved(t, e, it)});
        }
    }
    kf.edits = std::move(keep);
    Hold(kf, f);
    Release(kf);
    DbClose(f);
    if (n_written == 0) return;
    const std::string ms = std::to_string(after_ms);
    std::string text =
        written + " written again: the game replaced the file " + ms + " ms after the write.";
    if (text.size() > HELP_WIDTH)
        text = std::to_string(n_written) + (n_written == 1 ? " edit" : " edits") +
               " written again: the game replaced the file " + ms + " ms after the write.";
    g.said.push_back({ATTR_YELLOW, text});
}

// Says what the watch has to say while no notice is still to be seen: one notice at a
// time, the next one after the next key. None waits for a key of its own: what the watch
// says comes whenever the game writes, so the key typed next always does its usual job
// (a key that only took a message away would be lost to what it was typed for).
void Say() {
    if (g.notice_up || g.said.empty()) return;
    const Said s = g.said.front();
    g.said.erase(g.said.begin());
    ShowNotice(s.text.substr(0, HELP_WIDTH).c_str(), s.attr);
    g.notice_up = true;
}

// Takes what happened to every watched file and tells the newest listener of the files it
// shows; true when anything happened to a watched file.
bool TakeChanges() {
    const int64_t now = WatchNowMs();
    bool any = false;
    for (int id = 0; id < static_cast<int>(g.w.files.size()); id++) {
        const int change = WatchTake(g.w, id, now);
        if (change == 0) continue;
        any = true;
        // Any change: the look at the file's identity is cheap, and a game that wrote in
        // place may have renamed its copy over since the last look as well.
        if ((change & WATCH_GONE) == 0)
            for (KeptFile &kf : g.kept)
                if (kf.path == g.w.files[static_cast<size_t>(id)].path) WriteAgain(kf);
        if (g.listeners.empty()) continue;
        FileListener &l = *g.listeners.back();
        if (l.id == id && l.changed != nullptr) l.changed(l, change);
    }
    return any;
}

}  // namespace

void EdWatchStart(int mode) {
    WatchOpen(g.w, mode);
    g.said.clear();
    g.notice_up = false;
    g.next_take = 0;
}

void EdSaveNoticeShown() { g.notice_up = true; }

void EdWatchStop() {
    WatchClose(g.w);
    g.said.clear();
    g.notice_up = false;
    for (KeptFile &kf : g.kept) {
        kf.edits.clear();
        Release(kf);
    }
    g.kept.clear();
}

void EdKeepEdit(const DbFile &f, const MemberTable &t, const SaveItem &item) {
    if (g.w.mode == WATCH_OFF) return;  // nothing would tell of a file renamed over
    EdWatchFile(f.path);
    KeptFile *kf = nullptr;
    for (KeptFile &k : g.kept)
        if (k.path == f.path) kf = &k;
    if (kf == nullptr) {
        g.kept.push_back({f.path, &t, {}, {}});
        kf = &g.kept.back();
    }
    if (kf->edits.size() >= kKeptPerFile) kf->edits.erase(kf->edits.begin());
    SavedEdit e;
    KeepSavedEdit(f, item, e);
    kf->edits.push_back(std::move(e));
    Hold(*kf, f);
    Release(*kf);
}

int EdKeptEdits(const char *path) {
    for (const KeptFile &k : g.kept)
        if (ShownPath(k.path.c_str()) == ShownPath(path)) return static_cast<int>(k.edits.size());
    return 0;
}

int EdWatchMode() { return g.w.mode; }

int EdWatchFile(const char *path) {
    if (g.w.mode == WATCH_OFF || path == nullptr || *path == '\0') return -1;
    for (size_t i = 0; i < g.w.files.size(); i++)
        if (g.w.files[i].path == path) return static_cast<int>(i);
    return WatchAdd(g.w, path);
}

FileListener::FileListener(DbFile &file, void (*on_change)(FileListener &l, int change),
                           void *context, int64_t record, const MemberTable *members,
                           unsigned char *image)
    : f(file),
      changed(on_change),
      ctx(context),
      k(record),
      t(members),
      read(image),
      id(EdWatchFile(file.path)) {
    g.listeners.push_back(this);
}

FileListener::~FileListener() {
    for (size_t i = g.listeners.size(); i-- > 0;) {
        if (g.listeners[i] == this) {
            g.listeners.erase(g.listeners.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}

int EdWaitKey() {
    if (g.w.mode == WATCH_OFF) return KbdGetC();
    for (;;) {
        const long long now = ScrClock();
        // While changes may not be taken yet the descriptor is left alone (it would wake
        // the wait at once); what it holds meanwhile is taken when the time comes.
        const bool may_take = now >= g.next_take;
        const int fd = may_take ? WatchFd(g.w) : -1;
        const int timeout =
            may_take ? WatchDueMs(g.w, WatchNowMs()) : static_cast<int>(g.next_take - now);
        if (!g.said.empty() && !g.notice_up && KbdReady() == 0) {
            Say();
            return KBD_OTHER;  // a message taken away: the highlight is marked again
        }
        // Cells the game changed a moment ago end their mark on time: the wait ends then.
        const int fade = LiveDueMs(ScrClock());
        const int key =
            KbdGetCOr(fd, fade >= 0 && (timeout < 0 || fade < timeout) ? fade : timeout);
        if (key != KBD_OTHER) {
            g.notice_up = false;
            return key;
        }
        const bool faded = LiveFade(ScrClock());
        // Keys first: a change waits while a key does.
        if (KbdReady() != 0 || ScrClock() < g.next_take) {
            if (faded) return KBD_OTHER;
            continue;
        }
        // The next look is held back only after one that took something or was woken by
        // the descriptor: a look after the hold that finds nothing leaves the wait
        // without end again, so an idle editor does not wake four times a second.
        const bool took = TakeChanges();
        // A wake for the end of the marks that found nothing to take holds nothing back.
        if (took || (may_take && !faded)) g.next_take = ScrClock() + kTakeEveryMs;
        if (took) Say();
        if (took || faded) return KBD_OTHER;
    }
}

void RecordChanged(FileListener &l, int) {
    if (l.t == nullptr || l.read == nullptr || l.k < 0) return;
    FollowRenamed(l.f);
    std::vector<unsigned char> now(l.t->recsize);
    const int rc = DbRead(l.f, l.k, now.data());
    std::string text;
    if (rc == DB_NO_RECORD) {
        text = RecordName(*l.t, l.k, l.read) + " is no longer in " + ShownPath(l.f.path) +
               ": the file ends before it.";
    } else if (rc == DB_OK) {
        std::vector<unsigned char> out;
        std::vector<const Member *> conflicts;
        bool merged = false;
        MergeRecord(*l.t, l.k, l.read, l.read, now.data(), out, conflicts, merged, text);
        // The same player: the form takes what the game changed in it.
        if (text.empty()) FormTakeGame(*l.t, l.read, now.data());
    }
    // Said once: the game writing on does not repeat it at every look.
    if (!text.empty() && text != l.said) ShowNotice(text.c_str(), ATTR_ERROR);
    l.said = text;
}

bool FollowRenamed(DbFile &f) {
    if (f.fd < 0) return false;
    bool same = true;
    if (DbSameFile(f, same) != DB_OK || same) return false;
    return DbReopen(f) == DB_OK;
}

std::string RecordName(const MemberTable &t, int64_t k, const unsigned char *img) {
    std::string name(1, '#');
    name += std::to_string(k);
    for (const Member &m : t.members) {
        if (!m.identity || m.kind != MEMBER_TEXT) continue;
        const auto *text = reinterpret_cast<const char *>(img + m.off);
        const size_t len = strnlen(text, m.width);
        if (len > 0) name.append(1, ' ').append(text, len);
        break;
    }
    return name;
}
