// qeltool diff and restore between a data set and a backup of it: what diff reports for
// each kind of change, for files of other lengths and missing files; what restore writes,
// its name check, --members, --dry-run, a concurrent writer, and undo of a restore.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/journal.h"
#include "data/members.h"
#include "data/sysio.h"
#include "edfix.h"
#include "harness.h"
#include "iofix.h"
#include "tools/backup.h"
#include "tools/history.h"
#include "tools/kinds.h"
#include "tools/tool.h"

using namespace qeltest;

namespace {

// The kind of that word, as the commands take it.
const ToolKind *Kind(const char *word) { return KindByWord(word); }

}  // namespace
using Bytes = std::vector<unsigned char>;

namespace {

// What a command printed and returned.
struct Ran {
    int rc;
    std::string out, err;
};

std::string Slurp(std::FILE *f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Runs a command with its standard output and error caught.
Ran Capture(const std::function<int()> &cmd) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE *o = std::tmpfile(), *e = std::tmpfile();
    const int keep_out = dup(1), keep_err = dup(2);
    dup2(fileno(o), 1);
    dup2(fileno(e), 2);
    const int rc = cmd();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(keep_out, 1);
    dup2(keep_err, 2);
    close(keep_out);
    close(keep_err);
    return {rc, Slurp(o), Slurp(e)};
}

// Sets member `name` of record k of a file image to v (a number) or to text.
void Put(Bytes &file, const MemberTable &t, int64_t k, const char *name, int64_t v) {
    const Member *m = FindMember(t, name);
    ASSERT_NE(m, nullptr) << name;
    MemberSet(*m, file.data() + k * t.recsize, v);
}
void PutText(Bytes &file, const MemberTable &t, int64_t k, const char *name, const char *text) {
    const Member *m = FindMember(t, name);
    ASSERT_NE(m, nullptr) << name;
    std::memset(file.data() + k * t.recsize + m->off, 0, m->width);
    std::memcpy(file.data() + k * t.recsize + m->off, text, std::strlen(text));
}

// Two data sets below a temporary directory: "live" and its backup "old", the same
// four players, owners and accounts to start with.
class Backup : public ::testing::Test {
  public:
    void SetUp() override {
        ClearJournal();
        for (const char *set : {"live", "old"}) {
            dir.Write(std::string(set) + "/player/users.dat", PlayerFile(4));
            dir.Write(std::string(set) + "/player/items.dun", ItemsFile(4));
            dir.Write(std::string(set) + "/player/bank.dat", BankFile(4));
        }
    }
    std::string P(const std::string &set, const char *file) const {
        return (dir.path / set / "player" / file).string();
    }
    Bytes Read(const std::string &set, const char *file) const { return ReadBytes(P(set, file)); }
    void Write(const std::string &set, const char *file, const Bytes &b) const {
        dir.Write(set + "/player/" + file, b);
    }
    Ran Diff(const ToolKind *only = nullptr, bool json = false) {
        return Capture([&] { return DiffSets("old", "live", only, json); });
    }
    Ran Restore(RestoreArgs r) {
        r.from = "old";
        r.dir = "live";
        return Capture([&] { return RestoreRecord(r); });
    }
    TempDir dir;
};

}  // namespace

// Each kind of member, changed in the live set, is one line "name: old's -> live's" in
// its record's block, codes and bits by name; equal sets print nothing and exit 0.
TEST_F(Backup, DiffShowsEachChangedMember) {
    EXPECT_EQ(Diff().rc, EXIT_DONE);
    EXPECT_EQ(Diff().out, "");

    struct Case {
        const char *file;
        const MemberTable &t;
        int64_t k;
        std::function<void(Bytes &)> change;
        std::string block;
    };
    const Case cases[] = {
        {"users.dat", UserMembers(), 2,
         [](Bytes &b) {
             Put(b, UserMembers(), 2, "data.gold", 5000);
             Put(b, UserMembers(), 2, "data.class", 4);
         },
         "live/player/users.dat #2 \"Player2\"\n"
         "    data.class: 3 (Monk) -> 4 (Mage)\n"
         "    data.gold: 1234 -> 5000\n"},
        {"users.dat", UserMembers(), 1,
         [](Bytes &b) { PutText(b, UserMembers(), 1, "name", "Belak"); },
         "live/player/users.dat #1 \"Belak\"\n"
         "    name: \"Player1\" -> \"Belak\"\n"},
        {"users.dat", UserMembers(), 3,
         [](Bytes &b) { b[3 * 144 + 2 + 20] = 'q'; },  // after the name's NUL
         "live/player/users.dat #3 \"Player3\"\n"
         "    name: \"Player3\" -> \"Player3\" (the bytes after the text differ)\n"},
        {"items.dun", ItemMembers(), 0,
         [](Bytes &b) {
             Put(b, ItemMembers(), 0, "so.4.wear_flag", 2049);
             Put(b, ItemMembers(), 0, "so.4.obj_type", 5);
             Put(b, ItemMembers(), 0, "so.4.cost", -7);
         },
         "live/player/items.dun #0 \"Owner0\"\n"
         "    so.4.obj_type: 0 -> 5 (1 Handed Weapon)\n"
         "    so.4.wear_flag: 0 (Non-Wearable) -> 2049 (Takeable|Hold)\n"
         "    so.4.cost: 0 -> -7\n"},
        {"bank.dat", BankMembers(), 3, [](Bytes &b) { Put(b, BankMembers(), 3, "loan", 1); },
         "live/player/bank.dat #3 \"Player3\"\n"
         "    loan: 2003 -> 1\n"},
    };
    for (const Case &c : cases) {
        SetUp();
        Bytes b = Read("live", c.file);
        c.change(b);
        Write("live", c.file, b);
        const Ran r = Diff();
        EXPECT_EQ(r.rc, EXIT_FOUND) << c.block << r.err;
        EXPECT_EQ(r.out, c.block);
    }
}

// JSON: one object per differing record, with the names of codes and bits.
TEST_F(Backup, DiffAsJson) {
    Bytes b = Read("live", "users.dat");
    Put(b, UserMembers(), 2, "data.class", 4);
    Write("live", "users.dat", b);
    const Ran r = Diff(Kind("users"), true);
    EXPECT_EQ(r.rc, EXIT_FOUND);
    EXPECT_EQ(r.out,
              "{\"file\":\"users\",\"path\":\"live/player/users.dat\",\"index\":2,\"name\":"
              "\"Player2\",\"changes\":[{\"member\":\"data.class\",\"old\":3,\"old_name\":"
              "\"Monk\",\"new\":4,\"new_name\":\"Mage\"}]}\n");
}

// Records that one side holds past the other's end are one line for the run (a lone
// record with its name); a file missing on one side is an error naming it, on both sides
// nothing; the other files are still compared.
TEST_F(Backup, DiffOfOtherLengthsAndMissingFiles) {
    struct Case {
        const char *what;
        std::function<void(Backup &)> make;
        int rc;
        std::string out, err;
    };
    const Case cases[] = {
        {"the live set has a player more",
         [](Backup &t) { t.Write("live", "users.dat", PlayerFile(5)); }, EXIT_FOUND,
         "live/player/users.dat #4 \"Player4\": only in live/player/users.dat\n", ""},
        {"the backup has three players more",
         [](Backup &t) { t.Write("old", "users.dat", PlayerFile(7)); }, EXIT_FOUND,
         "live/player/users.dat #4 to #6 (3 records): only in old/player/users.dat\n", ""},
        {"the live set's bank file is gone",
         [](Backup &t) {
             std::remove(t.P("live", "bank.dat").c_str());
             Bytes b = t.Read("live", "users.dat");
             Put(b, UserMembers(), 0, "data.level", 9);
             t.Write("live", "users.dat", b);
         },
         EXIT_TROUBLE, "live/player/users.dat #0 \"Player0\"\n    data.level: 5 -> 9\n",
         "qeltool: diff: live/player/bank.dat: no such file (old/player/bank.dat is there)\n"},
        {"the live file ends in a partial record",
         [](Backup &t) {
             Bytes b = t.Read("live", "users.dat");
             b.insert(b.end(), 20, 0x41);
             t.Write("live", "users.dat", b);
         },
         EXIT_FOUND, "",
         "qeltool: diff: the partial records at the ends differ: 0 bytes in "
         "old/player/users.dat, 20 in live/player/users.dat\n"},
        {"both files end in the same partial record",
         [](Backup &t) {
             for (const char *set : {"live", "old"}) {
                 Bytes b = t.Read(set, "users.dat");
                 b.insert(b.end(), 20, 0x41);
                 t.Write(set, "users.dat", b);
             }
         },
         EXIT_DONE, "", ""},
        {"the backup has a player and the start of another more",
         [](Backup &t) {
             Bytes b = PlayerFile(6);
             b.resize(b.size() - 30);
             t.Write("old", "users.dat", b);
         },
         EXIT_FOUND, "live/player/users.dat #4 \"Player4\": only in old/player/users.dat\n",
         "qeltool: diff: the partial records at the ends differ: " +
             std::to_string(UserMembers().recsize - 30) +
             " bytes in old/player/users.dat, 0 in live/player/users.dat\n"},
        {"neither set has a bank file",
         [](Backup &t) {
             std::remove(t.P("live", "bank.dat").c_str());
             std::remove(t.P("old", "bank.dat").c_str());
         },
         EXIT_DONE, "", ""},
    };
    for (const Case &c : cases) {
        SetUp();
        c.make(*this);
        const Ran r = Diff();
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    // With nothing to compare at all (two mistyped directories, say) it is an error.
    const Ran r = Diff(Kind("bank"));
    EXPECT_EQ(r.rc, EXIT_TROUBLE);
    EXPECT_EQ(r.err, "qeltool: diff: neither old nor live holds player/bank.dat\n");
}

// Restore whole or by members: the change lines, the bytes written (and with --dry-run
// none), the name check and --force, a missing record.
TEST_F(Backup, RestoreWholeOrByMembers) {
    // The live set after the damage: owner 2's slot 3 changed in two members and slot 5
    // in one; player 1 renamed (a backup from before the index was reused).
    Bytes items = Read("live", "items.dun");
    Put(items, ItemMembers(), 2, "so.3.cost", 1);
    Put(items, ItemMembers(), 2, "so.3.weight", 9);
    Put(items, ItemMembers(), 2, "so.5.worn_out", 3);
    Bytes users = Read("live", "users.dat");
    PutText(users, UserMembers(), 1, "name", "Belak");
    Put(users, UserMembers(), 1, "data.gold", 7);

    struct Case {
        const char *what;
        const ToolKind *t;
        int64_t index;
        std::vector<std::string> members;
        bool dry_run, force;
        int rc;
        std::string out;
        std::vector<std::string> restored;  // members whose backup value must now be there
    };
    const Case cases[] = {
        {"whole record",
         Kind("items"),
         2,
         {},
         false,
         false,
         EXIT_DONE,
         "so.3.weight: 9 -> 0\nso.3.cost: 1 -> 0\nso.5.worn_out: 3 -> 0\n",
         {"so.3.weight", "so.3.cost", "so.5.worn_out"}},
        {"a whole slot",
         Kind("items"),
         2,
         {"so.3"},
         false,
         false,
         EXIT_DONE,
         "so.3.weight: 9 -> 0\nso.3.cost: 1 -> 0\n",
         {"so.3.weight", "so.3.cost"}},
        {"one member of a slot",
         Kind("items"),
         2,
         {"so[5].worn_out"},
         false,
         false,
         EXIT_DONE,
         "so.5.worn_out: 3 -> 0\n",
         {"so.5.worn_out"}},
        {"dry run",
         Kind("items"),
         2,
         {},
         true,
         false,
         EXIT_DONE,
         "so.3.weight: 9 -> 0\nso.3.cost: 1 -> 0\nso.5.worn_out: 3 -> 0\n",
         {}},
        {"another name", Kind("users"), 1, {"data.gold"}, false, false, EXIT_FOUND, "", {}},
        {"a bank account of another player", Kind("bank"), 1, {}, false, false, EXIT_FOUND, "", {}},
        {"another name, forced",
         Kind("users"),
         1,
         {"data.gold"},
         false,
         true,
         EXIT_DONE,
         "data.gold: 7 -> 1234\n",
         {"data.gold"}},
        {"no such record", Kind("items"), 4, {}, false, false, EXIT_FOUND, "", {}},
    };
    for (const Case &c : cases) {
        SetUp();
        Write("live", "items.dun", items);
        Write("live", "users.dat", users);
        Bytes bank = Read("live", "bank.dat");
        Put(bank, BankMembers(), 1, "balance", 5);
        Write("live", "bank.dat", bank);
        const MemberTable &t = *c.t->members;
        const char *file = c.t == Kind("users")   ? "users.dat"
                           : c.t == Kind("items") ? "items.dun"
                                                  : "bank.dat";
        const Bytes before = Read("live", file), old = Read("old", file);
        RestoreArgs a;
        a.kind = c.t;
        a.index = c.index;
        a.members = c.members;
        a.dry_run = c.dry_run;
        a.force = c.force;
        const Ran r = Restore(a);
        EXPECT_EQ(r.rc, c.rc) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        const Bytes after = Read("live", file);
        if (c.restored.empty()) {
            EXPECT_EQ(after, before) << c.what << ": nothing written";
            continue;
        }
        Bytes want = before;
        for (const std::string &n : c.restored) {
            const Member &m = *FindMember(t, n);
            const size_t at = static_cast<size_t>(c.index) * t.recsize + m.off;
            std::copy(old.begin() + static_cast<long>(at),
                      old.begin() + static_cast<long>(at + m.width),
                      want.begin() + static_cast<long>(at));
        }
        EXPECT_EQ(after, want) << c.what;
    }
}

// The refusals name both names and both files; the bank's check uses the players' names.
TEST_F(Backup, RestoreRefusalsSayWhy) {
    Bytes users = Read("live", "users.dat");
    PutText(users, UserMembers(), 1, "name", "Belak");
    Write("live", "users.dat", users);
    Bytes bank = Read("live", "bank.dat");
    Put(bank, BankMembers(), 1, "balance", 5);
    Write("live", "bank.dat", bank);
    RestoreArgs a;
    a.kind = Kind("bank");
    a.index = 1;
    Ran r = Restore(a);
    EXPECT_EQ(r.rc, EXIT_FOUND);
    EXPECT_EQ(r.err,
              "qeltool: restore: record 1 is the account of \"Belak\" in live/player/users.dat "
              "but of \"Player1\" in old/player/users.dat; nothing written (--force restores "
              "anyway)\n");
    a.index = 9;
    a.force = true;
    r = Restore(a);
    EXPECT_EQ(r.rc, EXIT_FOUND);
    EXPECT_EQ(r.err,
              "qeltool: restore: old/player/bank.dat: no record 9 (the file holds 4); nothing "
              "written\n");
}

// --name finds the one record of that name in the live set (any case); several or none is
// an error listing what was found.
TEST_F(Backup, RestoreByName) {
    Bytes users = Read("live", "users.dat");
    Put(users, UserMembers(), 2, "data.gold", 1);
    PutText(users, UserMembers(), 3, "name", "Player10");
    Write("live", "users.dat", users);
    struct Case {
        const char *name;
        int rc;
        std::string out, err;
    };
    const Case cases[] = {
        {"player2", EXIT_DONE, "data.gold: 1 -> 1234\n", ""},
        {"Player", EXIT_FOUND, "",
         "qeltool: restore: live/player/users.dat has no record named 'Player'; names "
         "containing it: #0 Player0, #1 Player1, #2 Player2, #3 Player10\n"},
    };
    for (const Case &c : cases) {
        RestoreArgs a;
        a.kind = Kind("users");
        a.name = c.name;
        a.force = true;  // player 3 is Player10 live, Player3 in the backup
        const Ran r = Restore(a);
        EXPECT_EQ(r.rc, c.rc) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    PutText(users, UserMembers(), 0, "name", "PLAYER10");
    Write("live", "users.dat", users);
    RestoreArgs a;
    a.kind = Kind("users");
    a.name = "player10";
    const Ran r = Restore(a);
    EXPECT_EQ(r.rc, EXIT_FOUND);
    EXPECT_EQ(r.err,
              "qeltool: restore: live/player/users.dat has 2 records named 'player10': #0 "
              "PLAYER10, #3 Player10; give the index instead\n");
}

namespace {

// A stand-in for the game: just before restore reads its record again to write it, another
// program sets a member of it.
struct Interloper {
    static inline std::string file;
    static inline int64_t at = 0;
    static inline int reads = 0;
    static inline std::function<void()> act;
    static ssize_t Pread(int fd, void *buf, size_t n, off_t off) {
        if (OfJournal(fd)) return ::pread(fd, buf, n, off);
        char link[64], path[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t len = readlink(link, path, sizeof path - 1);
        if (len > 0 && std::string(path, static_cast<size_t>(len)) == file && off == at &&
            ++reads == 2 && act)
            act();
        return ::pread(fd, buf, n, off);
    }
};

}  // namespace

// Another program's change to other members is kept, to the same member it is a conflict
// (exit 1, nothing written); a restore is journaled, and undo takes it back.
TEST_F(Backup, RestoreBesideAWriterAndUndo) {
    Bytes users = Read("live", "users.dat");
    Put(users, UserMembers(), 2, "data.gold", 1);
    Put(users, UserMembers(), 2, "data.exp", 2);
    Write("live", "users.dat", users);
    const std::string live = std::filesystem::canonical(P("live", "users.dat")).string();
    static const SysIo io = {Interloper::Pread, nullptr, nullptr, nullptr,
                             nullptr,           nullptr, nullptr};
    struct Case {
        const char *what;
        const char *member;  // the member the other program sets to 99
        int rc;
        int64_t gold, exp, level;  // player 2 afterwards
    };
    const Case cases[] = {
        {"the same member", "data.gold", EXIT_FOUND, 99, 2, 5},
        {"another member", "data.level", EXIT_DONE, 1234, 5678, 99},
    };
    for (const Case &c : cases) {
        Write("live", "users.dat", users);
        Interloper::file = live;
        Interloper::at = 2 * 144;
        Interloper::reads = 0;
        Interloper::act = [&] {
            Bytes b = ReadBytes(live);
            Put(b, UserMembers(), 2, c.member, 99);
            std::FILE *fp = std::fopen(live.c_str(), "r+b");
            ASSERT_NE(fp, nullptr);
            std::fwrite(b.data(), 1, b.size(), fp);
            std::fclose(fp);
        };
        SysSetIo(&io);
        RestoreArgs a;
        a.kind = Kind("users");
        a.index = 2;
        const Ran r = Restore(a);
        SysSetIo(nullptr);
        EXPECT_EQ(r.rc, c.rc) << c.what << ": " << r.err;
        const Bytes after = Read("live", "users.dat");
        const unsigned char *rec = after.data() + 2 * 144;
        EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.gold"), rec), c.gold) << c.what;
        EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.exp"), rec), c.exp) << c.what;
        EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.level"), rec), c.level) << c.what;
    }

    // The restore that went through is the journal's one entry; undo puts the record back
    // as it was before it.
    const std::vector<JournalEntry> j = JournalNow();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].record, 2);
    Bytes restored = Read("live", "users.dat");
    const Ran u = Capture([&] { return UndoEntry((dir.path / "live").c_str(), 0, false, false); });
    EXPECT_EQ(u.rc, EXIT_DONE) << u.err;
    Bytes want = restored;
    std::copy(j[0].before.begin(), j[0].before.end(), want.begin() + 2 * 144);
    EXPECT_EQ(Read("live", "users.dat"), want);
    const unsigned char *rec = want.data() + 2 * 144;
    EXPECT_EQ(MemberGet(*FindMember(UserMembers(), "data.gold"), rec), 1);
}

// A restore is undone like any other write, also one that put back a value no screen or
// script writes: undo puts back what the file held, which the rules do not judge.
TEST_F(Backup, UndoOfARestoreOfMembersNothingElseWrites) {
    struct Case {
        const char *what;
        const ToolKind *t;
        const char *file, *member;
        int64_t item;  // slot 3's item number on both sides first (0: left empty)
    };
    const Case cases[] = {
        {"another item", Kind("items"), "items.dun", "so.3.item_nr", 0},
        {"a room", Kind("users"), "users.dat", "in_room", 0},
        {"a type beyond the names, same item", Kind("items"), "items.dun", "so.3.obj_type", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const MemberTable &t = *c.t->members;
        for (const char *set : {"live", "old"}) {
            Bytes b = Read(set, c.file);
            if (c.item) Put(b, t, 2, "so.3.item_nr", c.item);
            Write(set, c.file, b);
        }
        Bytes live = Read("live", c.file);
        Put(live, t, 2, c.member, 77);
        Write("live", c.file, live);
        RestoreArgs a;
        a.kind = c.t;
        a.index = 2;
        const Ran r = Restore(a);
        EXPECT_EQ(r.rc, EXIT_DONE) << r.err;
        EXPECT_NE(Read("live", c.file), live);
        const std::string set = (dir.path / "live").string();
        const Ran u = Capture([&] { return UndoEntry(set.c_str(), 0, false, false); });
        EXPECT_EQ(u.rc, EXIT_DONE) << u.err;
        EXPECT_NE(u.out.find(c.member), std::string::npos) << u.out;
        EXPECT_EQ(Read("live", c.file), live);
    }
}
