// The changed cells of the screens that follow the game's files.
#include "editor/livecells.h"

#include <algorithm>
#include <vector>

#include "screen/scr.h"

namespace {

struct Mark {
    int row, col;
    int fg;          // the foreground the cell had before it was marked
    long long ends;  // ScrClock() at which it is drawn in fg again
};

std::vector<Mark> g_marks;

unsigned char &AttrAt(int row, int col) { return ScrImage()[row * SCR_COLS * 2 + col * 2 + 1]; }

void Paint(const Mark &m) {
    unsigned char &a = AttrAt(m.row, m.col);
    a = static_cast<unsigned char>((a & 0xF0) | ATTR_CHANGED);
}

void MarkCell(int row, int col, long long ends) {
    if (row < 0 || row >= SCR_ROWS || col < 0 || col >= SCR_COLS) return;
    const int fg = AttrAt(row, col) & 0x0F;
    for (Mark &m : g_marks) {
        if (m.row != row || m.col != col) continue;
        m.ends = ends;  // the cell changed again: its mark runs on from now
        if (fg != ATTR_CHANGED) m.fg = fg;
        Paint(m);
        return;
    }
    g_marks.push_back({row, col, fg == ATTR_CHANGED ? ATTR_ROW : fg, ends});
    Paint(g_marks.back());
}

}  // namespace

void LiveMarkChanged(int row, int col, const char *before, int width) {
    const unsigned char *cell = ScrImage() + row * SCR_COLS * 2 + col * 2;
    const long long ends = ScrClock() + LIVE_CHANGED_MS;
    bool ended = false;  // before is NUL-padded: past its end it stands for blanks
    for (int i = 0; i < width && col + i < SCR_COLS; i++, cell += 2) {
        const unsigned char was =
            ended || before[i] == '\0' ? ' ' : static_cast<unsigned char>(before[i]);
        ended = ended || before[i] == '\0';
        // A cell that went blank shows nothing to see: it is left as it is.
        if (cell[0] != was && cell[0] != ' ') MarkCell(row, col + i, ends);
    }
}

void LiveMarkCells(int row, int col, int n) {
    const long long ends = ScrClock() + LIVE_CHANGED_MS;
    for (int i = 0; i < n; i++) MarkCell(row, col + i, ends);
}

void LiveRemark(int row) {
    for (const Mark &m : g_marks)
        if (row < 0 || m.row == row) Paint(m);
}

void LiveForget() { g_marks.clear(); }

int LiveDueMs(long long now) {
    if (g_marks.empty()) return -1;
    long long first = g_marks.front().ends;
    for (const Mark &m : g_marks) first = std::min(first, m.ends);
    return first <= now ? 0 : static_cast<int>(first - now);
}

bool LiveFade(long long now) {
    bool any = false;
    std::vector<Mark> still;
    for (const Mark &m : g_marks) {
        if (m.ends > now) {
            still.push_back(m);
            continue;
        }
        any = true;
        unsigned char &a = AttrAt(m.row, m.col);
        if ((a & 0x0F) == ATTR_CHANGED) a = static_cast<unsigned char>((a & 0xF0) | m.fg);
    }
    g_marks = std::move(still);
    return any;
}
