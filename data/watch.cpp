#include "data/watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "data/sysio.h"

namespace {

constexpr uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM |
                             IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
// Events that stand for every file of a folder: the folder itself went, or events were lost.
constexpr uint32_t kAllFiles = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;

void SplitPath(const std::string &path, std::string &dir, std::string &name) {
    // Taken as counted pieces of path: GCC 12 at -O3 warns falsely (-Wrestrict) of a
    // literal assigned to a string here.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.assign(1, '.');  // not a literal's copy: GCC 12 -O3 warns of a false overlap
        name = path;
    } else {
        dir.assign(path, 0, slash == 0 ? 1 : slash);
        name.assign(path, slash + 1, std::string::npos);
    }
}

void Look(WatchFile &f) {
    struct stat st {};
    f.exists = Sys().stat(f.path.c_str(), &st) == 0;
    f.dev = f.exists ? st.st_dev : 0;
    f.ino = f.exists ? st.st_ino : 0;
    f.size = f.exists ? st.st_size : 0;
    f.mtime = f.exists ? st.st_mtim : timespec{};
}

// What differs between the state f held and the path's state now; f takes the new state.
int Compare(WatchFile &f) {
    const WatchFile was = f;
    Look(f);
    if (!f.exists) return was.exists ? WATCH_GONE : 0;
    if (!was.exists || f.dev != was.dev || f.ino != was.ino) return WATCH_REPLACED;
    int change = 0;
    if (f.size < was.size) change |= WATCH_CUT;
    if (f.size != was.size || f.mtime.tv_sec != was.mtime.tv_sec ||
        f.mtime.tv_nsec != was.mtime.tv_nsec)
        change |= WATCH_WRITTEN;
    return change;
}

// Reads every event waiting on the descriptor and marks the files they name.
void Drain(FileWatch &w) {
    if (w.fd < 0) return;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = Sys().read(w.fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            for (WatchFile &f : w.files) {
                if (e->mask & IN_Q_OVERFLOW) {
                    f.events |= IN_Q_OVERFLOW;
                } else if (e->wd == f.wd &&
                           ((e->mask & kAllFiles) || (e->len > 0 && f.name == e->name))) {
                    f.events |= e->mask;
                }
            }
        }
    }
}

}  // namespace

bool WatchParseMode(const char *text, int &mode) {
    static const struct {
        const char *word;
        int mode;
    } kModes[] = {{"inotify", WATCH_AUTO}, {"poll", WATCH_POLL}, {"off", WATCH_OFF}};
    for (const auto &m : kModes) {
        if (std::strcmp(text, m.word) == 0) {
            mode = m.mode;
            return true;
        }
    }
    return false;
}

int64_t WatchNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void WatchOpen(FileWatch &w, int mode) {
    WatchClose(w);
    w.mode = mode;
    if (mode != WATCH_AUTO) return;
    w.fd = Sys().inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) w.mode = WATCH_POLL;
}

int WatchAdd(FileWatch &w, const char *path) {
    WatchFile f;
    f.path = path;
    SplitPath(f.path, f.dir, f.name);
    if (w.mode == WATCH_AUTO) {
        f.wd = Sys().inotify_add_watch(w.fd, f.dir.c_str(), kEvents | IN_ONLYDIR);
        // Out of watches (or a folder inotify cannot watch): this file is polled instead.
        if (f.wd < 0) f.due_ms = WatchNowMs() + WATCH_POLL_MS;
    } else if (w.mode == WATCH_POLL) {
        f.due_ms = WatchNowMs() + WATCH_POLL_MS;
    }
    Look(f);
    w.files.push_back(f);
    return static_cast<int>(w.files.size()) - 1;
}

void WatchClose(FileWatch &w) {
    if (w.fd >= 0) Sys().close(w.fd);
    w.fd = -1;
    w.files.clear();
    w.mode = WATCH_OFF;
}

int WatchFd(const FileWatch &w) { return w.fd; }

int WatchDueMs(const FileWatch &w, int64_t now_ms) {
    if (w.mode == WATCH_OFF) return -1;
    int64_t due = -1;
    for (const WatchFile &f : w.files) {
        if (f.wd >= 0) continue;
        const int64_t in = f.due_ms > now_ms ? f.due_ms - now_ms : 0;
        if (due < 0 || in < due) due = in;
    }
    return due > INT_MAX ? INT_MAX : static_cast<int>(due);
}

int WatchTake(FileWatch &w, int id, int64_t now_ms) {
    if (w.mode == WATCH_OFF || id < 0 || static_cast<size_t>(id) >= w.files.size()) return 0;
    Drain(w);
    WatchFile &f = w.files[static_cast<size_t>(id)];
    if (f.wd < 0) {
        if (now_ms < f.due_ms) return 0;
        f.due_ms = now_ms + WATCH_POLL_MS;
        return Compare(f);
    }
    if (f.events == 0) return 0;
    const uint32_t events = f.events;
    f.events = 0;
    int change = Compare(f);
    // A write that kept the length and the time stamp (within its granularity) is still a
    // write: the event says so.
    if (change == 0 && (events & (IN_MODIFY | IN_CLOSE_WRITE)) && f.exists) change = WATCH_WRITTEN;
    return change;
}

bool WatchWait(FileWatch &w, int timeout_ms) {
    if (w.mode == WATCH_OFF) return false;
    const int64_t end = WatchNowMs() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        const int64_t now = WatchNowMs();
        const int due = WatchDueMs(w, now);
        if (due == 0) return true;
        int wait = now < end ? static_cast<int>(end - now) : 0;
        if (due > 0 && due < wait) wait = due;
        pollfd p{w.fd, POLLIN, 0};
        const int r = Sys().poll(w.fd >= 0 ? &p : nullptr, w.fd >= 0 ? 1 : 0, wait);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (WatchNowMs() >= end) return WatchDueMs(w, WatchNowMs()) == 0;
    }
}
