// The editor beside a game that replaces its files: the key wait that also wakes for the
// watcher, the lists and forms that follow a file renamed over theirs at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/journal.h"
#include "data/watch.h"
#include "edfix.h"
#include "editor/qeledit.h"
#include "editor/watching.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

void NamePlayer(std::vector<unsigned char> &f, int k, const char *name) {
    const Member &m = *FindMember(UserMembers(), "name");
    char *at = reinterpret_cast<char *>(f.data()) + k * USER_RECSIZE + m.off;
    std::memset(at, 0, m.width);
    std::memcpy(at, name, std::strlen(name));
}

// How the game puts its new file in place.
enum How { RENAMED_OVER, WRITTEN_IN_PLACE, REMOVED, NOTHING };

// The game's next file: made anew and renamed over the path, or written into the file.
void GameSaves(const TempDir &dir, How how, const std::vector<unsigned char> &bytes) {
    if (how == NOTHING) return;
    if (how == REMOVED) {
        std::filesystem::remove(dir.path / "player/users.dat");
        return;
    }
    if (how == WRITTEN_IN_PLACE) {
        dir.Write("player/users.dat", bytes);
        return;
    }
    dir.Write("player/users.new", bytes);
    std::filesystem::rename(dir.path / "player/users.new", dir.path / "player/users.dat");
}

long long g_now = 0;
long long FakeClock() { return g_now; }

class EdWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        ClearJournal();
        IoSpy::Install();
        g_now = 100000;
        ScrSetClock(FakeClock);
        EdWatchStart(WATCH_AUTO);
    }
    void TearDown() override {
        EdWatchStop();
        ScrSetClock(nullptr);
        IoSpy::Remove();
    }
    TempDir dir;
};

// Between two keys the game's new file is taken: the list shows it before the next key,
// its highlight on the same index (the last record when the file now ends before it). No
// change, no file call and no cell drawn.
TEST_F(EdWatchTest, ListShowsTheGamesNewFileBetweenTwoKeys) {
    struct Case {
        const char *what;
        How how;
        int records;  // in the new file
        std::vector<std::pair<int, std::string>> lines;
        int bar;
        const char *said;  // on the help line
    };
    const char *const help = "<Enter> Edit Player";
    const Case cases[] = {
        {"renamed over", RENAMED_OVER, 3, {{4, PlayerLineText(0)}, {5, "Zed [Title1]"}}, 6, help},
        {"renamed over, shorter", RENAMED_OVER, 2, {{5, "Zed [Title1]"}, {6, ""}}, 5, help},
        {"written in place", WRITTEN_IN_PLACE, 3, {{5, "Zed [Title1]"}}, 6, help},
        // The list keeps the file it has open and says so.
        {"removed",
         REMOVED,
         3,
         {{5, PlayerLineText(1)}},
         6,
         "player/users.dat was removed; the list shows the file it has open."},
        {"nothing", NOTHING, 3, {{5, PlayerLineText(1)}}, 6, help},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        EdWatchStart(WATCH_AUTO);
        dir.Write("player/users.dat", PlayerFile(3));
        int reads = 0, stats = 0;
        std::vector<unsigned char> before;
        ScriptViews({KEY_DOWN, KEY_DOWN, KBD_WAKE, 'q'});
        AtKey(2, [&] {
            auto bytes = PlayerFile(c.records);
            NamePlayer(bytes, 1, "Zed");
            GameSaves(dir, c.how, bytes);
            reads = IoSpy::reads;
            stats = IoSpy::stats;
            before = Snapshot();
        });
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &v = Views()[3];
        for (const auto &[row, text] : c.lines)
            EXPECT_EQ(VText(v, row, 3, 2 + static_cast<int>(text.size())), text) << row;
        EXPECT_EQ(BarBackgroundRow(v), c.bar);
        EXPECT_EQ(VText(v, 22, 2, 1 + static_cast<int>(std::strlen(c.said))), c.said);
        const int last = c.bar - 4;
        EXPECT_EQ(VText(v, 20, 78 - static_cast<int>(Place(last, c.records).size()), 77),
                  Place(last, c.records));
        if (c.how == NOTHING) {
            EXPECT_EQ(IoSpy::reads, reads);
            EXPECT_EQ(IoSpy::stats, stats);
            EXPECT_EQ(v, before);
        }
    }
}

// A form whose record the new file gives to another player says so at once, and saves
// into the new file; the list it goes back to shows the new file.
TEST_F(EdWatchTest, FormSaysItsRecordHoldsAnotherPlayerInTheNewFile) {
    dir.Write("player/users.dat", PlayerFile(3));
    ScriptViews({KEY_DOWN, KEY_ENTER, KBD_WAKE, KEY_ESC, 'q'});
    AtKey(2, [&] {
        auto bytes = PlayerFile(3);
        NamePlayer(bytes, 1, "Zed");
        NamePlayer(bytes, 2, "Ann");
        GameSaves(dir, RENAMED_OVER, bytes);
    });
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string said = "Record #1 is now Zed, not Player1";
    EXPECT_EQ(VText(Views()[3], 22, 2, 1 + static_cast<int>(said.size())), said);
    EXPECT_EQ(VAttr(Views()[3], 22, 2), 12);
    const auto &list = Views()[4];
    EXPECT_EQ(VText(list, 5, 3, 14), "Zed [Title1]");
    EXPECT_EQ(VText(list, 6, 3, 14), "Ann [Title2]");
    EXPECT_EQ(BarRow(list), 5);
}

using Bytes = std::vector<unsigned char>;

void SetMember(Bytes &b, int64_t k, const char *member, int64_t v) {
    const MemberTable &t = UserMembers();
    MemberSet(*FindMember(t, member), b.data() + k * t.recsize, v);
}
int64_t GetMember(const Bytes &b, int64_t k, const char *member) {
    const MemberTable &t = UserMembers();
    return MemberGet(*FindMember(t, member), b.data() + k * t.recsize);
}

// Player 1's Gold set to 5000 in the player form and saved with Q (the list again).
std::vector<int> GoldSaved() {
    return std::vector<int>{KEY_DOWN, KEY_ENTER} + Times(KEY_DOWN, 6) +
           std::vector<int>{KEY_ENTER} + Typed("5000") + std::vector<int>{KEY_ENTER, 'q'};
}

// A save whose file the game then replaces by a rename: the edit the new file lacks is
// written into it again (the game's own changes kept) as often as the game replaces it
// with a copy made before the write; a new file that holds it ends the watch of the edit;
// what cannot go in again is said NOT SAVED with the reason, or put as the save's question
// where a form of the record is open.
TEST_F(EdWatchTest, SavedEditIsWrittenAgainIntoTheGamesNewFile) {
    // The game's next file from the file before the save (old) and the file now.
    using Game = Bytes (*)(const Bytes &old, const Bytes &now);
    struct Case {
        const char *what;
        std::vector<int> after;  // keys after the save; each KBD_WAKE takes one game file
        std::vector<Game> game;
        const char *said;  // the help line at the key after the last wake
        int attr;
        int64_t gold, level;  // player 1's in the file at the end
        int kept;             // edits still watched at the end
    };
    const Game copied_before = [](const Bytes &old, const Bytes &) {
        Bytes b = old;
        SetMember(b, 1, "data.level", 9);  // the game's own change
        return b;
    };
    const Game copied_after = [](const Bytes &, const Bytes &now) { return now; };
    const Game game_gold = [](const Bytes &old, const Bytes &) {
        Bytes b = old;
        SetMember(b, 1, "data.gold", 777);
        return b;
    };
    const Game cut = [](const Bytes &old, const Bytes &) {
        return Bytes(old.begin(), old.begin() + static_cast<long>(UserMembers().recsize));
    };
    const Game other_player = [](const Bytes &old, const Bytes &) {
        Bytes b = old;
        NamePlayer(b, 1, "Zed");
        return b;
    };
    const Case cases[] = {
        {"copied before the write",
         {KBD_WAKE, 'x', 'x', 'q'},
         {copied_before},
         "#1 Player1 written again: the game replaced the file ",
         14,
         5000,
         9,
         1},
        {"copied before the write twice",
         {KBD_WAKE, 'x', KBD_WAKE, 'x', 'x', 'q'},
         {copied_before, copied_before},
         "#1 Player1 written again: the game replaced the file ",
         14,
         5000,
         9,
         1},
        {"copied after the write", {KBD_WAKE, 'x', 'x', 'q'}, {copied_after}, "", 0, 5000, 5, 0},
        {"the game changed Gold too",
         {KBD_WAKE, 'x', 'x', 'q'},
         {game_gold},
         "NOT SAVED: #1 Player1; the game changed Gold in its new file too",
         12,
         777,
         5,
         0},
        {"the new file ends before it",
         {KBD_WAKE, 'x', 'x', 'q'},
         {cut},
         "NOT SAVED: #1 Player1; the game's new file ends before it",
         12,
         -1,
         -1,
         0},
        {"another player in the new file",
         {KBD_WAKE, 'x', 'x', 'q'},
         {other_player},
         "Not written again: Record #1 is now Zed, not Player1 in the new file.",
         12,
         1234,
         5,
         0},
        {"Gold too, the record's form open: Y",
         {KEY_ENTER, KBD_WAKE, 'y', KEY_ESC, 'q'},
         {game_gold},
         "Changed meanwhile by another program. Y = write yours, N = keep the file's",
         14,
         5000,
         5,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        ClearJournal();
        EdWatchStart(WATCH_AUTO);
        const Bytes old = PlayerFile(3);
        dir.Write("player/users.dat", old);
        const std::vector<int> keys = GoldSaved() + c.after;
        ScriptViews(keys);
        size_t last_wake = 0;
        for (size_t k = 0, n = 0; k < keys.size(); k++) {
            if (keys[k] != KBD_WAKE) continue;
            last_wake = k;
            const Game game = c.game[n++];
            AtKey(k, [&, game] {
                g_now += 300;
                GameSaves(dir, RENAMED_OVER, game(old, dir.Read("player/users.dat")));
            });
        }
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        // What the watch says waits for the key after the save's own notice.
        const size_t save_q = GoldSaved().size() - 1;
        if (keys[save_q + 1] == KBD_WAKE) {
            EXPECT_EQ(VText(Views()[save_q + 2], 22, 2, 27), "Saved player/users.dat #1.");
        }
        const std::string said = c.said;
        bool shown = false;
        for (size_t k = last_wake + 1; k < Views().size(); k++) {
            const auto &v = Views()[k];
            const std::string line = VText(v, 22, 2, 77);
            if (said.empty()) {
                EXPECT_EQ(line.find("written again"), std::string::npos) << line;
                EXPECT_EQ(line.find("NOT SAVED"), std::string::npos) << line;
            } else if (line.compare(0, said.size(), said) == 0) {
                shown = true;
                EXPECT_EQ(VAttr(v, 22, 2), c.attr);
            }
        }
        EXPECT_EQ(shown, !said.empty());
        const Bytes end = dir.Read("player/users.dat");
        if (c.gold >= 0) {
            ASSERT_EQ(end.size(), old.size());
            EXPECT_EQ(GetMember(end, 1, "data.gold"), c.gold);
            EXPECT_EQ(GetMember(end, 1, "data.level"), c.level);
        } else {
            EXPECT_EQ(end.size(), UserMembers().recsize);
        }
        EXPECT_EQ(EdKeptEdits("player/users.dat"), c.kept);
    }
}

// The journal is held by another program when the game's new file comes: the re-write
// waits as a save does (after a quarter of a second the help line names the holder), and
// Esc pressed while it waits gives it up: NOT SAVED with the holder named. The edit stays
// watched: the game's next file, once the journal is free, gets it written again.
int g_held_delays = 0;  // delays taken while the journal is held; the 30th types Esc ahead
void WaitWhileHeld(int ms) {
    g_now += ms;
    if (++g_held_delays == 30) TypeAhead();
}

TEST_F(EdWatchTest, AReWriteWaitsForAHeldJournalAndEscGivesItUp) {
    const Bytes old = PlayerFile(3);
    dir.Write("player/users.dat", old);
    const std::vector<int> keys =
        GoldSaved() + std::vector<int>{KBD_WAKE, KEY_ESC, 'x', 'x', KBD_WAKE, 'x', 'x', 'q'};
    ScriptViews(keys);
    int holder = -1;
    const size_t wake = GoldSaved().size();
    const auto game_copies_old = [&] {
        Bytes b = old;
        SetMember(b, 1, "data.level", 9);  // a copy the game made before the save
        g_now += 300;
        GameSaves(dir, RENAMED_OVER, b);
    };
    AtKey(wake, [&] {
        std::string why;
        ASSERT_EQ(JournalMark(99, JOURNAL_NOT_WRITTEN, "", why), 0) << why;  // makes the file
        holder = ::open(JournalPath().c_str(), O_RDWR);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        g_held_delays = 0;
        ScrSetDelay(WaitWhileHeld);
        game_copies_old();
    });
    AtKey(wake + 1, [] { TypeAhead(false); });  // Esc taken: the keys after it one at a time
    AtKey(wake + 4, [&] {
        EXPECT_EQ(GetMember(dir.Read("player/users.dat"), 1, "data.gold"), 1234)
            << "not written while the journal was held";
        ::close(holder);
        holder = -1;
        game_copies_old();
    });
    PlayerEdit();
    if (holder >= 0) ::close(holder);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string waiting = VText(Views()[wake + 1], 22, 2, 77);
    EXPECT_EQ(waiting.rfind("The edit journal is held by qel_tests", 0), 0u) << waiting;
    EXPECT_NE(waiting.find("; waiting. Esc gives up."), std::string::npos) << waiting;
    const auto shown = [&](size_t from, size_t to, const std::string &said) {
        for (size_t k = from; k < to && k < Views().size(); k++)
            if (VText(Views()[k], 22, 2, 77).compare(0, said.size(), said) == 0) return true;
        return false;
    };
    EXPECT_TRUE(shown(wake + 2, wake + 4, "NOT SAVED: #1 Player1; the edit journal is held by "));
    EXPECT_TRUE(shown(wake + 5, Views().size(), "#1 Player1 written again: the game replaced"));
    const Bytes end = dir.Read("player/users.dat");
    EXPECT_EQ(GetMember(end, 1, "data.gold"), 5000) << "written again once the journal was free";
    EXPECT_EQ(GetMember(end, 1, "data.level"), 9) << "the game's own change kept";
}

// Back on the main menu the editor still watches: an edit the game's new file lacks goes
// in again there, and the notice says so.
TEST_F(EdWatchTest, MenuStillWritesKeptEditsAgain) {
    const Bytes old = PlayerFile(3);
    dir.Write("player/users.dat", old);
    const std::vector<int> keys =
        std::vector<int>{'p'} + GoldSaved() + std::vector<int>{'q', KBD_WAKE, 'x', 'q'};
    ScriptViews(keys);
    AtKey(keys.size() - 3, [&] {
        g_now += 300;
        GameSaves(dir, RENAMED_OVER, old);
    });
    EXPECT_EQ(RunMenu(), 0);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string said = "#1 Player1 written again: the game replaced the file ";
    EXPECT_EQ(VText(Views()[keys.size() - 2], 22, 2, 1 + static_cast<int>(said.size())), said);
    EXPECT_EQ(GetMember(dir.Read("player/users.dat"), 1, "data.gold"), 5000);
}

// Two kept edits of one file met by one new file: what cannot go in again waits for a key
// first, then the notice of what went in; each is seen, none covers another.
TEST_F(EdWatchTest, EveryReportOfOneNewFileIsSeen) {
    const Bytes old = PlayerFile(3);
    dir.Write("player/users.dat", old);
    const std::vector<int> keys = GoldSaved() + std::vector<int>{KEY_DOWN, KEY_ENTER} +
                                  Times(KEY_DOWN, 6) + std::vector<int>{KEY_ENTER} + Typed("6000") +
                                  std::vector<int>{KEY_ENTER, 'q', KBD_WAKE, 'x', 'x', 'x', 'q'};
    const size_t wake = keys.size() - 5;
    ScriptViews(keys);
    AtKey(wake, [&] {
        g_now += 300;
        Bytes b = old;
        SetMember(b, 2, "data.gold", 777);
        GameSaves(dir, RENAMED_OVER, b);
    });
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::vector<std::string> want = {
        "Saved player/users.dat #2.",
        "NOT SAVED: #2 Player2; the game changed Gold in its new file too",
        "#1 Player1 written again: the game replaced the file ",
    };
    for (size_t n = 0; n < want.size(); n++) {
        const auto &v = Views()[wake + 1 + n];
        EXPECT_EQ(VText(v, 22, 2, 1 + static_cast<int>(want[n].size())), want[n]) << n;
    }
    const Bytes end = dir.Read("player/users.dat");
    EXPECT_EQ(GetMember(end, 1, "data.gold"), 5000);
    EXPECT_EQ(GetMember(end, 2, "data.gold"), 777);
}

// Changes are taken at most four times a second: a second change a tenth of a second
// after the first waits for the next wake after the quarter.
TEST_F(EdWatchTest, ChangesAreTakenAtMostFourTimesASecond) {
    dir.Write("player/users.dat", PlayerFile(3));
    ScriptViews({KBD_WAKE, KBD_WAKE, 'x', KBD_WAKE, 'x', 'q'});
    auto rename = [&](const char *name) {
        auto bytes = PlayerFile(3);
        NamePlayer(bytes, 0, name);
        GameSaves(dir, RENAMED_OVER, bytes);
    };
    AtKey(0, [&] { rename("Amy"); });
    AtKey(1, [&] {
        g_now += 100;
        rename("Bea");
    });
    AtKey(3, [&] { g_now += 200; });
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(VText(Views()[2], 4, 3, 5), "Amy");
    EXPECT_EQ(VText(Views()[4], 4, 3, 5), "Bea");
}

// What the selection routine waits on: with inotify its descriptor and no time limit (an
// idle editor does not wake), polling the next look's time and no descriptor, while changes
// may not be taken yet neither the descriptor (it would wake at once) nor longer than the
// time left. Without a watch the plain key wait.
struct WaitCall {
    int fd, timeout;
};
std::vector<WaitCall> g_waits;
std::vector<int> g_put;  // what each wait queues
bool RecordWait(int fd, int timeout) {
    g_waits.push_back({fd, timeout});
    if (timeout > 0) g_now += timeout;  // the wait ran out
    const int key = g_waits.size() <= g_put.size() ? g_put[g_waits.size() - 1] : 'q';
    KbdPut(key);
    return true;
}

TEST_F(EdWatchTest, WaitNeverSpins) {
    struct Case {
        const char *what;
        int mode;
        bool just_taken;  // a wake took changes right before the wait
        bool held_out;    // and the hold after it ran out with nothing to take
    };
    const Case cases[] = {
        {"inotify", WATCH_AUTO, false, false},
        {"poll", WATCH_POLL, false, false},
        {"inotify, just taken", WATCH_AUTO, true, false},
        {"inotify, just taken, the hold over", WATCH_AUTO, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        EdWatchStart(c.mode);
        dir.Write("player/users.dat", PlayerFile(3));
        ScriptKeys({});
        g_waits.clear();
        g_put = c.held_out     ? std::vector<int>{KBD_WAKE, KBD_WAKE, 'q'}
                : c.just_taken ? std::vector<int>{KBD_WAKE, 'q'}
                               : std::vector<int>{'q'};
        KbdSetWait(RecordWait);
        PlayerEdit();
        KbdSetWait(nullptr);
        ASSERT_EQ(g_waits.size(), g_put.size());
        const WaitCall &w = g_waits.back();
        if (c.just_taken && !c.held_out) {
            EXPECT_EQ(w.fd, -1);
            EXPECT_EQ(w.timeout, 250);
        } else if (c.mode == WATCH_AUTO) {
            EXPECT_GE(w.fd, 0);
            EXPECT_EQ(w.timeout, -1);
        } else {
            EXPECT_EQ(w.fd, -1);
            EXPECT_GT(w.timeout, 0);
            EXPECT_LE(w.timeout, WATCH_POLL_MS);
        }
    }
}

}  // namespace
