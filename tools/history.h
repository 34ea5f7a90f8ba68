// qeltool history and undo: the journal's entries for a data set, and an entry taken back
// through the save.
#pragma once

#include <cstdint>

#include "tools/kinds.h"

// Prints the journal's entries for the data set in dir (nullptr: the current directory)
// on the files of the kinds, oldest first, each with the members it changed; as JSON Lines
// when json.
int ShowHistory(const char *dir, bool json, const KindTable &kinds = Kinds());
// Puts back the old values of the members journal entry id (0: the newest edit for dir
// still in effect) changed, merged like a save: other members keep the file's values; the
// same members changed since are a conflict, written over only with force; another player
// at the index is refused unless other_record. The write is journaled unless no_journal,
// and settles as SettleWrites says (settle below 0: DefaultSettle). EXIT_DONE, EXIT_FOUND
// when refused, or EXIT_TROUBLE for a bad entry or an unreadable file.
int UndoEntry(const char *dir, int64_t id, bool force, bool no_journal,
              const KindTable &kinds = Kinds(), bool other_record = false, double settle = -1);
