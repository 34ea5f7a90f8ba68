// The chart window of the record lists, driven one key at a time: codes and numbers over
// the records listed (a filter's matches while one is on), the bars' cells and colour,
// scrolling, faults, Esc during a long read, and the screen put back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "data/stats.h"
#include "edfix.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

class Chart : public ::testing::Test {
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

// Player i: class 1 + i % 5 (the fixture's), level i % 4, gold (i * 37) % 11.
std::vector<unsigned char> Players(int n) {
    std::vector<unsigned char> all;
    for (int i = 0; i < n; i++) {
        Rec p = FixPlayer(i);
        p.Set("data.level", i % 4).Set("data.gold", (i * 37) % 11);
        all.insert(all.end(), p.b.begin(), p.b.end());
    }
    return all;
}

std::vector<int> Keys(std::initializer_list<int> k) { return std::vector<int>(k); }
std::vector<int> Prompt(char key, const std::string &text) {
    return std::vector<int>{key} + Typed(text) + Keys({KEY_ENTER});
}

// The window inside the list box: its lines from row 5, in columns 4 to 75.
constexpr int FIRST = 5, COL = 4, WIDTH = 72;

// Line n of the window (0 its first row), blanks at its end cut.
std::string Line(const std::vector<unsigned char> &v, int n) {
    std::string s = VText(v, FIRST + n, COL, COL + WIDTH - 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The cells of a bar at the end of a line: full blocks, maybe a half block last.
int BarHalves(const std::string &line) {
    int halves = 0;
    for (size_t i = line.size(); i > 0; i--) {
        const auto c = static_cast<unsigned char>(line[i - 1]);
        if (c == 0xDB)
            halves += 2;
        else if (c == 0xDD && i == line.size())
            halves += 1;
        else
            break;
    }
    return halves;
}

// The number in columns [from, to) of a line.
int64_t Column(const std::string &line, size_t from, size_t to) {
    return std::stoll(line.substr(from, to - from));
}

TEST_F(Chart, CodesOverEveryRecordAndTheScreenComesBack) {
    dir.Write("player/users.dat", Players(40));
    ScriptViews(Prompt('g', "class") + Keys({'z', KEY_ESC, 'q'}));
    PlayerEdit();
    const auto &before = Views()[0];
    const auto &shown = Views()[7];  // as 'z' is read: a key that neither moves nor closes
    const auto &after = Views()[9];
    EXPECT_EQ(VText(shown, 4, 2, 20), "\xC9\xCD Chart of: class ");
    EXPECT_EQ(Line(shown, 0), "values 40");
    // Eight players of each of the five classes: every bar as long as the largest, which
    // fills the line.
    for (int r = 1; r <= 5; r++) {
        const std::string l = Line(shown, r);
        SCOPED_TRACE(l);
        EXPECT_EQ(Column(l, 16, 26), 8);
        EXPECT_EQ(l.substr(26, 7), "  20.0%");
        EXPECT_EQ(BarHalves(l), 2 * (WIDTH - 34));
        EXPECT_EQ(VAttr(shown, FIRST + r, COL + 34), 0x0E);  // the bar in yellow on the background
        EXPECT_EQ(VAttr(shown, FIRST + r, COL + 20), ATTR_TEXT);
    }
    EXPECT_EQ(Line(shown, 6), "");
    EXPECT_EQ(Views()[8], shown);  // 'z' changed nothing
    EXPECT_EQ(after, before);
}

TEST_F(Chart, NumberOverAFiltersMatches) {
    dir.Write("player/users.dat", Players(40));
    ScriptViews(Prompt('f', "level!=1") + Prompt('g', "gold") + Keys({'g', 'q'}));
    PlayerEdit();
    const auto &shown = Views()[16];  // as the second 'g' is read
    const auto &after = Views()[17];
    ValueSet want;
    for (int i = 0; i < 40; i++)
        if (i % 4 != 1) want.Add((i * 37) % 11);
    want.Sort();
    const Figures f = FiguresOf(want);
    EXPECT_EQ(Line(shown, 0), "count " + std::to_string(f.count) + "  sum " + SumText(f.sum) +
                                  "  min 0  max 10  mean " + MeanText(f.sum, f.count) +
                                  "  median " + MedianText(f.median2));
    // Eleven values, a bar each, from 0 on; their counts those of the matches.
    int64_t total = 0, largest = 0;
    for (int r = 1; r <= 11; r++) largest = std::max(largest, Column(Line(shown, r), 26, 37));
    for (int r = 1; r <= 11; r++) {
        const std::string l = Line(shown, r);
        SCOPED_TRACE(l);
        const int v = r - 1;
        EXPECT_EQ(Column(l, 0, 11), v);
        const int64_t n = Column(l, 26, 37);
        EXPECT_EQ(n, want.CountBelow(v + 1) - want.CountBelow(v));
        EXPECT_EQ(BarHalves(l), ::BarHalves(n, largest, WIDTH - 38));
        total += n;
    }
    EXPECT_EQ(total, f.count);
    EXPECT_EQ(Line(shown, 12), "");
    // 'g' closed it: the list with its filter, as before the chart.
    EXPECT_EQ(after, Views()[10]);
}

TEST_F(Chart, ScrollsAndNamesFaults) {
    dir.Write("player/users.dat", Players(40));
    // Gold by class: a heading and five lines; the prompt holds it when asked again, and
    // gold by level is refused.
    ScriptViews(Prompt('g', "gold by class") + Keys({KEY_END, KEY_ESC}) + Keys({'g'}) +
                Times(KEY_BACKSPACE, 13) + Typed("gold by level") + Keys({KEY_ENTER, 'q'}));
    PlayerEdit();
    const auto &grouped = Views()[15];
    EXPECT_EQ(Line(grouped, 0).substr(0, 5), "Class");
    int64_t counted = 0;
    for (int r = 1; r <= 5; r++) counted += Column(Line(grouped, r), 16, 26);
    EXPECT_EQ(counted, 40);
    EXPECT_EQ(Views()[16], grouped);  // End: every line fits, nothing moves
    EXPECT_EQ(VText(Views().back(), 22, 2, 65),
              "\"level\" is a number: group by a code member, such as class.     ");
    EXPECT_EQ(VAttr(Views().back(), 22, 2), ATTR_ERROR);
}

// Seventeen lines in a window of fourteen rows: End, Up and Home move them, the footer
// telling which show.
TEST_F(Chart, ScrollsThroughALongChart) {
    dir.Write("player/users.dat", Players(40));  // npc_nr 0 to 39: 16 bars of 2 or 3
    ScriptViews(Prompt('g', "npc_nr") + Keys({KEY_END, KEY_UP, KEY_HOME, KEY_ESC, 'q'}));
    PlayerEdit();
    const auto &first = Views()[8], &end = Views()[9], &up = Views()[10], &home = Views()[11];
    auto footer = [](const std::vector<unsigned char> &v) { return VText(v, 19, 47, 77); };
    EXPECT_EQ(footer(first), " 1-14 of 17  Esc or G closes \xCD\xBC");
    EXPECT_EQ(footer(end), " 4-17 of 17  Esc or G closes \xCD\xBC");
    EXPECT_EQ(footer(up), " 3-16 of 17  Esc or G closes \xCD\xBC");
    for (int n = 0; n < 11; n++) EXPECT_EQ(Line(end, n), Line(first, n + 3)) << n;
    EXPECT_EQ(Line(up, 0), Line(first, 2));
    EXPECT_EQ(Line(end, 13).substr(0, 26), "         37 to          39");
    EXPECT_EQ(home, first);
}

// In the item list a slot member without a slot number counts the slots in use; in the
// bank list a bank. member counts the accounts of the players that have one.
TEST_F(Chart, SlotsInTheItemListAndAccountsInTheBankList) {
    std::vector<unsigned char> items;
    for (int i = 0; i < 2; i++) {
        Rec o(ItemMembers());
        o.Put("name", "Owner" + std::to_string(i));
        o.Set("so.0.obj_type", 1).Set("so.1.obj_type", 9).Set("so.2.obj_type", 1);
        o.Set("so.4.obj_type", 9).Set("so.4.cost", 7);  // slots 3 and 5 to 18 stay empty
        items.insert(items.end(), o.b.begin(), o.b.end());
    }
    dir.Write("player/users.dat", PlayerFile(3));
    dir.Write("player/items.dun", items);
    ScriptViews(Prompt('g', "obj_type") + Keys({KEY_ESC, 'q'}));
    ItemsEdit();
    const auto &shown = Views()[10];
    const Member &type = *FindMember(SlotMembers(), "obj_type");
    EXPECT_EQ(Line(shown, 0), "values 8");
    for (int r = 1; r <= 2; r++) {
        const std::string l = Line(shown, r);
        const std::string name = l.substr(0, 16);
        EXPECT_TRUE(name.rfind(CodeName(type, 1), 0) == 0 || name.rfind(CodeName(type, 9), 0) == 0)
            << l;
        EXPECT_EQ(Column(l, 16, 26), 4) << l;
    }
    EXPECT_EQ(Line(shown, 3), "");

    // Five players, the accounts of the first three (balances 100000 to 100002).
    dir.Write("player/users.dat", PlayerFile(5));
    dir.Write("player/bank.dat", BankFile(3));
    ResetScreen();
    ScriptViews(Prompt('g', "bank.balance") + Keys({KEY_ESC, 'q'}));
    EditBank();
    const std::string figures = Line(Views()[14], 0);
    EXPECT_EQ(figures.rfind("count 3  sum 300003  min 100000  max 100002", 0), 0u) << figures;
}

long long g_now = 0;
long long StepClock() { return g_now += 100; }
std::vector<std::string> g_lines;
void NoteHelpLine(int) { g_lines.push_back(Text(22, 2, 77)); }

// A long read goes in pieces of 1 MiB or more with progress after a quarter second; Esc
// stops it and no chart shows.
TEST_F(Chart, LongReadShowsProgressAndEscStopsIt) {
    dir.Write("player/users.dat", Players(30000));
    g_now = 0;
    ScrSetClock(StepClock);
    ScriptKeys(Prompt('g', "level") + Keys({KEY_ESC}));
    TypeAhead();  // Esc is pressed while the records are read
    ExpectDry();
    g_lines.clear();
    ScrSetDelay(NoteHelpLine);
    EXPECT_THROW(PlayerEdit(), ScriptDry);
    ASSERT_GE(IoSpy::read_sizes.size(), 3u);
    EXPECT_EQ(IoSpy::read_sizes[1], 7282u * 144);
    ASSERT_FALSE(g_lines.empty());
    EXPECT_EQ(g_lines[0].rfind("Charting: ", 0), 0u) << g_lines[0];
    EXPECT_NE(g_lines[0].find("% of 30000 records - Esc stops"), std::string::npos) << g_lines[0];
    // No window: the list's box and help line as the list draws them.
    EXPECT_EQ(Text(3, 1, 78), std::string(78, '\xCD'));
    EXPECT_EQ(Text(22, 2, 11), "<Enter> Ed");
}

}  // namespace
