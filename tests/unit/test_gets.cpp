// The line input field: every way the input ends, the modes, Backspace, full fields and
// keys that are not typed.
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "screen/keydec.h"

using namespace qeltest;

namespace {

constexpr int kRow = 3;
constexpr int kCol = 10;
// Differs from the attribute 7 that SetUp paints with, so a cell's attribute alone tells whether
// the field wrote it, even where it wrote a blank.
constexpr int kAttr = 120;
// The low byte, where a key's character would be, is zero in these codes, so the field has nothing
// to type and must pass over them.
constexpr int kF1 = 0x3B00, kHome = 0x4700, kDel = 0x5300;
// The low bytes are 8 and 13, as for Backspace and Enter, but the scan codes differ. The field
// must compare whole key codes: testing the low byte alone would make these edit or end the input
// instead of typing a character.
constexpr int kCtrlH = 0x2308, kCtrlM = 0x320D;

struct GetsCase {
    const char *name;
    // The length counts the closing NUL, so a field takes length - 1 characters: nine for length
    // 10, none for length 1 or 0. Mode 1 returns as soon as the field is full, mode 2 upper-cases
    // letters and mode 3 does both.
    int length, mode;
    std::vector<int> keys;
    // What ended the input: 0 Enter, -1 Esc, 1 Left, 2 Right, 3 Up, 4 Down, 5 a field filled in
    // mode 1 or 3.
    int result;
    // Text is padded with blanks up to length - 1 and then closed by the NUL. Whether this is
    // empty also gives the expected value of the typed flag.
    std::string buffer;  // expected first `length` bytes of the buffer; "" = untouched
    std::string
        cells;  // expected text of the cells kCol..kCol+length-1 (the old text where unwritten)
    std::string attrs;  // per cell: 'H' the field attribute (120), '7' still the old attribute
    // Equals the number of characters held, so a full field of length 10 leaves the cursor at 9,
    // on the cell it does not write.
    int cursor;         // expected cursor column minus kCol
};

// The caller's old value: shown on the screen and held in the buffer before the call.
const char kOldText[] = "klmnopqrstuvwxyz";
// Its 32 characters and NUL fill the fixture's 33-byte buffer exactly, and SetUp copies that many
// bytes, so the two sizes must change together. Capitals keep it distinct from the old text on the
// screen.
const char kOldBuffer[] = "KLMNOPQRSTUVWXYZ0123456789ABCDEF";

// The explicit size keeps the NUL inside the string, where construction from a plain C string
// would stop before it. n must count the padding and that NUL: "abc", six blanks and the NUL make
// 10.
std::string Nul(const char *s, size_t n) { return std::string(s, n); }

// Key codes of pasted text, as the key decoder marks them.
std::vector<int> Pasted(std::vector<int> keys) {
    // The mark is added to control keys too, so a pasted Enter no longer equals KEY_ENTER and
    // cannot end the input.
    for (int &k : keys) k |= KEYDEC_PASTED;
    return keys;
}

// Until a character is typed, the buffer and the cells keep their old contents. The first
// character blanks the whole field, which is why "abc" in length 10 gives six blanks and then the
// old "t" in the tenth cell. Erasing back to the start does not bring the old text back.
const GetsCase kCases[] = {
    {"Enter first", 10, 0, {KEY_ENTER}, 0, "", "klmnopqrst", "7777777777", 0},
    {"Esc first", 10, 0, {KEY_ESC}, -1, "", "klmnopqrst", "7777777777", 0},
    {"Left first", 10, 0, {KEY_LEFT}, 1, "", "klmnopqrst", "7777777777", 0},
    {"Right first", 10, 0, {KEY_RIGHT}, 2, "", "klmnopqrst", "7777777777", 0},
    {"Up first", 10, 0, {KEY_UP}, 3, "", "klmnopqrst", "7777777777", 0},
    {"Down first", 10, 0, {KEY_DOWN}, 4, "", "klmnopqrst", "7777777777", 0},
    {"abc Enter", 10, 0, Typed("abc") + std::vector<int>{KEY_ENTER}, 0, Nul("abc      \0", 10),
     "abc      t", "HHHHHHHHH7", 3},
    {"ab Backspace", 10, 0, Typed("ab") + std::vector<int>{KEY_BACKSPACE, KEY_ENTER}, 0,
     Nul("a        \0", 10), "a        t", "HHHHHHHHH7", 1},
    {"Backspace before typing",
     10,
     0,
     {KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER},
     0,
     "",
     "klmnopqrst",
     "7777777777",
     0},
    {"erase to the start and type again", 10, 0,
     Typed("ab") + std::vector<int>{KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE} + Typed("z") +
         std::vector<int>{KEY_ENTER},
     0, Nul("z        \0", 10), "z        t", "HHHHHHHHH7", 1},
    {"a tenth character is ignored", 10, 0, Typed("abcdefghij") + std::vector<int>{KEY_ENTER}, 0,
     Nul("abcdefghi\0", 10), "abcdefghit", "HHHHHHHHH7", 9},
    {"Backspace makes room again", 10, 0,
     Typed("abcdefghij") + std::vector<int>{KEY_BACKSPACE} + Typed("J") +
         std::vector<int>{KEY_ENTER},
     0, Nul("abcdefghJ\0", 10), "abcdefghJt", "HHHHHHHHH7", 9},
    {"mode 1 returns when full", 10, 1, Typed("abcdefghi"), 5, Nul("abcdefghi\0", 10), "abcdefghit",
     "HHHHHHHHH7", 9},
    {"Length 2 mode 0", 2, 0, Typed("zy") + std::vector<int>{KEY_ENTER}, 0, Nul("z\0", 2), "zl",
     "H7", 1},
    {"Length 2 mode 1", 2, 1, Typed("z"), 5, Nul("z\0", 2), "zl", "H7", 1},
    {"mode 2 upper-cases letters", 10, 2, Typed("x1{") + std::vector<int>{KEY_ENTER}, 0,
     Nul("X1{      \0", 10), "X1{      t", "HHHHHHHHH7", 3},
    {"mode 3 upper-cases and returns when full", 4, 3, Typed("q-r"), 5, Nul("Q-R\0", 4), "Q-Rn",
     "HHH7", 3},
    {"keys without a character before typing",
     10,
     0,
     {kF1, kHome, kDel, KEY_ENTER},
     0,
     "",
     "klmnopqrst",
     "7777777777",
     0},
    {"keys without a character after typing",
     10,
     0,
     {'a', kF1, kHome, kDel, 'b', KEY_ENTER},
     0,
     Nul("ab       \0", 10),
     "ab       t",
     "HHHHHHHHH7",
     2},
    {"Esc after typing keeps the text", 10, 0, Typed("hi") + std::vector<int>{KEY_ESC}, -1,
     Nul("hi       \0", 10), "hi       t", "HHHHHHHHH7", 2},
    {"Left after typing ends without moving", 10, 0, Typed("hi") + std::vector<int>{KEY_LEFT}, 1,
     Nul("hi       \0", 10), "hi       t", "HHHHHHHHH7", 2},
    {"Right after typing ends without moving", 10, 0, Typed("hi") + std::vector<int>{KEY_RIGHT}, 2,
     Nul("hi       \0", 10), "hi       t", "HHHHHHHHH7", 2},
    {"Ctrl+H and Ctrl+M are typed as characters",
     10,
     0,
     {'a', kCtrlH, kCtrlM, 0x0008, KEY_ENTER},
     0,
     Nul("a\x08\x0d\x08     \0", 10),
     "a\x08\x0d\x08     t",
     "HHHHHHHHH7",
     4},
    {"the scan code of a typed key is not looked at",
     10,
     0,
     {0x1E61, 0x1071, KEY_ENTER},
     0,
     Nul("aq       \0", 10),
     "aq       t",
     "HHHHHHHHH7",
     2},
    {"a paste is typed up to the field's length, its control characters dropped", 5, 0,
     Pasted({'a', 'b', KEY_ENTER, 'c', 0x0F09, 'd', 'e', 'f'}) + std::vector<int>{KEY_ENTER}, 0,
     Nul("abcd\0", 5), "abcdo", "HHHH7", 4},
    {"pasted Esc, arrows and Backspace neither end nor edit the input", 10, 0,
     Pasted({KEY_ESC, 'x', KEY_BACKSPACE, KEY_UP, KEY_LEFT, 'y'}) + std::vector<int>{KEY_DOWN}, 4,
     Nul("xy       \0", 10), "xy       t", "HHHHHHHHH7", 2},
    {"a paste that fills the field does not end a mode 1 input", 3, 1,
     Pasted({'a', 'b', 'c'}) + std::vector<int>{KEY_ENTER}, 0, Nul("ab\0", 3), "abm", "HH7", 2},
    {"Length 1 takes nothing", 1, 0, {'a', KEY_BACKSPACE, KEY_DOWN}, 4, "", "k", "7", 0},
    {"Length 0 takes nothing", 0, 1, {'a', 'b', KEY_UP}, 3, "", "", "", 0},
};

struct Gets : ::testing::Test {
    char buf[33];
    void SetUp() override {
        ResetScreen();
        scrputs(kOldText, 7, kRow, kCol);
        std::memcpy(buf, kOldBuffer, sizeof buf);
    }
};

}  // namespace

// Runs the table through ScrGets and checks, for each row, the result, the keys consumed, the
// buffer, the screen and the cursor. Everything beyond the field is compared with its state before
// the call, so a write one byte or one cell too far fails.
TEST_F(Gets, EndingsModesAndEditing) {
    for (const GetsCase &k : kCases) {
        SCOPED_TRACE(k.name);
        // The framework calls SetUp once for the whole test, so the loop repeats it to keep one
        // row's text from reaching the next.
        SetUp();
        ScriptKeys(k.keys);
        const auto before = Snapshot();
        // Starts as the opposite of the expected value, so a call that leaves the flag unset fails
        // below.
        bool typed = !k.buffer.empty();
        EXPECT_EQ(ScrGets(buf, kAttr, kRow, kCol, k.length, k.mode, &typed), k.result);
        EXPECT_EQ(KeysLeft(), 0u);
        EXPECT_EQ(typed, !k.buffer.empty()) << "told whether anything was typed";
        // With nothing typed, all 33 bytes are compared with the old contents, and the check of
        // the bytes after them then compares two empty strings.
        const std::string want_buf =
            k.buffer.empty() ? std::string(kOldBuffer, sizeof buf) : k.buffer;
        EXPECT_EQ(std::string(buf, want_buf.size()), want_buf);
        EXPECT_EQ(std::string(buf + want_buf.size(), sizeof buf - want_buf.size()),
                  std::string(kOldBuffer + want_buf.size(), sizeof buf - want_buf.size()))
            << "bytes past the field's buffer changed";
        // Length 0 would give a rectangle whose right edge lies left of its left edge.
        if (k.length > 0) {
            EXPECT_TRUE(ScreenIs({kRow, kCol, kRow, kCol + k.length - 1}, {k.cells}, {k.attrs}));
        }
        // Nothing outside the field changes.
        const auto now = Snapshot();
        for (int i = 0; i < SCR_ROWS * SCR_COLS; i++) {
            const int r = i / SCR_COLS, c = i % SCR_COLS;
            // Only length - 1 cells are exempt. The cell matching the NUL's place in the buffer
            // belongs to the surroundings and must stay as it was.
            if (r == kRow && c >= kCol && c < kCol + k.length - 1) continue;
            // A snapshot holds two bytes per cell, the character and then its attribute.
            if (now[i * 2] != before[i * 2] || now[i * 2 + 1] != before[i * 2 + 1]) {
                ADD_FAILURE() << "cell " << r << "," << c << " outside the field changed";
                break;
            }
        }
        int r = -1, c = -1;
        ScrGetCur(r, c, 0);
        EXPECT_EQ(r, kRow);
        EXPECT_EQ(c, kCol + k.cursor);
    }
}

// Columns 75 to 79 leave five cells for nine characters. The buffer still receives all nine, while
// the screen shows the first five and nothing wraps onto the next row.
TEST_F(Gets, AFieldRunningOffTheRightEdgeIsClipped) {
    ScriptKeys(Typed("123456789") + std::vector<int>{KEY_ENTER});
    scrputs("next row", 7, kRow + 1, 0);
    const auto before = Snapshot();
    EXPECT_EQ(ScrGets(buf, kAttr, kRow, 75, 10, 0), 0);
    EXPECT_EQ(std::string(buf, 10), Nul("123456789\0", 10));
    EXPECT_TRUE(ScreenIs({kRow, 75, kRow, 79}, {"12345"}, {"H"}));
    EXPECT_TRUE(ScreenIs({kRow + 1, 0, kRow + 1, 79}, {"next row"}, {"7"}));
    const auto now = Snapshot();
    // A row is 80 cells of two bytes, 160 in all, so the comparison runs from the start of the row
    // below the field to the end of the screen.
    EXPECT_TRUE(
        std::equal(now.begin() + (kRow + 1) * 160, now.end(), before.begin() + (kRow + 1) * 160));
}

// A field narrower than its buffer: the buffer takes Length-1 characters as ever, and the
// field shows the end of the text with the cursor after it, inside the field.
TEST_F(Gets, ANarrowFieldScrollsToShowTheEndOfTheText) {
    struct Case {
        const char *name;
        // Here length sizes the buffer and cells the visible field. One cell is kept for the
        // cursor, so 5 cells show at most the last four characters: "abcde" appears as "bcde" and
        // a blank, with the cursor at 4.
        int length, cells, mode;
        const char *start;  // the buffer's text before the call (mode 4)
        std::vector<int> keys;
        std::string buffer;  // the first `length` bytes of the buffer after
        // The extra last cell must still hold the old text: "p", the sixth old letter, after 5
        // cells, or "n", the fourth, after 3.
        std::string shown;   // cells kCol..kCol+cells: the field and the cell after it
        int cursor;          // cursor column minus kCol
    } cases[] = {
        {"shorter than the field: as a plain field", 12, 5, 0, "",
         Typed("abc") + std::vector<int>{KEY_ENTER}, Nul("abc        \0", 12), "abc  p", 3},
        {"one more than the field: the start scrolls off", 12, 5, 0, "",
         Typed("abcde") + std::vector<int>{KEY_ENTER}, Nul("abcde      \0", 12), "bcde p", 4},
        {"Backspace scrolls back", 12, 5, 0, "",
         Typed("abcdefg") +
             std::vector<int>{KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER},
         Nul("abcd       \0", 12), "abcd p", 4},
        {"a full buffer: the cursor on the field's last cell", 12, 5, 0, "",
         Typed("abcdefghijklmn") + std::vector<int>{KEY_ENTER}, Nul("abcdefghijk\0", 12), "hijk p",
         4},
        {"mode 1 ends when the buffer, not the field, is full", 8, 3, 1, "", Typed("abcdefg"),
         Nul("abcdefg\0", 8), "fg n", 2},
        {"mode 4 shows the end of a long text to be edited", 12, 5, 4, "abcdefgh",
         Typed("ij") + std::vector<int>{KEY_ENTER}, Nul("abcdefghij \0", 12), "ghij p", 4},
        {"a paste longer than the field is taken whole", 12, 5, 0, "",
         Pasted(Typed("0123456789")) + std::vector<int>{KEY_ENTER}, Nul("0123456789 \0", 12),
         "6789 p", 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        // Replaces only the start of the old contents, up to and including the NUL. Mode 4 goes on
        // from this text, so "ij" typed after "abcdefgh" gives "abcdefghij".
        std::strcpy(buf, k.start);
        ScriptKeys(k.keys);
        const auto before = Snapshot();
        ScrGets(buf, kAttr, kRow, kCol, k.length, k.mode, nullptr, k.cells);
        // The result is not looked at here. In the mode 1 row, the seventh character both fills
        // the 8-byte buffer and is the last key scripted.
        EXPECT_EQ(KeysLeft(), 0u);
        EXPECT_EQ(std::string(buf, k.buffer.size()), k.buffer);
        EXPECT_TRUE(ScreenIs({kRow, kCol, kRow, kCol + k.cells}, {k.shown},
                             {std::string(static_cast<size_t>(k.cells), 'H') + "7"}));
        int r = -1, c = -1;
        ScrGetCur(r, c, 0);
        EXPECT_EQ(c, kCol + k.cursor);
        const auto now = Snapshot();
        for (int i = 0; i < SCR_ROWS * SCR_COLS; i++) {
            // The whole visible width is exempt, unlike in the first test, because here the field
            // also paints its last cell, where the cursor can rest.
            if (i / SCR_COLS == kRow && i % SCR_COLS >= kCol && i % SCR_COLS < kCol + k.cells)
                continue;
            // Compares characters only, not attributes. A difference ends the whole test, so the
            // remaining cases do not run.
            ASSERT_EQ(now[i * 2], before[i * 2]) << "cell " << i << " outside the field";
        }
    }
}
