// The columns that dump prints for each file and that load reads back: the record's
// index, its members from the member table and the names derived from codes and bits,
// with their JSON keys and CSV header names. Also the text conversions between the
// files' code page 437 and UTF-8, the output buffer the commands write through, and the
// jobs that share the work on a large file.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/kinds.h"
#include "data/members.h"

// What one column shows.
enum ColumnKind {
    COL_INDEX,   // the record's index in its file
    COL_SLOT,    // items CSV: the slot number of the row
    COL_MEMBER,  // a member's value
    COL_NAME,    // the name of a code member (null when the code has no name)
    COL_NAMES,   // the names of the named bits of a bit-set member
};

struct Column {
    ColumnKind kind;
    const Member *m;  // COL_MEMBER, COL_NAME, COL_NAMES: the member shown
    std::string key;  // dotted JSON path: "data.class_name", "so.3.values.0"
    std::string csv;  // CSV header name: "values[0]"
};

// The columns of one kind of output line.
struct View {
    const SlotRows *rows;  // CSV of a kind with slots: one line per slot (nullptr: a record)
    const MemberTable *table;
    std::vector<Column> cols;
};

// Builds the view of a member table's JSON lines or CSV rows; with rows, a CSV view has one
// row per slot.
View MakeView(const MemberTable &t, bool csv, const SlotRows *rows = nullptr);

// True when a part of a dotted name is an array index ("3" in "so.3.weight").
inline bool IsIndexPart(const std::string &part) {
    return !part.empty() && part[0] >= '0' && part[0] <= '9';
}

// The UTF-8 form of code page 437 byte c (the screen's glyph), and its length.
struct Utf8Glyph {
    char b[4];
    uint8_t n;
};
// The 256 glyphs, indexed by byte.
const Utf8Glyph *Cp437Glyphs();
// Converts UTF-8 text to code page 437 bytes; false with why set when the text is not
// UTF-8 or holds a character code page 437 lacks (or a NUL).
bool Utf8ToCp437(const std::string &in, std::string &out, std::string &why);

// Output through one reused buffer written to a file descriptor in large pieces.
struct OutBuf {
    int fd = 1;
    std::vector<char> buf;
    size_t used = 0;
    bool failed = false;

    explicit OutBuf(int to = 1, size_t size = 1 << 20) : fd(to), buf(size) {}
    // Makes room for n more bytes, writing out what the buffer holds when needed.
    char *Room(size_t n) {
        if (used + n > buf.size()) {
            Flush();
            if (n > buf.size()) buf.resize(n);
        }
        return buf.data() + used;
    }
    void Put(const char *s, size_t n) {
        std::memcpy(Room(n), s, n);
        used += n;
    }
    void Put(const std::string &s) { Put(s.data(), s.size()); }
    void Num(int64_t v) {
        char *p = Room(24);
        used = static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - buf.data());
    }
    // Writes what is buffered; false (and failed set) when the write fails.
    bool Flush();
    // Writes what is buffered, then the n bytes at s as they are (a large block is not
    // copied first); false (and failed set) when a write fails.
    bool Send(const char *s, size_t n);
};

// Appends s as one CSV field: quoted (its quotes doubled) when it holds a comma, a quote
// or a line end, or begins or ends with a blank.
void CsvField(std::string &out, const std::string &s);

// How many jobs a command splits the work on a large file into: the processors this
// process may use, at most four.
int JobCount();
// Runs job(0) to job(n-1) at the same time, each on a thread of its own (job 0 on the
// calling thread, and so is any job whose thread the system refuses), and returns when
// all of them are done.
void RunJobs(int n, const std::function<void(int)> &job);
