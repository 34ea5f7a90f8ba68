// The record kinds qeltool knows, in one table: each kind's word, file and member table
// (whose rows carry the rules) with the views dump prints and load reads. Every command
// that goes over the kinds loops over this table; none indexes an array by kind.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "data/journal.h"
#include "data/members.h"
#include "tools/view.h"

struct RecordKind {
    const MemberTable *members;  // its word, file, record size, members and rules
    View json, csv;              // the columns of its JSON lines and its CSV rows
    std::unordered_map<std::string, const Column *> by_key;  // json's columns by key
};

using KindTable = std::vector<RecordKind>;

// Builds the kind of a member table with its views (a kind is moved, never copied: its key
// index points into its views).
RecordKind MakeKind(const MemberTable &t);
// The three kinds: users, items, bank.
const KindTable &Kinds();
// The kind of that word ("users"), or nullptr.
const RecordKind *KindByWord(const std::string &word, const KindTable &kinds = Kinds());
// The kind of a record type.
const RecordKind &KindOf(RecordType t, const KindTable &kinds = Kinds());
// The words of the kinds for messages: "users, items or bank".
std::string KindWords(const KindTable &kinds = Kinds());
// The kind of record a journal entry wrote: the kind it names, or for an entry that names
// none, the kind whose records have the size of its images; nullptr when none fits.
const RecordKind *KindOfEntry(const JournalEntry &e, const KindTable &kinds = Kinds());
