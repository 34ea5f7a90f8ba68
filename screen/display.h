// The display: keeps the copy of what the terminal shows, finds the runs of cells that
// changed (with the glyph and colours each is shown in) and hands them to a terminal
// adapter of a few functions; reads the adapter's input bytes through the key decoder into
// the keyboard queue. Nothing here knows a terminal library.
#pragma once

#include <cstdint>

#include "screen/keydec.h"

// ---- How cells are shown -------------------------------------------------------------

// The smallest terminal the screen fits: row 24 is blank in every screen, so 24 rows do.
constexpr int DISP_MIN_ROWS = 24;
constexpr int DISP_MIN_COLS = 80;

// How a PC attribute is shown: terminal colour numbers and video attributes.
struct DispLook {
    int fg;  // terminal colour of the text; -1 in monochrome
    int bg;  // terminal colour of the background; -1 in monochrome
    bool bold;
    bool blink;
    bool reverse;  // the highlight: the terminal shows it in the best way it has
    bool dim = false;
};
// The look of PC attribute attr on a terminal with that many colours (0 or less, or
// mono set: monochrome). The PC colour order differs from the terminal's. With 8 colours
// a bright colour is its dark form in bold, and text that would be in its background's
// colour (dark grey on black) takes another (light grey, dimmed), so that it is readable
// whether or not the terminal brightens bold text.
DispLook DispLookOf(unsigned char attr, int colors, bool mono);
// True when colours are to be used: the terminal has at least 8 and NO_COLOR (its value
// given, or null when unset) is unset or empty.
bool DispUseColour(int colors, const char *no_color);

// What to send for a character byte: a Unicode glyph in a UTF-8 locale; otherwise a
// line-drawing letter of the terminal's alternate set where there is one, with an ASCII
// stand-in for terminals that have no such set.
struct DispGlyph {
    char32_t wide;  // 0 unless utf8
    char acs;       // 0 unless a line-drawing letter is to be used
    char ascii;     // the stand-in (outside UTF-8 always set)
};
// The glyph of character byte c.
DispGlyph DispGlyphOf(unsigned char c, bool utf8);

// One cell as the adapter is to show it.
struct DispCell {
    DispGlyph glyph;
    DispLook look;
    int look_id;  // cells with the same id have the same look (the PC attribute)
};

// A run of changed cells on one row, both ends included.
struct DispRun {
    int row;
    int c0;
    int c1;
};
// Fills runs (room for max) with the cells of now that differ from shown, row by row, on
// rows 0 to rows-1; returns how many runs there are (more than max: some were left out).
int DispChangedRuns(const unsigned char *shown, const unsigned char *now, int rows, DispRun *runs,
                    int max);
// Where rows 0 to rows-1 of now show rows of shown moved by one (a list scrolled by a line)
// over at least DISP_MIN_SCROLL rows: sets the moved rows top to bot and n (1: moved up,
// -1: moved down) and returns true.
constexpr int DISP_MIN_SCROLL = 4;
bool DispFindScroll(const unsigned char *shown, const unsigned char *now, int rows, int &top,
                    int &bot, int &n);
// The Esc delay in milliseconds for an ESCDELAY value (null when unset): the default when
// unset or not a number, clamped to 1..10000.
int DispEscDelay(const char *value);
// The text of the notice shown on a terminal smaller than the screen, for its size.
void DispSmallNotice(char *text, int size, int cols, int rows);

// ---- The adapter ---------------------------------------------------------------------

// What a terminal backend supplies: its functions, each called with ctx (the backend's
// state). A frame is a number of put calls ended by one show.
struct DispAdapter {
    void *ctx;
    // Writes n cells from (row, col) on, to the right.
    void (*put)(void *ctx, int row, int col, const DispCell *cells, int n);
    // Moves rows top to bot (both included) one row up (n 1) or down (n -1) on the
    // terminal, after setting look blank: 0 when it cannot (nothing was sent), 1 when the
    // row that comes in is blank in look blank, 2 when what it shows is unknown.
    int (*scroll)(void *ctx, int top, int bot, int n, const DispLook &blank);
    // Blanks the whole terminal in its own colours (before a full repaint).
    void (*clear)(void *ctx);
    // Places the cursor (or hides it) and sends the frame to the terminal.
    void (*show)(void *ctx, int row, int col, bool visible);
    // Waits up to timeout_ms (-1: without limit) for input and reads up to max bytes into
    // buf: the number read; 0 when the wait ended without input (time-out, a signal; with
    // max 0 it only waits); -1 when the terminal is gone.
    int (*read)(void *ctx, unsigned char *buf, int max, int timeout_ms);
    // Reports the terminal's size: true when it changed, or the terminal must be drawn
    // anew, since the last call (the first call included).
    bool (*size)(void *ctx, int &rows, int &cols);
    // True while output of earlier frames is still on its way to the terminal (a slow
    // link): the next frame then waits and takes in the changes of the ones after it.
    // Null: never.
    bool (*busy)(void *ctx);
    // Sees every typed key (never a pasted one) before it is queued: true when the backend
    // acted on it itself (the terminal's interrupt, quit and stop keys). Null: none.
    bool (*typed)(void *ctx, int key);
    // read, whose wait also ends when fd, a descriptor of the program's own that the
    // backend knows nothing of, is readable, which sets *other. Null: fd is not looked at.
    int (*read_or)(void *ctx, unsigned char *buf, int max, int timeout_ms, int fd, bool *other);
};

// How the terminal shows things: UTF-8 glyphs, colours (0: monochrome), the Esc delay.
struct DispMode {
    bool utf8;
    int colors;
    int esc_delay_ms;
    const KeyDecString *keys = nullptr;  // the terminal's own key strings, added to the decoder
    int nkeys = 0;
};

// Starts showing the screen image through adapter (kept by reference) and installs the
// keyboard and pause hooks; the first frame repaints everything.
void DispStart(const DispAdapter &adapter, const DispMode &mode);
// Removes the hooks; the adapter is no longer called.
void DispStop();
// Sends what changed since the last frame (or the small-terminal notice).
void DispShow();
// Monotonic milliseconds (the clock of the key decoder's timing).
int64_t DispNowMs();
