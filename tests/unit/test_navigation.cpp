// Moving through the record lists, the slot list, the pickers and the forms with the page
// keys, Home, End, Left and Right; the find; where you are; the help window; Esc; and the
// file calls that a step costs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "data/kinds.h"
#include "edfix.h"
#include "editor/form.h"
#include "editor/memberwin.h"
#include "editor/qeledit.h"
#include "editor/select.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

class Nav : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        IoSpy::Install();
    }
    void TearDown() override {
        IoSpy::Remove();
        ScrSetClock(nullptr);
        ResetScreen();
    }
    TempDir dir;
};

// The text on the list box's bottom border between its corners.
std::string Border(const std::vector<unsigned char> &v) { return VText(v, 20, 1, 78); }

// Compares two screen images row by row, naming the rows whose text or attributes differ.
void ExpectSameScreen(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want,
                      const std::string &when) {
    for (int r = 0; r < SCR_ROWS; r++) {
        EXPECT_EQ(VText(got, r, 0, 79), VText(want, r, 0, 79)) << when << ", row " << r;
        std::vector<int> a, b;
        for (int c = 0; c < SCR_COLS; c++) {
            a.push_back(VAttr(got, r, c));
            b.push_back(VAttr(want, r, c));
        }
        EXPECT_EQ(a, b) << when << ", attributes of row " << r;
    }
}

// A player file of n fixture players in which some have names of their own.
std::vector<unsigned char> NamedPlayers(int n,
                                        const std::vector<std::pair<int, std::string>> &names) {
    std::vector<unsigned char> all;
    for (int i = 0; i < n; i++) {
        auto p = FixPlayer(i);
        for (const auto &[k, name] : names)
            if (k == i) {
                p.Fill("name", 0).Put("name", name);
            }
        const auto img = PlayerImage(p);
        all.insert(all.end(), img.begin(), img.end());
    }
    return all;
}

// ---- record lists ------------------------------------------------------------------

struct ListCase {
    int records;
    std::vector<int> keys;
    int bar_row;  // -1: no bar
    int top;      // the record on row 4
};

TEST_F(Nav, ListPageKeysHomeAndEnd) {
    const std::vector<int> pgdn = {KEY_PGDN}, pgup = {KEY_PGUP}, home = {KEY_HOME}, end = {KEY_END};
    const ListCase cases[] = {
        {0, pgdn + end + home + pgup, -1, 0},
        {1, pgdn, 4, 0},
        {1, end + pgup + home, 4, 0},
        {16, pgdn, 19, 0},
        {16, end, 19, 0},
        {16, end + pgup, 4, 0},
        {16, Times(KEY_DOWN, 5) + home, 4, 0},
        {17, pgdn, 19, 1},
        {17, end, 19, 1},
        {17, end + home, 4, 0},
        {17, end + pgup, 4, 0},
        {17, pgdn + pgdn + pgdn, 19, 1},
        {100, pgdn, 4, 16},
        {100, Times(KEY_DOWN, 3) + pgdn + pgdn, 7, 32},
        {100, Times(KEY_DOWN, 3) + pgdn + pgdn + pgup, 7, 16},
        {100, end, 19, 84},
        {100, end + pgup, 19, 68},
        {100, end + Times(KEY_UP, 20) + pgdn, 15, 84},
        {100, end + home, 4, 0},
        {100, pgup + home + Times(KEY_UP, 2), 4, 0},
        {100, end + pgdn + end + Times(KEY_DOWN, 2), 19, 84},
        {100, pgdn + Times(KEY_UP, 1), 4, 15},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE("records " + std::to_string(c.records) + ", " + std::to_string(c.keys.size()) +
                     " keys, first " + std::to_string(c.keys.front()));
        ResetScreen();
        dir.Write("player/users.dat", PlayerFile(c.records));
        ScriptViews(c.keys + std::vector<int>{'q'});
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &v = Views().back();
        EXPECT_EQ(BarRow(v), c.bar_row);
        const int shown = c.records - c.top < 16 ? c.records - c.top : 16;
        for (int n = 0; n < shown; n++) ExpectLine(v, 4 + n, PlayerLineText(c.top + n));
        for (int r = 4 + (shown > 0 ? shown : 0); r <= 19; r++)
            EXPECT_EQ(VText(v, r, 1, 78), std::string(78, ' '));
        if (c.records > 0)
            EXPECT_EQ(Border(v), BorderWith(Place(c.top + c.bar_row - 4, c.records)));
        else
            EXPECT_EQ(Border(v), std::string(78, '\xCD'));
        EXPECT_EQ(VText(v, 24, 0, 79), std::string(80, ' '));
    }
}

// The page after any scroll step or jump is exactly what clearing the list area and drawing
// every line of the page afresh in the redraw format gives: the kept lines change nothing.
TEST_F(Nav, ScrollStepsDrawThePageAsAFreshRedraw) {
    dir.Write("player/items.dun", ItemsFile(40));
    const auto keys = Times(KEY_DOWN, 30) + Times(KEY_UP, 28) + Times(KEY_DOWN, 3) +
                      std::vector<int>{KEY_END, KEY_UP, KEY_PGUP, KEY_HOME, 'q'};
    ScriptViews(keys);
    ItemsEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    int64_t top = 0, cur = 0;
    for (size_t k = 0; k + 1 < keys.size(); k++) {
        // Where the keys put the window, by the designed rules.
        const int key = keys[k];
        const int64_t old_top = top;
        if (key == KEY_DOWN && cur < 39) {
            if (cur == top + 15) top++;
            cur++;
        } else if (key == KEY_UP && cur > 0) {
            if (cur == top) top--;
            cur--;
        } else if (key == KEY_END) {
            cur = 39;
            top = 24;
        } else if (key == KEY_PGUP) {
            cur -= 16;
            top -= 16;
        } else if (key == KEY_HOME) {
            cur = top = 0;
        }
        const auto &v = Views()[k + 1];
        if (top == old_top) continue;  // only the bar moved; a redrawn page is compared
        auto want = v;
        for (int r = 4; r <= 19; r++) {
            for (int c = 1; c <= 78; c++) {
                want[r * 160 + c * 2] = ' ';
                want[r * 160 + c * 2 + 1] = 7;
            }
            const std::string line = "Owner" + std::to_string(top + r - 4);
            for (size_t i = 0; i < line.size(); i++) {
                want[r * 160 + (3 + i) * 2] = static_cast<unsigned char>(line[i]);
                want[r * 160 + (3 + i) * 2 + 1] = 8;
            }
            const int bar = static_cast<int>(4 + cur - top);
            if (r == bar)
                for (int c = 2; c <= 77; c++) want[r * 160 + c * 2 + 1] = 120;
        }
        ExpectSameScreen(v, want, "after key " + std::to_string(k));
    }
}

// Every highlight move and scroll step costs at most one file call, on 100 records as on
// 10,000,000; End reads one page (two calls); Up on the page costs none.
TEST_F(Nav, FileCallsPerStepDoNotGrowWithTheFile) {
    for (const int64_t records : {int64_t{100}, int64_t{10'000'000}}) {
        SCOPED_TRACE(records);
        ResetScreen();
        dir.Write("player/users.dat", PlayerFile(20));
        {
            // The rest of the file is sparse: records of zeros, names empty.
            const int fd = ::open("player/users.dat", O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, records * 144), 0);
            ::close(fd);
        }
        const auto keys = Times(KEY_DOWN, 18) + std::vector<int>{KEY_UP, KEY_UP, KEY_END} +
                          Times(KEY_UP, 16) + std::vector<int>{KEY_DOWN, KEY_HOME, KEY_PGDN, 'q'};
        // File calls (reads and length questions) made before each key is read.
        std::vector<int> calls_at;
        ScriptKeys(keys, [&](size_t, int) { calls_at.push_back(IoSpy::reads + IoSpy::stats); });
        IoSpy::Install();
        PlayerEdit();
        ASSERT_EQ(KeysLeft(), 0u);
        auto cost = [&](size_t k) { return calls_at[k + 1] - calls_at[k]; };
        for (size_t k = 0; k < 18; k++) EXPECT_EQ(cost(k), 1) << "Down " << k;
        EXPECT_EQ(cost(18), 0) << "Up on the page";
        EXPECT_EQ(cost(19), 0) << "Up on the page";
        EXPECT_EQ(cost(20), 2) << "End";
        for (size_t k = 21; k < 36; k++) EXPECT_EQ(cost(k), 0) << "Up on the page " << k;
        EXPECT_EQ(cost(36), 1) << "Up that scrolls";
        EXPECT_EQ(cost(37), 1) << "Down on the page";
        EXPECT_LE(cost(38), 1) << "Home";
        EXPECT_LE(cost(39), 2) << "PgDn";
        EXPECT_EQ(Border(Snapshot()), BorderWith(Place(16, records)));
    }
}

// A record added while the list is open can be reached, its line drawn as the bar comes;
// one cut away cannot.
TEST_F(Nav, RecordsThatAppearOrGoWhileTheListIsOpen) {
    dir.Write("player/users.dat", PlayerFile(3));
    ScriptViews({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, 'q'});
    AtKey(3, [] {
        std::FILE *f = std::fopen("player/users.dat", "ab");
        const auto img = PlayerImage(FixPlayer(3));
        std::fwrite(img.data(), 1, img.size(), f);
        std::fclose(f);
    });
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(BarRow(Views()[3]), 6) << "no fourth record yet";
    EXPECT_EQ(BarRow(Views()[4]), 7);
    ExpectLine(Views()[4], 7, PlayerLineText(3));
    EXPECT_EQ(Border(Views()[4]), BorderWith(Place(3, 4)));

    ResetScreen();
    dir.Write("player/users.dat", PlayerFile(5));
    ScriptViews({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_END, 'q'});
    AtKey(1, [] { std::filesystem::resize_file("player/users.dat", 2 * 144); });
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(BarRow(Views()[1]), 5);
    EXPECT_EQ(BarRow(Views()[3]), 5) << "Down stops at the last whole record now";
    EXPECT_EQ(BarRow(Views()[4]), 5);
}

// Keys typed ahead are taken without drawing the window for each: the file is read once,
// when the last of them has been taken, and the screen ends as it does with each key
// pressed on its own (its own frame); the same holds where the moves run into the file's
// ends.
TEST_F(Nav, KeysTypedAheadReadThePageOnceAndEndAsOneAtATime) {
    dir.Write("player/users.dat", PlayerFile(300));
    const std::vector<int> filter =
        std::vector<int>{'f'} + Typed("level!=1") + std::vector<int>{KEY_ENTER};
    const struct {
        std::vector<int> keys;
        int reads;  // most file reads typed ahead
    } runs[] = {
        // The first page when the list opens, the last key's own look at the file and one
        // page for all the keys.
        {Times(KEY_DOWN, 60), 3},
        {Times(KEY_DOWN, 40) + std::vector<int>{KEY_PGDN, KEY_PGDN} + Times(KEY_UP, 20), 3},
        {std::vector<int>{KEY_END} + Times(KEY_UP, 30) + Times(KEY_DOWN, 5), 3},
        {Times(KEY_PGDN, 30) + std::vector<int>{KEY_HOME} + Times(KEY_DOWN, 3), 3},
        // A filtered list reads its page record by record: 16 reads a page, besides the
        // first page, the filter's and its own first page.
        {filter + Times(KEY_DOWN, 50) + std::vector<int>{KEY_PGDN, KEY_UP}, 1 + 2 + 16 + 16},
    };
    for (const auto &[run, most] : runs) {
        SCOPED_TRACE(run.size());
        std::vector<unsigned char> want, got;
        int reads_ahead = 0;
        for (const bool ahead : {false, true}) {
            ResetScreen();
            ScriptKeys(run);
            if (ahead) TypeAhead();
            ExpectDry();
            IoSpy::reads = 0;
            EXPECT_THROW(PlayerEdit(), ScriptDry);
            // As the terminal shows it: a blank shows only its background.
            auto v = Snapshot();
            for (size_t i = 0; i < v.size(); i += 2)
                if (v[i] == ' ') v[i + 1] = static_cast<unsigned char>((v[i + 1] & 0xF0) | 7);
            (ahead ? got : want) = v;
            if (ahead) reads_ahead = IoSpy::reads;
        }
        ExpectSameScreen(got, want, "typed ahead");
        EXPECT_LE(reads_ahead, most);
    }
}

// ---- find ------------------------------------------------------------------------------

struct FindCase {
    std::vector<int> before;  // keys before the find
    std::string text;
    int bar_row;
    int top;
    std::string notice;  // "" when the find moves the bar
};

TEST_F(Nav, FindByNameAndNumber) {
    // Record 0 "Br\x81nhild" (u-umlaut), 25 "Zed", 39 "brunhilde", 40 records in all.
    dir.Write("player/users.dat",
              NamedPlayers(40, {{0, "Br\x81nhild"}, {25, "Zed"}, {39, "BRUNHILDE"}}));
    const std::vector<int> none;
    const FindCase cases[] = {
        {none, "zed", 4, 25, ""},                 // from the top to the middle
        {Times(KEY_DOWN, 3), "zed", 7, 22, ""},   // on the highlighted row
        {none, "brun", 4, 39, ""},                // the next one, not the first
        {Times(KEY_DOWN, 39), "brun", 4, 0, ""},  // wraps round to the start
        {none,
         "R\x9A"
         "N",
         4, 39, ""},                               // accents fold both ways
        {none, "BR\x81N", 4, 39, ""},              //
        {Times(KEY_DOWN, 25), "zed", 19, 10, ""},  // once round to itself
        {none, "player3", 4, 3, ""},               // part of a name, any case
        {none, "#17", 4, 17, ""},                  // a record number
        {none, "#0", 4, 0, ""},                    //
        {none, "#40", 4, 0, "No record #40: player/users.dat holds 40 records."},
        {none, "nobody", 4, 0, "\"nobody\" not found in player/users.dat."},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.text + " after " + std::to_string(c.before.size()) + " keys");
        ResetScreen();
        KeyDriver d(PlayerEdit);
        d.Press(c.before + std::vector<int>{'/'});
        EXPECT_EQ(Text(22, 2, 37), "Find name or #number (Esc cancels): ");
        EXPECT_EQ(Attr(22, 2), ATTR_YELLOW);
        EXPECT_EQ(Attr(22, 38), ATTR_BAR);
        d.Press(Typed(c.text) + std::vector<int>{KEY_ENTER});
        const auto v = Snapshot();  // after the find
        const int wanted_bar = c.notice.empty() ? c.bar_row : 4 + static_cast<int>(c.before.size());
        if (c.notice.empty()) {
            EXPECT_EQ(BarRow(v), wanted_bar);
            const int found = c.top + c.bar_row - 4;
            const std::string name = found == 0    ? "Br\x81nhild ["
                                     : found == 25 ? "Zed ["
                                     : found == 39 ? "BRUNHILDE ["
                                                   : "Player" + std::to_string(found) + " [";
            EXPECT_EQ(VText(v, c.bar_row, 3, 2 + static_cast<int>(name.size())), name);
            EXPECT_EQ(Border(v), BorderWith(Place(found, 40)));
            EXPECT_EQ(VText(v, 22, 2, 9), "<Enter> ");
        } else {
            EXPECT_EQ(VText(v, 22, 2, 1 + static_cast<int>(c.notice.size())), c.notice);
            EXPECT_EQ(VAttr(v, 22, 2), 12);
            EXPECT_EQ(BarRow(v), wanted_bar);
        }
        d.Press({'x', 'q'});
        EXPECT_TRUE(d.Done());
    }
}

}  // namespace

namespace {

long long g_now = 0;
long long StepClock() { return g_now += 100; }  // every look at the clock: 100 ms later
std::vector<std::string> g_shown_lines;
void NoteHelpLine(int) { g_shown_lines.push_back(Text(22, 2, 77)); }

}  // namespace

// A find reads 1 MiB or more at a time, shows its progress once a quarter second has gone
// by, and Esc stops it with the highlight where it was.
TEST_F(Nav, FindReadsLargePiecesShowsProgressAndStops) {
    dir.Write("player/users.dat", NamedPlayers(30000, {{29999, "Needle"}}));
    g_now = 0;
    ScrSetClock(StepClock);
    ScriptViews(std::vector<int>{'/'} + Typed("needle") + std::vector<int>{KEY_ENTER, 'q'});
    g_shown_lines.clear();
    ScrSetDelay(NoteHelpLine);
    IoSpy::Install();
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(BarRow(Views().back()), 4);
    EXPECT_EQ(Border(Views().back()), BorderWith(Place(29999, 30000)));
    // After the first page's read: five reads, four of 7282 records (1 MiB and a little
    // more) and the 871 records left; then the found record's page, one record long.
    ASSERT_EQ(IoSpy::read_sizes.size(), 7u);
    EXPECT_EQ(IoSpy::read_sizes[6], 144u);
    for (size_t k = 1; k < 5; k++) EXPECT_EQ(IoSpy::read_sizes[k], 7282u * 144) << k;
    EXPECT_GE(IoSpy::read_sizes[1], size_t{1} << 20);
    EXPECT_EQ(IoSpy::read_sizes[5], 871u * 144);
    ASSERT_FALSE(g_shown_lines.empty());
    EXPECT_EQ(g_shown_lines[0].rfind("Finding \"needle\": 72% of 30000 records - Esc stops", 0), 0u)
        << g_shown_lines[0];
    EXPECT_EQ(VText(Views().back(), 22, 2, 9), "<Enter> ");

    // No progress while the find is quick: the clock stands still.
    ResetScreen();
    ScrSetClock([]() -> long long { return 5; });
    ScriptViews(std::vector<int>{'/'} + Typed("needle") + std::vector<int>{KEY_ENTER, 'q'});
    g_shown_lines.clear();
    ScrSetDelay(NoteHelpLine);
    PlayerEdit();
    EXPECT_TRUE(g_shown_lines.empty());
    EXPECT_EQ(Border(Views().back()), BorderWith(Place(29999, 30000)));

    // Esc typed while the progress shows: the find stops, the highlight stays on #0.
    ResetScreen();
    g_now = 0;
    ScrSetClock(StepClock);
    ScriptKeys(std::vector<int>{'/'} + Typed("needle") + std::vector<int>{KEY_ENTER, KEY_ESC});
    TypeAhead();  // Esc is pressed while the find runs
    ExpectDry();
    EXPECT_THROW(PlayerEdit(), ScriptDry);
    const auto v = Snapshot();
    EXPECT_EQ(BarRow(v), 4);
    EXPECT_EQ(Border(v), BorderWith(Place(0, 30000)));
    const std::string stopped = "Find of \"needle\" stopped; the highlight stays.";
    EXPECT_EQ(VText(v, 22, 2, 1 + static_cast<int>(stopped.size())), stopped);
}

// Keys of the find prompt: Esc and the arrows cancel, Backspace edits, nothing typed does
// nothing; n and F3 repeat the last find, and with none yet open the prompt.
TEST_F(Nav, FindPromptKeysAndRepeat) {
    dir.Write("player/users.dat", NamedPlayers(40, {{5, "Aldo"}, {20, "Aldous"}, {30, "Ald"}}));
    struct Case {
        std::vector<int> keys;
        int cur;  // the record highlighted after them
    };
    const std::vector<int> slash = {'/'}, enter = {KEY_ENTER};
    const Case cases[] = {
        {slash + Typed("aldo") + std::vector<int>{KEY_ESC}, 0},
        {slash + Typed("aldo") + std::vector<int>{KEY_DOWN}, 0},
        {slash + enter, 0},
        {slash + Typed("xyz") + Times(KEY_BACKSPACE, 3) + Typed("aldo") + enter, 5},
        {slash + Typed("aldo") + enter + std::vector<int>{'n'}, 20},
        {slash + Typed("aldo") + enter + std::vector<int>{'N', KEY_F3}, 5},
        {slash + Typed("ald") + enter + std::vector<int>{KEY_F3, KEY_F3}, 30},
        {std::vector<int>{'n'} + Typed("ald") + enter, 5},
        {std::vector<int>{KEY_F3, KEY_ESC}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        ResetScreen();
        ScriptViews(c.keys + std::vector<int>{'q'});
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        EXPECT_EQ(Border(Views().back()), BorderWith(Place(c.cur, 40)));
        EXPECT_EQ(VText(Views().back(), 22, 2, 9), "<Enter> ");
    }
}

// ---- forms, the slot list and the pickers ---------------------------------------------

namespace {

// Label cells of the player form's 21 entries.
constexpr int kPlayerLabels[21][2] = {
    {4, 3},  {5, 3},  {6, 3},  {7, 3},  {8, 3},  {9, 3},   {10, 3},
    {11, 3}, {12, 3}, {13, 3}, {14, 3}, {15, 3}, {16, 3},  {17, 3},
    {18, 3}, {6, 40}, {7, 40}, {8, 40}, {9, 40}, {10, 40}, {11, 40},
};

// The entry whose label carries the highlight (-1: none, or more than one).
int HighlightedEntry(const std::vector<unsigned char> &v, const int (*labels)[2], int n) {
    int found = -1;
    for (int e = 0; e < n; e++) {
        if (VAttr(v, labels[e][0], labels[e][1]) != 120) continue;
        if (found >= 0) return -1;
        found = e;
    }
    return found;
}

struct MoveCase {
    std::vector<int> keys;
    int entry;
};

// The player form of record k of the player file, as the player list's Enter opens it.
void EnterPlayer(int64_t k) {
    DbFile f;
    ASSERT_EQ(DbOpen(f, USERS_FILE, UserMembers().recsize), DB_OK);
    PlayerEnter(f, k);
    EXPECT_EQ(DbClose(f), DB_OK);
}

}  // namespace

TEST_F(Nav, PlayerFormColumnsPagesAndEnds) {
    const std::vector<int> L = {KEY_LEFT}, R = {KEY_RIGHT}, PD = {KEY_PGDN}, PU = {KEY_PGUP},
                           H = {KEY_HOME}, E = {KEY_END};
    const MoveCase cases[] = {
        {{}, 0},
        {R, 15},
        {R + L, 2},
        {E, 20},
        {E + H, 0},
        {PD, 15},
        {PD + PD, 20},
        {PD + PD + PD, 20},
        {PU, 0},
        {L, 0},
        {E + PU, 7},
        {E + PU + PU, 0},
        {E + R, 20},
        {Times(KEY_DOWN, 14) + R, 20},
        {Times(KEY_DOWN, 8) + R + R, 20},
        {Times(KEY_DOWN, 21), 20},
        {E + Times(KEY_UP, 3), 17},
    };
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        ResetScreen();
        dir.Write("player/users.dat", PlayerFile(3));
        const auto before = dir.Read("player/users.dat");
        ScriptViews(c.keys + std::vector<int>{'q'});
        EnterPlayer(1);
        ASSERT_EQ(ViewKeysLeft(), 0u);
        EXPECT_EQ(HighlightedEntry(Views().back(), kPlayerLabels, 21), c.entry);
        EXPECT_EQ(dir.Read("player/users.dat"), before) << "moves change nothing";
    }
}

// The record image between keys: a typed value reaches it at the key that ends the input,
// never before; Esc, in a form that puts the record back, gives the image back as found.
TEST_F(Nav, AFormStoresAtTheKeyThatEndsTheInput) {
    static constexpr FormLine lines[] = {{5, 4, "balance"}, {6, 4, "loan"}};
    static constexpr FormLook look = {.value_offset = 20,
                                      .label_pad = 15,
                                      .label_attr = ATTR_ROW,
                                      .mark_cells = 19,
                                      .type_cells = 16,
                                      .input_length = 10,
                                      .every_key = false,
                                      .put_back = true,
                                      .noun = "value",
                                      .help = {"Enter  type", "Q  keep", "Esc  put back", "M  -"}};
    std::vector<unsigned char> img = BankFile(1);
    const auto opened = img;
    const Member &loan = *FindMember(BankMembers(), "loan");
    bool kept = true;
    KeyDriver d(
        [&img, &kept] { kept = RunForm(MakeForm<2>(BankMembers(), lines, look), img.data()); });
    d.Press({KEY_DOWN, KEY_ENTER});
    EXPECT_EQ(img, opened);
    d.Press(Typed("77"));
    EXPECT_EQ(Text(6, 24, 25), "77");
    EXPECT_EQ(img, opened) << "typing stores nothing";
    d.Press(KEY_ENTER);
    auto stored = opened;  // the image as found with Loan 77 and nothing else changed
    MemberSet(loan, stored.data(), 77);
    EXPECT_EQ(img, stored);
    d.Press(KEY_ESC);
    EXPECT_EQ(Text(22, 2, 28), "Leave without saving? (Y/N)");
    EXPECT_EQ(img, stored) << "the question changes nothing yet";
    d.Press('y');
    EXPECT_TRUE(d.Done());
    EXPECT_FALSE(kept);
    EXPECT_EQ(img, opened);
}

TEST_F(Nav, BankAndItemFormsPagesAndEnds) {
    dir.Write("player/bank.dat", BankFile(3));
    const int bank_labels[5][2] = {{5, 4}, {6, 4}, {7, 4}, {8, 4}, {9, 4}};
    const MoveCase bank_cases[] = {
        {{KEY_PGDN}, 4},
        {{KEY_END}, 4},
        {{KEY_END, KEY_HOME}, 0},
        {{KEY_END, KEY_PGUP}, 0},
        {{KEY_RIGHT}, 0},
        {{KEY_LEFT}, 0},
        {{KEY_DOWN, KEY_PGDN, KEY_UP}, 3},
    };
    for (const MoveCase &c : bank_cases) {
        SCOPED_TRACE("bank " + ::testing::PrintToString(c.keys));
        ResetScreen();
        DisplayPlayerEdit();
        ScriptViews(c.keys + std::vector<int>{'q'});
        EditAccount(1);
        ASSERT_EQ(ViewKeysLeft(), 0u);
        EXPECT_EQ(HighlightedEntry(Views().back(), bank_labels, 5), c.entry);
    }
    int item_labels[16][2];
    for (int e = 0; e < 16; e++) {
        item_labels[e][0] = 4 + e;
        item_labels[e][1] = 3;
    }
    const MoveCase item_cases[] = {
        {{KEY_PGDN}, 15},           {{KEY_END, KEY_PGUP}, 0},          {{KEY_END, KEY_HOME}, 0},
        {{KEY_RIGHT, KEY_LEFT}, 0}, {{KEY_DOWN, KEY_END, KEY_UP}, 14},
    };
    for (const MoveCase &c : item_cases) {
        SCOPED_TRACE("item " + ::testing::PrintToString(c.keys));
        ResetScreen();
        DisplayPlayerEdit();
        Rec si(ItemMembers());
        ScriptViews(c.keys + std::vector<int>{'q'});
        EditTheItem(si.b.data(), 2);
        ASSERT_EQ(ViewKeysLeft(), 0u);
        EXPECT_EQ(HighlightedEntry(Views().back(), item_labels, 16), c.entry);
    }
}

// The slot list's PgDn and End go to the last slot as three scrolls would (names in 7),
// PgUp and Home back to the first.
TEST_F(Nav, SlotListEnds) {
    Rec si(ItemMembers());
    for (int k = 0; k < 19; k++)
        si.Put("so." + std::to_string(k) + ".name", "Slot" + std::to_string(k));
    for (int first : {KEY_PGDN, KEY_END}) {
        ResetScreen();
        DisplayPlayerEdit();
        ScriptViews({first, KEY_UP, KEY_PGUP, KEY_END, KEY_HOME, 'q'});
        EXPECT_TRUE(EditPlayerItems(si.b.data()));
        // Slots 3 to 18 after the scrolls, the highlight on the last.
        std::vector<std::string> names, attrs(15, "7");
        for (int k = 3; k <= 18; k++) names.push_back("Slot" + std::to_string(k));
        attrs.push_back("H");
        EXPECT_TRUE(GridIs(Views()[1], {4, 4, 19, 9}, names, attrs));
        EXPECT_EQ(VAttr(Views()[2], 18, 4), 120);
        EXPECT_EQ(VAttr(Views()[3], 4, 4), 120);  // PgUp: slot 0 on row 4 after a scroll
        EXPECT_EQ(VText(Views()[3], 4, 4, 8), "Slot0");
        EXPECT_EQ(VAttr(Views()[4], 19, 4), 120);
        EXPECT_EQ(VText(Views()[4], 19, 4, 9), "Slot18");
        EXPECT_EQ(VAttr(Views()[5], 4, 4), 120);
    }
}

// In the two-column pickers Left and Right cross to the other column's nearest entry,
// PgDn and PgUp go to the other column and then to the last or first entry.
TEST_F(Nav, PickerColumns) {
    struct Case {
        std::vector<int> keys;
        int16_t type;  // ItemType gives index + 1
    };
    const Case cases[] = {
        {{KEY_RIGHT}, 15},
        {Times(KEY_DOWN, 5) + std::vector<int>{KEY_RIGHT}, 20},
        {Times(KEY_DOWN, 13) + std::vector<int>{KEY_RIGHT}, 23},
        {Times(KEY_DOWN, 13) + std::vector<int>{KEY_RIGHT, KEY_LEFT}, 9},
        {{KEY_LEFT}, 1},
        {{KEY_PGDN}, 15},
        {{KEY_PGDN, KEY_PGDN}, 23},
        {{KEY_PGDN, KEY_PGDN, KEY_PGUP}, 9},
        {{KEY_PGDN, KEY_PGDN, KEY_PGUP, KEY_PGUP}, 1},
        {{KEY_END}, 23},
        {{KEY_END, KEY_HOME}, 1},
        {{KEY_END, KEY_RIGHT, KEY_DOWN}, 23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        ResetScreen();
        ScriptViews(c.keys + std::vector<int>{KEY_ENTER});
        bool chosen = false;
        EXPECT_EQ(ItemType(&chosen), c.type);
        EXPECT_TRUE(chosen);
        ASSERT_EQ(ViewKeysLeft(), 0u);
    }
    // Esc closes every picker with nothing chosen and the screen as it was.
    using Picker = int32_t (*)(bool *);
    const Picker pickers[] = {
        [](bool *c) -> int32_t { return Affect(c); },
        [](bool *c) -> int32_t { return SpecialAffect(c); },
        [](bool *c) -> int32_t { return ItemType(c); },
        [](bool *c) -> int32_t { return WearFlag(c); },
        [](bool *c) -> int32_t { return ApplyType(c); },
    };
    for (Picker run : pickers) {
        ResetScreen();
        PatternScreen();
        const auto before = Snapshot();
        ScriptViews({KEY_DOWN, KEY_DOWN, KEY_ESC});
        bool chosen = true;
        EXPECT_EQ(run(&chosen), 0);
        EXPECT_FALSE(chosen);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(ScrDepth(), 0);
    }
}

// ---- Esc: leaving without saving -----------------------------------------------------

namespace {

const std::vector<int> kEnter = {KEY_ENTER}, kEsc = {KEY_ESC};

struct EscCase {
    const char *what;
    void (*list)();
    const char *file;
    std::vector<int> keys;
    bool asked;  // the question was shown
    bool saved;  // the file changed
};

}  // namespace

TEST_F(Nav, EscLeavesWithoutSaving) {
    const std::vector<int> gold = Times(KEY_DOWN, 6) + kEnter + Typed("5000") + kEnter;
    const std::vector<int> loan = std::vector<int>{KEY_DOWN, KEY_ENTER} + Typed("77") + kEnter;
    const std::vector<int> name = kEnter + Typed("Sword") + kEnter;
    const EscCase cases[] = {
        {"list", PlayerEdit, "player/users.dat", kEsc, false, false},
        {"player unchanged", PlayerEdit, "player/users.dat", kEnter + kEsc + kEsc, false, false},
        {"player yes", PlayerEdit, "player/users.dat", kEnter + gold + kEsc + Typed("y") + kEsc,
         true, false},
        {"player no, then Q", PlayerEdit, "player/users.dat",
         kEnter + gold + kEsc + Typed("xn") + Typed("q") + kEsc, true, true},
        {"bank unchanged", EditBank, "player/bank.dat", kEnter + kEsc + kEsc, false, false},
        {"bank yes", EditBank, "player/bank.dat", kEnter + loan + kEsc + Typed("Y") + kEsc, true,
         false},
        {"bank no, then Q", EditBank, "player/bank.dat",
         kEnter + loan + kEsc + Typed("N") + Typed("q") + kEsc, true, true},
        {"slots unchanged", ItemsEdit, "player/items.dun", kEnter + kEsc + kEsc, false, false},
        {"slots yes", ItemsEdit, "player/items.dun",
         kEnter + kEnter + name + Typed("q") + kEsc + Typed("y") + kEsc, true, false},
        {"slots no, then Q", ItemsEdit, "player/items.dun",
         kEnter + kEnter + name + Typed("q") + kEsc + Typed("n") + Typed("q") + kEsc, true, true},
        {"item form puts the slot back", ItemsEdit, "player/items.dun",
         kEnter + kEnter + name + kEsc + Typed("y") + Typed("q") + kEsc, true, false},
        {"item form no, then Q", ItemsEdit, "player/items.dun",
         kEnter + kEnter + name + kEsc + Typed("n") + Typed("qq") + kEsc, true, true},
        {"item form unchanged", ItemsEdit, "player/items.dun",
         kEnter + kEnter + kEsc + Typed("q") + kEsc, false, false},
        {"picker closed with Esc", ItemsEdit, "player/items.dun",
         kEnter + kEnter +
             std::vector<int>{KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_ESC, KEY_DOWN, KEY_DOWN, KEY_ENTER,
                              KEY_END, KEY_ESC} +
             Typed("qq") + kEsc,
         false, false},
    };
    for (const EscCase &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        dir.Write("player/users.dat", PlayerFile(3));
        dir.Write("player/bank.dat", BankFile(3));
        dir.Write("player/items.dun", ItemsFile(3));
        const auto before = dir.Read(c.file);
        IoSpy::Install();
        ScriptViews(c.keys);
        c.list();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        EXPECT_EQ(ScrDepth(), 0);
        bool asked = false;
        for (const auto &v : Views())
            asked = asked || VText(v, 22, 2, 28) == "Leave without saving? (Y/N)";
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(dir.Read(c.file) != before, c.saved);
        if (!c.saved) {
            EXPECT_EQ(IoSpy::writes, 0);
        }
    }
}

// While the question waits, only Y, N and Esc answer it; N and Esc leave the form as it was,
// and nothing reaches the file until Q.
TEST_F(Nav, NoStaysInTheForm) {
    dir.Write("player/users.dat", PlayerFile(3));
    const auto before = dir.Read("player/users.dat");
    KeyDriver d([] { EnterPlayer(0); });
    d.Press(Times(KEY_DOWN, 6) + kEnter + Typed("5000") + kEnter);
    const auto form = Snapshot();
    EXPECT_EQ(Text(10, 16, 19), "5000");
    d.Press(KEY_ESC);
    const auto asking = Snapshot();
    EXPECT_EQ(Text(22, 2, 28), "Leave without saving? (Y/N)");
    EXPECT_EQ(Attr(22, 2), ATTR_YELLOW);
    d.Press(KEY_ENTER);
    EXPECT_EQ(Snapshot(), asking) << "Enter does not answer";
    d.Press(KEY_ESC);
    EXPECT_EQ(Snapshot(), form) << "Esc answers N";
    d.Press(KEY_ESC);
    EXPECT_EQ(Snapshot(), asking);
    d.Press('n');
    EXPECT_EQ(Snapshot(), form);
    EXPECT_EQ(dir.Read("player/users.dat"), before) << "nothing written before Q";
    d.Press('q');
    EXPECT_TRUE(d.Done());
    const auto after = dir.Read("player/users.dat");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.gold"), after.data()), 5000);
}

// ---- help, where you are, row 24 --------------------------------------------------------

namespace {

// Views in which the help window shows.
bool HelpShown(const std::vector<unsigned char> &v) {
    for (int r = 4; r <= 19; r++)
        if (VText(v, r, 0, 79).find("Any key closes this window.") != std::string::npos)
            return true;
    return false;
}

}  // namespace

// F1 and ? show the screen's keys over it; any key takes the window away and the screen is
// back exactly, in every list, form and picker; nothing is drawn on row 24.
TEST_F(Nav, HelpWindowEverywhere) {
    dir.Write("player/users.dat", PlayerFile(3));
    dir.Write("player/bank.dat", BankFile(3));
    dir.Write("player/items.dun", ItemsFile(3));
    struct Case {
        const char *what;
        void (*list)();
        std::vector<int> to;    // keys that reach the screen
        std::vector<int> back;  // keys that leave it all
        const char *line;       // a line of its help
    };
    const std::vector<int> q = {'q'};
    const Case cases[] = {
        {"player list", PlayerEdit, {}, q, "/            find a name"},
        {"player form", PlayerEdit, kEnter, Typed("qq"), "Left/Right   move to the other column"},
        {"bank form", EditBank, kEnter, Typed("qq"), "Esc          go back to the list without"},
        {"slot list", ItemsEdit, kEnter, Typed("qq"), "Enter        edit the highlighted slot"},
        {"item form", ItemsEdit, kEnter + kEnter, Typed("qqq"), "Esc          put the slot back"},
        {"picker", ItemsEdit, kEnter + kEnter + std::vector<int>{KEY_DOWN, KEY_ENTER},
         kEsc + Typed("qqq"), "Esc          close the list without choosing"},
    };
    for (const Case &c : cases) {
        for (int help_key : {KEY_F1, int{'?'}}) {
            SCOPED_TRACE(std::string(c.what) + (help_key == '?' ? " ?" : " F1"));
            ResetScreen();
            ScriptViews(c.to + std::vector<int>{help_key, 'z'} + c.back);
            c.list();
            ASSERT_EQ(ViewKeysLeft(), 0u);
            const size_t at = c.to.size();
            const auto &before = Views()[at];
            const auto &help = Views()[at + 1];
            EXPECT_FALSE(HelpShown(before));
            EXPECT_TRUE(HelpShown(help));
            bool has_line = false;
            for (int r = 4; r <= 19; r++)
                has_line = has_line || VText(help, r, 0, 79).find(c.line) != std::string::npos;
            EXPECT_TRUE(has_line) << c.line;
            EXPECT_EQ(ViewState().depth[at + 1], ViewState().depth[at] + 1);
            ExpectSameScreen(Views()[at + 2], before, "after the help window");
            for (const auto &v : Views()) EXPECT_EQ(VText(v, 24, 0, 79), std::string(80, ' '));
        }
    }
}

namespace {

// The lines of the help window on the screen now, trailing blanks cut (none: no window).
std::vector<std::string> HelpLines() {
    // The window is known by its title on its top border.
    const size_t title = Text(4).find("\xC9\xCD Keys ");
    if (title == std::string::npos) return {};
    const int left = static_cast<int>(title);
    int right = -1, bottom = -1;
    for (int c = left + 1; c < SCR_COLS && right < 0; c++)
        if (Text(4, c, c) == "\xBB") right = c;
    if (left < 0 || right < 0) return {};
    for (int r = 5; r < SCR_ROWS && bottom < 0; r++)
        if (Text(r, left, left) == "\xC8") bottom = r;
    std::vector<std::string> lines;
    for (int r = 5; r <= bottom - 3; r++) {
        std::string t = Text(r, left + 2, right - 2);
        t.erase(t.find_last_not_of(' ') + 1);
        lines.push_back(t);
    }
    return lines;
}

}  // namespace

// Each screen's help window tells each of its keys once, in the words of its key rows and of
// the moving keys as its entries stand (one column, two columns, pages).
TEST_F(Nav, HelpWindowsTellEachKeyOnce) {
    dir.Write("player/users.dat", PlayerFile(3));
    dir.Write("player/bank.dat", BankFile(3));
    dir.Write("player/items.dun", ItemsFile(3));
    const std::string f1 = "F1 or ?      this help";
    struct Case {
        const char *what;
        void (*list)();
        std::vector<int> to;  // keys that reach the screen
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"player list",
         PlayerEdit,
         {},
         {"Up/Down      move one record", "PgUp/PgDn    move one page of 16 records",
          "Home/End     first or last record", "Enter        open the highlighted record",
          "/            find a name (part of it, any case, accents ignored) or #N",
          "n or F3      find the same text again, after the highlight",
          "f            filter, every condition holding: level>=120 class=Mage|Cleric",
          "             numbers: = != < <= > >=  texts: = != ~\"of the\"  bits: ~ !~",
          "s            sort: level, or -gold for largest first (empty: file order)",
          "g            chart of the records listed: class, level, gold by class",
          "Q or Esc     main menu; Esc also stops a long find, filter, sort or chart", f1}},
        {"player form",
         PlayerEdit,
         kEnter,
         {"Up/Down      move to the value above or below", "Left/Right   move to the other column",
          "PgUp/PgDn    other column, then the first or last value",
          "Home/End     first or last value",
          "Enter        type a new value (Esc, Enter or an arrow ends it)",
          "Q            save the player and go back to the list",
          "Esc          go back to the list without saving",
          "M            every member of the player, with its value", f1}},
        {"bank form",
         EditBank,
         kEnter,
         {"Up/Down      move to the value above or below", "PgUp/Home    first value",
          "PgDn/End     last value",
          "Enter        type a new value (Esc, Enter or an arrow ends it)",
          "Q            save the account and go back to the list",
          "Esc          go back to the list without saving",
          "M            every member of the account, with its value", f1}},
        {"slot list",
         ItemsEdit,
         kEnter,
         {"Up/Down      move to the slot above or below", "PgUp/Home    first slot",
          "PgDn/End     last slot", "Enter        edit the highlighted slot",
          "C            copy the highlighted slot",
          "V            paste the copied slot over the highlighted one",
          "Del          empty the highlighted slot",
          "Q            save the owner's items and go back to the list",
          "Esc          go back to the list without saving",
          "M            the owner's name and every member of the slot", f1}},
        {"item form",
         ItemsEdit,
         kEnter + kEnter,
         {"Up/Down      move to the line above or below", "PgUp/Home    first line",
          "PgDn/End     last line", "Enter        type a new value, or choose one from a list",
          "Q            keep the changes and go back to the slots",
          "Esc          put the slot back as it was and go back",
          "M            the owner's name and every member of the slot", f1}},
        {"affect picker (one column)",
         ItemsEdit,
         kEnter + kEnter + std::vector<int>{KEY_DOWN, KEY_ENTER},
         {"Up/Down      move to the entry above or below", "PgUp/Home    first entry",
          "PgDn/End     last entry", "Enter        choose the highlighted entry",
          "Esc          close the list without choosing", f1}},
        {"type picker (two columns)",
         ItemsEdit,
         kEnter + kEnter + Times(KEY_DOWN, 3) + kEnter,
         {"Up/Down      move to the entry above or below", "Left/Right   move to the other column",
          "PgUp/PgDn    other column, then the first or last entry",
          "Home/End     first or last entry", "Enter        choose the highlighted entry",
          "Esc          close the list without choosing", f1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        KeyDriver d(c.list);
        d.Press(c.to);
        EXPECT_EQ(HelpLines(), std::vector<std::string>{}) << "no window before F1";
        d.Press(KEY_F1);
        EXPECT_EQ(HelpLines(), c.lines);
    }
}

// A help of more lines than the window's 12 rows scrolls: every line can be reached, a
// shorter line leaves nothing of a longer one, and any other key closes it.
TEST_F(Nav, LongHelpScrolls) {
    std::vector<std::string> text;
    for (int k = 0; k < 15; k++)
        text.push_back("key " + std::to_string(k) + std::string(k % 3 * 9, '*'));
    ResetScreen();
    const auto before = Snapshot();
    ScriptViews({KEY_DOWN, KEY_END, KEY_DOWN, KEY_PGUP, KEY_UP, 'z'});
    ShowHelp(text);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    ExpectSameScreen(Snapshot(), before, "after the help window");
    struct Step {
        int first;  // the line on the window's first row
    } steps[] = {{0}, {1}, {3}, {3}, {0}, {0}};
    const auto &v = Views();
    ASSERT_EQ(v.size(), std::size(steps));
    for (size_t i = 0; i < v.size(); i++) {
        SCOPED_TRACE("view " + std::to_string(i));
        int left = -1;
        for (int c = 0; c < SCR_COLS && left < 0; c++)
            if (VText(v[i], 5, c, c + 3) == "key ") left = c;
        ASSERT_GE(left, 0);
        for (int r = 0; r < 12; r++) {
            const std::string &want = text[static_cast<size_t>(steps[i].first + r)];
            EXPECT_EQ(VText(v[i], 5 + r, left, left + static_cast<int>(want.size())), want + " ");
        }
        EXPECT_NE(VText(v[i], 18, 0, 79).find("more lines; any other key closes."),
                  std::string::npos);
    }
}

// The help and members windows are one text window: it is drawn over the screen and puts
// the screen back byte for byte and the save stack as deep, also when the stack is full
// and the screen cannot be saved on it.
TEST_F(Nav, TextWindowsPutTheScreenBack) {
    const std::vector<std::string> lines = {"one", "two"};
    struct Case {
        const char *what;
        std::function<void()> show;
        int closes;
        int top;            // the window's top border
        std::string title;  // on it
    };
    const Case cases[] = {
        {"help", [&lines] { ShowHelp(lines); }, 'z', 4, " Keys "},
        {"members", [&lines] { ShowMembers("Members: x", lines); }, KEY_ESC, 3, " Members: x "},
    };
    for (const Case &c : cases)
        for (int depth : {0, SCR_STACK_MAX}) {
            SCOPED_TRACE(std::string(c.what) + " depth " + std::to_string(depth));
            ResetScreen();
            for (int k = 0; k < depth; k++) ScrPush();
            PatternScreen();
            const auto before = Snapshot();
            KeyDriver d(c.show);
            EXPECT_NE(Text(c.top).find(c.title), std::string::npos) << "the window shows";
            EXPECT_NE(Text(c.top + 2).find("two"), std::string::npos) << "with its lines";
            d.Press(c.closes);
            EXPECT_TRUE(d.Done());
            EXPECT_EQ(Snapshot(), before);
            EXPECT_EQ(ScrDepth(), depth);
        }
}

// The deepest road, from the menu to a picker's help window, stays within the save stack.
TEST_F(Nav, HelpOnTheDeepestRoad) {
    dir.Write("player/items.dun", ItemsFile(3));
    ScriptViews(
        std::vector<int>{'i', KEY_ENTER, KEY_ENTER, KEY_DOWN, KEY_ENTER, KEY_F1, 'z', KEY_ESC} +
        Typed("qqqq"));
    EXPECT_EQ(RunMenu(), 0);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_TRUE(HelpShown(Views()[6]));
    EXPECT_EQ(ViewState().depth[6], 5);
    EXPECT_LE(ViewState().depth[6], SCR_STACK_MAX);
}

// Each form and the slot list show on the list box's border which file and record they edit.
TEST_F(Nav, FormsShowTheirRecord) {
    dir.Write("player/users.dat", PlayerFile(3));
    dir.Write("player/bank.dat", BankFile(3));
    dir.Write("player/items.dun", ItemsFile(3));
    struct Case {
        void (*list)();
        std::vector<int> keys;
        size_t at;  // the key at which the form shows
        std::string where;
    };
    const Case cases[] = {
        {PlayerEdit, {KEY_DOWN, KEY_ENTER, 'q', 'q'}, 2, " player/users.dat #1 "},
        {EditBank, {KEY_DOWN, KEY_DOWN, KEY_ENTER, 'q', 'q'}, 3, " player/bank.dat #2 "},
        {ItemsEdit, {KEY_DOWN, KEY_ENTER, 'q', 'q'}, 2, " player/items.dun #1 "},
        {ItemsEdit,
         {KEY_DOWN, KEY_ENTER, KEY_END, KEY_ENTER, 'q', 'q', 'q'},
         4,
         " player/items.dun #1 slot 18 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        ResetScreen();
        ScriptViews(c.keys);
        c.list();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        EXPECT_EQ(Border(Views()[c.at]), BorderWith(c.where));
        EXPECT_EQ(Border(Views().back()), BorderWith(Place(1 + (c.list == EditBank), 3)));
    }
}

// ---- the bank list only reads the player file ---------------------------------------

namespace {

int g_users_mode = -1;

// The access mode of the descriptor that holds player/users.dat open, noted at a key.
void NoteUsersMode(size_t, int) {
    if (g_users_mode < 0) {
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(e.path(), ec);
            if (ec || target.filename() != "users.dat") continue;
            std::FILE *f =
                std::fopen(("/proc/self/fdinfo/" + e.path().filename().string()).c_str(), "r");
            char line[128];
            while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
                if (std::strncmp(line, "flags:", 6) == 0)
                    g_users_mode = static_cast<int>(std::strtol(line + 6, nullptr, 8) & O_ACCMODE);
            if (f != nullptr) std::fclose(f);
        }
    }
}

}  // namespace

TEST_F(Nav, BankListOpensThePlayerFileReadOnly) {
    dir.Write("player/users.dat", PlayerFile(3));
    dir.Write("player/bank.dat", BankFile(3));
    using List = void (*)();
    for (auto [list, mode] :
         {std::pair<List, int>{EditBank, O_RDONLY}, std::pair<List, int>{PlayerEdit, O_RDWR}}) {
        ResetScreen();
        g_users_mode = -1;
        ScriptViews({KEY_ENTER, 'q', 'q'}, NoteUsersMode);
        list();
        EXPECT_EQ(g_users_mode, mode);
    }
}

// ---- no typed character is left beside a shorter value -------------------------------

TEST_F(Nav, NoStaleTextAfterALineInput) {
    // A 14-digit Gold is refused: the old value shows, and nothing of the digits.
    dir.Write("player/users.dat", PlayerFile(3));
    ScriptViews(Times(KEY_DOWN, 6) + kEnter + Typed("48888117777777") + kEnter + Typed("q"));
    EnterPlayer(0);
    EXPECT_EQ(VText(Views().back(), 10, 16, 39), "1234" + std::string(20, ' '));
    EXPECT_EQ(VText(Views().back(), 10, 40, 45), "Hunger");

    // The item form's 23-cell field: a long number is shown in its few digits.
    ResetScreen();
    DisplayPlayerEdit();
    Rec si(ItemMembers());
    ScriptViews(Times(KEY_DOWN, 4) + kEnter + Typed("7000 and then some text") + kEnter +
                Typed("q"));
    EditTheItem(si.b.data(), 0);
    EXPECT_EQ(VText(Views().back(), 8, 16, 39), "7000" + std::string(20, ' '));

    // The bank form's field: a level typed with nine digits is refused; the old value shows.
    ResetScreen();
    DisplayPlayerEdit();
    dir.Write("player/bank.dat", BankFile(3));
    ScriptViews(Times(KEY_DOWN, 3) + kEnter + Typed("123456789") + kEnter + Typed("q"));
    EditAccount(0);
    EXPECT_EQ(VText(Views().back(), 8, 24, 39), "-1" + std::string(14, ' '));
}

// The find looks at the owner name in the items list and at the player name in the bank
// list, as in the player list.
TEST_F(Nav, FindInTheItemsAndBankLists) {
    dir.Write("player/items.dun", ItemsFile(20));
    dir.Write("player/users.dat", NamedPlayers(20, {{12, "Kw\x84k"}}));
    dir.Write("player/bank.dat", BankFile(20));
    struct Case {
        void (*list)();
        std::string text;
        int found;
    };
    const Case cases[] = {{ItemsEdit, "owner17", 17}, {ItemsEdit, "#9", 9}, {EditBank, "kwak", 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ResetScreen();
        ScriptViews(std::vector<int>{'/'} + Typed(c.text) + std::vector<int>{KEY_ENTER, 'q'});
        c.list();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        EXPECT_EQ(Border(Views().back()), BorderWith(Place(c.found, 20)));
        EXPECT_EQ(BarRow(Views().back()), 4);
    }
}

// ---- the selection routine, one key at a time ----------------------------------------

namespace {

// The state of a small screen of the test's own: what its keys did.
struct Counted : SelectContext {
    int hits = 0;
};

SelectAction Count(Selection &s) {
    SelectState<Counted>(s).hits++;
    return SEL_STAY;
}

const SelectKey counted_keys[] = {
    {'x', true, Count, "X            count"},
    {KEY_F3, false, Count, ToldWith{'x'}},
    {'q', true, SelectLeave, "Q            leave"},
};

const FIELDS two_columns[] = {{"a", 4, 3}, {"b", 5, 3}, {"c", 4, 40}};

}  // namespace

// A key in, an action out: the moves, the screen's own keys on its typed state (a letter in
// either case, a key told on another's line), and the key that leaves.
TEST(SelectStep, OneKeyInOneActionOut) {
    ResetScreen();
    Counted c;
    Selection s;
    s.count = 3;
    SelectKeys(s, counted_keys);
    s.ctx = &c;
    SelectStart(s);
    struct Step {
        int key;
        SelectAction act;
        int64_t cur;
        int hits;
    };
    const Step steps[] = {
        {KEY_DOWN, SEL_STAY, 1, 0}, {KEY_DOWN, SEL_STAY, 2, 0}, {KEY_DOWN, SEL_STAY, 2, 0},
        {'X', SEL_STAY, 2, 1},      {KEY_F3, SEL_STAY, 2, 2},   {KEY_HOME, SEL_STAY, 0, 2},
        {'y', SEL_STAY, 0, 2},      {'Q', SEL_LEAVE, 0, 2},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(::testing::Message() << "key 0x" << std::hex << st.key);
        EXPECT_EQ(SelectStep(s, st.key), st.act);
        EXPECT_EQ(s.cur, st.cur);
        EXPECT_EQ(c.hits, st.hits);
    }
}

// The help lines: the moving keys as the entries stand, the rows' lines in their order (a
// key told on another's line adds none), F1's last.
TEST(SelectStep, HelpIsMadeFromTheRows) {
    const std::vector<std::string> own = {"X            count", "Q            leave",
                                          "F1 or ?      this help"};
    struct Case {
        const char *what;
        const FIELDS *places;
        bool pages;
        std::vector<std::string> moves;
    };
    const Case cases[] = {
        {"one column",
         nullptr,
         false,
         {"Up/Down      move to the thing above or below", "PgUp/Home    first thing",
          "PgDn/End     last thing"}},
        {"two columns",
         two_columns,
         false,
         {"Up/Down      move to the thing above or below", "Left/Right   move to the other column",
          "PgUp/PgDn    other column, then the first or last thing",
          "Home/End     first or last thing"}},
        {"pages",
         nullptr,
         true,
         {"Up/Down      move one thing", "PgUp/PgDn    move one page of 16 things",
          "Home/End     first or last thing"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Selection s;
        s.count = 3;
        s.rows = 16;
        s.places = c.places;
        s.page_by_rows = c.pages;
        s.noun = "thing";
        SelectKeys(s, counted_keys);
        std::vector<std::string> want = c.moves;
        want.insert(want.end(), own.begin(), own.end());
        EXPECT_EQ(SelectHelp(s), want);
    }
}

// A key without a line, or told on the line of a key that has none, cannot reach a help
// window.
TEST(SelectStepDeathTest, AKeyWithoutALine) {
    static const SelectKey told_with_none[] = {
        {'x', true, Count, "X            count"},
        {KEY_F3, false, Count, ToldWith{'n'}},
    };
    static const SelectKey no_line[] = {{'x', true, Count, nullptr}};
    Selection s;
    SelectKeys(s, told_with_none);
    EXPECT_DEATH(SelectHelp(s), "told with key 0x6e");
    SelectKeys(s, no_line);
    EXPECT_DEATH(SelectHelp(s), "key 0x78 has no line");
}
