// The selection routine shared by the record lists, the item slot list, the pickers and
// the label movement of the forms, and the help window of their keys.
#include "editor/select.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "editor/textwin.h"
#include "editor/watching.h"
#include "screen/scr.h"

namespace {

bool Reachable(Selection &s, int64_t i) {
    if (i < 0) return false;
    return s.reach != nullptr ? s.reach(s, i) : i < s.count;
}

int64_t Last(Selection &s) { return s.last != nullptr ? s.last(s) : s.count - 1; }

// The entry of the next (dir 1) or previous (dir -1) column that stands nearest to the
// highlighted entry's row, or -1 when there is no such column.
int64_t ColumnTarget(const Selection &s, int dir) {
    if (s.places == nullptr || s.count <= 0) return -1;
    const FIELDS &here = s.places[s.cur];
    int col = -1;
    for (int64_t i = 0; i < s.count; i++) {
        const int yp = s.places[i].yp;
        const bool beyond = dir > 0 ? yp > here.yp : yp < here.yp;
        if (beyond && (col < 0 || (dir > 0 ? yp < col : yp > col))) col = yp;
    }
    if (col < 0) return -1;
    int64_t best = -1;
    int best_d = 0;
    for (int64_t i = 0; i < s.count; i++) {
        if (s.places[i].yp != col) continue;
        const int d = std::abs(s.places[i].xp - here.xp);
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

void GoShown(Selection &s, int64_t i) { SelectGo(s, i, SelectTopFor(s, i)); }

void PageDown(Selection &s) {
    const int64_t last = Last(s);
    if (last <= s.cur) return;
    int64_t i = s.cur + s.rows < last ? s.cur + s.rows : last;
    int64_t t = s.top + s.rows;
    const int64_t last_top = last - s.rows + 1 > 0 ? last - s.rows + 1 : 0;
    if (t > last_top) t = last_top;
    if (t < s.top) t = s.top;
    if (i >= t + s.rows) t = i - s.rows + 1;
    SelectGo(s, i, t);
}

void PageUp(Selection &s) {
    if (s.cur == 0) return;
    const int64_t i = s.cur - s.rows > 0 ? s.cur - s.rows : 0;
    int64_t t = s.top - s.rows > 0 ? s.top - s.rows : 0;
    if (i < t) t = i;
    SelectGo(s, i, t);
}

// Handles the keys that move the highlight; false for every other key.
bool Move(Selection &s, int key) {
    switch (key) {
        case KEY_UP:
        case KEY_DOWN:
        case KEY_PGUP:
        case KEY_PGDN:
        case KEY_HOME:
        case KEY_END:
        case KEY_LEFT:
        case KEY_RIGHT: break;
        default: return false;
    }
    if (s.count <= 0) return true;
    const bool scrolls = s.rows > 0;
    switch (key) {
        case KEY_UP:
            if (s.cur == 0) break;
            if (scrolls && s.cur == s.top)
                SelectGo(s, s.cur - 1, s.top - 1);
            else
                SelectGo(s, s.cur - 1, s.top);
            break;
        case KEY_DOWN:
            if (!Reachable(s, s.cur + 1)) break;
            if (scrolls && s.cur == s.top + s.rows - 1)
                SelectGo(s, s.cur + 1, s.top + 1);
            else
                SelectGo(s, s.cur + 1, s.top);
            break;
        case KEY_HOME:
            if (s.cur != 0) SelectGo(s, 0, 0);
            break;
        case KEY_END: {
            const int64_t last = Last(s);
            if (last >= 0 && last != s.cur) GoShown(s, last);
            break;
        }
        case KEY_PGDN: {
            const int64_t next = ColumnTarget(s, 1);
            if (next >= 0)
                GoShown(s, next);
            else if (s.page_by_rows)
                PageDown(s);
            else if (const int64_t last = Last(s); last >= 0 && last != s.cur)
                GoShown(s, last);
            break;
        }
        case KEY_PGUP: {
            const int64_t prev = ColumnTarget(s, -1);
            if (prev >= 0)
                GoShown(s, prev);
            else if (s.page_by_rows)
                PageUp(s);
            else if (s.cur != 0)
                SelectGo(s, 0, 0);
            break;
        }
        case KEY_LEFT:
        case KEY_RIGHT: {
            const int64_t to = ColumnTarget(s, key == KEY_RIGHT ? 1 : -1);
            if (to >= 0) GoShown(s, to);
            break;
        }
        default: break;
    }
    return true;
}

bool Matches(const SelectKey &k, int key) {
    if (!k.by_char) return key == k.key;
    const int c = key & 0xFF;
    auto lower = [](int ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; };
    return c != 0 && lower(c) == lower(k.key & 0xFF);
}

}  // namespace

SelectAction SelectLeave(Selection &) { return SEL_LEAVE; }

SelectAction LeaveUnsaved(bool changed) {
    // Esc at the question is the Esc of a second thought: stay.
    return !changed || AskYesNo(LEAVE_QUESTION, ATTR_YELLOW, true) ? SEL_LEAVE : SEL_STAY;
}

int64_t SelectTopFor(const Selection &s, int64_t i) {
    if (s.rows <= 0) return s.top;
    if (i < s.top) return i;
    if (i >= s.top + s.rows) return i - s.rows + 1;
    return s.top;
}

void SelectGo(Selection &s, int64_t i, int64_t t, bool redraw) {
    if (s.keys_waiting && s.scroll != nullptr && !redraw && (t != s.top || s.undrawn_top >= 0)) {
        // More keys are waiting: the window is drawn once they are taken.
        if (s.undrawn_top < 0) s.undrawn_top = s.top;
        s.top = t;
        s.cur = i;
        return;
    }
    if (t != s.top || redraw || s.undrawn_top >= 0) {
        const int64_t old = s.undrawn_top >= 0 ? s.undrawn_top : s.top;
        s.undrawn_top = -1;
        s.top = t;
        s.cur = i;
        if (s.scroll != nullptr) s.scroll(s, old);
    } else if (i != s.cur) {
        if (s.mark != nullptr) s.mark(s, false);
        s.cur = i;
    }
}

namespace {

// Draws the window that moves made while keys were waiting left undrawn.
void DrawWindow(Selection &s) {
    if (s.undrawn_top >= 0) SelectGo(s, s.cur, s.top, true);
}

}  // namespace

void SelectStart(Selection &s) {
    if (s.moved != nullptr) s.moved(s);
}

void SelectShow(Selection &s, bool keys_waiting) {
    // Keys typed ahead are taken without a frame between them (a frame is drawn only when
    // no key waits); the window is drawn, and its file read, once for them.
    if (s.undrawn_top >= 0 && !keys_waiting) DrawWindow(s);
    if (s.undrawn_top < 0 && s.count > 0 && s.mark != nullptr) s.mark(s, true);
}

SelectAction SelectStep(Selection &s, int key, bool keys_waiting) {
    s.key = key;
    s.keys_waiting = s.scroll != nullptr && keys_waiting;
    const bool moved = Move(s, key);
    s.keys_waiting = false;
    if (!moved) {
        DrawWindow(s);  // a screen's own key finds the window as the moves left it
        const SelectKey *own = nullptr;
        for (int k = 0; k < s.nkeys && own == nullptr; k++)
            if (Matches(s.keys[k], key)) own = &s.keys[k];
        if (own != nullptr) {
            if (own->act(s) == SEL_LEAVE) return SEL_LEAVE;
        } else if (key == KEY_F1 || (key & 0xFF) == '?') {
            ShowHelp(SelectHelp(s));
        }
    }
    if (s.after != nullptr) s.after(s);
    if (s.moved != nullptr) s.moved(s);
    return SEL_STAY;
}

int Select(Selection &s) {
    SelectStart(s);
    for (;;) {
        // The queue is asked only when the answer matters: asking takes keys typed ahead.
        SelectShow(s, s.undrawn_top >= 0 && KbdReady() != 0);
        const int key = EdWaitKey();
        if (key == KBD_OTHER) {
            // A file it shows changed and the screen was drawn from it again.
            if (s.moved != nullptr) s.moved(s);
            continue;
        }
        if (SelectStep(s, key, s.scroll != nullptr && KbdReady() != 0) == SEL_LEAVE) return key;
    }
}

namespace {

// How the entries of a selection stand, which decides what its moving keys do.
enum Shape { SHAPE_LINES = 1, SHAPE_COLUMNS = 2, SHAPE_PAGES = 4 };

Shape ShapeOf(const Selection &s) {
    if (s.page_by_rows) return SHAPE_PAGES;
    if (s.places != nullptr)
        for (int64_t i = 1; i < s.count; i++)
            if (s.places[i].yp != s.places[0].yp) return SHAPE_COLUMNS;
    return SHAPE_LINES;
}

// The help lines of the moving keys, by the shapes they are told for; "%s" is the noun
// of an entry, "%d" the rows of a page.
struct MoveHelp {
    int shapes;
    const char *text;
};
constexpr MoveHelp move_help[] = {
    {SHAPE_PAGES, "Up/Down      move one %s"},
    {SHAPE_LINES | SHAPE_COLUMNS, "Up/Down      move to the %s above or below"},
    {SHAPE_COLUMNS, "Left/Right   move to the other column"},
    {SHAPE_COLUMNS, "PgUp/PgDn    other column, then the first or last %s"},
    {SHAPE_PAGES, "PgUp/PgDn    move one page of %d %ss"},
    {SHAPE_LINES, "PgUp/Home    first %s"},
    {SHAPE_LINES, "PgDn/End     last %s"},
    {SHAPE_PAGES | SHAPE_COLUMNS, "Home/End     first or last %s"},
};
constexpr const char *help_key_line = "F1 or ?      this help";

void AddLines(std::vector<std::string> &out, const char *text) {
    for (const char *p = text;;) {
        const char *end = std::strchr(p, '\n');
        out.emplace_back(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
        if (end == nullptr) break;
        p = end + 1;
    }
}

}  // namespace

std::vector<std::string> SelectHelp(const Selection &s) {
    std::vector<std::string> out;
    const Shape shape = ShapeOf(s);
    for (const MoveHelp &m : move_help) {
        if ((m.shapes & shape) == 0) continue;
        std::string line = m.text;
        if (const size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, s.noun);
        if (const size_t at = line.find("%d"); at != std::string::npos)
            line.replace(at, 2, std::to_string(s.rows));
        out.push_back(line);
    }
    for (int k = 0; k < s.nkeys; k++) {
        const SelectKey &row = s.keys[k];
        if (row.help != nullptr) {
            AddLines(out, row.help);
            continue;
        }
        // A key told on another row's line: that row must be there and have one.
        bool told = false;
        for (int o = 0; o < s.nkeys && !told; o++)
            told = s.keys[o].key == row.told_with && s.keys[o].help != nullptr;
        if (!told) {
            if (row.told_with == 0)
                std::fprintf(stderr, "key %#x has no line in the help window\n", row.key);
            else
                std::fprintf(stderr, "key %#x: told with key %#x, which has no line\n", row.key,
                             row.told_with);
            std::abort();
        }
    }
    out.emplace_back(help_key_line);
    return out;
}

void ShowHelp(const std::vector<std::string> &lines) {
    // More lines than the window has rows scroll in it, and the last line says how.
    constexpr int MOST_ROWS = 12;
    const int count = static_cast<int>(lines.size());
    const bool scrolls = count > MOST_ROWS;
    const std::string footer = scrolls ? "Up/Down, PgUp/PgDn: more lines; any other key closes."
                                       : "Any key closes this window.";
    size_t width = footer.size();
    for (const std::string &l : lines) width = l.size() > width ? l.size() : width;
    if (width > 74) width = 74;
    // Inside the list box (rows 4 to 19), never on the help box or below it.
    const int n = scrolls ? MOST_ROWS : count;
    const int top = 4;
    const int left = (SCR_COLS - static_cast<int>(width) - 4) / 2;
    const TextWindow w = {top,
                          left,
                          top + n + 3,
                          left + static_cast<int>(width) + 3,
                          n,
                          " Keys ",
                          [&footer](size_t) { return footer; },
                          false,
                          nullptr};
    ShowTextWindow(w, lines);
}
