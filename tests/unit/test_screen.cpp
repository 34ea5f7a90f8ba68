// Drawing into the screen image: text, attributes, frames, blanking, cursors, shape, mode.
#include <string>
#include <vector>

#include "harness.h"

using namespace qeltest;

namespace {

// Checks the drawing calls by what they leave in the image behind ScrImage(), 25 rows of 80 cells
// with two bytes each, character first and attribute second. ResetScreen() runs before each test,
// so no test builds on another's drawing. The clipping tests fill the image with a pattern, take a
// snapshot, make one call and compare through ChangedCells, which catches stray writes as well as
// missing ones. Cursor, shape and mode are set and then read back through their get calls.
struct Screen : ::testing::Test {
    void SetUp() override { ResetScreen(); }
};

// Cells (as indices row*80+col) whose character or attribute differ from before.
std::vector<int> ChangedCells(const std::vector<unsigned char> &before) {
    std::vector<int> out;
    const unsigned char *now = ScrImage();
    // A cell rewritten with the bytes it already held does not count as changed. Tests that count
    // cells must therefore draw something that differs from what was there before.
    for (int i = 0; i < SCR_ROWS * SCR_COLS; i++)
        if (now[i * 2] != before[i * 2] || now[i * 2 + 1] != before[i * 2 + 1]) out.push_back(i);
    return out;
}

// A row takes 160 bytes, so Ch(2, 3) reads byte 326; the attribute of that cell is byte 327.
int Ch(int r, int c) { return ScrImage()[r * 160 + c * 2]; }

// Fills the screen with a recognisable pattern in attribute 6 so that writes show.
void FillPattern() {
    for (int i = 0; i < SCR_ROWS * SCR_COLS; i++) {
        // 80 % 26 is 2, so each row starts two letters further on: row 0 with A, row 1 with C. The
        // pattern holds capitals and no blanks, so blanks, lower-case text and frame characters
        // all show as changes.
        ScrImage()[i * 2] = static_cast<unsigned char>('A' + i % 26);
        ScrImage()[i * 2 + 1] = 6;
    }
}

}  // namespace

TEST_F(Screen, ScrputsWritesRunsOnAndDropsPastTheLastCell) {
    struct Case {
        const char *text;
        int attr, row, col;
        std::vector<int> cells;  // cells written, in order
    };
    // "abc" at 0,78 runs on into cell 80, which is row 1, column 0. "xyz" at 24,78 fills cells
    // 1998 and 1999 and loses its z. Position 255,255 would be cell 20655, far past the last one,
    // so nothing is written. The bytes 01 and 1B are stored like other characters, not obeyed as
    // controls.
    const Case cases[] = {
        {"", 7, 5, 5, {}},
        {"abc", 14, 0, 78, {78, 79, 80}},
        {"xyz", 12, 24, 78, {24 * 80 + 78, 24 * 80 + 79}},
        {"\x01\x1b\xdb", 8, 3, 0, {240, 241, 242}},
        {"q", 7, 255, 255, {}},
        {"lo", 120, 24, 79, {1999}},
    };
    for (const Case &k : cases) {
        FillPattern();
        const auto before = Snapshot();
        scrputs(k.text, static_cast<unsigned char>(k.attr), static_cast<unsigned char>(k.row),
                static_cast<unsigned char>(k.col));
        SCOPED_TRACE(testing::Message() << "\"" << k.text << "\" at " << k.row << "," << k.col);
        // ChangedCells returns ascending indices, so the lists in the table must be ascending too.
        EXPECT_EQ(ChangedCells(before), k.cells);
        for (size_t i = 0; i < k.cells.size(); i++) {
            // Where char is signed, \xdb would be negative and never equal the image's unsigned
            // byte; the cast prevents that.
            EXPECT_EQ(ScrImage()[k.cells[i] * 2], static_cast<unsigned char>(k.text[i]));
            EXPECT_EQ(ScrImage()[k.cells[i] * 2 + 1], k.attr);
        }
    }
}

TEST_F(Screen, ScrputsDoesNotMoveTheCursor) {
    ScrSetCur(7, 9, 0);
    scrputs("hello", 7, 1, 1);
    // The values start at -1, which is no valid position, so a get call that stores nothing fails
    // the test.
    int r = -1, c = -1;
    ScrGetCur(r, c, 0);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(c, 9);
}

TEST_F(Screen, BoxStylesUseTheirFrameCharacters) {
    struct Case {
        int style;
        unsigned char ulc, urc, llc, lrc, hl, vl;
    };
    // Styles 2 and 3 mix the line kinds: 2 has double horizontals (CD) with single verticals (B3),
    // 3 has single horizontals (C4) with double verticals (BA).
    const Case cases[] = {
        {0, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
        {1, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
        {2, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},
        {3, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "style " << k.style);
        FillPattern();
        const auto before = Snapshot();
        ScrPutBox(2, 3, 5, 8, k.style);
        EXPECT_EQ(Ch(2, 3), k.ulc);
        EXPECT_EQ(Ch(2, 8), k.urc);
        EXPECT_EQ(Ch(5, 3), k.llc);
        EXPECT_EQ(Ch(5, 8), k.lrc);
        // Both corners given to ScrPutBox belong to the frame. That makes 4 corners, 8 cells in
        // the two horizontals and 4 in the two verticals, the 16 counted below.
        for (int c = 4; c <= 7; c++) {
            EXPECT_EQ(Ch(2, c), k.hl);
            EXPECT_EQ(Ch(5, c), k.hl);
        }
        for (int r = 3; r <= 4; r++) {
            EXPECT_EQ(Ch(r, 3), k.vl);
            EXPECT_EQ(Ch(r, 8), k.vl);
        }
        // 6x4 frame: 16 border cells, interior and every attribute untouched.
        EXPECT_EQ(ChangedCells(before).size(), 16u);
        EXPECT_TRUE(AllAttr(6, 0, 0, 24, 79));
    }
}

TEST_F(Screen, FullWidthBoxAsTheMenuDrawsIt) {
    ScrPutAttr(6, 0, 0, 2, 79);
    // The corners take 2 of the 80 columns, which leaves 78 for the line. The box call has no
    // attribute argument, so the 6 set just before has to survive it.
    ScrPutBox(0, 0, 2, 79, 0);
    EXPECT_TRUE(
        ScreenIs({0, 0, 2, 79},
                 {"\xDA" + std::string(78, '\xC4') + "\xBF", "\xB3" + std::string(78, ' ') + "\xB3",
                  "\xC0" + std::string(78, '\xC4') + "\xD9"},
                 {"6", "6", "6"}));
    EXPECT_TRUE(AllAttr(7, 3, 0, 24, 79));
}

TEST_F(Screen, ThinBoxesAndBoxesOffTheScreen) {
    struct Case {
        const char *name;
        int ulr, ulc, lrr, lrc, style;
        std::vector<std::string> rows;  // rows ulr.. of columns 0..5 afterwards
        int first_row;
    };
    // In the case starting at -1,-1 the visible parts are the right border in column 2 and the
    // bottom border in row 1. Row 0 therefore shows a lone vertical, and row 1 two horizontals and
    // the corner.
    const Case cases[] = {
        {"two rows: no vertical lines",
         1,
         0,
         2,
         3,
         0,
         {"\xDA\xC4\xC4\xBF  ", "\xC0\xC4\xC4\xD9  "},
         1},
        {"two columns: corners touch",
         1,
         0,
         3,
         1,
         1,
         {"\xC9\xBB    ", "\xBA\xBA    ", "\xC8\xBC    "},
         1},
        {"left and top off the screen", -1, -1, 1, 2, 0, {"  \xB3   ", "\xC4\xC4\xD9   "}, 0},
        {"no such style", 1, 0, 3, 3, 4, {"      ", "      ", "      "}, 1},
        {"negative style", 1, 0, 3, 3, -1, {"      ", "      ", "      "}, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ResetScreen();
        ScrPutBox(k.ulr, k.ulc, k.lrr, k.lrc, k.style);
        // The last row follows from the number of strings: three rows from row 1 cover rows 1 to
        // 3. The start is kept apart from ulr because ulr may be negative.
        EXPECT_TRUE(ScreenIs({k.first_row, 0, k.first_row + static_cast<int>(k.rows.size()) - 1, 5},
                             k.rows, {}));
    }
    // A frame reaching past the bottom-right corner draws only its visible part.
    ResetScreen();
    const auto before = Snapshot();
    // Row 23 shows the corner and two horizontals, row 24 one vertical at column 77. The two
    // interior cells beside it stay as they were, which makes 4 changes.
    ScrPutBox(23, 77, 30, 90, 1);
    EXPECT_TRUE(ScreenIs({23, 77, 24, 79}, {"\xC9\xCD\xCD", "\xBA  "}, {}));
    EXPECT_EQ(ChangedCells(before).size(), 4u);
}

TEST_F(Screen, PutAttrRecoloursRectanglesAndClips) {
    FillPattern();
    ScrPutAttr(120, 4, 2, 4, 77);
    // Columns 2 to 77 are 76 cells. The 6 on either side, and the rows above and below, show that
    // the recolouring stops exactly at the rectangle's edges.
    EXPECT_TRUE(ScreenIs({3, 1, 5, 78}, {}, {"6", "6" + std::string(76, 'H') + "6", "6"}));
    // Cell 4,2 has index 322, and 322 % 26 is 10, so its letter must still be K.
    EXPECT_EQ(Ch(4, 2), 'A' + (4 * 80 + 2) % 26);
    ScrPutAttr(8, 4, 2, 4, 77);
    EXPECT_TRUE(AllAttr(8, 4, 2, 4, 77));

    struct Case {
        const char *name;
        int attr, r0, c0, r1, c1;
        size_t changed;
    };
    // 0x178 must be stored as 0x78, its low byte. The bottom-right overhang covers 24,78 to 26,85,
    // of which cells 24,78 and 24,79 exist.
    const Case cases[] = {
        {"one cell", 12, 9, 9, 9, 9, 1},
        {"low byte only", 0x178, 0, 0, 0, 0, 1},
        {"whole screen and beyond", 14, -3, -3, 40, 200, 2000},
        {"bottom-right overhang", 14, 24, 78, 26, 85, 2},
        {"stop before start", 14, 5, 5, 4, 4, 0},
        {"entirely off the screen", 14, 25, 0, 30, 79, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        FillPattern();
        const auto before = Snapshot();
        ScrPutAttr(k.attr, k.r0, k.c0, k.r1, k.c1);
        const auto changed = ChangedCells(before);
        EXPECT_EQ(changed.size(), k.changed);
        for (int i : changed) {
            EXPECT_EQ(ScrImage()[i * 2 + 1], k.attr & 0xFF);
            EXPECT_EQ(ScrImage()[i * 2], before[i * 2]);
        }
    }
}

TEST_F(Screen, ClearBlanksRectanglesAndClips) {
    struct Case {
        const char *name;
        int r0, c0, r1, c1;
        size_t changed;
    };
    // Coordinates go in as unsigned char, so a rectangle can overhang at the right and bottom but
    // cannot start at a negative place. From 23,78 to 255,255 leaves 2 rows by 2 columns, 4 cells.
    const Case cases[] = {
        {"whole screen", 0, 0, 24, 79, 2000},           {"one cell", 10, 40, 10, 40, 1},
        {"bottom-right overhang", 23, 78, 255, 255, 4}, {"starts off the screen", 25, 0, 30, 10, 0},
        {"stop before start", 5, 5, 4, 4, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        FillPattern();
        const auto before = Snapshot();
        ScrClear(static_cast<unsigned char>(k.r0), static_cast<unsigned char>(k.c0),
                 static_cast<unsigned char>(k.r1), static_cast<unsigned char>(k.c1));
        const auto changed = ChangedCells(before);
        EXPECT_EQ(changed.size(), k.changed);
        for (int i : changed) {
            // A blank is a space in attribute 7. Both bytes differ from the pattern, so each
            // cleared cell is sure to be counted.
            EXPECT_EQ(ScrImage()[i * 2], ' ');
            EXPECT_EQ(ScrImage()[i * 2 + 1], 7);
        }
    }
}

TEST_F(Screen, CursorsOfTheEightPages) {
    ScrSetCur(3, 4, 0);
    // Pages 0 and 7 are the two ends of the range. They get different positions, so one cursor
    // shared by the pages would be noticed.
    ScrSetCur(11, 12, 7);
    int r = -1, c = -1;
    ScrGetCur(r, c, 0);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 4);
    ScrGetCur(r, c, 7);
    EXPECT_EQ(r, 11);
    EXPECT_EQ(c, 12);
    // Pages that do not exist change nothing.
    ScrSetCur(20, 20, 8);
    // 8 and -1 lie just outside the range on either side.
    ScrSetCur(21, 21, -1);
    ScrGetCur(r, c, 0);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 4);
    ScrGetCur(r, c, 7);
    EXPECT_EQ(r, 11);
    EXPECT_EQ(c, 12);
}

TEST_F(Screen, CursorShapeAndModeRoundTripOnTheirLowBytes) {
    int start = 0x120, stop = 0x107;
    ScrSetStyle(start, stop);
    int s0 = -1, s1 = -1;
    ScrGetStyle(s0, s1);
    EXPECT_EQ(s0, 0x20);
    EXPECT_EQ(s1, 0x07);

    // 0x107 comes back as 7 and 0x102 as 2. The 40 is not taken over: the column count still reads
    // 80.
    Mode m{0x107, 40, 0x102};
    ScrSetMode(m);
    Mode got{-1, -1, -1};
    ScrGetMode(got);
    EXPECT_EQ(got.VideoMode, 7);
    EXPECT_EQ(got.Columns, 80);
    EXPECT_EQ(got.VideoPage, 2);
    // A second, different mode shows that the values read back follow the last call.
    Mode colour{3, 80, 0};
    ScrSetMode(colour);
    ScrGetMode(got);
    EXPECT_EQ(got.VideoMode, 3);
    EXPECT_EQ(got.VideoPage, 0);
}
