// What every qeltool command shares: its exit codes, the program's version and how a
// data file's path is shown. Each command group declares its commands in a header of its
// own (sample.h, check.h, dump.h, edit.h, history.h, backup.h).
#pragma once

#include <string>

#include "data/dbfile.h"
#include "screen/cp437.h"

// The program's version, the same as the editor's title line.
constexpr const char *QELTOOL_VERSION = "1.00";

// Exit codes shared by the commands.
enum ToolExit {
    EXIT_DONE = 0,     // done; for check: all sound
    EXIT_FOUND = 1,    // check found inconsistencies; sample could not make the files;
                       // set or load refused (a rule, a conflict, no such record);
                       // undo refused
    EXIT_TROUBLE = 2,  // a file cannot be read, or the command line is wrong
};

// The path to show for a data file: as opened, or as it was looked for below dir; made
// safe for a terminal (ShownText in form), since a directory's name may hold any byte.
std::string ShownPath(const DbFile &f, const char *game, const char *dir,
                      ShownForm form = SHOWN_TEXT);
// Opens the file of t below dir (read-only for a dry run or a command that only reads) and
// counts its records; EXIT_DONE, else EXIT_TROUBLE with the reason told on stderr as
// "qeltool: cmd: file: reason".
struct MemberTable;
int OpenFor(DbFile &f, const MemberTable &t, const char *dir, bool read_only, const char *cmd,
            int64_t &count);
