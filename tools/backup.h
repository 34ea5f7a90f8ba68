// qeltool diff and restore: a data set compared with a backup of it, and one record put
// back from the backup through the same save as set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/edit.h"
#include "tools/kinds.h"

// Compares the data set in dir (nullptr: the current directory) with the one in other,
// record by record at the same index and member by member, for the file of every kind
// (or only of *only); prints a block per differing record (other's value -> dir's) and a line per
// run of records one side lacks, as text or JSON Lines. EXIT_DONE when nothing differs, EXIT_FOUND
// when something does, EXIT_TROUBLE when a file is missing on one side only or cannot be read.
int DiffSets(const char *other, const char *dir, const ToolKind *only, bool json,
             const KindTable &kinds = Kinds());

// What qeltool restore is asked to do.
struct RestoreArgs {
    const ToolKind *kind = nullptr;    // the kind of record restored
    int64_t index = 0;                 // the record, unless name is given
    std::string name;                  // --name: the one record of that name in dir
    std::string from;                  // --from: the data set to take the record from
    std::string dir;                   // the data set written ("": the current directory)
    std::vector<std::string> members;  // --members: only these (dotted names or prefixes)
    bool dry_run = false, force = false;
    WriteOptions write;  // --wait and --no-journal, as set takes them
};
// Writes record index of the backup's file into the same record of dir's, whole or only
// the members named, through the same save as set; prints each change. Refuses when the
// record holds another name on the two sides, unless force. Returns an exit code.
int RestoreRecord(const RestoreArgs &r);
