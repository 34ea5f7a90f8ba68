// The one scrolling text window of the editor.
#include "editor/textwin.h"

#include <cstdio>
#include <cstring>

#include "screen/scr.h"

namespace {

// Paints the whole window anew for any first, so the caller scrolls just by changing that index;
// paint comes last because the text lines written before it set their own attribute.
void Draw(const TextWindow &w, const std::vector<std::string> &lines, size_t first) {
    ScrClear(static_cast<unsigned char>(w.top), static_cast<unsigned char>(w.left),
             static_cast<unsigned char>(w.bottom), static_cast<unsigned char>(w.right));
    ScrPutAttr(ATTR_YELLOW, w.top, w.left, w.bottom, w.right);
    ScrPutBox(w.top, w.left, w.bottom, w.right, 1);
    scrputs(w.title.c_str(), ATTR_YELLOW, static_cast<unsigned char>(w.top),
            static_cast<unsigned char>(w.left + 2));
    // Text starts at left + 2 and ends at right - 2, a blank column inside each border: with left
    // 0 and right 79 the width is 76, columns 2 to 77.
    const int width = w.right - w.left - 3;
    char line[SCR_COLS + 1];
    for (int r = 0; r < w.rows && first + static_cast<size_t>(r) < lines.size(); r++) {
        std::snprintf(line, sizeof line, "%.*s", width,
                      lines[first + static_cast<size_t>(r)].c_str());
        scrputs(line, ATTR_TEXT, static_cast<unsigned char>(w.top + 1 + r),
                static_cast<unsigned char>(w.left + 2));
    }
    const std::string footer = w.footer ? w.footer(first) : std::string();
    // On the border the footer's last character lands on right - 2, whatever its length.
    if (w.on_border)
        scrputs(footer.c_str(), ATTR_YELLOW, static_cast<unsigned char>(w.bottom),
                static_cast<unsigned char>(w.right - 1 - static_cast<int>(footer.size())));
    else
        scrputs(footer.c_str(), ATTR_YELLOW, static_cast<unsigned char>(w.bottom - 1),
                static_cast<unsigned char>(w.left + 2));
    if (w.paint != nullptr) w.paint(w);
}

}  // namespace

void ShowTextWindow(const TextWindow &w, const std::vector<std::string> &lines) {
    static unsigned char spare[SCR_BYTES];
    int cur_row = 0, cur_col = 0;
    ScrGetCur(cur_row, cur_col, 0);
    const bool pushed = ScrPush() == 0;
    if (!pushed) std::memcpy(spare, ScrImage(), SCR_BYTES);
    const auto rows = static_cast<size_t>(w.rows);
    const size_t last = lines.size() > rows ? lines.size() - rows : 0;  // first line at the end
    for (size_t first = 0;;) {
        Draw(w, lines, first);
        const int key = KbdGetC();
        size_t next = first;
        bool moves = true;
        switch (key) {
            case KEY_UP: next = first > 0 ? first - 1 : 0; break;
            case KEY_DOWN: next = first < last ? first + 1 : last; break;
            case KEY_PGUP: next = first > rows ? first - rows : 0; break;
            case KEY_PGDN: next = first + rows < last ? first + rows : last; break;
            case KEY_HOME: next = 0; break;
            case KEY_END: next = last; break;
            default: moves = false; break;
        }
        // When closes is given it alone decides, even for a moving key; otherwise Up on the first
        // line just redraws, unless everything fits.
        if (w.closes != nullptr ? w.closes(key) : !moves || last == 0) break;
        first = next;
    }
    // Popped only if this call pushed, since the top entry would otherwise be an earlier caller's.
    if (pushed)
        ScrPop(1);
    else
        ScrPutWindow(spare, 0, 0, SCR_ROWS - 1, SCR_COLS - 1, 0, 0);
    ScrSetCur(cur_row, cur_col, 0);
}
