// The editor's one watcher of the game's files, woken in the key wait of the selection
// routine, and the listeners of the screens that show those files.
#include "editor/watching.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "data/save.h"
#include "data/watch.h"
#include "editor/qeledit.h"
#include "screen/scr.h"

namespace {

// Changes are taken at most this often, so that a game that writes without pause costs
// the editor a few page reads a second, not one a write.
constexpr long long kTakeEveryMs = 250;

struct EdWatch {
    FileWatch w;
    long long next_take = 0;  // ScrClock() before which no change is taken
    std::vector<FileListener *> listeners;  // oldest first; the last one is told
} g;

// Takes what happened to every watched file and tells the newest listener of the files it
// shows; true when anything happened to a watched file.
bool TakeChanges() {
    const int64_t now = WatchNowMs();
    bool any = false;
    for (int id = 0; id < static_cast<int>(g.w.files.size()); id++) {
        const int change = WatchTake(g.w, id, now);
        if (change == 0) continue;
        any = true;
        if (g.listeners.empty()) continue;
        FileListener &l = *g.listeners.back();
        if (l.id == id && l.changed != nullptr) l.changed(l, change);
    }
    return any;
}

}  // namespace

void EdWatchStart(int mode) {
    WatchOpen(g.w, mode);
    g.next_take = 0;
}

void EdWatchStop() { WatchClose(g.w); }

int EdWatchMode() { return g.w.mode; }

int EdWatchFile(const char *path) {
    if (g.w.mode == WATCH_OFF || path == nullptr || *path == '\0') return -1;
    for (size_t i = 0; i < g.w.files.size(); i++)
        if (g.w.files[i].path == path) return static_cast<int>(i);
    return WatchAdd(g.w, path);
}

FileListener::FileListener(DbFile &file, void (*on_change)(FileListener &l, int change),
                           void *context, int64_t record, const MemberTable *members,
                           const unsigned char *image)
    : f(file), changed(on_change), ctx(context), k(record), t(members), read(image),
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
        const int timeout = may_take ? WatchDueMs(g.w, WatchNowMs())
                                     : static_cast<int>(g.next_take - now);
        const int key = KbdGetCOr(fd, timeout);
        if (key != KBD_OTHER) return key;
        // Keys first: a change waits while a key does.
        if (KbdReady() != 0 || ScrClock() < g.next_take) continue;
        g.next_take = ScrClock() + kTakeEveryMs;
        if (TakeChanges()) return KBD_OTHER;
    }
}

void RecordChanged(FileListener &l, int change) {
    if (l.t == nullptr || l.read == nullptr || l.k < 0) return;
    if ((change & (WATCH_REPLACED | WATCH_GONE)) != 0) FollowRenamed(l.f);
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
    }
    // Said once: the game writing on does not repeat it at every look.
    if (!text.empty() && text != l.said) ShowNotice(text.c_str(), 12);
    l.said = text;
}

bool FollowRenamed(DbFile &f) {
    if (f.fd < 0) return false;
    bool same = true;
    if (DbSameFile(f, same) != DB_OK || same) return false;
    return DbReopen(f) == DB_OK;
}

std::string RecordName(const MemberTable &t, int64_t k, const unsigned char *img) {
    std::string name = "#" + std::to_string(k);
    for (const Member &m : t.members) {
        if (!m.identity || m.kind != MEMBER_TEXT) continue;
        const auto *text = reinterpret_cast<const char *>(img + m.off);
        const std::string value(text, strnlen(text, m.width));
        if (!value.empty()) name += " " + value;
        break;
    }
    return name;
}
