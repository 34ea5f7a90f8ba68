// The terminal backend's pure parts: colours and video attributes of PC attributes, the
// glyph sent for each character byte, the cells that need sending, the Esc delay setting.
#include <string>
#include <vector>

#include "harness.h"
#include "screen/display.h"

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
        {12, 8, false, {1, 0, true, false, false}},  // bright via bold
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
    // Outside UTF-8 every byte has something printable to send.
    for (int c = 0; c < 256; c++) {
        const DispGlyph g = DispGlyphOf(static_cast<unsigned char>(c), false);
        EXPECT_TRUE(g.acs != 0 || (g.ascii >= 0x20 && g.ascii < 0x7F)) << c;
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
