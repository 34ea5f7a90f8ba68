// Filters and orders in the record lists: the entries they leave and every move among
// them, the borders, find and #N among matches, nothing matching, faults, records edited
// or appended while the list is open, Esc during a long filter, and sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "edfix.h"
#include "editor/listview.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"
#include "screen/keydec.h"

using namespace qeltest;

namespace {

class ListFilter : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        IoSpy::Install();
    }
    void TearDown() override {
        IoSpy::Remove();
        ScrSetClock(nullptr);
        ScrSetDelay(nullptr);
        ResetScreen();
    }
    TempDir dir;
};

// Player i: level i % 4, gold (i * 37) % 11 (so golds repeat), the fixture's name.
Rec Player(int i) {
    Rec p = FixPlayer(i);
    p.Set("data.level", i % 4).Set("data.gold", (i * 37) % 11);
    return p;
}

std::vector<unsigned char> Players(int n) {
    std::vector<unsigned char> all;
    for (int i = 0; i < n; i++) {
        const auto img = PlayerImage(Player(i));
        all.insert(all.end(), img.begin(), img.end());
    }
    return all;
}

std::string LineOf(int i) {
    return "Player" + std::to_string(i) + " [Title" + std::to_string(i) + "] Lvl " +
           std::to_string(i % 4) + " Class " + kClass[1 + i % 5];
}

std::string Bottom(const std::vector<unsigned char> &v) { return VText(v, 20, 1, 78); }
std::string Top(const std::vector<unsigned char> &v) { return VText(v, 3, 1, 78); }
std::string HelpLine(const std::vector<unsigned char> &v) { return VText(v, 22, 2, 77); }

// The top border between its corners with text from column 2.
std::string TopWith(const std::string &text) {
    std::string s(78, '\xCD');
    s.replace(1, text.size(), text);
    return s;
}

// " #rec, place of n ", as a filtered list's bottom border shows where the bar is.
std::string Among(int64_t rec, int64_t place, int64_t n) {
    return " #" + std::to_string(rec) + ", " + std::to_string(place) + " of " + std::to_string(n) +
           " ";
}

std::string Padded(const std::string &s) { return s + std::string(76 - s.size(), ' '); }

std::vector<int> Keys(std::initializer_list<int> k) { return std::vector<int>(k); }

std::vector<int> Pasted(std::vector<int> keys) {
    for (int &k : keys) k |= KEYDEC_PASTED;
    return keys;
}

std::vector<int> Prompt(char key, const std::string &text) {
    return std::vector<int>{key} + Typed(text) + Keys({KEY_ENTER});
}

// Moves among the matches of "level!=1", in file order or sorted by "-gold", and among
// every record sorted, on files of 1, 16, 17 and many records: the bar stands on the
// record a model of the moves says, its row shows that record, and the rows show a run
// of the list in its order.
TEST_F(ListFilter, MovesAmongMatches) {
    const std::vector<std::vector<int>> moves = {
        {},
        {KEY_DOWN},
        {KEY_UP},
        Times(KEY_DOWN, 20),
        {KEY_END},
        {KEY_END, KEY_UP},
        {KEY_END, KEY_DOWN},
        {KEY_PGDN},
        {KEY_PGDN, KEY_PGDN, KEY_UP},
        {KEY_END, KEY_HOME},
        {KEY_END, KEY_PGUP},
        Times(KEY_DOWN, 17) + Times(KEY_UP, 3),
    };
    struct View {
        std::vector<int> keys;
        std::string top;
        bool filtered, sorted;
    };
    const View views[] = {
        {Prompt('f', "level!=1"), " Filter: level!=1 ", true, false},
        {Prompt('f', "level!=1") + Prompt('s', "-gold"), " Filter: level!=1  Sort: -gold ", true,
         true},
        {Prompt('s', "-gold"), " Sort: -gold ", false, true},
    };
    for (int n : {1, 16, 17, 100}) {
        dir.Write("player/users.dat", Players(n));
        for (const View &view : views) {
            std::vector<int> list;
            for (int i = 0; i < n; i++)
                if (!view.filtered || i % 4 != 1) list.push_back(i);
            if (view.sorted)
                std::stable_sort(list.begin(), list.end(), [](int a, int b) {
                    return Player(a).Get("data.gold") > Player(b).Get("data.gold");
                });
            const int size = static_cast<int>(list.size());
            for (const auto &m : moves) {
                SCOPED_TRACE(view.top + ", records " + std::to_string(n) + ", keys " +
                             std::to_string(m.size()));
                int cur = 0;
                for (int k : m) {
                    if (k == KEY_DOWN) cur = std::min(cur + 1, size - 1);
                    if (k == KEY_UP) cur = std::max(cur - 1, 0);
                    if (k == KEY_END) cur = size - 1;
                    if (k == KEY_HOME) cur = 0;
                    if (k == KEY_PGDN) cur = std::min(cur + 16, size - 1);
                    if (k == KEY_PGUP) cur = std::max(cur - 16, 0);
                }
                ResetScreen();
                ScriptViews(view.keys + m + Keys({'q'}));
                PlayerEdit();
                const auto &v = Views().back();
                const int rec = list[static_cast<size_t>(cur)];
                EXPECT_EQ(Bottom(v), BorderWith(Among(rec, cur + 1, size)));
                EXPECT_EQ(Top(v), TopWith(view.top));
                const int bar = BarRow(v);
                ASSERT_GE(bar, 4);
                EXPECT_EQ(VText(v, bar, 3, 78), Padded(LineOf(rec)));
                // The rows, from the first, show entries of the list one after the other.
                const std::string first = VText(v, 4, 3, 78);
                const auto at = std::find(list.begin(), list.end(), std::stoi(first.substr(6)));
                ASSERT_NE(at, list.end()) << first;
                for (int r = 4; r <= 19; r++) {
                    const auto i = at - list.begin() + (r - 4);
                    const std::string want = i < size ? Padded(LineOf(list[static_cast<size_t>(i)]))
                                                      : std::string(76, ' ');
                    EXPECT_EQ(VText(v, r, 3, 78), want) << "row " << r;
                }
            }
        }
    }
}

// An empty file: f and s open nothing, the screen stays as it is.
TEST_F(ListFilter, EmptyFileTakesNoFilter) {
    dir.Write("player/users.dat", {});
    ScriptViews(Keys({'f', 's', 'q'}));
    PlayerEdit();
    ASSERT_EQ(Views().size(), 3u);
    EXPECT_EQ(Views()[1], Views()[0]);
    EXPECT_EQ(Views()[2], Views()[0]);
}

// The prompt, faults, nothing matching, and taking the filter away.
TEST_F(ListFilter, PromptFaultsAndNothingMatching) {
    dir.Write("player/users.dat", Players(40));
    struct Case {
        std::vector<int> keys;
        std::string help;    // the help line after the keys ("" the designed one)
        int help_attr;       // its attribute
        std::string bottom;  // the bottom border's text
        std::string top;     // the top border's text ("" bare)
    };
    const std::string designed =
        "<Enter> Edit Player <Up Arrow> Scroll up <Down Arrow> Scroll Down <Q> Quit";
    const Case cases[] = {
        // the prompt in yellow, what is typed in the bar's colours
        {{'f'}, "Filter: ", 14, Place(0, 40), ""},
        {Prompt('f', "level=2"), designed, 7, Among(2, 1, 10), " Filter: level=2 "},
        {Prompt('f', "level=99"), "Nothing matches: level=99", 12, Place(0, 40), ""},
        {Prompt('f', "levle=2"), "No member \"levle\" in these records; nearest is \"level\".", 12,
         Place(0, 40), ""},
        {Prompt('f', "class~Mage"), "\"class\" is a code: use = != < <= > or >=.", 12, Place(0, 40),
         ""},
        // a fault or no match leaves the filter that was on
        {Prompt('f', "level=2") + Keys({KEY_DOWN}) + Prompt('f', " x=1"),
         "No member \"x\" in these records.", 12, Among(6, 2, 10), " Filter: level=2 "},
        {Prompt('f', "level=2") + Keys({KEY_DOWN}) + Prompt('f', " gold>99"),
         "Nothing matches: level=2 gold>99", 12, Among(6, 2, 10), " Filter: level=2 "},
        // the prompt holds the filter: Enter applies it again, Backspace edits it, Esc
        // leaves it, an empty prompt takes it away with the bar on the same record
        {Prompt('f', "level=2") + Keys({KEY_DOWN, 'f'}), "Filter: level=2", 14, Among(6, 2, 10),
         " Filter: level=2 "},
        {Prompt('f', "level=2") + Keys({KEY_DOWN, 'f', KEY_ENTER}), designed, 7, Among(2, 1, 10),
         " Filter: level=2 "},
        {Prompt('f', "level=2") + Keys({'f', KEY_BACKSPACE}) + Typed("3") + Keys({KEY_ENTER}),
         designed, 7, Among(3, 1, 10), " Filter: level=3 "},
        {Prompt('f', "level=2") + Keys({'F'}) + Typed(" gold>5") + Keys({KEY_ESC}), designed, 7,
         Among(2, 1, 10), " Filter: level=2 "},
        {Prompt('f', "level=2") + Keys({KEY_DOWN, 'f'}) + Times(KEY_BACKSPACE, 7) +
             Keys({KEY_ENTER}),
         designed, 7, Place(6, 40), ""},
        {Prompt('f', "level=2 gold>5"), designed, 7, Among(2, 1, 5), " Filter: level=2 gold>5 "},
        // a filter pasted into the prompt, the paste's Enter staying in the prompt
        {Keys({'f'}) + Pasted(Typed("level=2") + Keys({KEY_ENTER})) + Keys({KEY_ENTER}), designed,
         7, Among(2, 1, 10), " Filter: level=2 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("keys " + std::to_string(c.keys.size()) + " help " + c.help);
        ResetScreen();
        // Where the keys end in the prompt, the q is typed there and the script runs dry.
        ScriptViews(c.keys + Keys({'q'}));
        ExpectDry();
        try {
            PlayerEdit();
        } catch (const ScriptDry &) {
        }
        const auto &v = Views().back();
        EXPECT_EQ(HelpLine(v), Padded(c.help));
        EXPECT_EQ(VAttr(v, 22, 2), c.help_attr);
        EXPECT_EQ(Bottom(v), BorderWith(c.bottom));
        EXPECT_EQ(Top(v), c.top.empty() ? std::string(78, '\xCD') : TopWith(c.top));
    }
}

// A long filter is cut with "..." on the top border, the order shown after it.
TEST_F(ListFilter, TopBorderCutsALongFilter) {
    dir.Write("player/users.dat", Players(40));
    const std::string longf = "level!=1 level!=3 gold>=0 gold<=100 class!=Cleric name~player";
    ScriptViews(Prompt('f', longf) + Prompt('s', "-gold") + Keys({'q'}));
    PlayerEdit();
    const std::string top = Top(Views().back());
    const std::string tail = "...  Sort: -gold ";
    EXPECT_EQ(top.substr(0, 10), "\xCD Filter: ");
    EXPECT_EQ(top.substr(77 - tail.size(), tail.size()), tail) << top;
    EXPECT_EQ(top.substr(10, 20), longf.substr(0, 20));
    EXPECT_EQ(top.back(), '\xCD');
}

// A filter longer than the prompt's field, pasted: the field scrolls to show its end with
// the cursor after it, the whole text is applied (its last condition decides), the
// prompt opened again shows its end to be edited, and the prompt takes 255 characters,
// no more. The find prompt's field, too, runs to the end of the help line.
TEST_F(ListFilter, ALongFilterIsTakenWholeInAScrollingField) {
    dir.Write("player/users.dat", Players(40));
    auto filler = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += "gold>=0 ";
        return s;
    };
    const std::string f200 = " " + filler(24) + "level=2";  // 200 characters
    const std::string f255 = filler(31) + "level=2";        // 255
    ASSERT_EQ(f200.size(), 200u);
    ASSERT_EQ(f255.size(), 255u);
    const std::string shown200 = f200.substr(f200.size() - 67) + " ";
    struct Case {
        const char *what;
        std::vector<int> keys;  // after the paste's Enter, then q
        std::string field;      // the help line's columns 10 to 77 as the paste's Enter is read
        int cursor;             // its column then
        std::string top;        // the top border afterwards
        std::string bottom;
    } cases[] = {
        {"200 pasted", Keys({'f'}) + Pasted(Typed(f200)) + Keys({KEY_ENTER}), shown200, 77,
         " Filter: " + f200.substr(1, 76 - 9 - 4) + "... ", Among(2, 1, 10)},
        {"255 taken, what follows dropped",
         Keys({'f'}) + Pasted(Typed(f255 + " level=3")) + Keys({KEY_ENTER}),
         f255.substr(f255.size() - 67) + " ", 77, " Filter: " + f255.substr(0, 63) + "... ",
         Among(2, 1, 10)},
        {"opened again: its end shown, edited at the end",
         Keys({'f'}) + Pasted(Typed(f200)) + Keys({KEY_ENTER, 'f', KEY_BACKSPACE}) + Typed("3") +
             Keys({KEY_ENTER}),
         f200.substr(f200.size() - 67, 66) + "3 ", 77, " Filter: " + f200.substr(1, 63) + "... ",
         Among(3, 1, 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        std::vector<int> keys = c.keys + Keys({'q'});
        size_t enter = keys.size() - 2;  // the last Enter: the prompt's
        ScriptViews(keys, [&](size_t k, int) {
            if (k != enter) return;
            int r = 0, col = 0;
            ScrGetCur(r, col, 0);
            EXPECT_EQ(r, 22);
            EXPECT_EQ(col, c.cursor);
        });
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &at_enter = Views()[enter];
        EXPECT_EQ(VText(at_enter, 22, 2, 9), "Filter: ");
        EXPECT_EQ(VText(at_enter, 22, 10, 77), c.field);
        EXPECT_TRUE(GridIs(at_enter, {22, 10, 22, 77}, {}, {"H"}));
        const auto &after = Views().back();
        EXPECT_EQ(Top(after), TopWith(c.top));
        EXPECT_EQ(Bottom(after), BorderWith(c.bottom));
    }
    // The find field: the 40 cells after its label, every one of them typed into.
    ResetScreen();
    const std::string forty(40, 'y');
    ScriptViews(Keys({'/'}) + Typed(forty + "zz") + Keys({KEY_ESC, 'q'}));
    PlayerEdit();
    const auto &typed = Views()[Views().size() - 2];
    EXPECT_EQ(VText(typed, 22, 2, 77), "Find name or #number (Esc cancels): " + forty);
    EXPECT_TRUE(GridIs(typed, {22, 38, 22, 77}, {}, {"H"}));
}

// Find and #N among the matches.
TEST_F(ListFilter, FindAndRecordNumberAmongMatches) {
    dir.Write("player/users.dat", Players(40));
    struct Case {
        std::vector<int> keys;
        std::string bottom;
        std::string help;  // "" the designed help line
    };
    const auto filtered = Prompt('f', "level=1|2");  // 1, 2, 5, 6, 9, 10, ... 20 matches
    const Case cases[] = {
        {filtered + Prompt('/', "#6"), Among(6, 4, 20), ""},
        {filtered + Prompt('/', "#7"), Among(1, 1, 20), "Record #7 does not match the filter."},
        {filtered + Prompt('/', "#99"), Among(1, 1, 20),
         "No record #99: player/users.dat holds 40 records."},
        {filtered + Prompt('/', "player3"), Among(30, 16, 20), ""},
        {filtered + Prompt('/', "player3") + Keys({'n'}), Among(33, 17, 20), ""},
        {filtered + Prompt('/', "player3") + Times('n', 5), Among(30, 16, 20), ""},
        {filtered + Prompt('/', "player4"), Among(1, 1, 20),
         "\"player4\" not found among the records listed."},
        {Prompt('s', "-gold") + Prompt('/', "#7"), Among(7, 15, 40), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bottom + c.help);
        ResetScreen();
        ScriptViews(c.keys + Keys({'q'}));
        PlayerEdit();
        const auto &v = Views().back();
        EXPECT_EQ(Bottom(v), BorderWith(c.bottom));
        if (!c.help.empty()) {
            EXPECT_EQ(HelpLine(v), Padded(c.help));
            EXPECT_EQ(VAttr(v, 22, 2), 12);
        }
    }
}

// A record changed so that it no longer matches stays until the filter is applied again;
// records appended while the list is open are tested when the list reaches them.
TEST_F(ListFilter, ChangedAndAppendedRecords) {
    dir.Write("player/users.dat", Players(20));
    const auto filtered = Prompt('f', "level=3");  // 3, 7, 11, 15, 19
    const size_t after = filtered.size();
    auto change = [this] {
        auto all = Players(20);
        auto p = Player(7);
        p.Set("data.level", 0);
        const auto img = PlayerImage(p);
        std::copy(img.begin(), img.end(), all.begin() + 7 * 144);
        dir.Write("player/users.dat", all);
    };
    // Record 7 changed after the filter: still listed (its line as read when drawn),
    // gone once the filter is applied again.
    ScriptViews(filtered + Keys({KEY_DOWN, KEY_UP, KEY_DOWN, 'f', KEY_ENTER, 'q'}));
    AtKey(after, change);
    PlayerEdit();
    EXPECT_EQ(Bottom(Views()[after + 3]), BorderWith(Among(7, 2, 5)));
    EXPECT_EQ(VText(Views()[after + 3], 5, 3, 21), "Player7 [Title7] Lv");
    EXPECT_EQ(Bottom(Views().back()), BorderWith(Among(3, 1, 4)));

    // Appended records: 23 (level 3) and 24 (level 0); End reaches 23 and only it.
    dir.Write("player/users.dat", Players(20));
    ResetScreen();
    ScriptViews(filtered + Keys({KEY_END, KEY_DOWN, KEY_DOWN, 'q'}));
    AtKey(after, [this] { dir.Write("player/users.dat", Players(25)); });
    PlayerEdit();
    EXPECT_EQ(Bottom(Views()[after + 1]), BorderWith(Among(23, 6, 6)));
    EXPECT_EQ(VText(Views()[after + 1], 9, 3, 10), "Player23");
    EXPECT_EQ(Bottom(Views().back()), BorderWith(Among(23, 6, 6)));

    // Down at the last match reaches an appended match too.
    dir.Write("player/users.dat", Players(20));
    ResetScreen();
    ScriptViews(filtered + Keys({KEY_END, KEY_DOWN, 'q'}));
    AtKey(after + 1, [this] { dir.Write("player/users.dat", Players(28)); });
    PlayerEdit();
    EXPECT_EQ(Bottom(Views().back()), BorderWith(Among(23, 6, 7)));
}

// Records the game appends while a sorted list is open come after the sorted ones, in
// file order (by a number sorted only as far as shown, and by a text all at once), and
// the bar reaches each of them.
TEST_F(ListFilter, RecordsAppendedToASortedListComeLast) {
    for (const char *order : {"-gold", "name"}) {
        SCOPED_TRACE(order);
        dir.Write("player/users.dat", Players(40));
        ResetScreen();
        const auto sorted = Prompt('s', order);
        ScriptViews(sorted + Times(KEY_DOWN, 49) + Keys({'q'}));
        AtKey(sorted.size(), [this] { dir.Write("player/users.dat", Players(50)); });
        PlayerEdit();
        std::vector<int> recs;
        const auto &views = Views();
        for (size_t k = views.size() - 50; k < views.size(); k++) {
            const std::string b = Bottom(views[k]);
            recs.push_back(std::stoi(b.substr(b.find('#') + 1)));
        }
        std::vector<int> want;
        for (int i = 0; i < 40; i++) want.push_back(i);
        if (order[0] == '-')
            std::stable_sort(want.begin(), want.end(),
                             [](int a, int b) { return (a * 37) % 11 > (b * 37) % 11; });
        else
            std::stable_sort(want.begin(), want.end(), [](int a, int b) {
                return "player" + std::to_string(a) < "player" + std::to_string(b);
            });
        for (int i = 40; i < 50; i++) want.push_back(i);
        EXPECT_EQ(recs, want);
        EXPECT_EQ(Bottom(views.back()), BorderWith(Among(49, 50, 50)));
    }
}

long long g_now = 0;
long long StepClock() { return g_now += 100; }
std::vector<std::string> g_lines;
void NoteHelpLine(int) { g_lines.push_back(Text(22, 2, 77)); }

// A long filter reads 1 MiB or more at a time, shows its progress after a quarter second,
// and Esc stops it with the list as it was.
TEST_F(ListFilter, LongFilterShowsProgressAndEscStopsIt) {
    dir.Write("player/users.dat", Players(30000));
    g_now = 0;
    ScrSetClock(StepClock);
    ScriptViews(Prompt('f', "level=3") + Keys({'q'}));
    g_lines.clear();
    ScrSetDelay(NoteHelpLine);
    IoSpy::Install();
    PlayerEdit();
    EXPECT_EQ(Bottom(Views().back()), BorderWith(Among(3, 1, 7500)));
    ASSERT_GE(IoSpy::read_sizes.size(), 5u);
    for (size_t k = 1; k < 5; k++) EXPECT_EQ(IoSpy::read_sizes[k], 7282u * 144) << k;
    ASSERT_FALSE(g_lines.empty());
    EXPECT_EQ(g_lines[0].rfind("Filtering: 72% of 30000 records - Esc stops", 0), 0u) << g_lines[0];

    ResetScreen();
    g_now = 0;
    ScriptKeys(Prompt('f', "level=3") + Keys({KEY_ESC}));
    TypeAhead();  // Esc is pressed while the work runs
    ExpectDry();
    EXPECT_THROW(PlayerEdit(), ScriptDry);
    const auto v = Snapshot();
    EXPECT_EQ(Bottom(v), BorderWith(Place(0, 30000)));
    EXPECT_EQ(Top(v), std::string(78, '\xCD'));
    EXPECT_EQ(HelpLine(v), Padded("Filter stopped; the list stays as it was."));
}

// A long sort shows its progress too, both while it reads the file and while it reads
// again the records whose names share their first eight letters; Esc stops either with
// the list as it was.
TEST_F(ListFilter, LongSortShowsProgressAndEscStopsIt) {
    struct Case {
        int records;
        std::string order;
        int first;  // the record the sorted list starts with
    };
    int richest = 0;
    while ((richest * 37) % 11 != 10) richest++;
    // 5000 records are read in one piece: only the names' second reading takes long.
    const Case cases[] = {{30000, "-gold", richest}, {5000, "-name", 999}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        dir.Write("player/users.dat", Players(c.records));
        ResetScreen();
        g_now = 0;
        ScrSetClock(StepClock);
        ScriptViews(Prompt('s', c.order) + Keys({'q'}));
        g_lines.clear();
        ScrSetDelay(NoteHelpLine);
        PlayerEdit();
        EXPECT_EQ(Bottom(Views().back()), BorderWith(Among(c.first, 1, c.records)));
        EXPECT_EQ(Top(Views().back()), TopWith(" Sort: " + c.order + " "));
        ASSERT_FALSE(g_lines.empty());
        EXPECT_EQ(g_lines[0].rfind("Sorting: ", 0), 0u) << g_lines[0];
        EXPECT_NE(g_lines[0].find("% of " + std::to_string(c.records) + " records - Esc stops"),
                  std::string::npos)
            << g_lines[0];

        ResetScreen();
        g_now = 0;
        ScriptKeys(Prompt('s', c.order) + Keys({KEY_ESC}));
        TypeAhead();
        ExpectDry();
        EXPECT_THROW(PlayerEdit(), ScriptDry);
        const auto v = Snapshot();
        EXPECT_EQ(Bottom(v), BorderWith(Place(0, c.records)));
        EXPECT_EQ(Top(v), std::string(78, '\xCD'));
        EXPECT_EQ(HelpLine(v), Padded("Sort stopped; the list stays as it was."));
    }
}

// Orders: largest first, ties in file order, with and without a filter, back to file
// order; the item list by a slot member over every slot; the bank list by the account.
TEST_F(ListFilter, SortOrders) {
    dir.Write("player/users.dat", Players(40));
    // The records of the first page under an order, as the bar walks down it.
    auto walk = [](const std::vector<int> &keys, int n) {
        ScriptViews(keys + Times(KEY_DOWN, n) + Keys({'q'}));
        PlayerEdit();
        std::vector<int> recs;
        const auto &views = Views();
        for (size_t k = views.size() - 1 - static_cast<size_t>(n); k < views.size(); k++) {
            const std::string b = Bottom(views[k]);
            const size_t at = b.find('#');
            recs.push_back(std::stoi(b.substr(at + 1)));
        }
        return recs;
    };
    auto model = [](int n, bool (*keep)(int), bool down) {
        std::vector<int> recs;
        for (int i = 0; i < n; i++)
            if (keep(i)) recs.push_back(i);
        std::stable_sort(recs.begin(), recs.end(), [down](int a, int b) {
            const int ga = (a * 37) % 11, gb = (b * 37) % 11;
            return down ? ga > gb : ga < gb;
        });
        return recs;
    };
    auto all = [](int) { return true; };
    auto lvl3 = [](int i) { return i % 4 == 3; };
    std::vector<int> want = model(40, all, true);
    want.resize(20);
    EXPECT_EQ(walk(Prompt('s', "-gold"), 19), want);
    EXPECT_EQ(Top(Views().back()), TopWith(" Sort: -gold "));
    want = model(40, all, false);
    want.resize(20);
    EXPECT_EQ(walk(Prompt('s', "gold"), 19), want);
    EXPECT_EQ(walk(Prompt('f', "level=3") + Prompt('s', "-data.gold"), 9), model(40, lvl3, true));
    EXPECT_EQ(Top(Views().back()), TopWith(" Filter: level=3  Sort: -data.gold "));
    EXPECT_EQ(walk(Prompt('s', "-gold") + Prompt('f', "level=3"), 9), model(40, lvl3, true));
    // back to file order: the empty sort prompt
    EXPECT_EQ(
        walk(Prompt('s', "-gold") + Keys({'s'}) + Times(KEY_BACKSPACE, 5) + Keys({KEY_ENTER}), 2),
        (std::vector<int>{8, 9, 10}));  // the bar stays on the record it was on
    EXPECT_EQ(Top(Views().back()), std::string(78, '\xCD'));
    // a fault names itself and changes nothing
    ResetScreen();
    ScriptViews(Prompt('s', "-glod") + Keys({'q'}));
    PlayerEdit();
    EXPECT_EQ(HelpLine(Views().back()),
              Padded("No member \"glod\" in these records; nearest is \"gold\"."));

    // Names, accents folded and any case, longer than the key's eight letters.
    std::vector<unsigned char> named;
    const char *const names[] = {"Playerzzb",
                                 ("\x8E"
                                  "berhard"),
                                 "playera", "PLAYERZZA", "PlayerB"};
    for (int i = 0; i < 5; i++) {
        auto p = Player(i);
        p.Fill("name", 0).Put("name", names[i]);
        const auto img = PlayerImage(p);
        named.insert(named.end(), img.begin(), img.end());
    }
    dir.Write("player/users.dat", named);
    ResetScreen();
    EXPECT_EQ(walk(Prompt('s', "name"), 4), (std::vector<int>{1, 2, 4, 3, 0}));
    ResetScreen();
    EXPECT_EQ(walk(Prompt('s', "-name"), 4), (std::vector<int>{0, 3, 4, 2, 1}));

    // The item list by the largest cost over the slots.
    std::vector<unsigned char> items;
    const int costs[4] = {50, 700, 50, 300};
    for (int i = 0; i < 4; i++) {
        Rec o(ItemMembers());
        o.Put("name", "Owner" + std::to_string(i));
        o.Set("so." + std::to_string(i * 5) + ".cost", costs[i]).Set("so.18.cost", 10);
        items.insert(items.end(), o.b.begin(), o.b.end());
    }
    dir.Write("player/items.dun", items);
    ResetScreen();
    ScriptViews(Prompt('s', "-cost") + Times(KEY_DOWN, 3) + Keys({'q'}));
    ItemsEdit();
    std::vector<std::string> bottoms;
    for (size_t k = Views().size() - 4; k < Views().size(); k++)
        bottoms.push_back(Bottom(Views()[k]));
    EXPECT_EQ(bottoms,
              (std::vector<std::string>{BorderWith(Among(1, 1, 4)), BorderWith(Among(3, 2, 4)),
                                        BorderWith(Among(0, 3, 4)), BorderWith(Among(2, 4, 4))}));
    ResetScreen();
    ScriptViews(Prompt('f', "cost>=300") + Keys({'q'}));
    ItemsEdit();
    EXPECT_EQ(Bottom(Views().back()), BorderWith(Among(1, 1, 2)));

    // The bank list by the account's balance; player 5 has no account (the bank file
    // holds five) and goes last; a "bank." filter leaves it out.
    dir.Write("player/users.dat", Players(6));
    dir.Write("player/bank.dat", BankFile(5));  // balances 100000 + i
    ResetScreen();
    ScriptViews(Prompt('s', "-bank.balance") + Times(KEY_DOWN, 5) + Keys({'q'}));
    EditBank();
    bottoms.clear();
    for (size_t k = Views().size() - 6; k < Views().size(); k++)
        bottoms.push_back(Bottom(Views()[k]));
    std::vector<std::string> wantb;
    for (int p = 0; p < 6; p++) wantb.push_back(BorderWith(Among(p < 5 ? 4 - p : 5, p + 1, 6)));
    EXPECT_EQ(bottoms, wantb);
    ResetScreen();
    ScriptViews(Prompt('f', "bank.balance>=100003 level!=1") + Keys({'q'}));
    EditBank();
    EXPECT_EQ(Bottom(Views().back()), BorderWith(Among(3, 1, 2)));
}

// The in-place radix sort of a sorted list gives the order of a plain stable sort by key
// (entries come in file order), on keys with many ties, spread over all 64 bits or not.
TEST(SortEntries, SameOrderAsAPlainStableSort) {
    uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return seed;
    };
    // Sizes on both sides of the work area (65536 entries); masks of few and many ties,
    // narrow, 32 bits or wider, and most entries in one part of the highest digit.
    for (size_t n : {0, 1, 2, 31, 32, 33, 300, 5000, 100000, 200000}) {
        for (uint64_t mask : {uint64_t{0x7}, uint64_t{0xFFFF}, uint64_t{0xFFFFFFFF}, ~uint64_t{0},
                              uint64_t{0xFF00FF0000}, uint64_t{0x8000FF}}) {
            SCOPED_TRACE(std::to_string(n) + " entries, key mask " + std::to_string(mask));
            std::vector<SortEntry> e(n);
            for (size_t i = 0; i < n; i++) {
                const uint64_t k = (next() & mask) ^ (uint64_t{1} << 63);
                e[i] = {static_cast<uint32_t>(k >> 32), static_cast<uint32_t>(k),
                        static_cast<uint32_t>(i * 3)};
            }
            std::vector<SortEntry> want = e;
            std::stable_sort(want.begin(), want.end(), [](const SortEntry &a, const SortEntry &b) {
                return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
            });
            SortEntries(e);
            bool same = e.size() == want.size();
            for (size_t i = 0; same && i < n; i++)
                same = e[i].hi == want[i].hi && e[i].lo == want[i].lo && e[i].rec == want[i].rec;
            EXPECT_TRUE(same);
        }
    }
}

// An order by a number is worked out as entries are asked for: whatever the order of the
// questions (entries one after the other, from the end, anywhere, or a record's place
// first), every entry is the one a plain stable sort by key puts there.
TEST(LazyOrder, SameEntriesAsAPlainStableSortWhateverIsAskedFirst) {
    uint64_t seed = 99;
    auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return seed >> 33;
    };
    for (size_t n : {0, 1, 2, 33, 1000, 100000}) {
        for (uint64_t mask : {uint64_t{0x3}, uint64_t{0xFFFFFF}}) {
            std::vector<SortEntry> e(n);
            for (size_t i = 0; i < n; i++)
                e[i] = {0x80000000u, static_cast<uint32_t>(next() & mask),
                        static_cast<uint32_t>(i * 2 + 1)};
            std::vector<SortEntry> want = e;
            std::stable_sort(want.begin(), want.end(),
                             [](const SortEntry &a, const SortEntry &b) { return a.lo < b.lo; });
            for (int ask = 0; ask < 4; ask++) {
                SCOPED_TRACE(std::to_string(n) + " entries, mask " + std::to_string(mask) +
                             ", asked " + std::to_string(ask));
                ListView v;
                v.ordered = v.on = true;
                v.sorted = e;
                v.SortLater();
                std::vector<size_t> order(n);
                for (size_t i = 0; i < n; i++) order[i] = ask == 1 ? n - 1 - i : i;
                if (ask >= 2)
                    for (size_t i = n; i > 1; i--) std::swap(order[i - 1], order[next() % i]);
                bool same = true;
                if (ask == 3)  // where records are, asked before any entry
                    for (size_t k = 0; k < n && k < 200; k++) {
                        const size_t i = order[k];
                        same = same && ViewFind(v, want[i].rec) == static_cast<int64_t>(i);
                    }
                for (size_t i : order) same = same && v.Rec(static_cast<int64_t>(i)) == want[i].rec;
                EXPECT_TRUE(same);
                EXPECT_EQ(ViewFind(v, 0), -1);  // no entry lists record 0
            }
        }
    }
}

// The help windows name the new keys: f and s in the lists, m in the forms and slot list.
TEST_F(ListFilter, HelpWindowsNameTheKeys) {
    dir.Write("player/users.dat", Players(3));
    dir.Write("player/items.dun", ItemsFile(3));
    dir.Write("player/bank.dat", BankFile(3));
    struct Case {
        void (*run)();
        std::vector<int> keys;  // to the screen, then F1, then keys that leave
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {PlayerEdit,
         {KEY_F1, 'x', 'q'},
         {"f            filter, every condition holding: level>=120 class=Mage|Cleric",
          "             numbers: = != < <= > >=  texts: = != ~\"of the\"  bits: ~ !~",
          "s            sort: level, or -gold for largest first (empty: file order)"}},
        {PlayerEdit,
         {KEY_ENTER, KEY_F1, 'x', 'q', 'q'},
         {"M            every member of the player"}},
        {ItemsEdit,
         {KEY_ENTER, KEY_F1, 'x', 'q', 'q'},
         {"M            the owner's name and every"}},
        {ItemsEdit,
         {KEY_ENTER, KEY_ENTER, KEY_F1, 'x', 'q', 'q', 'q'},
         {"M            the owner's name and every"}},
        {EditBank,
         {KEY_ENTER, KEY_F1, 'x', 'q', 'q'},
         {"M            every member of the account"}},
    };
    for (const Case &c : cases) {
        ResetScreen();
        ScriptViews(c.keys);
        c.run();
        size_t f1 = 0;
        while (c.keys[f1] != KEY_F1) f1++;
        std::string shown;
        for (int r = 4; r <= 19; r++) shown += VText(Views()[f1 + 1], r, 0, 79) + "\n";
        for (const auto &line : c.lines)
            EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }
}

}  // namespace
