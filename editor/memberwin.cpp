// The members window of the forms and the slot list: every member of the record in
// memory, the ones no form line shows included, as qeltool dump names them.
#include "editor/memberwin.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "screen/scr.h"

namespace {

constexpr int WIN_TOP = 3, WIN_BOTTOM = 20;  // over the list box
constexpr int WIN_LEFT = 1, WIN_RIGHT = 78;
constexpr int WIN_ROWS = WIN_BOTTOM - WIN_TOP - 1;
constexpr int TEXT_COL = WIN_LEFT + 2;
constexpr int TEXT_WIDTH = WIN_RIGHT - WIN_LEFT - 3;

// The value of a member as the window shows it: codes and bits by number and by name,
// texts as the forms show them.
std::string ValueText(const Member &m, const unsigned char *img) {
    const ValueSpelling window = {NAMES_AFTER, SCREEN_SPELLING.text};
    return MemberValueText(m, img, window);
}

// The owner's name and the members of the slot: "so.<slot>." and what follows. Read in
// place, as it is asked of every member of the table each time the window opens.
bool OwnerAndSlot(const Member &m, int slot) {
    const std::string &n = m.name;
    if (n == "name") return true;
    if (n.compare(0, 3, "so.") != 0 || n.size() < 5) return false;
    size_t i = 3;
    int64_t k = 0;
    for (; i < n.size() && n[i] >= '0' && n[i] <= '9' && k <= slot; i++) k = k * 10 + (n[i] - '0');
    const bool lead_zero = n[3] == '0' && i > 4;
    return i > 3 && !lead_zero && i < n.size() && n[i] == '.' && k == slot;
}

void Draw(const std::string &title, const std::vector<std::string> &lines, size_t top) {
    ScrClear(WIN_TOP, WIN_LEFT, WIN_BOTTOM, WIN_RIGHT);
    ScrPutAttr(14, WIN_TOP, WIN_LEFT, WIN_BOTTOM, WIN_RIGHT);
    ScrPutBox(WIN_TOP, WIN_LEFT, WIN_BOTTOM, WIN_RIGHT, 1);
    scrputs(title.c_str(), 14, WIN_TOP, WIN_LEFT + 2);
    char line[SCR_COLS + 1];
    for (int r = 0; r < WIN_ROWS && top + static_cast<size_t>(r) < lines.size(); r++) {
        std::snprintf(line, sizeof line, "%.*s", TEXT_WIDTH,
                      lines[top + static_cast<size_t>(r)].c_str());
        scrputs(line, 7, static_cast<unsigned char>(WIN_TOP + 1 + r), TEXT_COL);
    }
    const size_t last = top + WIN_ROWS < lines.size() ? top + WIN_ROWS : lines.size();
    std::snprintf(line, sizeof line, " %zu-%zu of %zu  Esc or M closes ",
                  lines.empty() ? 0 : top + 1, last, lines.size());
    scrputs(line, 14, WIN_BOTTOM, static_cast<unsigned char>(WIN_RIGHT - 1 - std::strlen(line)));
}

}  // namespace

std::vector<std::string> MemberLines(const MemberTable &t, const unsigned char *img,
                                     bool (*keep)(const Member &m, int slot), int slot) {
    std::vector<std::string> out;
    for (const Member &m : t.members) {
        if (keep != nullptr && !keep(m, slot)) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%-24.24s ", m.name.c_str());
        out.push_back(name + ValueText(m, img));
    }
    return out;
}

void ShowMembers(const char *title, const std::vector<std::string> &lines) {
    static unsigned char spare[SCR_BYTES];
    int cur_row = 0, cur_col = 0;
    ScrGetCur(cur_row, cur_col, 0);
    const bool pushed = ScrPush() == 0;
    if (!pushed) std::memcpy(spare, ScrImage(), SCR_BYTES);
    const size_t last_top = lines.size() > WIN_ROWS ? lines.size() - WIN_ROWS : 0;
    size_t top = 0;
    std::string head = std::string(" ") + title + " ";
    for (;;) {
        Draw(head, lines, top);
        const int key = KbdGetC();
        const int c = key & 0xFF;
        if (key == KEY_ESC || c == 'm' || c == 'M') break;
        size_t next = top;
        switch (key) {
            case KEY_UP: next = top > 0 ? top - 1 : 0; break;
            case KEY_DOWN: next = top < last_top ? top + 1 : top; break;
            case KEY_PGUP: next = top > WIN_ROWS ? top - WIN_ROWS : 0; break;
            case KEY_PGDN: next = top + WIN_ROWS < last_top ? top + WIN_ROWS : last_top; break;
            case KEY_HOME: next = 0; break;
            case KEY_END: next = last_top; break;
            default: break;
        }
        top = next;
    }
    if (pushed)
        ScrPop(1);
    else
        ScrPutWindow(spare, 0, 0, SCR_ROWS - 1, SCR_COLS - 1, 0, 0);
    ScrSetCur(cur_row, cur_col, 0);
}

void ShowSlotMembers(const unsigned char *img, int slot) {
    char title[40];
    std::snprintf(title, sizeof title, "Members: owner and slot %d", slot);
    ShowMembers(title, MemberLines(ItemMembers(), img, OwnerAndSlot, slot));
}
