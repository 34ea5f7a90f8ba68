// The journal kept only where the user alone controls it, ids unique whatever its lines
// hold, its lines read streaming, and history and undo trusting no entry blindly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "harness.h"
#include "iofix.h"
#include "tools/history.h"
#include "tools/kinds.h"
#include "tools/sample.h"
#include "tools/tool.h"

namespace fs = std::filesystem;
using qeltest::AppendEntry;
using qeltest::ClearJournal;
using qeltest::ReadJournal;
using qeltest::StateHomeDir;
using qeltest::TempDir;

namespace {

// Reads byte for byte, so a missing newline or a stray byte shows up in a comparison. A file that
// cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string &path) {
    std::ifstream i(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>()};
}

// Replaces the file unless append is set. The stream closes on return, so a read straight
// afterwards sees the text.
void Spit(const std::string &path, const std::string &text, bool append = false) {
    std::ofstream o(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    o << text;
}

// One entry line as the journal writes it.
std::string EntryLine(int64_t id, const std::string &file, int64_t record,
                      const std::string &before, const std::string &after,
                      const std::string &extra = "") {
    // The extra text goes in right after the record number and must bring its own leading comma;
    // that is also how a test gives a field twice. Nothing is escaped, so the values must hold no
    // quotes or backslashes. The line ends in a newline, which callers cut off when they need the
    // bare text.
    return "{\"id\":" + std::to_string(id) + ",\"time\":\"2026-12-22T07:12:33Z\",\"user\":\"op\"," +
           "\"file\":\"" + file + "\",\"record\":" + std::to_string(record) + extra +
           ",\"before\":\"" + before + "\",\"after\":\"" + after + "\"}\n";
}

// The two images are equally long and differ only in their last byte, as an edit of one value
// would leave them. The id is not set here: JournalAppend fills it in.
JournalEntry Entry() {
    JournalEntry e;
    e.file = "/srv/game/player/users.dat";
    e.record = 1;
    e.before = {1, 2, 3};
    e.after = {1, 2, 4};
    return e;
}

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearJournal();
        dir = StateHomeDir() + "/qeleditor";
        path = dir + "/journal.jsonl";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        ClearJournal();
    }
    // Makes the journal's folder with the given lines, as a crash or a person left them.
    void Plant(const std::string &text) {
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        Spit(path, text);
        ::chmod(path.c_str(), 0600);
    }
    int64_t Append(std::string &why) {
        JournalEntry e = Entry();
        EXPECT_EQ(AppendEntry(e, why), 0) << why;
        return e.id;
    }
    std::string dir, path;
};

TEST_F(JournalTest, IsRefusedUnlessTheUsersAlone) {
    struct Row {
        const char *name;
        std::function<void(const std::string &dir, const std::string &path)> plant;
        const char *why;  // in the message, after the path it names
        bool dir_named;   // the message names the folder, not the file
    } rows[] = {
        {"folder others may write to", [](auto &d, auto &) { ::chmod(d.c_str(), 0777); },
         "others may write to it", true},
        {"file others may write to", [](auto &, auto &p) { ::chmod(p.c_str(), 0666); },
         "others may write to it", false},
        {"journal a symbolic link",
         [](auto &d, auto &p) {
             fs::remove(p);
             Spit(d + "/elsewhere", "");
             fs::create_symlink(d + "/elsewhere", p);
         },
         "a symbolic link", false},
        {"folder a symbolic link",
         [](auto &d, auto &) {
             fs::rename(d, d + ".real");
             fs::create_directory_symlink(d + ".real", d);
         },
         "a symbolic link", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Plant(EntryLine(4, "/g/player/users.dat", 0, "00", "01"));
        r.plant(dir, path);
        const std::string before = Slurp(path);
        std::string why;
        JournalEntry e = Entry();
        EXPECT_EQ(AppendEntry(e, why), EPERM);
        const std::string named = r.dir_named ? dir : path;
        EXPECT_EQ(why.rfind(named + ": ", 0), 0u) << why;
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        std::vector<JournalEntry> all;
        int bad = 0;
        why.clear();
        EXPECT_EQ(ReadJournal(all, bad, why), EPERM) << "read a journal it cannot trust";
        EXPECT_TRUE(all.empty());
        EXPECT_EQ(Slurp(path), before) << "wrote into a journal it cannot trust";
        std::error_code ec;
        if (fs::is_symlink(dir)) {
            fs::remove(dir);
            fs::rename(dir + ".real", dir);
        }
        fs::remove_all(dir, ec);
    }
}

// The folders above the journal's own may belong to root or the user and be writable by
// no one else unless they have the sticky bit; a symbolic link on the way is followed when
// it and the folders it leads to pass the same test.
TEST_F(JournalTest, FoldersAboveItPassTheStrictModesTest) {
    const std::string base = StateHomeDir() + "/above";
    const uid_t other = 4321;  // a uid that is neither root nor the user
    struct Row {
        const char *name;
        std::function<void(const std::string &b)> make;
        const char *state;  // XDG_STATE_HOME below base
        int code;
        const char *named;  // below base, in the message, with...
        const char *why;
        bool chowns;  // needs to give a file to another uid
    } rows[] = {
        {"a folder others may write to", [](auto &b) { ::chmod((b + "/ww").c_str(), 0777); }, "ww",
         EPERM, "ww", "others may write to it and it has no sticky bit", false},
        {"a folder the group may write to", [](auto &b) { ::chmod((b + "/ww").c_str(), 0775); },
         "ww", EPERM, "ww", "others may write to it and it has no sticky bit", false},
        {"a folder everyone may write to, sticky",
         [](auto &b) { ::chmod((b + "/ww").c_str(), 01777); }, "ww", 0, "", "", false},
        {"a folder of another uid",
         [&](auto &b) { EXPECT_EQ(::chown((b + "/ww").c_str(), other, other), 0); }, "ww/state",
         EPERM, "ww", "it belongs to uid 4321, neither root nor you", true},
        {"a link of root's or yours",
         [](auto &b) { fs::create_directory_symlink(b + "/ww", b + "/home"); }, "home/state", 0, "",
         "", false},
        {"a relative link", [](auto &b) { fs::create_directory_symlink("ww", b + "/home"); },
         "home/state", 0, "", "", false},
        {"a link to a link",
         [](auto &b) {
             fs::create_directory_symlink("ww", b + "/l1");
             fs::create_directory_symlink(b + "/l1", b + "/home");
         },
         "home/state", 0, "", "", false},
        {"a link of another uid",
         [&](auto &b) {
             fs::create_directory_symlink(b + "/ww", b + "/home");
             EXPECT_EQ(::lchown((b + "/home").c_str(), other, other), 0);
         },
         "home/state", EPERM, "home", "a symbolic link that belongs to uid 4321", true},
        {"a link to a folder of another uid",
         [&](auto &b) {
             EXPECT_EQ(::chown((b + "/ww").c_str(), other, other), 0);
             fs::create_directory_symlink(b + "/ww", b + "/home");
         },
         "home/state", EPERM, "ww", "it belongs to uid 4321", true},
        {"a link to a folder others may write to",
         [](auto &b) {
             ::chmod((b + "/ww").c_str(), 0777);
             fs::create_directory_symlink(b + "/ww", b + "/home");
         },
         "home/state", EPERM, "ww", "others may write to it", false},
        {"links in a loop",
         [](auto &b) {
             fs::create_directory_symlink("l2", b + "/l1");
             fs::create_directory_symlink("l1", b + "/l2");
         },
         "l1/state", ELOOP, "l", "cannot follow", false},
    };
    std::string skipped;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.chowns && ::geteuid() != 0) {
            skipped += std::string(skipped.empty() ? "" : ", ") + r.name;
            continue;
        }
        fs::remove_all(base);
        fs::create_directories(base + "/ww");
        ::chmod(base.c_str(), 0755);
        ::chmod((base + "/ww").c_str(), 0755);
        r.make(base);
        setenv("XDG_STATE_HOME", (base + "/" + r.state).c_str(), 1);
        std::string why;
        JournalEntry e = Entry();
        EXPECT_EQ(AppendEntry(e, why), r.code) << why;
        if (r.code == EPERM) {
            EXPECT_EQ(why.rfind(base + "/" + r.named + ": ", 0), 0u) << why;
        } else if (r.code) {
            EXPECT_NE(why.find(base + "/" + r.named), std::string::npos) << why;
        }
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        // The journal lies where the links lead, in a folder of its own.
        EXPECT_EQ(fs::exists(base + "/ww/state/qeleditor/journal.jsonl") ||
                      fs::exists(base + "/ww/qeleditor/journal.jsonl"),
                  r.code == 0);
    }
    fs::remove_all(base);
    if (!skipped.empty()) GTEST_SKIP() << "only root can give files to another uid: " << skipped;
}

TEST_F(JournalTest, ReadableByOthersIsMadePrivateAndADirectoryIsNamed) {
    Plant("");
    ::chmod(dir.c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    std::string why;
    EXPECT_EQ(Append(why), 1);
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    fs::remove(path);
    fs::create_directory(path);
    JournalEntry e = Entry();
    EXPECT_EQ(AppendEntry(e, why), EISDIR);
    EXPECT_EQ(why, path + " is a folder, not the journal: Is a directory");
}

TEST_F(JournalTest, NewFoldersAreMadePrivate) {
    const std::string deep = StateHomeDir() + "/a/b";
    setenv("XDG_STATE_HOME", deep.c_str(), 1);
    std::string why;
    JournalEntry e = Entry();
    ASSERT_EQ(AppendEntry(e, why), 0) << why;
    struct stat st;
    for (const std::string &d : {StateHomeDir() + "/a", deep, deep + "/qeleditor"}) {
        ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
    fs::remove_all(StateHomeDir() + "/a");
}

// The next id is one past the largest the journal holds, however its lines came to be.
TEST_F(JournalTest, IdsAreNeverReused) {
    // These are built at run time, so the rows below cannot hold them as plain literals. A null
    // text in a row stands for these lines joined in the order 5, 9, 3.
    const std::string e5 = EntryLine(5, "/g/player/users.dat", 0, "00", "01");
    const std::string e9 = EntryLine(9, "/g/player/users.dat", 0, "00", "01");
    const std::string e3 = EntryLine(3, "/g/player/users.dat", 0, "00", "01");
    struct Row {
        const char *name, *text;
        // The id that the first append must get. For 5, 9, 3 it is 10, where looking only at the
        // last line would give 4. The cut line still counts its 12 and gives 13, as that id may
        // have been handed out. Garbage holds no id, so counting starts at 1.
        int64_t next;
    } rows[] = {
        {"empty", "", 1},
        {"ids out of order", nullptr, 10},
        {"a line cut short", "{\"id\":12,\"time\":\"2026-12-2", 13},
        {"an outcome last", nullptr, 10},
        {"garbage", "not json\n\n{\"x\":1}\n", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = r.text ? r.text : e5 + e9 + e3;
        // The outcome names entry 3 but has no id of its own, so the next id stays 10.
        if (std::string(r.name) == "an outcome last")
            text += "{\"outcome_of\":3,\"outcome\":\"not written\",\"reason\":\"x\"}\n";
        Plant(text);
        std::string why;
        EXPECT_EQ(Append(why), r.next);
        // The second append must count the first one's entry.
        EXPECT_EQ(Append(why), r.next + 1);
        // A line cut short is ended before the next entry, which starts a line of its own.
        const std::string now = Slurp(path);
        // What was there before stays as a prefix: appending never rewrites or tidies older lines,
        // not even garbage.
        EXPECT_EQ(now.compare(0, text.size(), text), 0);
        if (!text.empty() && text.back() != '\n') {
            EXPECT_EQ(now[text.size()], '\n');
        }
        // The id noted beside the journal is checked against the journal: lines added by
        // hand (or by a program that did not note them) still count.
        Spit(path, EntryLine(40, "/g/player/users.dat", 0, "00", "01"), true);
        // In the cut line row the two appends took 13 and 14, so a noted id of 15 would be behind
        // the 40 just added. The journal wins and gives 41.
        EXPECT_EQ(Append(why), 41);
        // With the note gone, the id has to be worked out from the journal alone, where 41 is now
        // the largest.
        fs::remove(dir + "/journal.next");
        EXPECT_EQ(Append(why), 42);
        fs::remove_all(dir);
    }
}

// The note beside the journal keeps the ids it gave out from being given again, however
// the journal came to hold fewer lines.
TEST_F(JournalTest, IdsNeverRestartBelowTheNote) {
    const std::string note = "/journal.next";
    struct Row {
        const char *name;
        std::function<void(const std::string &dir, const std::string &path)> change;
        int64_t next;
    } rows[] = {
        {"the journal emptied", [](auto &, auto &p) { Spit(p, ""); }, 4},
        {"the journal removed", [](auto &, auto &p) { fs::remove(p); }, 4},
        {"an older journal put back",
         [](auto &, auto &p) {
             const std::string text = EntryLine(1, "/g/player/users.dat", 0, "00", "01");
             fs::remove(p);
             Spit(p, text);
             ::chmod(p.c_str(), 0600);
         },
         4},
        {"the note damaged", [&](auto &d, auto &) { Spit(d + note, "x 1 2\n"); }, 4},
        {"the note past the last id",
         [&](auto &d, auto &) { Spit(d + note, "9223372036854775808 0 0\n"); }, 4},
        {"the note and the journal emptied",
         [&](auto &d, auto &p) {
             fs::remove(d + note);
             Spit(p, "");
         },
         1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Plant("");
        std::string why;
        for (int64_t id = 1; id <= 3; id++) EXPECT_EQ(Append(why), id);
        r.change(dir, path);
        EXPECT_EQ(Append(why), r.next);
        fs::remove_all(dir);
    }
}

// Ids are 63-bit numbers with room for the next: a line naming more is refused, and a
// journal whose ids are used up takes no entry (never an id that wraps around).
TEST_F(JournalTest, IdsStayWithin63Bits) {
    auto line = [](const std::string &id) {
        return "{\"id\":" + id + EntryLine(1, "/g/player/users.dat", 0, "00", "01").substr(7);
    };
    const std::string last = line(std::to_string(JOURNAL_MAX_ID - 1));
    struct Row {
        const char *name;
        std::string text;
        size_t batch;   // entries appended together
        int code;       // JournalAdd's result
        int64_t first;  // the batch's first id when written
        int bad;        // lines that cannot be read afterwards
    } rows[] = {
        {"room for one", last, 1, 0, JOURNAL_MAX_ID, 0},
        {"no room for two", last, 2, EOVERFLOW, 0, 0},
        {"used up", line(std::to_string(JOURNAL_MAX_ID)), 1, EOVERFLOW, 0, 0},
        {"an id leaving none to follow", line("9223372036854775807"), 1, 0, 1, 1},
        {"an id beyond 63 bits", line("99999999999999999999"), 1, 0, 1, 1},
        {"an outcome beyond the last id",
         line("5") + "{\"outcome_of\":5,\"through\":9223372036854775807,\"outcome\":\"written\"}\n",
         1, 0, 6, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Plant(r.text);
        Journal j;
        std::string holder, why;
        ASSERT_EQ(JournalOpen(j, nullptr, holder, why), 0) << why;
        std::vector<JournalEntry> es(r.batch, Entry());
        EXPECT_EQ(JournalAdd(j, es.data(), es.size(), why), r.code) << why;
        JournalClose(j);
        if (r.code) {
            EXPECT_NE(why.find("its ids are used up"), std::string::npos) << why;
            EXPECT_EQ(Slurp(path), r.text) << "an entry was written";
        } else {
            EXPECT_EQ(es[0].id, r.first);
        }
        std::vector<JournalEntry> all;
        int bad = 0;
        EXPECT_EQ(ReadJournal(all, bad, why), 0) << why;
        EXPECT_EQ(bad, r.bad);
        for (const JournalEntry &e : all) EXPECT_LE(e.id, JOURNAL_MAX_ID);
        fs::remove_all(dir);
    }
}

TEST_F(JournalTest, ParseChecksEveryLine) {
    const std::string ok = EntryLine(2, "/g/player/users.dat", 1, "0a0b", "0a0c");
    const std::string body = ok.substr(0, ok.size() - 1);
    struct Row {
        std::string line;
        int kind;
        const char *why;
    } rows[] = {
        {body, JOURNAL_LINE_ENTRY, ""},
        {"{\"outcome_of\":2,\"outcome\":\"not written\",\"reason\":\"disk full\"}",
         JOURNAL_LINE_OUTCOME, ""},
        {EntryLine(2, "/g/player/users.dat", 1, "0a0", "0a0c"), JOURNAL_LINE_BAD, "not hex"},
        {EntryLine(2, "/g/player/users.dat", 1, "0a0x", "0a0c"), JOURNAL_LINE_BAD, "not hex"},
        {EntryLine(2, "/g/player/users.dat", 1, "0a", "0a0c"), JOURNAL_LINE_BAD, "differ"},
        {EntryLine(2, "/g/player/users.dat", 1, "0a", "0b", ",\"record\":3"), JOURNAL_LINE_BAD,
         "\"record\" is given twice"},
        {EntryLine(2, "/g/player/users.dat", 1, "0a", "0b", ",\"undoes\":01"), JOURNAL_LINE_BAD,
         "leading zero"},
        {EntryLine(2, "/g/player/users.dat", 1, "0a", "0b", ",\"x\":{\"y\":1}"), JOURNAL_LINE_BAD,
         "nested"},
        {"{\"id\":2,\"file\":\"/g/player/users.dat\",\"record\":1}", JOURNAL_LINE_BAD,
         "no \"before\""},
        {"{\"id\":-2" + body.substr(7), JOURNAL_LINE_BAD, "not a whole number"},
        {"{\"id\":9223372036854775807" + body.substr(7), JOURNAL_LINE_BAD,
         "\"id\" 9223372036854775807 leaves no id to follow it"},
        {"{\"id\":9223372036854775808" + body.substr(7), JOURNAL_LINE_BAD,
         "not a whole number of 63 bits"},
        {"{\"outcome_of\":9223372036854775807,\"outcome\":\"written\"}", JOURNAL_LINE_BAD,
         "leaves no id to follow it"},
        {body + " x", JOURNAL_LINE_BAD, "more after"},
        // Another data set's entry is passed over at its name, whatever follows.
        {EntryLine(2, "/other/player/users.dat", 1, "zz", "0"), JOURNAL_LINE_OTHER, ""},
    };
    const std::function<bool(const std::string &)> want = [](const std::string &f) {
        return f.rfind("/g/", 0) == 0;
    };
    for (const Row &r : rows) {
        std::string line = r.line;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        JournalEntry e;
        std::string why;
        EXPECT_EQ(JournalParse(line, e, why, &want), r.kind) << line << ": " << why;
        EXPECT_NE(why.find(r.why), std::string::npos) << line << ": " << why;
    }
}

// A line far longer than any entry is stepped over as it is read, the buffer staying
// small, and the lines around it are read whole.
TEST_F(JournalTest, LinesAreReadInBoundedMemory) {
    const std::string a = EntryLine(1, "/g/player/users.dat", 0, "00", "01");
    const std::string b = EntryLine(2, "/g/player/users.dat", 0, "00", "01");
    // Four lines: an entry, one over three times the limit, another entry, and a tail without a
    // newline. The middle one cannot fit in the buffer however it falls across the reads.
    Plant(a + std::string(3 * JOURNAL_MAX_LINE + 17, 'x') + "\n" + b + "tail");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    JournalLines lines(fd);
    struct Want {
        // An overlong line still takes its number, so later messages name the right line, but its
        // text comes back empty.
        int64_t number;
        bool too_long;
        std::string text;
    } want[] = {{1, false, a.substr(0, a.size() - 1)},
                {2, true, ""},
                {3, false, b.substr(0, b.size() - 1)},
                {4, false, "tail"}};
    for (const Want &w : want) {
        ASSERT_EQ(lines.Next(), 1) << w.number;
        EXPECT_EQ(lines.number, w.number);
        EXPECT_EQ(lines.too_long, w.too_long) << w.number;
        EXPECT_EQ(lines.line, w.text) << w.number;
        // Checked after every line, as the overlong one must not leave a grown buffer behind. The
        // allowance is one full line plus 64 KiB.
        EXPECT_LE(lines.Capacity(), JOURNAL_MAX_LINE + 65536);
    }
    // The offset is where the line last returned begins, here the tail. The 18 is the 17 extra
    // characters and the newline of the overlong line.
    EXPECT_EQ(lines.offset, static_cast<off_t>(a.size() + 3 * JOURNAL_MAX_LINE + 18 + b.size()));
    // The unended tail is handed out once, and after it comes the end of the file.
    EXPECT_EQ(lines.Next(), 0);
    ::close(fd);
}

// history and undo over planted and damaged journals of a sample data set.
class UndoTest : public JournalTest {
  protected:
    void SetUp() override {
        // The base fixture clears the journal and sets the paths first, so making the sample
        // starts from an empty one.
        JournalTest::SetUp();
        std::string msg;
        ASSERT_EQ(MakeSample("g", 4, 1, true, msg), EXIT_DONE) << msg;
        // Entries name their file by this absolute path with links resolved.
        users = fs::canonical("g/player/users.dat").string();
        const size_t n = UserMembers().recsize;
        std::vector<unsigned char> all(n * 4);
        std::ifstream i(users, std::ios::binary);
        i.read(reinterpret_cast<char *>(all.data()), static_cast<std::streamsize>(all.size()));
        // Records lie back to back and count from 0, so record 1 is the bytes from n up to 2n.
        rec1.assign(all.begin() + static_cast<long>(n), all.begin() + static_cast<long>(2 * n));
    }
    // Runs history or undo, returning the exit code with what it printed.
    int Run(std::function<int()> f, std::string &out, std::string &err) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Both streams are captured around this one call and both are collected again before
        // returning, so a test can look at messages and results apart.
        const int rc = f();
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string Hex(const std::vector<unsigned char> &b) { return HexOf(b.data(), b.size()); }
    std::vector<unsigned char> With(const char *member, int64_t v) {
        // Works on a copy: rec1 must stay equal to the record on disk, because tests use it as the
        // image an undo expects to find.
        std::vector<unsigned char> img = rec1;
        MemberSet(*FindMember(UserMembers(), member), img.data(), v);
        return img;
    }
    TempDir tmp;
    std::string users;
    std::vector<unsigned char> rec1;
};

TEST_F(UndoTest, RefusesEntriesItCannotTrust) {
    const std::string now = Hex(rec1);
    const std::string gold = Hex(With("data.gold", 777));
    std::vector<unsigned char> noname = rec1;
    const Member &name = *FindMember(UserMembers(), "name");
    std::memset(noname.data() + name.off, 0xFF, name.width);
    // The data set's file under a name that differs but by case, which it is not.
    std::string other = users;
    other.replace(other.rfind("/player/"), 8, "/PLAYER/");
    struct Row {
        const char *name;
        std::string line;
        bool force;
        int code;
        const char *err;
        bool written;
    } rows[] = {
        {"wrong-length images", EntryLine(1, users, 2, std::string(50, '0'), std::string(50, '1')),
         false, EXIT_TROUBLE, "its images are 25 bytes, but a record of", false},
        {"bad hex", EntryLine(1, users, 1, gold, now.substr(0, now.size() - 1) + "g"), false,
         EXIT_TROUBLE, "line 1: entry #1 cannot be read (an image is not hex text)", false},
        {"another file, at another path", EntryLine(1, other, 1, gold, now, ",\"dev\":1,\"ino\":2"),
         false, EXIT_FOUND, "is another file now; nothing written", false},
        // Renamed over since, as a game saves: the record is judged member by member.
        {"another file at the path", EntryLine(1, users, 1, gold, now, ",\"dev\":1,\"ino\":2"),
         false, EXIT_DONE, "was replaced since entry #1", true},
        // What the file held goes back whatever the rules say of new values.
        {"an old value outside the rules", EntryLine(1, users, 1, Hex(With("npc_nr", -1)), now),
         false, EXIT_DONE, "", true},
        {"an old text without its end", EntryLine(1, users, 1, Hex(noname), now), false, EXIT_DONE,
         "", true},
        {"a sound entry", EntryLine(1, users, 1, gold, now), false, EXIT_DONE, "", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Plant(r.line);
        const std::string before = Slurp(users);
        std::string out, err;
        EXPECT_EQ(Run([&] { return UndoEntry("g", 1, r.force, true); }, out, err), r.code) << err;
        EXPECT_NE(err.find(r.err), std::string::npos) << err;
        EXPECT_EQ(Slurp(users) != before, r.written) << err;
        Spit(users, before);
    }
}

// Undo takes back the members its entry changed, merged like a save into the record the
// file holds now: the game's changes to other members stay, the same members changed since
// are a conflict that --force writes over, and another player at the index is refused
// with or without --force (only --other-record writes onto it, naming both players).
TEST_F(UndoTest, PutsBackItsMembersIntoTheRecordAsItIsNow) {
    const Member &name = *FindMember(UserMembers(), "name");
    const std::string was(reinterpret_cast<const char *>(rec1.data() + name.off));
    auto with = [](std::vector<unsigned char> img, const char *member, int64_t v) {
        MemberSet(*FindMember(UserMembers(), member), img.data(), v);
        return img;
    };
    auto renamed = [&](std::vector<unsigned char> img) {
        std::memset(img.data() + name.off, 0, name.width);
        std::memcpy(img.data() + name.off, "Zed", 3);
        return img;
    };
    const std::vector<unsigned char> gold = With("data.gold", 777);
    struct Row {
        const char *name;
        std::vector<unsigned char> before, after, file;  // the entry's images, record 1 now
        bool force, other_record;
        int code;
        std::vector<unsigned char> result;  // record 1 afterwards
        std::vector<const char *> said;     // in stdout or stderr
    } rows[] = {
        {"the game changed other members",
         rec1,
         gold,
         with(with(gold, "data.exp", 4242), "in_room", 99),
         false,
         false,
         EXIT_DONE,
         with(with(rec1, "data.exp", 4242), "in_room", 99),
         {"data.gold: 777 -> ", "kept as changed since: data.exp, in_room"}},
        {"the same member changed since",
         rec1,
         gold,
         with(gold, "data.gold", 555),
         false,
         false,
         EXIT_FOUND,
         with(gold, "data.gold", 555),
         {"changed again since", "data.gold: 777 -> 555"}},
        {"the same member, --force",
         rec1,
         gold,
         with(with(gold, "data.gold", 555), "data.exp", 4242),
         true,
         false,
         EXIT_DONE,
         with(rec1, "data.exp", 4242),
         {"data.gold: 555 -> "}},
        {"another player at the index",
         rec1,
         gold,
         renamed(gold),
         false,
         false,
         EXIT_FOUND,
         renamed(gold),
         {"Record #1 is now Zed, not ", "--other-record"}},
        {"another player at the index, --force",
         rec1,
         gold,
         renamed(gold),
         true,
         false,
         EXIT_FOUND,
         renamed(gold),
         {"Record #1 is now Zed, not "}},
        {"another player at the index, --other-record",
         rec1,
         gold,
         renamed(with(gold, "data.exp", 4242)),
         false,
         true,
         EXIT_DONE,
         renamed(with(rec1, "data.exp", 4242)),
         {"--other-record: Record #1 is now Zed, not ", "written all the same"}},
        // A value out of the editor's range that the record held goes back as it was.
        {"an old value beyond the editor's range",
         with(rec1, "data.exp", 5000000),
         with(rec1, "data.exp", 12),
         with(with(rec1, "data.exp", 12), "data.gold", 9),
         false,
         false,
         EXIT_DONE,
         with(with(rec1, "data.exp", 5000000), "data.gold", 9),
         {"data.exp: 12 -> 5000000"}},
    };
    const size_t n = UserMembers().recsize;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Plant(EntryLine(1, users, 1, Hex(r.before), Hex(r.after)));
        const std::string kept = Slurp(users);
        std::string file = kept;
        file.replace(n, n, reinterpret_cast<const char *>(r.file.data()), n);
        Spit(users, file);
        std::string out, err;
        EXPECT_EQ(Run([&] { return UndoEntry("g", 1, r.force, true, Kinds(), r.other_record); },
                      out, err),
                  r.code)
            << out << err;
        const std::string now = Slurp(users);
        EXPECT_EQ(now.substr(n, n), std::string(r.result.begin(), r.result.end()));
        EXPECT_EQ(now.substr(0, n), kept.substr(0, n)) << "another record was written";
        for (const char *said : r.said)
            EXPECT_NE((out + err).find(said), std::string::npos) << said << "\n" << out << err;
        if (std::string(r.name).find("another player") != std::string::npos) {
            EXPECT_NE((out + err).find("Zed, not " + was), std::string::npos) << out << err;
        }
        Spit(users, kept);
    }
}

// Unreadable lines are named by number and hide nothing; undo chains of any length and
// entries that claim to undo each other are walked without recursion.
TEST_F(UndoTest, HistoryReadsAroundDamageAndLongChains) {
    const std::string now = Hex(rec1), gold = Hex(With("data.gold", 777));
    std::string text =
        EntryLine(1, users, 1, now, gold) + "garbage\n" +
        EntryLine(2, "/elsewhere/player/users.dat", 1, "zz", "zz") +
        EntryLine(3, users, 1, gold, now, ",\"undoes\":4") +
        EntryLine(4, users, 1, now, gold, ",\"undoes\":3") + EntryLine(1, users, 1, now, gold) +
        EntryLine(9223372036854775807, users, 1, now, gold) + "{\"id\":9,\"time\":\"20";
    Plant(text);
    std::string out, err;
    EXPECT_EQ(Run([] { return ShowHistory("g", false); }, out, err), EXIT_DONE);
    const std::string journal = path;
    EXPECT_NE(err.find(journal + " line 2: not a journal entry"), std::string::npos) << err;
    EXPECT_NE(err.find(journal + " line 6: entry #1 left out: its id was taken before, on line 1"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(journal + " line 7: entry #9223372036854775807 cannot be read (\"id\" "
                                 "9223372036854775807 leaves no id to follow it)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(journal + " line 8: entry #9 cannot be read"), std::string::npos) << err;
    EXPECT_EQ(err.find("line 3"), std::string::npos) << "another data set's entry was read";
    EXPECT_NE(out.find("#1  "), std::string::npos) << out;
    EXPECT_NE(out.find("#3  "), std::string::npos) << out;
    EXPECT_NE(out.find("#4  "), std::string::npos) << out;

    // A chain of undos walked on a thread with a small stack: a walk that recursed once per
    // link (16 bytes a call at the very least, far more in a real frame) would overflow it
    // long before the chain's end, so the chain need not be longer than the stack.
    constexpr size_t stack = 64 * 1024;
    constexpr int64_t chain = 2 * static_cast<int64_t>(stack / 16);
    static_assert(chain % 2 == 0, "the newest entry is an undo of an undo");
    auto on_small_stack = [](std::function<int()> f) {
        struct Call {
            std::function<int()> f;
            int rc = -1;
        } call{std::move(f)};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        EXPECT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
        pthread_t th;
        const int made = pthread_create(
            &th, &attr,
            [](void *p) -> void * {
                auto *c = static_cast<Call *>(p);
                c->rc = c->f();
                return nullptr;
            },
            &call);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(made, 0);
        if (made == 0) pthread_join(th, nullptr);
        return call.rc;
    };
    text = EntryLine(1, users, 1, now, gold);
    for (int64_t id = 2; id <= chain; id++)
        text += EntryLine(id, users, 1, id % 2 ? now : gold, id % 2 ? gold : now,
                          ",\"undoes\":" + std::to_string(id - 1));
    Plant(text);
    EXPECT_EQ(Run([&] { return on_small_stack([] { return ShowHistory("g", true); }); }, out, err),
              EXIT_DONE)
        << err;
    // Entry 1 is undone by 2, which is undone by 3, ...: the newest undo stands, so every
    // second entry counts as undone.
    EXPECT_NE(out.find("{\"id\":1,"), std::string::npos);
    EXPECT_NE(out.find("\"undoes\":" + std::to_string(chain - 1) + ",\"undone_by\":null"),
              std::string::npos);
    EXPECT_NE(out.find("\"undoes\":" + std::to_string(chain - 2) +
                       ",\"undone_by\":" + std::to_string(chain)),
              std::string::npos);
    EXPECT_EQ(Run([&] { return on_small_stack([] { return UndoEntry("g", 0, false, true); }); },
                  out, err),
              EXIT_FOUND)
        << err;
    EXPECT_NE(err.find("nothing to undo"), std::string::npos) << err;
}

// Another data set's outcome lines are passed over as its entries are: history's memory
// does not grow with them (here 80 MB of reasons), while this data set's outcomes still
// reach their entries.
TEST_F(UndoTest, HistoryKeepsNoOtherDataSetsOutcomes) {
    std::string text = EntryLine(1, users, 1, Hex(rec1), Hex(With("data.gold", 777)));
    const std::string reason(4000, 'r');
    for (int64_t id = 2; id <= 20001; id++)
        text += "{\"outcome_of\":" + std::to_string(id) +
                ",\"outcome\":\"not written\",\"reason\":\"" + reason + "\"}\n";
    text += "{\"outcome_of\":1,\"outcome\":\"not written\",\"reason\":\"disk full\"}\n";
    Plant(text);
    std::string out, err;
    EXPECT_EQ(Run([] { return ShowHistory("g", false); }, out, err), EXIT_DONE) << err;
    EXPECT_NE(out.find("(not written: disk full)"), std::string::npos) << out;
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer holds freed memory back, so the peak tells nothing";
#endif
    // The peak's growth, measured in a child of its own so that no earlier test's peak
    // hides it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(255);
        struct rusage before, after;
        ::getrusage(RUSAGE_SELF, &before);
        ShowHistory("g", false);
        ::getrusage(RUSAGE_SELF, &after);
        ::_exit(static_cast<int>(std::min<long>(254, (after.ru_maxrss - before.ru_maxrss) >> 10)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_LT(WEXITSTATUS(status), 16) << "MB of peak memory for history";
}

// A write that did not happen is named by the record as it stayed.
TEST_F(UndoTest, HistoryNamesANotWrittenEntryByTheRecordAsItStayed) {
    std::vector<unsigned char> renamed = rec1;
    const Member &name = *FindMember(UserMembers(), "name");
    // Zeroing the whole field first ends the new name after its three letters and leaves nothing
    // of the old one.
    std::memset(renamed.data() + name.off, 0, name.width);
    std::memcpy(renamed.data() + name.off, "Zed", 3);
    // The outcome line refers to entry 1 by id and says that its after image never reached the
    // file.
    Plant(EntryLine(1, users, 1, Hex(rec1), Hex(renamed)) +
          "{\"outcome_of\":1,\"outcome\":\"not written\",\"reason\":\"disk full\"}\n");
    std::string out, err;
    EXPECT_EQ(Run([] { return ShowHistory("g", false); }, out, err), EXIT_DONE) << err;
    // Reads the name up to its first zero byte. The listing must show this one and not Zed, which
    // was never stored.
    const std::string stayed(reinterpret_cast<const char *>(rec1.data() + name.off));
    EXPECT_NE(out.find("record 1 \"" + stayed + "\"  (not written: disk full)"), std::string::npos)
        << out << err;
}

// What a new file renamed over the one written made of a write is told after its
// confirmation and takes its place in history; undo without an ID passes over such a
// write (its edit was written again as a later entry, or is not in the file).
TEST_F(UndoTest, AWriteAFileRenamedOverCameAfterIsToldAndPassedOverByUndo) {
    const std::string was = Hex(With("data.gold", 500)), now = Hex(rec1);
    const std::string written = "{\"outcome_of\":1,\"outcome\":\"written\"}\n";
    auto then = [](const char *outcome, const char *reason) {
        return std::string("{\"outcome_of\":1,\"outcome\":\"") + outcome + "\",\"reason\":\"" +
               reason + "\"}\n";
    };
    struct Row {
        const char *what;
        std::string journal;
        const char *shown;  // in entry #1's history line
        const char *json;   // its outcome in JSON
        int undo;           // undo without an ID
    } rows[] = {
        {"written again as a later entry",
         EntryLine(1, users, 1, was, now) + written +
             then("replaced",
                  "the game replaced the file 40 ms later and the edit was written "
                  "again into the new file") +
             EntryLine(2, users, 1, was, now) + "{\"outcome_of\":2,\"outcome\":\"written\"}\n",
         "(replaced: the game replaced the file 40 ms later and the edit was written again into "
         "the new file)",
         "replaced", EXIT_DONE},
        {"not saved", EntryLine(1, users, 1, was, now) + written + then("not saved", "reason x"),
         "(not saved: reason x)", "not saved", EXIT_FOUND},
        {"a write not written stays so",
         EntryLine(1, users, 1, was, now) + then("not written", "disk full") +
             then("replaced", "reason y"),
         "(not written: disk full)", "not written", EXIT_FOUND},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Plant(r.journal);
        std::string out, err;
        EXPECT_EQ(Run([] { return ShowHistory("g", false); }, out, err), EXIT_DONE) << err;
        const std::string first = out.substr(0, out.find('\n'));
        EXPECT_NE(first.find(r.shown), std::string::npos) << out;
        EXPECT_EQ(Run([] { return ShowHistory("g", true); }, out, err), EXIT_DONE) << err;
        EXPECT_NE(out.substr(0, out.find('\n')).find(std::string("\"outcome\":\"") + r.json + "\""),
                  std::string::npos)
            << out;
        // The undo takes back entry #2 where there is one; entry #1 never.
        EXPECT_EQ(Run([] { return UndoEntry("g", 0, false, true, Kinds(), 0); }, out, err), r.undo)
            << err;
        if (r.undo == EXIT_DONE) {
            EXPECT_NE(out.find("undid #2"), std::string::npos) << out;
            EXPECT_EQ(Run([] { return UndoEntry("g", 0, false, true, Kinds(), 0); }, out, err),
                      EXIT_FOUND);
        }
        EXPECT_NE(err.find("nothing to undo"), std::string::npos) << err;
    }
}

}  // namespace
