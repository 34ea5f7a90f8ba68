// One description of each kind of record the game keeps: its member table (with its word
// and file), the member that names a record, the slots a record holds, the line the
// editor's list shows for it, and which member names its filters take. The editor's lists
// and every qeltool command take a kind by reference; a new kind of record is one more
// description here, and nothing else names the kinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/members.h"

// The game's three files, as the game names them (DOS separators; DbOpen maps them).
constexpr const char *USERS_FILE = "player\\users.dat";
constexpr const char *ITEMS_FILE = "player\\items.dun";
constexpr const char *BANK_FILE = "player\\bank.dat";

// A record that holds a row of equal slots (an owner's 19 items): the slots' members
// (offsets relative to the slot), where the slots lie in the record, and the record's own
// member that dump's CSV puts before each slot's row.
struct SlotRows {
    const MemberTable *slot;
    int count;
    uint32_t base, size;  // slot 0's offset in the record, and each slot's size
    const Member *owner;
    const char *owner_key;  // the owner's CSV column: "owner"
    std::string prefix;     // what a slot member's name in the record begins with: "so."
};

// What the editor's record list shows for one record: the format's conversions (%s, %d)
// filled in turn with the values of the members in `shows`: a text as stored, a number in
// decimal, a code by its name ("[7]" for a code the table lacks).
struct ListLine {
    const char *first = "%s";   // on the page the list opens with
    const char *redraw = "%s";  // on a page drawn again after a scroll
    std::vector<const Member *> shows;
};

struct RecordKind {
    const MemberTable *members = nullptr;  // its word, file, record size, members, rules
    // The member a find looks at and that messages name a record by (nullptr: none); a
    // member of listed_by's records when that is set.
    const Member *naming = nullptr;
    const SlotRows *slots = nullptr;  // its records' slots (nullptr: none)
    // How its members are named from the records of another kind, and by its own
    // filters as well: "bank." ("bank.balance", "balance"); nullptr: never so.
    const char *prefix = nullptr;
    // The kind whose record at the same index stands for a record of this one (a bank
    // account: the player at its index). It names the record, the editor lists its
    // records (only reading its file: the form opens this kind's own), and the list's
    // filters take this kind's members under prefix.
    const RecordKind *listed_by = nullptr;
    ListLine line;  // the editor's list line (listed_by's is used when that is set)
};

// True when the size bytes of a slot's image hold nothing: every byte zero, as the unused
// slots of a fresh file are.
inline bool SlotIsEmpty(const unsigned char *slot, uint32_t size) {
    for (uint32_t i = 0; i < size; i++)
        if (slot[i]) return false;
    return true;
}
// The same for slot s of record image rec.
inline bool SlotIsEmpty(const SlotRows &r, const unsigned char *rec, int s) {
    return SlotIsEmpty(rec + r.base + r.size * static_cast<uint32_t>(s), r.size);
}

// The game's kinds.
const RecordKind &UsersKind();
const RecordKind &ItemsKind();
const RecordKind &BankKind();
// The three, in the order qeltool goes over them.
const std::vector<const RecordKind *> &GameKinds();

// The kind whose records the editor's list of k shows: listed_by, or k itself.
inline const RecordKind &ListedKind(const RecordKind &k) { return k.listed_by ? *k.listed_by : k; }
