// qeltool dump: every record of a file as JSON Lines or CSV, and the lines that load
// compares with what it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kinds.h"
#include "tools/view.h"

// Prints every record of one file as JSON Lines (csv false) or CSV with a header row;
// with where (a filter in UTF-8, as the editor's lists take it) only the records that
// match. A fault in the filter is named on stderr and gives EXIT_TROUBLE.
int DumpFile(const ToolKind &k, const char *dir, bool csv, const std::string *where = nullptr);
// Reads the filter of --where (UTF-8, as the editor's lists take it) for records of kind
// into filter; false with the fault told on stderr as "qeltool: cmd: --where: ...".
struct Filter;
bool ReadWhere(const ToolKind &kind, const std::string &where, Filter &filter, const char *cmd);

// Where one value of a JSON line that dump prints stands (offsets in the line), and the
// column it shows.
struct DumpSpan {
    uint32_t start, end;
    const Column *c;
};

// Appends the line (items CSV: the 19 lines) that dump prints for record index, whose
// image is img; returns how many bytes were appended. With spans (JSON only), spans
// receives where each value of the line stands.
size_t DumpRecord(const ToolKind &k, bool csv, int64_t index, const unsigned char *img,
                  std::string &out, std::vector<DumpSpan> *spans = nullptr);
// The same for the JSON lines (csv false) or CSV rows of any view, its skeleton built for
// this one record.
size_t DumpViewRecord(const View &v, bool csv, int64_t index, const unsigned char *img,
                      std::string &out);
// The CSV header row of a view, with its line end.
std::string CsvHeader(const View &v);
// Appends s as one CSV field: quoted (its quotes doubled) when it holds a comma, a quote
// or a line end, or begins or ends with a blank.
void CsvField(std::string &out, const std::string &s);
