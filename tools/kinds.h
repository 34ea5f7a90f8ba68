// The record kinds qeltool knows, in one table: each kind's description (data/kinds.h:
// word, file, member table with its rules, slots, naming) with what only qeltool does with
// it: the views dump prints and load reads, check's look, sample's draw. Every command that
// goes over the kinds loops over this table; none indexes an array by kind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/kinds.h"
#include "data/members.h"
#include "tools/view.h"

struct CheckFindings;  // the report lines of check (tools/check.cpp)
struct SampleDraw;     // the generator of sample and what it drew last (tools/sample.cpp)

// check's look at one record: reports what is wrong with record k, whose image is img.
using RecordCheck = std::function<void(int64_t k, const unsigned char *img, CheckFindings &f)>;

// What a kind brings beyond its members, for the commands that do more than go over them;
// a kind without them is dumped, checked and sampled as plain records.
struct KindExtras {
    // check: makes the look at each record (nullptr: none), its findings reported under
    // file, the name the file is shown by (set before the first record is looked at).
    RecordCheck (*check)(const std::string &file) = nullptr;
    // check: the word of the kind every record of which has one of this kind at its index
    // ("users" for bank), and how a finding of too few calls the records and the file.
    const char *one_each_of = nullptr;
    const char *records = "records", *file = "file";
    // diff and restore: what one of its records is called in messages.
    const char *one_record = "a record";
    // sample: draws record i into img (its record size) after the kinds before it in the
    // table drew theirs (nullptr: the kind's file is not made).
    void (*sample)(SampleDraw &d, int64_t i, unsigned char *img) = nullptr;
    // sql and export: the table of its records (nullptr: its word), and the table of its
    // non-empty slots, one row each (nullptr: none).
    const char *table = nullptr;
    const char *slot_table = nullptr;
};

struct ToolKind {
    const RecordKind *kind;      // the kind's description
    const MemberTable *members;  // kind->members: its word, file, record size, members, rules
    KindExtras extras;
    View json, csv;  // the columns of its JSON lines and its CSV rows
    std::unordered_map<std::string, const Column *> by_key;  // json's columns by key
};

using KindTable = std::vector<ToolKind>;

// Builds qeltool's kind of a kind's description with its views (a kind is moved, never
// copied: its key index points into its views).
ToolKind MakeKind(const RecordKind &k, const KindExtras &extras = {});
// The three kinds: users, items, bank.
const KindTable &Kinds();
// The kind of that word ("users"), or nullptr.
const ToolKind *KindByWord(const std::string &word, const KindTable &kinds = Kinds());
// What names a record of a kind: the records that hold its name (its own, or those of the
// kind whose record at the same index stands for it: a bank account's player) and the
// member in them that does (nullptr: the kind's records have no name).
struct Naming {
    const MemberTable &table;
    const Member *member;
};
Naming NamingOf(const ToolKind &k);
// The same for the kind of member table t (t itself, without a name, when no kind has it).
Naming NamingOf(const MemberTable &t, const KindTable &kinds = Kinds());
// The name of record k of table t, whose image is img, as stored (code page 437, without
// trailing blanks): from img itself when n names t's own records, else from record k of
// by (the file of n.table, open; nullptr when it cannot be had). False when n names no
// member or the record that names it cannot be read (a bank account whose player is gone).
struct DbFile;
bool NameOfRecord(const Naming &n, const MemberTable &t, int64_t k, const unsigned char *img,
                  DbFile *by, std::string &out);
// The words of the kinds for messages: "users, items or bank".
std::string KindWords(const KindTable &kinds = Kinds());
