// The player record form and the Enter action of the player picker list: drawing, moving,
// every entry's rule at the edges of its range, and what reaches the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "edfix.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

constexpr int kPlayers = 3;
constexpr int kEdited = 1;  // the fixture record the scenarios open
constexpr size_t kBase = kEdited * 144;

// Where each numeric entry of the form lives in the record, and its twin in temp_stats.
struct Place {
    int entry;
    size_t offset;
    int width;
    size_t twin;  // 0: none
};
constexpr Place kPlaces[] = {
    {3, 92, 1, 0},  {4, 101, 4, 0},  {5, 114, 2, 0},  {6, 97, 4, 0},   {7, 56, 2, 70},
    {8, 58, 2, 72}, {9, 60, 2, 74},  {10, 64, 2, 78}, {11, 62, 2, 76}, {12, 66, 2, 80},
    {13, 68, 2, 0}, {14, 84, 2, 0},  {15, 86, 2, 0},  {16, 88, 2, 0},  {17, 90, 2, 0},
    {18, 52, 4, 0}, {19, 120, 2, 0}, {20, 122, 2, 0},
};

const Place &PlaceOf(int entry) {
    for (const Place &p : kPlaces)
        if (p.entry == entry) return p;
    throw std::logic_error("no such entry");
}

class PlayerFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        IoSpy::Install();
        dir.Write("player/users.dat", PlayerFile(kPlayers));
        before = dir.Read("player/users.dat");
    }
    void TearDown() override { IoSpy::Remove(); }

    // What the screen showed during EditEntry, each named by the key it followed.
    struct Frames {
        std::vector<unsigned char> at_entry;     // the highlight on the entry, before its Enter
        std::vector<unsigned char> after_input;  // after the input's last key
        std::vector<unsigned char> after_q;      // after the form's Q
        std::vector<unsigned char> at_list_q;    // after the keys of after, before the list's Q
    };
    // Opens record kEdited from the list, moves to the entry, presses Enter, runs the
    // input keys, then leaves the form and the list. Keys in after are pressed between the
    // form's Q and the list's Q.
    Frames EditEntry(int entry, const std::vector<int> &input, const std::vector<int> &after = {}) {
        Frames f;
        KeyDriver d(PlayerEdit);
        d.Press(std::vector<int>{KEY_DOWN, KEY_ENTER} + Times(KEY_DOWN, entry));
        f.at_entry = Snapshot();
        d.Press(std::vector<int>{KEY_ENTER} + input);
        f.after_input = Snapshot();
        d.Press('q');
        f.after_q = Snapshot();
        d.Press(after);
        f.at_list_q = Snapshot();
        d.Press('q');
        EXPECT_TRUE(d.Done()) << "the list's Q ends it";
        return f;
    }
    // The file bytes that differ from the fixture.
    std::vector<size_t> Changed() { return ChangedBytes(before, dir.Read("player/users.dat")); }

    TempDir dir;
    std::vector<unsigned char> before;
};

TEST_F(PlayerFormTest, DrawsLabelsValuesAndMovesTheHighlight) {
    ScriptViews(std::vector<int>{KEY_DOWN, KEY_ENTER, KEY_UP} + Times(KEY_DOWN, 25) +
                std::vector<int>{KEY_UP, 'x', 'q', 'q'});
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const auto &v = Views()[2];
    // The labels and values of fixture player 1 over the frame's attribute 6, the
    // highlight on Name's 11 label cells.
    // clang-format off
    EXPECT_TRUE(GridIs(v, {4, 2, 18, 61},
        {" Name         Player1",
         " Title        Title1",
         " Class        Thief                   Max Body     60",
         " Level        5                       Mana         30",
         " Exp          5678                    Max Mana     40",
         " Alignment    100                     Affected     1001",
         " Gold         1234                    Hunger       100",
         " Power        10                      Thirst       110",
         " Knowledge    11",
         " Wisdom       12",
         " Speed        14",
         " Agility      13",
         " Luck         15",
         " Looks        16",
         " Body         50"},
        {"6HHHHHHHHHHH6677777777777777777777777776",
         "6777776666666677777777777777777777777776",
         "677777666666667777777776666666666666667777777766666777777777",
         "677777666666667777777777766666666666667777666666666777777777",
         "677766666666667777777777766666666666667777777766666777777777",
         "677777777766667777777777766666666666667777777766666777777777",
         "677776666666667777777777766666666666667777776666666777777777",
         "677777666666667777777777766666666666667777776666666777777777",
         "67777777776666777777777776",
         "67777776666666777777777776",
         "67777766666666777777777776",
         "67777777666666777777777776",
         "67777666666666777777777776",
         "67777766666666777777777776",
         "67777666666666777777777776"}));
    // clang-format on
    // The frame's help line stays under the form.
    EXPECT_EQ(VText(v, 22, 2, 8), "<Enter>");
    // The highlight spans the 11 label cells of the current entry only (on Name, above).
    auto label = [](const std::vector<unsigned char> &w, int row, int col) {
        std::vector<int> a;
        for (int c = col - 1; c <= col + 11; c++) a.push_back(VAttr(w, row, c));
        return a;
    };
    std::vector<int> lit(13, 120);
    lit.front() = 6;  // the frame's blank cells either side
    lit.back() = 6;
    EXPECT_EQ(Views()[3], v) << "Up on Name changes nothing";
    // Down 25 times stops on Thirst; the labels left behind are back in attribute 7.
    const auto &last = Views()[28];
    EXPECT_EQ(label(last, 11, 40), lit);
    EXPECT_EQ(VAttr(last, 4, 3), 7);
    EXPECT_EQ(VAttr(last, 10, 40), 7);
    EXPECT_EQ(Views()[28], Views()[23]) << "Down on Thirst changes nothing";
    EXPECT_EQ(VAttr(Views()[29], 10, 40), 120) << "Up from Thirst reaches Hunger";
    EXPECT_EQ(Views()[30], Views()[29]) << "other keys change nothing";
    EXPECT_TRUE(Changed().empty());
    EXPECT_EQ(IoSpy::writes, 0) << "an unchanged record is not written back";
}

// One row per typed value: the entry, the text, and the value stored (refused: none).
struct RangeCase {
    int entry;
    const char *typed;
    bool stored;
    int64_t value;
};

TEST_F(PlayerFormTest, NumericEntriesAtTheEdgesOfTheirRanges) {
    const RangeCase cases[] = {
        {3, "1", true, 1},           {3, "126", true, 126},
        {3, "0", false, 0},          {3, "127", false, 0},
        {3, "65537", false, 0},      {3, "4294967297", false, 0},
        {3, "12abc", true, 12},      {3, "abc", false, 0},
        {3, "  +42", true, 42},      {4, "0", true, 0},
        {4, "999999", true, 999999}, {4, "-1", false, 0},
        {4, "1000000", false, 0},    {4, "abc", true, 0},
        {5, "-1000", true, -1000},   {5, "1000", true, 1000},
        {5, "-1001", false, 0},      {5, "1001", false, 0},
        {5, "abc", true, 0},         {5, "-99999999999999", false, 0},
        {6, "0", true, 0},           {6, "8999999", true, 8999999},
        {6, "-1", false, 0},         {6, "9000000", false, 0},
        {6, "abc", true, 0},         {6, "99999999999999", false, 0},
        {6, "4294967296", false, 0},
    };
    std::vector<RangeCase> all(std::begin(cases), std::end(cases));
    // The seven scores, the four body values and hunger and thirst share their edges.
    for (int e = 7; e <= 13; e++)
        for (RangeCase c : {RangeCase{e, "2", true, 2}, RangeCase{e, "100", true, 100},
                            RangeCase{e, "1", false, 0}, RangeCase{e, "101", false, 0}})
            all.push_back(c);
    all.push_back({7, "abc", false, 0});
    for (int e = 14; e <= 17; e++)
        for (RangeCase c : {RangeCase{e, "2", true, 2}, RangeCase{e, "999", true, 999},
                            RangeCase{e, "1", false, 0}, RangeCase{e, "1000", false, 0}})
            all.push_back(c);
    for (int e = 19; e <= 20; e++)
        for (RangeCase c : {RangeCase{e, "2", true, 2}, RangeCase{e, "400", true, 400},
                            RangeCase{e, "1", false, 0}, RangeCase{e, "401", false, 0}})
            all.push_back(c);

    for (const RangeCase &c : all) {
        SCOPED_TRACE("entry " + std::to_string(c.entry) + " typed \"" + c.typed + "\"");
        ResetScreen();
        IoSpy::writes = 0;
        dir.Write("player/users.dat", before);
        EditEntry(c.entry, Typed(c.typed) + std::vector<int>{KEY_ENTER});
        const Place &p = PlaceOf(c.entry);
        const auto after = dir.Read("player/users.dat");
        const auto changed = Changed();
        if (!c.stored) {
            EXPECT_TRUE(changed.empty());
            EXPECT_EQ(IoSpy::writes, 0);
            continue;
        }
        for (size_t off : changed) {
            const bool in_field = off >= kBase + p.offset && off < kBase + p.offset + p.width;
            const bool in_twin =
                p.twin != 0 && off >= kBase + p.twin && off < kBase + p.twin + p.width;
            EXPECT_TRUE(in_field || in_twin) << "byte " << off;
        }
        const auto want = LE(c.value, p.width);
        EXPECT_TRUE(std::equal(want.begin(), want.end(),
                               after.begin() + static_cast<long>(kBase + p.offset)));
        if (p.twin != 0) {
            EXPECT_TRUE(std::equal(want.begin(), want.end(),
                                   after.begin() + static_cast<long>(kBase + p.twin)))
                << "temp_stats takes the value too";
        }
    }
}

TEST_F(PlayerFormTest, TheValueIsRedrawnAfterEveryInput) {
    // Power: 50 accepted, then 101 refused (the old 50 shows again), both with the label
    // still highlighted.
    KeyDriver d(PlayerEdit);
    d.Press(std::vector<int>{KEY_DOWN, KEY_ENTER} + Times(KEY_DOWN, 7) +
            std::vector<int>{KEY_ENTER} + Typed("50"));
    d.Press(KEY_ENTER);
    EXPECT_TRUE(GridIs(Snapshot(), {11, 16, 11, 29}, {"50"}, {}));
    d.Press(std::vector<int>{KEY_ENTER} + Typed("101"));
    // Label, the gap and the 23-cell field of Power, then the cell after the field.
    EXPECT_TRUE(
        ScreenIs({11, 3, 11, 39}, {"Power        101"}, {"HHHHHHHHHHH66HHHHHHHHHHHHHHHHHHHHHHH6"}));
    d.Press(KEY_ENTER);
    EXPECT_TRUE(
        ScreenIs({11, 3, 11, 38}, {"Power        50"}, {"HHHHHHHHHHH6677777777777777777777777"}));
    d.Press({'q', 'q'});
    EXPECT_TRUE(d.Done());
}

TEST_F(PlayerFormTest, EscAfterTypingStoresAsEnterWould) {
    EditEntry(7, Typed("50") + std::vector<int>{KEY_ESC});
    const auto after = dir.Read("player/users.dat");
    EXPECT_EQ(after[kBase + 56], 50);
    EXPECT_EQ(after[kBase + 70], 50);
    EXPECT_EQ(Changed().size(), 2u);
}

TEST_F(PlayerFormTest, NameAndTitleArePlainStringCopies) {
    // The old texts are longer, so their tail and the 'z' bytes after the NUL stay.
    auto p = FixPlayer(kEdited);
    p.Put("name", "ABCDEFGHIJKLMNOPQRSTUVWX").Put("title", "The Very Long Old Title");
    auto bytes = PlayerFile(kPlayers);
    const auto img = PlayerImage(p);
    std::copy(img.begin(), img.end(), bytes.begin() + static_cast<long>(kBase));
    dir.Write("player/users.dat", bytes);
    before = bytes;
    for (int entry : {0, 1}) {
        SCOPED_TRACE(entry);
        ResetScreen();
        dir.Write("player/users.dat", bytes);
        const Frames f = EditEntry(entry, Typed("Bob") + std::vector<int>{KEY_ENTER});
        const auto after = dir.Read("player/users.dat");
        const size_t at = kBase + (entry == 0 ? 2 : 27);
        const std::string want = std::string("Bob") + std::string(11, ' ');
        EXPECT_EQ(std::string(after.begin() + static_cast<long>(at),
                              after.begin() + static_cast<long>(at + 14)),
                  want);
        EXPECT_EQ(after[at + 14], 0);
        for (size_t off : Changed()) EXPECT_TRUE(off >= at && off <= at + 14) << off;
        // The form shows the stored text and nothing of the longer old one.
        EXPECT_EQ(VText(f.after_input, 4 + entry, 16, 40), want + std::string(11, ' '));
    }
}

TEST_F(PlayerFormTest, ClassMatchesNamesWithoutTrailingBlanksAnyCase) {
    struct ClassCase {
        const char *typed;
        int code;  // -1: unchanged
    };
    const ClassCase cases[] = {
        {"warrior", 1}, {"THIEF", 2},  {"Monk", 3},      {"mAgE", 4}, {"cleric", 5},
        {"Mag", -1},    {" Monk", -1}, {"Warriors", -1}, {"", -1},    {"Thief    x", -1},
    };
    for (const ClassCase &c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        ResetScreen();
        IoSpy::writes = 0;
        // Start from code 0, which no typed text can choose.
        auto p = FixPlayer(kEdited);
        p.Set("data.class", 0);
        auto bytes = PlayerFile(kPlayers);
        const auto img = PlayerImage(p);
        std::copy(img.begin(), img.end(), bytes.begin() + static_cast<long>(kBase));
        dir.Write("player/users.dat", bytes);
        // An empty text is a blank typed and erased again.
        const auto input = *c.typed ? Typed(c.typed) : std::vector<int>{' ', KEY_BACKSPACE};
        EditEntry(2, input + std::vector<int>{KEY_ENTER});
        const auto after = dir.Read("player/users.dat");
        const auto changed = ChangedBytes(bytes, after);
        if (c.code < 0) {
            EXPECT_TRUE(changed.empty());
            EXPECT_EQ(IoSpy::writes, 0);
        } else {
            ASSERT_EQ(changed.size(), 1u);
            EXPECT_EQ(changed[0], kBase + 93);
            EXPECT_EQ(after[kBase + 93], c.code);
        }
    }
}

TEST_F(PlayerFormTest, AffectedIsResetByAnyInput) {
    for (const auto &input :
         {Typed("abc") + std::vector<int>{KEY_ENTER}, Typed("77") + std::vector<int>{KEY_UP},
          std::vector<int>{KEY_ENTER}, std::vector<int>{KEY_ESC}}) {
        ResetScreen();
        dir.Write("player/users.dat", before);
        const Frames f = EditEntry(18, input);
        const auto after = dir.Read("player/users.dat");
        const auto changed = Changed();
        for (size_t off : changed) EXPECT_TRUE(off >= kBase + 52 && off < kBase + 56) << off;
        EXPECT_EQ(std::vector<unsigned char>(after.begin() + static_cast<long>(kBase + 52),
                                             after.begin() + static_cast<long>(kBase + 56)),
                  LE(0, 4));
        EXPECT_EQ(VText(f.after_input, 9, 53, 61), "0        ");
    }
}

// Ending the input before anything was typed leaves every entry as it was (the last
// value drawn, Thirst's, goes nowhere).
TEST_F(PlayerFormTest, InputEndedBeforeTypingLeavesTheEntry) {
    for (int entry : {0, 1, 2, 3, 4, 6, 7, 13, 19, 20})
        for (int key : {KEY_ENTER, KEY_ESC, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}) {
            SCOPED_TRACE("entry " + std::to_string(entry) + " key " + std::to_string(key));
            ResetScreen();
            IoSpy::writes = 0;
            const Frames f = EditEntry(entry, {key});
            EXPECT_TRUE(Changed().empty());
            EXPECT_EQ(IoSpy::writes, 0);
            // The values look as they did before the input.
            for (int r = 4; r <= 18; r++)
                EXPECT_EQ(VText(f.after_input, r, 16, 38), VText(f.at_entry, r, 16, 38));
        }
}

TEST_F(PlayerFormTest, WrittenBackWhereItWasRead) {
    // Record 1 carries another player's number, record 2 a negative one; each goes back to
    // its own place and no other record is touched.
    auto bytes = PlayerFile(kPlayers);
    for (auto [index, npc] : {std::pair{1, 0}, std::pair{2, -5}}) {
        auto p = FixPlayer(index);
        p.Set("npc_nr", npc);
        const auto img = PlayerImage(p);
        std::copy(img.begin(), img.end(), bytes.begin() + index * 144);
    }
    for (int index : {1, 2}) {
        SCOPED_TRACE(index);
        ResetScreen();
        dir.Write("player/users.dat", bytes);
        ScriptViews(Times(KEY_DOWN, index) + std::vector<int>{KEY_ENTER} + Times(KEY_DOWN, 6) +
                    std::vector<int>{KEY_ENTER} + Typed("42") +
                    std::vector<int>{KEY_ENTER, 'q', 'q'});
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto after = dir.Read("player/users.dat");
        const auto changed = ChangedBytes(bytes, after);
        ASSERT_FALSE(changed.empty());
        for (size_t off : changed)
            EXPECT_TRUE(off >= index * 144u + 97 && off < index * 144u + 101) << off;
        EXPECT_EQ(after[index * 144 + 97], 42);
        EXPECT_EQ(after.size(), bytes.size());
    }
}

TEST_F(PlayerFormTest, UnreadableRecordIsNeitherOpenedNorWritten) {
    struct ReadCase {
        int err;  // 0: the file ends inside the record
        const char *why;
    };
    for (const ReadCase &c :
         {ReadCase{EIO, "Input/output error"}, ReadCase{0, "File ended inside the record"}}) {
        SCOPED_TRACE(c.why);
        ResetScreen();
        IoSpy::Install();
        IoSpy::fail_read_size = 144;  // single-record reads; the page read is larger
        IoSpy::read_errno = c.err;
        ScriptViews({KEY_DOWN, KEY_ENTER, 'x', KEY_DOWN, 'q'});
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &list = Views()[1];
        const auto &msg = Views()[2];
        const std::string text = VText(msg, 22, 2, 77);
        EXPECT_NE(text.find("users.dat #1 cannot be read"), std::string::npos) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        EXPECT_NE(text.find("users.dat"), std::string::npos) << text;
        EXPECT_TRUE(GridIs(msg, {22, 2, 22, 77}, {}, {"R"}));
        // The list rows are those of the list: no form was drawn.
        for (int r = 4; r <= 19; r++) EXPECT_EQ(VText(msg, r, 0, 79), VText(list, r, 0, 79));
        // After the key the list is back as it was and goes on working.
        EXPECT_EQ(Views()[3], list);
        EXPECT_EQ(IoSpy::writes, 0);
        EXPECT_TRUE(Changed().empty());
    }
}

TEST_F(PlayerFormTest, NothingOpensWhenTheListScreenCannotBeSaved) {
    for (int n = 0; n < SCR_STACK_MAX; n++) ASSERT_EQ(ScrPush(), 0);
    ScriptViews({KEY_ENTER, 'x', KEY_DOWN, 'q'});
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string text = VText(Views()[1], 22, 2, 77);
    EXPECT_EQ(text.rfind("Cannot save the screen", 0), 0u) << text;
    EXPECT_EQ(VAttr(Views()[1], 22, 2), 12);
    for (int r = 4; r <= 19; r++)
        EXPECT_EQ(VText(Views()[1], r, 0, 79), VText(Views()[0], r, 0, 79));
    EXPECT_EQ(Views()[2], Views()[0]) << "the list is as it was";
    EXPECT_EQ(ScrDepth(), SCR_STACK_MAX) << "no saved screen was taken away";
    EXPECT_EQ(IoSpy::writes, 0);
}

TEST_F(PlayerFormTest, FailedWriteIsShownAndWaitsForAKey) {
    struct WriteCase {
        bool sync;  // the write went through but the flush failed
        const char *why;
    };
    for (const WriteCase &c :
         {WriteCase{false, "No space left on device"}, WriteCase{true, "Input/output error"}}) {
        SCOPED_TRACE(c.why);
        ResetScreen();
        dir.Write("player/users.dat", before);
        IoSpy::Install();
        (c.sync ? IoSpy::sync_errno : IoSpy::write_errno) = c.sync ? EIO : ENOSPC;
        // The form's Q ends the form, then the failure waits for a key: x.
        const Frames f = EditEntry(6, Typed("42") + std::vector<int>{KEY_ENTER}, {'x'});
        const auto &msg = f.after_q;
        const std::string text = VText(msg, 22, 2, 77);
        // A failed flush after a whole write: the record is in the file, not known to be
        // on disk, and said so.
        if (c.sync) {
            EXPECT_EQ(text.rfind("#1 written, but the flush to disk failed: Input/output error", 0),
                      0u)
                << text;
        } else {
            EXPECT_EQ(text.rfind("player/users.dat #1 NOT SAVED: ", 0), 0u) << text;
            EXPECT_NE(text.find("users.dat"), std::string::npos) << text;
        }
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        EXPECT_EQ(VAttr(msg, 22, 2), 12);
        // Behind the message the list is back, and after the key its help line too.
        EXPECT_EQ(VText(f.at_list_q, 22, 2, 8), "<Enter>");
        EXPECT_EQ(Changed().empty(), !c.sync) << "a failed write leaves the old record";
    }
}

}  // namespace

namespace {

TEST(ParseNumberTest, ReadsLikeAtolWithoutOverflow) {
    struct Case {
        const char *text;
        int64_t value;
        bool ok;
    };
    const Case cases[] = {
        {"", 0, true},
        {"abc", 0, true},
        {"  -12x", -12, true},
        {"\t\n+7", 7, true},
        {"- 5", 0, true},
        {"99999999999999", 99999999999999, true},
        {"9223372036854775807", INT64_MAX, true},
        {"9223372036854775808", INT64_MAX, false},
        {"-9223372036854775808", INT64_MIN, true},
        {"-9223372036854775809", INT64_MIN, false},
        {"123456789012345678901234567890", INT64_MAX, false},
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(ParseNumber(c.text, &ok), c.value) << '"' << c.text << '"';
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
    }
}

}  // namespace
