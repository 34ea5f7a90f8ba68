#include <gtest/gtest.h>

#include <string>
#include <vector>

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
