// The columns that dump prints for each file and that load reads back: the record's
// index, its members from the member table and the names derived from codes and bits,
// with their JSON keys and CSV header names.
#pragma once

#include <cstdint>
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
