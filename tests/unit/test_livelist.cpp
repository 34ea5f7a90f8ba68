// A record list beside a game that writes its file in place: the page read again at the
// next look, the cells whose text changed drawn in ATTR_CHANGED for two seconds, the
// border's count following the file's length.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "data/watch.h"
#include "edfix.h"
#include "editor/livecells.h"
#include "editor/qeledit.h"
#include "editor/watching.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

using Bytes = std::vector<unsigned char>;

long long g_now = 0;
long long FakeClock() { return g_now; }

void SetMember(Bytes &b, int64_t k, const char *member, int64_t v) {
    const MemberTable &t = UserMembers();
    MemberSet(*FindMember(t, member), b.data() + k * t.recsize, v);
}

void SetName(Bytes &b, int64_t k, const char *name) {
    const Member &m = *FindMember(UserMembers(), "name");
    char *at = reinterpret_cast<char *>(b.data()) + k * USER_RECSIZE + m.off;
    std::memset(at, 0, m.width);
    std::memcpy(at, name, std::strlen(name));
}

// The cells of the list rows (4 to 19, columns 2 to 77) in a view whose attribute is
// ATTR_CHANGED, on any background.
std::vector<std::pair<int, int>> ChangedCells(const std::vector<unsigned char> &v) {
    std::vector<std::pair<int, int>> cells;
    for (int r = 4; r <= 19; r++)
        for (int c = 2; c <= 77; c++)
            if ((VAttr(v, r, c) & 0x0F) == ATTR_CHANGED) cells.emplace_back(r, c);
    return cells;
}

// Cells (row, first column, last column) as ChangedCells lists them.
std::vector<std::pair<int, int>> Cells(const std::vector<std::array<int, 3>> &spans) {
    std::vector<std::pair<int, int>> cells;
    for (const auto &[r, c0, c1] : spans)
        for (int c = c0; c <= c1; c++) cells.emplace_back(r, c);
    return cells;
}

// The cells of text on row from column 3 that are not blank: a line that came in.
std::vector<std::pair<int, int>> Letters(int row, const std::string &text) {
    std::vector<std::pair<int, int>> cells;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] != ' ') cells.emplace_back(row, 3 + static_cast<int>(i));
    return cells;
}

// Checks that faded is looked with each marked cell back in the list lines' attribute on
// its background, and every other cell as it was.
void ExpectFaded(const std::vector<unsigned char> &looked,
                 const std::vector<unsigned char> &faded) {
    for (int r = 0; r < SCR_ROWS; r++)
        for (int c = 0; c < SCR_COLS; c++) {
            const int a = VAttr(looked, r, c);
            const int want = (a & 0x0F) == ATTR_CHANGED ? (a & 0xF0) | ATTR_ROW : a;
            EXPECT_EQ(VAttr(faded, r, c), want) << r << "," << c;
            EXPECT_EQ(VChar(faded, r, c), VChar(looked, r, c)) << r << "," << c;
        }
}

class LiveListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        ClearJournal();
        g_now = 100000;
        ScrSetClock(FakeClock);
    }
    void TearDown() override {
        EdWatchStop();
        ScrSetClock(nullptr);
    }
    TempDir dir;
};

// The game writes the file in place while the list shows it, the bar on record 1: at the
// next look the lines whose text changed show it, the changed cells (and only they) in
// light cyan on the line's background, the bar staying; 1999 ms later they still are,
// at 2000 ms every cell is in its own attribute again. The list writes nothing.
TEST_F(LiveListTest, ChangedCellsShowForTwoSeconds) {
    struct Case {
        const char *what;
        int players;  // in the file the list opens
        int mode;
        Bytes (*game)(Bytes b);
        std::vector<std::pair<int, std::string>> lines;  // rows and their text after the look
        std::vector<std::pair<int, int>> changed;        // cells in ATTR_CHANGED
        int bar;
        std::string place;
    };
    const std::string lvl7 = [] {
        std::string s = PlayerLineText(3);
        s[s.find("Lvl 5") + 4] = '7';
        return s;
    }();
    const std::string bar7 = [] {
        std::string s = PlayerLineText(1);
        s[s.find("Lvl 5") + 4] = '7';
        return s;
    }();
    const Case cases[] = {
        {"a member on the page",
         20,
         WATCH_AUTO,
         [](Bytes b) {
             SetMember(b, 3, "data.level", 7);
             return b;
         },
         {{7, lvl7}},
         Cells({{7, 24, 24}}),
         5,
         Place(1, 20)},
        {"a member on the highlighted line",
         20,
         WATCH_AUTO,
         [](Bytes b) {
             SetMember(b, 1, "data.level", 7);
             return b;
         },
         {{5, bar7}},
         Cells({{5, 24, 24}}),
         5,
         Place(1, 20)},
        {"a member off the page",
         20,
         WATCH_AUTO,
         [](Bytes b) {
             SetMember(b, 18, "data.level", 7);
             return b;
         },
         {{7, PlayerLineText(3)}},
         {},
         5,
         Place(1, 20)},
        {"records appended below the page",
         20,
         WATCH_AUTO,
         [](Bytes) { return PlayerFile(22); },
         {{19, PlayerLineText(15)}},
         {},
         5,
         Place(1, 22)},
        {"records dropped at the end",
         20,
         WATCH_AUTO,
         [](Bytes b) {
             b.resize(18 * USER_RECSIZE);
             return b;
         },
         {{19, PlayerLineText(15)}},
         {},
         5,
         Place(1, 18)},
        {"records appended on the page",
         3,
         WATCH_AUTO,
         [](Bytes) { return PlayerFile(5); },
         {{7, PlayerLineText(3)}, {8, PlayerLineText(4)}},
         [] {
             auto cells = Letters(7, PlayerLineText(3));
             const auto more = Letters(8, PlayerLineText(4));
             cells.insert(cells.end(), more.begin(), more.end());
             return cells;
         }(),
         5,
         Place(1, 5)},
        // Cut below the bar: the bar goes to the last record; a line gone blank is no mark.
        {"cut below the highlight",
         3,
         WATCH_AUTO,
         [](Bytes b) {
             b.resize(USER_RECSIZE);
             return b;
         },
         {{4, PlayerLineText(0)}, {5, ""}},
         {},
         4,
         Place(0, 1)},
        // The first record dropped, the others moved up: each line shows the record now
        // at its index; only the letters that differ are marked.
        {"shifted",
         3,
         WATCH_AUTO,
         [](Bytes b) { return Bytes(b.begin() + USER_RECSIZE, b.end()); },
         {{4, PlayerLineText(1)}, {5, PlayerLineText(2)}, {6, ""}},
         Cells({{4, 9, 9}, {4, 17, 17}, {4, 32, 36}, {5, 9, 9}, {5, 17, 17}, {5, 32, 35}}),
         5,
         Place(1, 2)},
        {"watch off",
         20,
         WATCH_OFF,
         [](Bytes b) {
             SetMember(b, 3, "data.level", 7);
             return b;
         },
         {{7, PlayerLineText(3)}},
         {},
         5,
         Place(1, 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        EdWatchStart(c.mode);
        g_now = 100000;
        dir.Write("player/users.dat", PlayerFile(c.players));
        Bytes written;
        ScriptViews({KEY_DOWN, KBD_WAKE, KBD_WAKE, KBD_WAKE, 'q'});
        AtKey(1, [&] {
            written = c.game(PlayerFile(c.players));
            dir.Write("player/users.dat", written);
        });
        AtKey(2, [] { g_now += LIVE_CHANGED_MS - 1; });
        AtKey(3, [] { g_now += 1; });
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &before = Views()[1], &looked = Views()[2], &later = Views()[3],
                   &faded = Views()[4];
        for (const auto &[row, text] : c.lines) ExpectLine(looked, row, text);
        EXPECT_EQ(ChangedCells(looked), c.changed);
        for (int col = 2; col <= 77; col++)
            EXPECT_EQ(VAttr(looked, c.bar, col) & 0xF0, ATTR_BAR & 0xF0) << col;
        EXPECT_EQ(VText(looked, 20, 78 - static_cast<int>(c.place.size()), 77), c.place);
        EXPECT_EQ(later, looked);
        ExpectFaded(looked, faded);
        EXPECT_EQ(BarRow(faded), c.bar);
        if (c.changed.empty() && c.place == Place(1, 20)) {
            EXPECT_EQ(looked, before);  // nothing changed on the page: nothing drawn
        }
        EXPECT_EQ(dir.Read("player/users.dat"), written);
    }
}

// A filter or an order on: the lines show the records' new values at once; which records
// are listed, and in which order, is taken again only when the filter or order is applied
// again.
TEST_F(LiveListTest, FilteredAndSortedListsShowNewValuesKeepingMembership) {
    struct Case {
        const char *what;
        std::vector<int> apply;  // the keys that put the filter or order on
        std::vector<int> again;  // the keys that apply it again
        Bytes (*game)(Bytes b);
        int row;           // where the changed record's line is after the look
        std::string line;  // its text there
        std::vector<std::array<int, 3>> changed;
        int again_row;          // where its line is once applied again (-1: not listed)
        std::string again_top;  // the first line then
    };
    const Case cases[] = {
        // Records 0, 2 and 3 pass; the game renames player 0 to one that does not.
        {"filter",
         std::vector<int>{'f'} + Typed("name!=Player1") + std::vector<int>{KEY_ENTER},
         {'f', KEY_ENTER},
         [](Bytes b) {
             SetName(b, 0, "Player1");
             SetMember(b, 0, "data.level", 7);
             return b;
         },
         4,
         "Player1 [Title0] Lvl 7 Class Warrior",
         {{4, 9, 9}, {4, 24, 24}},
         -1,
         PlayerLineText(2)},
        // All of level 5 in file order; the game raises player 2, which goes first only
        // when sorted again.
        {"sort",
         std::vector<int>{'s'} + Typed("-level") + std::vector<int>{KEY_ENTER},
         {'s', KEY_ENTER},
         [](Bytes b) {
             SetMember(b, 2, "data.level", 9);
             return b;
         },
         6,
         "Player2 [Title2] Lvl 9 Class Monk",
         {{6, 24, 24}},
         4,
         "Player2 [Title2] Lvl 9 Class Monk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        EdWatchStart(WATCH_AUTO);
        dir.Write("player/users.dat", PlayerFile(4));
        Bytes written;
        ScriptViews(c.apply + std::vector<int>{KBD_WAKE} + c.again + std::vector<int>{'q'});
        const size_t wake = c.apply.size();
        AtKey(wake, [&] {
            written = c.game(PlayerFile(4));
            dir.Write("player/users.dat", written);
        });
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &looked = Views()[wake + 1];
        EXPECT_EQ(VText(looked, c.row, 3, 2 + static_cast<int>(c.line.size())), c.line);
        EXPECT_EQ(ChangedCells(looked), Cells(c.changed));
        const auto &applied = Views().back();
        EXPECT_EQ(VText(applied, 4, 3, 2 + static_cast<int>(c.again_top.size())), c.again_top);
        for (int r = 4; r <= 7; r++)
            EXPECT_EQ(VText(applied, r, 3, 2 + static_cast<int>(c.line.size())) == c.line,
                      r == c.again_row)
                << r;
        EXPECT_EQ(dir.Read("player/users.dat"), written);
    }
}

// The wait for keys ends at the moment the marks end, and not before: after the look it
// is given the time left to it, and with the marks gone it waits without end again.
TEST_F(LiveListTest, KeyWaitWakesWhenTheMarksEnd) {
    EdWatchStart(WATCH_AUTO);
    dir.Write("player/users.dat", PlayerFile(3));
    static std::vector<int> timeouts;
    static std::vector<std::vector<unsigned char>> at_end;  // the screen when it waits on
    static const TempDir *d = nullptr;
    timeouts.clear();
    at_end.clear();
    d = &dir;
    ScriptKeys({});
    KbdFlush();
    KbdSetWait([](int, int timeout) {
        timeouts.push_back(timeout);
        if (timeouts.size() == 1) {  // the game writes while the list waits
            Bytes b = PlayerFile(3);
            SetMember(b, 2, "data.level", 7);
            d->Write("player/users.dat", b);
            return false;
        }
        if (timeout < 0 || timeouts.size() > 20) {
            at_end.push_back(Snapshot());
            KbdPut('q');
            return true;
        }
        g_now += timeout;
        return false;
    });
    PlayerEdit();
    KbdSetWait(nullptr);
    ASSERT_FALSE(at_end.empty());
    EXPECT_LE(timeouts.size(), 6u);
    EXPECT_EQ(timeouts.front(), -1);  // idle before the game writes: no wake at all
    EXPECT_EQ(timeouts.back(), -1);
    long long waited = 0;
    for (size_t i = 1; i + 1 < timeouts.size(); i++) {
        EXPECT_GT(timeouts[i], 0) << i;
        waited += timeouts[i];
    }
    EXPECT_EQ(waited, LIVE_CHANGED_MS);
    EXPECT_EQ(g_now, 100000 + LIVE_CHANGED_MS);
    EXPECT_TRUE(ChangedCells(at_end[0]).empty());
    EXPECT_EQ(VText(at_end[0], 6, 24, 24), "7");
    EXPECT_EQ(VAttr(at_end[0], 6, 24), ATTR_ROW);
}

}  // namespace
