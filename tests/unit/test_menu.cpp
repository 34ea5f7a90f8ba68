#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edfix.h"
#include "editor/qeledit.h"
#include "harness.h"

using namespace qeltest;

namespace {

// The menu screen, rows 0-9: its text and its attributes.
const std::string kLine(78, '\xC4');
const std::vector<std::string> kMenuText = {
    "\xDA" + kLine + "\xBF",
    "\xB3 QELEditor Version 1.00" + std::string(55, ' ') + "\xB3",
    "\xC0" + kLine + "\xD9",
    "",
    "",
    " P - Edit Player",
    " I - Edit Player's Items",
    " B - Edit Player's Bank Account",
    " Q - Exit QELEditor",
    " Command:",
};
const std::vector<std::string> kMenuAttrs = {
    "6",
    "6" + std::string(23, '7') + "6",  // the title, from its leading blank
    "6",
    "7",
    "7",
    "7YY6677777777777",
    "7YY667777777777777777777",
    "7YY667777777777777777777777777777",
    "7YY667777777777777",
    "7666666667",
};

class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetScreen(); }
    TempDir dir;  // no player directory: every command shows its missing-file message
};

TEST_F(MenuTest, DrawsTitleBoxCommandsColoursAndCursor) {
    ScriptKeys({'q'});
    EXPECT_EQ(RunMenu(), 0);
    // Q cleared the screen; draw once more to look at it.
    DisplayMain();
    EXPECT_TRUE(ScreenIs({0, 0, 9, 79}, kMenuText, kMenuAttrs));
    EXPECT_TRUE(AllAttr(7, 10, 0, 24, 79));
    int row = -1, col = -1;
    ScrGetCur(row, col, 0);
    EXPECT_EQ(row, 9);
    EXPECT_EQ(col, 9);
}

TEST_F(MenuTest, QClearsTheScreenAndEndsWithZero) {
    for (int key : {int{'q'}, int{'Q'}, 0x1071, 0x1051}) {
        ScriptKeys({key});
        EXPECT_EQ(RunMenu(), 0);
        EXPECT_TRUE(AllAttr(7, 0, 0, 24, 79)) << key;
        EXPECT_EQ(Text(1), std::string(80, ' ')) << key;
        EXPECT_EQ(ScrDepth(), 0);
    }
}

TEST_F(MenuTest, OtherKeysChangeNothing) {
    ScrClear(0, 0, 24, 79);
    DisplayMain();
    auto menu = Snapshot();
    // Arrows, function keys, Enter, Esc, digits and other letters: then P's list and back.
    ScriptKeys({KEY_UP, KEY_DOWN, KEY_ENTER, KEY_ESC, 0x3B00, '7', 'x', 0x1C0A, 'q'});
    RunMenu();
    DisplayMain();
    EXPECT_EQ(Snapshot(), menu);
}

TEST_F(MenuTest, CommandsRestoreTheMenuAndTheSaveStack) {
    for (int key : {'p', 'P', 'i', 'I', 'b', 'B'}) {
        ScrClear(0, 0, 24, 79);
        DisplayMain();
        auto menu = Snapshot();
        // The command's list draws its frame over the menu; its Q returns, then the menu's
        // Q ends. Stop the script after the command's Q to look at the restored menu.
        ScriptKeys({key, 'q'});
        ExpectDry();
        try {
            RunMenu();
            ADD_FAILURE() << "menu ended without its Q";
        } catch (const ScriptDry &) {
        }
        EXPECT_EQ(Snapshot(), menu) << static_cast<char>(key);
        EXPECT_EQ(ScrDepth(), 0) << static_cast<char>(key);
    }
}

// The text cursor shows only where typing goes: after "Command:" on the menu and in an open
// line input; on the list, its help window and the form it is hidden.
TEST_F(MenuTest, CursorShowsOnlyWhereTypingGoes) {
    dir.Write("player/users.dat", PlayerFile(2));
    struct Seen {
        bool shown;
        int row, col;
    };
    std::vector<Seen> seen;
    // Menu P; list F1; help window any key; list Enter; form Enter (types the name);
    // line input Esc; form Esc; list Q; menu Q.
    ScriptKeys({'p', KEY_F1, ' ', KEY_ENTER, KEY_ENTER, KEY_ESC, KEY_ESC, 'q', 'q'},
               [&](size_t, int) {
                   int start = 0, stop = 0, row = 0, col = 0;
                   ScrGetStyle(start, stop);
                   ScrGetCur(row, col, 0);
                   seen.push_back({(start & 0x20) == 0, row, col});
               });
    EXPECT_EQ(RunMenu(), 0);
    ASSERT_EQ(seen.size(), 9u);
    const bool want[] = {true, false, false, false, false, true, false, false, true};
    for (size_t k = 0; k < seen.size(); k++) EXPECT_EQ(seen[k].shown, want[k]) << "key " << k;
    EXPECT_EQ(seen[0].row * 100 + seen[0].col, 909);
    EXPECT_EQ(seen[8].row * 100 + seen[8].col, 909) << "back after \"Command:\"";
    EXPECT_EQ(seen[5].row, 4) << "in the Name field";
    int start = 0, stop = 0;
    ScrGetStyle(start, stop);
    EXPECT_EQ(start & 0x20, 0) << "the program ends with the cursor shown";
}

}  // namespace

TEST(Questions, OnlyYOrNEndAYesNoQuestion) {
    ResetScreen();
    scrputs("<Enter> Edit", 7, 22, 2);
    const auto before = Snapshot();
    for (auto [keys, want] : std::vector<std::pair<std::vector<int>, bool>>{
             {{KEY_ESC, 'q', KEY_ENTER, 'y'}, true},
             {{'Y'}, true},
             {{'x', 'n'}, false},
             {{'N'}, false},
         }) {
        ScriptKeys(keys);
        EXPECT_EQ(AskYesNo("Leave without saving? (Y/N)"), want);
        EXPECT_EQ(KeysLeft(), 0u);
        EXPECT_EQ(Snapshot(), before);  // the help line is back
    }
    ScriptKeys({});
    ExpectDry();
    EXPECT_THROW(AskYesNo("Write? (Y/N)"), ScriptDry);
    EXPECT_EQ(Text(22, 2, 16), "Write? (Y/N)   ");
    EXPECT_EQ(Attr(22, 2), 14);
}
