// Conditions and orders over records: the one language of filters ("level>=120 class=Mage")
// and sort orders ("-gold") that the record lists and qeltool dump share, with its parser,
// its matcher and the sort key of a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/kinds.h"
#include "data/members.h"

// Which records a filter or order is written for, and so which members it may name: the
// members of kind's records (of any slot, for a slot member without a slot number; under
// the kind's prefix too), and those of the joined kind's record at the same index under
// its prefix ("bank.balance" beside a player's members).
struct FilterScope {
    const RecordKind *kind;
    const RecordKind *joined = nullptr;
};
// The scope of a kind's own records (qeltool dump --where).
inline FilterScope RecordScope(const RecordKind &k) { return {&k, nullptr}; }
// The scope of the editor's list of k: the records it lists, with k's joined in when the
// list shows another kind's records for them (the bank list: the players with their
// accounts).
inline FilterScope ListScope(const RecordKind &k) {
    return k.listed_by ? FilterScope{k.listed_by, &k} : FilterScope{&k, nullptr};
}

// A member as a filter or order names it.
struct MemberRef {
    const Member *m = nullptr;           // for slots a member of the slot's table
    const SlotRows *slots = nullptr;     // any of the record's slots (nullptr: the record's own)
    const RecordKind *joined = nullptr;  // the kind of the joined record it is a member of
};

enum CondOp { COND_EQ, COND_NE, COND_LT, COND_LE, COND_GT, COND_GE, COND_HAS, COND_HASNT };

// One condition: MEMBER OP VALUE, its alternatives parsed.
struct Condition {
    MemberRef ref;
    CondOp op = COND_EQ;
    std::vector<int64_t> nums;       // numbers and codes: the alternatives
    uint32_t bits = 0;               // bit sets: every bit named
    std::vector<std::string> texts;  // texts: the alternatives, folded (FoldLetter)
};

// A parsed filter: a record is shown when every condition holds.
struct Filter {
    std::vector<Condition> conds;
    // The kind whose record at the same index some condition reads (nullptr: none).
    const RecordKind *joined = nullptr;
};

// Parses a filter (code page 437 text) for scope. False with why naming the fault (an
// unknown member with the nearest name, an operator the member's kind does not take, an
// unknown code or bit name, a number the member cannot hold); f is then unchanged. An
// empty or all-blank text gives a filter without conditions, which every record passes.
bool ParseFilter(FilterScope scope, const std::string &text, Filter &f, std::string &why);
// True when every condition of f holds for record rec; joined is the joined kind's record
// at its index (nullptr: there is none, so no condition on it holds).
bool FilterHolds(const Filter &f, const unsigned char *rec, const unsigned char *joined);

// A parsed order: a member, smallest first unless descending ("-gold").
struct SortOrder {
    MemberRef ref;
    bool descending = false;
};
// Parses an order ("-gold", "bank.balance", "name"); false with why as ParseFilter.
bool ParseSort(FilterScope scope, const std::string &text, SortOrder &o, std::string &why);
// The key of a record under o: records sort by increasing key (the direction is already
// in it). Numbers by value, texts by their first eight folded letters, slot members
// without a slot number by their largest value over the slots; a record without a joined
// one (a player without an account) sorts last under an order by a joined member.
uint64_t SortKey(const SortOrder &o, const unsigned char *rec, const unsigned char *joined);
// True when keys that are equal may still hide different texts: o sorts by a text longer
// than the eight letters the key holds.
bool SortNeedsText(const SortOrder &o);
// The folded text a record sorts by under a text order (the largest over the slots for a
// slot member; empty for a record without the joined one it sorts by).
std::string SortText(const SortOrder &o, const unsigned char *rec, const unsigned char *joined);

// Resolves one member name as filters and orders name it (no operator, no direction);
// false with why as ParseFilter.
bool ParseMember(FilterScope scope, const std::string &name, MemberRef &ref, std::string &why);
// The values a record holds of a number, code or bit-set member: one, none when it is a
// joined member and joined is nullptr, and for a slot member without a slot number one for
// each slot that is not empty (all its bytes zero). Returns how many were put in out
// (room for the kind's slot count).
int MemberValues(const MemberRef &ref, const unsigned char *rec, const unsigned char *joined,
                 int64_t *out);

// Folds a code page 437 letter for finding and comparing texts: upper case to lower case,
// accented letters to their plain letter ('\x81' u-umlaut gives 'u'); other bytes stay.
unsigned char FoldLetter(unsigned char c);
// FoldLetter of every byte, made once: finds and filters look up each byte of every text.
const unsigned char *FoldTable();
