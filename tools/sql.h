// qeltool sql and qeltool export sqlite: the game's files as SQLite tables. Each kind's
// records are a virtual table read in place (a kind with slots gives a table of its
// records and one of its non-empty slots), its columns made from the kind's member table
// as dump names them; constraints on idx read only the records they name. Queries only
// read; export copies the same tables into a database file of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "tools/kinds.h"
#include "tools/view.h"

struct sqlite3;

// How a column's value comes out of a record.
struct SqlColumn {
    std::string name;  // "data_gold", "data_class_name", "idx"
    ColumnKind kind;   // as dump's column
    const Member *m;   // the member shown (nullptr: the index, the slot number)
    bool in_slot;      // the member is read from the slot's image, not the record's
    bool text;         // its values are texts (declared TEXT rather than INTEGER)
};

// One table: a kind's records, or the non-empty slots of a kind's records.
struct SqlTable {
    std::string name;  // "users", "owners", "slots"
    const ToolKind *kind;
    const SlotRows *slots;  // one row per non-empty slot (nullptr: one per record)
    std::vector<SqlColumn> cols;
};

// The tables of the kinds of Kinds(), in their order, built once.
const std::vector<SqlTable> &SqlTables();

// How the tables read.
struct SqlOptions {
    int64_t batch = 256;    // whole records a scan reads with one call
    bool writable = false;  // export: statements that write and ATTACH are allowed
};

struct SqlSource;
struct SqlTableContext;

// An in-memory connection with one table per SqlTable over the files below a directory.
struct SqlSession {
    sqlite3 *db = nullptr;
    std::vector<std::unique_ptr<SqlSource>> sources;         // one per kind's file
    std::vector<std::unique_ptr<SqlTableContext>> contexts;  // one per table
    std::vector<std::string> warnings;                       // a missing file: its tables are empty
    bool refused = false;  // a statement was refused for what it would do
    SqlSession();
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;
    ~SqlSession();
};

// Opens the files of the kinds below dir (nullptr: the current directory) read-only and
// the connection with their tables. A missing file leaves its tables empty with a line in
// warnings; any other failure to open is an exit code of trouble with msg saying why.
int SqlOpen(SqlSession &s, const char *dir, std::string &msg, const SqlOptions &opt = {});

enum SqlFormat { SQL_TABLE, SQL_CSV, SQL_JSON };

// Runs one read-only query over the files below dir and prints its rows on fd out in the
// format asked; messages go to stderr. EXIT_DONE; EXIT_TROUBLE for a query that fails to
// prepare or would change data, or a file that cannot be read; 130 when interrupted
// (SIGINT), having printed only whole rows.
int RunSql(const char *dir, const std::string &query, SqlFormat format, int out = 1,
           const SqlOptions &opt = {});

// Writes the tables (as ordinary tables indexed on idx) and a table of every code and bit
// name into a new SQLite database file, in one transaction, through a temporary file in the
// same folder renamed into place at the end. An existing file is refused unless force.
// Returns an exit code; messages go to stderr.
int ExportSqlite(const std::string &file, const char *dir, bool force, const SqlOptions &opt = {});
