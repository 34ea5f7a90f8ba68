// The five code and flag pickers: window, labels, highlight, walk order, the keys they
// ignore, what they give back and the screen they leave behind.
#include <string>
#include <vector>

#include "editor/qeledit.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

struct PickerCase {
    const char *name;
    int32_t (*run)();
    int right;     // the window's right column
    int left_col;  // the label column of the first 14 entries
    std::vector<std::string> labels;
    std::vector<int32_t> gives;  // what Enter on each entry returns
};

int32_t RunAffect() { return Affect(); }
int32_t RunSpecial() { return SpecialAffect(); }
int32_t RunType() { return ItemType(); }
int32_t RunWear() { return WearFlag(); }
int32_t RunApply() { return ApplyType(); }

std::vector<int32_t> Count(int from, int n) {
    std::vector<int32_t> v;
    for (int k = 0; k < n; k++) v.push_back(from + k);
    return v;
}

const std::vector<PickerCase> &Cases() {
    static const std::vector<PickerCase> cases = {
        {"Affect",
         RunAffect,
         60,
         42,
         {"Blind          ", "Invisible      ", "Weak           ", "Curse          ",
          "Poison         ", "Detect Invis   ", "Detect Evil    ", "Detect Good    ",
          "Detect Magic   ", "Protection Evil", "Protection Good", "Sneak          ",
          "Sacntuaray     "},
         {0x1, 0x2, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x20000}},
        {"SpecialAffect",
         RunSpecial,
         60,
         42,
         {"Magic          ", "Light          ", "Evil           ", "Good           ",
          "Cursed         ", "Flaming        ", "Glowing        ", "Humming        ",
          "Invisible      ", "Dark           ", "Ego            ", "Hate           "},
         {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800}},
        {"ItemType",
         RunType,
         77,
         43,
         {"Wand           ", "Staff          ", "Rod            ", "Scroll         ",
          "1 Handed Weapon", "Armor          ", "Drink          ", "Container      ",
          "Food           ", "Key            ", "Potion         ", "Cloths         ",
          "Treasure       ", "Trash          ", "Light          ", "Gold           ",
          "Boat           ", "Bow            ", "Missile        ", "Crossbow       ",
          "Bolt           ", "2 Handed Weapon", "Arrow          "},
         Count(1, 23)},
        {"WearFlag",
         RunWear,
         77,
         43,
         {"Non-Wearable   ", "Takeable       ", "Head           ", "Neck           ",
          "Finger         ", "Hand           ", "Wrist          ", "Chest          ",
          "Waist          ", "Legs           ", "Feet           ", "Arms           ",
          "Hold           ", "Wield          ", "Shield         ", "Back           ",
          "Body           "},
         {0x0, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000,
          0x2000, 0x4000, 0x8000}},
        {"ApplyType",
         RunApply,
         77,
         43,
         {"None           ", "Power          ", "Knowledge      ", "Wisdom         ",
          "Agility        ", "Speed          ", "Luck           ", "Looks          ",
          "Body           ", "Mana           ", "Move (N/A)     ", "Armor          ",
          "Hit Roll       ", "Damage Roll    ", "Age (N/A)      ", "Sex (N/A)      ",
          "Level (N/A)    ", "Exp   (N/A)    "},
         Count(0, 18)},
    };
    return cases;
}

// Where entry j sits: rows 5 to 18 in the first column, then rows 5 on in column 60.
int Row(int j) { return 5 + j % 14; }
int Col(const PickerCase &p, int j) { return j < 14 ? p.left_col : 60; }

// The window as it must look with the highlight on entry cur after the entries in left
// were highlighted and left: the text and the attribute of every cell of the rectangle.
void ExpectWindow(const PickerCase &p, const std::vector<unsigned char> &v, int cur,
                  const std::vector<bool> &left, const std::string &when) {
    const int w = p.right - 40 + 1;
    std::vector<std::string> text(16, std::string(static_cast<size_t>(w), ' '));
    std::vector<std::string> attr(16, std::string(static_cast<size_t>(w), '6'));
    for (int c = 1; c < w - 1; c++) text[0][c] = text[15][c] = '\xCD';
    for (int r = 1; r < 15; r++) text[r][0] = text[r][w - 1] = '\xBA';
    text[0][0] = '\xC9', text[0][w - 1] = '\xBB', text[15][0] = '\xC8', text[15][w - 1] = '\xBC';
    for (size_t j = 0; j < p.labels.size(); j++) {
        const int r = Row(static_cast<int>(j)) - 4, c0 = Col(p, static_cast<int>(j)) - 40;
        for (size_t k = 0; k < p.labels[j].size(); k++) {
            text[r][c0 + k] = p.labels[j][k];
            attr[r][c0 + k] = '7';
        }
        const char span = static_cast<int>(j) == cur ? 'H' : left[j] ? '7' : 0;
        if (span != 0)
            for (int k = 0; k <= 15; k++) attr[r][c0 + k] = span;
    }
    EXPECT_TRUE(GridIs(v, {4, 40, 19, p.right}, text, attr)) << p.name << " " << when;
}

class Pickers : public ::testing::Test {
  protected:
    void SetUp() override { ResetScreen(); }
    void TearDown() override { ResetScreen(); }
};

}  // namespace

// Ignored keys, Down to the end and past it, Up back to the start and past it: every view
// shows the window, all labels and the highlight on the entry the walk has reached.
TEST_F(Pickers, WalkInTableOrderWithoutWrap) {
    const std::vector<int> ignored = {'q', 'Q', 'x', 0x3C00, ' ', KEY_BACKSPACE};
    for (const PickerCase &p : Cases()) {
        const int n = static_cast<int>(p.labels.size());
        ScriptViews(ignored + Times(KEY_DOWN, n + 1) + Times(KEY_UP, n + 1) + ignored +
                    std::vector<int>{KEY_ENTER});
        EXPECT_EQ(p.run(), p.gives[0]) << p.name;
        ASSERT_EQ(Views().size(), ignored.size() * 2 + 2 * (n + 1) + 1) << p.name;
        std::vector<bool> left(static_cast<size_t>(n), false);
        size_t v = 0;
        int cur = 0;
        auto expect = [&](const std::string &when) {
            ExpectWindow(p, Views()[v++], cur, left, when);
        };
        for (size_t k = 0; k < ignored.size(); k++) expect("ignored key " + std::to_string(k));
        for (int k = 0; k <= n; k++) {
            expect("down " + std::to_string(k));
            if (cur < n - 1) left[cur++] = true;
        }
        for (int k = 0; k <= n; k++) {
            expect("up " + std::to_string(k));
            if (cur > 0) left[cur--] = true;
        }
        for (size_t k = 0; k < ignored.size(); k++) expect("ignored again " + std::to_string(k));
        expect("at Enter");
    }
}

// In a two-column picker Down from the 14th entry goes to row 5, column 60, and Up back.
TEST_F(Pickers, SecondColumnFollowsTheFirst) {
    for (const PickerCase &p : Cases()) {
        if (p.labels.size() <= 14) continue;
        int32_t got = -1;
        KeyDriver d([&got, &p] { got = p.run(); });
        d.Press(Times(KEY_DOWN, 14));
        EXPECT_TRUE(ScreenIs({5, 60, 5, 76}, {}, {"HHHHHHHHHHHHHHHH6"})) << p.name;
        EXPECT_EQ(Attr(18, 43), ATTR_TEXT) << p.name;
        d.Press(KEY_UP);
        EXPECT_EQ(Attr(18, 43), ATTR_BAR) << p.name;
        EXPECT_EQ(Attr(5, 60), ATTR_TEXT) << p.name;
        d.Press(KEY_ENTER);
        EXPECT_TRUE(d.Done());
        EXPECT_EQ(got, p.gives[13]) << p.name;
    }
}

// Enter on each entry gives that entry's value, in full (Sacntuaray needs 18 bits).
TEST_F(Pickers, EnterGivesTheEntrysValue) {
    for (const PickerCase &p : Cases())
        for (size_t j = 0; j < p.labels.size(); j++) {
            ScriptViews(Times(KEY_DOWN, static_cast<int>(j)) + std::vector<int>{KEY_ENTER});
            EXPECT_EQ(p.run(), p.gives[j]) << p.name << " entry " << j;
            EXPECT_EQ(ViewKeysLeft(), 0u) << p.name;
        }
}

// The screen comes back byte for byte and the save stack as deep as before, also when
// the stack is already full and the picker's screen cannot be saved on it.
TEST_F(Pickers, ScreenRestoredAndStackKept) {
    for (int depth : {0, 3, SCR_STACK_MAX}) {
        for (const PickerCase &p : Cases()) {
            ResetScreen();
            for (int k = 0; k < depth; k++) ScrPush();
            PatternScreen();
            const auto before = Snapshot();
            ScriptViews(Times(KEY_DOWN, 5) + std::vector<int>{KEY_ENTER});
            p.run();
            EXPECT_EQ(Snapshot(), before) << p.name << " depth " << depth;
            EXPECT_EQ(ScrDepth(), depth) << p.name;
            // The window was on the screen while the picker ran.
            EXPECT_EQ(VChar(Views()[0], 4, 40), 0xC9) << p.name << " depth " << depth;
        }
    }
}
