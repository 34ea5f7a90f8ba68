// The terminal backend: shows the screen image on the terminal through ncursesw and turns
// the terminal's input bytes into key codes for the keyboard queue.
//
// Use from main():
//     if (TermStart() != 0) return 1;   // it has said why on stderr
//     int rc = RunMenu();
//     TermStop();
//     return rc;
#pragma once

#include <cstdint>

// Takes over the terminal (standard input, or /dev/tty when that is not a terminal) and
// installs the keyboard and pause hooks; 0 when ready, nonzero after printing the reason
// on stderr. The terminal is put back on TermStop, exit, and on every ending signal.
int TermStart();
// Gives the terminal back as it was; safe to call when not started or twice.
void TermStop();

// ---- Pure parts of the backend (no terminal needed) ----------------------------------

constexpr int TERM_MIN_ROWS = 25;
constexpr int TERM_MIN_COLS = 80;

// How a PC attribute is shown: terminal colour numbers and video attributes.
struct TermLook {
    int fg;  // terminal colour of the text; -1 in monochrome
    int bg;  // terminal colour of the background; -1 in monochrome
    bool bold;
    bool blink;
    bool reverse;
};
// The look of PC attribute attr on a terminal with that many colours (0 or less, or
// mono set: monochrome). The PC colour order differs from the terminal's.
TermLook TermLookOf(unsigned char attr, int colors, bool mono);
// True when colours are to be used: the terminal has at least 8 and NO_COLOR (its value
// given, or null when unset) is unset or empty.
bool TermUseColour(int colors, const char *no_color);

// What to send for a character byte: a Unicode glyph in a UTF-8 locale; otherwise a
// line-drawing letter of the terminal's alternate set, or an ASCII stand-in.
struct TermGlyph {
    char32_t wide;  // 0 unless utf8
    char acs;       // 0 unless a line-drawing letter is to be used
    char ascii;     // the stand-in when neither of the others is set
};
// The glyph of character byte c.
TermGlyph TermGlyphOf(unsigned char c, bool utf8);

// A run of changed cells on one row, both ends included.
struct TermRun {
    int row;
    int c0;
    int c1;
};
// Fills runs (room for max) with the cells of now that differ from shown, row by row;
// returns how many runs there are (more than max means some were left out).
int TermChangedRuns(const unsigned char *shown, const unsigned char *now, TermRun *runs, int max);
// The Esc delay in milliseconds for an ESCDELAY value (null when unset): the default when
// unset or not a number, clamped to 1..10000.
int TermEscDelay(const char *value);
