// Saving beside a running game: a second writer changes the file between the read and the
// save, and the save merges, refuses a conflict, follows a file renamed over the old one,
// writes nothing into a shortened file, and journals every write before it happens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/kinds.h"
#include "data/members.h"
#include "data/save.h"
#include "data/savebatch.h"
#include "data/sysio.h"
#include "edfix.h"
#include "harness.h"
#include "iofix.h"
#include "tools/edit.h"
#include "tools/tool.h"

using namespace qeltest;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr size_t REC = USER_RECSIZE;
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
    if (OfJournal(fd)) return ::pwrite(fd, buf, n, off);
    const int call = ws.calls++;
    if (ws.fail_from >= 0 && call >= ws.fail_from) return errno = ws.err, -1;
    return ::pwrite(fd, buf, n < ws.chunk ? n : ws.chunk, off);
}

const SysIo scripted_io = {nullptr, ScriptedPwrite, nullptr, nullptr, nullptr, nullptr, nullptr};

extern const SysIo hooked_io;  // the save's calls with the stand-in game's hooks (below)

class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearJournal();
        ws = WriteScript{};
        SysSetIo(&scripted_io);
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        read = Rec(PlayerFile(3), 1);
    }
    void TearDown() override {
        DbClose(f);
        SysSetIo(nullptr);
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
    std::vector<JournalEntry> Journal() { return JournalNow(); }
    // Saves a batch of records 0 to 2 of the file, each with its gold set to 100 + k,
    // through the hooked calls (hooks as the caller set them); returns the edited images.
    std::vector<Bytes> SaveGoldOfThree(SaveItem (&items)[3]) {
        const Bytes file = dir.Read(FILE_REL);
        std::vector<Bytes> reads, edits;
        for (int k = 0; k < 3; k++) {
            reads.push_back(Rec(file, k));
            edits.push_back(With(Rec(file, k), "data.gold", 100 + k));
        }
        for (int k = 0; k < 3; k++) {
            items[k].k = k;
            items[k].read = reads[static_cast<size_t>(k)].data();
            items[k].edited = edits[static_cast<size_t>(k)].data();
        }
        SysSetIo(&hooked_io);
        SaveRecords(f, UserMembers(), items, 3, {});
        SysSetIo(&scripted_io);
        return edits;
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

// A save's edit kept after its write and the game's copy of the file, made before that
// write, renamed over it afterwards: the edit is written again into the new file unless it
// holds it, and what the game changed there is kept or refused as in any save; the first
// write's entry tells what became of it where the new file does not hold the edit.
TEST_F(SaveTest, AnEditIsWrittenAgainIntoAFileRenamedOverTheOneWritten) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct Row {
        const char *what;
        std::function<void(Bytes &)> game;  // its change to its copy's record 1
        bool renamed;
        int result;
        bool rewritten;
        int64_t gold, level;  // record 1 of the file afterwards
        const char *first;    // the first write's outcome
        const char *told;     // what the report says, after "... 40 ms later"
    } rows[] = {
        {"copy without the edit", [](Bytes &r) { MemberSet(M("data.level"), r.data(), 77); }, true,
         SAVE_WRITTEN, true, 5000, 77, JOURNAL_REPLACED,
         " and the edit was written again into the new file"},
        {"copy that holds the edit",
         [](Bytes &r) {
             MemberSet(M("data.gold"), r.data(), 5000);
             MemberSet(M("data.level"), r.data(), 77);
         },
         true, SAVE_NOTHING, false, 5000, 77, "", " with a file that holds the edit"},
        {"copy where the game changed the gold",
         [](Bytes &r) { MemberSet(M("data.gold"), r.data(), 6000); }, true, SAVE_CONFLICT, false,
         6000, 5, JOURNAL_NOT_SAVED, " and changed data.gold in the new file"},
        {"the file written is still there", nullptr, false, SAVE_NOTHING, false, 5000, 5, "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        Bytes copy = dir.Read(FILE_REL);  // the game's copy starts before the save
        SaveItem item;
        item.k = 1;
        item.read = read.data();
        item.edited = edited.data();
        SaveRecords(f, UserMembers(), &item, 1, {});
        ASSERT_EQ(item.result, SAVE_WRITTEN);
        SavedEdit e;
        KeepSavedEdit(f, item, e);
        EXPECT_EQ(e.journal_id, item.rep.journal_id);
        if (r.renamed) {
            Bytes rec = Rec(copy, 1);
            r.game(rec);
            std::copy(rec.begin(), rec.end(), copy.begin() + REC);
            dir.Write("player/users.new", copy);
            fs::rename("player/users.new", FILE_REL);
        }
        SaveReport rep;
        EXPECT_EQ(SaveAgain(f, UserMembers(), e, {}, rep), r.result);
        EXPECT_EQ(rep.again, r.renamed);
        EXPECT_EQ(rep.rewritten, r.rewritten);
        const Bytes now = Rec(dir.Read(FILE_REL), 1);
        EXPECT_EQ(MemberGet(M("data.gold"), now.data()), r.gold);
        EXPECT_EQ(MemberGet(M("data.level"), now.data()), r.level);
        const std::string text = SaveAgainText(rep, r.result);
        if (r.renamed) {
            EXPECT_EQ(text.substr(0, 27), "the game replaced the file ");
            EXPECT_EQ(text.substr(text.find(" ms later") + 9), r.told);
        } else {
            EXPECT_EQ(text, "");
        }
        const std::vector<JournalEntry> j = Journal();
        ASSERT_EQ(j.size(), r.rewritten ? 2u : 1u);
        EXPECT_EQ(j[0].outcome, r.first) << "what became of the first write";
        if (*r.first) {
            EXPECT_NE(j[0].reason.find(r.told), std::string::npos) << j[0].reason;
        }
        if (r.rewritten) {
            EXPECT_EQ(j[1].outcome, "") << "the write into the new file is confirmed";
            EXPECT_EQ(j[1].after, now);
            EXPECT_EQ(e.journal_id, j[1].id) << "the kept edit follows the new write";
        }
        // Once the edit is in the file the path names, looking again finds nothing to do.
        if (r.result != SAVE_CONFLICT) {
            EXPECT_EQ(SaveAgain(f, UserMembers(), e, {}, rep), SAVE_NOTHING);
            EXPECT_FALSE(rep.again);
        }
        DbClose(f);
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
// 10 bytes fails too when g_undo_fails (a write by pwrite: the file cannot be mapped).
ssize_t TornPwrite(int fd, const void *buf, size_t n, off_t off) {
    if (OfJournal(fd)) return ::pwrite(fd, buf, n, off);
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
    const SysIo torn = {nullptr, TornPwrite, nullptr, nullptr, UnmappableMmap, nullptr, nullptr};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.undo_fails ? "undo fails too" : "undone");
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ws = WriteScript{};
        g_undo_fails = r.undo_fails;
        SysSetIo(&torn);
        SaveReport rep;
        EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep), r.result);
        SysSetIo(&scripted_io);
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

// The stand-in game at each step of the save, through the injected calls: a hook runs
// just before the data file's n-th read, write or flush, as if the game had acted there.
struct StepHooks {
    std::function<void(int)> before_read, before_write, before_sync;
    int reads = 0, writes = 0, syncs = 0;
    int sync_errno = 0;
} hooks;

ssize_t HookedPread(int fd, void *buf, size_t n, off_t off) {
    if (OfJournal(fd)) return ::pread(fd, buf, n, off);
    if (hooks.before_read) hooks.before_read(hooks.reads);
    hooks.reads++;
    return ::pread(fd, buf, n, off);
}
// The save writes through a mapping of the record's pages: its write starts there.
void *HookedMmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (hooks.before_write) hooks.before_write(hooks.writes);
    hooks.writes++;
    return ::mmap(addr, len, prot, flags, fd, off);
}
int HookedFsync(int fd) {
    if (OfJournal(fd)) return ::fsync(fd);
    if (hooks.before_sync) hooks.before_sync(hooks.syncs);
    hooks.syncs++;
    if (hooks.sync_errno) return errno = hooks.sync_errno, -1;
    return ::fsync(fd);
}
void *HookedUnmappable(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (hooks.before_write) hooks.before_write(hooks.writes);
    hooks.writes++;
    return UnmappableMmap(addr, len, prot, flags, fd, off);
}
const SysIo hooked_io = {HookedPread, nullptr, HookedFsync, nullptr, HookedMmap, nullptr, nullptr};

// Every step of one save with the game acting there: what ends in the file the path
// names, what the save says, and what the journal holds.
TEST_F(SaveTest, TheGameAtEachStepOfTheSave) {
    const Bytes edited = With(read, "data.gold", 5000);
    // Record 1 written in place by the game, as the game writes a member.
    auto poke = [&](const char *member, int64_t v) {
        Bytes now = Rec(dir.Read(FILE_REL), 1);
        OtherWrites(With(now, member, v));
    };
    // A new file renamed over the old one, made from the file as the game read it before
    // the save, its record 1 with level 77.
    Bytes before_save;
    auto rename = [&] {
        Bytes neu = before_save;
        MemberSet(M("data.level"), neu.data() + REC, 77);
        dir.Write("player/users.new", neu);
        fs::rename("player/users.new", FILE_REL);
    };
    // Player 0 dropped, the rest shifted down, written as a new file renamed over.
    auto shift = [&] {
        Bytes all = dir.Read(FILE_REL);
        all.erase(all.begin(), all.begin() + REC);
        dir.Write("player/users.new", all);
        fs::rename("player/users.new", FILE_REL);
    };
    using Hook = std::function<void(int)>;
    auto at = [](int n, std::function<void()> act) -> Hook {
        return [n, act](int i) {
            if (i == n) act();
        };
    };
    struct Row {
        const char *what;
        Hook read, write, sync;
        int result;
        int64_t gold, level;                // record 1 of the file the path names afterwards
        std::vector<std::string> outcomes;  // each entry's, in order ("" none yet)
        bool merged, redone;
        std::string told;  // identity text
    } rows[] = {
        {"game writes before the merge read",
         at(0, [&] { poke("data.level", 9); }),
         nullptr,
         nullptr,
         SAVE_WRITTEN,
         5000,
         9,
         {"written"},
         true,
         false,
         ""},
        {"game writes after the entry, before the last read",
         at(1, [&] { poke("data.level", 9); }),
         nullptr,
         nullptr,
         SAVE_WRITTEN,
         5000,
         9,
         {"written"},
         true,
         false,
         ""},
        {"game writes the same member before the last read",
         at(1, [&] { poke("data.gold", 6798862); }),
         nullptr,
         nullptr,
         SAVE_CONFLICT,
         6798862,
         5,
         {"not written"},
         false,
         false,
         ""},
        {"game writes another member at every last read",
         [&](int i) {
             if (i >= 1) poke("data.level", 10 + i);
         },
         nullptr,
         nullptr,
         SAVE_WRITTEN,
         5000,
         11,
         {"written"},
         true,
         false,
         ""},
        {"renamed over just before the write",
         nullptr,
         at(0, rename),
         nullptr,
         SAVE_WRITTEN,
         5000,
         77,
         {"not written", "written"},
         true,
         true,
         ""},
        {"renamed over before the flush",
         nullptr,
         nullptr,
         at(0, rename),
         SAVE_WRITTEN,
         5000,
         77,
         {"not written", "written"},
         true,
         true,
         ""},
        {"records shifted before the merge read",
         at(0, shift),
         nullptr,
         nullptr,
         SAVE_CONFLICT,
         0,
         0,
         {"not written"},
         true,
         true,
         "Record #1 is now Player2, not Player1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        before_save = dir.Read(FILE_REL);
        hooks = StepHooks{};
        hooks.before_read = r.read;
        hooks.before_write = r.write;
        hooks.before_sync = r.sync;
        SysSetIo(&hooked_io);
        SaveReport rep;
        const int result = SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep);
        SysSetIo(&scripted_io);
        hooks = StepHooks{};
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(rep.merged, r.merged);
        EXPECT_EQ(rep.redone, r.redone);
        EXPECT_EQ(rep.identity, r.told);
        const Bytes now = Rec(dir.Read(FILE_REL), 1);
        if (r.gold) {
            EXPECT_EQ(MemberGet(M("data.gold"), now.data()), r.gold);
            EXPECT_EQ(MemberGet(M("data.level"), now.data()), r.level);
        }
        if (result != SAVE_WRITTEN) {
            EXPECT_NE(MemberGet(M("data.gold"), now.data()), 5000) << "nothing written";
        }
        std::vector<std::string> outcomes;
        for (const JournalEntry &e : Journal()) {
            EXPECT_TRUE(e.confirmed) << "entry #" << e.id << " has its outcome";
            outcomes.push_back(e.outcome.empty() ? "written" : e.outcome);
        }
        EXPECT_EQ(outcomes, r.outcomes);
        if (result == SAVE_WRITTEN) {
            // The confirmed entry tells the save's own member as the file holds it; other
            // members may have been merged after it was flushed.
            const auto j = Journal();
            for (const Member &m : UserMembers().members)
                EXPECT_EQ(MemberDiffers(m, j.back().before.data(), j.back().after.data()),
                          &m == &M("data.gold"))
                    << m.name;
            EXPECT_EQ(MemberGet(M("data.gold"), j.back().after.data()), 5000);
            EXPECT_EQ(rep.journal_id, j.back().id);
        }
    }
}

// A flush that fails after a whole write: the bytes are in the file and said to be, not
// known to be on disk, in the result and in the journal.
// The game writing the record at every read of the save: a change to members the edit
// leaves alone is merged and written at the first last read with no new entry, so that the
// save gets through however often the game writes; a change to the edit's members or to who
// the record is goes by the journal as ever.
TEST_F(SaveTest, AGameWritingTheRecordAtEveryReadDoesNotStarveTheSave) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct Row {
        const char *what;
        const char *member;  // the game's, set to 10 + its write's number
        bool force;
        int result;
        int last_reads;
        std::vector<std::string> outcomes;
        bool unsettled;
    } rows[] = {
        {"another member", "data.level", false, SAVE_WRITTEN, 1, {"written"}, false},
        {"the edit's member", "data.gold", false, SAVE_CONFLICT, 1, {"not written"}, false},
        {"the edit's member, forced",
         "data.gold",
         true,
         SAVE_CONFLICT,
         5,
         {"not written", "not written", "not written", "not written", "not written"},
         true},
        {"who the record is", "npc_nr", false, SAVE_CONFLICT, 1, {"not written"}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        int game = 0;
        hooks = StepHooks{};
        hooks.before_read = [&](int i) {
            if (i >= 1) OtherWrites(With(Rec(dir.Read(FILE_REL), 1), r.member, 10 + game++));
        };
        SaveOptions opt;
        opt.force = r.force;
        SysSetIo(&hooked_io);
        SaveReport rep;
        const int result = SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), opt, rep);
        SysSetIo(&scripted_io);
        const int reads = hooks.reads;
        hooks = StepHooks{};
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(reads - 1, r.last_reads) << "the merge read, then the last reads";
        EXPECT_EQ(rep.unsettled, r.unsettled);
        std::vector<std::string> outcomes;
        for (const JournalEntry &e : Journal())
            outcomes.push_back(e.outcome.empty() ? "written" : e.outcome);
        EXPECT_EQ(outcomes, r.outcomes);
        const Bytes now = Rec(dir.Read(FILE_REL), 1);
        if (result == SAVE_WRITTEN) {
            EXPECT_EQ(MemberGet(M("data.gold"), now.data()), 5000);
            EXPECT_EQ(MemberGet(M(r.member), now.data()), 10 + game - 1)
                << "the game's last write is kept";
        } else {
            EXPECT_EQ(now, With(Rec(PlayerFile(3), 1), r.member, 10 + game - 1)) << "not written";
        }
        DbClose(f);
    }
}

TEST_F(SaveTest, AFailedFlushIsWrittenButNotKnownToBeOnDisk) {
    const Bytes edited = With(read, "data.gold", 5000);
    hooks = StepHooks{};
    hooks.sync_errno = EIO;
    SysSetIo(&hooked_io);
    SaveReport rep;
    EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep), SAVE_UNFLUSHED);
    SysSetIo(&scripted_io);
    hooks = StepHooks{};
    EXPECT_EQ(rep.err, EIO);
    EXPECT_EQ(Rec(dir.Read(FILE_REL), 1), edited);
    const auto j = Journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].outcome, JOURNAL_UNFLUSHED);
    EXPECT_EQ(j[0].reason, "Input/output error");
}

// A batch: its entries appended together before any write, then one flush of the file
// and one confirmation line for the run of ids.
// The record written, then the journal refuses the confirmation (the file may grow no
// more): the save is written and says that the journal could not be told; the entry stays
// unconfirmed.
TEST_F(SaveTest, AConfirmationTheJournalRefusesIsTold) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct rlimit was;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    hooks = StepHooks{};
    hooks.before_sync = [&](int) {
        // The journal holds the entry now; nothing more may be added to any file.
        struct rlimit lim = was;
        lim.rlim_cur = fs::file_size(JournalPath());
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    };
    SysSetIo(&hooked_io);
    SaveReport rep;
    const int result = SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep);
    SysSetIo(&scripted_io);
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, old_handler);
    hooks = StepHooks{};
    EXPECT_EQ(result, SAVE_WRITTEN);
    EXPECT_EQ(Rec(dir.Read(FILE_REL), 1), edited);
    EXPECT_NE(rep.confirm_why.find("File too large"), std::string::npos) << rep.confirm_why;
    const auto j = Journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_FALSE(j[0].confirmed);
}

TEST_F(SaveTest, ABatchIsJournaledFlushedAndConfirmedOnce) {
    size_t lines_at_first_write = 0;
    hooks = StepHooks{};
    hooks.before_write = [&](int i) {
        if (i == 0) {
            std::vector<JournalEntry> j;
            int bad = 0;
            std::string why;
            ReadJournal(j, bad, why);
            lines_at_first_write = j.size();
        }
    };
    SaveItem items[3];
    const std::vector<Bytes> edits = SaveGoldOfThree(items);
    const int syncs = hooks.syncs, writes = hooks.writes;
    hooks = StepHooks{};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(items[k].result, SAVE_WRITTEN);
        EXPECT_LT(items[k].rep.window_ns, int64_t{1000000000}) << "measured";
        EXPECT_GT(items[k].rep.window_ns, 0);
    }
    EXPECT_EQ(lines_at_first_write, 3u) << "every entry is in the journal before any write";
    EXPECT_EQ(syncs, 1) << "the file is flushed once";
    EXPECT_EQ(writes, 1) << "neighbouring records are written together";
    Bytes all;
    for (const Bytes &e : edits) all.insert(all.end(), e.begin(), e.end());
    EXPECT_EQ(dir.Read(FILE_REL), all);
    std::FILE *fp = std::fopen(JournalPath().c_str(), "r");
    ASSERT_NE(fp, nullptr);
    std::vector<std::string> lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, fp)) lines.push_back(buf);
    std::fclose(fp);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].rfind("{\"outcome_of\":1,\"through\":3,", 0), 0u) << lines[3];
    for (const JournalEntry &e : Journal()) EXPECT_TRUE(e.confirmed && e.outcome.empty());
}

// The game deletes the last record just as the save writes it (the file cut at the start
// of the write): the file keeps the game's length, the records it still holds are written,
// and the one it no longer holds is told as gone, with its entry not written. As a single
// save and as the last record of a run, through the mapping and by pwrite where the file
// cannot be mapped.
TEST_F(SaveTest, AFileCutUnderTheWriteIsNeverLengthened) {
    struct Row {
        const char *what;
        bool batch;
        bool unmappable;
    } rows[] = {
        {"one record", false, false},
        {"a run of three", true, false},
        {"one record, by pwrite", false, true},
        {"a run of three, by pwrite", true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        const Bytes fresh = PlayerFile(3);
        hooks = StepHooks{};
        // The cut lands after the last read, as the write starts.
        hooks.before_write = [&](int i) {
            if (i == 0) fs::resize_file(FILE_REL, 2 * REC);
        };
        // Where the file cannot be mapped, the cut comes as the mapping is refused, before
        // pwrite's look at the length.
        SysIo io = hooked_io;
        if (r.unmappable) io.mmap = HookedUnmappable;
        std::vector<int> results;
        int64_t count = -1;
        if (r.batch) {
            SaveItem items[3];
            SysSetIo(&io);
            const Bytes file = dir.Read(FILE_REL);
            std::vector<Bytes> reads, edits;
            for (int k = 0; k < 3; k++) {
                reads.push_back(Rec(file, k));
                edits.push_back(With(Rec(file, k), "data.gold", 100 + k));
            }
            for (int k = 0; k < 3; k++) {
                items[k].k = k;
                items[k].read = reads[static_cast<size_t>(k)].data();
                items[k].edited = edits[static_cast<size_t>(k)].data();
            }
            SaveRecords(f, UserMembers(), items, 3, {});
            for (const SaveItem &it : items) results.push_back(it.result);
            count = items[2].rep.count;
        } else {
            const Bytes last = Rec(fresh, 2);
            const Bytes edited = With(last, "data.gold", 102);
            SaveReport rep;
            SysSetIo(&io);
            results.push_back(SaveRecord(f, UserMembers(), 2, last.data(), edited.data(), {}, rep));
            count = rep.count;
        }
        SysSetIo(&scripted_io);
        hooks = StepHooks{};
        const Bytes now = dir.Read(FILE_REL);
        ASSERT_EQ(now.size(), 2 * REC) << "never lengthened";
        EXPECT_EQ(results.back(), SAVE_NO_RECORD);
        EXPECT_EQ(count, 2) << "the records the file holds now";
        for (int k = 0; k < 2; k++)
            EXPECT_EQ(MemberGet(M("data.gold"), Rec(now, k).data()),
                      r.batch ? 100 + k : MemberGet(M("data.gold"), Rec(fresh, k).data()));
        if (r.batch) {
            EXPECT_EQ(results, (std::vector<int>{SAVE_WRITTEN, SAVE_WRITTEN, SAVE_NO_RECORD}));
        }
        std::vector<std::string> outcomes;
        for (const JournalEntry &e : Journal()) {
            EXPECT_TRUE(e.confirmed);
            outcomes.push_back(std::to_string(e.record) + " " +
                               (e.outcome.empty() ? "written" : e.outcome));
        }
        const std::vector<std::string> want =
            r.batch ? std::vector<std::string>{"0 written", "1 written", "2 not written"}
                    : std::vector<std::string>{"2 not written"};
        EXPECT_EQ(outcomes, want);
    }
}

// Another program holds the journal: the save waits as told, then gives up naming the
// holder, with nothing written; a poll that says stop gives up at once.
// The game writes the middle record of a run between its merge read and the run's last
// read: the run goes record by record, that record is merged again (the game changed
// another member, so its entry stands), and every record ends with its own edit and the
// game's change.
TEST_F(SaveTest, AGameWriteInARunOfRecordsIsMergedAgain) {
    hooks = StepHooks{};
    hooks.before_read = [&](int i) {
        if (i == 1) OtherWrites(With(Rec(dir.Read(FILE_REL), 1), "data.level", 42));
    };
    SaveItem items[3];
    SaveGoldOfThree(items);
    hooks = StepHooks{};
    const Bytes now = dir.Read(FILE_REL);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(items[k].result, SAVE_WRITTEN);
        EXPECT_EQ(items[k].rep.merged, k == 1);
        EXPECT_EQ(MemberGet(M("data.gold"), Rec(now, k).data()), 100 + k);
        EXPECT_EQ(MemberGet(M("data.level"), Rec(now, k).data()), k == 1 ? 42 : 5);
    }
    std::vector<std::string> outcomes;
    for (const JournalEntry &e : Journal()) {
        EXPECT_TRUE(e.confirmed);
        outcomes.push_back(std::to_string(e.record) + " " +
                           (e.outcome.empty() ? "written" : e.outcome));
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"0 written", "1 written", "2 written"}));
}

TEST_F(SaveTest, ALockedJournalIsWaitedForThenGivenUp) {
    const Bytes edited = With(read, "data.gold", 5000);
    std::string why;
    ASSERT_EQ(JournalMark(99, JOURNAL_NOT_WRITTEN, "", why), 0) << why;  // makes the file
    const int holder = ::open(JournalPath().c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    struct Poll {
        int calls = 0;
        int stop_at;
        std::string holder;
    };
    for (int stop_at : {-1, 3}) {
        SCOPED_TRACE(stop_at < 0 ? "wait ends" : "poll gives up");
        Poll p{0, stop_at, ""};
        LockWait w;
        w.seconds = stop_at < 0 ? 0.05 : -1;
        w.ctx = &p;
        w.poll = [](void *ctx, double, const std::string &h) {
            Poll &q = *static_cast<Poll *>(ctx);
            q.holder = h;
            return ++q.calls != q.stop_at;
        };
        SaveOptions opt;
        opt.wait = &w;
        SaveReport rep;
        EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), opt, rep),
                  SAVE_LOCKED);
        EXPECT_NE(rep.holder.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos)
            << rep.holder;
        EXPECT_EQ(p.holder, rep.holder) << "the poll is told who holds it";
        if (stop_at > 0) {
            EXPECT_EQ(p.calls, stop_at);
        }
        EXPECT_EQ(Rec(dir.Read(FILE_REL), 1), read) << "nothing written";
    }
    ::close(holder);
    SaveReport rep;
    EXPECT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep), SAVE_WRITTEN);
}

// ---- The save's steps, each run alone: the batch is taken up to the step, the game acts,
// and the step's verdict is looked at in the items, the file and the journal.

// Every write of a file must stop at the journal's present size: the journal can take no
// more while it lives (the signal that comes with it is ignored meanwhile).
struct JournalFull {
    struct rlimit was;
    void (*old_handler)(int);
    JournalFull() {
        ::getrlimit(RLIMIT_FSIZE, &was);
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = was;
        lim.rlim_cur = fs::exists(JournalPath()) ? fs::file_size(JournalPath()) : 0;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~JournalFull() {
        ::setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, old_handler);
    }
};

// The lines of the file at path.
std::vector<std::string> Lines(const std::string &path) {
    std::vector<std::string> lines;
    std::FILE *fp = std::fopen(path.c_str(), "r");
    if (!fp) return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, fp)) lines.push_back(buf);
    std::fclose(fp);
    return lines;
}

// Each entry of the journal as what became of it: "written", "unconfirmed" or its outcome.
std::vector<std::string> Outcomes() {
    std::vector<std::string> out;
    for (const JournalEntry &e : JournalNow())
        out.push_back(!e.confirmed ? "unconfirmed" : e.outcome.empty() ? "written" : e.outcome);
    return out;
}

// A batch of record 1 alone, read as `read` and edited to `edited`, for its steps.
struct OneItem {
    SaveOptions opt;
    SaveItem item;
    SaveBatch b;
    OneItem(DbFile &f, const Bytes &read, const Bytes &edited, SaveOptions o = {})
        : opt(o), b(f, UserMembers(), &item, 1, opt) {
        item.k = 1;
        item.read = read.data();
        item.edited = edited.data();
    }
    // Start, lock, merge read and journal, as the save runs them before the last read.
    void UpToTheLastRead() {
        ASSERT_TRUE(SaveStart(b));
        ASSERT_TRUE(SaveLock(b));
        SaveMergeRead(b);
        ASSERT_TRUE(SaveJournal(b, b.todo));
    }
};

// The start: the file the path names now, and only the items with an edit to work on.
TEST_F(SaveTest, TheStartFollowsThePathAndKeepsTheEditedItems) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct Row {
        const char *what;
        std::function<void()> game;
        bool edit;
        bool go_on;
        int result;  // the item's, when the batch ends here
        bool replaced;
    } rows[] = {
        {"an edit", nullptr, true, true, SAVE_NOTHING, false},
        {"nothing edited", nullptr, false, false, SAVE_NOTHING, false},
        {"a new file renamed over",
         [&] {
             dir.Write("player/users.new", PlayerFile(3));
             fs::rename("player/users.new", FILE_REL);
         },
         true, true, SAVE_NOTHING, true},
        {"the file removed", [] { fs::remove(FILE_REL); }, true, false, SAVE_FILE_FAILED, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        if (r.game) r.game();
        OneItem one(f, read, r.edit ? edited : read);
        one.item.result = SAVE_WRITTEN;  // as a batch before it left it
        EXPECT_EQ(SaveStart(one.b), r.go_on);
        EXPECT_EQ(one.b.work.size(), r.go_on ? 1u : 0u);
        EXPECT_EQ(one.item.result, r.result);
        EXPECT_EQ(one.item.rep.replaced, r.replaced);
        if (r.result == SAVE_FILE_FAILED) {
            EXPECT_EQ(one.item.rep.db, DB_NOT_FOUND);
            continue;
        }
        struct stat st;
        ASSERT_EQ(::stat(FILE_REL, &st), 0);
        EXPECT_EQ(f.ino, st.st_ino) << "f has the file the path names";
    }
}

// The merge read, the game having written record 1 since the operator read it: what is
// to be written, and what is refused before anything is journaled.
TEST_F(SaveTest, TheMergeReadMergesOrRefusesWhatTheGameWrote) {
    const Bytes edited = With(read, "data.gold", 5000);
    const Bytes player2 = Rec(PlayerFile(3), 2);
    struct Row {
        const char *what;
        Bytes theirs;  // record 1 as the game wrote it (empty: untouched)
        bool cut;      // the file cut before record 1's end instead
        SaveOptions opt;
        bool to_write;
        int result;  // when it is not to be written
        Bytes out;   // what would be written
        bool merged;
        std::vector<std::string> conflicts;
        std::string identity;
    } rows[] = {
        {"untouched", {}, false, {}, true, 0, edited, false, {}, ""},
        {"another member",
         With(read, "data.level", 9),
         false,
         {},
         true,
         0,
         With(edited, "data.level", 9),
         true,
         {},
         ""},
        {"the same member, another value",
         With(read, "data.gold", 77),
         false,
         {},
         false,
         SAVE_CONFLICT,
         edited,
         false,
         {"data.gold"},
         ""},
        {"the same member, another value, forced",
         With(read, "data.gold", 77),
         false,
         {.force = true},
         true,
         0,
         edited,
         false,
         {"data.gold"},
         ""},
        {"the same member, the same value",
         edited,
         false,
         {},
         false,
         SAVE_NOTHING,
         edited,
         false,
         {},
         ""},
        {"another player at the index",
         player2,
         false,
         {.force = true},
         false,
         SAVE_CONFLICT,
         With(player2, "data.gold", 5000),
         true,
         {},
         "Record #1 is now Player2, not Player1"},
        {"the file cut before the record", {}, true, {}, false, SAVE_NO_RECORD, {}, false, {}, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        OneItem one(f, read, edited, r.opt);
        ASSERT_TRUE(SaveStart(one.b));
        if (!r.theirs.empty()) OtherWrites(r.theirs);
        if (r.cut) fs::resize_file(FILE_REL, REC + 100);
        SaveMergeRead(one.b);
        const SaveReport &rep = one.item.rep;
        ASSERT_EQ(one.b.todo.size(), r.to_write ? 1u : 0u);
        if (!r.to_write) {
            EXPECT_EQ(one.item.result, r.result);
        }
        if (r.cut) {
            EXPECT_EQ(rep.count, 1) << "record 0 is all the file holds";
            continue;
        }
        EXPECT_EQ(rep.now, Rec(dir.Read(FILE_REL), 1)) << "merged against the record now";
        EXPECT_EQ(rep.out, r.out);
        EXPECT_EQ(rep.merged, r.merged);
        std::vector<std::string> names;
        for (const Member *m : rep.conflicts) names.push_back(m->name);
        EXPECT_EQ(names, r.conflicts);
        EXPECT_EQ(rep.identity, r.identity);
        EXPECT_TRUE(JournalNow().empty()) << "the merge read journals nothing";
    }
}

// The journal step: the entries appended before any write, or refused by a journal that can
// take no more, which stops the save unless it may go on without a journal.
TEST_F(SaveTest, TheJournalStepAppendsTheEntryBeforeAnyWrite) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct Row {
        const char *what;
        bool full;
        bool no_journal;
        bool go_on;
        int64_t id;
        std::vector<std::string> outcomes;
    } rows[] = {
        {"a journal with room", false, false, true, 1, {"unconfirmed"}},
        {"a full journal", true, false, false, 0, {}},
        {"a full journal, saving without it", true, true, true, 0, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        SaveOptions opt;
        opt.no_journal = r.no_journal;
        OneItem one(f, read, edited, opt);
        ASSERT_TRUE(SaveStart(one.b));
        ASSERT_TRUE(SaveLock(one.b));
        SaveMergeRead(one.b);
        bool went_on;
        {
            std::optional<JournalFull> full;
            if (r.full) full.emplace();
            went_on = SaveJournal(one.b, one.b.todo);
        }
        EXPECT_EQ(went_on, r.go_on);
        EXPECT_EQ(one.b.journaled, !(r.full && r.no_journal));
        EXPECT_EQ(one.item.rep.journal_id, r.id);
        EXPECT_EQ(Rec(dir.Read(FILE_REL), 1), read) << "nothing written yet";
        EXPECT_EQ(Outcomes(), r.outcomes);
        if (r.full && !r.no_journal) {
            EXPECT_EQ(one.item.result, SAVE_NO_JOURNAL);
            EXPECT_NE(one.item.rep.journal_why.find("File too large"), std::string::npos)
                << one.item.rep.journal_why;
        }
        if (r.id) {
            const JournalEntry e = JournalNow()[0];
            EXPECT_EQ(e.before, read);
            EXPECT_EQ(e.after, edited);
            EXPECT_EQ(e.record, 1);
            EXPECT_EQ(e.kind, UserMembers().word);
            EXPECT_EQ(e.ino, static_cast<uint64_t>(f.ino));
        }
    }
}

// The last read and write, the game having written record 1 after the entry: written at
// once when untouched; merged and written with no new entry when only members the edit
// leaves alone changed; merged and journaled again (the old entry not written) when the
// edit's member changed and the operator's values are to win; else given up.
TEST_F(SaveTest, TheLastReadWritesMergesOrJournalsAgain) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct Row {
        const char *what;
        std::function<void()> game;
        bool force;
        int result;
        Bytes file;  // record 1 afterwards (empty: the file is cut before it)
        bool merged;
        std::vector<std::string> outcomes;
    } rows[] = {
        {"untouched", nullptr, false, SAVE_WRITTEN, edited, false, {"unconfirmed"}},
        {"another member",
         [&] { OtherWrites(With(read, "data.level", 9)); },
         false,
         SAVE_WRITTEN,
         With(edited, "data.level", 9),
         true,
         {"unconfirmed"}},
        {"the edit's member",
         [&] { OtherWrites(With(read, "data.gold", 77)); },
         false,
         SAVE_CONFLICT,
         With(read, "data.gold", 77),
         false,
         {"not written"}},
        {"the edit's member, forced",
         [&] { OtherWrites(With(read, "data.gold", 77)); },
         true,
         SAVE_WRITTEN,
         edited,
         false,
         {"not written", "unconfirmed"}},
        {"the file cut before the record",
         [&] { fs::resize_file(FILE_REL, REC + 100); },
         false,
         SAVE_NO_RECORD,
         {},
         false,
         {"not written"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        SaveOptions opt;
        opt.force = r.force;
        OneItem one(f, read, edited, opt);
        one.UpToTheLastRead();
        ASSERT_EQ(Outcomes(), std::vector<std::string>{"unconfirmed"});
        if (r.game) r.game();
        SaveLastReadAndWrite(one.b);
        EXPECT_EQ(one.item.result, r.result);
        EXPECT_EQ(one.b.written.size(), r.result == SAVE_WRITTEN ? 1u : 0u);
        EXPECT_EQ(one.item.rep.merged, r.merged);
        const Bytes now = dir.Read(FILE_REL);
        if (r.file.empty()) {
            EXPECT_EQ(now.size(), REC + 100) << "a cut file is not lengthened";
        } else {
            EXPECT_EQ(Rec(now, 1), r.file);
        }
        const std::vector<JournalEntry> j = JournalNow();
        EXPECT_EQ(Outcomes(), r.outcomes);
        EXPECT_EQ(one.item.rep.journal_id, r.result == SAVE_WRITTEN ? j.back().id : 0);
        if (j.size() == 2) {
            EXPECT_EQ(j[0].reason, "the record changed meanwhile; merged again as entry #2");
            EXPECT_EQ(j[1].before, With(read, "data.gold", 77)) << "the new entry's own merge";
        }
    }
}

// The flush and same-file check after the write: a file renamed over the one written
// sends the batch round again into the new one, its entries not written, as often as
// SAVE_REDOS allows; a failed flush is kept for the confirmation.
TEST_F(SaveTest, TheFlushAndSameFileCheckFindsTheFileReplaced) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct Row {
        const char *what;
        bool renamed;
        int round;
        int sync_errno;
        SaveFlushResult found;
        std::vector<std::string> outcomes;
    } rows[] = {
        {"the file written", false, 0, 0, SAVE_FLUSH_SAME, {"unconfirmed"}},
        {"the flush fails", false, 0, EIO, SAVE_FLUSH_SAME, {"unconfirmed"}},
        {"renamed over", true, 0, 0, SAVE_FLUSH_REPLACED, {"not written"}},
        {"renamed over once too often", true, SAVE_REDOS, 0, SAVE_FLUSH_FAILED, {"not written"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        OneItem one(f, read, edited);
        one.UpToTheLastRead();
        SaveLastReadAndWrite(one.b);
        ASSERT_EQ(one.item.result, SAVE_WRITTEN);
        if (r.renamed) {
            dir.Write("player/users.new", PlayerFile(3));
            fs::rename("player/users.new", FILE_REL);
        }
        one.b.round = r.round;
        hooks = StepHooks{};
        hooks.sync_errno = r.sync_errno;
        SysSetIo(&hooked_io);
        EXPECT_EQ(SaveFlushAndCheck(one.b), r.found);
        SysSetIo(&scripted_io);
        hooks = StepHooks{};
        EXPECT_EQ(one.b.sync, r.sync_errno ? DB_SYNC_FAILED : DB_OK);
        EXPECT_EQ(one.b.sync_err, r.sync_errno);
        EXPECT_EQ(one.item.rep.redone, r.renamed);
        EXPECT_EQ(one.item.rep.replaced, r.renamed);
        EXPECT_EQ(Outcomes(), r.outcomes);
        struct stat st;
        ASSERT_EQ(::stat(FILE_REL, &st), 0);
        EXPECT_EQ(f.ino, st.st_ino) << "f has the file the path names";
        if (r.renamed) {
            EXPECT_NE(JournalNow()[0].reason.find("another was renamed over"), std::string::npos);
        }
        if (r.found == SAVE_FLUSH_FAILED) {
            EXPECT_EQ(one.item.result, SAVE_FILE_FAILED);
            EXPECT_TRUE(one.item.rep.ReplacedAfterEachWrite());
            EXPECT_EQ(one.item.rep.journal_id, 0);
        } else {
            EXPECT_EQ(one.item.result, SAVE_WRITTEN);
        }
    }
}

// The confirmation: the entry confirmed written, or written but unflushed as the flush
// found; a journal that takes no more leaves the entry unconfirmed and says why.
TEST_F(SaveTest, TheConfirmationTellsTheFlushOrWhyItCannot) {
    const Bytes edited = With(read, "data.gold", 5000);
    struct Row {
        const char *what;
        int sync_errno;
        bool full;
        int result;
        std::string outcome;
        std::string reason;
        std::string confirm_why;  // a part of it
    } rows[] = {
        {"flushed", 0, false, SAVE_WRITTEN, "written", "", ""},
        {"the flush failed", EIO, false, SAVE_UNFLUSHED, JOURNAL_UNFLUSHED, "Input/output error",
         ""},
        {"the journal takes no more", 0, true, SAVE_WRITTEN, "unconfirmed", "", "File too large"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        OneItem one(f, read, edited);
        one.UpToTheLastRead();
        SaveLastReadAndWrite(one.b);
        ASSERT_EQ(SaveFlushAndCheck(one.b), SAVE_FLUSH_SAME);
        if (r.sync_errno) {
            one.b.sync = DB_SYNC_FAILED;
            one.b.sync_err = r.sync_errno;
        }
        {
            std::optional<JournalFull> full;
            if (r.full) full.emplace();
            SaveConfirm(one.b);
        }
        EXPECT_EQ(one.item.result, r.result);
        EXPECT_EQ(one.item.rep.err, r.sync_errno);
        EXPECT_EQ(Outcomes(), std::vector<std::string>{r.outcome});
        EXPECT_EQ(JournalNow()[0].reason, r.reason);
        if (r.confirm_why.empty()) {
            EXPECT_EQ(one.item.rep.confirm_why, "");
        } else {
            EXPECT_NE(one.item.rep.confirm_why.find(r.confirm_why), std::string::npos)
                << one.item.rep.confirm_why;
        }
        EXPECT_EQ(Rec(dir.Read(FILE_REL), 1), edited) << "written whatever the journal says";
    }
}

// The word on the writes a batch's SaveAgain items follow, told under the batch's lock:
// items told alike share a line, a new file that holds the edit leaves its write's entry
// as it was, and every item told has again_of cleared.
TEST_F(SaveTest, TheWordOnEarlierWritesIsToldOncePerOutcome) {
    ClearJournal();
    std::string why;
    for (int i = 0; i < 4; i++) {
        JournalEntry e;
        e.file = fs::canonical(FILE_REL).string();
        e.record = i;
        e.before = e.after = read;
        ASSERT_EQ(AppendEntry(e, why), 0) << why;
    }
    const size_t lines_before = Lines(JournalPath()).size();
    SaveItem items[4];
    SaveBatch b(f, UserMembers(), items, 4, {});
    ASSERT_TRUE(SaveLock(b));
    const Member *gold = &M("data.gold");
    const int results[] = {SAVE_WRITTEN, SAVE_WRITTEN, SAVE_CONFLICT, SAVE_NOTHING};
    for (int i = 0; i < 4; i++) {
        items[i].result = results[i];
        items[i].again_of = i + 1;
        items[i].rep.again = true;
        items[i].rep.again_ms = 40;
    }
    items[2].rep.conflicts = {gold};
    SaveTellAgain(b);
    const std::vector<bool> rewritten = {true, true, false, false};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].again_of, 0) << "told, or nothing to tell";
        EXPECT_EQ(items[i].rep.rewritten, rewritten[static_cast<size_t>(i)]);
    }
    const std::vector<JournalEntry> j = JournalNow();
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[0].outcome, JOURNAL_REPLACED);
    EXPECT_EQ(j[1].outcome, JOURNAL_REPLACED);
    EXPECT_EQ(j[0].reason,
              "the game replaced the file 40 ms later and the edit was written again into the new "
              "file");
    EXPECT_EQ(j[2].outcome, JOURNAL_NOT_SAVED);
    EXPECT_EQ(j[2].reason,
              "the game replaced the file 40 ms later and changed data.gold in the new file");
    EXPECT_FALSE(j[3].confirmed) << "a new file that holds the edit leaves the entry as it was";
    EXPECT_EQ(Lines(JournalPath()).size(), lines_before + 2) << "one line per outcome";
}

// How long a run settles where not told: by what the journal's newest entry for the file
// says of the file the path names now. Another file's entries after it do not count.
TEST_F(SaveTest, TheDefaultSettleFollowsTheFilesLastEntry) {
    const Bytes edited = With(read, "data.gold", 5000);
    static int64_t stamp;  // the journal's clock
    struct Row {
        const char *what;
        bool saved;  // a save into the file, stamped `after` s from now
        int64_t after;
        std::function<void()> then;  // what happens to the file afterwards
        double settle;
    } rows[] = {
        {"no entry for the file yet", false, 0, nullptr, 0.5},
        {"the path names the file the entry wrote", true, 100, nullptr, 0},
        {"a new file renamed over since", true, 100,
         [&] {
             dir.Write("player/users.new", PlayerFile(3));
             fs::rename("player/users.new", FILE_REL);
         },
         0.5},
        // As a copy renamed over the file that got the old file's inode number again.
        {"the file the path names was made after the entry", true, -100, nullptr, 0.5},
        {"another file's entry after it", true, 100,
         [&] {
             JournalEntry e;
             e.file = "/elsewhere/player/users.dat";
             e.before = e.after = read;
             std::string why;
             ASSERT_EQ(AppendEntry(e, why), 0) << why;
         },
         0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClearJournal();
        dir.Write(FILE_REL, PlayerFile(3));
        ASSERT_EQ(DbOpen(f, USERS_FILE, REC), DB_OK);
        stamp = ::time(nullptr) + r.after;
        JournalSetClock([]() -> int64_t { return stamp; });
        SaveReport rep;
        if (r.saved) {
            ASSERT_EQ(SaveRecord(f, UserMembers(), 1, read.data(), edited.data(), {}, rep),
                      SAVE_WRITTEN);
        }
        if (r.then) r.then();
        JournalSetClock(nullptr);
        struct statx st;
        if (r.after < 0 && (::statx(AT_FDCWD, FILE_REL, 0, STATX_BTIME, &st) != 0 ||
                            !(st.stx_mask & STATX_BTIME))) {
            DbClose(f);
            continue;  // a file system that keeps no birth time cannot tell
        }
        EXPECT_EQ(DefaultSettle(f), r.settle);
        DbClose(f);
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
    ASSERT_EQ(AppendEntry(e, why), 0) << why;
    EXPECT_EQ(e.id, 1);
    JournalEntry u = e;
    u.undoes = 1;
    ASSERT_EQ(AppendEntry(u, why), 0) << why;
    EXPECT_EQ(u.id, 2);
    ASSERT_EQ(JournalMark(2, JOURNAL_NOT_WRITTEN, "No space left on device", why), 0);
    // A line cut short by a crash is skipped; its id is not given out again.
    {
        std::FILE *fp = std::fopen(JournalPath().c_str(), "a");
        std::fputs("{\"id\":3,\"time\":\"2026", fp);
        std::fclose(fp);
    }
    JournalEntry w = e;
    ASSERT_EQ(AppendEntry(w, why), 0) << why;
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
    ASSERT_EQ(ReadJournal(j, bad, why), 0) << why;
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

// The next id is found past every id a line names, whatever blanks the line's JSON holds.
TEST(Journal, IdOfALineHoweverItIsSpelled) {
    const std::string entry = R"("file":"/d/users.dat","record":1,"before":"00","after":"01"})";
    const struct {
        std::string line;
        int64_t id;
    } rows[] = {
        {R"({"id":12,)" + entry, 12},
        {R"({"id": 12, )" + entry, 12},
        {R"({ "id" : 7 , )" + entry, 7},
        {R"({"id":57,"ti)", 57},  // cut short by a crash
        {R"({"outcome_of":3,"outcome":"written"})", 0},
        // Read whole or not at all: never cut to the digits that fit.
        {R"({"id":9223372036854775807,)" + entry, INT64_MAX},
        {R"({"id":92233720368547758070,)" + entry, 0},
        {"not json", 0},
    };
    for (const auto &r : rows) EXPECT_EQ(JournalLineId(r.line), r.id) << r.line;
}
