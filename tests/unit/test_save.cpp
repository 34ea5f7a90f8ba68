// Saving beside a running game: a second writer changes the file between the read and the
// save, and the save merges, refuses a conflict, follows a file renamed over the old one,
// writes nothing into a shortened file, and journals every write before it happens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/save.h"
#include "edfix.h"
#include "harness.h"

using namespace qeltest;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr size_t REC = sizeof(char_file_data);
const char *const FILE_REL = "player/users.dat";

const Member &M(const char *name) { return *FindMember(UserMembers(), name); }

Bytes With(Bytes img, const char *member, int64_t v) {
    MemberSet(M(member), img.data(), v);
    return img;
}

Bytes Rec(const Bytes &file, int64_t k) {
    return Bytes(file.begin() + k * REC, file.begin() + (k + 1) * REC);
}

// The injected calls: pwrite can move only `chunk` bytes and fail from call fail_from on.
struct WriteScript {
    size_t chunk = SIZE_MAX;
    int calls = 0;
    int fail_from = -1;
    int err = EIO;
} ws;

ssize_t ScriptedPwrite(int fd, const void *buf, size_t n, off_t off) {
    const int call = ws.calls++;
    if (ws.fail_from >= 0 && call >= ws.fail_from) return errno = ws.err, -1;
    return ::pwrite(fd, buf, n < ws.chunk ? n : ws.chunk, off);
}

const DbIo scripted_io = {nullptr, ScriptedPwrite, nullptr, nullptr};

class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearJournal();
        ws = WriteScript{};
        DbSetIo(&scripted_io);
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        read = Rec(PlayerFile(3), 1);
    }
    void TearDown() override {
        DbClose(f);
        DbSetIo(nullptr);
    }
    // Another program puts img as record 1 of the file, in place.
    void OtherWrites(const Bytes &img) {
        Bytes file = dir.Read(FILE_REL);
        std::copy(img.begin(), img.end(), file.begin() + REC);
        FILE *fp = std::fopen(FILE_REL, "r+b");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), fp), file.size());
        std::fclose(fp);
    }
    std::vector<JournalEntry> Journal() {
        std::vector<JournalEntry> j;
        int bad = 0;
        std::string why;
        EXPECT_EQ(JournalRead(j, bad, why), 0) << why;
        EXPECT_EQ(bad, 0);
        return j;
    }
    TempDir dir;
    DbFile f;
    Bytes read;
};

// Every case of the three images: what the operator changed, what the second writer
// changed meanwhile, and what ends up in the file.
TEST_F(SaveTest, MergesMemberByMemberAndRefusesConflicts) {
    const Bytes mine_gold = With(read, "data.gold", 5000);
    const Bytes their_gold = With(read, "data.gold", 6798862);
    const Bytes their_level = With(read, "data.level", 9);
    struct Row {
        const char *what;
        Bytes edited;
        Bytes theirs;  // empty: nobody else wrote
        bool force;
        int result;
        Bytes file;  // record 1 afterwards
        bool merged;
        std::vector<std::string> conflicts;
    } rows[] = {
        {"unchanged in the file", mine_gold, {}, false, SAVE_WRITTEN, mine_gold, false, {}},
        {"other member changed",
         mine_gold,
         their_level,
         false,
         SAVE_WRITTEN,
         With(mine_gold, "data.level", 9),
         true,
         {}},
        {"same member, other value",
         mine_gold,
         their_gold,
         false,
         SAVE_CONFLICT,
         their_gold,
         false,
         {"data.gold"}},
        {"same member, written anyway",
         With(mine_gold, "stats.luck", 3),
         With(their_gold, "h_t.0", 7),
         true,
         SAVE_WRITTEN,
         With(With(mine_gold, "stats.luck", 3), "h_t.0", 7),
         true,
         {"data.gold"}},
        {"same member, same value",
         mine_gold,
         mine_gold,
         false,
         SAVE_NOTHING,
         mine_gold,
         false,
         {}},
        {"nothing edited", read, their_gold, false, SAVE_NOTHING, their_gold, false, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        if (!r.theirs.empty()) OtherWrites(r.theirs);
        const Bytes before = dir.Read(FILE_REL);
        SaveOptions opt;
        opt.force = r.force;
        SaveReport rep;
        EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), r.edited.data(), opt, rep),
                  r.result);
        const Bytes now = dir.Read(FILE_REL);
        EXPECT_EQ(Rec(now, 1), r.file);
        EXPECT_EQ(Rec(now, 0), Rec(before, 0));
        EXPECT_EQ(Rec(now, 2), Rec(before, 2));
        EXPECT_EQ(rep.merged, r.merged);
        std::vector<std::string> names;
        for (const Member *m : rep.conflicts) names.push_back(m->name);
        EXPECT_EQ(names, r.conflicts);
        EXPECT_FALSE(rep.replaced);
        const auto j = Journal();
        if (r.result != SAVE_WRITTEN) {
            EXPECT_TRUE(j.empty()) << "journaled a write that did not happen";
            continue;
        }
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0].before, Rec(before, 1)) << "the before image is the file's, not the read";
        EXPECT_EQ(j[0].after, r.file);
        EXPECT_EQ(j[0].record, 1);
        EXPECT_EQ(j[0].file, fs::canonical(FILE_REL).string());
        EXPECT_EQ(rep.journal_id, j[0].id);
    }
}

// The path comes to name another file, or nothing, or the record is gone.
TEST_F(SaveTest, FollowsTheFileThePathNamesNow) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct Row {
        const char *what;
        std::function<void()> other;
        int result;
        bool replaced;
    } rows[] = {
        {"renamed over",
         [&] {
             Bytes neu = PlayerFile(4);
             std::copy(edited.begin(), edited.begin() + 2, neu.begin() + REC);  // same npc_nr
             MemberSet(M("data.level"), neu.data() + REC, 77);
             dir.Write("player/users.new", neu);
             fs::rename("player/users.new", FILE_REL);
         },
         SAVE_WRITTEN, true},
        {"unlinked and written anew",
         [&] {
             fs::remove(FILE_REL);
             dir.Write(FILE_REL, PlayerFile(3));
         },
         SAVE_WRITTEN, true},
        {"removed", [&] { fs::remove(FILE_REL); }, SAVE_FILE_FAILED, false},
        {"shortened", [&] { fs::resize_file(FILE_REL, REC + 100); }, SAVE_NO_RECORD, false},
        {"shortened and replaced",
         [&] {
             dir.Write("player/users.new", PlayerFile(1));
             fs::rename("player/users.new", FILE_REL);
         },
         SAVE_NO_RECORD, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        const ino_t old_ino = f.ino;
        r.other();
        const Bytes before = fs::exists(FILE_REL) ? dir.Read(FILE_REL) : Bytes{};
        SaveReport rep;
        EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep), r.result);
        EXPECT_EQ(rep.replaced, r.replaced);
        if (r.result == SAVE_FILE_FAILED) {
            EXPECT_EQ(rep.db, DB_NOT_FOUND);
            EXPECT_FALSE(fs::exists(FILE_REL)) << "nothing is created";
            continue;
        }
        const Bytes now = dir.Read(FILE_REL);
        if (r.replaced) {
            EXPECT_NE(f.ino, old_ino) << "the list goes on with the new file";
            struct stat st;
            ASSERT_EQ(::stat(FILE_REL, &st), 0);
            EXPECT_EQ(f.ino, st.st_ino);
        }
        if (r.result == SAVE_NO_RECORD) {
            EXPECT_EQ(now, before) << "a shortened file is neither written nor lengthened";
            EXPECT_EQ(rep.count, 1) << "record 0 is all that is left";
            EXPECT_TRUE(Journal().empty());
            continue;
        }
        ASSERT_EQ(now.size(), before.size());
        Bytes want = Rec(before, 1);
        MemberSet(M("data.gold"), want.data(), 5000);
        EXPECT_EQ(Rec(now, 1), want) << "the edit lands in the new file, merged with it";
        EXPECT_EQ(Journal().size(), 1u);
    }
}

TEST_F(SaveTest, NothingIsWrittenUnjournaledUnlessAsked) {
    const Bytes edited = With(read, "data.gold", 5000);
    // A regular file where the journal's directory must go.
    const std::string blocked = StateHomeDir() + "/blocked";
    {
        std::FILE *fp = std::fopen(blocked.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fclose(fp);
    }
    setenv("XDG_STATE_HOME", blocked.c_str(), 1);
    SaveReport rep;
    EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep),
              SAVE_NO_JOURNAL);
    EXPECT_NE(rep.journal_why.find("Not a directory"), std::string::npos) << rep.journal_why;
    EXPECT_EQ(Rec(dir.Read(FILE_REL), 1), read);
    SaveOptions opt;
    opt.no_journal = true;
    EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), opt, rep), SAVE_WRITTEN);
    EXPECT_EQ(Rec(dir.Read(FILE_REL), 1), edited);
    EXPECT_EQ(rep.journal_id, 0);
    ClearJournal();
}

// A failed write leaves its entry marked, so that history and undo know the record was
// not written (or is partly written, with the old image in the journal).
bool g_undo_fails = false;

// The record's first 10 bytes reach the file, the next piece fails; the undo of those
// 10 bytes fails too when g_undo_fails.
ssize_t TornPwrite(int fd, const void *buf, size_t n, off_t off) {
    const int call = ws.calls++;
    if (call == 1 || (call >= 2 && g_undo_fails)) return errno = EIO, -1;
    return ::pwrite(fd, buf, n < 10 ? n : 10, off);
}

TEST_F(SaveTest, FailedWritesAreMarkedInTheJournal) {
    const Bytes edited = With(With(read, "npc_nr", 0x4141), "h_t.1", 300);
    struct Row {
        bool undo_fails;
        int result;
        const char *outcome;
    } rows[] = {
        {false, SAVE_FILE_FAILED, JOURNAL_NOT_WRITTEN},
        {true, SAVE_PARTLY_WRITTEN, JOURNAL_PARTLY_WRITTEN},
    };
    const DbIo torn = {nullptr, TornPwrite, nullptr, nullptr};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.undo_fails ? "undo fails too" : "undone");
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ws = WriteScript{};
        g_undo_fails = r.undo_fails;
        DbSetIo(&torn);
        SaveReport rep;
        EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep), r.result);
        DbSetIo(&scripted_io);
        EXPECT_EQ(rep.err, EIO);
        const Bytes now = Rec(dir.Read(FILE_REL), 1);
        EXPECT_EQ(now == read, !r.undo_fails) << "undone: the old record";
        if (r.undo_fails) {
            EXPECT_TRUE(std::equal(now.begin(), now.begin() + 10, edited.begin()));
        }
        const auto j = Journal();
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0].outcome, r.outcome);
        EXPECT_EQ(j[0].before, read) << "the old record is in the journal";
    }
}

TEST(Journal, AppendsPrivateLinesWithRisingIdsAndReadsThemBack) {
    ClearJournal();
    JournalSetClock([]() -> int64_t { return 1798000000; });  // 2026-12-23T04:26:40Z
    std::string why;
    JournalEntry e;
    e.file = "/data/odd \"name\"\\\n/player/users.dat";
    e.record = 12;
    e.before = {0, 1, 0xfe};
    e.after = {0, 2, 0xff};
    ASSERT_EQ(JournalAppend(e, why), 0) << why;
    EXPECT_EQ(e.id, 1);
    JournalEntry u = e;
    u.undoes = 1;
    ASSERT_EQ(JournalAppend(u, why), 0) << why;
    EXPECT_EQ(u.id, 2);
    ASSERT_EQ(JournalMark(2, JOURNAL_NOT_WRITTEN, "No space left on device", why), 0);
    // A line cut short by a crash is skipped; its id is not given out again.
    {
        std::FILE *fp = std::fopen(JournalPath().c_str(), "a");
        std::fputs("{\"id\":3,\"time\":\"2026", fp);
        std::fclose(fp);
    }
    JournalEntry w = e;
    ASSERT_EQ(JournalAppend(w, why), 0) << why;
    EXPECT_EQ(w.id, 4);
    JournalSetClock(nullptr);

    struct stat st;
    ASSERT_EQ(::stat(JournalPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((StateHomeDir() + "/qeleditor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(JournalPath(), StateHomeDir() + "/qeleditor/journal.jsonl");

    std::vector<JournalEntry> j;
    int bad = 0;
    ASSERT_EQ(JournalRead(j, bad, why), 0) << why;
    EXPECT_EQ(bad, 1);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0].time, "2026-12-23T04:26:40Z");
    EXPECT_EQ(j[0].file, e.file);
    EXPECT_EQ(j[0].user, JournalUser());
    EXPECT_EQ(j[0].record, 12);
    EXPECT_EQ(j[0].before, e.before);
    EXPECT_EQ(j[0].after, e.after);
    EXPECT_EQ(j[0].undoes, 0);
    EXPECT_EQ(j[1].undoes, 1);
    EXPECT_EQ(j[1].outcome, JOURNAL_NOT_WRITTEN);
    EXPECT_EQ(j[1].reason, "No space left on device");
    EXPECT_EQ(j[2].id, 4);
    EXPECT_EQ(j[2].outcome, "");
    ClearJournal();
}

TEST(Journal, PlaceFollowsXdgStateHome) {
    const std::string keep = StateHomeDir();
    const char *home = std::getenv("HOME");
    const std::string h = home ? home : "";
    struct Row {
        const char *xdg;  // nullptr: unset
        std::string want;
    } rows[] = {
        {"/srv/state", "/srv/state/qeleditor/journal.jsonl"},
        {"/srv/state/", "/srv/state/qeleditor/journal.jsonl"},
        {"", h + "/.local/state/qeleditor/journal.jsonl"},
        {"relative/dir", h + "/.local/state/qeleditor/journal.jsonl"},
        {nullptr, h + "/.local/state/qeleditor/journal.jsonl"},
    };
    if (!home || home[0] != '/') GTEST_SKIP() << "HOME is not an absolute path here";
    for (const Row &r : rows) {
        if (r.xdg)
            setenv("XDG_STATE_HOME", r.xdg, 1);
        else
            unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(JournalPath(), r.want) << (r.xdg ? r.xdg : "(unset)");
    }
    setenv("XDG_STATE_HOME", keep.c_str(), 1);
}

}  // namespace
