// The three editing screens beside another program that writes the same file while a form
// is open: the operator is asked about conflicts, told about kept changes and replaced
// files, told what was saved, and never has a shortened file written or lengthened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/journal.h"
#include "data/members.h"
#include "data/sysio.h"
#include "edfix.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "iofix.h"
#include "keyviews.h"

using namespace qeltest;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr size_t REC = USER_RECSIZE;

// Another program sets a member of record k in place (the file keeps its inode).
void Poke(const char *file, const MemberTable &t, int64_t k, const char *member, int64_t v) {
    Bytes b = ReadBytes(file);
    MemberSet(*FindMember(t, member), b.data() + k * t.recsize, v);
    std::FILE *fp = std::fopen(file, "r+b");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), fp), b.size());
    std::fclose(fp);
}

int64_t Get(const char *file, const MemberTable &t, int64_t k, const char *member) {
    const Bytes b = ReadBytes(file);
    return MemberGet(*FindMember(t, member), b.data() + k * t.recsize);
}

// Player 1's Gold set to 5000 in the player form, then Q; the other program acts just
// before that Q; then the keys of `after` and Q for the list.
std::vector<int> GoldKeys() {
    return std::vector<int>{KEY_DOWN, KEY_ENTER} + Times(KEY_DOWN, 6) +
           std::vector<int>{KEY_ENTER} + Typed("5000") + std::vector<int>{KEY_ENTER, 'q'};
}
constexpr size_t FORM_Q = 14;  // the index of the form's Q in GoldKeys

int ssize(const std::vector<int> &v) { return static_cast<int>(v.size()); }

class ConcurrentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScreen();
        ClearJournal();
        dir.Write("player/users.dat", PlayerFile(3));
        dir.Write("player/items.dun", ItemsFile(3));
        dir.Write("player/bank.dat", BankFile(3));
    }
    void TearDown() override {
        ClearJournal();
        SysSetIo(nullptr);
    }
    TempDir dir;
};

// Every case through the player form: what the other program does, the answer to a
// question if one is asked, what the help line then says, and Gold and Level afterwards.
TEST_F(ConcurrentTest, PlayerFormSavesBesideAnotherWriter) {
    const char *users = "player/users.dat";
    const MemberTable &t = UserMembers();
    struct Row {
        const char *what;
        std::function<void()> other;
        int answer;            // 0: no question expected
        const char *detail;    // row 21 while asked
        const char *question;  // row 22 while asked
        const char *told;      // the help line over the list afterwards
        int64_t gold, level;
        size_t journal;  // entries afterwards
    } rows[] = {
        {"nobody else", [] {}, 0, nullptr, nullptr, "Saved player/users.dat #1.", 5000, 5, 1},
        {"other member", [&] { Poke(users, t, 1, "data.level", 9); }, 0, nullptr, nullptr,
         "Saved player/users.dat #1, keeping a change another program made meanwhile.", 5000, 9, 1},
        {"same member, Y",
         [&] {
             Poke(users, t, 1, "data.gold", 6798862);
             Poke(users, t, 1, "data.level", 9);
         },
         'y', "Gold: yours 5000, file 6798862",
         "Changed meanwhile by another program. Y = write yours, N = keep the file's",
         "Saved player/users.dat #1, keeping a change another program made meanwhile.", 5000, 9, 1},
        {"same member, N", [&] { Poke(users, t, 1, "data.gold", 6798862); }, 'N',
         "Gold: yours 5000, file 6798862",
         "Changed meanwhile by another program. Y = write yours, N = keep the file's",
         "Kept the file's values: your changes to player/users.dat #1 were dropped.", 6798862, 5,
         0},
        {"renamed over",
         [&] {
             Bytes neu = PlayerFile(3);
             MemberSet(*FindMember(t, "data.level"), neu.data() + REC, 44);
             dir.Write("player/users.tmp", neu);
             fs::rename("player/users.tmp", users);
         },
         0, nullptr, nullptr,
         "player/users.dat was replaced: saved #1 in the new file, its changes kept.", 5000, 44, 1},
        {"players shifted: another player at that index now, N",
         [&] {
             Bytes all = PlayerFile(3);
             all.erase(all.begin(), all.begin() + REC);  // player 0 dropped, the rest move up
             dir.Write("player/users.tmp", all);
             fs::rename("player/users.tmp", users);
         },
         'n', "Record #1 is now Player2, not Player1",
         "Changed meanwhile by another program. Y = write yours, N = keep the file's",
         "Kept the file's values: your changes to player/users.dat #1 were dropped.", 0, 5, 0},
        // Y was said to the text naming both players: it answers for the other player too.
        {"players shifted: another player at that index now, Y",
         [&] {
             Bytes all = PlayerFile(3);
             all.erase(all.begin(), all.begin() + REC);
             dir.Write("player/users.tmp", all);
             fs::rename("player/users.tmp", users);
         },
         'y', "Record #1 is now Player2, not Player1",
         "Changed meanwhile by another program. Y = write yours, N = keep the file's",
         "player/users.dat was replaced: saved #1 in the new file, its changes kept.", 5000, 5, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ResetScreen();
        ClearJournal();
        dir.Write(users, PlayerFile(3));
        std::vector<int> keys = GoldKeys();
        if (r.answer) keys.push_back(r.answer);
        keys.push_back('q');
        ScriptViews(keys);
        AtKey(FORM_Q, r.other);
        PlayerEdit();
        ASSERT_EQ(ViewKeysLeft(), 0u);
        setenv("XDG_STATE_HOME", StateHomeDir().c_str(), 1);
        const auto &v = Views();
        ASSERT_EQ(v.size(), keys.size());
        if (r.answer) {
            const auto &asked = v[FORM_Q + 1];
            EXPECT_EQ(VText(asked, 21, 2, 1 + static_cast<int>(std::strlen(r.detail))), r.detail);
            EXPECT_EQ(VText(asked, 22, 2, 1 + static_cast<int>(std::strlen(r.question))),
                      r.question);
            EXPECT_EQ(VAttr(asked, 22, 2), 14);
        }
        // The list is back, with what was saved on its help line.
        const auto &told = v[static_cast<size_t>(ssize(keys) - 1)];
        EXPECT_EQ(VText(told, 22, 2, 1 + static_cast<int>(std::strlen(r.told))), r.told);
        EXPECT_EQ(VText(told, 21, 0, 2), "\xC9\xCD\xCD") << "the help box is whole again";
        EXPECT_EQ(VAttr(told, 5, 3), 120) << "over the list screen, player 1 highlighted";
        if (r.gold) {
            EXPECT_EQ(Get(users, t, 1, "data.gold"), r.gold);
        } else {
            const Bytes fresh = PlayerFile(3);
            EXPECT_EQ(ReadBytes(users), Bytes(fresh.begin() + REC, fresh.end()))
                << "nothing written onto the other player";
        }
        EXPECT_EQ(Get(users, t, 1, "data.level"), r.level);
        std::vector<JournalEntry> j;
        int bad = -1;
        std::string why;
        ASSERT_EQ(ReadJournal(j, bad, why), 0) << why;
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(j.size(), r.journal);
    }
}

// The record written, then the journal refuses its confirmation (no file may grow from the
// flush of the record on): the help line says so rather than a plain "Saved".
rlimit g_fsize;
int FsyncThenNoGrowth(int fd) {
    if (OfJournal(fd)) return ::fsync(fd);
    struct rlimit lim = g_fsize;
    lim.rlim_cur = fs::file_size(JournalPath());
    ::setrlimit(RLIMIT_FSIZE, &lim);
    return ::fsync(fd);
}

TEST_F(ConcurrentTest, AConfirmationTheJournalRefusesIsToldOnTheHelpLine) {
    const char *users = "player/users.dat";
    static const SysIo limited = {nullptr, nullptr, FsyncThenNoGrowth, nullptr, nullptr,
                                  nullptr, nullptr};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &g_fsize), 0);
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<int> keys = GoldKeys() + std::vector<int>{'q'};
    ScriptViews(keys);
    AtKey(FORM_Q, [] { SysSetIo(&limited); });
    PlayerEdit();
    SysSetIo(nullptr);
    ::setrlimit(RLIMIT_FSIZE, &g_fsize);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string told = "Saved player/users.dat #1, but the journal could not be told.";
    EXPECT_EQ(VText(Views()[keys.size() - 1], 22, 2, 1 + static_cast<int>(told.size())), told);
    EXPECT_EQ(Get(users, UserMembers(), 1, "data.gold"), 5000);
    std::vector<JournalEntry> j;
    int bad = -1;
    std::string why;
    ASSERT_EQ(ReadJournal(j, bad, why), 0) << why;
    ASSERT_EQ(j.size(), 1u);
    EXPECT_FALSE(j[0].confirmed);
}

// Another program holds the edit journal when the form is left with Q: after a quarter
// of a second the help line says what is waited for and who holds it; Esc gives up with
// nothing written and the form still open with the operator's values; Q once the journal
// is free saves them.
long long g_now = 0, g_step = 0;

TEST_F(ConcurrentTest, AHeldJournalIsWaitedForAndEscGivesUp) {
    const char *users = "player/users.dat";
    const MemberTable &t = UserMembers();
    const std::string pid = "(pid " + std::to_string(::getpid()) + ")";
    for (long long step : {100LL, 300LL}) {
        SCOPED_TRACE(step);
        ResetScreen();
        ClearJournal();
        dir.Write(users, PlayerFile(3));
        std::string why;
        ASSERT_EQ(JournalMark(99, JOURNAL_NOT_WRITTEN, "", why), 0) << why;  // makes the file
        int holder = ::open(JournalPath().c_str(), O_RDWR);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        g_now = 0;
        g_step = step;  // each look at the clock: step milliseconds later
        ScrSetClock([] { return g_now += g_step; });
        const std::vector<int> keys = GoldKeys() + std::vector<int>{KEY_ESC, 'x', 'q', 'q'};
        ScriptViews(keys);
        AtKey(FORM_Q, [] { TypeAhead(); });  // Esc is pressed while the save waits
        AtKey(FORM_Q + 3, [&] {
            ::close(holder);  // the other program lets go before the second Q
            holder = -1;
        });
        PlayerEdit();
        ScrSetClock(nullptr);
        if (holder >= 0) ::close(holder);
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &v = Views();
        const std::string waiting = VText(v[FORM_Q + 1], 22, 2, 77);
        if (step < 250) {
            EXPECT_EQ(waiting.find("waiting"), std::string::npos) << "not before 0.25 s";
        } else {
            // A long command line (ctest's) gives way; the pid stays.
            EXPECT_EQ(waiting.rfind("The edit journal is held by qel_tests", 0), 0u) << waiting;
            EXPECT_NE(waiting.find(pid + "; waiting. Esc gives up."), std::string::npos) << waiting;
            EXPECT_EQ(VText(v[FORM_Q + 1], 21, 0, 79), "\xC9" + std::string(78, '\xCD') + "\xBB")
                << "nothing on the help box's border";
            EXPECT_EQ(VAttr(v[FORM_Q + 1], 22, 2), 14);
        }
        // Given up: the form again, with Gold 5000 typed and not saved.
        const auto &open = v[FORM_Q + 2];
        EXPECT_NE(VText(open, 10, 0, 79).find("5000"), std::string::npos) << VText(open, 10, 0, 79);
        EXPECT_NE(VText(open, 11, 0, 79).find("Thirst"), std::string::npos) << "the form is open";
        const std::string told = VText(open, 22, 2, 77);
        EXPECT_EQ(told.rfind("Not saved; Q tries again. The edit journal is held by qel_tests", 0),
                  0u)
            << told;
        EXPECT_EQ(VText(open, 21, 0, 2), "\xC9\xCD\xCD") << "the help box is whole again";
        // Saved by the second Q.
        EXPECT_EQ(Get(users, t, 1, "data.gold"), 5000);
        const std::string saved = VText(v.back(), 22, 2, 77);
        EXPECT_EQ(saved.rfind("Saved player/users.dat #1.", 0), 0u) << saved;
        std::vector<JournalEntry> j;
        int bad = -1;
        ASSERT_EQ(ReadJournal(j, bad, why), 0) << why;
        ASSERT_EQ(j.size(), 1u);
        EXPECT_TRUE(j[0].confirmed);
    }
}

// Keys typed while the save waits for a held journal are not lost: Esc gives up the wait,
// and the keys typed before it then go to the form, which stays open on its first line
// (here they change the Title), so Q saves both changes once the journal is free.
TEST_F(ConcurrentTest, KeysTypedWhileTheJournalIsHeldAreKeptForTheForm) {
    const char *users = "player/users.dat";
    const MemberTable &t = UserMembers();
    ResetScreen();
    ClearJournal();
    dir.Write(users, PlayerFile(3));
    std::string why;
    ASSERT_EQ(JournalMark(99, JOURNAL_NOT_WRITTEN, "", why), 0) << why;  // makes the file
    int holder = ::open(JournalPath().c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    g_now = 0;
    g_step = 100;
    ScrSetClock([] { return g_now += g_step; });
    const std::vector<int> after = {KEY_DOWN, KEY_ENTER, '7', KEY_ENTER, KEY_ESC, 'q', 'q'};
    ScriptViews(GoldKeys() + after);
    AtKey(FORM_Q, [] { TypeAhead(); });  // all of after is typed while the save waits
    AtKey(FORM_Q + 6, [&] {
        ::close(holder);  // free before the second Q
        holder = -1;
    });
    PlayerEdit();
    ScrSetClock(nullptr);
    TypeAhead(false);
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(Get(users, t, 1, "data.gold"), 5000);
    const Member &title = *FindMember(t, "title");
    std::string typed = MemberText(title, dir.Read(users).data() + t.recsize);
    typed.erase(typed.find_last_not_of(' ') + 1);  // the line input keeps its blanks
    EXPECT_EQ(typed, "7");
}

// The edit journal cannot be written when the form is left with Q: the help line asks
// whether to save without it, with the journal's reason (the reason whole, a path cut
// in its middle or left out first); N and Esc write nothing and keep the form open with
// the operator's values, Q then asks again; Y saves without a journal entry. Each key's
// screen is looked at.
TEST_F(ConcurrentTest, AJournalThatCannotBeWrittenIsAskedAboutOnTheHelpLine) {
    const char *users = "player/users.dat";
    const MemberTable &t = UserMembers();
    const std::string state = (dir.path / "state").string();
    const auto not_a_folder = [] { setenv("XDG_STATE_HOME", "/proc/version", 1); };
    const auto open_to_others = [&] {
        fs::create_directories(state + "/qeleditor");
        fs::permissions(state + "/qeleditor", fs::perms::all);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
    };
    const std::string not_a_folder_q =
        "Journal: cannot make /.../qeleditor: Not a directory. Save without it? (Y/N)";
    const std::string open_to_others_q =
        "Journal: others may write to it; the journal is ke... Save without it? (Y/N)";
    const std::string kept = "Not saved without the journal; Q asks again, Esc leaves unsaved.";
    struct Step {
        int key;
        std::string help;  // the help line while the key is waited for ("" not looked at)
        int attr;          // its attribute
        bool form;         // the form is open, Gold 5000 on it
    };
    struct Row {
        const char *what;
        std::function<void()> journal;  // makes the journal unwritable
        std::vector<Step> steps;        // from the form's Q on
        int64_t gold;                   // afterwards in the file
    } rows[] = {
        {"N keeps the form open, Q asks again, Y saves",
         not_a_folder,
         {{'q', "", 7, true},
          {'n', not_a_folder_q, 14, true},
          {'x', kept, 14, true},
          {'q', "", 7, true},
          {'y', not_a_folder_q, 14, true},
          {'q', "Saved player/users.dat #1.", 14, false}},
         5000},
        {"Esc keeps the form open as N does",
         not_a_folder,
         {{'q', "", 7, true},
          {KEY_ESC, not_a_folder_q, 14, true},
          {'q', kept, 14, true},
          {'Y', not_a_folder_q, 14, true},
          {'q', "Saved player/users.dat #1.", 14, false}},
         5000},
        // The form opened again holds the edit; Esc still asks before dropping it.
        {"Esc after N asks before the edits are dropped",
         not_a_folder,
         {{'q', "", 7, true},
          {'n', not_a_folder_q, 14, true},
          {KEY_ESC, kept, 14, true},
          {'n', "Leave without saving? (Y/N)", 14, true},
          {KEY_ESC, "", 7, true},
          {'y', "Leave without saving? (Y/N)", 14, true},
          {'q', "", 7, false}},
         1234},
        {"a long reason comes first and keeps its start",
         open_to_others,
         {{'q', "", 7, true},
          {'N', open_to_others_q, 14, true},
          {'q', kept, 14, true},
          {'Y', open_to_others_q, 14, true},
          {'q', "", 14, false}},
         5000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ResetScreen();
        ClearJournal();
        dir.Write(users, PlayerFile(3));
        std::vector<int> keys = GoldKeys();
        keys.pop_back();  // the form's Q is the first step
        for (const Step &st : r.steps) keys.push_back(st.key);
        ScriptViews(keys);
        AtKey(FORM_Q, r.journal);
        PlayerEdit();
        setenv("XDG_STATE_HOME", StateHomeDir().c_str(), 1);
        ASSERT_EQ(ViewKeysLeft(), 0u);
        const auto &v = Views();
        ASSERT_EQ(v.size(), keys.size());
        for (size_t i = 0; i < r.steps.size(); i++) {
            const Step &st = r.steps[i];
            const auto &view = v[FORM_Q + i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (!st.help.empty()) {
                EXPECT_EQ(VText(view, 22, 2, 77), st.help + std::string(76 - st.help.size(), ' '));
                EXPECT_EQ(VAttr(view, 22, 2), st.attr);
            }
            EXPECT_EQ(VText(view, 21, 0, 79), "\xC9" + std::string(78, '\xCD') + "\xBB")
                << "nothing on the help box's border";
            const bool form = VText(view, 11, 0, 79).find("Thirst") != std::string::npos;
            EXPECT_EQ(form, st.form);
            if (st.form) {
                EXPECT_NE(VText(view, 10, 0, 79).find("5000"), std::string::npos)
                    << VText(view, 10, 0, 79);
            }
        }
        EXPECT_EQ(Get(users, t, 1, "data.gold"), r.gold);
        EXPECT_TRUE(JournalNow().empty()) << "no journal entry was made";
    }
}

// A new file is renamed over the old one while the save writes: the bytes went into the
// replaced file, so the save is done again into the new one and the operator is told.
int g_renames = 0;
// A new player file with bytes b renamed over the old one, as the game saves.
void RenameOverUsers(const Bytes &b) {
    std::FILE *fp = std::fopen("player/users.tmp", "wb");
    if (fp) {
        std::fwrite(b.data(), 1, b.size(), fp);
        std::fclose(fp);
    }
    std::rename("player/users.tmp", "player/users.dat");
}
void RenamingStore(int, void *dst, const void *src, size_t n, off_t) {
    if (g_renames++ == 0) {
        Bytes b = PlayerFile(3);
        MemberSet(*FindMember(UserMembers(), "data.level"), b.data() + REC, 44);
        RenameOverUsers(b);
    }
    std::memcpy(dst, src, n);
}

TEST_F(ConcurrentTest, AFileRenamedOverDuringTheWriteGetsTheSaveAgain) {
    const char *users = "player/users.dat";
    const MemberTable &t = UserMembers();
    ScriptViews(GoldKeys() + std::vector<int>{'q'});
    const SysIo io = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RenamingStore};
    g_renames = 0;
    SysSetIo(&io);
    PlayerEdit();
    SysSetIo(nullptr);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string told = VText(Views().back(), 22, 2, 77);
    EXPECT_EQ(told.rfind("player/users.dat was replaced while saving: saved #1 again in the new "
                         "file.",
                         0),
              0u)
        << told;
    EXPECT_EQ(Get(users, t, 1, "data.gold"), 5000);
    EXPECT_EQ(Get(users, t, 1, "data.level"), 44) << "merged with the new file";
    std::vector<JournalEntry> j;
    int bad = -1;
    std::string why;
    ASSERT_EQ(ReadJournal(j, bad, why), 0) << why;
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].outcome, JOURNAL_NOT_WRITTEN) << "the write into the replaced file";
    EXPECT_TRUE(j[1].confirmed && j[1].outcome.empty());
}

// The game copies the file just after the write, with the players moved (player 0 to the
// end), and renames the copy over: the save done again finds another player at #1, and N
// may not call the edit dropped, since the copy holds it.
void WriteThenShiftingCopy(int, void *dst, const void *src, size_t n, off_t) {
    std::memcpy(dst, src, n);
    if (g_renames++ == 0) {
        Bytes b = ReadBytes("player/users.dat");
        std::rotate(b.begin(), b.begin() + REC, b.end());
        RenameOverUsers(b);
    }
}

// Every write is followed by the rename of a copy the game made just before it: the save
// gives up, and as a copy made a moment later would hold the edit, it does not say that
// the write failed.
void WriteThenCopy(int, void *dst, const void *src, size_t n, off_t) {
    const Bytes before = ReadBytes("player/users.dat");
    std::memcpy(dst, src, n);
    RenameOverUsers(before);
}

TEST_F(ConcurrentTest, AFileReplacedAfterEveryWriteIsNotCalledAFailedWrite) {
    const MemberTable &t = UserMembers();
    ScriptViews(GoldKeys() + std::vector<int>{'x', 'q'});
    const SysIo io = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, WriteThenCopy};
    SysSetIo(&io);
    PlayerEdit();
    SysSetIo(nullptr);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string told = VText(Views()[FORM_Q + 1], 22, 2, 77);
    EXPECT_EQ(told.rfind("#1 NOT SAVED: replaced after each write; the new file may hold it.", 0),
              0u)
        << told;
    EXPECT_EQ(Get("player/users.dat", t, 1, "data.gold"), 1234);
}

TEST_F(ConcurrentTest, AnEditCopiedIntoAFileWithThePlayersMovedIsNotCalledDropped) {
    const MemberTable &t = UserMembers();
    ScriptViews(GoldKeys() + std::vector<int>{'n', 'q'});
    const SysIo io = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, WriteThenShiftingCopy};
    g_renames = 0;
    SysSetIo(&io);
    PlayerEdit();
    SysSetIo(nullptr);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const auto &v = Views();
    EXPECT_EQ(VText(v[FORM_Q + 1], 21, 2, 38), "Record #1 is now Player2, not Player1");
    const std::string told = VText(v.back(), 22, 2, 77);
    EXPECT_EQ(
        told.rfind("Not written again: #1 went into the old file; the new file may hold it.", 0),
        0u)
        << told;
    // Player1, moved to #0, holds the edit; nothing went onto another player.
    Bytes want = PlayerFile(3);
    MemberSet(*FindMember(t, "data.gold"), want.data() + REC, 5000);
    std::rotate(want.begin(), want.begin() + REC, want.end());
    EXPECT_EQ(ReadBytes("player/users.dat"), want);
}

TEST_F(ConcurrentTest, ShortenedFileIsNotWritten) {
    const char *users = "player/users.dat";
    ScriptViews(GoldKeys() + std::vector<int>{'x', 'q'});
    AtKey(FORM_Q, [&] { fs::resize_file(users, REC + 10); });
    PlayerEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const auto &msg = Views()[FORM_Q + 1];
    const std::string want =
        "player/users.dat #1 NOT SAVED: the file was shortened; it ends before it.";
    EXPECT_EQ(VText(msg, 22, 2, 1 + static_cast<int>(want.size())), want);
    EXPECT_EQ(VAttr(msg, 22, 2), 12);
    EXPECT_EQ(fs::file_size(users), REC + 10) << "never lengthened";
    const Bytes fresh = PlayerFile(3);
    EXPECT_EQ(ReadBytes(users), Bytes(fresh.begin(), fresh.begin() + REC + 10));
}

// The write fails after part of the record, and putting the old bytes back fails too (a
// write by pwrite, on a file system that cannot map files).
int g_writes = 0;
ssize_t TornPwrite(int fd, const void *buf, size_t n, off_t off) {
    if (OfJournal(fd)) return ::pwrite(fd, buf, n, off);
    if (g_writes++ == 0) return ::pwrite(fd, buf, n < 50 ? n : 50, off);
    return errno = EIO, -1;
}

TEST_F(ConcurrentTest, PartlyWrittenRecordPointsToTheJournal) {
    // Name and Gold: the first 50 bytes hold the name, so the torn write shows in them.
    ScriptViews(std::vector<int>{KEY_DOWN, KEY_ENTER, KEY_ENTER} + Typed("Zed") +
                std::vector<int>{KEY_ENTER} + Times(KEY_DOWN, 6) + std::vector<int>{KEY_ENTER} +
                Typed("5000") + std::vector<int>{KEY_ENTER, 'q', 'x', 'x', 'q'});
    const SysIo io = {nullptr, TornPwrite, nullptr, nullptr, UnmappableMmap, nullptr, nullptr};
    g_writes = 0;
    SysSetIo(&io);
    PlayerEdit();
    SysSetIo(nullptr);
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const auto &v = Views();
    const std::string first = VText(v[v.size() - 3], 22, 2, 77);
    const std::string second = VText(v[v.size() - 2], 22, 2, 77);
    EXPECT_NE(first.find("player/users.dat #1 PARTLY WRITTEN"), std::string::npos) << first;
    EXPECT_NE(first.find("Input/output error"), std::string::npos) << first;
    EXPECT_NE(second.find("The journal holds the old record: qeltool undo puts it back."),
              std::string::npos)
        << second;
    std::vector<JournalEntry> j;
    int bad;
    std::string why;
    ASSERT_EQ(ReadJournal(j, bad, why), 0);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].outcome, JOURNAL_PARTLY_WRITTEN);
    EXPECT_EQ(j[0].before, PlayerImage(FixPlayer(1)));
}

// As many conflicts as fit on the line, and how many more there are.
TEST_F(ConcurrentTest, ConflictsShownAsManyAsFit) {
    std::vector<int> keys = {KEY_DOWN, KEY_ENTER};
    for (const char *v : {"1000001", "1000002", "1000003"})
        keys =
            keys + std::vector<int>{KEY_ENTER} + Typed(v) + std::vector<int>{KEY_ENTER, KEY_DOWN};
    const size_t form_q = keys.size();
    ScriptViews(keys + std::vector<int>{'q', 'n', 'q'});
    AtKey(form_q, [] {
        for (const char *m : {"balance", "loan", "life"})
            Poke("player/bank.dat", BankMembers(), 1, m, 7);
    });
    EditBank();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    const std::string shown =
        "Balance: yours 1000001, file 7; Loan: yours 1000002, file 7; +1 more";
    EXPECT_EQ(VText(Views()[form_q + 1], 21, 2, 77), shown + std::string(76 - shown.size(), ' '));
    Bytes want = BankFile(3);
    for (const char *m : {"balance", "loan", "life"})
        MemberSet(*FindMember(BankMembers(), m), want.data() + 25, 7);
    EXPECT_EQ(ReadBytes("player/bank.dat"), want) << "N: the file's values stay";
}

TEST_F(ConcurrentTest, BankAndItemFormsNameTheirMembers) {
    // Bank: Balance of account 1 to 5000 while the game sets it to 777.
    ScriptViews(std::vector<int>{KEY_DOWN, KEY_ENTER, KEY_ENTER} + Typed("5000") +
                std::vector<int>{KEY_ENTER, 'q', 'y', 'q'});
    AtKey(8, [] { Poke("player/bank.dat", BankMembers(), 1, "balance", 777); });
    EditBank();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(VText(Views()[9], 21, 2, 32), "Balance: yours 5000, file 777  ");
    EXPECT_EQ(VText(Views()[10], 22, 2, 27), "Saved player/bank.dat #1. ");
    EXPECT_EQ(Get("player/bank.dat", BankMembers(), 1, "balance"), 5000);

    // Items: slot 0's name of owner 1 while the game changes the slot's cost: both kept.
    ResetScreen();
    ScriptViews(std::vector<int>{KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ENTER} + Typed("Axe") +
                std::vector<int>{KEY_ENTER, 'q', 'q', 'q'});
    AtKey(9, [] { Poke("player/items.dun", ItemMembers(), 1, "so.0.cost", 99); });
    ItemsEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(VText(Views()[10], 22, 2, 76),
              "Saved player/items.dun #1, keeping a change another program made meanwhile.");
    EXPECT_EQ(Get("player/items.dun", ItemMembers(), 1, "so.0.cost"), 99);
    const Bytes items = ReadBytes("player/items.dun");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(items.data()) + 1849 + 27, 3), "Axe");

    // Both change the slot's name: the slot's label names it.
    ResetScreen();
    ScriptViews(std::vector<int>{KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ENTER} + Typed("Bow") +
                std::vector<int>{KEY_ENTER, 'q', 'q', 'n', 'q'});
    AtKey(9, [] { Poke("player/items.dun", ItemMembers(), 1, "so.0.name", 0x6E6153); });  // "San"
    ItemsEdit();
    ASSERT_EQ(ViewKeysLeft(), 0u);
    EXPECT_EQ(VText(Views()[10], 21, 2, 2 + 29), "so.0 Name: yours Bow, file San");
}

}  // namespace
