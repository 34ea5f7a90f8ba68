// Watching the game's files for what another program does to them while we have them
// open: writes, a new file renamed over the old one, truncation and deletion. Linux inotify
// on the folders that hold them where it can be had, a stat of each file once a second
// otherwise; a save settling after its write and the editor's screens read the same
// changes from here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum WatchMode {
    WATCH_AUTO = 0,  // inotify, or polling where inotify cannot be had
    WATCH_POLL = 1,  // a stat of each file every WATCH_POLL_MS
    WATCH_OFF = 2,   // nothing is watched; WatchTake never reports a change
};

// How often the polling fallback looks at the files.
constexpr int WATCH_POLL_MS = 1000;

// What happened to a watched file since the last WatchTake, as bits.
enum WatchChange {
    WATCH_WRITTEN = 1,   // the file was written (its bytes or its time changed)
    WATCH_REPLACED = 2,  // the path names another file now (renamed over, or made anew)
    WATCH_CUT = 4,       // the file the path names is shorter than it was
    WATCH_GONE = 8,      // the path names nothing now
};

struct WatchFile {
    std::string path;  // as given to WatchAdd
    std::string dir;   // the folder that holds it, and its name there
    std::string name;
    int wd = -1;          // its folder's inotify watch, -1 when polled
    uint32_t events = 0;  // the inotify events that named it since the last look
    int64_t due_ms = 0;   // when polled: when it is looked at next
    // What the path named at the last look.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0;
    timespec mtime{};
};

struct FileWatch {
    int mode = WATCH_OFF;  // WATCH_AUTO once inotify is set up, WATCH_POLL, or WATCH_OFF
    int fd = -1;           // the inotify descriptor (-1: none)
    std::vector<WatchFile> files;
};

// Parses a --watch value ("inotify", "poll", "off"); false when it is none of them.
bool WatchParseMode(const char *text, int &mode);
// Sets up watching in the mode asked; WATCH_AUTO falls back to polling where inotify cannot
// be had (the mode then reads WATCH_POLL).
void WatchOpen(FileWatch &w, int mode);
// Starts watching path (a file that exists or not); returns its number for WatchTake.
int WatchAdd(FileWatch &w, const char *path);
// Stops watching everything; the descriptor is closed.
void WatchClose(FileWatch &w);
// The descriptor to wait on together with terminal input: readable when something may
// have happened (-1 when there is none).
int WatchFd(const FileWatch &w);
// How many milliseconds from now the next poll is due (-1: never, when inotify or nothing
// watches), for the timeout of that wait.
int WatchDueMs(const FileWatch &w, int64_t now_ms);
// Reads what the descriptor holds and, when polling, looks at the files that are due; then
// returns what happened to file id since its last WatchTake (WatchChange bits, 0: nothing)
// and takes the file's present state as the new starting point.
int WatchTake(FileWatch &w, int id, int64_t now_ms);
// Waits up to timeout_ms for anything to happen to a watched file: true when something may
// have (WatchTake tells what), false when the time ran out.
bool WatchWait(FileWatch &w, int timeout_ms);
// Monotonic milliseconds, the clock WatchTake and WatchDueMs take.
int64_t WatchNowMs();
