#include <gtest/gtest.h>

#include "editor/qeledit.h"
#include "harness.h"

using namespace qeltest;

namespace {

// The menu screen as text rows 0-9 and the attribute of each row's cells 0-31.
const char *const kMenuText[] = {
    "\xDA\xC4\xC4",
    "\xB3 QELEditor Version 1.00",
    "\xC0\xC4\xC4",
    "",
    "",
    " P - Edit Player",
    " I - Edit Player's Items",
    " B - Edit Player's Bank Account",
    " Q - Exit QELEditor",
    " Command:",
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
    for (int r = 0; r < 10; r++) {
        std::string want = kMenuText[r];
        EXPECT_EQ(Text(r, 0, static_cast<int>(want.size()) - 1), want) << "row " << r;
    }
    EXPECT_EQ(Text(0, 79, 79), "\xBF");
    EXPECT_EQ(Text(2, 79, 79), "\xD9");
    EXPECT_EQ(Text(1, 79, 79), "\xB3");
    EXPECT_TRUE(AllAttr(6, 0, 0, 0, 79));
    EXPECT_TRUE(AllAttr(6, 2, 0, 2, 79));
    EXPECT_EQ(Attr(1, 0), 6);
    EXPECT_TRUE(AllAttr(7, 1, 1, 1, 23));  // the title, from its leading blank
    EXPECT_EQ(Attr(1, 24), 6);
    EXPECT_TRUE(AllAttr(14, 5, 1, 8, 2));
    EXPECT_TRUE(AllAttr(6, 5, 3, 8, 4));
    EXPECT_TRUE(AllAttr(7, 5, 5, 5, 15));
    EXPECT_TRUE(AllAttr(7, 7, 5, 7, 30));
    EXPECT_TRUE(AllAttr(6, 9, 1, 9, 8));
    EXPECT_TRUE(AllAttr(7, 3, 0, 4, 79));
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
