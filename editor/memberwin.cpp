// The members window of the forms and the slot list: every member of the record in
// memory, the ones no form line shows included, as qeltool dump names them.
#include "editor/memberwin.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "editor/textwin.h"
#include "screen/scr.h"

namespace {

constexpr int WIN_TOP = 3, WIN_BOTTOM = 20;  // over the list box
constexpr int WIN_LEFT = 1, WIN_RIGHT = 78;
constexpr int WIN_ROWS = WIN_BOTTOM - WIN_TOP - 1;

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
    const size_t count = lines.size();
    const TextWindow w = {WIN_TOP,
                          WIN_LEFT,
                          WIN_BOTTOM,
                          WIN_RIGHT,
                          WIN_ROWS,
                          std::string(" ") + title + " ",
                          [count](size_t first) {
                              const size_t last =
                                  first + WIN_ROWS < count ? first + WIN_ROWS : count;
                              char text[SCR_COLS + 1];
                              std::snprintf(text, sizeof text, " %zu-%zu of %zu  Esc or M closes ",
                                            count == 0 ? 0 : first + 1, last, count);
                              return std::string(text);
                          },
                          true,
                          [](int key) {
                              const int c = key & 0xFF;
                              return key == KEY_ESC || c == 'm' || c == 'M';
                          }};
    ShowTextWindow(w, lines);
}

void ShowSlotMembers(const unsigned char *img, int slot) {
    char title[40];
    std::snprintf(title, sizeof title, "Members: owner and slot %d", slot);
    ShowMembers(title, MemberLines(ItemMembers(), img, OwnerAndSlot, slot));
}
