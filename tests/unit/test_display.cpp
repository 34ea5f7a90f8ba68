// The display, without a terminal: colours and video attributes of PC attributes, the
// glyph sent for each character byte, the cells that need sending, the Esc delay setting,
// and the frames, notices and keys that go through an adapter that records them.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "screen/display.h"

using namespace qeltest;

TEST(Display, ColoursOfTheAttributesInUse) {
    struct Case {
        int attr, colors;
        bool mono;
        DispLook want;
    };
    // Terminal colours: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan 7 white,
    // 8-15 their bright forms.
    const Case cases[] = {
        {6, 256, false, {3, 0, false, false, false}},      // brown on black
        {7, 256, false, {7, 0, false, false, false}},      // light grey on black
        {8, 256, false, {8, 0, false, false, false}},      // dark grey
        {12, 256, false, {9, 0, false, false, false}},     // light red
        {14, 256, false, {11, 0, false, false, false}},    // yellow
        {120, 16, false, {8, 7, false, false, false}},     // dark grey on light grey
        {0x1F, 16, false, {15, 4, false, false, false}},   // white on blue
        {0x34, 16, false, {1, 6, false, false, false}},    // red on cyan
        {0x9E, 16, false, {11, 12, false, false, false}},  // bit 7: bright blue background
        {6, 8, false, {3, 0, false, false, false}},
        {8, 8, false, {7, 0, false, false, false, true}},  // dark grey: light grey, dimmed
        {0x19, 8, false, {7, 4, true, false, false}},      // light blue on blue: bold grey
        {12, 8, false, {1, 0, true, false, false}},        // bright via bold
        {120, 8, false, {0, 7, true, false, false}},
        {0x9E, 8, false, {3, 4, true, true, false}},  // bit 7 blinks where bright bg cannot be
        {7, 0, false, {-1, -1, false, false, false}},
        {8, 0, false, {-1, -1, false, false, false}},
        {12, 0, false, {-1, -1, true, false, false}},
        {14, 256, true, {-1, -1, true, false, false}},
        {120, 256, true, {-1, -1, false, false, true}},  // the highlight stays visible
        {0x70, 2, false, {-1, -1, false, false, true}},
        {0x87, 0, false, {-1, -1, false, true, false}},
    };
    for (const Case &k : cases) {
        const DispLook got = DispLookOf(static_cast<unsigned char>(k.attr), k.colors, k.mono);
        SCOPED_TRACE(testing::Message()
                     << "attr " << k.attr << " colours " << k.colors << " mono " << k.mono);
        EXPECT_EQ(got.fg, k.want.fg);
        EXPECT_EQ(got.bg, k.want.bg);
        EXPECT_EQ(got.bold, k.want.bold);
        EXPECT_EQ(got.blink, k.want.blink);
        EXPECT_EQ(got.reverse, k.want.reverse);
        EXPECT_EQ(got.dim, k.want.dim);
    }
}

TEST(Display, EveryPcColourHasItsOwnTerminalColour) {
    std::vector<int> seen;
    for (int pc = 0; pc < 16; pc++) {
        const int fg = DispLookOf(static_cast<unsigned char>(pc), 16, false).fg;
        for (int s : seen) EXPECT_NE(s, fg) << "PC colour " << pc;
        seen.push_back(fg);
        // A background is the same terminal colour as that foreground; bit 7 brightens.
        const int attr = ((pc & 7) << 4) | ((pc & 8) != 0 ? 0x80 : 0);
        EXPECT_EQ(DispLookOf(static_cast<unsigned char>(attr), 16, false).bg, fg)
            << "PC colour " << pc;
    }
}

TEST(Display, ColourUnlessNoColourOrTooFew) {
    EXPECT_TRUE(DispUseColour(8, nullptr));
    EXPECT_TRUE(DispUseColour(256, ""));
    EXPECT_FALSE(DispUseColour(256, "1"));
    EXPECT_FALSE(DispUseColour(2, nullptr));
    EXPECT_FALSE(DispUseColour(0, nullptr));
}

TEST(Display, GlyphsInAndOutOfUtf8) {
    struct Case {
        unsigned char c;
        bool utf8;
        DispGlyph want;
    };
    const Case cases[] = {
        {'A', true, {U'A', 0, 0}},    {0x00, true, {U' ', 0, 0}},   {0x01, true, {0x263A, 0, 0}},
        {0xC9, true, {0x2554, 0, 0}}, {0x7F, true, {0x2302, 0, 0}}, {0xFF, true, {0x00A0, 0, 0}},
        {'A', false, {0, 0, 'A'}},    {0xDA, false, {0, 'l', '+'}}, {0xCD, false, {0, 'q', '='}},
        {0xBA, false, {0, 'x', '|'}}, {0x82, false, {0, 0, 'e'}},   {0x00, false, {0, 0, ' '}},
    };
    for (const Case &k : cases) {
        const DispGlyph g = DispGlyphOf(k.c, k.utf8);
        SCOPED_TRACE(testing::Message() << "byte " << int(k.c) << " utf8 " << k.utf8);
        EXPECT_EQ(static_cast<uint32_t>(g.wide), static_cast<uint32_t>(k.want.wide));
        EXPECT_EQ(g.acs, k.want.acs);
        EXPECT_EQ(g.ascii, k.want.ascii);
    }
    // Every byte has something printable to send, whatever a cell holds (a control byte
    // from a path or a record shows as its glyph, never reaching the terminal as itself):
    // in UTF-8 no C0 or C1 control or DEL, outside it printable ASCII or a line-drawing
    // letter.
    for (int c = 0; c < 256; c++) {
        const DispGlyph u = DispGlyphOf(static_cast<unsigned char>(c), true);
        EXPECT_TRUE(u.wide >= 0x20 && u.wide != 0x7F && (u.wide < 0x80 || u.wide >= 0xA0)) << c;
        const DispGlyph g = DispGlyphOf(static_cast<unsigned char>(c), false);
        EXPECT_TRUE(g.ascii >= 0x20 && g.ascii < 0x7F) << c;
        EXPECT_TRUE(g.acs == 0 || (g.acs > 0x20 && g.acs < 0x7F)) << c;
    }
}

TEST(Display, OnlyChangedCellsAreSent) {
    std::vector<unsigned char> shown(SCR_BYTES, 0), now(SCR_BYTES, 0);
    auto set = [&](int r, int c, int ch, int attr) {
        now[r * 160 + c * 2] = static_cast<unsigned char>(ch);
        now[r * 160 + c * 2 + 1] = static_cast<unsigned char>(attr);
    };
    DispRun runs[8];
    EXPECT_EQ(DispChangedRuns(shown.data(), now.data(), SCR_ROWS, runs, 8), 0);

    set(0, 0, 'a', 0);    // character only
    set(0, 1, 0, 7);      // attribute only
    set(0, 3, 'x', 7);    // a gap of one unchanged cell starts a new run
    set(0, 79, 'z', 7);   // last cell of a row
    set(1, 0, 'n', 7);    // a run does not wrap into the next row
    set(24, 79, 'e', 7);  // last cell of the screen
    const int n = DispChangedRuns(shown.data(), now.data(), SCR_ROWS, runs, 8);
    ASSERT_EQ(n, 5);
    const DispRun want[] = {{0, 0, 1}, {0, 3, 3}, {0, 79, 79}, {1, 0, 0}, {24, 79, 79}};
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(runs[i].row, want[i].row) << i;
        EXPECT_EQ(runs[i].c0, want[i].c0) << i;
        EXPECT_EQ(runs[i].c1, want[i].c1) << i;
    }
    // With too little room the count still tells how many there are.
    EXPECT_EQ(DispChangedRuns(shown.data(), now.data(), SCR_ROWS, runs, 2), 5);
    // A whole changed screen is one run per row.
    std::vector<unsigned char> all(SCR_BYTES, 1);
    DispRun many[30];
    EXPECT_EQ(DispChangedRuns(shown.data(), all.data(), SCR_ROWS, many, 30), 25);
    EXPECT_EQ(many[24].c0, 0);
    EXPECT_EQ(many[24].c1, 79);
}

TEST(Display, EscDelaySetting) {
    struct Case {
        const char *value;
        int ms;
    };
    const Case cases[] = {{nullptr, 50}, {"", 50},   {"25", 25},   {"0", 1},
                          {"abc", 50},   {"-5", 50}, {"300", 300}, {"99999999999", 10000},
                          {"10x", 50}};
    for (const Case &k : cases)
        EXPECT_EQ(DispEscDelay(k.value), k.ms) << (k.value ? k.value : "(unset)");
}

// ---- The display driving an adapter ---------------------------------------------------

namespace {

// A terminal that records what the display asks of it, as text.
struct FakeTerm {
    std::vector<std::string> ops;
    int rows = 25, cols = 80;
    bool resized = true;
    std::vector<std::string> input;  // what each read returns, in order
    int busy = 0;                    // calls of busy that answer true (a slow line)
    bool dry_ok = false;             // a wait for input that never comes ends the test
};
FakeTerm g_fake;

void FakePut(void *, int row, int col, const DispCell *cells, int n) {
    std::string text;
    for (int i = 0; i < n; i++) text += cells[i].glyph.ascii;
    g_fake.ops.push_back("put " + std::to_string(row) + "," + std::to_string(col) + " " + text);
}
int FakeScroll(void *, int top, int bot, int n, const DispLook &) {
    g_fake.ops.push_back("scroll " + std::to_string(top) + "-" + std::to_string(bot) + " " +
                         std::to_string(n));
    return 1;
}
void FakeClear(void *) { g_fake.ops.push_back("clear"); }
void FakeShow(void *, int row, int col, bool visible) {
    g_fake.ops.push_back("show " + std::to_string(row) + "," + std::to_string(col) +
                         (visible ? "" : " hidden"));
}
int FakeRead(void *, unsigned char *buf, int max, int timeout) {
    if (g_fake.input.empty() && timeout == 0) return 0;  // the look for keys typed ahead
    if (g_fake.input.empty() && timeout > 0) return 0;   // a timed wait (a held frame) ends
    if (g_fake.input.empty() && g_fake.dry_ok) throw ScriptDry{};
    if (g_fake.input.empty() || max <= 0) {
        if (max > 0) ADD_FAILURE() << "the display waited for input that never comes";
        throw ScriptDry{};
    }
    const std::string s = g_fake.input.front();
    g_fake.input.erase(g_fake.input.begin());
    std::memcpy(buf, s.data(), s.size());
    return static_cast<int>(s.size());
}
bool FakeBusy(void *) { return g_fake.busy > 0 && g_fake.busy-- > 0; }
bool FakeSize(void *, int &rows, int &cols) {
    if (!g_fake.resized) return false;
    g_fake.resized = false;
    rows = g_fake.rows;
    cols = g_fake.cols;
    return true;
}
constexpr DispAdapter kFake = {nullptr,  FakePut,  FakeScroll, FakeClear, FakeShow,
                               FakeRead, FakeSize, nullptr,    nullptr,   nullptr};

struct DisplayTest : ::testing::Test {
    void SetUp() override {
        ResetScreen();
        ScriptKeys({});
        g_fake = FakeTerm{};
    }
    void TearDown() override {
        DispStop();
        ScriptKeys({});
    }
    // Starts on a terminal of that size (ASCII glyphs, monochrome) and shows one frame.
    void Start(int rows, int cols) {
        g_fake.rows = rows;
        g_fake.cols = cols;
        DispStart(kFake, {false, 0, 50});
        DispShow();
    }
    std::vector<std::string> Take() {
        auto ops = g_fake.ops;
        g_fake.ops.clear();
        return ops;
    }
};

}  // namespace

TEST_F(DisplayTest, FirstFrameRepaintsThenOnlyChangedRunsAreSent) {
    scrputs("Hello", 7, 1, 2);
    ScrSetCur(9, 9, 0);
    Start(25, 80);
    const auto first = Take();
    ASSERT_EQ(first.size(), 27u);  // clear, 25 rows, show
    EXPECT_EQ(first[0], "clear");
    EXPECT_EQ(first[2], "put 1,0   Hello" + std::string(73, ' '));
    EXPECT_EQ(first[25], "put 24,0 " + std::string(80, ' '));
    EXPECT_EQ(first[26], "show 9,9");

    DispShow();  // nothing changed: an empty frame
    EXPECT_EQ(Take(), (std::vector<std::string>{"show 9,9"}));

    // Two changes three cells apart go as one run; one further away as its own.
    scrputs("J", 7, 1, 2);
    scrputs("y", 7, 1, 6);
    scrputs("far", 7, 1, 40);
    ScrPutAttr(120, 3, 5, 3, 6);  // an attribute alone counts as a change
    DispShow();
    EXPECT_EQ(Take(), (std::vector<std::string>{"put 1,2 Jelly", "put 1,40 far", "put 3,5   ",
                                                "show 9,9"}));
}

TEST_F(DisplayTest, TwentyFourRowsShowRowsZeroToTwentyThree) {
    scrputs("bottom", 7, 23, 0);
    scrputs("never", 7, 24, 0);  // drawn on row 24 all the same: the terminal cannot show it
    ScrSetCur(24, 3, 0);
    Start(24, 80);
    const auto ops = Take();
    ASSERT_EQ(ops.size(), 26u);  // clear, rows 0-23, show
    EXPECT_EQ(ops[24].substr(0, 15), "put 23,0 bottom");
    EXPECT_EQ(ops[25], "show 23,3");  // the cursor on the last row there is
    scrputs("again", 7, 24, 0);
    DispShow();
    EXPECT_EQ(Take(), (std::vector<std::string>{"show 23,3"}));
}

TEST_F(DisplayTest, SmallTerminalShowsTheNoticeAndDropsKeys) {
    Start(20, 60);
    // The notice's rows, joined again at the blanks where it was wrapped.
    std::string text, ops;
    for (const std::string &op : Take()) {
        ops.append(op).append("\n");
        if (op.rfind("put ", 0) != 0) continue;
        if (!text.empty()) text.push_back(' ');
        text.append(op, op.find(' ', 4) + 1, std::string::npos);
    }
    EXPECT_EQ(ops.rfind("clear\n", 0), 0u) << ops;
    EXPECT_NE(ops.find("show 0,0 hidden"), std::string::npos) << ops;
    EXPECT_EQ(text.rfind("The terminal is ", 0), 0u) << text;
    EXPECT_NE(text.find("60 columns by 20 rows"), std::string::npos) << text;
    EXPECT_NE(text.find("at least 80 by 24"), std::string::npos) << text;
    EXPECT_NE(text.find("Ctrl+C"), std::string::npos) << text;
    g_fake.input = {"q"};
    EXPECT_EQ(KbdReady(), 0) << "a key typed at the notice is dropped";
    DispShow();
    EXPECT_TRUE(Take().empty()) << "the notice is drawn once per size";
    // Enlarged: the whole screen again.
    g_fake.rows = 25;
    g_fake.cols = 80;
    g_fake.resized = true;
    DispShow();
    EXPECT_EQ(Take().size(), 27u);
}

TEST_F(DisplayTest, KeysComeThroughTheDecoderAndPastesAreDropped) {
    Start(25, 80);
    g_fake.input = {"\x1b[200~q\r\x1b[201~", "p"};
    EXPECT_EQ(KbdGetC(), 0x1970) << "the pasted q and Enter never reach KbdGetC";
}

// Keys typed ahead get no frame of their own: a burst read in full buffers, and what
// came while it was handled, is taken before the screen is drawn again; once nothing is
// waiting the frame shows what the keys did.
TEST_F(DisplayTest, NoFrameWhileKeysAreWaiting) {
    Start(25, 80);
    Take();
    g_fake.input = {std::string(256, 'x'), std::string(256, 'x'), "y"};
    for (int k = 0; k < 512; k++) {
        ASSERT_EQ(KbdGetC() & 0xFF, 'x') << k;
        scrputs(std::to_string(k).c_str(), 7, 2, 0);
    }
    EXPECT_EQ(KbdGetC() & 0xFF, 'y');
    EXPECT_EQ(Take(), std::vector<std::string>{}) << "a frame was drawn between the keys";
    DispShow();  // nothing more waiting: one frame shows what every key did
    EXPECT_EQ(Take(), (std::vector<std::string>{"put 2,0 511", "show 0,0"}));
}

// The backend sees typed keys first (it acts on the interrupt, quit and stop keys), never
// pasted ones.
std::vector<int> g_typed;
bool FakeTyped(void *, int key) {
    g_typed.push_back(key);
    return key == 0x2E03;  // Ctrl+C: taken by the backend
}

TEST_F(DisplayTest, TypedKeysGoPastTheBackendFirstPastedOnesNever) {
    constexpr DispAdapter with_typed = {nullptr,  FakePut,  FakeScroll, FakeClear, FakeShow,
                                        FakeRead, FakeSize, nullptr,    FakeTyped, nullptr};
    g_typed.clear();
    DispStart(with_typed, {false, 0, 50});
    DispShow();
    g_fake.input = {"\x1b[200~\x03\x1c\x1a\x1b[201~", "\x03p"};
    EXPECT_EQ(KbdGetC(), 0x1970);
    EXPECT_EQ(g_typed, (std::vector<int>{0x2E03, 0x1970}));
}

// While earlier frames are still on their way (a slow line), keys are taken and no frame
// is drawn; the one drawn once the line is free shows every key.
TEST_F(DisplayTest, FramesWaitWhileTheLineIsBusyAndThenShowEveryKey) {
    constexpr DispAdapter slow = {nullptr,  FakePut,  FakeScroll, FakeClear, FakeShow,
                                  FakeRead, FakeSize, FakeBusy,   nullptr,   nullptr};
    DispStart(slow, {false, 0, 50});
    DispShow();
    Take();
    g_fake.input = {"a", "b", "c"};
    g_fake.busy = 6;
    for (const char want : {'a', 'b', 'c'}) {
        ASSERT_EQ(KbdGetC() & 0xFF, want);
        scrputs(std::string(1, want).c_str(), 7, 2, 0);
        scrputs(std::string(1, want).c_str(), 7, 3, 4);
    }
    EXPECT_EQ(Take(), std::vector<std::string>{}) << "a frame was drawn while the line was busy";
    g_fake.dry_ok = true;
    EXPECT_THROW(KbdGetC(), ScriptDry);  // the line frees: one frame, then the wait
    EXPECT_EQ(g_fake.busy, 0);
    EXPECT_EQ(Take(), (std::vector<std::string>{"put 2,0 c", "put 3,4 c", "show 0,0"}));
}

TEST_F(DisplayTest, ALineScrolledByOneIsMovedByTheTerminal) {
    for (int r = 4; r <= 19; r++) scrputs(("line " + std::to_string(r)).c_str(), 8, r, 2);
    Start(25, 80);
    Take();
    // The list scrolls down by one: rows 5-19 move up to 4-18, a new line comes in at 19.
    for (int r = 4; r <= 19; r++) scrputs(("line " + std::to_string(r + 1)).c_str(), 8, r, 2);
    DispShow();
    const auto ops = Take();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], "scroll 4-19 1");
    // Only the incoming line is sent; it was blank in attribute 7 after the scroll.
    EXPECT_EQ(ops[1].substr(0, 16), "put 19,2 line 20");
    EXPECT_EQ(ops.size(), 3u);

    // The list's first page lies on blanks of attribute 6, a scrolled page on blanks of 7:
    // blanks show only their background, so the first step is a move all the same.
    ScrClear(4, 0, 19, 79);
    ScrPutAttr(6, 4, 0, 19, 79);
    for (int r = 4; r <= 19; r++) scrputs(("line " + std::to_string(r)).c_str(), 8, r, 2);
    DispShow();
    Take();
    ScrClear(4, 0, 19, 79);
    for (int r = 4; r <= 19; r++) scrputs(("line " + std::to_string(r + 1)).c_str(), 8, r, 2);
    DispShow();
    EXPECT_EQ(Take(), (std::vector<std::string>{"scroll 4-19 1", "put 19,2 line 20", "show 0,0"}));
}

TEST(Display, FindsRowsMovedByOne) {
    struct Case {
        const char *name;
        std::vector<int> shown, now;  // one number per row 0-9: the row's text
        bool found;
        int top, bot, n;
    };
    // clang-format off
    const Case cases[] = {
        {"up by one",     {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}, {0, 2, 3, 4, 5, 6, 7, 8, 9, 0}, true,  1, 8, 1},
        {"down by one",   {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}, {0, 9, 1, 2, 3, 4, 5, 6, 7, 0}, true,  1, 8, -1},
        {"too few rows",  {0, 1, 2, 3, 0, 0, 0, 0, 0, 0}, {0, 2, 3, 9, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0},
        {"nothing moved", {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}, {0, 1, 2, 3, 4, 9, 6, 7, 8, 0}, false, 0, 0, 0},
    };
    // clang-format on
    for (const Case &k : cases) {
        std::vector<unsigned char> shown(SCR_BYTES, ' '), now(SCR_BYTES, ' ');
        for (int r = 0; r < 10; r++) {
            shown[r * 160] = static_cast<unsigned char>('0' + k.shown[r]);
            now[r * 160] = static_cast<unsigned char>('0' + k.now[r]);
        }
        int top = 0, bot = 0, n = 0;
        const bool found = DispFindScroll(shown.data(), now.data(), SCR_ROWS, top, bot, n);
        EXPECT_EQ(found, k.found) << k.name;
        if (!found || !k.found) continue;
        EXPECT_EQ(top, k.top) << k.name;
        EXPECT_EQ(bot, k.bot) << k.name;
        EXPECT_EQ(n, k.n) << k.name;
    }
}

// The search that compares four cells at once finds the same runs as a walk cell by cell,
// wherever a run starts or ends within a group of four: screens of scattered changes,
// character bytes and attribute bytes alike, from a fixed seed.
TEST(Display, ChangedRunsMatchACellByCellWalk) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        std::vector<unsigned char> shown(SCR_BYTES), now(SCR_BYTES);
        for (auto &b : shown) b = static_cast<unsigned char>(rng() % 3);
        now = shown;
        const int changes = static_cast<int>(rng() % 60);
        for (int k = 0; k < changes; k++) now[rng() % SCR_BYTES] ^= 1;
        std::vector<DispRun> want;
        for (int r = 0; r < SCR_ROWS; r++)
            for (int c = 0; c < SCR_COLS; c++) {
                const int at = r * 160 + c * 2;
                if (shown[at] == now[at] && shown[at + 1] == now[at + 1]) continue;
                if (!want.empty() && want.back().row == r && want.back().c1 == c - 1)
                    want.back().c1 = c;
                else
                    want.push_back({r, c, c});
            }
        DispRun runs[SCR_ROWS * SCR_COLS / 2 + 1];
        const int n = DispChangedRuns(shown.data(), now.data(), SCR_ROWS, runs,
                                      static_cast<int>(sizeof runs / sizeof runs[0]));
        ASSERT_EQ(n, static_cast<int>(want.size())) << "round " << round;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(runs[i].row, want[i].row) << "round " << round << " run " << i;
            EXPECT_EQ(runs[i].c0, want[i].c0) << "round " << round << " run " << i;
            EXPECT_EQ(runs[i].c1, want[i].c1) << "round " << round << " run " << i;
        }
    }
}

namespace {

// The other descriptor's state for FakeWait: readable after this many waits (-1: never),
// and the fd and timeout each wait was given.
int g_other_after = -1;
std::string g_key_in_wait;  // typed during the first wait
std::vector<std::pair<int, int>> g_wait_args;
int FakeReadOr(void *, unsigned char *buf, int max, int timeout, int fd, bool *other) {
    g_wait_args.push_back({fd, timeout});
    g_fake.ops.push_back("wait");
    if (!g_key_in_wait.empty()) g_fake.input = {g_key_in_wait};
    g_key_in_wait.clear();
    *other = g_other_after >= 0 && static_cast<int>(g_wait_args.size()) > g_other_after;
    if (g_fake.input.empty() && !*other && timeout < 0) {
        ADD_FAILURE() << "the display waited without limit for what never comes";
        throw ScriptDry{};
    }
    if (g_fake.input.empty()) return 0;
    return FakeRead(nullptr, buf, max, timeout);
}

}  // namespace

// The key wait that also wakes for another descriptor: the frame is shown first, a key
// that came is handed out, the other descriptor or the time running out ends it with
// KBD_OTHER and nothing read; the descriptor and the time limit reach the backend as given.
TEST_F(DisplayTest, KeyWaitAlsoEndsForAnotherDescriptorOrTime) {
    constexpr DispAdapter waits = {nullptr,  FakePut,  FakeScroll, FakeClear, FakeShow,
                                   FakeRead, FakeSize, nullptr,    nullptr,   FakeReadOr};
    struct Case {
        const char *what;
        std::string typed;  // during the wait
        int other_after;
        int timeout;
        int want;
    };
    const Case cases[] = {
        {"a key", "a", -1, -1, 0x1E61},
        {"the descriptor", "", 0, -1, KBD_OTHER},
        {"the time", "", -1, 30, KBD_OTHER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        g_fake = FakeTerm{};
        DispStart(waits, {false, 0, 50});
        DispShow();
        Take();
        scrputs("x", 7, 0, 0);
        g_key_in_wait = c.typed;
        g_other_after = c.other_after;
        g_wait_args.clear();
        EXPECT_EQ(KbdGetCOr(7, c.timeout), c.want);
        const auto ops = Take();
        ASSERT_GE(ops.size(), 2u);
        EXPECT_EQ(ops[0], "put 0,0 x");  // the frame before the wait
        ASSERT_GE(g_wait_args.size(), 1u);
        EXPECT_EQ(g_wait_args[0].first, 7);
        if (c.timeout >= 0) {
            EXPECT_LE(g_wait_args[0].second, c.timeout);
            EXPECT_GE(g_wait_args[0].second, 0);
        }
        EXPECT_EQ(KbdReady(), 0);
        DispStop();
    }
}
