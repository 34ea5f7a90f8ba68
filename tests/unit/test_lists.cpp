// The record picker lists: frame, lines, highlight bar, scrolling, missing files, keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <string>

#include "edfix.h"
#include "editor/lists.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"
#include "mailkind.h"

using namespace qeltest;

namespace {

const char *const kHelp =
    "<Enter> Edit Player <Up Arrow> Scroll up <Down Arrow> Scroll Down <Q> Quit";
class ListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        IoSpy::Install();
    }
    void TearDown() override { IoSpy::Remove(); }
    TempDir dir;
};

TEST_F(ListTest, FrameLinesAndBar) {
    dir.Write("player/users.dat", PlayerFile(3));
    const auto before = dir.Read("player/users.dat");
    ScriptViews({'q'});
    PlayerEdit();
    const auto &v = Views()[0];
    // The frame: a double-line list box and help box over attribute 6, the help line in 7;
    // three lines in attribute 8, the bar on the first; row 24 blank.
    std::vector<std::string> text = {"\xC9" + std::string(78, '\xCD') + "\xBB"},
                             attrs = {"6", "66" + std::string(76, 'H') + "66"};
    for (int r = 4; r <= 19; r++) {
        const std::string line = r < 7 ? PlayerLineText(r - 4) : "";
        text.push_back("\xBA  " + line + std::string(76 - line.size(), ' ') + "\xBA");
        if (r > 4) attrs.push_back("666" + std::string(line.size(), '8') + "6");
    }
    const std::string help = kHelp;
    text.push_back("\xC8" + BorderWith(Place(0, 3)) + "\xBC");
    text.push_back("\xC9" + std::string(78, '\xCD') + "\xBB");
    text.push_back("\xBA " + help + std::string(77 - help.size(), ' ') + "\xBA");
    text.push_back("\xC8" + BorderWith(" F1 Help ") + "\xBC");
    text.push_back("");
    attrs.insert(attrs.end(), {"6", "6", "66" + std::string(help.size(), '7') + "6", "6", "6"});
    EXPECT_TRUE(GridIs(v, {3, 0, 24, 79}, text, attrs));
    EXPECT_EQ(BarRow(v), 4);
    EXPECT_EQ(dir.Read("player/users.dat"), before);
    EXPECT_EQ(IoSpy::writes, 0);
}

// After the keys, the bar's row, the record shown on row 4, and (through Enter) the record
// the bar stands on.
struct MoveCase {
    int records;
    int downs;
    int ups;
    int bar_row;
    int top;
};

TEST_F(ListTest, BarMovesAndScrollsOneRecordAtATime) {
    const MoveCase cases[] = {
        {3, 5, 0, 6, 0},     {3, 2, 4, 4, 0},     {16, 20, 0, 19, 0}, {17, 15, 0, 19, 0},
        {17, 16, 0, 19, 1},  {17, 30, 0, 19, 1},  {17, 16, 15, 4, 1}, {17, 16, 16, 4, 0},
        {40, 39, 0, 19, 24}, {40, 39, 20, 4, 19},
    };
    for (const MoveCase &m : cases) {
        SCOPED_TRACE("records " + std::to_string(m.records) + " downs " + std::to_string(m.downs) +
                     " ups " + std::to_string(m.ups));
        ResetScreen();
        dir.Write("player/users.dat", PlayerFile(m.records));
        ScriptViews(Times(KEY_DOWN, m.downs) + Times(KEY_UP, m.ups) +
                    std::vector<int>{KEY_ENTER, 'q', 'q'});
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &list = Views()[static_cast<size_t>(m.downs + m.ups)];
        EXPECT_EQ(BarRow(list), m.bar_row);
        const int shown = m.records - m.top < 16 ? m.records - m.top : 16;
        for (int n = 0; n < shown; n++) ExpectLine(list, 4 + n, PlayerLineText(m.top + n));
        for (int r = 4 + shown; r <= 19; r++)
            EXPECT_EQ(VText(list, r, 1, 78), std::string(78, ' '));
        // Enter opens the record under the bar.
        const auto &form = Views()[static_cast<size_t>(m.downs + m.ups + 1)];
        const int plynum = m.top + m.bar_row - 4;
        EXPECT_EQ(VText(form, 4, 16, 16 + 6 + static_cast<int>(std::to_string(plynum).size()) - 1),
                  "Player" + std::to_string(plynum));
        // The form's return puts the list back as it was.
        EXPECT_EQ(Views()[static_cast<size_t>(m.downs + m.ups + 2)], list);
    }
}

TEST_F(ListTest, EmptyFileAndTrailingPartialRecord) {
    dir.Write("player/users.dat", {});
    ScriptViews({KEY_DOWN, KEY_UP, KEY_ENTER, 'Q'});
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    for (const auto &v : Views()) {
        EXPECT_EQ(BarRow(v), -1);
        for (int r = 4; r <= 19; r++) EXPECT_EQ(VText(v, r, 1, 78), std::string(78, ' '));
    }
    EXPECT_EQ(Views()[3], Views()[0]);

    // Two whole records and 100 bytes of a third: only the whole ones are listed.
    auto bytes = PlayerFile(3);
    bytes.resize(2 * 144 + 100);
    dir.Write("player/users.dat", bytes);
    ResetScreen();
    ScriptViews({KEY_DOWN, KEY_DOWN, KEY_DOWN, 'q'});
    PlayerEdit();
    EXPECT_EQ(BarRow(Views()[3]), 5);
    EXPECT_EQ(VText(Views()[3], 6, 1, 78), std::string(78, ' '));
    EXPECT_EQ(dir.Read("player/users.dat"), bytes);
}

TEST_F(ListTest, LinesOfUnusualRecords) {
    auto a = FixPlayer(0);
    a.Fill("name", 'N');  // no NUL in the whole member
    a.Fill("title", 'T');
    a.Set("data.level", -3).Set("data.class", 7);
    auto b = FixPlayer(1);
    b.Set("data.class", 0);
    auto bytes = PlayerImage(a);
    const auto bimg = PlayerImage(b);
    bytes.insert(bytes.end(), bimg.begin(), bimg.end());
    dir.Write("player/users.dat", bytes);
    ScriptViews({'q'});
    PlayerEdit();
    // The whole texts and nothing after them; the line stops inside the list box.
    const std::string line =
        std::string(25, 'N') + " [" + std::string(25, 'T') + "] Lvl -3 Class [7]";
    ExpectLine(Views()[0], 4, line);
    ExpectLine(Views()[0], 5, "Player1 [Title1] Lvl 5 Class ");
}

TEST_F(ListTest, MissingAndUnusableFiles) {
    struct Case {
        void (*list)();
        const char *message;
    };
    const Case cases[] = {
        {PlayerEdit, "Player file not found."},
        {ItemsEdit, "Player items file not found."},
        {EditBank, "Player file not found."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ResetScreen();
        ScriptViews({KEY_DOWN, KEY_ENTER, KEY_UP, 'q'});
        c.list();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &v = Views()[0];
        const int len = static_cast<int>(std::strlen(c.message));
        // The message in light red on row 4, the rest of the list rows blank.
        std::vector<std::string> text(16, ""), attrs(16, ".");
        text[0] = std::string(" ") + c.message;
        attrs[0] = "." + std::string(static_cast<size_t>(len), 'R') + ".";
        EXPECT_TRUE(GridIs(v, {4, 1, 19, 78}, text, attrs));
        EXPECT_EQ(BarRow(v), -1);
        for (const auto &w : Views()) EXPECT_EQ(w, v);
        EXPECT_FALSE(std::filesystem::exists("player")) << "nothing is created";
    }

    // A player file that is there but cannot be opened says so, with the reason.
    std::filesystem::create_directories("player/users.dat");
    ResetScreen();
    ScriptViews({KEY_ENTER, 'q'});
    PlayerEdit();
    const std::string text = VText(Views()[0], 4, 2, 77);
    EXPECT_EQ(text.rfind("Cannot open player/users.dat: ", 0), 0u) << text;
    EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
    EXPECT_EQ(VAttr(Views()[0], 4, 2), 12);
    EXPECT_EQ(BarRow(Views()[0]), -1);

    // A FIFO in its place is never opened (that would wait for a writer).
    std::filesystem::remove_all("player");
    std::filesystem::create_directories("player");
    ASSERT_EQ(::mkfifo("player/users.dat", 0644), 0);
    ResetScreen();
    ScriptViews({KEY_ENTER, 'q'});
    PlayerEdit();
    EXPECT_EQ(VText(Views()[0], 4, 2, 49), "Cannot open player/users.dat: Not a regular file");
}

TEST_F(ListTest, ItemsListLeadingBlankOnFirstPageOnly) {
    dir.Write("player/items.dun", ItemsFile(17));
    ScriptViews(Times(KEY_DOWN, 16) + Times(KEY_UP, 16) + std::vector<int>{'q'});
    ItemsEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const auto &first = Views()[0];
    for (int n = 0; n < 16; n++) ExpectLine(first, 4 + n, " Owner" + std::to_string(n));
    const auto &scrolled = Views()[16];
    for (int n = 0; n < 16; n++) ExpectLine(scrolled, 4 + n, "Owner" + std::to_string(n + 1));
    EXPECT_EQ(BarRow(scrolled), 19);
    // Scrolled back to the top the page is a redrawn one too.
    const auto &back = Views()[32];
    for (int n = 0; n < 16; n++) ExpectLine(back, 4 + n, "Owner" + std::to_string(n));
    EXPECT_EQ(BarRow(back), 4);
}

TEST_F(ListTest, ItemsEnterOpensTheOwnerUnderTheBar) {
    dir.Write("player/items.dun", ItemsFile(3));
    const auto before = dir.Read("player/items.dun");
    ScriptViews({KEY_DOWN, KEY_DOWN, KEY_ENTER, 'q', 'q'});
    ItemsEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(ScrDepth(), 0);
    EXPECT_NE(Views()[3], Views()[2]) << "the slot list was shown";
    EXPECT_EQ(Views()[4], Views()[2]) << "and the list is back as it was";
    EXPECT_EQ(BarRow(Views()[4]), 6);
    EXPECT_EQ(dir.Read("player/items.dun"), before);
}

TEST_F(ListTest, KeysAreWholeCodesAndQuitTakesTheCharacter) {
    dir.Write("player/users.dat", PlayerFile(3));
    // Keypad 8 and 2 share the arrows' scan codes but carry a character; Ctrl+Enter is
    // not Enter. None of them moves or opens anything; Q with its scan code quits.
    ScriptViews({0x4838, 0x5032, 0x1C0A, 0x5000 | 'x', 0x1051});
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    for (const auto &v : Views()) EXPECT_EQ(v, Views()[0]);
}

// Another program's change to a file while a record is open.
using FileChange = void (*)(std::vector<unsigned char> &file);

void RenamePlayer(std::vector<unsigned char> &f, int k, const char *name) {
    const Member &m = *FindMember(UserMembers(), "name");
    char *at = reinterpret_cast<char *>(f.data()) + k * USER_RECSIZE + m.off;
    std::memset(at, 0, m.width);
    std::memcpy(at, name, std::strlen(name));
}

struct ComeBackCase {
    const char *what;
    bool items;  // the item list (else the player list)
    int records;
    std::vector<int> keys;  // the last is the list's Q, read once the record is shut
    size_t change_at;       // the key before which another program changes the file
    FileChange change;
    std::vector<std::pair<int, std::string>> lines;  // list rows as the list comes back
    int bar;
    const char *help_line;  // what row 22 begins with then
    int reads;              // reads once the record is shut (-1: a save, not counted)
};

// When a record's screen returns, the list's page is read again with one read and every
// line shows the file as it is now: the saved record, and what another program changed.
TEST_F(ListTest, LinesShowTheFileWhenTheListComesBack) {
    const ComeBackCase cases[] = {
        {"saved name, merged level, another record renamed",
         false,
         17,
         std::vector<int>{KEY_ENTER, KEY_ENTER} + Typed("Bob") +
             std::vector<int>{KEY_ENTER, 'q', 'q'},
         1,
         [](std::vector<unsigned char> &f) {
             MemberSet(*FindMember(UserMembers(), "data.level"), f.data(), 9);
             RenamePlayer(f, 2, "Zed");
         },
         {{4, "Bob            [Title0] Lvl 9 Class Warrior"},
          {5, PlayerLineText(1)},
          {6, std::string("Zed [Title2] Lvl 5 Class ") + kClass[3]}},
         4,
         "Saved player/users.dat #0, keeping a change another program made meanwhile.",
         -1},
        {"left unsaved, another record renamed",
         false,
         3,
         {KEY_DOWN, KEY_ENTER, KEY_ESC, 'q'},
         2,
         [](std::vector<unsigned char> &f) { RenamePlayer(f, 0, "Amy"); },
         {{4, "Amy [Title0] Lvl 5 Class Warrior"}, {5, PlayerLineText(1)}},
         5,
         kHelp,
         1},
        {"file cut below the bar",
         false,
         3,
         {KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_ESC, 'q'},
         3,
         [](std::vector<unsigned char> &f) { f.resize(2 * USER_RECSIZE); },
         // The read that comes back short asks once more to learn that the file ends.
         {{4, PlayerLineText(0)}, {5, PlayerLineText(1)}, {6, ""}},
         5,
         kHelp,
         2},
        {"items first page keeps its leading blank",
         true,
         3,
         {KEY_ENTER, KEY_ESC, 'q'},
         1,
         [](std::vector<unsigned char> &f) {
             std::memcpy(f.data() + ITEMS_RECSIZE, "Renamed\0", 8);
         },
         {{4, " Owner0"}, {5, " Renamed"}, {6, " Owner2"}},
         4,
         kHelp,
         1},
        {"items page after a scroll has none",
         true,
         17,
         Times(KEY_DOWN, 16) + std::vector<int>{KEY_ENTER, KEY_ESC, 'q'},
         17,
         [](std::vector<unsigned char> &f) {
             std::memcpy(f.data() + 16 * ITEMS_RECSIZE, "Last\0", 5);
         },
         {{4, "Owner1"}, {19, "Last"}},
         19,
         kHelp,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        ClearJournal();
        const char *file = c.items ? "player/items.dun" : "player/users.dat";
        const size_t recsize = c.items ? ITEMS_RECSIZE : USER_RECSIZE;
        dir.Write(file, c.items ? ItemsFile(c.records) : PlayerFile(c.records));
        const size_t back = c.keys.size() - 1;
        int reads = 0;
        size_t sizes = 0;
        ScriptViews(c.keys, [&](size_t k, int) {
            if (k != back - 1) return;
            reads = IoSpy::reads;
            sizes = IoSpy::read_sizes.size();
        });
        AtKey(c.change_at, [&] {
            auto bytes = dir.Read(file);
            c.change(bytes);
            dir.Write(file, bytes);
        });
        c.items ? ItemsEdit() : PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &v = Views()[back];
        for (const auto &[row, text] : c.lines) ExpectLine(v, row, text);
        EXPECT_EQ(BarRow(v), c.bar);
        EXPECT_EQ(VText(v, 22, 2, 1 + static_cast<int>(std::strlen(c.help_line))), c.help_line);
        if (c.reads >= 0) {
            // Left without saving: the list's read of its page is the only file call, and
            // it asks for whole records.
            ASSERT_EQ(IoSpy::reads - reads, c.reads);
            EXPECT_EQ(IoSpy::read_sizes[sizes] % recsize, 0u);
        }
    }
}

// The page that cannot be read again when the list comes back is said, and the lines stay
// as they were.
TEST_F(ListTest, PageThatCannotBeReadAgainKeepsItsLines) {
    dir.Write("player/users.dat", PlayerFile(3));
    ScriptViews({KEY_DOWN, KEY_ENTER, KEY_ESC, 'x', 'q'});
    AtKey(2, [] {
        IoSpy::fail_read_size = 3 * USER_RECSIZE;
        IoSpy::read_errno = EIO;
    });
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string said = "player/users.dat: Read failed: Input/output error.";
    EXPECT_EQ(VText(Views()[3], 22, 2, 1 + static_cast<int>(said.size())), said);
    const auto &v = Views()[4];
    for (int n = 0; n < 3; n++) ExpectLine(v, 4 + n, PlayerLineText(n));
    EXPECT_EQ(BarRow(v), 5);
}

// A page is fetched with one read wherever it lies in the file, and records past index
// 32767 are listed, opened and written back at their own offsets.
TEST_F(ListTest, LargeFileScrollsPastSixteenBitIndices) {
    constexpr int kRecords = 40000;
    dir.Write("player/users.dat", PlayerFile(kRecords));
    const auto before = ReadBytes("player/users.dat");
    constexpr int kTarget = 32800;
    // Down to record kTarget, open it, set Gold (entry 6) to 777 and leave; then Down to
    // the end and once more, Up once, and quit.
    const auto keys = Times(KEY_DOWN, kTarget) + std::vector<int>{KEY_ENTER} + Times(KEY_DOWN, 6) +
                      std::vector<int>{KEY_ENTER} + Typed("777") +
                      std::vector<int>{KEY_ENTER, 'q'} + Times(KEY_DOWN, kRecords - kTarget) +
                      std::vector<int>{KEY_UP, 'q'};
    // File calls made before each key is read.
    std::vector<int> reads_at;
    ScriptKeys(keys, [&](size_t, int) { reads_at.push_back(IoSpy::reads + IoSpy::stats); });
    PlayerEdit();
    ASSERT_EQ(KeysLeft(), 0u);
    // Every Down costs one file call: a move on the page asks for the length, a scroll step
    // reads the line that comes in; near the top and near the end of the file alike.
    for (size_t k = 1; k <= 20; k++) EXPECT_EQ(reads_at[k] - reads_at[k - 1], 1) << k;
    const size_t end_step = keys.size() - 4;  // the last Down that scrolls
    for (size_t k = end_step - 20; k <= end_step; k++)
        EXPECT_EQ(reads_at[k + 1] - reads_at[k], 1) << k;
    // The Down past the last record makes one call too, and moves nothing; Up on the page
    // makes none.
    EXPECT_EQ(reads_at[end_step + 2] - reads_at[end_step + 1], 1);
    EXPECT_EQ(reads_at[end_step + 3] - reads_at[end_step + 2], 0);
    const auto screen = Snapshot();
    for (int n = 0; n < 16; n++) ExpectLine(screen, 4 + n, PlayerLineText(kRecords - 16 + n));
    EXPECT_EQ(BarRow(screen), 18);
    const auto after = ReadBytes("player/users.dat");
    const size_t gold = static_cast<size_t>(kTarget) * 144 + 97;
    const auto changed = ChangedBytes(before, after);
    ASSERT_FALSE(changed.empty());
    for (size_t off : changed) EXPECT_TRUE(off >= gold && off < gold + 4) << off;
    const auto want = LE(777, 4);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), after.begin() + static_cast<long>(gold)));
}

}  // namespace

namespace {

// The letters of a mail file: letter i says "Li" and holds (i * 5) % 11 letters.
int LetterCount(int i) { return i * 5 % 11; }

std::vector<unsigned char> Letters(int n) {
    std::vector<unsigned char> f(static_cast<size_t>(n) * MailTable().recsize, 0);
    for (int i = 0; i < n; i++) {
        unsigned char *img = f.data() + static_cast<size_t>(i) * MailTable().recsize;
        MemberSet(MailTable().members[0], img, LetterCount(i));
        const std::string note = "L" + std::to_string(i);
        std::memcpy(img + MailTable().members[1].off, note.data(), note.size());
    }
    return f;
}

std::string LetterLine(int i) {
    return "L" + std::to_string(i) + " (" + std::to_string(LetterCount(i)) + " letters)";
}

// What the mail list's Enter was handed: the record, and whether the list's file was open
// for writing.
int64_t g_opened = -1;
bool g_opened_writable = false;

void OpenLetter(DbFile &f, int64_t k) {
    g_opened = k;
    g_opened_writable = f.writable;
}

// A kind the game does not have, described as its three are, is listed by the one list:
// its lines in the kind's two formats, a find by its naming member, a filter by its
// members (a fault named from them), Enter handing its hook the record under the bar, and
// its own message when its file is missing.
TEST_F(ListTest, AFourthKindIsListedFoundFilteredAndOpened) {
    const ListHook hook{&MailKind(), "Mail file not found.", OpenLetter};
    const int n = 18;
    dir.Write("player/mail.dat", Letters(n));
    const auto before = dir.Read("player/mail.dat");
    std::vector<int> keys = Times(KEY_DOWN, 16);
    const size_t scrolled = keys.size();
    keys = keys + std::vector<int>{'/'} + Typed("l17") + std::vector<int>{KEY_ENTER};
    const size_t found = keys.size();
    keys = keys + std::vector<int>{'f'} + Typed("cuont=1") + std::vector<int>{KEY_ENTER};
    const size_t fault = keys.size();
    keys = keys + std::vector<int>{'f'} + Typed("count>=9") + std::vector<int>{KEY_ENTER};
    const size_t filtered = keys.size();
    keys = keys + std::vector<int>{KEY_ENTER, 'q'};
    g_opened = -1;
    ScriptViews(keys);
    RunList(hook);
    ASSERT_EQ(ViewKeysLeft(), 0u);

    const auto &first = Views()[0];
    for (int r = 0; r < 16; r++) ExpectLine(first, 4 + r, " " + LetterLine(r));
    EXPECT_EQ(BarRow(first), 4);
    const auto &down = Views()[scrolled];
    for (int r = 0; r < 16; r++) ExpectLine(down, 4 + r, LetterLine(r + 1));
    EXPECT_EQ(BarRow(down), 19);

    EXPECT_EQ(VText(Views()[found], 20, 1, 78), BorderWith(Place(17, n)));
    EXPECT_EQ(BarRow(Views()[found]), 19);
    ExpectLine(Views()[found], 19, LetterLine(17));

    EXPECT_EQ(VText(Views()[fault], 22, 2, 77)
                  .rfind("No member \"cuont\" in these records; nearest is \"count\".", 0),
              0u);

    std::vector<int> matches;
    for (int i = 0; i < n; i++)
        if (LetterCount(i) >= 9) matches.push_back(i);
    ASSERT_GE(matches.size(), 2u);
    const auto &only = Views()[filtered];
    for (size_t r = 0; r < 16; r++)
        ExpectLine(only, 4 + static_cast<int>(r), r < matches.size() ? LetterLine(matches[r]) : "");
    EXPECT_EQ(BarRow(only), 4);
    EXPECT_EQ(g_opened, matches[0]);
    EXPECT_TRUE(g_opened_writable) << "a kind listed by its own records opens its file to write";
    EXPECT_EQ(dir.Read("player/mail.dat"), before);

    std::filesystem::remove("player/mail.dat");
    ResetScreen();
    ScriptViews({KEY_ENTER, 'q'});
    RunList(hook);
    EXPECT_EQ(VText(Views()[0], 4, 2, 21), "Mail file not found.");
    EXPECT_EQ(VAttr(Views()[0], 4, 2), 12);
    EXPECT_EQ(BarRow(Views()[0]), -1);
}

}  // namespace
