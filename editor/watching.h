// The editor's watch of the game's files: one watcher for the files its screens open, the
// edits it saved (kept as long as it runs, to be written again into a file the game
// renames over the one written), and the screen on top told at once when a file it shows
// was replaced, cut or written.
#pragma once

#include <cstdint>
#include <string>

#include "data/dbfile.h"
#include "data/members.h"

struct SaveItem;

// Starts watching in mode (WATCH_AUTO, WATCH_POLL or WATCH_OFF); files are added as the
// screens open them. A second start begins afresh.
void EdWatchStart(int mode);
// Stops watching and forgets the kept edits.
void EdWatchStop();
// The mode the watch runs in (WATCH_OFF before EdWatchStart).
int EdWatchMode();
// The watch's number of path, added when it is new; -1 while nothing is watched.
int EdWatchFile(const char *path);

// A screen that shows file f (a list: k -1) or record k of it (a form, read is the record
// as the form read it, t its members). While it is the newest one alive, changed is called
// with the WatchChange bits of what happened to f's path.
struct FileListener {
    FileListener(DbFile &file, void (*on_change)(FileListener &l, int change), void *context,
                 int64_t record = -1, const MemberTable *members = nullptr,
                 unsigned char *image = nullptr);
    ~FileListener();
    FileListener(const FileListener &) = delete;
    FileListener &operator=(const FileListener &) = delete;

    DbFile &f;
    void (*changed)(FileListener &l, int change);
    void *ctx;
    int64_t k;
    const MemberTable *t;
    unsigned char *read;  // taken on by the form for the members the game changed
    int id;               // f's path in the watch (-1: not watched)
    std::string said;     // what RecordChanged last said of the record
};

// The listener of a form: f is followed to a file renamed over it (so that the save goes
// there), and when record k there now holds another player, or the file ends before it,
// the help line says so.
void RecordChanged(FileListener &l, int change);

// The key wait of the selection routine: KbdGetC, except that while no key is waiting it
// takes what happened to the watched files (at most four times a second), writes kept
// edits again into a file renamed over the one they were written into, tells the newest
// listener, and returns KBD_OTHER so that the screen marks its highlight again. Idle, it
// sleeps until a file changes (inotify) or the next look is due (polling).
int EdWaitKey();

// Keeps the edit of a save that reached the file (item's result SAVE_WRITTEN) for as long
// as the editor runs, to be written again when the file is replaced by a rename.
void EdKeepEdit(const DbFile &f, const MemberTable &t, const SaveItem &item);
// A save's notice is going to the help line: what the watch has to say waits for the next
// key, so that it does not cover the save's report.
void EdSaveNoticeShown();
// Edits kept for the file at path, however the path is spelt ("./player/users.dat").
int EdKeptEdits(const char *path);

// Reopens f on the file its path names now when that is another file than f holds (a new
// file renamed over it): true when f was reopened.
bool FollowRenamed(DbFile &f);
// A record as notices name it: "#4 Arella" (its number and its name member), "#4" for a
// record without a name.
std::string RecordName(const MemberTable &t, int64_t k, const unsigned char *img);
