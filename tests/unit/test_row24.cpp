// Row 24 stays blank on every screen, so a terminal of 24 rows shows everything: the menu,
// the three lists, the key window, the find prompt, the player form and its line input,
// the slot list, the item form, every picker, the bank form and the messages of missing
// files.
#include <string>
#include <vector>

#include "edfix.h"
#include "editor/qeledit.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

std::vector<std::vector<unsigned char>> g_pause_views;

void SnapPause(int) { g_pause_views.push_back(Snapshot()); }

// Blank: a space on a black background. The list frame colours rows 3 to 24 in attribute
// 6 (brown on black), the rest of the screen is blank in attribute 7; a space shows the
// same in either, so any attribute with background 0 and no blink is accepted.
std::string Row24Problem(const std::vector<unsigned char> &v) {
    for (int c = 0; c < SCR_COLS; c++) {
        const int ch = VChar(v, 24, c);
        const int attr = v[24 * 160 + c * 2 + 1];
        if (ch != ' ' || (attr & 0xF0) != 0)
            return "column " + std::to_string(c) + ": character " + std::to_string(ch) +
                   ", attribute " + std::to_string(attr);
    }
    return "";
}

// Runs the menu on the keys and checks row 24 on every screen it showed while waiting for
// a key or pausing, and at the end.
void WalkMenu(const std::vector<int> &keys, const char *what) {
    ResetScreen();
    ScriptViews(keys);
    g_pause_views.clear();
    ScrSetDelay(SnapPause);
    EXPECT_EQ(RunMenu(), 0) << what;
    EXPECT_EQ(ViewKeysLeft(), 0u) << what;
    std::vector<std::vector<unsigned char>> all = Views();
    all.insert(all.end(), g_pause_views.begin(), g_pause_views.end());
    all.push_back(Snapshot());
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_EQ(Row24Problem(all[i]), "") << what << ", screen " << i;
}

std::vector<int> K(std::initializer_list<int> keys) { return keys; }

}  // namespace

TEST(Row24, StaysBlankOnEveryScreen) {
    TempDir dir;
    dir.Write("player/users.dat", PlayerFile(20));
    dir.Write("player/items.dun", ItemsFile(20));
    dir.Write("player/bank.dat", BankFile(20));
    // Player list scrolled, its key window and find prompt, the form and its key window, a
    // line input on Gold, back.
    const auto player = K({'p'}) + Times(KEY_DOWN, 18) + K({KEY_F1, 'x', '/'}) + Typed("zz") +
                        K({KEY_ESC, KEY_ENTER, KEY_F1, 'x'}) + Times(KEY_DOWN, 6) + K({KEY_ENTER}) +
                        Typed("5000") + K({KEY_ENTER, 'q', 'q'});
    // Item list, slot list scrolled and back, the item form and each of its five pickers
    // (affect, special, type, wear, apply), a line input on the name, back.
    const auto items = K({'i', KEY_ENTER}) + Times(KEY_DOWN, 18) + Times(KEY_UP, 18) +
                       K({KEY_ENTER, KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_DOWN, KEY_ENTER, KEY_ENTER,
                          KEY_DOWN, KEY_ENTER, KEY_ENTER}) +
                       Times(KEY_DOWN, 6) + K({KEY_ENTER, KEY_ENTER}) + Times(KEY_DOWN, 3) +
                       K({KEY_ENTER, KEY_ENTER}) + Times(KEY_UP, 12) + K({KEY_ENTER}) +
                       Typed("Axe") + K({KEY_ENTER, 'q', 'q', 'q'});
    // Bank list, the form and a line input, back.
    const auto bank =
        K({'b', KEY_DOWN, KEY_ENTER, KEY_ENTER}) + Typed("42") + K({KEY_ENTER, 'q', 'q'});
    WalkMenu(player + items + bank + K({'q'}), "every screen");
}

TEST(Row24, StaysBlankWithMissingFiles) {
    {
        TempDir dir;  // no player directory: each list says its file is missing until Q
        WalkMenu(K({'p', KEY_DOWN, 'q', 'i', KEY_ENTER, 'q', 'b', 'q', 'q'}), "no files");
    }
    TempDir dir;  // players but no bank file: the bank form's message and pause
    dir.Write("player/users.dat", PlayerFile(3));
    WalkMenu(K({'b', KEY_ENTER, 'q', 'q'}), "no bank file");
    EXPECT_EQ(g_pause_views.size(), 1u) << "the missing bank file's pause";
}
