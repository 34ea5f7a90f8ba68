// The reference of the bytes-per-key benchmark: ncurses drawing the same change of screen.
// It reads two screens from the file named by its argument, draws the first and refreshes,
// waits for a key, draws the second over it and refreshes (ncurses sends what changed, by
// its own reckoning), waits for a key and ends. The bytes of the second refresh are what
// ncurses sends for the change.
//
// The file: for each screen 25 rows of 80 cells, each cell "codepoint fg bg flags" (colours
// -1 for the terminal's own, 0-255; flags 1 bold, 2 reverse, 4 blink, 8 dim), then a line
// "cursor row col hidden".
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <utility>

namespace {

struct Cell {
    unsigned cp;
    int fg, bg, flags;
};

struct Screen {
    Cell cells[25][80];
    int row, col, hidden;
};

bool ReadScreen(FILE *f, Screen &s) {
    for (auto &line : s.cells)
        for (Cell &c : line)
            if (std::fscanf(f, "%u %d %d %d", &c.cp, &c.fg, &c.bg, &c.flags) != 4) return false;
    return std::fscanf(f, " cursor %d %d %d", &s.row, &s.col, &s.hidden) == 3;
}

std::map<std::pair<int, int>, short> g_pairs;

short PairOf(int fg, int bg) {
    const auto key = std::make_pair(fg, bg);
    auto it = g_pairs.find(key);
    if (it != g_pairs.end()) return it->second;
    const auto n = static_cast<short>(g_pairs.size() + 1);
    init_pair(n, static_cast<short>(fg), static_cast<short>(bg));
    g_pairs[key] = n;
    return n;
}

void Draw(const Screen &s) {
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            const Cell &k = s.cells[r][c];
            attr_t a = A_NORMAL;
            if (k.flags & 1) a |= A_BOLD;
            if (k.flags & 2) a |= A_REVERSE;
            if (k.flags & 4) a |= A_BLINK;
            if (k.flags & 8) a |= A_DIM;
            wchar_t w[2] = {static_cast<wchar_t>(k.cp == 0 ? ' ' : k.cp), 0};
            cchar_t cc;
            setcchar(&cc, w, a, PairOf(k.fg, k.bg), nullptr);
            mvadd_wch(r, c, &cc);
        }
    curs_set(s.hidden ? 0 : 1);
    move(s.row, s.col);
    refresh();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    FILE *f = std::fopen(argv[1], "r");
    if (f == nullptr) return 2;
    static Screen a, b;
    if (!ReadScreen(f, a) || !ReadScreen(f, b)) return 2;
    std::fclose(f);
    std::setlocale(LC_ALL, "");
    initscr();
    cbreak();
    noecho();
    start_color();
    use_default_colors();
    Draw(a);
    getch();
    Draw(b);
    getch();
    endwin();
    return 0;
}
