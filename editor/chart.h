// The chart window of the record lists: the figures of a member over the records a list
// shows, as bars in a scrolling window over the screen.
#pragma once

#include <cstdint>
#include <string>

#include "data/dbfile.h"
#include "data/filter.h"
#include "editor/listview.h"

// The prompt's label, what the list's key row names, and the window's title start.
constexpr const char *CHART_PROMPT = "Chart of: ";

// Asks for "MEMBER" or "MEMBER by MEMBER" on the help line (text holds the last one asked
// for, and receives this one), reads the records of f that view lists (every record when
// no filter is on) with progress and Esc, and shows their chart until Esc or g closes it,
// the screen then as it was. A fault in the names is shown and nothing is read; Esc during
// the read shows nothing.
void ChartPrompt(DbFile &f, int64_t recsize, FilterScope scope, const ListView &view,
                 std::string &text);
