// qeltool sql's tables over a sample data set: every column of every table against dump's
// CSV of the same file, the records a constraint on idx reads (counted at the system call),
// joins and groups against the same answers worked out from the record images, and what
// a missing file, a partial record, a file cut during a query and a refused or malformed
// statement do.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/sysio.h"
#include "harness.h"
#include "tools/input.h"
#include "tools/kinds.h"
#include "tools/sample.h"
#include "tools/sql.h"
#include "tools/tool.h"

namespace {

namespace fs = std::filesystem;
using qeltest::TempDir;
using Rows = std::vector<std::vector<std::string>>;

constexpr int64_t PLAYERS = 40;

// CSV text (one row a line, each ended by CR LF) as rows of fields.
Rows Parse(const std::string &csv) {
    Rows rows;
    size_t at = 0;
    while (at < csv.size()) {
        size_t end = csv.find('\n', at);
        if (end == std::string::npos) end = csv.size();
        EXPECT_EQ(csv[end - 1], '\r');
        std::vector<std::string> f;
        EXPECT_TRUE(CsvFields(csv.data() + at, end - 1 - at, f)) << csv.substr(at, end - at);
        rows.push_back(f);
        at = end + 1;
    }
    return rows;
}

struct Ran {
    int rc;
    std::string out, err;
};

Ran Sql(const std::string &q, SqlFormat format = SQL_CSV, const SqlOptions &opt = {}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Ran r;
    r.rc = RunSql("g", q, format, 1, opt);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// dump's CSV header name as a column's: "data.class_name" is data_class_name,
// "values[0]" values_0, "index" idx.
std::string AsColumn(std::string h) {
    if (h == "index") return "idx";
    std::string s;
    for (char c : h) {
        if (c == ']') continue;
        s += c == '.' || c == '[' ? '_' : c;
    }
    return s;
}

// dump's CSV of a file, without its rev column (a digest of the record, no member).
Rows Dump(const char *word) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DumpFile(*KindByWord(word), "g", true), EXIT_DONE);
    Rows rows = Parse(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(rows[0].back(), "rev");
    for (auto &r : rows) r.pop_back();
    for (std::string &h : rows[0]) h = AsColumn(h);
    return rows;
}

// The records of a file, as images.
std::vector<std::vector<unsigned char>> Records(const std::string &path, size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> all{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::vector<unsigned char>> r;
    for (size_t at = 0; at + size <= all.size(); at += size)
        r.emplace_back(all.begin() + static_cast<long>(at),
                       all.begin() + static_cast<long>(at + size));
    return r;
}

class SqlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string msg;
        ASSERT_EQ(MakeSample("g", PLAYERS, 7, true, msg), EXIT_DONE) << msg;
        // A record the sample would not draw: a name in code page 437's upper half with a
        // quote and a comma, and a class code the name table lacks.
        auto users = Records("g/player/users.dat", USER_RECSIZE);
        std::vector<unsigned char> &r = users[3];
        const Member &name = *FindMember(UserMembers(), "name");
        const char odd[] = "\x8e\x94\"x, \xe1";
        std::fill(r.begin() + name.off, r.begin() + name.off + name.width, 0);
        std::copy(odd, odd + sizeof odd - 1, r.begin() + name.off);
        MemberSet(*FindMember(UserMembers(), "data.class"), r.data(), 77);
        std::ofstream o("g/player/users.dat", std::ios::binary | std::ios::trunc);
        for (const auto &rec : users)
            o.write(reinterpret_cast<const char *>(rec.data()), static_cast<long>(rec.size()));
    }
    TempDir tmp;
};

TEST_F(SqlTest, EveryColumnOfEveryTableAsDumpShowsIt) {
    for (const char *word : {"users", "bank"}) {
        SCOPED_TRACE(word);
        const Rows dump = Dump(word);
        const Ran r = Sql(std::string("SELECT * FROM ") + word);
        ASSERT_EQ(r.rc, EXIT_DONE) << r.err;
        EXPECT_EQ(Parse(r.out), dump);
    }
    // dump's items CSV has a row for each of an owner's slots: the owners table takes its
    // index and owner, the slots table the rows of non-empty slots, the slot number first.
    const Rows dump = Dump("items");
    const auto recs = Records("g/player/items.dun", ITEMS_RECSIZE);
    Rows owners = {{"idx", "name"}}, slots;
    for (size_t i = 0; i < dump.size(); i++) {
        std::vector<std::string> row = dump[i];
        std::swap(row[1], row[2]);  // idx, slot, owner
        if (i == 0) {
            slots.push_back(row);
            continue;
        }
        const size_t k = std::stoul(row[0]);
        const int s = std::stoi(row[1]);
        if (s == 0) owners.push_back({row[0], row[2]});
        const unsigned char *img = SlotImage(recs[k].data(), s);
        if (std::any_of(img, img + SLOT_SIZE, [](unsigned char b) { return b != 0; }))
            slots.push_back(row);
    }
    ASSERT_GT(slots.size(), 1u);
    ASSERT_LT(slots.size(), dump.size());  // the sample leaves slots empty
    for (auto [table, want] : {std::pair{"owners", &owners}, {"slots", &slots}}) {
        const Ran r = Sql(std::string("SELECT * FROM ") + table);
        ASSERT_EQ(r.rc, EXIT_DONE) << r.err;
        EXPECT_EQ(Parse(r.out), *want) << table;
    }
}

// The bytes each file has given its reader through the system calls.
std::map<std::string, int64_t> bytes_read;

ssize_t CountedPread(int fd, void *buf, size_t n, off_t off) {
    const ssize_t got = ::pread(fd, buf, n, off);
    char link[4096];
    const ssize_t len =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (got > 0 && len > 0)
        bytes_read[fs::path(std::string(link, static_cast<size_t>(len))).filename()] += got;
    return got;
}
ssize_t RealPwrite(int fd, const void *buf, size_t n, off_t off) {
    return ::pwrite(fd, buf, n, off);
}
int RealFsync(int fd) { return ::fsync(fd); }
int RealSize(int fd, int64_t *size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *size = st.st_size;
    return 0;
}
void RealStore(int, void *dst, const void *src, size_t n, off_t) { std::memcpy(dst, src, n); }
const SysIo counted_io = {CountedPread, RealPwrite, RealFsync, RealSize,
                          ::mmap,       ::munmap,   RealStore};

TEST_F(SqlTest, ConstraintsOnIdxReadOnlyTheRecordsAsked) {
    struct Case {
        const char *query;
        std::vector<int64_t> idx;  // the rows' idx, in order
        int64_t users, bank;       // the records read of each file
    };
    const std::vector<Case> cases = {
        {"SELECT idx FROM users WHERE idx = 12", {12}, 1, 0},
        {"SELECT idx FROM users WHERE idx = '12'", {12}, 1, 0},
        {"SELECT idx FROM users WHERE idx = 12.5", {}, 0, 0},
        {"SELECT idx FROM users WHERE idx IN (30, 7, 7, 500)", {7, 30}, 2, 0},
        {"SELECT idx FROM users WHERE idx < 3", {0, 1, 2}, 3, 0},
        {"SELECT idx FROM users WHERE idx > 36", {37, 38, 39}, 3, 0},
        {"SELECT idx FROM users WHERE idx >= 10 AND idx <= 12", {10, 11, 12}, 3, 0},
        {"SELECT idx FROM users WHERE 4 >= idx AND idx > 2.5", {3, 4}, 2, 0},
        {"SELECT idx FROM users WHERE idx > 5 AND idx < 5", {}, 0, 0},
        {"SELECT u.idx FROM users u JOIN bank b ON b.idx = u.idx WHERE u.idx < 4 "
         "ORDER BY u.idx",
         {0, 1, 2, 3},
         4,
         4},
        {"SELECT b.idx FROM bank b WHERE b.idx IN (SELECT idx FROM users WHERE idx = 9)",
         {9},
         1,
         1},
    };
    SysSetIo(&counted_io);
    for (const Case &c : cases) {
        bytes_read.clear();
        const Ran r = Sql(c.query);
        ASSERT_EQ(r.rc, EXIT_DONE) << c.query << r.err;
        std::vector<int64_t> got;
        const Rows rows = Parse(r.out);
        for (size_t i = 1; i < rows.size(); i++) got.push_back(std::stoll(rows[i][0]));
        EXPECT_EQ(got, c.idx) << c.query;
        EXPECT_EQ(bytes_read["users.dat"], c.users * static_cast<int64_t>(USER_RECSIZE)) << c.query;
        EXPECT_EQ(bytes_read["bank.dat"], c.bank * static_cast<int64_t>(BANK_RECSIZE)) << c.query;
    }
    // A scan reads each record once, a join on idx each of the other table's once.
    bytes_read.clear();
    const Ran r = Sql("SELECT count(*) FROM users u JOIN bank b ON b.idx = u.idx");
    EXPECT_EQ(Parse(r.out)[1][0], std::to_string(PLAYERS));
    EXPECT_EQ(bytes_read["users.dat"], PLAYERS * static_cast<int64_t>(USER_RECSIZE));
    EXPECT_EQ(bytes_read["bank.dat"], PLAYERS * static_cast<int64_t>(BANK_RECSIZE));
    SysSetIo(nullptr);
}

TEST_F(SqlTest, JoinsAndGroupsGiveTheAnswersOfTheRecords) {
    const auto users = Records("g/player/users.dat", USER_RECSIZE);
    const auto bank = Records("g/player/bank.dat", BANK_RECSIZE);
    const auto items = Records("g/player/items.dun", ITEMS_RECSIZE);
    const MemberTable &ut = UserMembers();
    auto get = [](const MemberTable &t, const char *m, const std::vector<unsigned char> &img) {
        return MemberGet(*FindMember(t, m), img.data());
    };
    // The five with the most gold in hand and in the bank together (ties by idx).
    std::vector<std::pair<int64_t, int64_t>> rich;
    for (size_t k = 0; k < users.size(); k++)
        rich.push_back({-(get(ut, "data.gold", users[k]) + get(BankMembers(), "balance", bank[k])),
                        static_cast<int64_t>(k)});
    std::sort(rich.begin(), rich.end());
    Rows want = {{"idx", "total"}};
    for (size_t i = 0; i < 5; i++)
        want.push_back({std::to_string(rich[i].second), std::to_string(-rich[i].first)});
    Ran r =
        Sql("SELECT u.idx, u.data_gold + b.balance AS total FROM users u JOIN bank b USING (idx) "
            "ORDER BY total DESC, u.idx LIMIT 5");
    ASSERT_EQ(r.rc, EXIT_DONE) << r.err;
    EXPECT_EQ(Parse(r.out), want);
    // The players carrying each item name, where more than one does.
    const Member &slot_name = *FindMember(SlotMembers(), "name");
    std::map<std::string, std::set<size_t>> carriers;
    for (size_t k = 0; k < items.size(); k++)
        for (int s = 0; s < OBJ_SLOTS; s++) {
            const std::string n = MemberText(slot_name, SlotImage(items[k].data(), s));
            if (!n.empty()) carriers[n].insert(k);
        }
    want = {{"name", "players"}};
    for (const auto &[n, who] : carriers)
        if (who.size() > 1) want.push_back({n, std::to_string(who.size())});
    ASSERT_GT(want.size(), 1u);
    r =
        Sql("SELECT name, count(DISTINCT idx) AS players FROM slots WHERE name <> '' "
            "GROUP BY name HAVING players > 1 ORDER BY name");
    ASSERT_EQ(r.rc, EXIT_DONE) << r.err;
    EXPECT_EQ(Parse(r.out), want);
    // The average level per class, by class code.
    std::map<int64_t, std::pair<int64_t, int64_t>> levels;  // class: sum, count
    for (const auto &u : users) {
        auto &l = levels[get(ut, "data.class", u)];
        l.first += get(ut, "data.level", u);
        l.second++;
    }
    r = Sql("SELECT data_class, avg(data_level) FROM users GROUP BY data_class ORDER BY 1");
    ASSERT_EQ(r.rc, EXIT_DONE) << r.err;
    const Rows got = Parse(r.out);
    ASSERT_EQ(got.size(), levels.size() + 1);
    size_t i = 1;
    for (const auto &[cls, l] : levels) {
        EXPECT_EQ(got[i][0], std::to_string(cls));
        EXPECT_NEAR(std::stod(got[i][1]), static_cast<double>(l.first) / l.second, 1e-9);
        i++;
    }
}

TEST_F(SqlTest, MissingFileAndPartialRecord) {
    fs::remove("g/player/bank.dat");
    fs::remove("g/player/items.dun");
    {
        std::ofstream o("g/player/users.dat", std::ios::binary | std::ios::app);
        o << std::string(USER_RECSIZE / 2, 'x');
    }
    for (const char *table : {"bank", "owners", "slots"}) {
        const Ran r = Sql(std::string("SELECT count(*) FROM ") + table);
        ASSERT_EQ(r.rc, EXIT_DONE) << r.err;
        EXPECT_EQ(Parse(r.out)[1][0], "0") << table;
        EXPECT_NE(r.err.find("g/player/bank.dat not found: the table bank is empty"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("g/player/items.dun not found: the tables owners and slots are empty"),
                  std::string::npos)
            << r.err;
    }
    const Ran r = Sql("SELECT count(*), max(idx) FROM users");
    EXPECT_EQ(Parse(r.out)[1],
              (std::vector<std::string>{std::to_string(PLAYERS), std::to_string(PLAYERS - 1)}));
}

TEST_F(SqlTest, FileCutDuringAQueryEndsItsTableThere) {
    const auto before = Records("g/player/users.dat", USER_RECSIZE);
    SqlSession s;
    std::string msg;
    SqlOptions opt;
    opt.batch = 4;
    ASSERT_EQ(SqlOpen(s, "g", msg, opt), EXIT_DONE) << msg;
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(s.db, "SELECT idx, name FROM users", -1, &st, nullptr), SQLITE_OK);
    const Member &name = *FindMember(UserMembers(), "name");
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const int64_t k = sqlite3_column_int64(st, 0);
        EXPECT_EQ(k, rows);
        std::string want;
        const std::string raw = MemberText(name, before[static_cast<size_t>(k)].data());
        Cp437ToUtf8(raw.data(), static_cast<int>(raw.size()), want);
        EXPECT_EQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), want) << k;
        // The game cuts the file to 20 records and a half while the query is at record 9.
        if (++rows == 10) fs::resize_file("g/player/users.dat", 20 * USER_RECSIZE + 70);
    }
    EXPECT_EQ(rc, SQLITE_DONE);
    EXPECT_EQ(rows, 20);
    sqlite3_finalize(st);
}

TEST_F(SqlTest, RefusesChangesAndShowsWhereAQueryFails) {
    const auto users = Records("g/player/users.dat", USER_RECSIZE);
    for (const char *q :
         {"DELETE FROM users", "UPDATE users SET data_gold = 1 WHERE idx = 2",
          "INSERT INTO bank (idx) VALUES (1)", "REPLACE INTO slots (idx) VALUES (1)",
          "CREATE TABLE t (x)", "DROP TABLE users", "ATTACH DATABASE 'other.db' AS other",
          "PRAGMA journal_mode = WAL", "WITH x AS (SELECT 1) UPDATE owners SET name = 'a'",
          "BEGIN"}) {
        const Ran r = Sql(q);
        EXPECT_EQ(r.rc, EXIT_TROUBLE) << q;
        EXPECT_NE(r.err.find("would change data"), std::string::npos) << q << ": " << r.err;
        EXPECT_NE(r.err.find("qeltool set --where"), std::string::npos) << q;
        EXPECT_EQ(r.out, "") << q;
    }
    EXPECT_EQ(Records("g/player/users.dat", USER_RECSIZE), users);
    EXPECT_FALSE(fs::exists("other.db"));
    // Asking a pragma is reading: the columns of a table, as SELECT * names them.
    const Ran info = Sql("PRAGMA table_info(users)");
    ASSERT_EQ(info.rc, EXIT_DONE) << info.err;
    std::vector<std::string> names;
    for (const auto &row : Parse(info.out)) names.push_back(row[1]);
    names.erase(names.begin());
    EXPECT_EQ(names, Parse(Sql("SELECT * FROM users WHERE idx = 0").out)[0]);
    struct Case {
        const char *query, *message, *place;
    };
    for (const Case &c : std::vector<Case>{
             {"SELECT * FORM users", "near \"FORM\": syntax error",
              "  SELECT * FORM users\n           ^\n"},
             {"SELECT idx,\n  nonesuch FROM users", "no such column: nonesuch",
              "    nonesuch FROM users\n    ^\n"},
             {"SELECT 1; SELECT 2", "one statement at a time", ""},
         }) {
        const Ran r = Sql(c.query);
        EXPECT_EQ(r.rc, EXIT_TROUBLE) << c.query;
        EXPECT_EQ(r.err, std::string("qeltool: sql: ") + c.message + "\n" + c.place) << c.query;
    }
}

TEST_F(SqlTest, FormatsKeepEveryValueApart) {
    const std::string q =
        "SELECT idx, name, data_class_name, 1.5 AS half FROM users WHERE idx IN (2, 3)";
    const auto users = Records("g/player/users.dat", USER_RECSIZE);
    std::string name2, name3;
    const Member &name = *FindMember(UserMembers(), "name");
    const std::string raw2 = MemberText(name, users[2].data()),
                      raw3 = MemberText(name, users[3].data());
    Cp437ToUtf8(raw2.data(), static_cast<int>(raw2.size()), name2);
    Cp437ToUtf8(raw3.data(), static_cast<int>(raw3.size()), name3);
    const std::string class2 =
        MemberNames(*FindMember(UserMembers(), "data.class"),
                    MemberGet(*FindMember(UserMembers(), "data.class"), users[2].data()));
    // JSON: record 3's class 77 has no name (null), its name holds a quote and a comma.
    std::string j2 = "{\"idx\":2,\"name\":", j3 = "{\"idx\":3,\"name\":";
    JsonQuote(j2, name2);
    JsonQuote(j3, name3);
    j2 += ",\"data_class_name\":";
    JsonQuote(j2, class2);
    j2 += ",\"half\":1.5}\n";
    j3 += ",\"data_class_name\":null,\"half\":1.5}\n";
    Ran r = Sql(q, SQL_JSON);
    ASSERT_EQ(r.rc, EXIT_DONE) << r.err;
    EXPECT_EQ(r.out, j2 + j3);
    // The table: a header, a rule as wide as each column, numbers to the right.
    r = Sql(q, SQL_TABLE);
    ASSERT_EQ(r.rc, EXIT_DONE) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Record 2's name is plain ASCII: its columns start where the header's do.
    const size_t cls = lines[0].find("data_class_name");
    ASSERT_NE(cls, std::string::npos);
    EXPECT_EQ(lines[2].substr(cls, class2.size()), class2);
    EXPECT_EQ(lines[2].substr(cls - 2, 2), "  ");
    EXPECT_EQ(lines[1].substr(0, 5), "---  ");
    EXPECT_EQ(lines[2].substr(0, 5), "  2  ");
    EXPECT_EQ(lines[3].substr(0, 5), "  3  ");
    EXPECT_EQ(lines[2].substr(5, name2.size()), name2);
    EXPECT_EQ(lines[3].substr(5, name3.size()), name3);
    EXPECT_EQ(lines[2].substr(lines[2].size() - 3), "1.5");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "half");
}

}  // namespace
