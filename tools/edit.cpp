// qeltool set and load: scripted changes of records, by the rules of tools/rules.h, checked
// whole before anything is written, then written one record at a time through the same
// save as the editor (re-read, merge, journal). For a script a conflict is an error.
#include "tools/edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/changes.h"
#include "data/dbfile.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/number.h"
#include "data/save.h"
#include "data/watch.h"
#include "screen/cp437.h"
#include "tools/dump.h"
#include "tools/input.h"
#include "tools/kinds.h"
#include "tools/output.h"
#include "tools/rules.h"
#include "tools/tool.h"
#include "tools/view.h"

namespace {

// Seconds as the command line gave them: "10", "0.5".
std::string ShortNumber(double v) {
    // %g drops trailing zeros, so 10.0 comes out as "10" and 0.5 as "0.5", where std::to_string
    // would print "10.000000".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void ShowConflicts(const char *cmd, const std::string &file, int64_t k,
                   const std::vector<const Member *> &ms, const unsigned char *mine,
                   const unsigned char *now) {
    for (const Member *m : ms)
        std::fprintf(stderr, "qeltool: %s: %s: record %" PRId64 ": %s\n", cmd, file.c_str(), k,
                     ConflictLine(*m, mine, now, SCRIPT_SPELLING).c_str());
}

// "Record #4 is now Arella, not Belania" as a message line: "record 4 is now ...".
std::string IdentityText(const std::string &identity) {
    // "Record #" is 8 characters, so "Record #4 is now ..." keeps "4 is now ..." behind the new
    // start. Text that begins otherwise is returned as it is.
    std::string s = identity;
    if (s.rfind("Record #", 0) == 0) s = "record " + s.substr(8);
    return s;
}

// The records of a file read a window at a time, for input that mostly goes in order.
struct Records {
    // The window holds records first to first + got - 1. It starts empty (got is 0), so the first
    // call of At reads. f and size must be set before that call.
    DbFile *f = nullptr;
    int64_t size = 0, count = 0;
    int64_t first = 0, got = 0;
    std::vector<unsigned char> buf;
    int rc = DB_OK;

    // The pointer returned is good only until the next call that has to read, since that call
    // refills buf. On nullptr, rc tells why; rc may be DB_OK, when the read went well but found no
    // record at k.
    const unsigned char *At(int64_t k) {
        if (k < first || k >= first + got) {
            // As many records as fit in 256 KiB, but at least one, so that a larger record still
            // gets a buffer. With records of 1000 bytes the window is 262 records. It starts at k,
            // so going back by one record reads a whole window again.
            const int64_t chunk = std::max<int64_t>(1, (256 << 10) / size);
            buf.resize(static_cast<size_t>(chunk * size));
            first = k;
            rc = DbReadRange(*f, k, chunk, buf.data(), got);
            if (k >= first + got) return nullptr;
        }
        return buf.data() + (k - first) * size;
    }
};

bool ParseIndex(const std::string &s, int64_t &k) {
    // Dump prints no leading zeros; "01" is a typing slip, not record 1.
    if (s.size() > 18 || (s.size() > 1 && s[0] == '0')) return false;
    return ReadWhole(s, k);
}

// Reads "index" digits at p (as dump prints them, up to the character `stop`).
bool LeadingIndex(const char *p, size_t n, char stop, int64_t &k, size_t &len) {
    if (n == 0 || p[0] < '0' || p[0] > '9') return false;
    const NumberRead r = ReadNumber(p, p + n);
    k = r.value;
    len = static_cast<size_t>(r.end - p);
    return len <= 18 && len < n && p[len] == stop;
}

// The line on which each record (or slot) was given, in pages of 4096 made when a unit
// first falls in them: the table grows with the input, not with the file, and stays one
// array lookup a unit for a whole dump read back in order.
class SeenLines {
  public:
    // Notes line for unit at; returns the line it was given on before, or 0.
    int64_t Note(int64_t at, int64_t line) {
        // Unit 5000 falls in page 1 (5000 >> 12) at place 904 (5000 & 4095). The page used last is
        // remembered, so units given in order look into the map once per 4096.
        const int64_t page = at >> PAGE_BITS;
        if (page != last_page_) {
            std::unique_ptr<int64_t[]> &p = pages_[page];
            if (!p) p = std::make_unique<int64_t[]>(PAGE);  // zeroed: nothing seen
            last_page_ = page;
            last_ = p.get();
        }
        int64_t &slot = last_[at & (PAGE - 1)];
        // The first line is kept when a unit comes again, so a third mention is also told against
        // the first. Since 0 stands for "not seen", line numbers must begin at 1.
        if (slot) return slot;
        slot = line;
        return 0;
    }

  private:
    static constexpr int PAGE_BITS = 12;
    static constexpr int64_t PAGE = int64_t{1} << PAGE_BITS;
    std::unordered_map<int64_t, std::unique_ptr<int64_t[]>> pages_;
    // Units are not negative, so -1 matches no page and the first call of Note sets last_ before
    // it is used.
    int64_t last_page_ = -1;
    // Points into an array that pages_ owns. It stays good when the map grows, because a rehash
    // moves the unique_ptrs and not the arrays they hold.
    int64_t *last_ = nullptr;
};

struct Loader {
    const ToolKind &kind;
    const SlotRows *rows;  // CSV rows per slot, or nullptr
    bool csv, dry_run;
    Records recs;
    std::vector<std::string> errors;
    std::vector<RecordChange> changes;            // in a dry run only items CSV's and stale lines'
    std::vector<std::string> shown;               // in a dry run: the others' change lines
    // Holds positions, not pointers, because changes may move its elements as it grows. While the
    // input is read, changes is only appended to, so the positions stay right. Stale lines are
    // entered here as well, whatever their format.
    std::unordered_map<int64_t, size_t> pending;  // index -> changes (items CSV rows)
    SeenLines seen;                               // by record (items CSV: by slot)
    // The record's dump text that input is compared with. Csv keeps it from one row to the next,
    // while Json builds it anew for each line it tries to compare.
    std::string expected;
    // Records whose line carried a rev other than the record's now: changed since the dump.
    std::unordered_set<int64_t> stale;
    bool force = false;  // --force: such lines are taken all the same
    // A stale line's record holds another player now: "record 4 is now Arella, not
    // Belania", by record.
    std::unordered_map<int64_t, std::string> moved;

    // For a stale line (unless --force): the rules' complaints about members the record
    // changed since the dump are the conflict itself, not errors of the script.
    bool StaleLine(int64_t k, const unsigned char *img, const std::string *name, RecordEdit &e) {
        if (force || !stale.count(k)) return false;
        // The name the record holds itself (a bank account's is the player's: none here).
        const Naming naming = NamingOf(kind);
        const Member *m = &naming.table == kind.members ? naming.member : nullptr;
        std::string now;
        if (m) Cp437ToUtf8(reinterpret_cast<const char *>(img + m->off), m->width, now);
        if (name && m && *name != now && !moved.count(k))
            moved[k] = "record " + std::to_string(k) + " is now " + now + ", not " + *name;
        e.errors.clear();
        if (!pending.count(k)) {
            pending[k] = changes.size();
            changes.push_back({k, e.file, e.img});
        }
        return true;
    }

    // Compares a line's rev with record k's bytes now (img); false on a malformed rev.
    bool Rev(int64_t line, int64_t k, const unsigned char *img, const std::string &rev) {
        // Only lower-case hex digits of the exact length are accepted. The length has to be
        // checked before the memcmp below, which reads REV_DIGITS bytes of rev.
        bool hex = rev.size() == REV_DIGITS;
        for (char c : rev) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex) {
            Error(line, "rev '" + rev + "' is not a rev as dump prints it");
            return false;
        }
        char now[REV_DIGITS];
        RecordRev(img, recs.size, now);
        // A well-formed rev that differs is not an error. The record is only marked, and what
        // becomes of the line is settled later by StaleLine and LoadRecords.
        if (std::memcmp(now, rev.data(), REV_DIGITS) != 0) stale.insert(k);
        return true;
    }

    // Only CSV rows per slot give one record in several units.
    bool Rows() const { return csv && rows; }

    void Error(int64_t line, const std::string &what) {
        errors.push_back("line " + std::to_string(line) + ": " + what);
    }

    // Notes that the unit at line gives record k (slot s); false when it was given before.
    bool Seen(int64_t line, int64_t k, int s) {
        // Slot rows are numbered through all records so that one table serves both cases: with 10
        // slots to a record, record 4 slot 3 is unit 43. Otherwise the unit is the record number,
        // and s is -1 to keep the slot out of the message.
        const int64_t at = Rows() ? k * rows->count + s : k;
        const int64_t before = seen.Note(at, line);
        if (before) {
            Error(line, "record " + std::to_string(k) +
                            (s >= 0 ? " slot " + std::to_string(s) : "") +
                            " was given before, on line " + std::to_string(before));
            return false;
        }
        return true;
    }

    const unsigned char *Record(int64_t line, int64_t k) {
        if (k >= recs.count) {
            Error(line, "no record " + std::to_string(k) + " (the file holds " +
                            std::to_string(recs.count) + ")");
            return nullptr;
        }
        const unsigned char *img = recs.At(k);
        // Cut since the length was learnt, or while it was read: the record is not whole.
        if (!img && (recs.rc == DB_OK || recs.rc == DB_SHORT_READ))
            Error(line, "record " + std::to_string(k) + " is no longer in the file");
        else if (!img)
            Error(line, std::string("record ") + std::to_string(k) + ": " +
                            DbMessage(recs.rc, recs.f->err));
        return img;
    }

    void Keep(RecordEdit &e, int64_t k, int64_t line) {
        for (const std::string &why : e.errors) Error(line, why);
        if (!e.errors.empty()) return;
        auto it = Rows() ? pending.find(k) : pending.end();
        if (it != pending.end()) {
            changes[it->second].edited = e.img;
            return;
        }
        if (!e.Changed()) return;
        if (Rows()) {
            pending[k] = changes.size();
        } else if (dry_run) {
            // The record is given whole: its change lines are known now, and in a dry run
            // they are all that is kept of it (a write prints them as the save writes
            // the record). They are kept in pieces of about 1 MiB, never copied as they
            // grow.
            char lead[40] = "record ";
            char *end = std::to_chars(lead + 7, lead + sizeof lead - 2, k).ptr;
            *end++ = ':';
            *end++ = ' ';
            if (shown.empty() || shown.back().size() > (1 << 20)) {
                shown.emplace_back();
                shown.back().reserve((1 << 20) + 4096);
            }
            PutChangeText(shown.back(), e.Changes(), SCRIPT_SPELLING,
                          std::string_view(lead, static_cast<size_t>(end - lead)));
            return;
        }
        changes.push_back({k, e.file, e.img});
    }

    // Tries the cheapest way first: a line equal to the record's dump is skipped, a line that
    // differs in some values has only those read, and the rest is parsed in full by Unit. All
    // three call Seen, so a record given twice is found whichever way its lines went.
    void Json(InStream &in) {
        std::vector<Field> fields;
        std::vector<DumpSpan> spans;
        std::vector<ColumnValue> values;
        RecordEdit e;
        while (JsonNext(in)) {
            const int64_t line = in.line;
            // An unchanged line as dump printed it: compared whole, not parsed.
            int64_t k;
            size_t len;
            in.Want(64);
            if (in.Avail() > 9 && std::memcmp(in.Here(), "{\"index\":", 9) == 0 &&
                LeadingIndex(in.Here() + 9, in.Avail() - 9, ',', k, len) && k < recs.count) {
                const unsigned char *img = recs.At(k);
                expected.clear();
                if (img) DumpRecord(kind, false, k, img, expected, &spans);
                if (img && in.Want(expected.size()) &&
                    std::memcmp(in.Here(), expected.data(), expected.size()) == 0) {
                    Seen(line, k, -1);
                    in.pos += expected.size();
                    in.line++;
                    continue;
                }
                // A line changed in some values only (its rev the record's now): those are
                // read, the rest is compared.
                const size_t most = std::min(2 * expected.size() + 1024, InStream::MAX_UNIT);
                // Bounds how far ahead the end of the line is looked for: with an expected text of
                // 3000 bytes, at most 7024. If no newline lies within that, given is empty and the
                // line goes to the full parse.
                in.Want(most);
                const size_t avail = std::min(in.Avail(), most);
                const char *nl = static_cast<const char *>(std::memchr(in.Here(), '\n', avail));
                const std::string_view given(in.Here(), nl ? nl + 1 - in.Here() : 0);
                // With no changed value there is nothing to give, and with a changed index the
                // line was compared with the wrong record; both cases are left to the full parse.
                if (img && nl && ChangedValues(expected, spans, given, values) && !values.empty() &&
                    values[0].c->kind != COL_INDEX) {
                    // The line is taken from the input before Seen is asked, so a repeated record
                    // is passed over and reading goes on behind it.
                    in.pos += given.size();
                    in.line++;
                    if (Seen(line, k, -1)) {
                        // The order matters: Start loads the record's bytes, Give applies the
                        // values one at a time, and Finish has to come before Keep, which reads
                        // the errors and the resulting image. Unit and Row follow the same order.
                        e.Start(*kind.members, img);
                        for (const ColumnValue &v : values) e.Give(*v.c, v.value);
                        e.Finish();
                        Keep(e, k, line);
                    }
                    continue;
                }
            }
            size_t n = JsonExtent(in);
            if (n == UNIT_TOO_LONG) {
                Error(line, "longer than " + std::to_string(InStream::MAX_UNIT >> 20) +
                                " MiB; no record dumps to that");
                in.SkipLine();
                continue;
            }
            std::string why;
            int64_t bad = 0;
            bool ok = n > 0 && JsonFields(in.Here(), n, fields, why, bad);
            const char *nl = static_cast<const char *>(std::memchr(in.Here(), '\n', in.Avail()));
            if (!ok && nl && (n == 0 || nl < in.Here() + n)) {
                // A broken value over several lines: most likely one broken JSON line, so
                // it alone is reported and skipped, and the next line starts afresh.
                n = static_cast<size_t>(nl - in.Here());
                ok = JsonFields(in.Here(), n, fields, why, bad);
            } else if (n == 0) {
                n = in.Avail();
                why = "the JSON value does not end";
            }
            // A value may span lines, so its newlines are counted here. When only the first line
            // was taken, the newline itself is not among the n bytes and is left in the input.
            for (size_t i = 0; i < n; i++)
                if (in.Here()[i] == '\n') in.line++;
            in.pos += n;
            if (!ok) {
                Error(line + bad, "bad JSON: " + why);
                continue;
            }
            Unit(line, fields, e);
        }
    }

    // One JSON object: its index, then every field as a member or derived name.
    void Unit(int64_t line, const std::vector<Field> &fields, RecordEdit &e) {
        const Field *index = nullptr;
        for (const Field &f : fields)
            if (f.key == "index") index = &f;
        int64_t k;
        if (!index || index->value.kind != Given::NUMBER || !ParseIndex(index->value.text, k)) {
            Error(line, "no \"index\" with the record's number");
            return;
        }
        const unsigned char *img = Record(line, k);
        if (!img || !Seen(line, k, -1)) return;
        e.Start(*kind.members, img);
        for (const Field &f : fields) {
            if (&f == index) continue;
            if (f.key == "rev") {
                if (f.value.kind != Given::TEXT)
                    Error(line, "rev is not a rev as dump prints it");
                else
                    Rev(line, k, img, f.value.text);
                continue;
            }
            // Keys may also be written the way CSV headers write them ("h_t[0]"), but
            // only whole: "h_t[1" is a slip, not h_t.1.
            const Column *c = FindColumn(kind, f.key);
            if (!c) {
                const std::string fault = MemberNameFault(f.key);
                if (!fault.empty()) {
                    Error(line, "member name '" + f.key + "': " + fault);
                    continue;
                }
                if (f.key.find('[') != std::string::npos) c = FindColumn(kind, DottedName(f.key));
            }
            if (!c || c->kind == COL_INDEX) {
                Error(line, "unknown member '" + f.key + "'");
                continue;
            }
            e.Give(*c, f.value);
        }
        e.Finish();
        const std::string *name = nullptr;
        for (const Field &f : fields)
            if (f.key == "name" && f.value.kind == Given::TEXT) name = &f.value.text;
        if (StaleLine(k, img, name, e)) {
            changes[pending[k]].edited = e.img;
            return;
        }
        Keep(e, k, line);
    }

    // The columns of a CSV header: for items the slot members by their names in a slot.
    struct CsvCol {
        enum { INDEX, SLOT, OWNER, KEY, REV } what;
        // For OWNER this is the owner member's full name, which Row uses without the slot prefix.
        std::string key;  // users, bank: the dotted key; items: relative to "so.N."
    };

    // The columns a CSV header names, each fault in it an error of line 1: a name no
    // column has, a column given twice, no index (or, with slot rows, no slot) column.
    std::vector<CsvCol> CsvColumns(const std::vector<std::string> &names) {
        std::vector<CsvCol> cols;
        bool has_index = false, has_slot = false;
        // By hash: a header of many columns costs a look-up each, not a pass over the
        // columns before it.
        std::unordered_set<std::string> keys;
        keys.reserve(names.size());
        for (const std::string &h : names) {
            const std::string fault = MemberNameFault(h);
            if (!fault.empty()) {
                Error(1, "column '" + h + "': " + fault);
                continue;
            }
            const std::string key = DottedName(h);
            // A column given twice would leave one of its values unused.
            if (!keys.insert(key).second) {
                Error(1, "column '" + h + "' is given twice");
                continue;
            }
            if (key == "rev") {
                cols.push_back({CsvCol::REV, key});
            } else if (key == "index") {
                cols.push_back({CsvCol::INDEX, key});
                has_index = true;
            } else if (rows && key == "slot") {
                cols.push_back({CsvCol::SLOT, key});
                has_slot = true;
            } else if (rows && key == rows->owner_key) {
                cols.push_back({CsvCol::OWNER, rows->owner->name});
            } else if (FindColumn(kind, rows ? rows->prefix + ("0." + key) : key)) {
                cols.push_back({CsvCol::KEY, key});
            } else {
                Error(1, "unknown column '" + h + "'");
            }
        }
        if (!has_index) Error(1, "no index column");
        if (rows && !has_slot) Error(1, "no slot column");
        return cols;
    }

    void Csv(InStream &in) {
        int64_t lines;
        size_t n = CsvExtent(in, lines);
        if (n == 0) return;  // no input: nothing to load
        if (n == UNIT_TOO_LONG) {
            Error(1,
                  "the header is longer than " + std::to_string(InStream::MAX_UNIT >> 20) + " MiB");
            return;
        }
        std::string header(in.Here(), n);
        const bool exact = header == CsvHeader(kind.csv);
        in.pos += n;
        in.line += lines;
        std::vector<std::string> names, vals;
        if (!CsvFields(header.data(), Stripped(header), names)) {
            Error(1, "bad CSV header");
            return;
        }
        const std::vector<CsvCol> cols = CsvColumns(names);
        if (!errors.empty()) return;
        RecordEdit e;
        int64_t cached = -1;
        std::vector<size_t> starts;  // items: where each slot's line starts in expected
        int next_slot = 0;
        while (in.Want(1)) {
            const int64_t line = in.line;
            n = CsvExtent(in, lines);
            if (n == UNIT_TOO_LONG) {
                Error(line, "longer than " + std::to_string(InStream::MAX_UNIT >> 20) +
                                " MiB; no record dumps to that");
                in.SkipLine();
                continue;
            }
            if (n == 0) {
                Error(line, "a quoted field does not end");
                return;
            }
            const char *row = in.Here();
            in.pos += n;
            in.line += lines;
            int64_t k;
            size_t len;
            if (exact && LeadingIndex(row, n, ',', k, len) && k < recs.count) {
                if (k != cached) {
                    const unsigned char *img = recs.At(k);
                    expected.clear();
                    starts.clear();
                    if (img) {
                        DumpRecord(kind, true, k, img, expected);
                        for (size_t i = 0; i < expected.size(); i = expected.find('\n', i) + 1)
                            starts.push_back(i);
                        starts.push_back(expected.size());
                        cached = k;
                        next_slot = 0;
                    }
                }
                if (cached == k) {
                    const int s = rows ? next_slot : 0;
                    const size_t a = starts[static_cast<size_t>(s)];
                    const size_t b = starts[static_cast<size_t>(s) + 1];
                    if (b - a == n && std::memcmp(row, expected.data() + a, n) == 0) {
                        Seen(line, k, rows ? s : -1);
                        next_slot = rows ? (s + 1) % rows->count : 0;
                        continue;
                    }
                }
            }
            std::string text(row, Stripped(std::string(row, n)));
            if (text.empty()) continue;  // a blank line
            if (!CsvFields(text.data(), text.size(), vals)) {
                Error(line, "bad CSV: a misplaced quote");
                continue;
            }
            if (vals.size() != cols.size()) {
                Error(line, std::to_string(vals.size()) + " fields, but the header has " +
                                std::to_string(cols.size()));
                continue;
            }
            Row(line, cols, vals, e);
        }
    }

    // Takes off one line ending at most: "a,b\r\n" gives 3, as does "a,b\n". The order of the
    // tests matters, since the "\r" stands before the "\n".
    static size_t Stripped(const std::string &s) {
        size_t n = s.size();
        if (n && s[n - 1] == '\n') n--;
        if (n && s[n - 1] == '\r') n--;
        return n;
    }

    void Row(int64_t line, const std::vector<CsvCol> &cols, const std::vector<std::string> &vals,
             RecordEdit &e) {
        // Columns may stand in any order, so index and slot are found in a pass of their own
        // before any value is used. The header check made sure that an index column exists, and a
        // slot column where there are slots; without slots, s stays -1.
        int64_t k = -1, s = -1;
        for (size_t i = 0; i < cols.size(); i++) {
            if (cols[i].what == CsvCol::INDEX && !ParseIndex(vals[i], k)) {
                Error(line, "index '" + vals[i] + "' is not a record number");
                return;
            }
            if (cols[i].what == CsvCol::SLOT && (!ParseIndex(vals[i], s) || s >= rows->count)) {
                Error(line, "slot '" + vals[i] + "' is not a slot number (0 to " +
                                std::to_string(rows->count - 1) + ")");
                return;
            }
        }
        const unsigned char *img = Record(line, k);
        if (!img || !Seen(line, k, static_cast<int>(s))) return;
        e.Start(*kind.members, img);
        auto it = pending.find(k);
        // Earlier rows of this record may have changed other slots. Going on from their image
        // gathers all of them in one change, while e.file stays the record as read; starting from
        // the file's bytes would lose the earlier slots when Keep stores the image.
        if (it != pending.end()) e.img = changes[it->second].edited;
        const std::string prefix = rows ? rows->prefix + (std::to_string(s) + ".") : "";
        // An empty rev field means that none was given, so the row is taken without the check for
        // a change since the dump.
        for (size_t i = 0; i < cols.size(); i++)
            if (cols[i].what == CsvCol::REV && !vals[i].empty()) Rev(line, k, img, vals[i]);
        for (size_t i = 0; i < cols.size(); i++) {
            if (cols[i].what != CsvCol::KEY && cols[i].what != CsvCol::OWNER) continue;
            const std::string key =
                cols[i].what == CsvCol::OWNER ? cols[i].key : prefix + cols[i].key;
            const Column *c = FindColumn(kind, key);
            if (!c) continue;
            Given g;
            g.text = vals[i];
            // An empty field is what dump prints for a code without a name.
            if (c->kind == COL_NAME && vals[i].empty()) g.kind = Given::NIL;
            e.Give(*c, g);
        }
        e.Finish();
        const std::string *name = nullptr;
        // The name used to tell that the record holds another player now: the owner column for
        // slot rows, else the name column. If the input has neither, name stays null and StaleLine
        // makes no such message.
        for (size_t i = 0; i < cols.size(); i++)
            if ((cols[i].what == CsvCol::OWNER || (!rows && cols[i].key == "name")))
                name = &vals[i];
        if (StaleLine(k, img, name, e)) {
            // Needed when an earlier row already made the entry: StaleLine leaves that one alone,
            // and without this line the report would miss what this row changes.
            changes[pending[k]].edited = e.img;
            return;
        }
        Keep(e, k, line);
    }
};

}  // namespace

namespace {

// Writes into new files renamed over the one written, one after the other, that a settle
// follows before it gives up.
constexpr int SETTLE_REWRITES = 8;
// How often a settle looks at the file where it cannot be told of changes.
constexpr int SETTLE_POLL_MS = 10;
// The settling time where the file's last entry does not show a game writing in place.
constexpr double SETTLE_DEFAULT = 0.5;

}  // namespace

double DefaultSettle(const DbFile &f) {
    JournalEntry e;
    bool found = false;
    std::string why;
    if (JournalLastOf(AbsolutePath(f.path), e, found, why) != 0 || !found || e.ino == 0)
        return SETTLE_DEFAULT;
    struct statx st;
    if (::statx(AT_FDCWD, f.path, 0, STATX_INO | STATX_BTIME, &st) != 0) return SETTLE_DEFAULT;
    const bool same = ::makedev(st.stx_dev_major, st.stx_dev_minor) == e.dev && st.stx_ino == e.ino;
    if (!same) return SETTLE_DEFAULT;
    // An inode number is given again to a new file once the old one is gone, as a game that
    // renames a copy over the file does every save: a file made since the entry's second is
    // not the one it wrote.
    struct tm tm {};
    int64_t entry_s = -1;
    if (::strptime(e.time.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) entry_s = ::timegm(&tm);
    if ((st.stx_mask & STATX_BTIME) && (entry_s < 0 || st.stx_btime.tv_sec >= entry_s))
        return SETTLE_DEFAULT;
    return 0;
}

namespace {

// What one settling watch tells, and the exit code it comes to so far.
struct SettleTell {
    const char *cmd;
    const std::string &file;
    int code = EXIT_DONE;

    void NotSaved(int64_t k, const std::string &why, int c) {
        std::fprintf(stderr, "qeltool: %s: %s: record %" PRId64 ": NOT SAVED: %s\n", cmd,
                     file.c_str(), k, why.c_str());
        code = std::max(code, c);
    }
};

// Gives up on every edit left in es without a save to tell the journal: each is told NOT
// SAVED with why, and their entries are told so in the journal, together.
void GiveUp(std::vector<SavedEdit> &es, const std::string &why, const SaveOptions &opt,
            SettleTell &tell) {
    std::vector<int64_t> ids;
    for (const SavedEdit &e : es) {
        tell.NotSaved(e.k, why, EXIT_TROUBLE);
        if (e.journal_id) ids.push_back(e.journal_id);
    }
    es.clear();
    std::sort(ids.begin(), ids.end());
    Journal j;
    std::string holder, jwhy;
    if (ids.empty() || JournalOpen(j, opt.wait, holder, jwhy) != 0) return;
    JournalOutcome(j, ids.data(), ids.size(), JOURNAL_NOT_SAVED, why, jwhy);
    JournalClose(j);
}

// Saves the edits of es again into a file renamed over the one they went into (one journal
// batch) and tells what became of them. es keeps the edits that are in the file now or that
// are to be looked at again (the file gone for a moment); the others are told NOT SAVED or
// refused. True when any edit was written again.
bool WriteAgain(DbFile &f, const MemberTable &t, std::vector<SavedEdit> &es, const SaveOptions &opt,
                SettleTell &tell) {
    const char *cmd = tell.cmd;
    const std::string &file = tell.file;
    std::vector<SaveItem> items(es.size());
    SaveAgainAll(f, t, es.data(), items.data(), es.size(), opt);
    std::vector<SavedEdit> kept;
    size_t again = 0;
    int64_t first = 0;
    std::string told, confirm_why;
    for (size_t i = 0; i < es.size(); i++) {
        const SaveItem &it = items[i];
        const SaveReport &rep = it.rep;
        if (it.result == SAVE_WRITTEN || it.result == SAVE_UNFLUSHED || it.result == SAVE_NOTHING) {
            kept.push_back(std::move(es[i]));
            if (!rep.rewritten) continue;
            if (again++ == 0) {
                first = it.k;
                told = SaveAgainText(rep, it.result);
            }
            if (!rep.confirm_why.empty()) confirm_why = rep.confirm_why;
            if (it.result == SAVE_UNFLUSHED) {
                std::fprintf(stderr,
                             "qeltool: %s: %s: record %" PRId64
                             ": written again, but the flush to disk failed: %s\n",
                             cmd, file.c_str(), it.k, std::strerror(rep.err));
                tell.code = EXIT_TROUBLE;
            }
            continue;
        }
        if (it.result == SAVE_CONFLICT && !rep.identity.empty()) {
            // The players moved: the new file may hold the edit at another index.
            std::fprintf(stderr,
                         "qeltool: %s: %s: %s; not written again (the first write went "
                         "into the file replaced meanwhile, which the new one may have "
                         "copied)\n",
                         cmd, file.c_str(), IdentityText(rep.identity).c_str());
            tell.code = std::max(tell.code, static_cast<int>(EXIT_FOUND));
            continue;
        }
        // Gone for a moment between a look and the save: looked at again.
        if (it.result == SAVE_FILE_FAILED && rep.db == DB_NOT_FOUND) {
            kept.push_back(std::move(es[i]));
            continue;
        }
        const bool refused = it.result == SAVE_CONFLICT || it.result == SAVE_NO_RECORD ||
                             it.result == SAVE_NO_JOURNAL;
        tell.NotSaved(it.k, SaveAgainText(rep, it.result), refused ? EXIT_FOUND : EXIT_TROUBLE);
    }
    if (again > 0)
        std::fprintf(
            stderr, "qeltool: %s: %s: %s: written; %s\n", cmd, file.c_str(),
            (again == 1 ? "record " + std::to_string(first) : std::to_string(again) + " records")
                .c_str(),
            told.c_str());
    if (!confirm_why.empty()) {
        std::fprintf(stderr, "qeltool: %s: %s: written, but the journal could not be told: %s\n",
                     cmd, file.c_str(), confirm_why.c_str());
        tell.code = EXIT_TROUBLE;
    }
    es.swap(kept);
    return again > 0;
}

}  // namespace

int SettleWrites(DbFile &f, const MemberTable &t, std::vector<SavedEdit> &es, double seconds,
                 const SaveOptions &opt, const char *cmd, const std::string &file) {
    if (es.empty() || seconds <= 0) return EXIT_DONE;
    FileWatch w;
    WatchOpen(w, WATCH_AUTO);
    const int id = WatchAdd(w, f.path);
    const int64_t span = static_cast<int64_t>(seconds * 1000 + 0.5);
    int64_t until = WatchNowMs() + span;
    int rewrites = 0;
    SettleTell tell{cmd, file};
    // A change the game made in its copy to the same members is a conflict whatever the
    // run was told: --force was for the record as it found it.
    SaveOptions unforced = opt;
    unforced.force = false;
    for (;;) {
        // The path is looked at itself, whatever the watch said: a file renamed over before
        // the watch began counts too.
        struct stat st;
        const bool named = ::stat(f.path, &st) == 0;
        bool moved = false;
        for (const SavedEdit &e : es)
            moved = moved || (named && (st.st_dev != e.dev || st.st_ino != e.ino));
        if (moved && rewrites == SETTLE_REWRITES)
            GiveUp(es,
                   "the game replaced the file after each of " + std::to_string(SETTLE_REWRITES) +
                       " writes into a new file; the new one may hold the edit",
                   opt, tell);
        if (moved && !es.empty()) {
            if (WriteAgain(f, t, es, unforced, tell)) {
                rewrites++;
                until = WatchNowMs() + span;  // the settling time follows the last write
            }
            if (es.empty()) break;
        }
        const int64_t now = WatchNowMs();
        if (now >= until || es.empty()) {
            if (!named) GiveUp(es, "the file is gone", opt, tell);
            break;
        }
        int wait = static_cast<int>(until - now);
        if (w.mode != WATCH_AUTO || !named) wait = std::min(wait, SETTLE_POLL_MS);
        WatchWait(w, wait);
        WatchTake(w, id, WatchNowMs());
    }
    WatchClose(w);
    return tell.code;
}

namespace {

// Every record of changes read again and merged the way the save will merge it, before
// anything is written: EXIT_DONE when all of them may be written; otherwise each refusal
// told and EXIT_FOUND (another program changed the same members, the record holds another
// player now, or it is no longer in the file) or EXIT_TROUBLE (a read failed).
int RecheckChanges(DbFile &f, const MemberTable &t, const std::vector<RecordChange> &changes,
                   const char *cmd, const std::string &file) {
    bool refused = false, gone = false;
    Records now;
    now.f = &f;
    now.size = static_cast<int64_t>(t.recsize);
    std::vector<unsigned char> out;
    std::vector<const Member *> cs;
    bool merged;
    std::string identity;
    for (const RecordChange &c : changes) {
        const unsigned char *img = now.At(c.index);
        // Cut before the read or while it read: either way the record is not whole.
        if (!img && (now.rc == DB_OK || now.rc == DB_SHORT_READ)) {
            std::fprintf(stderr, "qeltool: %s: %s: record %" PRId64 " is no longer in the file\n",
                         cmd, file.c_str(), c.index);
            gone = true;
            continue;
        }
        if (!img) {
            std::fprintf(stderr, "qeltool: %s: %s: %s\n", cmd, file.c_str(),
                         DbMessage(now.rc, f.err));
            return EXIT_TROUBLE;
        }
        MergeRecord(t, c.index, c.read.data(), c.edited.data(), img, out, cs, merged, identity);
        if (!identity.empty()) {
            std::fprintf(stderr, "qeltool: %s: %s: %s\n", cmd, file.c_str(),
                         IdentityText(identity).c_str());
            refused = true;
        }
        if (!cs.empty()) {
            ShowConflicts(cmd, file, c.index, cs, c.edited.data(), img);
            refused = true;
        }
    }
    if (!refused && !gone) return EXIT_DONE;
    std::fprintf(stderr, "qeltool: %s: %snothing written\n", cmd,
                 refused ? "another program changed the same records meanwhile; " : "");
    return EXIT_FOUND;
}

// Why the save did not write record it (its conflicts told first); code receives the
// exit code it gives: EXIT_FOUND for a refusal, EXIT_TROUBLE for a failure.
std::string WhyNotWritten(const SaveItem &it, const WriteOptions &wo, const char *cmd,
                          const std::string &file, int &code) {
    const SaveReport &rep = it.rep;
    std::string why;
    code = EXIT_FOUND;
    switch (it.result) {
        case SAVE_CONFLICT:
            if (!rep.identity.empty()) {
                // A write into a file renamed over meanwhile may have been carried into the
                // new one by whoever made it: not known, so not denied. The identity text
                // names the record itself.
                return IdentityText(rep.identity) +
                       (rep.redone ? "; not written again (the first write went into the file "
                                     "replaced meanwhile, which the new one may have copied)"
                                   : "; not written");
            }
            if (rep.unsettled) {
                why = "another program kept changing the record; not written";
            } else {
                ShowConflicts(cmd, file, it.k, rep.conflicts, it.edited, rep.now.data());
                why = "another program changed the same members meanwhile; not written";
            }
            break;
        case SAVE_NO_RECORD: why = "the record is no longer in the file; not written"; break;
        case SAVE_NO_JOURNAL:
            why = "the journal cannot be written (" + rep.journal_why +
                  "); not written (--no-journal writes without it)";
            break;
        case SAVE_LOCKED:
            why = "the journal is locked by " +
                  (rep.holder.empty() ? std::string("another program") : rep.holder) +
                  "; gave up after " + ShortNumber(wo.wait) + " s; not written";
            code = EXIT_TROUBLE;
            break;
        case SAVE_PARTLY_WRITTEN:
            why = std::string(DbMessage(rep.db, rep.err)) +
                  "; the record is now partly written and the journal holds the old "
                  "record (qeltool undo puts it back)";
            code = EXIT_TROUBLE;
            break;
        default:
            if (rep.ReplacedAfterEachWrite())
                why =
                    "the file was replaced after each write; not written again (the "
                    "new file may have copied a write)";
            else
                why = std::string(DbMessage(rep.db, rep.err)) + "; not written";
            code = EXIT_TROUBLE;
            break;
    }
    return "record " + std::to_string(it.k) + ": " + why;
}

// What the batches of one run wrote so far.
struct WriteTally {
    int64_t written = 0, unflushed = 0;
    bool told_replaced = false;  // "was replaced by another file" is said once a run
};

// Tells what became of record it of a saved batch that the save wrote (or found already
// so): its change lines into out as show asks, the record as the save found it against
// what it wrote; the members another program changed meanwhile kept; a failed flush.
// Returns EXIT_TROUBLE for the failed flush, else EXIT_DONE.
int TellWritten(const SaveItem &it, const MemberTable &t, const char *cmd, const std::string &file,
                ShowWritten show, WriteTally &tally, OutBuf &out) {
    if (it.result == SAVE_NOTHING) return EXIT_DONE;
    const SaveReport &rep = it.rep;
    tally.written++;
    if (show != SHOW_NONE) {
        const bool whole = rep.now.size() == t.recsize && rep.out.size() == t.recsize;
        std::string lines;
        std::string lead;
        if (show == SHOW_RECORD_LINES) lead = "record " + std::to_string(it.k) + ": ";
        PutChangeText(
            lines,
            ChangesBetween(t, whole ? rep.now.data() : it.read, whole ? rep.out.data() : it.edited),
            SCRIPT_SPELLING, lead);
        out.Put(lines);
    }
    if (rep.merged)
        std::fprintf(stderr,
                     "qeltool: %s: %s: record %" PRId64
                     ": a change another program made meanwhile to other members was kept\n",
                     cmd, file.c_str(), it.k);
    if (it.result != SAVE_UNFLUSHED) return EXIT_DONE;
    tally.unflushed++;
    std::fprintf(stderr,
                 "qeltool: %s: %s: record %" PRId64 ": written, but the flush to disk failed: %s\n",
                 cmd, file.c_str(), it.k, std::strerror(rep.err));
    return EXIT_TROUBLE;
}

// Tells what became of each record of one saved batch, its change lines flushed before
// anything that follows; keeps each edit written for the settling watch (when settling).
// Returns the batch's exit code: the first refusal's, or EXIT_TROUBLE when anything failed.
int TellBatch(DbFile &f, const MemberTable &t, const std::vector<SaveItem> &items,
              const WriteOptions &wo, const char *cmd, const std::string &file, ShowWritten show,
              bool settling, std::vector<SavedEdit> &saved, WriteTally &tally) {
    OutBuf out;
    int code = EXIT_DONE;
    std::string confirm_why;
    for (const SaveItem &it : items) {
        const SaveReport &rep = it.rep;
        if (it.result == SAVE_WRITTEN || it.result == SAVE_UNFLUSHED) {
            if (settling) {
                saved.emplace_back();
                KeepSavedEdit(f, it, saved.back());
            }
            if (!rep.confirm_why.empty()) confirm_why = rep.confirm_why;
        }
        if ((rep.replaced || rep.redone) && !tally.told_replaced) {
            std::fprintf(stderr, "qeltool: %s: %s was replaced by another file%s; writing there\n",
                         cmd, file.c_str(), rep.redone ? " while it was written" : "");
            tally.told_replaced = true;
        }
        if (it.result == SAVE_WRITTEN || it.result == SAVE_NOTHING || it.result == SAVE_UNFLUSHED) {
            code = std::max(code, TellWritten(it, t, cmd, file, show, tally, out));
            continue;
        }
        int c = EXIT_FOUND;
        const std::string why = WhyNotWritten(it, wo, cmd, file, c);
        std::fprintf(stderr, "qeltool: %s: %s: %s\n", cmd, file.c_str(), ShownText(why).c_str());
        // The batch's other records were done by the same rules; the first failure ends
        // the run, as no later batch is begun.
        if (code == EXIT_DONE || c == EXIT_TROUBLE) code = c;
        if (it.result == SAVE_LOCKED || it.result == SAVE_NO_JOURNAL) break;
    }
    out.Flush();
    // The records are in the file; the journal shows their entries unconfirmed.
    if (!confirm_why.empty()) {
        std::fprintf(stderr, "qeltool: %s: %s: written, but the journal could not be told: %s\n",
                     cmd, file.c_str(), ShownText(confirm_why).c_str());
        code = EXIT_TROUBLE;
    }
    return code;
}

}  // namespace

int WriteChanges(DbFile &f, const MemberTable &t, const std::vector<RecordChange> &changes,
                 const char *cmd, const char *dir, const WriteOptions &wo, ShowWritten show) {
    const std::string file = ShownPath(f, t.game_path, dir);
    if (const int rc = RecheckChanges(f, t, changes, cmd, file)) return rc;
    LockWait wait;
    wait.seconds = wo.wait;
    SaveOptions opt;
    opt.no_journal = wo.no_journal;
    opt.wait = &wait;
    opt.hold_signals = true;
    // Asked before this run's own entries are the last.
    const double settle = wo.settle >= 0 ? wo.settle : DefaultSettle(f);
    std::vector<SavedEdit> saved;
    // Every edit that reached the file is watched for the settling time after the last
    // write, whatever became of the rest.
    auto settled = [&](int code) {
        return std::max(code, SettleWrites(f, t, saved, settle, opt, cmd, file));
    };
    // A batch is journaled, written, flushed and confirmed together.
    constexpr size_t BATCH = 4096;
    WriteTally tally;
    std::vector<SaveItem> items;
    for (size_t first = 0; first < changes.size(); first += BATCH) {
        const size_t n = std::min(BATCH, changes.size() - first);
        items.assign(n, SaveItem{});
        for (size_t i = 0; i < n; i++) {
            const RecordChange &c = changes[first + i];
            items[i].k = c.index;
            items[i].read = c.read.data();
            items[i].edited = c.edited.data();
        }
        SaveRecords(f, t, items.data(), n, opt);
        const int code = TellBatch(f, t, items, wo, cmd, file, show, settle > 0, saved, tally);
        if (code != EXIT_DONE) {
            if (tally.written > 0)
                std::fprintf(stderr, "qeltool: %s: %" PRId64 " record%s written%s\n", cmd,
                             tally.written, tally.written == 1 ? " was" : "s were",
                             tally.unflushed ? ", not all known to be on disk" : "");
            return settled(code);
        }
    }
    return settled(EXIT_DONE);
}

// Closes the file after writing; a failed close is told like a failed write.
int CloseAfter(DbFile &f, const char *cmd, const std::string &file, int rc) {
    const int crc = DbClose(f);
    // A good close leaves the result of the writing as it was. A failed one replaces even
    // EXIT_FOUND, since the data may not have reached the file.
    if (crc == DB_OK) return rc;
    std::fprintf(stderr, "qeltool: %s: %s: %s\n", cmd, file.c_str(), DbMessage(crc, f.err));
    return EXIT_TROUBLE;
}

namespace {

// Record index of f (which holds count records) into img, for set: EXIT_DONE, or the exit
// code of a record that is not there or cannot be read, told on stderr.
int ReadToSet(DbFile &f, const std::string &file, int64_t index, int64_t count,
              std::vector<unsigned char> &img) {
    if (index >= count) {
        std::fprintf(stderr,
                     "qeltool: set: %s: no record %" PRId64 " (the file holds %" PRId64 ")\n",
                     file.c_str(), index, count);
        return EXIT_FOUND;
    }
    const int db = DbRead(f, index, img.data());
    if (db == DB_NO_RECORD || db == DB_SHORT_READ) {
        // Cut since its length was learnt, or while it was read.
        std::fprintf(stderr, "qeltool: set: %s: record %" PRId64 " is no longer in the file\n",
                     file.c_str(), index);
        return EXIT_FOUND;
    }
    if (db != DB_OK) {
        std::fprintf(stderr, "qeltool: set: %s: %s\n", file.c_str(), DbMessage(db, f.err));
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

}  // namespace

// Gives each "name=value" of set to e; a name that is no member set may change, or one
// given twice, is an error in errors instead.
void GiveAssignments(const ToolKind &kind, const std::vector<std::string> &assigns, RecordEdit &e,
                     std::vector<std::string> &errors) {
    const MemberTable &table = *kind.members;
    std::vector<const Member *> given;
    for (const std::string &a : assigns) {
        const size_t eq = a.find('=');
        const std::string written = a.substr(0, eq);
        const std::string fault = MemberNameFault(written);
        if (!fault.empty()) {
            errors.push_back("member name '" + written + "': " + fault);
            continue;
        }
        const std::string key = DottedName(written);
        const Column *c = FindColumn(kind, key);
        if (!c || c->kind == COL_INDEX) {
            errors.push_back("unknown member '" + written + "'");
            continue;
        }
        if (c->kind != COL_MEMBER || RuleOf(table, *c->m).kind == RULE_FOLLOWS) {
            const Member &lead = c->kind == COL_MEMBER ? *RuleOf(table, *c->m).leader : *c->m;
            errors.push_back(c->key + ": follows " + lead.name + "; set " + lead.name);
            continue;
        }
        if (std::find(given.begin(), given.end(), c->m) != given.end()) {
            errors.push_back(c->key + ": given twice");
            continue;
        }
        given.push_back(c->m);
        Given g;
        g.text = a.substr(eq + 1);
        e.Give(*c, g);
    }
}

int SetRecord(const ToolKind &kind, int64_t index, const std::vector<std::string> &assigns,
              const char *dir, bool dry_run, const WriteOptions &opt) {
    const MemberTable &table = *kind.members;
    DbFile f;
    int64_t count = 0;
    int rc = OpenFor(f, table, dir, dry_run, "set", count);
    if (rc != EXIT_DONE) return rc;
    const std::string file = ShownPath(f, table.game_path, dir);
    std::vector<unsigned char> img(table.recsize);
    if ((rc = ReadToSet(f, file, index, count, img)) != EXIT_DONE) {
        DbClose(f);
        return rc;
    }
    RecordEdit e;
    e.check_unchanged = true;
    e.Start(table, img.data());
    std::vector<std::string> errors;
    GiveAssignments(kind, assigns, e, errors);
    e.Finish();
    errors.insert(errors.end(), e.errors.begin(), e.errors.end());
    if (!errors.empty()) {
        for (const std::string &why : errors)
            std::fprintf(stderr, "qeltool: set: %s: record %" PRId64 ": %s\n", file.c_str(), index,
                         ShownText(why).c_str());
        std::fprintf(stderr, "qeltool: set: nothing written\n");
        DbClose(f);
        return EXIT_FOUND;
    }
    rc = EXIT_DONE;
    if (dry_run || !e.Changed()) {
        for (const std::string &line : e.ChangeLines()) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        DbClose(f);
        return rc;
    }
    // The change lines come from the save, once the record is written: a refused write
    // prints nothing as changed.
    rc = WriteChanges(f, table, {{index, e.file, e.img}}, "set", dir, opt, SHOW_LINES);
    return CloseAfter(f, "set", file, rc);
}

namespace {

// Drops from l's changes each record whose line says it changed since the dump, telling
// each member it gives that differs from the file now as a conflict; true when any was
// dropped.
bool DropStale(Loader &l, const MemberTable &table, const std::string &file) {
    bool stale = false;
    std::vector<RecordChange> keep;
    for (RecordChange &c : l.changes) {
        if (!l.stale.count(c.index)) {
            keep.push_back(std::move(c));
            continue;
        }
        stale = true;
        if (l.moved.count(c.index))
            std::fprintf(stderr, "qeltool: load: %s: %s\n", file.c_str(),
                         ShownText(l.moved[c.index]).c_str());
        for (const Member *m : ChangesBetween(table, c.read.data(), c.edited.data()).members)
            std::fprintf(stderr,
                         "qeltool: load: %s: record %" PRId64 " changed since it was dumped: %s\n",
                         file.c_str(), c.index,
                         ConflictLine(*m, c.edited.data(), c.read.data(), SCRIPT_SPELLING).c_str());
        std::fprintf(stderr,
                     "qeltool: load: %s: record %" PRId64
                     ": not written (--force writes the line's values)\n",
                     file.c_str(), c.index);
    }
    l.changes = std::move(keep);
    return stale;
}

}  // namespace

int LoadRecords(const ToolKind &kind, const char *dir, bool csv, bool dry_run,
                const WriteOptions &opt) {
    const MemberTable &table = *kind.members;
    DbFile f;
    int64_t count = 0;
    int rc = OpenFor(f, table, dir, dry_run, "load", count);
    if (rc != EXIT_DONE) return rc;
    Records recs;
    recs.f = &f;
    recs.size = static_cast<int64_t>(table.recsize);
    recs.count = count;
    Loader l{kind, kind.kind->slots, csv, dry_run, recs, {}, {}, {}, {}, {}, {}, {}, opt.force, {}};
    InStream in;
    if (csv)
        l.Csv(in);
    else
        l.Json(in);
    if (in.err) {
        std::fprintf(stderr, "qeltool: load: standard input: %s\n", std::strerror(in.err));
        DbClose(f);
        return EXIT_TROUBLE;
    }
    if (!l.errors.empty()) {
        for (const std::string &why : l.errors)
            std::fprintf(stderr, "qeltool: load: %s\n", ShownText(why).c_str());
        std::fprintf(stderr, "qeltool: load: %zu error%s; nothing written\n", l.errors.size(),
                     l.errors.size() == 1 ? "" : "s");
        DbClose(f);
        return EXIT_FOUND;
    }
    // A line whose record changed since the dump would put back what another program
    // wrote meanwhile: each member it gives that differs from the file now is a conflict,
    // and nothing is written for that record, unless --force.
    const bool stale =
        !opt.force && !l.stale.empty() && DropStale(l, table, ShownPath(f, table.game_path, dir));
    if (dry_run) {
        OutBuf out;
        for (const std::string &piece : l.shown) out.Put(piece);
        std::string lines;
        for (const RecordChange &c : l.changes) {
            lines.clear();
            PutChangeText(lines, ChangesBetween(table, c.read.data(), c.edited.data()),
                          SCRIPT_SPELLING, "record " + std::to_string(c.index) + ": ");
            out.Put(lines);
        }
        out.Flush();
    }
    if (dry_run || l.changes.empty()) {
        DbClose(f);
        return stale ? EXIT_FOUND : EXIT_DONE;
    }
    rc = WriteChanges(f, table, l.changes, "load", dir, opt, SHOW_RECORD_LINES);
    rc = CloseAfter(f, "load", ShownPath(f, table.game_path, dir), rc);
    return rc == EXIT_DONE && stale ? EXIT_FOUND : rc;
}

int ListMembers(const ToolKind &k) {
    OutBuf out;
    for (const Member &m : k.members->members) {
        const Rule r = RuleOf(*k.members, m);
        if (r.kind == RULE_FIXED || r.kind == RULE_FOLLOWS) continue;
        std::string how = RangeText(r);
        if (m.kind == MEMBER_CODE) how += ", or the name";
        if (m.kind == MEMBER_BITS) how = "a bit set: a number, or names joined by '|'";
        if (r.also) how += "; sets " + r.also->name + " too";
        out.Put(m.name + "\t" + how + "\n");
    }
    return out.Flush() ? EXIT_DONE : EXIT_TROUBLE;
}
