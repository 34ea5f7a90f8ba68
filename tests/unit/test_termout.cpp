// What the terminal backend sends, per set of capabilities: its bytes are played on a small
// terminal emulator and the screen it shows must be the image, cell for cell, frame after
// frame; attributes the entry lacks never appear, 8-colour terminals show dark grey apart
// from black, and the highlight takes the best form the terminal has.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "screen/display.h"
#include "screen/scr.h"
#include "screen/term.h"

using namespace qeltest;

namespace {

// A terminal of the ANSI family, as far as the backend's strings go.
struct Emu {
    // A colour of -1 is the terminal's own default, set by no SGR; 0 to 15 are palette numbers.
    // The default is kept apart from black (0), so a cell left on the default background does not
    // pass where black is wanted.
    struct Cell {
        char32_t ch = U' ';
        int fg = -1, bg = -1;
        bool bold = false, dim = false, blink = false, rev = false, ul = false;
    };
    bool bce = true;
    Cell cells[25][80];
    // All zero-based, with top and bot the first and last row of the scroll region, both
    // inclusive.
    int row = 0, col = 0, top = 0, bot = 24;
    Cell pen;  // current attributes (ch unused)
    // The last glyph printed, which CSI b repeats.
    char32_t last = U' ';
    std::set<int> sgr;    // every SGR parameter seen
    std::set<char> csis;  // every CSI final seen
    // Gathers over all calls of Feed; the capability test wants it empty at the end.
    std::string bad;      // what it did not understand

    // An erased cell keeps none of the pen but its background, and that only with bce; otherwise
    // the background falls back to -1.
    Cell Blank() const {
        Cell c;
        if (bce) c.bg = pen.bg;
        return c;
    }
    void Put(char32_t ch) {
        // A glyph in column 79 leaves col at 80, and the wrap waits for the next glyph. Wrapping
        // at once would scroll the screen as soon as the cell at 24,79 was written.
        if (col >= 80) {  // the pending wrap
            col = 0;
            Down();
        }
        Cell c = pen;
        c.ch = ch;
        cells[row][col] = c;
        last = ch;
        col++;
    }
    // Scrolls only when the cursor is on the region's last row. Below the region it moves down
    // until row 24 and stays there, so rows outside the region are not shifted.
    void Down() {
        if (row == bot) {
            for (int r = top; r < bot; r++)
                for (int k = 0; k < 80; k++) cells[r][k] = cells[r + 1][k];
            for (int k = 0; k < 80; k++) cells[bot][k] = Blank();
        } else if (row < 24) {
            row++;
        }
    }
    void Up() {
        if (row == top) {
            // Runs from the bottom up so that each row is copied before it is overwritten; the
            // other direction would spread the top row over the whole region.
            for (int r = bot; r > top; r--)
                for (int k = 0; k < 80; k++) cells[r][k] = cells[r - 1][k];
            for (int k = 0; k < 80; k++) cells[top][k] = Blank();
        } else if (row > 0) {
            row--;
        }
    }
    void Sgr(int v) {
        sgr.insert(v);
        if (v == 0) {
            const int keep = -1;
            pen = Cell{};
            pen.fg = pen.bg = keep;
        } else if (v == 1) {
            pen.bold = true;
        } else if (v == 2) {
            pen.dim = true;
        } else if (v == 4) {
            pen.ul = true;
        } else if (v == 5) {
            pen.blink = true;
        } else if (v == 7) {
            pen.rev = true;
        } else if (v >= 30 && v <= 37) {
            pen.fg = v - 30;
        } else if (v >= 40 && v <= 47) {
            pen.bg = v - 40;
        } else if (v >= 90 && v <= 97) {
            // The bright colours follow the eight plain ones: 94 gives 94 - 90 + 8 = 12.
            pen.fg = v - 90 + 8;
        } else if (v >= 100 && v <= 107) {
            pen.bg = v - 100 + 8;
        } else {
            // Extended colours end up here too: 38;5;8 would note 38 and 8 as unknown and turn
            // blink on for the 5, so a backend sending them fails the test.
            bad += "SGR " + std::to_string(v) + "\n";
        }
    }
    void Csi(const std::string &params, char final) {
        csis.insert(final);
        // Must come before the parsing, which takes every byte except a semicolon for a digit; a
        // mode such as ?25h would give a nonsense number.
        if (final == 'h' || final == 'l' || final == 'c') return;  // modes, cursor shape
        std::vector<int> p;
        int v = 0;
        bool any = false;
        for (char c : params) {
            if (c == ';') {
                // An omitted parameter is stored as -1 to tell it from a written 0: ";5" gives -1
                // and 5.
                p.push_back(any ? v : -1);
                v = 0;
                any = false;
            } else {
                v = v * 10 + (c - '0');
                any = true;
            }
        }
        // The last parameter has no semicolon after it. This also leaves p with at least one
        // entry, so a bare CSI m reaches Sgr as a single 0, the reset.
        p.push_back(any ? v : -1);
        auto arg = [&](size_t i, int def) { return i < p.size() && p[i] >= 0 ? p[i] : def; };
        switch (final) {
            case 'H':
                // Parameters count from 1 and the grid from 0: CSI 5;10H goes to row 4, column 9,
                // and a bare CSI H goes home.
                row = arg(0, 1) - 1;
                col = arg(1, 1) - 1;
                break;
            case 'G': col = arg(0, 1) - 1; break;
            case 'd': row = arg(0, 1) - 1; break;
            case 'C': col += arg(0, 1); break;
            case 'D': col -= arg(0, 1); break;
            case 'A': row -= arg(0, 1); break;
            case 'B': row += arg(0, 1); break;
            case 'X':
                // Erases in place: the cursor stays where it is and the run ends at the right
                // edge.
                for (int k = 0; k < arg(0, 1) && col + k < 80; k++) cells[row][col + k] = Blank();
                break;
            case 'K':
                for (int k = col; k < 80; k++) cells[row][k] = Blank();
                break;
            case 'J':
                for (auto &r : cells)
                    for (auto &c : r) c = Blank();
                break;
            case 'b':
                // Repeats go through Put, so they take the current pen and wrap like typed glyphs.
                for (int k = 0; k < arg(0, 1); k++) Put(last);
                break;
            case 'm':
                for (size_t i = 0; i < p.size(); i++) Sgr(p[i] < 0 ? 0 : p[i]);
                break;
            case 'r':
                // Without parameters the region is the full screen, rows 0 to 24. Setting it also
                // sends the cursor home, so output that relies on the old position would land in
                // the wrong place.
                top = arg(0, 1) - 1;
                bot = arg(1, 25) - 1;
                row = col = 0;
                break;
            default: bad += std::string("CSI ") + params + final + "\n";
        }
    }
    // Pen, cursor, region and cells carry over from call to call, but a half-read sequence does
    // not: each call must be given whole escape sequences and whole UTF-8 characters. An ESC as
    // the very last byte is noted in bad as control 27.
    void Feed(const std::string &bytes) {
        for (size_t i = 0; i < bytes.size(); i++) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B && i + 1 < bytes.size()) {
                const char n = bytes[++i];
                if (n == '[') {
                    std::string params;
                    while (++i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7E))
                        params += bytes[i];
                    if (i < bytes.size()) Csi(params, bytes[i]);
                } else if (n == 'M') {
                    Up();
                } else if (n == 'D') {
                    Down();
                } else if (n == '(') {
                    i++;  // character set: UTF-8 throughout here
                } else {
                    bad += std::string("ESC ") + n + "\n";
                }
            } else if (b == '\r') {
                col = 0;
            } else if (b == '\n') {
                // A line feed keeps the column; only a carriage return goes back to column 0.
                Down();
            } else if (b == '\b') {
                if (col > 0) col--;
            } else if (b == 0x0F || b == 0x0E || b == 0x07) {
            } else if (b < 0x20) {
                // A cell's control byte sent raw, say 0x01, is caught here. Shift in, shift out
                // and bell are skipped above without a note.
                bad += "control " + std::to_string(b) + "\n";
            } else if (b < 0x80) {
                Put(b);
            } else {
                // The lead byte tells how many bytes follow, and the mask keeps its payload bits.
                // For E2 94 80, more is 2 and the mask 0x0F, so u goes 2, 0x94, 0x2500.
                int more = b >= 0xF0 ? 3 : (b >= 0xE0 ? 2 : 1);
                char32_t u = b & (0x3F >> more);
                while (more-- > 0 && i + 1 < bytes.size())
                    u = (u << 6) | (static_cast<unsigned char>(bytes[++i]) & 0x3F);
                Put(u);
            }
        }
    }
};

struct CapSet {
    const char *name;
    const char *type;
    TermLacks lacks;
    bool bce;  // the emulator erases in the current background
};

// Frames of the screens the editor draws: a box, list lines and a highlight that moves, a
// list that scrolls by a line, and random edits in the colours in use.
void DrawFrames(const std::function<void(const char *)> &check) {
    // The screen is reset only here, so each check sees the edits since the last one on top of
    // what was already shown.
    ResetScreen();
    int start = 6, stop = 7;  // the cursor shown
    ScrSetStyle(start, stop);
    ScrPutAttr(7, 0, 0, 24, 79);
    ScrPutBox(3, 0, 20, 79, 1);
    for (int r = 4; r < 20; r++) {
        char line[80];
        snprintf(line, sizeof line, " %-20s %5d  Fighter", ("Player " + std::to_string(r)).c_str(),
                 r * 7);
        scrputs(line, 8, static_cast<unsigned char>(r), 2);
    }
    scrputs("Command:", 14, 22, 1);
    ScrSetCur(22, 10, 0);
    check("first frame");
    // 120 is 0x78, dark grey on light grey: the list's colour 8 with a light background.
    ScrPutAttr(120, 5, 1, 5, 78);
    check("highlight on");
    ScrPutAttr(8, 5, 1, 5, 78);
    ScrPutAttr(120, 6, 1, 6, 78);
    check("highlight moved");
    // Row r now gets what row r + 1 held: row 4 shows Player 5 with 35, as row 5 did. Row 19 gets
    // the new Player 20.
    for (int r = 4; r < 20; r++) {
        char line[80];
        snprintf(line, sizeof line, " %-20s %5d  Fighter",
                 ("Player " + std::to_string(r + 1)).c_str(), r * 7 + 7);
        scrputs(line, 8, static_cast<unsigned char>(r), 2);
    }
    check("scrolled by a line");
    ScrClear(4, 1, 19, 78);
    check("list cleared");
    // Every byte a cell can hold, the control bytes among them (a name or a path may bring
    // ESC or BEL), goes out as its glyph and never as itself.
    for (int c = 1; c < 256; c++) {
        const char one[2] = {static_cast<char>(c), 0};
        // Lays out 64 characters a row from column 2: 1 goes to 4,2, 64 to 4,65, 65 to 5,2 and 255
        // to 7,64. Zero is left out since it would end the string.
        scrputs(one, 7, static_cast<unsigned char>(4 + (c - 1) / 64),
                static_cast<unsigned char>(2 + (c - 1) % 64));
    }
    check("every byte");
    ScrClear(4, 1, 19, 78);
    // The fixed seed gives every capability set the same run of edits, so a failing frame number
    // can be reproduced.
    std::mt19937 rng(19);
    const unsigned char attrs[] = {7, 8, 14, 15, 120, 0x1F, 0x4E, 12};
    for (int f = 0; f < 40; f++) {
        for (int e = 0; e < 6; e++) {
            const int r = static_cast<int>(rng() % 25), c = static_cast<int>(rng() % 70);
            const unsigned char a = attrs[rng() % sizeof attrs];
            // Starts as blanks, of which about a third become letters; the runs left over give the
            // backend something to erase or repeat.
            std::string text(rng() % 12 + 1, ' ');
            for (char &ch : text)
                if (rng() % 3 == 0) ch = static_cast<char>('a' + rng() % 26);
            scrputs(text.c_str(), a, static_cast<unsigned char>(r), static_cast<unsigned char>(c));
            if (rng() % 4 == 0) ScrPutAttr(a, r, 0, r, static_cast<int>(rng() % 80));
        }
        ScrSetCur(static_cast<int>(rng() % 25), static_cast<int>(rng() % 80), 0);
        check(("random frame " + std::to_string(f)).c_str());
    }
}

}  // namespace

TEST(TermOut, EveryCapabilitySetShowsTheImage) {
    TermLacks none;
    TermLacks no_bold;
    no_bold.bold = true;
    TermLacks no_bce;
    no_bce.bce = true;
    TermLacks no_rep;
    no_rep.rep = true;
    TermLacks no_erase;
    // This one flag stands for both erase forms: the checks below want neither CSI X nor CSI K
    // when it is set.
    no_erase.ech = true;
    TermLacks mono;
    mono.colour = true;
    TermLacks mono_no_rev = mono;
    // Both are taken away because standout may send the same SGR 7 as reverse. Each later
    // monochrome set builds on the one before, removing bold and then underline.
    mono_no_rev.rev = mono_no_rev.smso = true;
    TermLacks mono_no_rev_bold = mono_no_rev;
    mono_no_rev_bold.bold = true;
    TermLacks mono_nothing = mono_no_rev_bold;
    mono_nothing.smul = true;
    const CapSet sets[] = {
        {"256 colours", "xterm-256color", none, true},
        {"256 colours, no bce", "xterm-256color", no_bce, false},
        {"256 colours, no rep", "xterm-256color", no_rep, true},
        {"256 colours, no ech/el", "xterm-256color", no_erase, true},
        {"8 colours", "xterm", none, true},
        {"8 colours, no bold", "xterm", no_bold, true},
        {"8 colours, no bce (screen)", "screen", none, false},
        {"Linux console", "linux", none, true},
        {"monochrome", "xterm", mono, true},
        {"monochrome, no rev", "xterm", mono_no_rev, true},
        {"monochrome, no rev, no bold", "xterm", mono_no_rev_bold, true},
        {"monochrome, nothing", "xterm", mono_nothing, true},
        {"vt100", "vt100", none, true},
    };
    for (const CapSet &set : sets) {
        SCOPED_TRACE(set.name);
        std::string bytes;
        ResetScreen();
        ASSERT_TRUE(TermRecordStart(set.type, set.lacks, true, &bytes));
        Emu emu;
        emu.bce = set.bce;
        // vt100 has no colours of its own, so it counts as monochrome although its lacks are
        // empty.
        const bool mono_set = set.lacks.colour || std::string(set.type) == "vt100";
        const int colors = mono_set ? 0 : (std::string(set.type) == "xterm-256color" ? 256 : 8);
        // Shared by all frames of one set: after five wrong cells no more cells are compared,
        // while the cursor is still checked in every frame.
        int wrong = 0;
        DrawFrames([&](const char *frame) {
            // Leaves only this frame's output for the emulator, whose screen stays as the last
            // frame left it. A changed cell the backend fails to send therefore shows up as a
            // stale one.
            bytes.clear();
            DispShow();
            emu.Feed(bytes);
            const unsigned char *img = ScrImage();
            for (int r = 0; r < 25 && wrong < 5; r++)
                for (int c = 0; c < 80 && wrong < 5; c++) {
                    // The last cell of an auto-margin terminal without xenl is left alone.
                    if (std::string(set.type) == "vt100" && r == 24 && c == 79) continue;
                    // Two bytes a cell, character then attribute: row 2, column 3 has them at 326
                    // and 327.
                    const unsigned char ch = img[(r * 80 + c) * 2];
                    const unsigned char attr = img[(r * 80 + c) * 2 + 1];
                    // The wanted look comes from the display code's own mapping, so this test
                    // checks that the look arrives on the terminal, not that the mapping is well
                    // chosen.
                    const DispLook want = DispLookOf(attr, colors, colors == 0);
                    const Emu::Cell &got = emu.cells[r][c];
                    char32_t want_ch = DispGlyphOf(ch, true).wide;
                    // With no underline either, a highlighted blank is expected as an underscore,
                    // the one mark left.
                    if (set.lacks.smul && want.reverse && want_ch == U' ') want_ch = U'_';
                    std::string why;
                    if (got.ch != want_ch) why += " character";
                    if (colors > 0 && got.bg != want.bg) why += " background";
                    // A blank shows no foreground, so the backend may leave any colour there.
                    if (colors > 0 && want_ch != U' ' && got.fg != want.fg) why += " colour";
                    // Fails even when the wanted look itself has text and background in one
                    // colour, which the comparisons above would let through.
                    if (colors > 0 && want_ch != U' ' && got.fg == got.bg) why += " unreadable";
                    const bool bold_shown = want.bold && !set.lacks.bold;
                    // Highlighted cells are left out because bold may be the form their highlight
                    // takes.
                    if (want_ch != U' ' && !want.reverse && got.bold != bold_shown) why += " bold";
                    if (colors == 0 && want.reverse) {
                        // Any one form will do. Where underline exists, every highlighted cell
                        // must show one; where it is lacking, only the blanks turned into
                        // underscores must, and letters may go unmarked.
                        const bool shown = got.rev || got.bold || got.ul || got.ch == U'_';
                        if (!shown && want_ch == U'_') why += " highlight";
                        if (!shown && !set.lacks.smul) why += " highlight";
                    }
                    if (!why.empty()) {
                        wrong++;
                        ADD_FAILURE() << frame << ": cell " << r << "," << c << why << " (attr "
                                      << int(attr) << ")";
                    }
                }
            int row = 0, col = 0;
            ScrGetCur(row, col, 0);
            if (emu.row != row || emu.col != col)
                ADD_FAILURE() << frame << ": cursor at " << emu.row << "," << emu.col << ", wants "
                              << row << "," << col;
        });
        TermRecordStop();
        EXPECT_EQ(emu.bad, "");
        // What the entry lacks is never sent.
        if (set.lacks.bold) {
            EXPECT_EQ(emu.sgr.count(1), 0u) << "bold";
        }
        if (set.lacks.rev && set.lacks.smso) {
            EXPECT_EQ(emu.sgr.count(7), 0u) << "reverse";
        }
        if (set.lacks.smul) {
            EXPECT_EQ(emu.sgr.count(4), 0u) << "underline";
        }
        if (set.lacks.rep) {
            EXPECT_EQ(emu.csis.count('b'), 0u) << "rep";
        }
        // Without bce an erased cell gets the default background instead of the wanted one, so
        // erasing is ruled out there even if the entry offers it.
        if (set.lacks.ech || !set.bce) {
            EXPECT_EQ(emu.csis.count('X'), 0u) << "ech";
            EXPECT_EQ(emu.csis.count('K'), 0u) << "el";
        }
        // And what it has is used: rep for the box lines, ech/el for blank runs.
        if (std::string(set.type) == "xterm-256color" && !set.lacks.rep) {
            // The set holds each final once, so 1 means used at least once over all frames;
            // likewise the sum of 2 below needs both finals seen.
            EXPECT_EQ(emu.csis.count('b'), 1u) << "rep";
        }
        if (std::string(set.type) == "xterm-256color" && set.bce && !set.lacks.ech) {
            EXPECT_EQ(emu.csis.count('K') + emu.csis.count('X'), 2u) << "ech and el";
        }
    }
}

TEST(TermOut, DarkGreyOnEightColoursIsReadableWithOrWithoutBold) {
    for (bool bold : {true, false}) {
        std::string bytes;
        ResetScreen();
        TermLacks lacks;
        lacks.bold = !bold;
        ASSERT_TRUE(TermRecordStart("xterm", lacks, true, &bytes));
        scrputs("Grey", 8, 2, 2);
        scrputs("Bright", 15, 3, 2);
        DispShow();
        TermRecordStop();
        // A fresh emulator gets the whole recording, start-up bytes included, in one go.
        Emu emu;
        emu.Feed(bytes);
        const Emu::Cell &grey = emu.cells[2][2];
        EXPECT_EQ(grey.fg, 7) << "bold " << bold;  // light grey, dimmed
        EXPECT_TRUE(grey.dim) << "bold " << bold;
        // Black has to be set explicitly; the default background would read -1 here.
        EXPECT_EQ(grey.bg, 0);
        EXPECT_EQ(emu.cells[3][2].bold, bold) << "white is bold light grey where bold exists";
        EXPECT_EQ(emu.cells[3][2].fg, 7);
    }
}
