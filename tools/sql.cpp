// The game's files as SQLite virtual tables, read in place, and the two commands over
// them: sql (one read-only query, printed as a table, CSV or JSON Lines) and export (a
// snapshot database file). SQLite does all the SQL; this file only hands it records.
#include "tools/sql.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "data/journal.h"
#include "data/kinds.h"
#include "data/names.h"
#include "tools/dump.h"
#include "tools/output.h"
#include "tools/tool.h"

// One kind's file, shared by the tables made of it.
struct SqlSource {
    const ToolKind *kind = nullptr;
    DbFile f;
    bool present = false;  // false: the file is missing, its tables are empty
    std::string shown;     // the file as messages name it
};

namespace {

// A member's dotted name as a column's: "data.gold" is data_gold.
std::string ColumnName(const std::string &key) {
    std::string s = key;
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

void AddColumn(SqlTable &t, const Column &c, bool in_slot) {
    const bool text = c.kind == COL_NAME || c.kind == COL_NAMES ||
                      (c.kind == COL_MEMBER && c.m->kind == MEMBER_TEXT);
    t.cols.push_back({c.kind == COL_INDEX ? "idx" : ColumnName(c.key), c.kind, c.m, in_slot, text});
}

// True when member m of a record lies in its slots.
bool InSlots(const SlotRows &r, const Member &m) {
    return m.off >= r.base && m.off < r.base + r.size * static_cast<uint32_t>(r.count);
}

std::vector<SqlTable> BuildTables(const KindTable &kinds) {
    std::vector<SqlTable> tables;
    for (const ToolKind &k : kinds) {
        const SlotRows *r = k.kind->slots;
        SqlTable rec{k.extras.table ? k.extras.table : k.members->word, &k, nullptr, {}};
        // dump's JSON columns, those of the slots left to the slot table.
        for (const Column &c : k.json.cols)
            if (!r || !c.m || !InSlots(*r, *c.m)) AddColumn(rec, c, false);
        tables.push_back(std::move(rec));
        if (!r || !k.extras.slot_table) continue;
        // dump's CSV columns of a slot row, the slot's number first after the index.
        SqlTable slots{k.extras.slot_table, &k, r, {}};
        for (ColumnKind first : {COL_INDEX, COL_SLOT})
            for (const Column &c : k.csv.cols)
                if (c.kind == first) AddColumn(slots, c, false);
        for (const Column &c : k.csv.cols)
            if (c.kind != COL_INDEX && c.kind != COL_SLOT) AddColumn(slots, c, c.m != r->owner);
        tables.push_back(std::move(slots));
    }
    return tables;
}

// The declaration SQLite is given for a table (or export creates): every column with its
// type, idx first.
std::string Declaration(const SqlTable &t, const std::string &name, bool keyed) {
    std::string s = "CREATE TABLE " + name + "(";
    for (size_t i = 0; i < t.cols.size(); i++) {
        if (i) s += ", ";
        s += '"' + t.cols[i].name + "\" " + (t.cols[i].text ? "TEXT" : "INTEGER");
        if (keyed && i == 0 && !t.slots) s += " PRIMARY KEY";
    }
    return s + ")";
}

// ---- the virtual tables ----

}  // namespace

struct SqlTableContext {
    const SqlTable *t;
    SqlSource *src;
    SqlOptions opt;
};

namespace {

using TableContext = SqlTableContext;

struct Vtab {
    sqlite3_vtab base;
    const TableContext *ctx;
};

// The plans xBestIndex can choose, as idxNum bits; their values come in this order.
enum Plan {
    PLAN_EQ = 1,  // idx = v, or idx IN (...) seen all at once
    PLAN_IN = 2,  // the EQ value is an IN list
    PLAN_LO = 4,  // idx > v or idx >= v (idxStr: ">" or ">=", with the upper bound's)
    PLAN_HI = 8,  // idx < v or idx <= v
};

struct Cursor {
    sqlite3_vtab_cursor base;
    const TableContext *ctx;
    // The records to visit: the listed indexes in ascending order, or from next on below end.
    bool listed = false;
    std::vector<int64_t> list;
    size_t at = 0;
    int64_t next = 0, end = INT64_MAX;
    // The records read by the last call: buf_n of them from buf_first.
    std::vector<unsigned char> buf;
    int64_t buf_first = 0, buf_n = 0;
    // The row: record idx (its image at rec), and for a slot table its slot.
    int64_t idx = -1;
    int slot = -1;
    const unsigned char *rec = nullptr;
    bool eof = true;
    std::string text;  // xColumn's conversion of a text
};

int Fail(Cursor &c, int rc) {
    const SqlSource &s = *c.ctx->src;
    sqlite3_free(c.base.pVtab->zErrMsg);
    c.base.pVtab->zErrMsg = sqlite3_mprintf("%s: %s", s.shown.c_str(), DbMessage(rc, s.f.err));
    return SQLITE_IOERR;
}

// Makes record k the cursor's, reading it (and those after it, up to the batch, when
// scanning) unless the last read brought it; false at the file's end.
int Fetch(Cursor &c, int64_t k, int64_t most, bool &got) {
    got = false;
    if (k >= c.buf_first && k < c.buf_first + c.buf_n) {
        got = true;
    } else {
        SqlSource &s = *c.ctx->src;
        const int64_t size = s.f.recsize;
        if (most < 1) most = 1;
        if (static_cast<int64_t>(c.buf.size()) < most * size)
            c.buf.resize(static_cast<size_t>(most * size));
        int64_t n = 0;
        const int rc = DbReadSome(s.f, k, most, c.buf.data(), n);
        if (rc != DB_OK) return Fail(c, rc);
        c.buf_first = k;
        c.buf_n = n;
        got = n > 0;
    }
    if (got) {
        c.idx = k;
        c.rec = c.buf.data() + (k - c.buf_first) * c.ctx->src->f.recsize;
    }
    return SQLITE_OK;
}

// Moves to the next record to visit (its first slot row not yet chosen); eof at the end.
int NextRecord(Cursor &c) {
    for (;;) {
        bool got = false;
        if (c.listed) {
            if (c.at >= c.list.size()) break;
            if (const int rc = Fetch(c, c.list[c.at++], 1, got)) return rc;
            if (!got) break;  // past the file's end: so are the larger ones after it
        } else {
            if (c.next >= c.end) break;
            const int64_t k = c.next++;
            if (const int rc = Fetch(c, k, std::min(c.ctx->opt.batch, c.end - k), got)) return rc;
            if (!got) break;
        }
        c.slot = -1;
        return SQLITE_OK;
    }
    c.eof = true;
    return SQLITE_OK;
}

// Moves to the next row: the next record, or for a slot table its next non-empty slot
// (in this record or the next that has one).
int Advance(Cursor &c) {
    const SlotRows *r = c.ctx->t->slots;
    if (!r) return NextRecord(c);
    for (;;) {
        if (c.rec) {
            while (++c.slot < r->count)
                if (!SlotIsEmpty(*r, c.rec, c.slot)) return SQLITE_OK;
        }
        if (const int rc = NextRecord(c)) return rc;
        if (c.eof) return SQLITE_OK;
    }
}

int Connect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **) {
    const TableContext *ctx = static_cast<const TableContext *>(aux);
    const int rc = sqlite3_declare_vtab(db, Declaration(*ctx->t, "x", false).c_str());
    if (rc != SQLITE_OK) return rc;
    Vtab *v = static_cast<Vtab *>(sqlite3_malloc(sizeof(Vtab)));
    if (!v) return SQLITE_NOMEM;
    std::memset(v, 0, sizeof *v);
    v->ctx = ctx;
    *out = &v->base;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab *v) {
    sqlite3_free(v);
    return SQLITE_OK;
}

// Tells SQLite which constraints on idx (column 0) the table reads only the records of.
int BestIndex(sqlite3_vtab *vt, sqlite3_index_info *info) {
    const TableContext &ctx = *reinterpret_cast<Vtab *>(vt)->ctx;
    int eq = -1, lo = -1, hi = -1;
    for (int i = 0; i < info->nConstraint; i++) {
        const auto &c = info->aConstraint[i];
        if (!c.usable || c.iColumn != 0) continue;
        if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && eq < 0) eq = i;
        if ((c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE) && lo < 0)
            lo = i;
        if ((c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE) && hi < 0)
            hi = i;
    }
    int plan = 0, arg = 0;
    static const char *const ops[] = {"", ">", ">=", "<", "<="};
    std::string how;  // the operators of the bounds, for xFilter: "> <=" and the like
    if (eq >= 0) {
        plan |= PLAN_EQ;
        // The value is matched exactly as SQLite compares (xFilter), so SQLite need not.
        info->aConstraintUsage[eq].argvIndex = ++arg;
        info->aConstraintUsage[eq].omit = 1;
        if (sqlite3_vtab_in(info, eq, -1)) {
            sqlite3_vtab_in(info, eq, 1);
            plan |= PLAN_IN;
        }
    } else {
        for (int i : {lo, hi}) {
            if (i < 0) continue;
            const unsigned char op = info->aConstraint[i].op;
            plan |= i == lo ? PLAN_LO : PLAN_HI;
            info->aConstraintUsage[i].argvIndex = ++arg;
            how += ops[op == SQLITE_INDEX_CONSTRAINT_GT   ? 1
                       : op == SQLITE_INDEX_CONSTRAINT_GE ? 2
                       : op == SQLITE_INDEX_CONSTRAINT_LT ? 3
                                                          : 4];
            how += ' ';
        }
    }
    info->idxNum = plan;
    if (!how.empty()) {
        info->idxStr = sqlite3_mprintf("%s", how.c_str());
        info->needToFreeIdxStr = 1;
    }
    // Rows come in the file's order, idx's, unless SQLite itself feeds the values of an IN
    // one at a time, in an order of its own.
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == 0 && !info->aOrderBy[0].desc &&
        (!(plan & PLAN_EQ) || (plan & PLAN_IN)))
        info->orderByConsumed = 1;
    int64_t count = 0;
    if (ctx.src->present) DbCount(ctx.src->f, count);
    const double rows = static_cast<double>(count > 0 ? count : 1);
    info->estimatedRows = static_cast<sqlite3_int64>(plan & PLAN_EQ ? 1 : plan ? rows / 3 : rows);
    info->estimatedCost = static_cast<double>(info->estimatedRows) + 1;
    if (plan & PLAN_EQ && !(plan & PLAN_IN)) info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    return SQLITE_OK;
}

int Open(sqlite3_vtab *vt, sqlite3_vtab_cursor **out) {
    Cursor *c = new (std::nothrow) Cursor{};
    if (!c) return SQLITE_NOMEM;
    c->ctx = reinterpret_cast<Vtab *>(vt)->ctx;
    *out = &c->base;
    return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor *c) {
    delete reinterpret_cast<Cursor *>(c);
    return SQLITE_OK;
}

// The record index value v stands for when idx is compared equal to it, as SQLite compares
// an INTEGER column: a number that is whole (a text that reads as one too); false for any
// other value, which no idx equals.
bool WholeValue(sqlite3_value *v, int64_t &k) {
    const int type = sqlite3_value_numeric_type(v);
    if (type == SQLITE_INTEGER) {
        k = sqlite3_value_int64(v);
        return true;
    }
    if (type != SQLITE_FLOAT) return false;
    const double d = sqlite3_value_double(v);
    if (!(d >= -9e18 && d <= 9e18) || d != std::floor(d)) return false;
    k = static_cast<int64_t>(d);
    return true;
}

// Narrows [next, end) by the bound `op v`; a value that is no number leaves it to SQLite.
void Bound(Cursor &c, const std::string &op, sqlite3_value *v) {
    const int type = sqlite3_value_numeric_type(v);
    if (type == SQLITE_NULL) {
        c.end = 0;  // nothing compares with NULL
        return;
    }
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return;
    double d = sqlite3_value_double(v);
    if (type == SQLITE_INTEGER) {
        const int64_t k = sqlite3_value_int64(v);
        if (op == ">") c.next = std::max(c.next, k == INT64_MAX ? k : k + 1);
        if (op == ">=") c.next = std::max(c.next, k);
        if (op == "<") c.end = std::min(c.end, k);
        if (op == "<=") c.end = std::min(c.end, k == INT64_MAX ? k : k + 1);
        if (op == ">" && k == INT64_MAX) c.end = 0;
        return;
    }
    d = std::max(-1.0, std::min(d, 9e18));
    if (op == ">") c.next = std::max(c.next, static_cast<int64_t>(std::floor(d)) + 1);
    if (op == ">=") c.next = std::max(c.next, static_cast<int64_t>(std::ceil(d)));
    if (op == "<") c.end = std::min(c.end, static_cast<int64_t>(std::ceil(d)));
    if (op == "<=") c.end = std::min(c.end, static_cast<int64_t>(std::floor(d)) + 1);
}

int Filter(sqlite3_vtab_cursor *base, int plan, const char *how, int argc, sqlite3_value **argv) {
    Cursor &c = *reinterpret_cast<Cursor *>(base);
    c.listed = false;
    c.list.clear();
    c.at = 0;
    c.next = 0;
    c.end = INT64_MAX;
    c.idx = -1;
    c.slot = -1;
    c.rec = nullptr;
    c.eof = false;
    if (!c.ctx->src->present) {
        c.eof = true;
        return SQLITE_OK;
    }
    if (plan & PLAN_EQ && argc >= 1) {
        c.listed = true;
        int64_t k;
        if (plan & PLAN_IN) {
            sqlite3_value *v = nullptr;
            int rc = sqlite3_vtab_in_first(argv[0], &v);
            for (; rc == SQLITE_OK && v; rc = sqlite3_vtab_in_next(argv[0], &v))
                if (WholeValue(v, k) && k >= 0) c.list.push_back(k);
            if (rc != SQLITE_DONE && rc != SQLITE_OK) return rc;
            std::sort(c.list.begin(), c.list.end());
            c.list.erase(std::unique(c.list.begin(), c.list.end()), c.list.end());
        } else if (WholeValue(argv[0], k) && k >= 0) {
            c.list.push_back(k);
        }
    } else {
        std::string ops = how ? how : "";
        for (int i = 0; i < argc; i++) {
            const size_t blank = ops.find(' ');
            Bound(c, ops.substr(0, blank), argv[i]);
            ops.erase(0, blank == std::string::npos ? ops.size() : blank + 1);
        }
        if (c.next < 0) c.next = 0;
    }
    return Advance(c);
}

int Next(sqlite3_vtab_cursor *base) { return Advance(*reinterpret_cast<Cursor *>(base)); }

int Eof(sqlite3_vtab_cursor *base) { return reinterpret_cast<Cursor *>(base)->eof; }

int ColumnValue(sqlite3_vtab_cursor *base, sqlite3_context *ctx, int i) {
    Cursor &c = *reinterpret_cast<Cursor *>(base);
    const SqlColumn &col = c.ctx->t->cols[static_cast<size_t>(i)];
    const SlotRows *r = c.ctx->t->slots;
    const unsigned char *img =
        col.in_slot ? c.rec + r->base + r->size * static_cast<uint32_t>(c.slot) : c.rec;
    switch (col.kind) {
        case COL_INDEX: sqlite3_result_int64(ctx, c.idx); return SQLITE_OK;
        case COL_SLOT: sqlite3_result_int(ctx, c.slot); return SQLITE_OK;
        case COL_MEMBER:
            if (col.m->kind == MEMBER_TEXT) {
                c.text.clear();
                Cp437ToUtf8(reinterpret_cast<const char *>(img + col.m->off), col.m->width, c.text);
                sqlite3_result_text(ctx, c.text.data(), static_cast<int>(c.text.size()),
                                    SQLITE_TRANSIENT);
            } else {
                sqlite3_result_int64(ctx, MemberGet(*col.m, img));
            }
            return SQLITE_OK;
        case COL_NAME: {
            const int64_t v = MemberGet(*col.m, img);
            if (v < 0 || v >= col.m->ncodes) {
                sqlite3_result_null(ctx);  // a code the table lacks has no name
                return SQLITE_OK;
            }
            c.text = MemberNames(*col.m, v);
            break;
        }
        case COL_NAMES: c.text = MemberNames(*col.m, MemberGet(*col.m, img)); break;
    }
    sqlite3_result_text(ctx, c.text.data(), static_cast<int>(c.text.size()), SQLITE_TRANSIENT);
    return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor *base, sqlite3_int64 *id) {
    const Cursor &c = *reinterpret_cast<Cursor *>(base);
    *id = c.ctx->t->slots ? c.idx * c.ctx->t->slots->count + c.slot : c.idx;
    return SQLITE_OK;
}

// The tables never change the files; the authorizer refuses a change before it runs, and
// this is what SQLite would meet if one got past it.
int Update(sqlite3_vtab *vt, int, sqlite3_value **, sqlite3_int64 *) {
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = sqlite3_mprintf("the tables only read the files");
    return SQLITE_READONLY;
}

sqlite3_module MakeModule() {
    sqlite3_module m{};
    m.iVersion = 0;
    m.xCreate = nullptr;  // eponymous only: the table is there under the module's name
    m.xConnect = Connect;
    m.xBestIndex = BestIndex;
    m.xDisconnect = Disconnect;
    m.xDestroy = Disconnect;
    m.xOpen = Open;
    m.xClose = Close;
    m.xFilter = Filter;
    m.xNext = Next;
    m.xEof = Eof;
    m.xColumn = ColumnValue;
    m.xRowid = Rowid;
    // Present so that a change is prepared, and so refused by its nature, not its text.
    m.xUpdate = Update;
    return m;
}

const sqlite3_module &Module() {
    static const sqlite3_module m = MakeModule();
    return m;
}

// The statements a query may make: reading only, and asking a pragma (the columns of a
// table: PRAGMA table_info(users)). Anything else is noted and refused.
int Authorize(void *arg, int action, const char *a1, const char *a2, const char *, const char *) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE: return SQLITE_OK;
        case SQLITE_PRAGMA:
            if (!a2 || std::strcmp(a1, "table_info") == 0 || std::strcmp(a1, "table_xinfo") == 0)
                return SQLITE_OK;
            break;
        default: break;
    }
    SqlSession &s = *static_cast<SqlSession *>(arg);
    s.refused = true;
    return SQLITE_DENY;
}

}  // namespace

const std::vector<SqlTable> &SqlTables() {
    static const std::vector<SqlTable> tables = BuildTables(Kinds());
    return tables;
}

SqlSession::SqlSession() = default;

SqlSession::~SqlSession() {
    if (db) sqlite3_close(db);
    for (auto &s : sources) DbClose(s->f);
}

int SqlOpen(SqlSession &s, const char *dir, std::string &msg, const SqlOptions &opt) {
    const std::vector<SqlTable> &tables = SqlTables();
    std::vector<std::vector<std::string>> empty;  // by source: the tables left empty
    for (const SqlTable &t : tables) {
        size_t at = 0;
        while (at < s.sources.size() && s.sources[at]->kind != t.kind) at++;
        if (at == s.sources.size()) {
            s.sources.push_back(std::make_unique<SqlSource>());
            empty.emplace_back();
            SqlSource &src = *s.sources.back();
            src.kind = t.kind;
            const MemberTable &m = *t.kind->members;
            const int rc = DbOpenReadOnly(src.f, m.game_path, static_cast<int64_t>(m.recsize), dir);
            src.shown = ShownPath(src.f, m.game_path, dir);
            if (rc == DB_OK) {
                src.present = true;
            } else if (rc != DB_NOT_FOUND) {
                msg = src.shown + ": " + DbMessage(rc, src.f.err);
                return EXIT_TROUBLE;
            }
        }
        if (!s.sources[at]->present) empty[at].push_back(t.name);
    }
    for (size_t i = 0; i < empty.size(); i++) {
        const std::vector<std::string> &e = empty[i];
        if (e.empty()) continue;
        std::string w = s.sources[i]->shown + " not found: the table" + (e.size() > 1 ? "s " : " ");
        for (size_t j = 0; j < e.size(); j++)
            w += (j == 0 ? "" : j + 1 == e.size() ? " and " : ", ") + e[j];
        s.warnings.push_back(w + (e.size() > 1 ? " are empty" : " is empty"));
    }
    if (sqlite3_open_v2(":memory:", &s.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        msg = s.db ? sqlite3_errmsg(s.db) : "cannot start SQLite";
        return EXIT_TROUBLE;
    }
    sqlite3_db_config(s.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    for (const SqlTable &t : tables) {
        s.contexts.push_back(std::make_unique<SqlTableContext>(SqlTableContext{&t, nullptr, opt}));
        SqlTableContext &ctx = *s.contexts.back();
        for (auto &have : s.sources)
            if (have->kind == t.kind) ctx.src = have.get();
        if (sqlite3_create_module_v2(s.db, t.name.c_str(), &Module(), &ctx, nullptr) != SQLITE_OK) {
            msg = sqlite3_errmsg(s.db);
            return EXIT_TROUBLE;
        }
        // Connected now, while SQLite may still set up its schema: the authorizer below
        // then sees only what a query itself does.
        sqlite3_stmt *st = nullptr;
        const std::string probe = "SELECT * FROM " + t.name;
        const int rc = sqlite3_prepare_v2(s.db, probe.c_str(), -1, &st, nullptr);
        sqlite3_finalize(st);
        if (rc != SQLITE_OK) {
            msg = sqlite3_errmsg(s.db);
            return EXIT_TROUBLE;
        }
    }
    if (!opt.writable) {
        sqlite3_limit(s.db, SQLITE_LIMIT_ATTACHED, 0);
        sqlite3_set_authorizer(s.db, Authorize, &s);
    }
    return EXIT_DONE;
}

// ---- qeltool sql ----

namespace {

// The connection a SIGINT interrupts, and whether one came.
sqlite3 *volatile interrupt_db = nullptr;
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
    if (sqlite3 *db = interrupt_db) sqlite3_interrupt(db);
}

// Catches SIGINT for db while it lives, and puts the former handling back after.
struct InterruptGuard {
    struct sigaction old {};
    explicit InterruptGuard(sqlite3 *db) {
        interrupted = 0;
        interrupt_db = db;
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &old, nullptr);
        interrupt_db = nullptr;
    }
};

// A value as text: NULL as "", a blob in hexadecimal, a real as SQLite spells it.
std::string ValueText(sqlite3_stmt *st, int i) {
    const int type = sqlite3_column_type(st, i);
    if (type == SQLITE_NULL) return "";
    if (type == SQLITE_BLOB) {
        const unsigned char *p = static_cast<const unsigned char *>(sqlite3_column_blob(st, i));
        const int n = sqlite3_column_bytes(st, i);
        std::string s;
        for (int k = 0; k < n; k++) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", p[k]);
            s += h;
        }
        return s;
    }
    const unsigned char *t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char *>(t),
                           static_cast<size_t>(sqlite3_column_bytes(st, i)))
             : std::string();
}

// Appends the row (or the header, when header) as one CSV line or JSON object.
void RowLine(sqlite3_stmt *st, SqlFormat format, bool header, std::string &out) {
    const int n = sqlite3_column_count(st);
    if (format == SQL_JSON) out += '{';
    for (int i = 0; i < n; i++) {
        if (i) out += ',';
        const char *name = sqlite3_column_name(st, i);
        if (format == SQL_CSV) {
            CsvField(out, header ? name : ValueText(st, i));
            continue;
        }
        JsonQuote(out, name);
        out += ':';
        const int type = sqlite3_column_type(st, i);
        if (type == SQLITE_NULL) {
            out += "null";
        } else if (type == SQLITE_INTEGER) {
            out += std::to_string(sqlite3_column_int64(st, i));
        } else if (type == SQLITE_FLOAT) {
            // JSON has no infinities.
            out += std::isfinite(sqlite3_column_double(st, i)) ? ValueText(st, i) : "null";
        } else {
            JsonQuote(out, ValueText(st, i));
        }
    }
    // CSV rows end as dump's do (and the sqlite3 shell's): CR LF.
    out += format == SQL_JSON ? "}\n" : "\r\n";
}

// The characters a terminal shows for UTF-8 text s, each in one cell (the files' glyphs
// are).
size_t Cells(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) n++;
    return n;
}

// The rows as an aligned table: a header, a rule, numbers to the right.
void PrintTable(const std::vector<std::string> &head,
                const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &right,
                OutBuf &out) {
    std::vector<size_t> w(head.size());
    for (size_t i = 0; i < head.size(); i++) w[i] = Cells(head[i]);
    for (const auto &r : rows)
        for (size_t i = 0; i < r.size(); i++) w[i] = std::max(w[i], Cells(r[i]));
    auto line = [&](const std::vector<std::string> &r, bool is_head) {
        std::string s;
        for (size_t i = 0; i < r.size(); i++) {
            const std::string pad(w[i] - Cells(r[i]), ' ');
            if (i) s += "  ";
            s += right[i] && !is_head ? pad + r[i] : r[i] + pad;
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        out.Put(s + "\n");
    };
    line(head, true);
    std::string rule;
    for (size_t i = 0; i < w.size(); i++) rule += (i ? "  " : "") + std::string(w[i], '-');
    out.Put(rule + "\n");
    for (const auto &r : rows) line(r, false);
}

// The line of the query that holds byte at, and under it a caret at its place.
std::string Place(const std::string &q, int at) {
    if (at < 0 || static_cast<size_t>(at) > q.size()) return "";
    const size_t start = q.rfind('\n', at == 0 ? 0 : static_cast<size_t>(at) - 1);
    const size_t from = start == std::string::npos || static_cast<size_t>(at) == 0 ? 0 : start + 1;
    size_t to = q.find('\n', static_cast<size_t>(at));
    if (to == std::string::npos) to = q.size();
    std::string line = q.substr(from, to - from),
                before = q.substr(from, static_cast<size_t>(at) - from);
    std::replace(line.begin(), line.end(), '\t', ' ');
    std::replace(before.begin(), before.end(), '\t', ' ');
    return "  " + ShownText(line) + "\n  " + std::string(Cells(ShownText(before)), ' ') + "^\n";
}

constexpr const char *REFUSED =
    "qeltool: sql: queries only read the files; this statement would change data (records "
    "are changed with qeltool set --where)\n";

}  // namespace

int RunSql(const char *dir, const std::string &query, SqlFormat format, int out,
           const SqlOptions &opt) {
    SqlSession s;
    std::string msg;
    if (SqlOpen(s, dir, msg, opt) != EXIT_DONE) {
        std::fprintf(stderr, "qeltool: sql: %s\n", ShownText(msg).c_str());
        return EXIT_TROUBLE;
    }
    for (const std::string &w : s.warnings)
        std::fprintf(stderr, "qeltool: sql: warning: %s\n", ShownText(w).c_str());
    // From here on Ctrl+C stops the query rather than the process, so that what has been
    // printed is whole rows.
    InterruptGuard guard(s.db);
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    const int prc =
        sqlite3_prepare_v2(s.db, query.c_str(), static_cast<int>(query.size()), &st, &tail);
    if (prc != SQLITE_OK || !st) {
        if (interrupted) {
            std::fputs("qeltool: sql: interrupted\n", stderr);
            return 130;
        }
        if (s.refused) {
            std::fputs(REFUSED, stderr);
        } else if (prc != SQLITE_OK) {
            std::fprintf(stderr, "qeltool: sql: %s\n%s", ShownText(sqlite3_errmsg(s.db)).c_str(),
                         Place(query, sqlite3_error_offset(s.db)).c_str());
        } else {
            std::fputs("qeltool: sql: the query holds no statement\n", stderr);
        }
        sqlite3_finalize(st);
        return EXIT_TROUBLE;
    }
    // One statement: what follows it may only be blanks, semicolons and comments.
    for (const char *p = tail; p && *p; p++) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ';') continue;
        sqlite3_stmt *more = nullptr;
        sqlite3_prepare_v2(s.db, p, -1, &more, nullptr);
        const bool another = more != nullptr;
        sqlite3_finalize(more);
        if (!another) break;
        sqlite3_finalize(st);
        std::fputs("qeltool: sql: one statement at a time\n", stderr);
        return EXIT_TROUBLE;
    }
    if (!sqlite3_stmt_readonly(st)) {
        sqlite3_finalize(st);
        std::fputs(REFUSED, stderr);
        return EXIT_TROUBLE;
    }
    const int ncols = sqlite3_column_count(st);
    OutBuf ob(out);
    std::string line;
    std::vector<std::string> head;
    std::vector<bool> right(static_cast<size_t>(ncols), false);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < ncols; i++) head.push_back(sqlite3_column_name(st, i));
    if (format == SQL_CSV) {
        RowLine(st, format, true, line);
        ob.Put(line);
    }
    // A table's column of numbers alone (NULLs aside) is aligned to the right.
    std::vector<bool> texts(static_cast<size_t>(ncols), false);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (format == SQL_TABLE) {
            std::vector<std::string> r;
            for (int i = 0; i < ncols; i++) {
                const int type = sqlite3_column_type(st, i);
                const size_t k = static_cast<size_t>(i);
                if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) right[k] = !texts[k];
                if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                    texts[k] = true;
                    right[k] = false;
                }
                r.push_back(ValueText(st, i));
            }
            rows.push_back(std::move(r));
            continue;
        }
        // A row goes into the buffer whole, so an interrupted query leaves whole rows.
        line.clear();
        RowLine(st, format, false, line);
        ob.Put(line);
    }
    const bool stopped = rc == SQLITE_INTERRUPT || interrupted;
    if (rc != SQLITE_DONE && !stopped) {
        std::fprintf(stderr, "qeltool: sql: %s\n", ShownText(sqlite3_errmsg(s.db)).c_str());
        sqlite3_finalize(st);
        ob.Flush();
        return EXIT_TROUBLE;
    }
    sqlite3_finalize(st);
    if (stopped) {
        ob.Flush();  // the whole rows already made; a table is not printed at all
        std::fputs("qeltool: sql: interrupted\n", stderr);
        return 130;
    }
    if (format == SQL_TABLE) PrintTable(head, rows, right, ob);
    if (!ob.Flush()) {
        std::fprintf(stderr, "qeltool: sql: cannot write the result: %s\n", std::strerror(errno));
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

// ---- qeltool export sqlite ----

namespace {

// Runs one statement with its text parameters; false with msg set when it fails.
bool Exec(sqlite3 *db, const std::string &sql, std::string &msg,
          const std::vector<std::string> &params = {}) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    for (size_t i = 0; rc == SQLITE_OK && i < params.size(); i++)
        rc =
            sqlite3_bind_text(st, static_cast<int>(i) + 1, params[i].c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) msg = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return rc == SQLITE_OK;
}

std::string Quoted(const std::string &name) { return '"' + name + '"'; }

// Fills the snapshot's codes table: each code and named bit of every column that has names.
bool WriteCodes(sqlite3 *db, std::string &msg) {
    if (!Exec(db,
              "CREATE TABLE snapshot.codes(\"table\" TEXT, \"column\" TEXT, kind TEXT, "
              "value INTEGER, name TEXT)",
              msg))
        return false;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO snapshot.codes VALUES(?1, ?2, ?3, ?4, ?5)", -1, &st,
                           nullptr) != SQLITE_OK) {
        msg = sqlite3_errmsg(db);
        return false;
    }
    bool ok = true;
    auto add = [&](const std::string &table, const std::string &col, const char *kind, int64_t v,
                   const std::string &name) {
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, col.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, kind, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 4, v);
        sqlite3_bind_text(st, 5, name.c_str(), -1, SQLITE_TRANSIENT);
        if (ok && sqlite3_step(st) != SQLITE_DONE) {
            msg = sqlite3_errmsg(db);
            ok = false;
        }
        sqlite3_reset(st);
    };
    for (const SqlTable &t : SqlTables()) {
        for (size_t i = 0; i + 1 < t.cols.size(); i++) {
            const SqlColumn &c = t.cols[i], &names = t.cols[i + 1];
            if (names.kind == COL_NAME) {
                for (int k = 0; k < c.m->ncodes; k++)
                    add(t.name, c.name, "code", k, MemberNames(*c.m, k));
            } else if (names.kind == COL_NAMES) {
                if (c.m->zero_name) add(t.name, c.name, "bit", 0, c.m->zero_name);
                for (int k = 0; k < c.m->nbits; k++)
                    add(t.name, c.name, "bit", c.m->bits[k].bit, c.m->bits[k].name);
            }
        }
    }
    sqlite3_finalize(st);
    return ok;
}

// Flushes the file or folder at path to disk.
bool SyncPath(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

int ExportSqlite(const std::string &file, const char *dir, bool force, const SqlOptions &opt) {
    const std::string shown = ShownText(file);
    struct stat sb;
    if (!force && ::lstat(file.c_str(), &sb) == 0) {
        std::fprintf(stderr, "qeltool: export: %s exists (--force replaces it)\n", shown.c_str());
        return EXIT_FOUND;
    }
    // The database is made beside the file, so that the rename at the end puts it in place
    // whole; until then FILE is untouched.
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : file.substr(0, slash);
    std::string tmp = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) +
                      "." + file.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        std::fprintf(stderr, "qeltool: export: cannot make a file in %s: %s\n",
                     ShownText(folder).c_str(), std::strerror(errno));
        return EXIT_TROUBLE;
    }
    // mkstemp makes the file for its owner alone; the database gets what the umask allows,
    // as a file the sqlite3 shell makes would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    std::string msg;
    bool ok = false, stopped = false;
    {
        SqlOptions o = opt;
        o.writable = true;
        SqlSession s;
        if (SqlOpen(s, dir, msg, o) == EXIT_DONE) {
            for (const std::string &w : s.warnings)
                std::fprintf(stderr, "qeltool: export: warning: %s\n", ShownText(w).c_str());
            InterruptGuard guard(s.db);
            ok = Exec(s.db, "ATTACH DATABASE ?1 AS snapshot", msg, {tmp}) &&
                 // The temporary file is thrown away on any failure, so it needs no journal.
                 Exec(s.db, "PRAGMA snapshot.journal_mode = OFF", msg) &&
                 Exec(s.db, "PRAGMA snapshot.synchronous = OFF", msg) && Exec(s.db, "BEGIN", msg);
            for (const SqlTable &t : SqlTables()) {
                ok = ok && Exec(s.db, Declaration(t, "snapshot." + Quoted(t.name), true), msg) &&
                     Exec(s.db,
                          "INSERT INTO snapshot." + Quoted(t.name) + " SELECT * FROM main." +
                              Quoted(t.name),
                          msg);
                if (ok && t.slots)
                    ok = Exec(s.db,
                              "CREATE INDEX snapshot." + Quoted(t.name + "_idx") + " ON " +
                                  Quoted(t.name) + "(idx)",
                              msg);
            }
            ok = ok && WriteCodes(s.db, msg) && Exec(s.db, "COMMIT", msg) &&
                 Exec(s.db, "DETACH DATABASE snapshot", msg);
            // An interrupt between two statements is not seen by SQLite: stop all the same.
            stopped = interrupted;
            ok = ok && !stopped;
        }
    }
    if (ok && !SyncPath(tmp, O_RDONLY)) {
        msg = std::string("cannot flush the database to disk: ") + std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) {
        msg = "cannot put the database in place: " + std::string(std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        if (stopped) {
            std::fputs("qeltool: export: interrupted; nothing written\n", stderr);
            return 130;
        }
        std::fprintf(stderr, "qeltool: export: %s: %s\n", shown.c_str(), ShownText(msg).c_str());
        return EXIT_TROUBLE;
    }
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
    return EXIT_DONE;
}
