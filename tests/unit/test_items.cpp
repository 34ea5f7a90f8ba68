// The item slot list, the item record form and the owner record's trip from the file and
// back: drawing, scrolling, every line's store rule, the toggle rule, and the failures.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/kinds.h"
#include "data/members.h"
#include "data/names.h"
#include "data/sysio.h"
#include "editor/qeledit.h"
#include "iofix.h"
#include "keyviews.h"
#include "tools/history.h"
#include "tools/tool.h"
#include "tools/view.h"

using namespace qeltest;

namespace {

constexpr int REC = 1849;
using Bytes = std::vector<unsigned char>;

// Record offsets of the members of slot s (the file's layout, counted by hand).
constexpr int SlotBase(int s) { return 25 + 96 * s; }
constexpr int OFF_NAME = 2, OFF_AFFECT = 62, OFF_SPEC = 66, OFF_TYPE = 70, OFF_VALUES = 71,
              OFF_WEIGHT = 79, OFF_WEAR = 81, OFF_COST = 85, OFF_WORN = 89, OFF_APPLY1 = 90,
              OFF_MOD1 = 91, OFF_APPLY2 = 93, OFF_MOD2 = 94;

// Bytes that look like nothing in particular, the same for the same seed.
Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto &c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<unsigned char>(seed >> 16);
    }
    return b;
}

void PutText(Bytes &b, size_t at, const std::string &s) {
    std::memcpy(b.data() + at, s.c_str(), s.size() + 1);
}

// Owner record k: noise, with slot names "Item k.s" (junk behind their NUL), slot 5 empty
// and slot 17 filled to its 60 bytes with no NUL, followed by letters in affect_bit.
Bytes OwnerImage(int k) {
    Bytes b = Noise(REC, 77u + static_cast<uint32_t>(k));
    PutText(b, 0, "Owner " + std::to_string(k));
    for (int s = 0; s < OBJ_SLOTS; s++)
        PutText(b, SlotBase(s) + OFF_NAME, "Item " + std::to_string(k) + "." + std::to_string(s));
    b[SlotBase(5) + OFF_NAME] = 0;
    std::memset(b.data() + SlotBase(17) + OFF_NAME, 'N', 60);
    std::memcpy(b.data() + SlotBase(17) + OFF_AFFECT, "ZZZZ", 4);
    return b;
}

std::string SlotName(int k, int s) {
    if (s == 5) return "";
    if (s == 17) return std::string(60, 'N');
    return "Item " + std::to_string(k) + "." + std::to_string(s);
}

// The text at b[at] up to its NUL, within n bytes.
std::string TextAt(const Bytes &b, size_t at, size_t n) {
    const auto *p = reinterpret_cast<const char *>(b.data() + at);
    return std::string(p, strnlen(p, n));
}

// The signed little-endian number of w bytes at b[at].
int64_t NumberAt(const Bytes &b, size_t at, int w) {
    uint64_t u = 0;
    for (int i = w - 1; i >= 0; i--) u = u << 8 | b[at + static_cast<size_t>(i)];
    const int shift = 64 - 8 * w;
    return static_cast<int64_t>(u << shift) >> shift;
}

// ---- system calls that can be made to fail ----------------------------------------

int g_pwrites = 0, g_preads = 0;
int g_fail_pwrite = 0, g_fail_fsync = 0, g_fail_pread = 0;  // errno to fail with, 0: none
bool g_short_pread = false;

ssize_t TestPread(int fd, void *buf, size_t n, off_t off) {
    if (OfJournal(fd)) return ::pread(fd, buf, n, off);
    g_preads++;
    if (g_fail_pread) {
        errno = g_fail_pread;
        return -1;
    }
    if (g_short_pread) return g_preads == 1 ? ::pread(fd, buf, n / 2, off) : 0;
    return ::pread(fd, buf, n, off);
}
ssize_t TestPwrite(int fd, const void *buf, size_t n, off_t off) {
    if (OfJournal(fd)) return ::pwrite(fd, buf, n, off);
    g_pwrites++;
    if (g_fail_pwrite) {
        errno = g_fail_pwrite;
        return -1;
    }
    return ::pwrite(fd, buf, n, off);
}
// The save's write maps the record's pages: a mapping counts and fails as a write.
void *TestMmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    g_pwrites++;
    if (g_fail_pwrite) {
        errno = g_fail_pwrite;
        return MAP_FAILED;
    }
    return ::mmap(addr, len, prot, flags, fd, off);
}
int TestFsync(int fd) {
    if (OfJournal(fd)) return ::fsync(fd);
    if (g_fail_fsync) {
        errno = g_fail_fsync;
        return -1;
    }
    return ::fsync(fd);
}
int TestSize(int fd, int64_t *size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *size = st.st_size;
    return 0;
}
const SysIo test_io = {TestPread, TestPwrite, TestFsync, TestSize, TestMmap, nullptr, nullptr};

class Items : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        g_pwrites = g_preads = g_fail_pwrite = g_fail_fsync = g_fail_pread = 0;
        g_short_pread = false;
        SysSetIo(&test_io);
    }
    void TearDown() override {
        SysSetIo(nullptr);
        ResetScreen();
    }

    // A player items file of n owner records (and extra bytes of a partial one).
    Bytes MakeFile(int n, int extra = 0) {
        Bytes f;
        for (int k = 0; k < n; k++) {
            Bytes r = OwnerImage(k);
            f.insert(f.end(), r.begin(), r.end());
        }
        Bytes tail = Noise(static_cast<size_t>(extra), 5);
        f.insert(f.end(), tail.begin(), tail.end());
        dir.Write("player/items.dun", f);
        return f;
    }
    Bytes File() const { return dir.Read("player/items.dun"); }

    // Runs the Enter action on owner k over a list screen, with the keys given.
    void Enter(int64_t k, const std::vector<int> &keys) {
        DbFile f;
        ASSERT_EQ(DbOpen(f, ITEMS_FILE, REC), DB_OK);
        DisplayPlayerEdit();
        ScrPush();  // the menu screen under the list
        const int depth = ScrDepth();
        list_screen = Snapshot();
        ScriptViews(keys);
        ItemsEnter(f, k);
        // What was saved shows on the help line until the next key, over the list.
        notice = Text(22, 2, 77);
        ScrNoticeEnd();
        EXPECT_EQ(Snapshot(), list_screen) << "the list screen is back";
        EXPECT_EQ(ScrDepth(), depth) << "the save stack is as deep as before";
        EXPECT_EQ(ViewKeysLeft(), 0u);
        DbClose(f);
    }

    TempDir dir;
    Bytes list_screen;
    std::string notice;  // the help line after the Enter action
};

// Keys that open slot s's form on line n and type text there, then leave form and list.
std::vector<int> TypeInSlot(int s, int line, const std::string &text) {
    return Times(KEY_DOWN, s) + std::vector<int>{KEY_ENTER} + Times(KEY_DOWN, line) +
           std::vector<int>{KEY_ENTER} + Typed(text) + std::vector<int>{KEY_ENTER, 'q', 'q'};
}

}  // namespace

// Owner records past 64 KiB are read and written at index x 1849 exactly; only the
// edited member's bytes change.
TEST_F(Items, OwnerRecordOffsetsPast16Bits) {
    const Bytes before = MakeFile(101);
    for (auto [k, at] : {std::pair{36, 66564}, std::pair{100, 184900}}) {
        const Bytes start = File();
        Enter(k, TypeInSlot(2, 8, "7000"));
        const std::string first = "Item " + std::to_string(k) + ".0";
        EXPECT_EQ(VText(Views()[0], 4, 4, 3 + static_cast<int>(first.size())), first) << k;
        Bytes want = start;
        PutLE(want, at + SlotBase(2) + OFF_WEIGHT, 7000, 2);
        EXPECT_EQ(ChangedBytes(File(), start), ByteRange(at + SlotBase(2) + OFF_WEIGHT, 2)) << k;
        EXPECT_EQ(File(), want) << k;
    }
    EXPECT_EQ(File().size(), before.size());
}

// Leaving without a change writes nothing, also when a change was undone on the way.
TEST_F(Items, UnchangedRecordIsNotWritten) {
    const Bytes before = MakeFile(3);
    Enter(1, {'q'});
    Enter(1, {KEY_ENTER, KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, 'q', 'q'});
    EXPECT_EQ(g_pwrites, 0);
    EXPECT_EQ(File(), before);
}

// With no room left on the save stack neither the owner record nor a slot opens: a message
// says so, and no saved screen beneath is taken away.
TEST_F(Items, NothingOpensWhenTheScreenCannotBeSaved) {
    const Bytes before = MakeFile(3);
    DbFile f;
    ASSERT_EQ(DbOpen(f, ITEMS_FILE, REC), DB_OK);
    DisplayPlayerEdit();
    for (int n = 0; n < SCR_STACK_MAX; n++) ASSERT_EQ(ScrPush(), 0);
    const Bytes list = Snapshot();
    ScriptViews({'x'});
    ItemsEnter(f, 1);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string text = VText(Views()[0], 22, 2, 77);
    EXPECT_EQ(text.rfind("Cannot save the screen", 0), 0u) << text;
    EXPECT_EQ(VAttr(Views()[0], 22, 2), 12);
    EXPECT_EQ(Snapshot(), list);
    EXPECT_EQ(ScrDepth(), SCR_STACK_MAX);

    // One place left: the owner opens, but Enter on a slot cannot save the slot list.
    ScrPop(1);
    ScriptViews({KEY_ENTER, 'x', KEY_DOWN, 'q'});
    ItemsEnter(f, 1);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string slot_text = VText(Views()[1], 22, 2, 77);
    EXPECT_EQ(slot_text.rfind("Cannot save the screen", 0), 0u) << slot_text;
    EXPECT_EQ(ScrDepth(), SCR_STACK_MAX - 1);
    DbClose(f);
    EXPECT_EQ(File(), before);
}

// A record that does not arrive whole is never opened and never written: a message in
// attribute 12 over the help box says so, and a key takes it away.
TEST_F(Items, RecordNotReadWholeIsNotOpened) {
    struct Case {
        const char *what;
        int record;
        int fail_errno;
        bool short_read;
    };
    const Case cases[] = {
        {"read fails", 1, EIO, false},
        {"read ends early", 1, 0, true},
        {"partial record at the end", 3, 0, false},
        {"beyond the end", 7, 0, false},
    };
    const Bytes before = MakeFile(3, 700);
    for (const Case &c : cases) {
        g_fail_pread = c.fail_errno;
        g_short_pread = c.short_read;
        g_preads = 0;
        Enter(c.record, {'x'});
        ASSERT_EQ(Views().size(), 1u) << c.what;  // the slot list never asked for a key
        const auto &v = Views()[0];
        EXPECT_NE(VText(v, 22, 2, 77).find("cannot be read"), std::string::npos)
            << c.what << ": " << VText(v, 22, 2, 77);
        EXPECT_EQ(VAttr(v, 22, 2), 12) << c.what;
        EXPECT_EQ(VText(v, 4, 4, 12), VText(list_screen, 4, 4, 12)) << c.what << ": no slot list";
        EXPECT_EQ(g_pwrites, 0) << c.what;
        EXPECT_EQ(File(), before) << c.what;
    }
}

// A write or a flush that fails is shown, never passed off as saved.
TEST_F(Items, FailedWriteIsShown) {
    struct Case {
        const char *what;
        int pwrite_errno, fsync_errno;
        bool bytes_unchanged;
    };
    const Case cases[] = {{"write fails", ENOSPC, 0, true}, {"flush fails", 0, EIO, false}};
    for (const Case &c : cases) {
        const Bytes before = MakeFile(2);
        g_fail_pwrite = c.pwrite_errno;
        g_fail_fsync = c.fsync_errno;
        Enter(0, TypeInSlot(0, 4, "5") + std::vector<int>{'x'});
        const auto &v = Views().back();
        EXPECT_NE(VText(v, 22, 2, 77)
                      .find(c.bytes_unchanged ? "NOT SAVED"
                                              : "written, but the flush to disk failed: "
                                                "Input/output error"),
                  std::string::npos)
            << c.what << ": " << VText(v, 22, 2, 77);
        EXPECT_EQ(VAttr(v, 22, 2), 12) << c.what;
        EXPECT_EQ(File() == before, c.bytes_unchanged) << c.what;
    }
}

// ---- the item slot list ----------------------------------------------------------

namespace {

// The slot list's rows 4 to 19 in a view: names of slots top..top+15 from column 4 in
// attribute name_attr and the rest of columns 1 to 78 blank; the highlight in 120 over
// columns 2 to 77 of row hl, rows left_lo..left_hi (that the highlight left) in 8 there,
// and the cells outside the names in rest (-1: whatever the frame has).
void ExpectSlots(const std::vector<unsigned char> &v, int top, int name_attr, int hl, int left_lo,
                 int left_hi, int rest, const std::string &when) {
    std::vector<std::string> text, attrs;
    for (int r = 4; r <= 19; r++) {
        const std::string name = SlotName(0, top + r - 4);
        text.push_back("   " + name);
        std::string row(78, '.');  // columns 1 and 78 are the frame's: not compared
        for (int c = 2; c <= 77; c++) {
            const bool in_name = c >= 4 && c < 4 + static_cast<int>(name.size());
            int want = in_name ? name_attr : rest;
            if (r >= left_lo && r <= left_hi) want = 8;
            if (r == hl) want = 120;
            row[static_cast<size_t>(c - 1)] = want < 0 ? '.' : AttrLetter(want);
        }
        attrs.push_back(row);
    }
    EXPECT_TRUE(GridIs(v, {4, 1, 19, 78}, text, attrs)) << when;
}

class SlotList : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        DisplayPlayerEdit();
        si = OwnerImage(0);
    }
    void TearDown() override { ResetScreen(); }
    Bytes si;  // the owner record image the list edits
};

}  // namespace

// Down 15 times to row 19, three scrolls to slot 18, then nothing; names in 8 on the first
// drawing, in 7 after a scroll, rows the highlight left in 8.
TEST_F(SlotList, DrawAndScrollDown) {
    ScriptViews(Times(KEY_DOWN, 19) + std::vector<int>{'q'});
    const Bytes before = si;
    EditPlayerItems(si.data());
    ASSERT_EQ(Views().size(), 20u);
    for (int k = 0; k <= 15; k++)
        ExpectSlots(Views()[k], 0, 8, 4 + k, 4, 3 + k, -1, "down " + std::to_string(k));
    for (int k = 16; k <= 18; k++)
        ExpectSlots(Views()[k], k - 15, 7, 19, 0, -1, 7, "scroll " + std::to_string(k));
    EXPECT_EQ(Views()[19], Views()[18]);
    // Slot 17 fills its 60 bytes: shown within them, never the letters behind.
    EXPECT_EQ(VText(Views()[18], 18, 4, 64), std::string(60, 'N') + " ");
    EXPECT_EQ(si, before);
}

// Up at the top does nothing, nor do keys without a meaning here; Up on row 4 below the top
// scrolls back.
TEST_F(SlotList, UpAtTheTopAndScrollBack) {
    const std::vector<int> idle = {KEY_UP, 'x', 0x3C00, KEY_LEFT, KEY_RIGHT, KEY_PGUP, KEY_HOME};
    ScriptViews(idle + Times(KEY_DOWN, 16) + Times(KEY_UP, 15) +
                std::vector<int>{KEY_UP, KEY_UP, 'Q'});
    EditPlayerItems(si.data());
    ASSERT_EQ(ViewKeysLeft(), 0u);
    for (size_t k = 1; k <= idle.size(); k++) EXPECT_EQ(Views()[k], Views()[0]) << "idle key " << k;
    const size_t at_top = idle.size() + 16 + 15;
    ExpectSlots(Views()[at_top], 1, 7, 4, 5, 19, -1, "row 4, slot 1");
    ExpectSlots(Views()[at_top + 1], 0, 7, 4, 0, -1, 7, "scrolled back");
    EXPECT_EQ(Views()[at_top + 2], Views()[at_top + 1]);
}

// Enter opens the form on any slot, an empty one too, over the list frame; the list comes
// back as it was, the old name still shown after the name was changed.
TEST_F(SlotList, EnterOpensTheFormAndTheListComesBack) {
    ScriptViews(Times(KEY_DOWN, 5) + std::vector<int>{KEY_ENTER, KEY_ENTER} + Typed("Ring") +
                std::vector<int>{KEY_ENTER, 'q', 'q'});
    ScrPush();
    EditPlayerItems(si.data());
    const auto &list = Views()[5];
    const auto &form = Views()[6];
    EXPECT_EQ(VText(form, 4, 3, 13), "Name       ");
    EXPECT_EQ(VText(form, 4, 14, 78), std::string(65, ' ')) << "an empty name";
    EXPECT_EQ(VText(form, 19, 3, 13), "Modifier 2 ");
    EXPECT_EQ(ViewState().depth[6], 2) << "the list screen saved under the form";
    EXPECT_EQ(Views().back(), list);
    EXPECT_EQ(ViewState().depth.back(), 1);
    EXPECT_EQ(TextAt(si, SlotBase(5) + OFF_NAME, 60), "Ring" + std::string(19, ' '));
}

// ---- the item record form --------------------------------------------------------

namespace {

constexpr int SLOT = 7;

class Form : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        DisplayPlayerEdit();
        img = OwnerImage(3);
        si = img;
    }
    void TearDown() override { ResetScreen(); }
    // Runs the form on SLOT with the keys given; returns the view at the last key (Q).
    std::vector<unsigned char> Run(const std::vector<int> &keys) {
        ScriptViews(keys);
        EditTheItem(si.data(), SLOT);
        EXPECT_EQ(ViewKeysLeft(), 0u);
        return Views().back();
    }
    // The offsets where the record now differs from the one the test started with.
    std::vector<size_t> Changed() const { return ChangedBytes(si, img); }
    int At(int off) const { return SlotBase(SLOT) + off; }
    Bytes img;  // the record as the test started
    Bytes si;   // the record the form edits
};

std::vector<int> OnLine(int line, const std::vector<int> &keys) {
    return Times(KEY_DOWN, line) + std::vector<int>{KEY_ENTER} + keys;
}

}  // namespace

// Every typed line's store rule: what is stored, where, and how the form then shows it; a
// value the member cannot hold is not stored, and the help line says why.
TEST_F(Form, TypedLinesStoreRule) {
    struct Case {
        int line;
        std::string typed;
        int off, width;
        int64_t stored;  // ignored for the name
        std::string shown;
        std::string why;  // a refused value: the help line, and the record unchanged
    };
    const std::string sword = "Sword" + std::string(18, ' ');
    const Case cases[] = {
        {0, "Sword", OFF_NAME, 24, 0, sword, ""},
        {4, "32767", OFF_VALUES, 2, 32767, "32767", ""},
        {4, "40000", OFF_VALUES, 2, 0, "", "Values 1: -32768 to 32767"},
        {5, "12abc", OFF_VALUES + 2, 2, 12, "12 ", ""},
        {6, "   -7", OFF_VALUES + 4, 2, -7, "-7 ", ""},
        {7, "abc", OFF_VALUES + 6, 2, 0, "0  ", ""},
        {8, "-32768", OFF_WEIGHT, 2, -32768, "-32768", ""},
        {8, "70000", OFF_WEIGHT, 2, 0, "", "Weight: -32768 to 32767"},
        {8, "99999999999999999999999", OFF_WEIGHT, 2, 0, "", "Weight: -32768 to 32767"},
        {10, "-123456789", OFF_COST, 4, -123456789, "-123456789", ""},
        {10, "3000000000", OFF_COST, 4, 0, "", "Cost: -2147483648 to 2147483647"},
        {11, "127", OFF_WORN, 1, 127, "127 ", ""},
        {11, "200", OFF_WORN, 1, 0, "", "Worn Out: -128 to 127"},
        {11, "-1", OFF_WORN, 1, -1, "-1  ", ""},
        {13, "70000", OFF_MOD1, 2, 0, "", "Modifier 1: -32768 to 32767"},
        {15, "-4000", OFF_MOD2, 2, -4000, "-4000", ""},
    };
    for (const Case &c : cases) {
        SetUp();
        const auto v = Run(OnLine(c.line, Typed(c.typed) + std::vector<int>{KEY_ENTER, 'q'}));
        const std::string at = "line " + std::to_string(c.line) + " typed " + c.typed;
        if (!c.why.empty()) {
            EXPECT_EQ(si, img) << at;
            EXPECT_EQ(VText(v, 22, 2, 1 + static_cast<int>(c.why.size())), c.why) << at;
            EXPECT_EQ(VAttr(v, 22, 2), 12) << at;
            continue;
        }
        Bytes want = img;
        if (c.line == 0)
            PutText(want, At(c.off), sword);
        else
            PutLE(want, At(c.off), c.stored, c.width);
        EXPECT_EQ(si, want) << at;
        for (size_t i : Changed())
            EXPECT_TRUE(i >= static_cast<size_t>(At(c.off)) &&
                        i < static_cast<size_t>(At(c.off) + c.width))
                << at << ": byte " << i << " changed";
        EXPECT_EQ(VText(v, 4 + c.line, 16, 15 + static_cast<int>(c.shown.size())), c.shown) << at;
        EXPECT_EQ(VAttr(v, 4 + c.line, 16), 7) << at;
        EXPECT_EQ(VAttr(v, 4 + c.line, 38), 7) << at;
    }
}

// An input that ends before a character is typed leaves the member as it was, whichever
// key ends it; typed text is stored however the input ends.
TEST_F(Form, InputEndedBeforeTypingKeepsTheMember) {
    PutLE(si, At(OFF_MOD2), 77, 2);  // the last value the form formats
    img = si;
    for (int line : {0, 4, 5, 6, 7, 8, 10, 11, 13, 15})
        for (int end : {KEY_ENTER, KEY_ESC, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}) {
            Run(OnLine(line, {0x3B00, KEY_BACKSPACE, end, 'q'}));
            EXPECT_EQ(Changed(), std::vector<size_t>{}) << "line " << line << " end " << end;
        }
    Run(OnLine(8, Typed("9") + std::vector<int>{KEY_ESC, 'q'}));
    EXPECT_EQ(NumberAt(si, At(OFF_WEIGHT), 2), 9);
    Run(OnLine(0, Typed("ab") + std::vector<int>{KEY_BACKSPACE, KEY_UP, 'q'}));
    EXPECT_EQ(TextAt(si, At(OFF_NAME), 60), std::string("a").append(22, ' '));
}

// The pickers' lines: bits toggled (set bits untouched, Non-Wearable changes nothing),
// codes stored and shown by the form's own names.
TEST_F(Form, PickerLinesToggleAndStore) {
    struct Case {
        const char *what;
        int line;
        int64_t initial;
        std::vector<int> picks;  // Down presses in the picker, one number per opening
        int64_t stored;
        std::string shown;
    };
    const Case cases[] = {
        {"Blind once", 1, 0x40000004, {0}, 0x40000005, "1073741829"},
        {"Blind twice", 1, 0x40000004, {0, 0}, 0x40000004, "1073741828"},
        {"Blind from 0", 1, 0, {0}, 1, "1        "},
        {"Sacntuaray", 1, 0, {12}, 0x20000, "131072   "},
        {"Hate", 2, 0x801, {11}, 0x1, "1        "},
        {"Non-Wearable", 9, 0x123, {0}, 0x123, "291      "},
        {"Body", 9, 0, {16}, 0x8000, "32768    "},
        {"Takeable from all bits", 9, -1, {1}, -2, "-2       "},
        {"Arrow over 1 Handed Weapon", 3, 5, {22}, 23, "Arrow          "},
        {"Wand", 3, 0, {0}, 1, "Wand"},
        {"Level (N/A) is Gold", 12, 0, {16}, 16, "Gold"},
        {"Power over Knowledge", 12, 2, {1}, 1, "Power    "},
        {"Exp (N/A) is Level", 14, 0, {17}, 17, "Level"},
        {"None", 12, 5, {0}, 0, "none"},
    };
    struct Span {
        int off, width;
    };
    auto member = [](int line) {
        switch (line) {
            case 1: return Span{OFF_AFFECT, 4};
            case 2: return Span{OFF_SPEC, 4};
            case 3: return Span{OFF_TYPE, 1};
            case 9: return Span{OFF_WEAR, 4};
            case 12: return Span{OFF_APPLY1, 1};
            default: return Span{OFF_APPLY2, 1};
        }
    };
    for (const Case &c : cases) {
        SetUp();
        const Span m = member(c.line);
        PutLE(img, At(m.off), c.initial, m.width);
        si = img;
        std::vector<int> keys = Times(KEY_DOWN, c.line);
        for (int downs : c.picks)
            keys = keys + std::vector<int>{KEY_ENTER} + Times(KEY_DOWN, downs) +
                   std::vector<int>{KEY_ENTER};
        const auto v = Run(keys + std::vector<int>{'q'});
        Bytes want = img;
        PutLE(want, At(m.off), c.stored, m.width);
        EXPECT_EQ(si, want) << c.what;
        EXPECT_EQ(VText(v, 4 + c.line, 16, 15 + static_cast<int>(c.shown.size())), c.shown)
            << c.what;
    }
}

// Codes outside the name tables are shown safely and stay as stored; a name without a
// NUL is shown within its 60 bytes. Up on line 0, Down on line 15 and Esc only rewrite.
TEST_F(Form, StrangeStoredValuesShownSafelyAndKept) {
    struct Case {
        int type, apply1, apply2;
    };
    for (const Case &c : {Case{-5, -1, 19}, Case{24, -128, 127}, Case{127, 18, 0}}) {
        SetUp();
        si = OwnerImage(3);
        std::memset(si.data() + At(OFF_NAME), 'N', 60);
        PutLE(si, At(OFF_AFFECT), 0x5A5A5A5A, 4);  // "ZZZZ" behind the name
        PutLE(si, At(OFF_TYPE), c.type, 1);
        PutLE(si, At(OFF_APPLY1), c.apply1, 1);
        PutLE(si, At(OFF_APPLY2), c.apply2, 1);
        img = si;
        const auto v = Run(std::vector<int>{KEY_UP, 0x3C00, 'x'} + Times(KEY_DOWN, 16) +
                           std::vector<int>{0x3C00, 'q'});
        char buf[16];
        const std::string type = ItemTypeName(c.type, buf);
        const std::string a1 = ApplyName(c.apply1, buf);
        const std::string a2 = ApplyName(c.apply2, buf);
        EXPECT_EQ(VText(v, 4, 16, 76), std::string(60, 'N') + " ") << c.type;
        EXPECT_EQ(VText(v, 7, 16, 15 + static_cast<int>(type.size())), type);
        EXPECT_EQ(VText(v, 16, 16, 15 + static_cast<int>(a1.size())), a1);
        EXPECT_EQ(VText(v, 18, 16, 15 + static_cast<int>(a2.size())), a2);
        EXPECT_EQ(Changed(), std::vector<size_t>{}) << c.type;
        EXPECT_EQ(Views()[1], Views()[0]) << "Up on line 0";
        EXPECT_EQ(Views()[2], Views()[0]) << "F2";
        EXPECT_EQ(Views()[19], Views()[18]) << "Down on line 15";
    }
}

// The form's look: labels in 8 on opening, the highlight in 120 over columns 3 to 13, a
// label left behind in 7, every value in its format from column 16.
TEST_F(Form, LabelsValuesAndHighlight) {
    PutText(si, At(OFF_NAME), "Dagger");
    struct Value {
        int off, width;
        int64_t v;
    };
    for (const Value &v : {Value{OFF_AFFECT, 4, 5},
                           {OFF_SPEC, 4, 0},
                           {OFF_TYPE, 1, 5},
                           {OFF_VALUES, 2, 1},
                           {OFF_VALUES + 2, 2, -2},
                           {OFF_VALUES + 4, 2, 300},
                           {OFF_VALUES + 6, 2, 4},
                           {OFF_WEIGHT, 2, 12},
                           {OFF_WEAR, 4, 0x2001},
                           {OFF_COST, 4, -7},
                           {OFF_WORN, 1, -1},
                           {OFF_APPLY1, 1, 3},
                           {OFF_MOD1, 2, 10},
                           {OFF_APPLY2, 1, 16},
                           {OFF_MOD2, 2, -3}})
        PutLE(si, At(v.off), v.v, v.width);
    img = si;
    const auto v1 = Run({KEY_DOWN, 'Q'});
    const auto &v0 = Views()[0];
    // Labels in 8 (the first one highlighted), each value in 7 over its field's width.
    // clang-format off
    EXPECT_TRUE(GridIs(v0, {4, 3, 19, 40},
        {"Name         Dagger",
         "Affect Bit   5",
         "Special      0",
         "Obj Type     1 Handed Weapon",
         "Values 1     1",
         "Values 2     -2",
         "Values 3     300",
         "Values 4     4",
         "Weight       12",
         "Wear Flag    8193",
         "Cost         -7",
         "Worn Out     -1",
         "Apply 1      Wisdom",
         "Modifier 1   10",
         "Apply 2      Gold",
         "Modifier 2   -3"},
        {"HHHHHHHHHHH667",
         "8888888888866777777777776",
         "8888888888866777777777776",
         "88888888888667777777777777776",
         "8888888888866777777777776",
         "8888888888866777777777776",
         "8888888888866777777777776",
         "8888888888866777777777776",
         "8888888888866777777777776",
         "8888888888866777777777776",
         "8888888888866777777777776",
         "8888888888866777777777776",
         "88888888888667777777776",
         "8888888888866777777777776",
         "88888888888667777777776",
         "8888888888866777777777776"}));
    // clang-format on
    EXPECT_TRUE(GridIs(v1, {4, 3, 5, 13}, {}, {"7", "H"}));
    EXPECT_EQ(Changed(), std::vector<size_t>{}) << "Q changes nothing";
}

// ---- copying, pasting and emptying slots ------------------------------------------

namespace {

class SlotKeys : public SlotList {
  protected:
    void SetUp() override {
        SlotList::SetUp();
        ItemClipboard() = SlotClipboard{};
        std::fill_n(si.begin() + SlotBase(6), 96, 0);  // one slot all zero
        before = si;
    }
    // Runs the slot list on si with the keys given; returns what it returned.
    bool Run(const std::vector<int> &keys) {
        ScriptViews(keys);
        const bool save = EditPlayerItems(si.data());
        EXPECT_EQ(ViewKeysLeft(), 0u);
        return save;
    }
    Bytes SlotBytes(const Bytes &rec, int s) const {
        return Bytes(rec.begin() + SlotBase(s), rec.begin() + SlotBase(s) + 96);
    }
    Bytes before;
};

}  // namespace

// c, v and Del with each answer: what the help line asks or says, which slot's bytes end up
// where, and the slot's line drawn again at once (the highlight back on it).
TEST_F(SlotKeys, CopyPasteAndEmpty) {
    struct Case {
        const char *what;
        std::vector<int> keys;  // ends with the key whose view is checked, then 'q'
        std::string help;       // row 22 at the checked view ("" : not checked)
        int asked_at;           // the key at which the question shows (-1: none asked)
        std::string question;
        int slot;       // the slot that the keys change (-1: none)
        int from;       // -1: it becomes all zero; else the slot whose bytes it gets
        int shown_row;  // the row where the changed line must show its new name
    };
    const std::vector<int> D = {KEY_DOWN};
    const Case cases[] = {
        {"copy", {KEY_DOWN, KEY_DOWN, 'c', 'x'}, "Copied slot 2: Item 0.2", -1, "", -1, 0, 0},
        {"copy a slot without a name", Times(KEY_DOWN, 5) + std::vector<int>{'C', 'x'},
         "Copied slot 5 (no name)", -1, "", -1, 0, 0},
        {"paste with nothing copied",
         {KEY_DOWN, 'v', 'x'},
         "Nothing copied yet: press C on a slot to copy it first.",
         -1,
         "",
         -1,
         0,
         0},
        {"paste over a full slot, N",
         {KEY_DOWN, 'c', KEY_DOWN, KEY_DOWN, 'v', 'n', 'x'},
         "",
         5,
         "Replace slot 3 (Item 0.3)? (Y/N)",
         -1,
         0,
         0},
        {"paste over a full slot, Y",
         {KEY_DOWN, 'c', KEY_DOWN, KEY_DOWN, 'V', 'Y', 'x'},
         "Pasted into slot 3: Item 0.1",
         5,
         "Replace slot 3 (Item 0.3)? (Y/N)",
         3,
         1,
         7},
        {"paste over a slot without a name, Y",
         {'c', KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, 'v', 'y', 'x'},
         "",
         7,
         "Replace slot 5? (Y/N)",
         5,
         0,
         9},
        {"paste over an empty slot: no question",
         Times(KEY_DOWN, 6) + std::vector<int>{'c'} + Times(KEY_UP, 3) + std::vector<int>{'c'} +
             Times(KEY_DOWN, 3) + std::vector<int>{'v', 'x'},
         "Pasted into slot 6: Item 0.3", -1, "", 6, 3, 10},
        {"empty, N", Times(KEY_DOWN, 4) + std::vector<int>{KEY_DEL, 'N', 'x'}, "", 5,
         "Empty slot 4 (Item 0.4)? (Y/N)", -1, 0, 0},
        {"empty, Y", Times(KEY_DOWN, 4) + std::vector<int>{KEY_DEL, 'y', 'x'}, "Emptied slot 4.", 5,
         "Empty slot 4 (Item 0.4)? (Y/N)", 4, -1, 8},
        {"empty an empty slot", Times(KEY_DOWN, 6) + std::vector<int>{KEY_DEL, 'x'},
         "Slot 6 is empty already.", -1, "", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        ResetScreen();
        DisplayPlayerEdit();
        EXPECT_TRUE(Run(c.keys + std::vector<int>{'q'})) << c.what;
        const auto &v = Views()[c.keys.size() - 1];
        if (!c.help.empty()) {
            EXPECT_EQ(VText(v, 22, 2, 1 + static_cast<int>(c.help.size())), c.help) << c.what;
            EXPECT_EQ(VAttr(v, 22, 2), 14) << c.what;
        }
        if (c.asked_at >= 0) {
            const auto &q = Views()[static_cast<size_t>(c.asked_at)];
            EXPECT_EQ(VText(q, 22, 2, 1 + static_cast<int>(c.question.size())), c.question)
                << c.what;
            EXPECT_EQ(VAttr(q, 22, 2), 14) << c.what;
        }
        const Bytes after = si;
        if (c.slot < 0) {
            EXPECT_EQ(after, before) << c.what << ": nothing changed";
            continue;
        }
        const Bytes want = c.from < 0 ? Bytes(96, 0) : SlotBytes(before, c.from);
        EXPECT_EQ(SlotBytes(after, c.slot), want) << c.what;
        EXPECT_EQ(ChangedBytes(after, before).front(), static_cast<size_t>(SlotBase(c.slot)))
            << c.what << ": only that slot changed";
        EXPECT_LE(ChangedBytes(after, before).back(), static_cast<size_t>(SlotBase(c.slot) + 95))
            << c.what;
        const std::string name = c.from < 0 ? "" : SlotName(0, c.from);
        EXPECT_EQ(VText(v, c.shown_row, 1, 78), "   " + name + std::string(75 - name.size(), ' '))
            << c.what << ": the line drawn again";
        EXPECT_TRUE(AllAttr(120, c.shown_row, 2, c.shown_row, 77)) << c.what;
    }
}

// Once the list has scrolled past its first page, c, v and Del act on the highlighted
// entry, not on the slot that the highlight's row shows on the first page: exactly that
// slot's bytes change, and its line is drawn again on the row where it stands.
TEST_F(SlotKeys, CopyPasteAndEmptyAfterScrolling) {
    struct Case {
        const char *what;
        std::vector<int> keys;  // ends with the key that acts (or answers its question)
        int slot;               // the slot the keys change
        int top;                // the slot shown on row 4 meanwhile
        int from;               // -1: it becomes all zero; else the slot whose bytes it gets
        std::string asked;      // the question at the last key ("": none is asked)
        std::string told;       // the help line after it
    };
    const std::vector<int> C = {'c'}, V = {'v'}, Y = {'y'}, DEL = {KEY_DEL};
    const Case cases[] = {
        {"paste on slot 16 after Down scrolled once",
         Times(KEY_DOWN, 1) + C + Times(KEY_DOWN, 15) + V + Y, 16, 1, 1,
         "Replace slot 16 (Item 0.16)? (Y/N)", "Pasted into slot 16: Item 0.1"},
        {"empty the last slot after End", std::vector<int>{KEY_END} + DEL + Y, 18, 3, -1,
         "Empty slot 18 (Item 0.18)? (Y/N)", "Emptied slot 18."},
        {"copy slot 16 after PgDn, paste over the empty slot 6 while scrolled",
         std::vector<int>{KEY_PGDN, KEY_UP, KEY_UP} + C + Times(KEY_UP, 10) + V, 6, 3, 16, "",
         "Pasted into slot 6: Item 0.16"},
        {"empty slot 5 of the first page while scrolled",
         std::vector<int>{KEY_END} + Times(KEY_UP, 13) + DEL + Y, 5, 3, -1, "Empty slot 5? (Y/N)",
         "Emptied slot 5."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_TRUE(Run(c.keys + std::vector<int>{'x', 'q'}));
        const size_t act = c.keys.size() - (c.asked.empty() ? 1 : 2);
        // Scrolled when the key that acts comes: the list starts at slot top.
        EXPECT_EQ(VText(Views()[act], 4, 4, 3 + static_cast<int>(SlotName(0, c.top).size())),
                  SlotName(0, c.top));
        if (!c.asked.empty()) {
            EXPECT_EQ(VText(Views()[act + 1], 22, 2, 1 + static_cast<int>(c.asked.size())),
                      c.asked);
        }
        const Bytes want = c.from < 0 ? Bytes(96, 0) : SlotBytes(before, c.from);
        EXPECT_EQ(SlotBytes(si, c.slot), want);
        std::vector<size_t> outside;  // bytes changed outside the slot
        for (size_t at : ChangedBytes(si, before))
            if (at < static_cast<size_t>(SlotBase(c.slot)) ||
                at >= static_cast<size_t>(SlotBase(c.slot) + 96))
                outside.push_back(at);
        EXPECT_EQ(outside, std::vector<size_t>{});
        const auto &after = Views()[c.keys.size()];
        EXPECT_EQ(VText(after, 22, 2, 1 + static_cast<int>(c.told.size())), c.told);
        const int row = 4 + c.slot - c.top;
        const std::string name = c.from < 0 ? "" : SlotName(0, c.from);
        EXPECT_EQ(VText(after, row, 1, 78), "   " + name + std::string(75 - name.size(), ' '))
            << "the line drawn again";
        EXPECT_EQ(VAttr(after, row, 2), 120);
        EXPECT_EQ(VText(after, 4, 4, 3 + static_cast<int>(SlotName(0, c.top).size())),
                  SlotName(0, c.top))
            << "the page stays where it was";
    }
}

// The copy lasts when the list is left: a second owner's list pastes it; Esc after a paste
// asks before the change is dropped.
TEST_F(SlotKeys, ClipboardOutlivesTheListAndEscAsks) {
    EXPECT_TRUE(Run({KEY_DOWN, 'c', 'q'}));
    Bytes other = OwnerImage(4);
    ResetScreen();
    DisplayPlayerEdit();
    ScriptViews(Times(KEY_DOWN, 2) + std::vector<int>{'v', 'y', KEY_ESC, 'y'});
    EXPECT_FALSE(EditPlayerItems(other.data()));
    EXPECT_EQ(VText(Views()[5], 22, 2, 28), "Leave without saving? (Y/N)");
    EXPECT_EQ(SlotBytes(other, 2), SlotBytes(before, 1));
}

// The help window lists the new keys.
TEST_F(SlotKeys, HelpListsTheSlotKeys) {
    Run({KEY_F1, 'x', 'q'});
    std::string shown;
    for (int r = 4; r <= 19; r++) shown += VText(Views()[1], r, 0, 79) + "\n";
    for (const char *line : {"C            copy the highlighted slot",
                             "V            paste the copied slot over the highlighted one",
                             "Del          empty the highlighted slot"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// A move: copy and empty a slot of one owner, save; paste it over a slot of another, save.
// Exactly those two slots change in the file, each save is one journal entry; Esc after a
// paste leaves the file as it was.
TEST_F(Items, MoveASlotBetweenOwners) {
    ClearJournal();
    ItemClipboard() = SlotClipboard{};
    const Bytes start = MakeFile(4);
    Enter(3, Times(KEY_DOWN, 2) + std::vector<int>{'c'} + Times(KEY_DOWN, 2) +
                 std::vector<int>{'v', 'y', KEY_ESC, 'y'});
    EXPECT_EQ(File(), start) << "Esc after a paste";

    Enter(1, Times(KEY_DOWN, 2) + std::vector<int>{'c', KEY_DEL, 'y', 'q'});
    Enter(2, Times(KEY_DOWN, 4) + std::vector<int>{'v', 'y', 'q'});
    Bytes want = start;
    const size_t from = REC * 1 + SlotBase(2), to = REC * 2 + SlotBase(4);
    std::copy(start.begin() + static_cast<long>(from), start.begin() + static_cast<long>(from) + 96,
              want.begin() + static_cast<long>(to));
    std::fill(want.begin() + static_cast<long>(from), want.begin() + static_cast<long>(from) + 96,
              0);
    EXPECT_EQ(File(), want);
    const std::vector<JournalEntry> j = JournalNow();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].record, 1);
    EXPECT_EQ(j[1].record, 2);
    EXPECT_EQ(j[0].after, Bytes(want.begin() + REC, want.begin() + 2 * REC));
    EXPECT_EQ(j[1].before, Bytes(start.begin() + 2 * REC, start.begin() + 3 * REC));

    // Each save is taken back by qeltool undo, the paste first, then the Del.
    const std::string set = dir.path.string();
    EXPECT_EQ(UndoEntry(set.c_str(), 0, false, false), EXIT_DONE);
    Bytes half = want;
    std::copy(start.begin() + 2 * REC, start.begin() + 3 * REC, half.begin() + 2 * REC);
    EXPECT_EQ(File(), half);
    EXPECT_EQ(UndoEntry(set.c_str(), 0, false, false), EXIT_DONE);
    EXPECT_EQ(File(), start);
}
