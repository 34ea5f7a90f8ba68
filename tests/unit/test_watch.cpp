// Watching a file: each thing another program does to it is told once, by inotify and by
// the polling fallback alike, and a file nobody touches tells nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "data/watch.h"
#include "harness.h"

using qeltest::TempDir;

namespace {

// The ASSERT here returns from this helper alone, so after a failed open the calling test still
// runs on. An existing file is emptied and refilled, not replaced.
void WriteFile(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void InPlace(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // One byte at offset 3 turns "0123456789" into "012X456789": the length stays ten and the path
    // still names the same file.
    ASSERT_EQ(::pwrite(fd, "X", 1, 3), 1);
    ::close(fd);
}

void RenameOver(const std::string &path) {
    // The new bytes go to a second file in the same folder, so the rename swaps a different file
    // in under the path in one step.
    WriteFile(path + ".new", "new bytes");
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

void Cut(const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), 2), 0); }

void Remove(const std::string &path) { ASSERT_EQ(::unlink(path.c_str()), 0); }

void Nothing(const std::string &) {}

// The neighbour's name begins with the watched name, "users.dat.other" beside "users.dat", so
// matching by prefix would wrongly tell it.
void Other(const std::string &path) { WriteFile(path + ".other", "not ours"); }

struct Case {
    const char *what;
    void (*act)(const std::string &);
    // The exact set of flags one take must return; 0 when nothing may be told.
    int change;
};

const Case kCases[] = {
    {"written in place", InPlace, WATCH_WRITTEN},
    {"renamed over", RenameOver, WATCH_REPLACED},
    {"cut", Cut, WATCH_CUT | WATCH_WRITTEN},
    {"removed", Remove, WATCH_GONE},
    {"left alone", Nothing, 0},
    {"another file of the folder written", Other, 0},
};

}  // namespace

TEST(Watch, EachChangeToldOnceInEitherMode) {
    for (int mode : {WATCH_AUTO, WATCH_POLL}) {
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (mode == WATCH_AUTO ? ", inotify" : ", polled"));
            TempDir dir;
            const std::string path = (dir.path / "users.dat").string();
            WriteFile(path, "0123456789");
            FileWatch w;
            WatchOpen(w, mode);
            // Stops the case if opening settled on another mode, which would otherwise test the
            // wrong mechanism under this label.
            ASSERT_EQ(w.mode, mode);
            const int id = WatchAdd(w, path.c_str());
            c.act(path);
            // The polled file is looked at once its second is up; the clock is ours to give.
            const int64_t later = WatchNowMs() + 2 * WATCH_POLL_MS;
            if (mode == WATCH_AUTO) {
                // Under inotify a write to the neighbour ends the wait too, although the take
                // below must then return 0 for the watched file.
                EXPECT_EQ(WatchWait(w, 0), c.change != 0 || c.act == Other);
            }
            EXPECT_EQ(WatchTake(w, id, later), c.change);
            // Two more periods on, a polled look is due again, so 0 here means the change was used
            // up, not that the look was skipped.
            EXPECT_EQ(WatchTake(w, id, later + 2 * WATCH_POLL_MS), 0) << "told twice";
            WatchClose(w);
        }
    }
}

TEST(Watch, PollingLooksOnlyWhenDueAndOffTellsNothing) {
    TempDir dir;
    const std::string path = (dir.path / "users.dat").string();
    WriteFile(path, "0123456789");
    FileWatch w;
    WatchOpen(w, WATCH_POLL);
    const int id = WatchAdd(w, path.c_str());
    // Read after the file is added, so the first look is at most one period away from this time.
    const int64_t now = WatchNowMs();
    EXPECT_EQ(WatchFd(w), -1);
    EXPECT_GT(WatchDueMs(w, now), 0);
    EXPECT_LE(WatchDueMs(w, now), WATCH_POLL_MS);
    RenameOver(path);
    // The early take must not lose the rename: the next one, a full period on, still has to tell
    // it.
    EXPECT_EQ(WatchTake(w, id, now), 0) << "looked before its time";
    EXPECT_EQ(WatchTake(w, id, now + WATCH_POLL_MS), WATCH_REPLACED);
    WatchClose(w);

    WatchOpen(w, WATCH_OFF);
    const int off = WatchAdd(w, path.c_str());
    RenameOver(path);
    EXPECT_EQ(WatchDueMs(w, now), -1);
    // Ten periods on, a polled file would be long due, so 0 comes from the mode and not from the
    // clock.
    EXPECT_EQ(WatchTake(w, off, now + 10 * WATCH_POLL_MS), 0);
    EXPECT_FALSE(WatchWait(w, 0));
}

TEST(Watch, ParsesTheModeWords) {
    int mode = -1;
    EXPECT_TRUE(WatchParseMode("inotify", mode));
    EXPECT_EQ(mode, WATCH_AUTO);
    EXPECT_TRUE(WatchParseMode("poll", mode));
    EXPECT_EQ(mode, WATCH_POLL);
    EXPECT_TRUE(WatchParseMode("off", mode));
    EXPECT_EQ(mode, WATCH_OFF);
    // The words are matched by case, and an empty word is refused too.
    EXPECT_FALSE(WatchParseMode("Poll", mode));
    EXPECT_FALSE(WatchParseMode("", mode));
}
