// qeltool watch: a live log of what another program (the game) does to the data files,
// record by record and member by member, told against the state last seen. It only
// reads: nothing is opened for writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/filter.h"
#include "tools/kinds.h"

struct WatchArgs {
    std::string dir;                 // the data set (empty: the current directory)
    const ToolKind *only = nullptr;  // the one kind watched (nullptr: every kind)
    std::string where;               // --where's filter, when filtered
    bool filtered = false;
    bool json = false;
    double interval = 1;  // seconds between two reads of a file at the least
};

// Reads watch's arguments "[DIR] [users|items|bank] [--where FILTER] [--format text|json]
// [--interval SECONDS]"; false with why for a usage error.
bool ParseWatchArgs(const std::vector<std::string> &a, WatchArgs &w, std::string &why);

// One file being watched: the records last seen, and what its changes are told with.
struct WatchedFile {
    const ToolKind *kind = nullptr;
    DbFile f;
    std::string shown;                // its path as text lines show it
    std::string json_path;            // the same inside a JSON string
    std::vector<unsigned char> seen;  // its whole records as last read
    std::vector<unsigned char> buf;   // the read buffer: at least 1 MiB of whole records
    bool exists = true;               // the path named a file at the last look
    bool tell_kind = false;           // lines name the kind (several kinds are watched)
    const Filter *filter = nullptr;   // only records it passes, before or after (nullptr: all)
    DbFile names;                     // the file whose records name these (a bank's players)
    const char *dir = nullptr;        // the data set, for opening that file
    ~WatchedFile();
};

// Opens the file of kind k below dir read-only and takes its records as the state seen;
// EXIT_DONE, else EXIT_TROUBLE with the reason on stderr naming the file.
int WatchStart(WatchedFile &w, const ToolKind &k, const char *dir);

// Looks at the file after the watcher told change (WatchChange bits; 0 still compares):
// appends to out one line for each record whose bytes differ from those seen (its
// members' old and new values), appended or dropped, and for the file renamed over, cut
// or deleted; clock is the time the lines carry. The state seen becomes the file's.
// EXIT_DONE, else EXIT_TROUBLE with why naming the file.
int WatchLook(WatchedFile &w, int change, const std::string &clock, bool json, std::string &out,
              std::string &why);

// Runs the command: tells each change until SIGINT, SIGTERM or a closed output (exit 0);
// EXIT_TROUBLE when a file cannot be read.
int WatchData(const WatchArgs &a);
