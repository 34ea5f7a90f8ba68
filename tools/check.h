// qeltool check: the inconsistencies of the game files, one line each.
#pragma once

#include <string>

#include "tools/kinds.h"

// Checks the file of every kind below dir (nullptr: the current directory), printing
// one line per inconsistency on stdout; returns EXIT_DONE, EXIT_FOUND or EXIT_TROUBLE.
int CheckFiles(const char *dir, const KindTable &kinds = Kinds());
// What check looks for in a player record and in an owner record of items.
RecordCheck CheckUsers(const std::string &file);
RecordCheck CheckItems(const std::string &file);
