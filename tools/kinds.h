// The record kinds qeltool knows, in one table: each kind's word, file and member table
// (whose rows carry the rules) with the views dump prints and load reads. Every command
// that goes over the kinds loops over this table; none indexes an array by kind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/filter.h"
#include "data/members.h"
#include "tools/view.h"

struct CheckFindings;  // the report lines of check (tools/check.cpp)
struct SampleDraw;     // the generator of sample and what it drew last (tools/sample.cpp)

// check's look at one record: reports what is wrong with record k, whose image is img.
using RecordCheck = std::function<void(int64_t k, const unsigned char *img, CheckFindings &f)>;

// What a kind brings beyond its members, for the commands that do more than go over them;
// a kind without them is dumped, checked and sampled as plain records.
struct KindExtras {
    const SlotRows *rows = nullptr;    // dump and load: CSV shows a record as a row per slot
    std::optional<FilterScope> where;  // dump --where: the scope of its filters (none: refused)
    // check: makes the look at each record (nullptr: none), its findings reported under
    // file, the name the file is shown by (set before the first record is looked at).
    RecordCheck (*check)(const std::string &file) = nullptr;
    // check: the word of the kind every record of which has one of this kind at its index
    // ("users" for bank), and how a finding of too few calls the records and the file.
    const char *one_each_of = nullptr;
    const char *records = "records", *file = "file";
    // diff and restore: the word of the kind whose record at the same index names this
    // kind's records ("users" for bank; nullptr: they name themselves), and what one of its
    // records is called in messages.
    const char *named_by = nullptr;
    const char *one_record = "a record";
    // sample: draws record i into img (its record size) after the kinds before it in the
    // table drew theirs (nullptr: the kind's file is not made).
    void (*sample)(SampleDraw &d, int64_t i, unsigned char *img) = nullptr;
};

struct RecordKind {
    const MemberTable *members;  // its word, file, record size, members and rules
    KindExtras extras;
    View json, csv;  // the columns of its JSON lines and its CSV rows
    std::unordered_map<std::string, const Column *> by_key;  // json's columns by key
};

using KindTable = std::vector<RecordKind>;

// Builds the kind of a member table with its views (a kind is moved, never copied: its key
// index points into its views).
RecordKind MakeKind(const MemberTable &t, const KindExtras &extras = {});
// The three kinds: users, items, bank.
const KindTable &Kinds();
// The kind of that word ("users"), or nullptr.
const RecordKind *KindByWord(const std::string &word, const KindTable &kinds = Kinds());
// The kind of a record type.
const RecordKind &KindOf(RecordType t, const KindTable &kinds = Kinds());
// The member table whose `name` names a record of kind k: the record's own, or that of the
// kind that names its records at the same index (a bank account: the player's).
const MemberTable &NameTable(const RecordKind &k, const KindTable &kinds = Kinds());
// The same for the kind of member table t (t itself when no kind has it).
const MemberTable &NameTable(const MemberTable &t, const KindTable &kinds = Kinds());
// The words of the kinds for messages: "users, items or bank".
std::string KindWords(const KindTable &kinds = Kinds());
