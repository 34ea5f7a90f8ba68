// The display: the copy of what the terminal shows, the search for changed cells, colours
// and glyphs, and the loop that shows a frame and waits for input through the adapter.
#include "screen/display.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "screen/cp437.h"
#include "screen/keydec.h"
#include "screen/scr.h"

// ---- Pure parts ------------------------------------------------------------------------

namespace {

// PC colour number (0-7) to the terminal's: PC blue 1 is ANSI 4, PC red 4 is ANSI 1,
// PC cyan 3 is ANSI 6, PC brown 6 is ANSI 3 (yellow).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

DispLook DispLookOf(unsigned char attr, int colors, bool mono) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    const bool high = (attr & 0x80) != 0;
    DispLook look{-1, -1, false, false, false};
    if (mono || colors < 8) {
        // Light on dark is normal video, anything on a light background is reverse video
        // (the highlight 120 included); bright text is bold.
        look.reverse = bg != 0;
        look.bold = fg >= 9;
        look.blink = high;
        return look;
    }
    if (colors >= 16) {
        look.fg = kPcToAnsi[fg & 7] + ((fg & 8) != 0 ? 8 : 0);
        look.bg = kPcToAnsi[bg] + (high ? 8 : 0);  // bit 7 brightens the background
        return look;
    }
    look.fg = kPcToAnsi[fg & 7];
    look.bg = kPcToAnsi[bg];
    look.bold = (fg & 8) != 0;
    look.blink = high;
    if (look.fg == look.bg && (fg & 8) != 0) {
        // Bright text on its own dark colour shows only where bold brightens: dark grey on
        // black becomes light grey, dimmed; the others light grey (black on light grey),
        // still bold.
        look.fg = look.bg == 7 ? 0 : 7;
        look.dim = fg == 8;
        look.bold = fg != 8;
    }
    return look;
}

bool DispUseColour(int colors, const char *no_color) {
    if (no_color != nullptr && no_color[0] != '\0') return false;
    return colors >= 8;
}

DispGlyph DispGlyphOf(unsigned char c, bool utf8) {
    if (utf8) return {c == 0 ? U' ' : Cp437ToUnicode(c), 0, 0};
    return {0, Cp437LineDrawing(c), Cp437Ascii(c)};
}

namespace {

// A cell (character and attribute) and four cells side by side, as one number each, so
// that the searches below compare a cell or four at once.
uint16_t CellAt(const unsigned char *row, int c) {
    uint16_t v;
    std::memcpy(&v, row + c * 2, sizeof v);
    return v;
}

uint64_t FourAt(const unsigned char *row, int c) {
    uint64_t v;
    std::memcpy(&v, row + c * 2, sizeof v);
    return v;
}

// True when row r of a and row r of b hold the same cells.
bool SameRow(const unsigned char *a, const unsigned char *b, int r) {
    constexpr int kRow = SCR_COLS * 2;
    return std::memcmp(a + r * kRow, b + r * kRow, kRow) == 0;
}

}  // namespace

int DispChangedRuns(const unsigned char *shown, const unsigned char *now, int rows, DispRun *runs,
                    int max) {
    constexpr int kRow = SCR_COLS * 2;
    if (rows > SCR_ROWS) rows = SCR_ROWS;
    int n = 0;
    for (int r = 0; r < rows; r++) {
        if (SameRow(shown, now, r)) continue;  // most rows of a frame are unchanged
        const unsigned char *a = shown + r * kRow;
        const unsigned char *b = now + r * kRow;
        int c = 0;
        for (;;) {
            while (c + 4 <= SCR_COLS && FourAt(a, c) == FourAt(b, c)) c += 4;
            while (c < SCR_COLS && CellAt(a, c) == CellAt(b, c)) c++;
            if (c >= SCR_COLS) break;
            int end = c;
            while (end + 1 < SCR_COLS && CellAt(a, end + 1) != CellAt(b, end + 1)) end++;
            if (n < max) runs[n] = {r, c, end};
            n++;
            c = end + 1;
        }
    }
    return n;
}

bool DispFindScroll(const unsigned char *shown, const unsigned char *now, int rows, int &top,
                    int &bot, int &n) {
    constexpr int kRow = SCR_COLS * 2;
    if (rows > SCR_ROWS) rows = SCR_ROWS;
    // Only a changed row can have moved; a frame with too few of them has no scroll.
    bool changed[SCR_ROWS];
    int nchanged = 0;
    for (int r = 0; r < rows; r++) {
        changed[r] = !SameRow(shown, now, r);
        nchanged += changed[r] ? 1 : 0;
    }
    if (nchanged < DISP_MIN_SCROLL) return false;
    int best = 0;
    for (int d = 1; d >= -1; d -= 2) {
        // Row r of now is row r+d of shown, and it changed.
        int start = -1;
        for (int r = 0; r <= rows; r++) {
            const bool moved = r < rows && changed[r] && r + d >= 0 && r + d < rows &&
                               std::memcmp(now + r * kRow, shown + (r + d) * kRow, kRow) == 0;
            if (moved && start < 0) start = r;
            if (moved || start < 0) continue;
            const int len = r - start;
            if (len >= DISP_MIN_SCROLL && len > best) {
                best = len;
                // The region holds the moved rows and the row they came from at its far end.
                top = d > 0 ? start : start - 1;
                bot = d > 0 ? r : r - 1;
                n = d;
            }
            start = -1;
        }
    }
    return best > 0;
}

int DispEscDelay(const char *value) {
    if (value == nullptr || value[0] == '\0') return KEYDEC_ESC_DELAY_MS;
    long v = 0;
    for (const char *p = value; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return KEYDEC_ESC_DELAY_MS;
        if (v < 100000) v = v * 10 + (*p - '0');
    }
    if (v < 1) return 1;
    if (v > 10000) return 10000;
    return static_cast<int>(v);
}

void DispSmallNotice(char *text, int size, int cols, int rows) {
    std::snprintf(text, static_cast<size_t>(size),
                  "The terminal is %d columns by %d rows. QELEditor needs at least %d by %d: "
                  "please enlarge the window, or press Ctrl+C to end the program.",
                  cols, rows, DISP_MIN_COLS, DISP_MIN_ROWS);
}

int64_t DispNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- Showing frames ----------------------------------------------------------------------

namespace {

// Widest terminal row the notice is laid out on.
constexpr int kMaxCols = 512;

struct Display {
    bool started = false;
    DispAdapter io{};
    DispMode mode{};
    KeyDec dec{};
    unsigned char shown[SCR_BYTES];  // the image as the terminal now shows it
    bool shown_valid = false;        // false: everything has to be sent again
    bool small = false;              // the notice is up instead of the screen
    bool notice_up = false;          // the notice has been drawn for the current size
    bool read_full = false;          // the last read of the terminal filled its buffer
    int64_t read_ms = -1000000;      // when the terminal was last read (or found quiet)
    int rows = 0;
    int cols = 0;
};

Display g;

// The glyph of every character byte and the look of every attribute, worked out once.
DispGlyph g_glyphs[256];
DispLook g_looks[256];

void MakeTables() {
    for (int i = 0; i < 256; i++) {
        const auto b = static_cast<unsigned char>(i);
        g_glyphs[i] = DispGlyphOf(b, g.mode.utf8);
        g_looks[i] = DispLookOf(b, g.mode.colors, g.mode.colors <= 0);
    }
}

DispCell CellOf(unsigned char ch, unsigned char attr) {
    return {g_glyphs[ch], g_looks[attr], attr};
}

// The image as the terminal is to show it, in out: a blank shows nothing of its foreground,
// so every blank is a space in foreground 7 on its own background. Blanks written in other
// colours (a list line's, the bar's) then compare equal, and a list page scrolled by a line
// is the page before it moved, whatever colours its blanks were drawn in.
const unsigned char *Canonical(const unsigned char *img, unsigned char *out) {
    for (int i = 0; i < SCR_BYTES; i += 2) {
        const unsigned char ch = img[i];
        const unsigned char attr = img[i + 1];
        const bool blank = ch == ' ' || ch == 0;
        out[i] = blank ? ' ' : ch;
        out[i + 1] = blank ? static_cast<unsigned char>((attr & 0xF0) | ATTR_TEXT) : attr;
    }
    return out;
}

// Unchanged cells worth sending again to save a cursor move (which takes 6 to 8 bytes).
constexpr int kMaxGap = 3;

// True when cell (a blank, or anything in attribute attr) looks the same sent in attr: a
// blank shows only its background.
bool ShowsAs(const unsigned char *cell, unsigned char attr) {
    return cell[1] == attr || (cell[0] == ' ' && (cell[1] & 0xF0) == (attr & 0xF0));
}

// True when cells c0+1 to c1 of the row look the same sent in the attribute of cell c0.
bool SameAttr(const unsigned char *img, int row, int c0, int c1) {
    const unsigned char *p = img + row * SCR_COLS * 2;
    for (int c = c0 + 1; c <= c1; c++)
        if (!ShowsAs(p + c * 2, p[c0 * 2 + 1])) return false;
    return true;
}

// Hands one run of image cells to the adapter; a blank goes in the attribute of the cell
// before it where that shows it the same, so that a line and its blanks are one look.
void PutRun(const unsigned char *img, int row, int c0, int c1) {
    DispCell cells[SCR_COLS];
    const unsigned char *p = img + row * SCR_COLS * 2;
    unsigned char attr = p[c0 * 2 + 1];
    for (int c = c0; c <= c1; c++) {
        if (!ShowsAs(p + c * 2, attr)) attr = p[c * 2 + 1];
        cells[c - c0] = CellOf(p[c * 2], attr);
    }
    g.io.put(g.io.ctx, row, c0, cells, c1 - c0 + 1);
}

// Where the new frame shows rows of the last one moved by a line, has the terminal move
// them, and takes that into the copy of what it shows.
void Scroll(const unsigned char *img, int rows) {
    int top = 0, bot = 0, n = 0;
    if (!DispFindScroll(g.shown, img, rows, top, bot, n)) return;
    const DispLook blank = CellOf(' ', ATTR_TEXT).look;
    const int done = g.io.scroll(g.io.ctx, top, bot, n, blank);
    if (done == 0) return;
    constexpr int kRow = SCR_COLS * 2;
    unsigned char *sh = g.shown;
    const int in = n > 0 ? bot : top;  // the row that comes in
    if (n > 0)
        std::memmove(sh + top * kRow, sh + (top + 1) * kRow, static_cast<size_t>(bot - top) * kRow);
    else
        std::memmove(sh + (top + 1) * kRow, sh + top * kRow, static_cast<size_t>(bot - top) * kRow);
    for (int c = 0; c < SCR_COLS; c++) {
        unsigned char *cell = sh + in * kRow + c * 2;
        const unsigned char *want = img + in * kRow + c * 2;
        if (done == 1) {
            cell[0] = ' ';
            cell[1] = 7;
        } else {
            cell[0] = static_cast<unsigned char>(want[0] ^ 1);  // unknown: sent again
            cell[1] = want[1];
        }
    }
}

// The notice on a terminal too small for the screen, wrapped at blanks to its width.
void ShowNotice() {
    if (g.notice_up) return;
    g.io.clear(g.io.ctx);
    char text[200];
    DispSmallNotice(text, sizeof text, g.cols, g.rows);
    const int width = g.cols < 1 ? 1 : (g.cols > kMaxCols ? kMaxCols : g.cols);
    static DispCell cells[kMaxCols];
    const char *p = text;
    for (int row = 0; row < g.rows && *p != '\0'; row++) {
        int len = static_cast<int>(std::strlen(p));
        if (len > width) {
            len = width;
            while (len > 0 && p[len] != ' ') len--;
            if (len == 0) len = width;
        }
        for (int i = 0; i < len; i++)
            cells[i] = CellOf(static_cast<unsigned char>(p[i]), ATTR_TEXT);
        g.io.put(g.io.ctx, row, 0, cells, len);
        p += len;
        while (*p == ' ') p++;
    }
    g.io.show(g.io.ctx, 0, 0, false);
    g.notice_up = true;
}

// Takes a new size from the adapter; the next frame then repaints everything.
void CheckSize() {
    int rows = 0, cols = 0;
    if (!g.io.size(g.io.ctx, rows, cols)) return;
    g.rows = rows;
    g.cols = cols;
    g.small = rows < DISP_MIN_ROWS || cols < DISP_MIN_COLS;
    g.shown_valid = false;
    g.notice_up = false;
}

// Bytes of one read of the terminal.
constexpr int kReadMax = 256;
// A terminal read this recently, and found with less than a full buffer, is not looked at
// again for keys typed ahead (the look costs a system call on every key otherwise): a
// burst comes in one piece and fills the buffer, and a key held down repeats 30 to 50 ms
// apart, so a key that came meanwhile costs at most one frame more. Work that takes longer
// (a find, a page read on a slow disk, a slow build) is followed by the look.
constexpr int64_t kJustReadMs = 20;

// Reads what the terminal has sent (waiting up to timeout ms; -1 for ever) and queues the
// keys it completes; keys typed while the notice is up are dropped. Returns the number of
// keys queued. With fd (not -1) the wait also ends when fd is readable, which sets *other.
int ReadInput(int timeout, int fd = -1, bool *other = nullptr) {
    unsigned char buf[kReadMax];
    const int n = fd >= 0 ? g.io.read_or(g.io.ctx, buf, sizeof buf, timeout, fd, other)
                          : g.io.read(g.io.ctx, buf, sizeof buf, timeout);
    const int64_t now = DispNowMs();
    g.read_full = n == kReadMax;
    g.read_ms = now;
    KeyOut out{};
    int queued = 0;
    auto queue = [&] {
        for (int k = 0; k < out.n; k++) {
            const int key = out.key[k];
            if ((key & KEYDEC_PASTED) == 0 && g.io.typed && g.io.typed(g.io.ctx, key)) continue;
            if (g.small) continue;
            KbdPut(key);
            queued++;
        }
        out.n = 0;
    };
    if (n <= 0) {
        KeyDecTick(g.dec, now, out);
        queue();
        return queued;
    }
    for (int i = 0; i < n; i++) {
        KeyDecFeed(g.dec, buf[i], now, out);
        queue();
    }
    return queued;
}

// How often a held frame looks at the terminal's queue again.
constexpr int kBusyPollMs = 10;

// True when keys may have come since the terminal was last read.
bool MayHaveKeys() { return g.read_full || DispNowMs() - g.read_ms >= kJustReadMs; }

void Fill(bool wait) {
    if (!g.started) return;
    if (!wait) {
        CheckSize();
        if (MayHaveKeys()) ReadInput(0);
        return;
    }
    for (;;) {
        // Keys typed ahead are taken before the next frame, so no frame is drawn for the
        // keys before the last of them: those read together, and those that came while the
        // ones before were handled.
        // Earlier frames still on their way (a slow line): this one waits and takes in the
        // changes of the keys after it.
        const bool held = g.io.busy != nullptr && g.shown_valid && !g.small && g.io.busy(g.io.ctx);
        if (!held && MayHaveKeys() && ReadInput(0) > 0) return;
        if (!held) DispShow();
        int timeout = KeyDecWait(g.dec, DispNowMs());
        if (held && (timeout < 0 || timeout > kBusyPollMs)) timeout = kBusyPollMs;
        int queued = ReadInput(timeout);
        // A read that filled its buffer left more behind (a burst, a paste): that is taken
        // too before the next frame, while the queue has room for it.
        while (queued > 0 && g.read_full && queued + kReadMax <= KBD_QUEUE_SIZE)
            queued += ReadInput(0);
        if (queued > 0) return;
    }
}

// Longest wait for keys while fd cannot be looked at (a backend without a wait of its
// own): the caller then takes the time as fd's wake.
constexpr int kBlindWaitMs = 250;

// Fill's wait, ending also when fd is readable or timeout_ms ran out (false then).
bool WaitOr(int fd, int timeout_ms) {
    if (!g.started) return false;
    const int64_t end = timeout_ms >= 0 ? DispNowMs() + timeout_ms : -1;
    for (;;) {
        const bool held = g.io.busy != nullptr && g.shown_valid && !g.small && g.io.busy(g.io.ctx);
        if (!held && MayHaveKeys() && ReadInput(0) > 0) return true;
        if (!held) DispShow();
        const int64_t now = DispNowMs();
        int timeout = KeyDecWait(g.dec, now);
        if (held && (timeout < 0 || timeout > kBusyPollMs)) timeout = kBusyPollMs;
        if (end >= 0) {
            if (now >= end) return false;
            const int left = static_cast<int>(end - now);
            if (timeout < 0 || timeout > left) timeout = left;
        }
        bool other = false;
        int queued = 0;
        if (fd >= 0 && g.io.read_or != nullptr) {
            queued = ReadInput(timeout, fd, &other);
        } else {
            if (fd >= 0 && (timeout < 0 || timeout > kBlindWaitMs)) timeout = kBlindWaitMs;
            queued = ReadInput(timeout);
            other = fd >= 0;
        }
        while (queued > 0 && g.read_full && queued + kReadMax <= KBD_QUEUE_SIZE)
            queued += ReadInput(0);
        if (queued > 0) return true;
        if (other) return false;
    }
}

void Delay(int ms) {
    if (!g.started) return;
    const int64_t end = DispNowMs() + (ms > 0 ? ms : 0);
    for (;;) {
        DispShow();
        const int64_t left = end - DispNowMs();
        if (left <= 0) return;
        g.io.read(g.io.ctx, nullptr, 0,
                  static_cast<int>(left));  // a resize cuts it short to redraw
    }
}

}  // namespace

void DispShow() {
    if (!g.started) return;
    CheckSize();
    if (g.small) {
        ShowNotice();
        return;
    }
    static unsigned char canon[SCR_BYTES];
    const unsigned char *img = Canonical(ScrImage(), canon);
    const int rows = g.rows < SCR_ROWS ? g.rows : SCR_ROWS;
    if (!g.shown_valid) {
        g.io.clear(g.io.ctx);
        for (int r = 0; r < rows; r++) PutRun(img, r, 0, SCR_COLS - 1);
    } else {
        Scroll(img, rows);
        static DispRun runs[SCR_ROWS * SCR_COLS / 2 + 1];
        const int n = DispChangedRuns(g.shown, img, rows, runs,
                                      static_cast<int>(sizeof runs / sizeof runs[0]));
        for (int i = 0; i < n; i++) {
            // A short gap of unchanged cells in the run's colours costs less sent again
            // than a cursor move around it.
            DispRun run = runs[i];
            while (i + 1 < n && runs[i + 1].row == run.row &&
                   runs[i + 1].c0 - run.c1 - 1 <= kMaxGap &&
                   SameAttr(img, run.row, run.c1, runs[i + 1].c0 - 1))
                run.c1 = runs[++i].c1;
            PutRun(img, run.row, run.c0, run.c1);
        }
    }
    std::memcpy(g.shown, img, SCR_BYTES);
    g.shown_valid = true;

    int row = 0, col = 0, start = 0, stop = 0;
    ScrGetCur(row, col, 0);
    ScrGetStyle(start, stop);
    // The cursor rests just past a full input field at column 80 at most; show it on the
    // last cell then. Bit 5 of the start line hides it, as on the PC.
    if (row < 0) row = 0;
    if (row >= rows) row = rows - 1;
    if (col < 0) col = 0;
    if (col >= SCR_COLS) col = SCR_COLS - 1;
    g.io.show(g.io.ctx, row, col, (start & 0x20) == 0);
}

void DispStart(const DispAdapter &adapter, const DispMode &mode) {
    g.io = adapter;
    g.mode = mode;
    g.mode.keys = nullptr;  // taken into the decoder below; not kept
    MakeTables();
    KeyDecInit(g.dec, mode.esc_delay_ms, mode.utf8);
    for (int i = 0; i < mode.nkeys; i++) {
        char seq[sizeof mode.keys[i].seq + 1] = {};
        std::memcpy(seq, mode.keys[i].seq, static_cast<size_t>(mode.keys[i].len));
        KeyDecAddString(g.dec, seq, mode.keys[i].key);
    }
    g.shown_valid = false;
    g.notice_up = false;
    g.read_full = false;
    g.read_ms = -1000000;
    g.rows = g.cols = 0;
    g.started = true;
    CheckSize();
    KbdSetFill(Fill);
    KbdSetWait(WaitOr);
    ScrSetDelay(Delay);
}

void DispStop() {
    if (!g.started) return;
    g.started = false;
    KbdSetFill(nullptr);
    KbdSetWait(nullptr);
    ScrSetDelay(nullptr);
}
