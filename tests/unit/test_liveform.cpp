// The player form beside a game that writes its record in place: a member the operator
// left alone takes the game's value at once (drawn in light cyan), one the operator
// changed too is marked and said, and the save writes what that leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/watch.h"
#include "edfix.h"
#include "editor/livecells.h"
#include "editor/qeledit.h"
#include "editor/watching.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

using Bytes = std::vector<unsigned char>;

long long g_now = 0;
long long FakeClock() { return g_now; }

void SetMember(Bytes &b, int64_t k, const char *member, int64_t v) {
    const MemberTable &t = UserMembers();
    MemberSet(*FindMember(t, member), b.data() + k * t.recsize, v);
}
int64_t GetMember(const Bytes &b, int64_t k, const char *member) {
    const MemberTable &t = UserMembers();
    return MemberGet(*FindMember(t, member), b.data() + k * t.recsize);
}

class LiveFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        ClearJournal();
        g_now = 100000;
        ScrSetClock(FakeClock);
    }
    void TearDown() override {
        EdWatchStop();
        ScrSetClock(nullptr);
    }
    TempDir dir;
};

constexpr int LEVEL_ROW = 7, GOLD_ROW = 10, VALUE_COL = 16, LABEL_COL = 3;

// Player 1's form, its Gold typed as 5000 and the highlight moved on to the next line;
// then the game writes the record in place (the wake), then the keys after.
TEST_F(LiveFormTest, FormTakesTheGamesValuesOfMembersLeftAlone) {
    struct Case {
        const char *what;
        int64_t game_gold;       // the game's Gold (1234: left as it was)
        std::vector<int> after;  // keys after the wake
        std::string said;        // the help line after the wake ("": as before)
        int64_t gold;            // in the file at the end
        bool asked;              // the save asked which Gold to keep
    };
    const Case cases[] = {
        {"the game changed another member", 1234, {'q', 'q'}, "", 5000, false},
        {"the game changed Gold too, keep mine",
         1350,
         {'q', 'y', 'q'},
         "The game changed Gold to 1350 meanwhile; saving asks which to keep.",
         5000,
         true},
        {"the game changed Gold too, keep the game's",
         1350,
         {'q', 'n', 'q'},
         "The game changed Gold to 1350 meanwhile; saving asks which to keep.",
         1350,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        ClearJournal();
        EdWatchStart(WATCH_AUTO);
        g_now = 100000;
        dir.Write("player/users.dat", PlayerFile(3));
        const std::vector<int> before = std::vector<int>{KEY_DOWN, KEY_ENTER} + Times(KEY_DOWN, 6) +
                                        std::vector<int>{KEY_ENTER} + Typed("5000") +
                                        std::vector<int>{KEY_ENTER, KEY_DOWN};
        const size_t wake = before.size();
        ScriptViews(before + std::vector<int>{KBD_WAKE, KBD_WAKE} + c.after);
        AtKey(wake, [&] {
            Bytes b = PlayerFile(3);
            SetMember(b, 1, "data.level", 9);
            SetMember(b, 1, "data.gold", c.game_gold);
            dir.Write("player/users.dat", b);
        });
        AtKey(wake + 1, [] { g_now += LIVE_CHANGED_MS; });
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &was = Views()[wake], &looked = Views()[wake + 1], &faded = Views()[wake + 2];
        // Level left alone: the game's 9, in light cyan, then in the form's grey.
        EXPECT_EQ(VText(was, LEVEL_ROW, VALUE_COL, VALUE_COL + 1), "5 ");
        EXPECT_EQ(VText(looked, LEVEL_ROW, VALUE_COL, VALUE_COL + 1), "9 ");
        EXPECT_EQ(VAttr(looked, LEVEL_ROW, VALUE_COL), ATTR_CHANGED);
        EXPECT_EQ(VAttr(looked, LEVEL_ROW, VALUE_COL + 1), ATTR_TEXT);
        EXPECT_EQ(VAttr(faded, LEVEL_ROW, VALUE_COL), ATTR_TEXT);
        // Gold keeps the typed value; its label is marked when the game changed it too.
        EXPECT_EQ(VText(looked, GOLD_ROW, VALUE_COL, VALUE_COL + 3), "5000");
        EXPECT_EQ(VAttr(looked, GOLD_ROW, VALUE_COL), ATTR_TEXT);
        const int label = c.said.empty() ? ATTR_TEXT : ATTR_ERROR;
        for (int col = LABEL_COL; col < LABEL_COL + 4; col++) {
            EXPECT_EQ(VAttr(looked, GOLD_ROW, col), label) << col;
            EXPECT_EQ(VAttr(faded, GOLD_ROW, col), label) << col;
        }
        if (c.said.empty()) {
            EXPECT_EQ(VText(looked, 22, 2, 77), VText(was, 22, 2, 77));
        } else {
            EXPECT_EQ(VText(looked, 22, 2, 1 + static_cast<int>(c.said.size())), c.said);
            EXPECT_EQ(VAttr(looked, 22, 2), ATTR_ERROR);
        }
        // Only the cells of the level changed besides the label and the help line.
        for (int r = 4; r <= 19; r++)
            for (int col = 1; col <= 78; col++) {
                if (r == LEVEL_ROW && col == VALUE_COL) continue;
                if (r == GOLD_ROW && col < LABEL_COL + 11) continue;
                EXPECT_EQ(VChar(looked, r, col), VChar(was, r, col)) << r << "," << col;
            }
        // The save's conflict question comes only for the member both changed.
        const auto &at_save = Views()[wake + 3];
        const bool asked = VText(at_save, 22, 2, 77).find("Y = write yours") != std::string::npos;
        EXPECT_EQ(asked, c.asked);
        const Bytes end = dir.Read("player/users.dat");
        EXPECT_EQ(GetMember(end, 1, "data.gold"), c.gold);
        EXPECT_EQ(GetMember(end, 1, "data.level"), 9);
    }
}

// The bank form beside a game that writes the account in place: the balance left alone
// takes the game's value, the loan typed over is marked; the save asks only for the loan
// and writes the game's balance with the operator's loan.
TEST_F(LiveFormTest, BankFormTakesTheGamesBalance) {
    EdWatchStart(WATCH_AUTO);
    dir.Write("player/users.dat", PlayerFile(2));
    dir.Write("player/bank.dat", BankFile(2));
    const std::vector<int> before = std::vector<int>{KEY_ENTER, KEY_DOWN, KEY_ENTER} + Typed("77") +
                                    std::vector<int>{KEY_ENTER, KEY_DOWN};
    const size_t wake = before.size();
    ScriptViews(before + std::vector<int>{KBD_WAKE, 'q', 'y', 'q'});
    const MemberTable &t = BankMembers();
    AtKey(wake, [&] {
        Bytes b = BankFile(2);
        MemberSet(*FindMember(t, "balance"), b.data(), 555);
        MemberSet(*FindMember(t, "loan"), b.data(), 99);
        dir.Write("player/bank.dat", b);
    });
    EditBank();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const auto &looked = Views()[wake + 1];
    EXPECT_EQ(VText(looked, 5, 24, 27), "555 ");
    EXPECT_EQ(VAttr(looked, 5, 24), ATTR_CHANGED);
    EXPECT_EQ(VText(looked, 6, 24, 26), "77 ");
    for (int col = 4; col < 8; col++) EXPECT_EQ(VAttr(looked, 6, col), ATTR_ERROR) << col;
    const std::string said = "The game changed Loan to 99 meanwhile; saving asks which to keep.";
    EXPECT_EQ(VText(looked, 22, 2, 1 + static_cast<int>(said.size())), said);
    EXPECT_NE(VText(Views()[wake + 2], 22, 2, 77).find("Y = write yours"), std::string::npos);
    const Bytes end = dir.Read("player/bank.dat");
    EXPECT_EQ(MemberGet(*FindMember(t, "balance"), end.data()), 555);
    EXPECT_EQ(MemberGet(*FindMember(t, "loan"), end.data()), 77);
    EXPECT_EQ(MemberGet(*FindMember(t, "life"), end.data()), 30000);
}

// The record at the form's index is another player now, or the file ends before it: said
// at once in light red, the form open with the values it shows.
TEST_F(LiveFormTest, FormSaysItsRecordIsAnotherOrGone) {
    struct Case {
        const char *what;
        Bytes (*game)();
        std::string said;
    };
    const Case cases[] = {
        {"another player",
         [] {
             Bytes b = PlayerFile(3);
             const Member &m = *FindMember(UserMembers(), "name");
             std::memset(b.data() + USER_RECSIZE + m.off, 0, m.width);
             std::memcpy(b.data() + USER_RECSIZE + m.off, "Zed", 3);
             SetMember(b, 1, "data.level", 9);
             return b;
         },
         "Record #1 is now Zed, not Player1"},
        {"cut before it",
         [] {
             Bytes b = PlayerFile(1);
             return b;
         },
         "#1 Player1 is no longer in player/users.dat: the file ends before it."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        EdWatchStart(WATCH_AUTO);
        dir.Write("player/users.dat", PlayerFile(3));
        ScriptViews({KEY_DOWN, KEY_ENTER, KBD_WAKE, KEY_ESC, 'q'});
        AtKey(2, [&] { dir.Write("player/users.dat", c.game()); });
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &was = Views()[2], &looked = Views()[3];
        EXPECT_EQ(VText(looked, 22, 2, 1 + static_cast<int>(c.said.size())), c.said);
        EXPECT_EQ(VAttr(looked, 22, 2), ATTR_ERROR);
        // The form shows what it read: another player's values are not taken.
        for (int r = 4; r <= 19; r++) EXPECT_EQ(VText(looked, r, 1, 78), VText(was, r, 1, 78));
        EXPECT_EQ(dir.Read("player/users.dat"), c.game());
    }
}

}  // namespace
