// The bank account form and the Enter action of the bank picker list: drawing, moving,
// stored values and those refused, missing and short bank files, failed writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "edfix.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

constexpr int kPlayers = 3;
constexpr int kEdited = 1;
constexpr size_t kBase = kEdited * 25;

// Offset and width of each field's member in the account record, in form order.
struct Member {
    size_t offset;
    int width;
};
constexpr Member kMembers[5] = {{0, 4}, {4, 4}, {8, 4}, {13, 1}, {12, 1}};

std::vector<std::vector<unsigned char>> g_delay_views;
std::vector<int> g_delays;
void SnapDelay(int ms) {
    g_delays.push_back(ms);
    g_delay_views.push_back(Snapshot());
}

class BankFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        IoSpy::Install();
        dir.Write("player/users.dat", PlayerFile(kPlayers));
        dir.Write("player/bank.dat", BankFile(kPlayers));
        before = dir.Read("player/bank.dat");
    }
    void TearDown() override { IoSpy::Remove(); }

    // Runs the bank list: Down to player `player`, Enter, the form keys, then Q for the
    // list; the pauses are recorded with a view of the screen.
    void Run(int player, const std::vector<int> &form) {
        ScriptViews(Times(KEY_DOWN, player) + std::vector<int>{KEY_ENTER} + form +
                    std::vector<int>{'q'});
        g_delays.clear();
        g_delay_views.clear();
        ScrSetDelay(SnapDelay);
        EditBank();
        ASSERT_EQ(ViewKeysLeft(), 0u);
    }
    // What the screen showed during EditField, each named by the key it followed.
    struct Frames {
        std::vector<unsigned char> after_input;  // after the input's last key
        std::vector<unsigned char> after_q;      // after the form's Q: the list again
    };
    // Edits field `field` of account kEdited with the input keys and leaves with Q.
    Frames EditField(int field, const std::vector<int> &input) {
        Frames f;
        KeyDriver d(EditBank);
        d.Press(Times(KEY_DOWN, kEdited) + std::vector<int>{KEY_ENTER} + Times(KEY_DOWN, field) +
                std::vector<int>{KEY_ENTER} + input);
        f.after_input = Snapshot();
        d.Press('q');
        f.after_q = Snapshot();
        d.Press('q');
        EXPECT_TRUE(d.Done()) << "the list's Q ends it";
        return f;
    }
    std::vector<size_t> Changed() { return ChangedBytes(before, dir.Read("player/bank.dat")); }

    TempDir dir;
    std::vector<unsigned char> before;
};

TEST_F(BankFormTest, DrawsLabelsValuesAndMovesTheHighlight) {
    Run(kEdited, std::vector<int>{KEY_UP} + Times(KEY_DOWN, 6) + std::vector<int>{'x', 'q'});
    const auto &v = Views()[2];  // the form as first shown
    // The labels in 8, the values in 7, the highlight over columns 4 to 22 of the current
    // row whatever the label's length; the list rows are blank under the form.
    // clang-format off
    EXPECT_TRUE(GridIs(v, {4, 1, 12, 78},
        {"",
         "   Balance             100001",
         "   Loan                2001",
         "   Life Insurance      30001",
         "   Level Bought        -1",
         "   Pay Off Level       12",
         "",
         "",
         ""},
        {"6",
         "666HHHHHHHHHHHHHHHHHHH6777777777776",
         "66688888888888888866666777777777776",
         "66688888888888888866666777777777776",
         "66688888888888888866666777777777776",
         "66688888888888888866666777777777776",
         "6",
         "6",
         "6"}));
    // clang-format on
    EXPECT_EQ(VText(v, 22, 2, 8), "<Enter>");
    EXPECT_EQ(Views()[3], v) << "Up on Balance changes nothing";
    // After Down the label left behind shows in 7, not the 8 it was drawn in.
    const auto &down = Views()[4];
    EXPECT_TRUE(GridIs(down, {5, 4, 6, 22}, {}, {"7", "H"}));
    const auto &last = Views()[7];  // after four Downs: Pay Off Level
    EXPECT_TRUE(GridIs(last, {9, 4, 9, 22}, {}, {"H"}));
    EXPECT_EQ(Views()[8], last) << "Down on Pay Off Level changes nothing";
    EXPECT_EQ(Views()[10], last) << "other keys change nothing";
    // Leaving the form puts the list back with the same player highlighted.
    EXPECT_EQ(Views()[11], Views()[1]);
    EXPECT_TRUE(Changed().empty());
    EXPECT_EQ(IoSpy::writes, 0) << "an account left unchanged is not written back";
}

TEST_F(BankFormTest, ValueAreaWhileTyping) {
    KeyDriver d(EditBank);
    d.Press(Times(KEY_DOWN, kEdited) + std::vector<int>{KEY_ENTER, KEY_DOWN, KEY_ENTER} +
            Typed("-5"));
    // The label stays lit beside the 16-cell field, and after the input too.
    EXPECT_TRUE(ScreenIs({6, 4, 6, 40}, {"Loan                -5"},
                         {"HHHHHHHHHHHHHHHHHHH6HHHHHHHHHHHHHHHH6"}));
    d.Press(KEY_ENTER);
    EXPECT_TRUE(ScreenIs({6, 4, 6, 39}, {}, {"HHHHHHHHHHHHHHHHHHH67777777777777777"}));
    d.Press({'q', 'q'});
    EXPECT_TRUE(d.Done());
}

TEST_F(BankFormTest, StoredValuesFitTheirMemberOrAreRefused) {
    struct Case {
        int field;
        std::vector<int> input;
        int64_t value;
        const char *shown;
        const char *why = "";  // a refused value: the help line's text, the value as it was
    };
    const Case cases[] = {
        {1, Typed("-5") + std::vector<int>{KEY_ENTER}, -5, "-5       "},
        {0, Typed("123456789") + std::vector<int>{KEY_ENTER}, 123456789, "123456789"},
        {0, Typed("-99999999") + std::vector<int>{KEY_ENTER}, -99999999, "-99999999"},
        {0, Typed("1234567890") + std::vector<int>{KEY_ENTER}, 123456789, "123456789"},
        {2, Typed("abc") + std::vector<int>{KEY_ENTER}, 0, "0        "},
        {2, Typed("12abc") + std::vector<int>{KEY_ENTER}, 12, "12       "},
        {3, Typed("300") + std::vector<int>{KEY_ENTER}, -1, "-1", "Level Bought: -128 to 127"},
        {3, Typed("128") + std::vector<int>{KEY_ENTER}, -1, "-1", "Level Bought: -128 to 127"},
        {3, Typed("-129") + std::vector<int>{KEY_ENTER}, -1, "-1", "Level Bought: -128 to 127"},
        {3, Typed("-12") + std::vector<int>{KEY_ENTER}, -12, "-12"},
        {1, Typed("999999999") + std::vector<int>{KEY_ENTER}, 999999999, "999999999"},
        {4, Typed("127") + std::vector<int>{KEY_ENTER}, 127, "127"},
        {4, Typed("-128") + std::vector<int>{KEY_ENTER}, -128, "-128"},
        {4, Typed("75") + std::vector<int>{KEY_ESC}, 75, "75 "},
        {1, Typed("9") + std::vector<int>{KEY_BACKSPACE} + Typed("8") + std::vector<int>{KEY_DOWN},
         8, "8        "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("field " + std::to_string(c.field) + " value " + std::to_string(c.value));
        ResetScreen();
        dir.Write("player/bank.dat", before);
        const Frames f = EditField(c.field, c.input);
        const auto after = dir.Read("player/bank.dat");
        const Member &m = kMembers[c.field];
        for (size_t off : Changed())
            EXPECT_TRUE(off >= kBase + m.offset && off < kBase + m.offset + m.width) << off;
        EXPECT_EQ(std::vector<unsigned char>(
                      after.begin() + static_cast<long>(kBase + m.offset),
                      after.begin() + static_cast<long>(kBase + m.offset + m.width)),
                  LE(c.value, m.width));
        // Shown as stored, with nothing of a longer old value left behind.
        const auto &form = f.after_input;
        const std::string shown = c.shown;
        EXPECT_EQ(VText(form, 5 + c.field, 24, 34), shown + std::string(11 - shown.size(), ' '));
        // A refused value is named on the help line in 12 until the next key.
        const std::string why = c.why;
        if (!why.empty()) {
            EXPECT_EQ(VText(form, 22, 2, 1 + static_cast<int>(why.size())), why);
            EXPECT_TRUE(GridIs(form, {22, 2, 22, 2}, {}, {"R"}));
        }
        EXPECT_NE(VText(f.after_q, 22, 2, 13), "Level Bought:");
    }
}

TEST_F(BankFormTest, InputEndedBeforeTypingLeavesTheField) {
    for (int field = 0; field < 5; field++)
        for (int key : {KEY_ENTER, KEY_ESC, KEY_UP, KEY_LEFT, KEY_RIGHT}) {
            SCOPED_TRACE("field " + std::to_string(field) + " key " + std::to_string(key));
            ResetScreen();
            IoSpy::writes = 0;
            EditField(field, {key});
            EXPECT_TRUE(Changed().empty());
            EXPECT_EQ(IoSpy::writes, 0);
        }
}

TEST_F(BankFormTest, FarAccountIsReachedExactly) {
    constexpr int kFar = 2622;  // record 2622 starts at byte 65550
    dir.Write("player/users.dat", PlayerFile(kFar + 1));
    dir.Write("player/bank.dat", BankFile(kFar + 1));
    before = dir.Read("player/bank.dat");
    ScriptKeys(Times(KEY_DOWN, kFar) + std::vector<int>{KEY_ENTER, KEY_DOWN, KEY_ENTER} +
               Typed("77") + std::vector<int>{KEY_ENTER, 'q', 'q'});
    EditBank();
    ASSERT_EQ(KeysLeft(), 0u);
    const auto after = dir.Read("player/bank.dat");
    const auto changed = Changed();
    ASSERT_FALSE(changed.empty());
    for (size_t off : changed) EXPECT_TRUE(off >= 65554 && off < 65558) << off;
    EXPECT_EQ(after[65554], 77);
}

TEST_F(BankFormTest, MissingBankFileShowsItsMessageAndPauses) {
    std::filesystem::remove("player/bank.dat");
    Run(kEdited, {});
    ASSERT_EQ(g_delays, std::vector<int>{5000});
    const auto &v = g_delay_views[0];
    const std::string msg = "ERROR! BANK.DAT missing please tell sysop!";
    EXPECT_TRUE(GridIs(v, {5, 4, 5, 3 + static_cast<int>(msg.size())}, {msg}, {"R"}));
    EXPECT_EQ(VText(v, 22, 2, 8), "<Enter>");
    // The pause reads no key; then the list is back with the same player highlighted.
    EXPECT_EQ(Views().size(), 3u);
    EXPECT_EQ(Views()[2], Views()[1]);
    EXPECT_FALSE(std::filesystem::exists("player/bank.dat")) << "no file is created";
}

TEST_F(BankFormTest, UnusableBankFileSaysWhy) {
    std::filesystem::remove("player/bank.dat");
    std::filesystem::create_directories("player/bank.dat");
    Run(kEdited, {'x'});
    EXPECT_TRUE(g_delays.empty());
    const auto &v = Views()[2];
    const std::string text = VText(v, 5, 4, 79);
    EXPECT_EQ(text.rfind("ERROR! player/bank.dat: Cannot open the file: ", 0), 0u) << text;
    EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
    EXPECT_EQ(VAttr(v, 5, 4), 12);
    EXPECT_EQ(Views()[3], Views()[1]);
}

TEST_F(BankFormTest, PlayerWithoutAccountReadsAndWritesNothing) {
    // Three players, two accounts: player 2 has none.
    dir.Write("player/bank.dat", BankFile(2));
    before = dir.Read("player/bank.dat");
    Run(2, {'x'});
    const auto &v = Views()[3];
    const std::string msg = "No bank account for player 2 in player/bank.dat.";
    EXPECT_EQ(VText(v, 5, 4, 4 + static_cast<int>(msg.size()) - 1), msg);
    EXPECT_EQ(VAttr(v, 5, 4), 12);
    EXPECT_EQ(VText(v, 6, 4, 18), std::string(15, ' ')) << "no form";
    EXPECT_EQ(Views()[4], Views()[2]);
    EXPECT_EQ(dir.Read("player/bank.dat"), before);
    EXPECT_EQ(IoSpy::writes, 0);
}

TEST_F(BankFormTest, FailedWriteIsShownAndWaitsForAKey) {
    IoSpy::write_errno = ENOSPC;
    // The form's Q, then the failure waits for x, then the list's Q.
    Run(kEdited, std::vector<int>{KEY_ENTER} + Typed("5") + std::vector<int>{KEY_ENTER, 'q', 'x'});
    const auto &v = Views()[Views().size() - 2];
    const std::string text = VText(v, 22, 2, 77);
    EXPECT_EQ(text.rfind("player/bank.dat #1 NOT SAVED: Write failed: No space left on device", 0),
              0u)
        << text;
    EXPECT_TRUE(GridIs(v, {22, 2, 22, 77}, {}, {"R"}));
    EXPECT_EQ(VText(Views().back(), 22, 2, 8), "<Enter>");
    EXPECT_EQ(dir.Read("player/bank.dat"), before);
}

}  // namespace
