// qeltool's scripted changes: the rule of each member, the parsing of given values, the
// derived columns, the JSON and CSV readers, and the write that refuses a conflict.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/kinds.h"
#include "data/members.h"
#include "data/sysio.h"
#include "harness.h"
#include "iofix.h"
#include "mailkind.h"
#include "tools/backup.h"
#include "tools/check.h"
#include "tools/dump.h"
#include "tools/edit.h"
#include "tools/history.h"
#include "tools/input.h"
#include "tools/kinds.h"
#include "tools/rules.h"
#include "tools/sample.h"
#include "tools/tool.h"
#include "tools/view.h"

using namespace qeltest;
using Bytes = std::vector<unsigned char>;

namespace {

// The game's kinds by word, as the commands take them.
const ToolKind &REC_USERS = *KindByWord("users");
const ToolKind &REC_ITEMS = *KindByWord("items");
const ToolKind &REC_BANK = *KindByWord("bank");

Bytes Zero(const ToolKind &t) { return Bytes(t.members->recsize, 0); }

Given Text(const std::string &s) {
    Given g;
    g.text = s;
    return g;
}

int64_t Get(const ToolKind &t, const Bytes &img, const char *name) {
    return MemberGet(*FindMember(*t.members, name), img.data());
}

using Fields = std::vector<std::pair<std::string, Given>>;

// Gives the fields over img, as load does (check_unchanged false) or as set does (true);
// img receives the new image; returns the errors joined.
std::string Edit(const ToolKind &t, Bytes &img, const Fields &fs, bool check_unchanged) {
    RecordEdit e;
    e.check_unchanged = check_unchanged;
    e.Start(*t.members, img.data());
    for (const auto &[key, g] : fs) {
        const Column *c = FindColumn(t, DottedName(key));
        if (!c) return "unknown";
        e.Give(*c, g);
    }
    e.Finish();
    img = e.img;
    std::string all;
    for (const std::string &s : e.errors) all += s + ";";
    return all;
}

// Gives one value the way set does.
std::string SetOne(const ToolKind &t, Bytes &img, const std::string &name,
                   const std::string &value) {
    return Edit(t, img, {{name, Text(value)}}, true);
}

TEST(ToolRules, ValuesByTheFormsRulesAndTheMembersRanges) {
    struct Row {
        const ToolKind &t;
        const char *name, *value;
        int64_t stored;     // when accepted
        const char *error;  // a part of the error, or nullptr when accepted
    } rows[] = {
        {REC_USERS, "data.level", "1", 1, nullptr},
        {REC_USERS, "data.level", "126", 126, nullptr},
        {REC_USERS, "data.level", "0", 0, "0 is out of range (1 to 126)"},
        {REC_USERS, "data.level", "127", 0, "127 is out of range (1 to 126)"},
        {REC_USERS, "data.level", "65537", 0, "out of range"},
        {REC_USERS, "data.level", "12abc", 0, "'12abc' is not a whole number"},
        {REC_USERS, "data.level", "", 0, "is not a whole number"},
        {REC_USERS, "data.exp", "999999", 999999, nullptr},
        {REC_USERS, "data.exp", "-1", 0, "(0 to 999999)"},
        {REC_USERS, "data.gold", "8999999", 8999999, nullptr},
        {REC_USERS, "data.gold", "9000000", 0, "9000000 is out of range (0 to 8999999)"},
        {REC_USERS, "data.gold", "99999999999999999999", 0, "is not a whole number"},
        {REC_USERS, "data.alignment", "-1000", -1000, nullptr},
        {REC_USERS, "data.alignment", "1001", 0, "(-1000 to 1000)"},
        {REC_USERS, "stats.power", "1", 0, "(2 to 100)"},
        {REC_USERS, "stats.power", "100", 100, nullptr},
        {REC_USERS, "data.max_body", "1000", 0, "(2 to 999)"},
        {REC_USERS, "h_t[1]", "400", 400, nullptr},
        {REC_USERS, "h_t.0", "401", 0, "(2 to 400)"},
        {REC_USERS, "affected", "0", 0, nullptr},
        {REC_USERS, "affected", "7", 0, "only 0"},
        {REC_USERS, "data.class", "Mage", 4, nullptr},
        {REC_USERS, "data.class", "cleric", 5, nullptr},
        {REC_USERS, "data.class", "3", 3, nullptr},
        {REC_USERS, "data.class", "0", 0, "(1 to 5)"},
        {REC_USERS, "data.class", "Bard", 0, "'Bard' is not a class name"},
        {REC_USERS, "npc_nr", "3", 0, "cannot be changed"},
        {REC_USERS, "data.race", "1", 0, "cannot be changed"},
        {REC_USERS, "temp_stats.look", "9", 0, "cannot be changed"},
        {REC_ITEMS, "so.3.weight", "-32768", -32768, nullptr},
        {REC_ITEMS, "so[3].weight", "70000", 0, "(-32768 to 32767)"},
        {REC_ITEMS, "so.0.worn_out", "200", 0, "(-128 to 127)"},
        {REC_ITEMS, "so.0.obj_type", "Bow", 18, nullptr},
        {REC_ITEMS, "so.0.obj_type", "2 handed weapon", 22, nullptr},
        {REC_ITEMS, "so.0.obj_type", "24", 0, "(0 to 23)"},
        {REC_ITEMS, "so.0.affects[1].apply", "To Hit", 12, nullptr},
        {REC_ITEMS, "so.0.affects.1.apply", "19", 0, "(0 to 18)"},
        {REC_ITEMS, "so.18.wear_flag", "Takeable|Hold", 0x801, nullptr},
        {REC_ITEMS, "so.18.wear_flag", "Non-Wearable", 0, nullptr},
        {REC_ITEMS, "so.18.wear_flag", "Wield|0x10000", 0x11000, nullptr},
        {REC_ITEMS, "so.18.wear_flag", "-1", -1, nullptr},
        {REC_ITEMS, "so.18.wear_flag", " 0X800 ", 0x800, nullptr},
        {REC_ITEMS, "so.18.wear_flag", "0x", 0, "not"},
        {REC_USERS, "data.gold", " 12 ", 12, nullptr},
        {REC_USERS, "data.gold", "12abc", 0, "not a whole number"},
        {REC_USERS, "data.gold", "0x10", 0, "not a whole number"},
        {REC_USERS, "data.gold", "+", 0, "not a whole number"},
        {REC_USERS, "data.gold", "99999999999999999999", 0, "not a whole number"},
        {REC_ITEMS, "so.18.affect_bit", "Blind|Sacntuaray", 0x20001, nullptr},
        {REC_ITEMS, "so.18.spec_flag", "Magic|Shiny", 0, "'Shiny' is not a special bit name"},
        {REC_ITEMS, "so.0.item_nr", "5", 0, "cannot be changed"},
        {REC_ITEMS, "name", "Bob", 0, "cannot be changed"},
        {REC_BANK, "life_level", "-128", -128, nullptr},
        {REC_BANK, "life_level", "128", 0, "(-128 to 127)"},
        {REC_BANK, "balance", "2147483647", 2147483647, nullptr},
        {REC_BANK, "loan", "2147483648", 0, "(-2147483648 to 2147483647)"},
        {REC_BANK, "date", "01/01/99", 0, "cannot be changed"},
    };
    for (const Row &r : rows) {
        Bytes img = Zero(r.t);
        const std::string err = SetOne(r.t, img, r.name, r.value);
        const std::string row = std::string(r.name) + "=" + r.value;
        if (r.error) {
            EXPECT_NE(err.find(r.error), std::string::npos) << row << " gave: " << err;
            EXPECT_EQ(img, Zero(r.t)) << row;
        } else {
            EXPECT_EQ(err, "") << row;
            EXPECT_EQ(Get(r.t, img, DottedName(r.name).c_str()), r.stored) << row;
        }
    }
}

TEST(ToolRules, PowerAlsoSetsTempStatsAndLooksDoesNot) {
    Bytes img = Zero(REC_USERS);
    EXPECT_EQ(SetOne(REC_USERS, img, "stats.power", "50"), "");
    EXPECT_EQ(Get(REC_USERS, img, "temp_stats.power"), 50);
    EXPECT_EQ(SetOne(REC_USERS, img, "stats.look", "60"), "");
    EXPECT_EQ(Get(REC_USERS, img, "stats.look"), 60);
    EXPECT_EQ(Get(REC_USERS, img, "temp_stats.look"), 0);
}

TEST(ToolRules, TextsAreStoredExactlyInCodePage437) {
    const Member &name = *FindMember(UserMembers(), "name");
    Bytes img = Zero(REC_USERS);
    std::memcpy(img.data() + name.off, "Old Name Longer", 15);
    EXPECT_EQ(SetOne(REC_USERS, img, "name", "Zoë ░"), "");
    // The text, its NUL, and the old bytes after it as a string copy leaves them.
    const unsigned char want[] = {'Z', 'o', 0x89, ' ', 0xB0, 0, 'm', 'e', ' ', 'L'};
    EXPECT_EQ(Bytes(img.begin() + name.off, img.begin() + name.off + 10), Bytes(want, want + 10));
    struct Row {
        const char *value, *error;
    } bad[] = {
        {"中文", "U+4E2D '中' is not in code page 437"},
        {"\x01", "U+0001 is not in code page 437"},
        {"\xff\xfe", "not UTF-8"},
        // Overlong forms of "A" and of "/", a surrogate, beyond U+10FFFF, cut short.
        {"\xc1\x81", "not UTF-8"},
        {"\xe0\x80\xaf", "not UTF-8"},
        {"\xed\xa0\x80", "not UTF-8"},
        {"\xf4\x90\x80\x80", "not UTF-8"},
        {"ab\xc3", "not UTF-8"},
        {"\xc3x", "not UTF-8"},
        {"abcdefghijklmnopqrstuvwxy", "25 characters, more than the 24"},
    };
    for (const Row &r : bad) {
        Bytes b = Zero(REC_USERS);
        EXPECT_NE(SetOne(REC_USERS, b, "title", r.value).find(r.error), std::string::npos)
            << r.value;
        EXPECT_EQ(b, Zero(REC_USERS)) << r.value;
    }
    Bytes b = Zero(REC_USERS);
    EXPECT_EQ(SetOne(REC_USERS, b, "title", std::string(24, 'x')), "");
    EXPECT_EQ(SetOne(REC_ITEMS, b = Zero(REC_ITEMS), "so.1.name", std::string(59, 'y')), "");
    EXPECT_NE(SetOne(REC_ITEMS, b = Zero(REC_ITEMS), "so.1.name", std::string(60, 'y')), "");
}

// A load line: fields given over the file's image; unchanged values are not ruled on.
std::string LoadOne(const ToolKind &t, Bytes &img, const Fields &fs) {
    return Edit(t, img, fs, false);
}

TEST(ToolRules, DerivedColumnsAndFollowersAreCheckedNeverObeyed) {
    Bytes file = Zero(REC_USERS);
    MemberSet(*FindMember(UserMembers(), "data.class"), file.data(), 2);
    MemberSet(*FindMember(UserMembers(), "data.level"), file.data(), 127);  // out of range
    Given num;
    num.kind = Given::NUMBER;
    struct Row {
        Fields fields;
        const char *error;  // nullptr: accepted
    } rows[] = {
        // Unchanged out-of-range values as dumped are no change.
        {{{"data.level", Text("127")}, {"data.class_name", Text("Thief")}}, nullptr},
        // A changed class with its old or its new name beside it.
        {{{"data.class", Text("4")}, {"data.class_name", Text("Thief")}}, nullptr},
        {{{"data.class", Text("4")}, {"data.class_name", Text("Mage")}}, nullptr},
        // A changed name alone is not a way to change the class.
        {{{"data.class_name", Text("Mage")}}, "does not match data.class"},
        // temp_stats.power as dumped, or as stats.power makes it; never on its own.
        {{{"stats.power", Text("50")}, {"temp_stats.power", Text("0")}}, nullptr},
        {{{"stats.power", Text("50")}, {"temp_stats.power", Text("50")}}, nullptr},
        {{{"temp_stats.power", Text("9")}}, "takes the value of stats.power"},
    };
    for (const Row &r : rows) {
        Bytes img = file;
        const std::string err = LoadOne(REC_USERS, img, r.fields);
        if (r.error)
            EXPECT_NE(err.find(r.error), std::string::npos) << r.fields[0].first << ": " << err;
        else
            EXPECT_EQ(err, "") << r.fields[0].first;
    }
    Bytes img = file;
    Given list;
    list.kind = Given::LIST;
    list.names = {"Takeable", "Hold"};
    EXPECT_EQ(LoadOne(REC_ITEMS, img = Zero(REC_ITEMS),
                      {{"so.2.wear_flag", Text("2049")}, {"so.2.wear_flag_names", list}}),
              "");
    EXPECT_EQ(Get(REC_ITEMS, img, "so.2.wear_flag"), 2049);
}

TEST(ToolRules, ChangeLinesNameEachMemberWithOldAndNew) {
    Bytes img = Zero(REC_USERS);
    RecordEdit e;
    e.check_unchanged = true;
    e.Start(*REC_USERS.members, img.data());
    e.Give(*FindColumn(REC_USERS, "data.gold"), Text("100"));
    e.Give(*FindColumn(REC_USERS, "data.class"), Text("Mage"));
    e.Give(*FindColumn(REC_USERS, "name"), Text("Bö"));
    e.Finish();
    EXPECT_EQ(e.ChangeLines(),
              (std::vector<std::string>{"name: \"\" -> \"Bö\"", "data.class: 0 -> 4 (Mage)",
                                        "data.gold: 0 -> 100"}));
}

TEST(ToolInput, DottedNamesFromBothFormats) {
    const char *rows[][2] = {
        {"h_t[0]", "h_t.0"},
        {"so[3].values[2]", "so.3.values.2"},
        {"affects[1].apply_name", "affects.1.apply_name"},
        {"data.gold", "data.gold"},
    };
    for (const auto &r : rows) EXPECT_EQ(DottedName(r[0]), r[1]) << r[0];
}

// A name written half in brackets is a fault of its own, never read as the member it is
// nearest to ("h_t[1" is not h_t.1).
TEST(ToolInput, MalformedMemberNamesAreNamed) {
    const char *rows[][2] = {
        {"h_t[0]", ""},
        {"so[3].values[2]", ""},
        {"so.3.values.2", ""},
        {"a[1][2]", ""},
        {"h_t[1", "'[' is not closed by ']'"},
        {"so[3.cost", "'[' is not closed by ']'"},
        {"h_t[x]", "'[x]' is not an index (digits in brackets)"},
        {"h_t[]", "'[]' is not an index (digits in brackets)"},
        {"h_t[1[2]", "'[1[2]' is not an index (digits in brackets)"},
        {"h_t]0", "']' without '['"},
        {"h_t[0]x", "']' is followed by 'x', not '.' or '['"},
        {"[3]", "'[' without a name before it"},
        {"so.[3]", "'[' without a name before it"},
        {"data..gold", "an empty part before '.'"},
        {".gold", "an empty part before '.'"},
        {"data.gold.", "an empty part at the end"},
        {"", "no name"},
    };
    for (const auto &r : rows) EXPECT_EQ(MemberNameFault(r[0]), r[1]) << r[0];
}

TEST(ToolInput, JsonObjectsBecomeDottedFields) {
    std::vector<Field> fs;
    std::string why;
    int64_t bad = 0;
    const std::string ok =
        "{\"index\":3,\"data\":{\"gold\":-5},\"h_t\":[1,2],\"name\":\"a\\u00e9\\\"\","
        "\"so\":[{\"wear_flag_names\":[\"Hold\"]}],\"x\":null}";
    ASSERT_TRUE(JsonFields(ok.data(), ok.size(), fs, why, bad)) << why;
    ASSERT_EQ(fs.size(), 7u);
    EXPECT_EQ(fs[1].key, "data.gold");
    EXPECT_EQ(fs[1].value.text, "-5");
    EXPECT_EQ(fs[3].key, "h_t.1");
    EXPECT_EQ(fs[4].value.text, "a\xc3\xa9\"");
    EXPECT_EQ(fs[5].key, "so.0.wear_flag_names");
    EXPECT_EQ(fs[5].value.names, std::vector<std::string>{"Hold"});
    EXPECT_EQ(fs[6].value.kind, Given::NIL);
    struct Row {
        const char *text, *why;
        int64_t line;
    } bad_rows[] = {
        {"[1]", "not a JSON object", 0},
        {"{\"a\":1,}", "a key is missing", 0},
        {"{\"a\":1\n\"b\":2}", "',' or '}' is missing", 1},
        {"{\"a\":\"x}", "without its closing quote", 0},
        {"{\"a\":tru}", "not a JSON value", 0},
        {"{\"a\":1} {", "more after the value", 0},
    };
    for (const Row &r : bad_rows) {
        EXPECT_FALSE(JsonFields(r.text, std::strlen(r.text), fs, why, bad)) << r.text;
        EXPECT_NE(why.find(r.why), std::string::npos) << r.text << ": " << why;
        EXPECT_EQ(bad, r.line) << r.text;
    }
}

TEST(ToolInput, CsvFieldsWithQuotes) {
    std::vector<std::string> out;
    const std::string row = "1,\"Bob, \"\"the\"\" Axe\",,x";
    ASSERT_TRUE(CsvFields(row.data(), row.size(), out));
    EXPECT_EQ(out, (std::vector<std::string>{"1", "Bob, \"the\" Axe", "", "x"}));
    for (const char *bad : {"a\"b,c", "\"open", "\"x\"y"})
        EXPECT_FALSE(CsvFields(bad, std::strlen(bad), out)) << bad;
}

// Writes into a real file: a change of a member another program also changed meanwhile
// refuses every write; a change of another member is merged.
TEST(ToolWrite, AConflictWritesNothingAndOtherChangesAreKept) {
    TempDir dir;
    ClearJournal();
    const MemberTable &t = UserMembers();
    const Member &gold = *FindMember(t, "data.gold"), &exp = *FindMember(t, "data.exp");
    Bytes file(2 * t.recsize, 0);
    dir.Write("player/users.dat", file);
    Bytes read(t.recsize, 0), mine = read;
    MemberSet(gold, mine.data(), 5000);
    // The game writes record 1's gold after the script read it.
    Bytes theirs = file;
    MemberSet(gold, theirs.data() + t.recsize, 6798862);
    dir.Write("player/users.dat", theirs);
    DbFile f;
    ASSERT_EQ(DbOpen(f, USERS_FILE, static_cast<int64_t>(t.recsize)), DB_OK);
    EXPECT_EQ(WriteChanges(f, t, {{0, read, mine}, {1, read, mine}}, "load", nullptr), EXIT_FOUND);
    EXPECT_EQ(dir.Read("player/users.dat"), theirs);
    // Another member: the game's gold stays, the script's exp goes in.
    Bytes mine2 = read;
    MemberSet(exp, mine2.data(), 7);
    EXPECT_EQ(WriteChanges(f, t, {{1, read, mine2}}, "load", nullptr), EXIT_DONE);
    DbClose(f);
    Bytes now = dir.Read("player/users.dat");
    EXPECT_EQ(MemberGet(gold, now.data() + t.recsize), 6798862);
    EXPECT_EQ(MemberGet(exp, now.data() + t.recsize), 7);
}

// The file cut short inside the record being set, at each read the set makes in turn:
// wherever the cut falls, it is told once, as the record no longer being in the file, with
// one exit status, and nothing else is reported.
int g_reads, g_cut_at;
bool g_cut;
ssize_t CuttingPread(int fd, void *buf, size_t n, off_t off) {
    if (OfJournal(fd)) return ::pread(fd, buf, n, off);
    if (++g_reads == g_cut_at) {
        g_cut = true;
        if (::ftruncate(fd, static_cast<off_t>(2 * UserMembers().recsize + 10)) != 0) return -1;
    }
    return ::pread(fd, buf, n, off);
}

TEST(ToolWrite, ARecordCutDuringASetIsToldOnce) {
    TempDir dir;
    ClearJournal();
    const size_t n = UserMembers().recsize;
    static const SysIo io = {CuttingPread, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    int cut = 0;
    for (g_cut_at = 1; g_cut_at <= 12; g_cut_at++) {
        SCOPED_TRACE(g_cut_at);
        dir.Write("player/users.dat", Bytes(3 * n, 0));
        g_reads = 0;
        g_cut = false;
        SysSetIo(&io);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int rc = SetRecord(REC_USERS, 2, {"data.gold=5"}, dir.path.c_str(), false);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        SysSetIo(nullptr);
        if (!g_cut || dir.Read("player/users.dat").size() >= 3 * n) {
            EXPECT_EQ(rc, EXIT_DONE) << err;
            continue;
        }
        cut++;
        EXPECT_EQ(rc, EXIT_FOUND) << err;
        size_t told = 0;
        for (size_t at = err.find("no longer"); at != std::string::npos;
             at = err.find("no longer", at + 1))
            told++;
        EXPECT_EQ(told, 1u) << err;
        EXPECT_EQ(err.find("changed the same"), std::string::npos) << err;
    }
    EXPECT_GT(cut, 2);
}

// Every write of a set is followed by the rename of a copy the game made just before it:
// the set gives up, exit 2, and as a later copy may hold the write it says so rather than
// calling the write failed; the file the path names is the game's copy.
std::string g_copied_path;
void WriteThenCopy(int, void *dst, const void *src, size_t n, off_t) {
    const std::string tmp = g_copied_path + ".tmp";
    std::filesystem::copy_file(g_copied_path, tmp,
                               std::filesystem::copy_options::overwrite_existing);
    std::memcpy(dst, src, n);
    std::filesystem::rename(tmp, g_copied_path);
}

TEST(ToolWrite, AFileReplacedAfterEachWriteIsNotCalledAFailedWrite) {
    TempDir dir;
    ClearJournal();
    const MemberTable &t = UserMembers();
    const Bytes file(3 * t.recsize, 0);
    dir.Write("player/users.dat", file);
    g_copied_path = (dir.path / "player/users.dat").string();
    static const SysIo io = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, WriteThenCopy};
    SysSetIo(&io);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc = SetRecord(REC_USERS, 2, {"data.gold=5"}, dir.path.c_str(), false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    SysSetIo(nullptr);
    EXPECT_EQ(rc, EXIT_TROUBLE) << err;
    EXPECT_NE(err.find("record 2: the file was replaced after each write; not written again "
                       "(the new file may have copied a write)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("ailed"), std::string::npos) << err;
    EXPECT_EQ(out.find("Saved"), std::string::npos) << out;
    EXPECT_EQ(dir.Read("player/users.dat"), file);
    ClearJournal();
}

}  // namespace

namespace {

// A letter for each player as sample draws it: its index as the count, and a note.
void SampleLetter(SampleDraw &, int64_t i, unsigned char *img) {
    const unsigned char letter[6] = {static_cast<unsigned char>(i), 0, 'h', 'i', 0, 0};
    std::memcpy(img, letter, sizeof letter);
}

// The three kinds and mail, which has one letter for each player, drawn by sample, and no
// filters or record checks of its own.
KindTable WithMail() {
    KindTable kinds;
    for (const ToolKind &k : Kinds()) kinds.push_back(MakeKind(*k.kind, k.extras));
    KindExtras x;
    x.one_each_of = "users";
    x.records = "letters";
    x.file = "mail file";
    x.sample = SampleLetter;
    kinds.push_back(MakeKind(MailKind(), x));
    return kinds;
}

// Every lookup over the kinds reaches the fourth.
TEST(ToolKinds, AFourthKindIsReachedByEveryLookup) {
    const MemberTable &mail = MailTable();
    const KindTable kinds = WithMail();
    EXPECT_EQ(KindWords(kinds), "users, items, bank or mail");
    EXPECT_EQ(KindWords(), "users, items or bank");
    ASSERT_NE(KindByWord("mail", kinds), nullptr);
    EXPECT_EQ(KindByWord("mail", kinds)->kind, &MailKind());
    EXPECT_EQ(KindByWord("mail"), nullptr);
    EXPECT_EQ(KindByWord("bank", kinds)->kind, &BankKind());

    std::vector<std::string> keys;
    for (const Column &c : kinds.back().json.cols) keys.push_back(c.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"index", "count", "note"}));
    ASSERT_EQ(kinds.back().by_key.count("note"), 1u);
    EXPECT_EQ(kinds.back().by_key.at("note")->m, &mail.members[1]);
}

}  // namespace

namespace {

// The loops of diff, history and undo over the kinds reach the fourth: its file is compared,
// its journal entries shown and taken back, which the three kinds alone never do.
TEST(ToolKinds, DiffHistoryAndUndoGoOverAFourthKind) {
    TempDir dir;
    ClearJournal();
    const MemberTable &mail = MailTable();
    const KindTable kinds = WithMail();
    const Member &count = mail.members[0];
    // Letter 1 says "hi": diff names it by its note.
    Bytes file = {0, 0, 0, 0, 0, 0, 0, 0, 'h', 'i', 0, 0}, other = file;
    MemberSet(count, other.data() + mail.recsize, 7);
    dir.Write("player/mail.dat", file);
    dir.Write("other/player/mail.dat", other);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DiffSets("other", nullptr, nullptr, false), EXIT_TROUBLE);
    EXPECT_EQ(DiffSets("other", nullptr, nullptr, false, kinds), EXIT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "player/mail.dat #1 \"hi\"\n    count: 7 -> 0\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "holds player/users.dat, player/items.dun or player/bank.dat"),
              std::string::npos);

    DbFile f;
    ASSERT_EQ(DbOpen(f, mail.game_path, static_cast<int64_t>(mail.recsize)), DB_OK);
    const Bytes read(mail.recsize, 0);
    Bytes mine = read;
    MemberSet(count, mine.data(), 3);
    EXPECT_EQ(WriteChanges(f, mail, {{0, read, mine}}, "set", nullptr), EXIT_DONE);
    DbClose(f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ShowHistory(nullptr, false), EXIT_DONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ShowHistory(nullptr, false, kinds), EXIT_DONE);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("/player/mail.dat record 0\n    count: 0 -> 3\n"), std::string::npos)
        << shown;

    // undo: the three kinds alone find nothing to take back; with the fourth, the edit.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(UndoEntry(nullptr, 0, false, false), EXIT_FOUND);
    Bytes edited = file;
    MemberSet(count, edited.data(), 3);
    EXPECT_EQ(dir.Read("player/mail.dat"), edited);
    EXPECT_EQ(UndoEntry(nullptr, 0, false, false, kinds), EXIT_DONE);
    const std::string undid = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(undid.find("count: 3 -> 0"), std::string::npos) << undid;
    EXPECT_EQ(dir.Read("player/mail.dat"), file);
}

// history names a bank account by the player at its index in the player file now, through
// the kind that names its records; a player by its own record.
TEST(ToolKinds, HistoryNamesAnAccountByThePlayerAtItsIndex) {
    TempDir dir;
    ClearJournal();
    std::string msg;
    ASSERT_EQ(MakeSample(".", 3, 7, false, msg), EXIT_DONE) << msg;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetRecord(REC_BANK, 1, {"loan=5"}, nullptr, false), EXIT_DONE);
    EXPECT_EQ(SetRecord(REC_USERS, 1, {"name=Zorander"}, nullptr, false), EXIT_DONE);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ShowHistory(nullptr, false), EXIT_DONE);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("/player/bank.dat record 1 \"Zorander\"\n    loan: "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("/player/users.dat record 1 \"Zorander\"\n    name: "), std::string::npos)
        << shown;
}

}  // namespace

namespace {

// sample, dump and check go over the kinds they are handed: sample makes the fourth kind's
// file, dump prints it (filtered by its members too), check walks it and finds it short of
// the players and with a partial record.
TEST(ToolKinds, SampleDumpAndCheckGoOverAFourthKind) {
    TempDir dir;
    const KindTable kinds = WithMail();
    std::string msg;
    ASSERT_EQ(MakeSample("g", 3, 7, false, msg, kinds), EXIT_DONE) << msg;
    const Bytes letters = {0, 0, 'h', 'i', 0, 0, 1, 0, 'h', 'i', 0, 0, 2, 0, 'h', 'i', 0, 0};
    EXPECT_EQ(dir.Read("g/player/mail.dat"), letters);
    // The three kinds' files are the same as a sample of the three kinds alone makes.
    ASSERT_EQ(MakeSample("h", 3, 7, false, msg), EXIT_DONE) << msg;
    for (const char *f : {"users.dat", "items.dun", "bank.dat"})
        EXPECT_EQ(dir.Read(std::string("g/player/") + f), dir.Read(std::string("h/player/") + f))
            << f;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "h/player/mail.dat"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(DumpFile(kinds.back(), "g", false, nullptr), EXIT_DONE);
    const std::string json = testing::internal::GetCapturedStdout();
    EXPECT_EQ(json.rfind("{\"index\":0,\"count\":0,\"note\":\"hi\",\"rev\":", 0), 0u) << json;
    EXPECT_NE(json.find("\n{\"index\":2,\"count\":2,\"note\":\"hi\","), std::string::npos) << json;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DumpFile(kinds.back(), "g", true, nullptr), EXIT_DONE);
    const std::string csv = testing::internal::GetCapturedStdout();
    EXPECT_EQ(csv.rfind("index,count,note,rev\r\n0,0,hi,", 0), 0u) << csv;
    // --where takes the kind's own members, by the same language as the editor's lists.
    std::string where = "count>=1 note=HI";
    testing::internal::CaptureStdout();
    EXPECT_EQ(DumpFile(kinds.back(), "g", true, &where), EXIT_DONE);
    const std::string some = testing::internal::GetCapturedStdout();
    EXPECT_EQ(some.rfind("index,count,note,rev\r\n1,1,hi,", 0), 0u) << some;
    EXPECT_NE(some.find("\r\n2,2,hi,"), std::string::npos) << some;
    EXPECT_EQ(some.find("\r\n0,"), std::string::npos) << some;
    where = "cuont=1";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DumpFile(kinds.back(), "g", false, &where), EXIT_TROUBLE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qeltool: dump: --where: No member \"cuont\" in these records; nearest is "
              "\"count\".\n");

    // The sample is sound; a mail file of one letter and a piece is not.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckFiles("g", kinds), EXIT_DONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    dir.Write("g/player/mail.dat", {5, 0, 'x', 0, 0, 0, 9});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckFiles("g"), EXIT_DONE);
    EXPECT_EQ(CheckFiles("g", kinds), EXIT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "g/player/mail.dat: record 1: partial record of 1 bytes at the end: the length is "
              "not a whole number of 6-byte records\n"
              "g/player/mail.dat: record 1: missing: the mail file has 1 letters, fewer than the "
              "3 players of the player file\n");
    testing::internal::GetCapturedStderr();
}

// Runs load with text on its standard input.
int LoadFrom(const std::string &text, const ToolKind &k, bool csv) {
    FILE *in = std::tmpfile();
    std::fputs(text.c_str(), in);
    std::rewind(in);
    const int saved = dup(0);
    dup2(fileno(in), 0);
    const int rc = LoadRecords(k, "g", csv, false, {});
    dup2(saved, 0);
    close(saved);
    std::fclose(in);
    return rc;
}

// set and load change a fourth kind's records by its members' rules.
TEST(ToolKinds, SetAndLoadGoOverAFourthKind) {
    TempDir dir;
    ClearJournal();
    const KindTable kinds = WithMail();
    dir.Write("g/player/mail.dat", {1, 0, 'a', 0, 0, 0, 2, 0, 'b', 0, 0, 0});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetRecord(kinds.back(), 1, {"count=42", "note=xyz"}, "g", false), EXIT_DONE);
    EXPECT_EQ(SetRecord(kinds.back(), 0, {"count=100"}, "g", false), EXIT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "count: 2 -> 42\nnote: \"b\" -> \"xyz\"\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("count: 100 is out of range (0 to 99)"),
              std::string::npos);
    EXPECT_EQ(dir.Read("g/player/mail.dat"), Bytes({1, 0, 'a', 0, 0, 0, 42, 0, 'x', 'y', 'z', 0}));

    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadFrom("{\"index\":0,\"count\":7}\n", kinds.back(), false), EXIT_DONE);
    EXPECT_EQ(LoadFrom("index,note\r\n1,ok\r\n", kinds.back(), true), EXIT_DONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "record 0: count: 1 -> 7\nrecord 1: note: \"xyz\" -> \"ok\"\n");
    EXPECT_EQ(dir.Read("g/player/mail.dat"), Bytes({7, 0, 'a', 0, 0, 0, 42, 0, 'o', 'k', 0, 0}));

    // restore takes a letter back from another set, found by index or by the note that
    // names it.
    dir.Write("h/player/mail.dat", {3, 0, 'o', 'l', 'd', 0, 4, 0, 0, 0, 0, 0});
    RestoreArgs r;
    r.kind = &kinds.back();
    r.from = "h";
    r.dir = "g";
    r.force = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RestoreRecord(r), EXIT_DONE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("count: 7 -> 3"), std::string::npos);
    EXPECT_EQ(dir.Read("g/player/mail.dat"),
              Bytes({3, 0, 'o', 'l', 'd', 0, 42, 0, 'o', 'k', 0, 0}));
    r.name = "OK";
    testing::internal::CaptureStdout();
    EXPECT_EQ(RestoreRecord(r), EXIT_DONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "count: 42 -> 4\nnote: \"ok\" -> \"\"\n");
    EXPECT_EQ(dir.Read("g/player/mail.dat"), Bytes({3, 0, 'o', 'l', 'd', 0, 4, 0, 0, 0, 0, 0}));
    r.name = "Arella";
    testing::internal::CaptureStderr();
    EXPECT_EQ(RestoreRecord(r), EXIT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qeltool: restore: g/player/mail.dat has no record named 'Arella'\n");
}

}  // namespace
