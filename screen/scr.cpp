// The in-memory 80x25 screen image and the drawing operations on it: text, attributes,
// box frames, blanking, the cursors of the eight display pages, cursor shape and mode.
#include "screen/scr.h"

#include <array>
#include <cstring>

namespace {

unsigned char g_image[SCR_BYTES];

constexpr int kPages = 8;
struct CurPos {
    int row;
    int col;
};
CurPos g_cursor[kPages];

// A CGA-style underline cursor in colour text mode 3 until someone sets another.
int g_style_start = 6;
int g_style_stop = 7;
int g_video_mode = 3;
int g_video_page = 0;

// Box frame characters by style: single, double, double horizontal, double vertical.
constexpr unsigned char kUlc[4] = {0xDA, 0xC9, 0xD5, 0xD6};
constexpr unsigned char kUrc[4] = {0xBF, 0xBB, 0xB8, 0xB7};
constexpr unsigned char kLlc[4] = {0xC0, 0xC8, 0xD4, 0xD3};
constexpr unsigned char kLrc[4] = {0xD9, 0xBC, 0xBE, 0xBD};
constexpr unsigned char kHl[4] = {0xC4, 0xCD, 0xCD, 0xC4};
constexpr unsigned char kVl[4] = {0xB3, 0xBA, 0xB3, 0xBA};

bool OnScreen(int row, int col) { return row >= 0 && row < SCR_ROWS && col >= 0 && col < SCR_COLS; }

// Writes one character byte; cells off the screen are dropped.
void PutChar(int row, int col, unsigned char ch) {
    if (OnScreen(row, col)) g_image[row * SCR_COLS * 2 + col * 2] = ch;
}

// A row of blank cells (a space in light grey on black), from which a cleared stretch is
// copied at once.
constexpr auto kBlankRow = [] {
    std::array<unsigned char, SCR_COLS * 2> row{};
    for (size_t c = 0; c < SCR_COLS; c++) {
        row[c * 2] = ' ';
        row[c * 2 + 1] = ATTR_TEXT;
    }
    return row;
}();

int ClampRow(int r) { return r < 0 ? 0 : (r >= SCR_ROWS ? SCR_ROWS - 1 : r); }
int ClampCol(int c) { return c < 0 ? 0 : (c >= SCR_COLS ? SCR_COLS - 1 : c); }

}  // namespace

unsigned char *ScrImage() { return g_image; }

KeptCells::KeptCells(int row, int col, int width)
    : cells_(ScrImage() + (row * SCR_COLS + col) * 2), bytes_(static_cast<size_t>(width) * 2) {
    if (bytes_ > sizeof saved_) bytes_ = sizeof saved_;
    std::memcpy(saved_, cells_, bytes_);
}

void KeptCells::Restore() {
    if (!kept_) return;
    std::memcpy(cells_, saved_, bytes_);
    kept_ = false;
}

void scrputs(const char *string, unsigned char attr, unsigned char row, unsigned char col) {
    if (string == nullptr) return;
    // Cells follow in reading order, so text runs on into the next row; whatever would
    // land beyond the last cell of the screen is dropped.
    const int pos = row * SCR_COLS + col;
    if (pos >= SCR_ROWS * SCR_COLS) return;
    unsigned char *cell = g_image + pos * 2;
    const unsigned char *const end = g_image + SCR_BYTES;
    for (const char *p = string; *p != '\0' && cell < end; p++, cell += 2) {
        cell[0] = static_cast<unsigned char>(*p);
        cell[1] = attr;
    }
}

void ScrPutAttr(int Attr, int StartRow, int StartCol, int StopRow, int StopCol) {
    if (StartRow > StopRow || StartCol > StopCol) return;
    if (StopRow < 0 || StartRow >= SCR_ROWS || StopCol < 0 || StartCol >= SCR_COLS) return;
    const auto a = static_cast<unsigned char>(Attr & 0xFF);
    const int r1 = ClampRow(StopRow), c0 = ClampCol(StartCol), c1 = ClampCol(StopCol);
    for (int r = ClampRow(StartRow); r <= r1; r++) {
        unsigned char *cell = g_image + (r * SCR_COLS + c0) * 2 + 1;
        for (const unsigned char *const stop = cell + (c1 - c0 + 1) * 2; cell < stop; cell += 2)
            *cell = a;
    }
}

void ScrPutBox(int ULR, int ULC, int LRR, int LRC, int Style) {
    if (Style < 0 || Style > 3) return;  // no such frame table
    const int s = Style;
    PutChar(ULR, ULC, kUlc[s]);
    for (int c = ULC + 1; c <= LRC - 1; c++) PutChar(ULR, c, kHl[s]);
    PutChar(ULR, LRC, kUrc[s]);
    for (int r = ULR + 1; r <= LRR - 1; r++) {
        PutChar(r, ULC, kVl[s]);
        PutChar(r, LRC, kVl[s]);
    }
    PutChar(LRR, ULC, kLlc[s]);
    for (int c = ULC + 1; c <= LRC - 1; c++) PutChar(LRR, c, kHl[s]);
    PutChar(LRR, LRC, kLrc[s]);
}

void ScrClear(unsigned char StartRow, unsigned char StartCol, unsigned char StopRow,
              unsigned char StopCol) {
    if (StartRow > StopRow || StartCol > StopCol) return;
    if (StartRow >= SCR_ROWS || StartCol >= SCR_COLS) return;
    const int r1 = ClampRow(StopRow), c1 = ClampCol(StopCol);
    const auto bytes = static_cast<size_t>(c1 - StartCol + 1) * 2;
    for (int r = StartRow; r <= r1; r++)
        std::memcpy(g_image + (r * SCR_COLS + StartCol) * 2, kBlankRow.data(), bytes);
}

void ScrSetCur(int row, int col, int page) {
    if (page < 0 || page >= kPages) return;
    // The position is kept as given (the line input field may rest its cursor just past
    // a field that ends at column 79); the backend shows it clamped to the screen.
    g_cursor[page] = {row, col};
}

void ScrGetCur(int &row, int &col, int page) {
    if (page < 0 || page >= kPages) {
        row = 0;
        col = 0;
        return;
    }
    row = g_cursor[page].row;
    col = g_cursor[page].col;
}

void ScrGetStyle(int &StartLine, int &StopLine) {
    StartLine = g_style_start;
    StopLine = g_style_stop;
}

void ScrSetStyle(int &StartLine, int &StopLine) {
    g_style_start = StartLine & 0xFF;
    g_style_stop = StopLine & 0xFF;
}

void ScrGetMode(Mode &ModePtr) {
    ModePtr.VideoMode = g_video_mode;
    ModePtr.Columns = SCR_COLS;
    ModePtr.VideoPage = g_video_page;
}

void ScrSetMode(Mode &ModePtr) {
    // The image stays 80x25 whatever mode is asked for; the numbers are only remembered.
    g_video_mode = ModePtr.VideoMode & 0xFF;
    g_video_page = ModePtr.VideoPage & 0xFF;
}
