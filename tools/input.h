// Reading records back from dump's formats: a stream of JSON objects (one a line as dump
// prints them, or spread over lines as jq prints them) and CSV with a header row. Each
// object or row becomes a list of (dotted key, value) pairs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dump.h"
#include "tools/rules.h"
#include "tools/view.h"

// One value of an input line under its key.
struct Field {
    std::string key;  // dotted: "data.gold", "so.3.values.0"; CSV: the header's name
    Given value;
};

// Standard input (or any descriptor) read in large pieces; a unit (one JSON value, one CSV
// row) is always whole in the buffer when it is looked at.
struct InStream {
    int fd = 0;
    std::vector<char> buf;
    size_t pos = 0, end = 0;
    bool eof = false;
    int err = 0;
    int64_t line = 1;  // the line pos is on

    // The longest unit (a JSON value, a CSV row) taken: far above what a record dumps to.
    static constexpr size_t MAX_UNIT = 1 << 20;

    // Makes at least n bytes available from pos, unless the input ends first; false then.
    bool Want(size_t n);
    // The bytes available from pos.
    size_t Avail() const { return end - pos; }
    const char *Here() const { return buf.data() + pos; }
    // Drops the input up to and with the next line end, reading on without keeping it;
    // the line count moves past it.
    void SkipLine();
};

// What the extents return for a unit longer than InStream::MAX_UNIT.
constexpr size_t UNIT_TOO_LONG = static_cast<size_t>(-1);

// Skips blanks and line ends before the next JSON value; false at the end of the input.
bool JsonNext(InStream &in);
// Finds the length of the JSON value at in.pos (reading on as needed): 0 when the input
// ends inside it, UNIT_TOO_LONG past InStream::MAX_UNIT.
size_t JsonExtent(InStream &in);
// Parses the JSON object in [p, p+n) into fields: nested keys joined with '.', arrays
// indexed ("h_t.0"), a list of texts under a key ending in "_names" kept as one LIST.
// False with why (and the line offset of the fault in bad_line) when it is not an object,
// nests too deep or gives a key twice.
bool JsonFields(const char *p, size_t n, std::vector<Field> &out, std::string &why,
                int64_t &bad_line);

// A value given for a column.
struct ColumnValue {
    const Column *c;
    Given value;
};

// Compares a JSON line as given (its line end included) with the same record's line as
// dump prints it, whose values stand at spans: when they differ only in values, out
// receives the given values that differ and true is returned; false when the fixed text
// between them differs (a key, a blank), and the line is to be read whole.
bool ChangedValues(std::string_view dumped, const std::vector<DumpSpan> &spans,
                   std::string_view given, std::vector<ColumnValue> &out);

// Finds the length of the CSV row at in.pos, its line end included (0: the input ended
// inside a quoted field, UNIT_TOO_LONG past InStream::MAX_UNIT); lines receives the number
// of line ends in it.
size_t CsvExtent(InStream &in, int64_t &lines);
// Splits one CSV row (without its line end) into fields; false when a quote is misplaced.
bool CsvFields(const char *p, size_t n, std::vector<std::string> &out);
