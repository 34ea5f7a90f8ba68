// The selection routine shared by the record lists, the item slot list, the pickers and
// the label movement of the forms, and the help window of their keys.
#include "editor/select.h"

#include <cstdlib>
#include <cstring>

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
    return !changed || AskYesNo(LEAVE_QUESTION, 14, true) ? SEL_LEAVE : SEL_STAY;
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

int Select(Selection &s) {
    if (s.moved != nullptr) s.moved(s);
    for (;;) {
        // Keys typed ahead are taken without a frame between them (a frame is drawn only
        // when the queue is empty); the window is drawn, and its file read, once for them.
        if (s.undrawn_top >= 0 && KbdReady() == 0) DrawWindow(s);
        if (s.undrawn_top < 0 && s.count > 0 && s.mark != nullptr) s.mark(s, true);
        const int key = EdWaitKey();
        if (key == KBD_OTHER) {
            // A file it shows changed and the screen was drawn from it again.
            if (s.moved != nullptr) s.moved(s);
            continue;
        }
        s.key = key;
        s.keys_waiting = s.scroll != nullptr && KbdReady() != 0;
        const bool moved = Move(s, key);
        s.keys_waiting = false;
        if (!moved) {
            DrawWindow(s);  // a screen's own key finds the window as the moves left it
            const SelectKey *own = nullptr;
            for (int k = 0; k < s.nkeys && own == nullptr; k++)
                if (Matches(s.keys[k], key)) own = &s.keys[k];
            if (own != nullptr) {
                if (own->act(s) == SEL_LEAVE) return key;
            } else if ((key == KEY_F1 || (key & 0xFF) == '?') && s.help != nullptr) {
                ShowHelp(s.help);
            }
        }
        if (s.after != nullptr) s.after(s);
        if (s.moved != nullptr) s.moved(s);
    }
}

void ShowHelp(const char *const *lines) {
    static unsigned char spare[SCR_BYTES];
    const bool pushed = ScrPush() == 0;
    if (!pushed) std::memcpy(spare, ScrImage(), SCR_BYTES);

    constexpr const char *title = " Keys ";
    // More lines than the window has rows scroll in it, and the last line says how.
    constexpr int MOST_ROWS = 12;
    int count = 0;
    while (lines[count] != nullptr) count++;
    const bool scrolls = count > MOST_ROWS;
    const char *const footer = scrolls ? "Up/Down, PgUp/PgDn: more lines; any other key closes."
                                       : "Any key closes this window.";
    int width = static_cast<int>(std::strlen(footer));
    for (int k = 0; k < count; k++) {
        const int w = static_cast<int>(std::strlen(lines[k]));
        if (w > width) width = w;
    }
    // Inside the list box (rows 4 to 19), never on the help box or below it.
    const int n = scrolls ? MOST_ROWS : count;
    if (width > 74) width = 74;
    const int top = 4;
    const int bottom = top + n + 3;
    const int left = (SCR_COLS - width - 4) / 2;
    const int right = left + width + 3;
    ScrClear(static_cast<unsigned char>(top), static_cast<unsigned char>(left),
             static_cast<unsigned char>(bottom), static_cast<unsigned char>(right));
    ScrPutAttr(14, top, left, bottom, right);
    ScrPutBox(top, left, bottom, right, 1);
    scrputs(title, 14, static_cast<unsigned char>(top), static_cast<unsigned char>(left + 2));
    scrputs(footer, 14, static_cast<unsigned char>(top + n + 2),
            static_cast<unsigned char>(left + 2));
    char line[SCR_COLS + 1];
    const int last = count - n;  // the first line shown when the window is at the end
    for (int first = 0;;) {
        for (int k = 0; k < n; k++) {
            const auto row = static_cast<unsigned char>(top + 1 + k);
            ScrClear(row, static_cast<unsigned char>(left + 2), row,
                     static_cast<unsigned char>(left + 1 + width));
            ScrPutAttr(14, row, left + 2, row, left + 1 + width);
            std::memset(line, 0, sizeof line);
            std::strncpy(line, lines[first + k], static_cast<size_t>(width));
            scrputs(line, 7, row, static_cast<unsigned char>(left + 2));
        }
        const int key = KbdGetC();
        if (!scrolls) break;
        int next = 0;
        bool close = false;
        switch (key) {
            case KEY_UP: next = first - 1; break;
            case KEY_DOWN: next = first + 1; break;
            case KEY_PGUP: next = first - n; break;
            case KEY_PGDN: next = first + n; break;
            case KEY_HOME: next = 0; break;
            case KEY_END: next = last; break;
            default: close = true; break;
        }
        if (close) break;
        first = next < 0 ? 0 : (next > last ? last : next);
    }
    if (pushed)
        ScrPop(1);
    else
        ScrPutWindow(spare, 0, 0, SCR_ROWS - 1, SCR_COLS - 1, 0, 0);
}
