// The members window of the player form, the slot list, the item record form and the bank
// form: every member with its value (unsaved changes included), scrolling, closing with
// the screen exactly as it was, and nothing written.
#include <gtest/gtest.h>

#include <string>

#include "data/members.h"
#include "edfix.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

class MembersWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        IoSpy::Install();
        dir.Write("player/users.dat", PlayerFile(3));
        dir.Write("player/items.dun", ItemsFile(3));
        dir.Write("player/bank.dat", BankFile(3));
    }
    void TearDown() override { IoSpy::Remove(); }
    TempDir dir;
};

// One member's line: its name in 25 columns, then its value.
std::string Line(const std::string &name, const std::string &value) {
    return name + std::string(25 - name.size(), ' ') + value;
}

// The window's rows 4 to 19 as texts without trailing blanks.
std::vector<std::string> Rows(const std::vector<unsigned char> &v) {
    std::vector<std::string> out;
    for (int r = 4; r <= 19; r++) {
        std::string t = VText(v, r, 3, 76);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        out.push_back(t);
    }
    return out;
}

bool Has(const std::vector<std::string> &rows, const std::string &line) {
    for (const auto &r : rows)
        if (r == line) return true;
    return false;
}

struct Screen {
    const char *what;
    void (*run)();
    std::vector<int> before;  // keys that open the screen (and change something)
    std::vector<int> after;   // keys that leave it without saving
    std::string title;
    size_t members;                        // lines the window holds
    std::vector<std::string> first;        // lines on its first page, somewhere
    std::vector<std::string> last;         // lines on its last page, somewhere
    std::vector<std::string> middle = {};  // lines on the page before the last
};

TEST_F(MembersWindow, ListsEveryMemberScrollsAndRestores) {
    const std::vector<int> enter = {KEY_ENTER};
    const Screen screens[] = {
        {"player form",
         PlayerEdit,
         enter + Times(KEY_DOWN, 6) + enter + Typed("5000") + enter,
         {KEY_ESC, 'y', 'q'},
         " Members: player ",
         UserMembers().members.size(),
         {Line("npc_nr", "0"), Line("name", "Player0"), Line("affected", "1000"),
          Line("stats.power", "10"), Line("temp_stats.power", "20")},
         {Line("was_in_room", "1000"), Line("last_on", "01/02/93"), Line("kickum", "1")},
         {Line("data.gold", "5000"), Line("data.class", "1 (Warrior)"), Line("data.race", "1")}},
        {"slot list",
         ItemsEdit,
         enter + Times(KEY_DOWN, 3),
         {'q', 'q'},
         " Members: owner and slot 3 ",
         1 + SlotMembers().members.size(),
         {Line("name", "Owner0"), Line("so.3.item_nr", "0"), Line("so.3.obj_type", "0"),
          Line("so.3.wear_flag", "0 (Non-Wearable)")},
         {Line("so.3.affects.1.apply", "0 (none)"), Line("so.3.affects.1.modifier", "0")}},
        // Slot 1: the members of slots 10 and on are not its own.
        {"slot list, slot 1",
         ItemsEdit,
         enter + Times(KEY_DOWN, 1),
         {'q', 'q'},
         " Members: owner and slot 1 ",
         1 + SlotMembers().members.size(),
         {Line("name", "Owner0"), Line("so.1.item_nr", "0")},
         {Line("so.1.affects.1.modifier", "0")}},
        {"item record form",
         ItemsEdit,
         enter + Times(KEY_DOWN, 2) + enter,
         {'q', 'q', 'q'},
         " Members: owner and slot 2 ",
         1 + SlotMembers().members.size(),
         {Line("name", "Owner0"), Line("so.2.affect_bit", "0"), Line("so.2.cost", "0")},
         {Line("so.2.worn_out", "0"), Line("so.2.affects.1.modifier", "0")}},
        {"bank form",
         EditBank,
         enter + Times(KEY_DOWN, 1),
         {'q', 'q'},
         " Members: bank account ",
         BankMembers().members.size(),
         {Line("balance", "100000"), Line("life_s_level", "-1"), Line("combo", "C7"),
          Line("date", "12-31-92")},
         {Line("loan", "2000")}},
    };
    for (const Screen &sc : screens) {
        SCOPED_TRACE(sc.what);
        ResetScreen();
        const auto users = dir.Read("player/users.dat"), items = dir.Read("player/items.dun"),
                   bank = dir.Read("player/bank.dat");
        KeyDriver d(sc.run);
        d.Press(sc.before);
        const auto under = Snapshot();  // the screen the window opens over
        d.Press('m');
        const auto open = Snapshot();
        EXPECT_EQ(Text(3, 3, 2 + static_cast<int>(sc.title.size())), sc.title);
        const std::string count = " 1-" + std::to_string(std::min<size_t>(16, sc.members)) +
                                  " of " + std::to_string(sc.members) + "  Esc or M closes ";
        EXPECT_EQ(Text(20, 77 - static_cast<int>(count.size()), 76), count);
        for (const auto &line : sc.first) EXPECT_TRUE(Has(Rows(open), line)) << line;
        // Down scrolls one line; End shows the last page; PgUp and Home go back; Up at the
        // top stays.
        const auto rows0 = Rows(open);
        d.Press(KEY_DOWN);
        const auto down = Rows(Snapshot());
        d.Press(KEY_END);
        const auto end = Rows(Snapshot());
        d.Press(KEY_PGUP);
        const auto page_up = Rows(Snapshot());
        if (sc.members > 16) {
            EXPECT_EQ(down[0], rows0[1]);
            for (const auto &line : sc.last) EXPECT_TRUE(Has(end, line)) << line;
            EXPECT_EQ(end[15], sc.last.back());  // the last member on the last row
            EXPECT_NE(end, rows0);
            for (const auto &line : sc.middle) EXPECT_TRUE(Has(page_up, line)) << line;
        } else {
            for (const auto &line : sc.last) EXPECT_TRUE(Has(rows0, line)) << line;
            EXPECT_EQ(end, rows0);
        }
        d.Press(KEY_HOME);
        EXPECT_EQ(Rows(Snapshot()), rows0);
        d.Press(KEY_UP);
        EXPECT_EQ(Rows(Snapshot()), rows0);
        // Esc closes it: the screen exactly as it was; M opens and closes it as well, other
        // keys do nothing in the window.
        d.Press(KEY_ESC);
        EXPECT_EQ(Snapshot(), under) << "after Esc";
        d.Press('M');
        EXPECT_EQ(Rows(Snapshot()), rows0) << "after M";
        d.Press('x');
        EXPECT_EQ(Rows(Snapshot()), rows0) << "after x";
        d.Press({KEY_END, 'm'});
        EXPECT_EQ(Snapshot(), under) << "after m";
        d.Press(sc.after);
        EXPECT_TRUE(d.Done());
        EXPECT_EQ(dir.Read("player/users.dat"), users);
        EXPECT_EQ(dir.Read("player/items.dun"), items);
        EXPECT_EQ(dir.Read("player/bank.dat"), bank);
        EXPECT_EQ(IoSpy::writes, 0);
    }
}

}  // namespace
