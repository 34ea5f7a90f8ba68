// qeltool watch's comparison against the records last seen: a member changed in place,
// records appended and dropped, a file renamed over, cut and deleted, the filter, the
// JSON lines, large files read in pieces; and its command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/members.h"
#include "data/watch.h"
#include "edfix.h"
#include "harness.h"
#include "tools/kinds.h"
#include "tools/tool.h"
#include "tools/watchcmd.h"

using namespace qeltest;
using Bytes = std::vector<unsigned char>;

namespace {

void Put(Bytes &file, const MemberTable &t, int64_t k, const char *name, int64_t v) {
    const Member *m = FindMember(t, name);
    ASSERT_NE(m, nullptr) << name;
    MemberSet(*m, file.data() + k * t.recsize, v);
}

// A data set of four players, owners and accounts, watched one kind at a time.
class WatchTool : public ::testing::Test {
  public:
    void SetUp() override {
        dir.Write("set/player/users.dat", PlayerFile(4));
        dir.Write("set/player/items.dun", ItemsFile(4));
        dir.Write("set/player/bank.dat", BankFile(4));
    }
    std::string P(const char *file) const { return (dir.path / "set/player" / file).string(); }
    // Starts watching kind word; the test fails when it cannot.
    void Start(WatchedFile &w, const char *word) {
        ASSERT_EQ(WatchStart(w, *KindByWord(word), "set"), EXIT_DONE);
        EXPECT_FALSE(w.f.writable);
    }
    // What one look after change tells, with the clock at 12:04:31.
    std::string Look(WatchedFile &w, int change = WATCH_WRITTEN, bool json = false) {
        std::string out, why;
        EXPECT_EQ(WatchLook(w, change, "12:04:31", json, out, why), EXIT_DONE) << why;
        return out;
    }
    // Puts bytes in place into the file that is open (as the game writes a member).
    void WriteInPlace(const char *file, const Bytes &b) {
        std::FILE *f = std::fopen(P(file).c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
        std::fclose(f);
    }
    // Makes a new file of b and renames it over the old one.
    void RenameOver(const char *file, const Bytes &b) {
        dir.Write(std::string("set/player/") + file + ".new", b);
        std::filesystem::rename(P(file) + ".new", P(file));
    }
    TempDir dir;
};

}  // namespace

// Members changed in place are told on one line for their record, old and new, codes by
// name, the record named as the kind names it (an account by its player's name); several
// writes to one record between looks are told once, as the net change; a record written
// back with its own bytes, and a look after the change was told, tell nothing.
TEST_F(WatchTool, MembersChangedInPlace) {
    struct Case {
        const char *word, *file;
        const MemberTable &t;
        std::function<void(Bytes &)> change;
        std::string told;
    };
    const Case cases[] = {
        {"users", "users.dat", UserMembers(),
         [](Bytes &b) {
             Put(b, UserMembers(), 2, "data.gold", 5000);
             Put(b, UserMembers(), 2, "data.class", 4);
         },
         "12:04:31 #2 Player2: data.class: 3 (Monk) -> 4 (Mage), data.gold: 1234 -> 5000\n"},
        {"users", "users.dat", UserMembers(),
         [](Bytes &b) {
             Put(b, UserMembers(), 1, "data.gold", 1);
             Put(b, UserMembers(), 1, "data.gold", 99);
             Put(b, UserMembers(), 3, "data.exp", 6000);
         },
         "12:04:31 #1 Player1: data.gold: 1234 -> 99\n"
         "12:04:31 #3 Player3: data.exp: 5678 -> 6000\n"},
        {"users", "users.dat", UserMembers(),
         [](Bytes &b) {
             Put(b, UserMembers(), 1, "data.gold", 1);
             Put(b, UserMembers(), 1, "data.gold", 1234);
         },
         ""},
        {"bank", "bank.dat", BankMembers(),
         [](Bytes &b) { Put(b, BankMembers(), 3, "balance", 7); },
         "12:04:31 #3 Player3: balance: 100003 -> 7\n"},
        {"items", "items.dun", ItemMembers(),
         [](Bytes &b) { Put(b, ItemMembers(), 0, "so.2.values.1", 42); },
         "12:04:31 #0 Owner0: so.2.values.1: 0 -> 42\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.told);
        SetUp();
        WatchedFile w;
        Start(w, c.word);
        Bytes b = ReadBytes(P(c.file));
        c.change(b);
        WriteInPlace(c.file, b);
        EXPECT_EQ(Look(w), c.told);
        EXPECT_EQ(Look(w), "");
        EXPECT_EQ(w.seen, b);
    }
}

// Records appended at the end are told as added, records cut off as dropped (by the
// names they held) after the file's own line; the records seen follow the file.
TEST_F(WatchTool, AppendedAndDroppedRecords) {
    WatchedFile w;
    Start(w, "users");
    dir.Write("set/player/users.dat", PlayerFile(6));
    EXPECT_EQ(Look(w), "12:04:31 #4 Player4: added\n12:04:31 #5 Player5: added\n");
    EXPECT_EQ(w.seen, PlayerFile(6));
    ASSERT_EQ(truncate(P("users.dat").c_str(), 3 * USER_RECSIZE + 10), 0);
    EXPECT_EQ(Look(w, WATCH_WRITTEN | WATCH_CUT),
              "12:04:31 set/player/users.dat: cut to 3 records\n"
              "12:04:31 #3 Player3: dropped\n12:04:31 #4 Player4: dropped\n"
              "12:04:31 #5 Player5: dropped\n");
    EXPECT_EQ(w.seen, PlayerFile(3));
    ASSERT_EQ(truncate(P("users.dat").c_str(), 0), 0);
    EXPECT_EQ(Look(w, WATCH_CUT),
              "12:04:31 set/player/users.dat: cut to 0 records\n"
              "12:04:31 #0 Player0: dropped\n12:04:31 #1 Player1: dropped\n"
              "12:04:31 #2 Player2: dropped\n");
}

// A new file renamed over the old one is read in its place and told against the records
// seen in the old; a deleted file is told once, and a file made again at its path is
// compared with what the deleted one held.
TEST_F(WatchTool, RenamedOverAndDeleted) {
    WatchedFile w;
    Start(w, "users");
    Bytes b = PlayerFile(4);
    Put(b, UserMembers(), 0, "data.level", 6);
    RenameOver("users.dat", b);
    EXPECT_EQ(Look(w, WATCH_REPLACED),
              "12:04:31 set/player/users.dat: a new file was renamed over it\n"
              "12:04:31 #0 Player0: data.level: 5 -> 6\n");
    EXPECT_FALSE(w.f.writable);
    // The new file is the one read from now on.
    Put(b, UserMembers(), 1, "data.level", 7);
    WriteInPlace("users.dat", b);
    EXPECT_EQ(Look(w), "12:04:31 #1 Player1: data.level: 5 -> 7\n");

    std::filesystem::remove(P("users.dat"));
    EXPECT_EQ(Look(w, WATCH_GONE), "12:04:31 set/player/users.dat: deleted\n");
    EXPECT_EQ(Look(w, WATCH_GONE), "");
    dir.Write("set/player/users.dat", PlayerFile(3));
    EXPECT_EQ(Look(w, WATCH_REPLACED),
              "12:04:31 set/player/users.dat: made again\n"
              "12:04:31 #0 Player0: data.level: 6 -> 5\n"
              "12:04:31 #1 Player1: data.level: 7 -> 5\n"
              "12:04:31 set/player/users.dat: cut to 3 records\n"
              "12:04:31 #3 Player3: dropped\n");
}

// JSON lines: a change as diff writes a record's changes, with time, kind, index and name;
// records added and dropped and the file's own events as events.
TEST_F(WatchTool, JsonLines) {
    WatchedFile w;
    Start(w, "users");
    Bytes b = PlayerFile(5);
    Put(b, UserMembers(), 2, "data.class", 4);
    RenameOver("users.dat", b);
    EXPECT_EQ(Look(w, WATCH_REPLACED, true),
              "{\"time\":\"12:04:31\",\"kind\":\"users\",\"path\":\"set/player/users.dat\","
              "\"event\":\"replaced\"}\n"
              "{\"time\":\"12:04:31\",\"kind\":\"users\",\"index\":2,\"name\":\"Player2\","
              "\"changes\":[{\"member\":\"data.class\",\"old\":3,\"old_name\":\"Monk\","
              "\"new\":4,\"new_name\":\"Mage\"}]}\n"
              "{\"time\":\"12:04:31\",\"kind\":\"users\",\"index\":4,\"name\":\"Player4\","
              "\"event\":\"added\"}\n");
    ASSERT_EQ(truncate(P("users.dat").c_str(), 4 * USER_RECSIZE), 0);
    EXPECT_EQ(Look(w, WATCH_CUT, true),
              "{\"time\":\"12:04:31\",\"kind\":\"users\",\"path\":\"set/player/users.dat\","
              "\"event\":\"cut\",\"records\":4}\n"
              "{\"time\":\"12:04:31\",\"kind\":\"users\",\"index\":4,\"name\":\"Player4\","
              "\"event\":\"dropped\"}\n");
}

// With a filter only the records it passes before or after the change are told: a record
// that leaves the filter's set is told, one outside it both times is not.
TEST_F(WatchTool, FilterBeforeOrAfter) {
    Filter f;
    std::string why;
    ASSERT_TRUE(ParseFilter(RecordScope(UsersKind()), "data.gold>=2000", f, why)) << why;
    Bytes b = PlayerFile(4);
    Put(b, UserMembers(), 1, "data.gold", 3000);
    dir.Write("set/player/users.dat", b);
    WatchedFile w;
    w.filter = &f;
    Start(w, "users");
    Put(b, UserMembers(), 1, "data.gold", 10);    // leaves the set
    Put(b, UserMembers(), 2, "data.gold", 20);    // outside it both times
    Put(b, UserMembers(), 3, "data.gold", 2500);  // enters it
    WriteInPlace("users.dat", b);
    EXPECT_EQ(Look(w),
              "12:04:31 #1 Player1: data.gold: 3000 -> 10\n"
              "12:04:31 #3 Player3: data.gold: 1234 -> 2500\n");
    EXPECT_EQ(w.seen, b);  // the records seen follow the file, told or not
}

// A file of several pieces: changes just before and after a piece's end, in the last
// record, and records appended after it are all told, each once.
TEST_F(WatchTool, LargeFileInPieces) {
    const int per = (1 << 20) / static_cast<int>(USER_RECSIZE) + 1;  // records in a piece
    Bytes b = PlayerFile(2 * per + 3);
    dir.Write("set/player/users.dat", b);
    WatchedFile w;
    Start(w, "users");
    for (int k : {per - 1, per, 2 * per + 2}) Put(b, UserMembers(), k, "data.exp", k);
    b.insert(b.end(), b.begin(), b.begin() + USER_RECSIZE);
    WriteInPlace("users.dat", b);
    auto told = [&](int k) {
        return "12:04:31 #" + std::to_string(k) + " Player" + std::to_string(k) +
               ": data.exp: 5678 -> " + std::to_string(k) + "\n";
    };
    EXPECT_EQ(Look(w), told(per - 1) + told(per) + told(2 * per + 2) + "12:04:31 #" +
                           std::to_string(2 * per + 3) + " Player0: added\n");
    EXPECT_EQ(w.seen, b);
}

// A file that cannot be read is an error that names it.
TEST_F(WatchTool, MissingFileIsNamed) {
    std::filesystem::remove(P("bank.dat"));
    WatchArgs a;
    a.dir = "set";
    a.only = KindByWord("bank");
    std::fflush(stderr);
    std::FILE *e = std::tmpfile();
    const int keep = dup(2);
    dup2(fileno(e), 2);
    const int rc = WatchData(a);
    std::fflush(stderr);
    dup2(keep, 2);
    close(keep);
    std::rewind(e);
    char buf[512] = {};
    std::fread(buf, 1, sizeof buf - 1, e);
    std::fclose(e);
    EXPECT_EQ(rc, EXIT_TROUBLE);
    EXPECT_NE(std::string(buf).find("qeltool: watch: set/player/bank.dat"), std::string::npos)
        << buf;
}

// The command line: positions in any order, each option in both spellings, and the faults.
TEST(WatchToolArgs, Parses) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string dir, kind, where;
        bool json;
        double interval;
    };
    const Case cases[] = {
        {{}, true, "", "", "", false, 1},
        {{"game", "bank"}, true, "game", "bank", "", false, 1},
        {{"items", "game"}, true, "game", "items", "", false, 1},
        {{"users", "users"}, true, "users", "users", "", false, 1},
        {{"users", "--where", "level>3", "--format=json", "--interval", "0.25"},
         true,
         "",
         "users",
         "level>3",
         true,
         0.25},
        {{"--interval=0"}, true, "", "", "", false, 0},
        {{"--where", "level>3"}, false, "", "", "", false, 1},
        {{"users", "--where"}, false, "", "", "", false, 1},
        {{"--format", "csv"}, false, "", "", "", false, 1},
        {{"--interval", "soon"}, false, "", "", "", false, 1},
        {{"--interval", "90000"}, false, "", "", "", false, 1},
        {{"a", "b"}, false, "", "", "", false, 1},
        {{"--follow"}, false, "", "", "", false, 1},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &s : c.args) joined += s + " ";
        SCOPED_TRACE(joined);
        WatchArgs w;
        std::string why;
        ASSERT_EQ(ParseWatchArgs(c.args, w, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(w.dir, c.dir);
        EXPECT_EQ(w.only ? std::string(w.only->members->word) : "", c.kind);
        EXPECT_EQ(w.where, c.where);
        EXPECT_EQ(w.json, c.json);
        EXPECT_DOUBLE_EQ(w.interval, c.interval);
    }
}
