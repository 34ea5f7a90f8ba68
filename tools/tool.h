// qeltool, the companion program of the editor: makes sample data sets, checks the three
// game files for inconsistencies and dumps their records as JSON Lines or CSV.
#pragma once

#include <cstdint>
#include <string>

// The program's version, the same as the editor's title line.
constexpr const char *QELTOOL_VERSION = "1.00";

// Exit codes shared by the commands.
enum ToolExit {
    EXIT_DONE = 0,     // done; for check: all sound
    EXIT_FOUND = 1,    // check found inconsistencies; sample could not make the files;
                       // undo refused
    EXIT_TROUBLE = 2,  // a file cannot be read, or the command line is wrong
};

// Makes dir/player/ with users.dat, items.dun and bank.dat for `players` players, the
// same bytes for the same seed. Refuses to replace existing files unless force. Returns
// an exit code; msg receives what went wrong.
int MakeSample(const char *dir, int64_t players, uint64_t seed, bool force, std::string &msg);

// Checks the three files below dir/player (dir nullptr: the current directory), printing
// one line per inconsistency on stdout; returns EXIT_DONE, EXIT_FOUND or EXIT_TROUBLE.
int CheckFiles(const char *dir);

// Which file a dump prints.
enum DumpWhat { DUMP_USERS, DUMP_ITEMS, DUMP_BANK };
// Prints every record of one file as JSON Lines (csv false) or CSV with a header row.
int DumpFile(DumpWhat what, const char *dir, bool csv);

// Prints the journal's entries for the data set in dir (nullptr: the current directory),
// oldest first, each with the members it changed; as JSON Lines when json.
int ShowHistory(const char *dir, bool json);
// Puts back the before image of journal entry id (0: the newest edit for dir still in
// effect) when the record still holds the entry's after image, or with force by merging;
// the write is journaled unless no_journal. EXIT_DONE, EXIT_FOUND when refused, or
// EXIT_TROUBLE for a bad entry or an unreadable file.
int UndoEntry(const char *dir, int64_t id, bool force, bool no_journal);

// Appends the UTF-8 form of text member bytes in code page 437, up to the first NUL or
// all w bytes when there is none.
void Cp437ToUtf8(const char *member, int w, std::string &out);
