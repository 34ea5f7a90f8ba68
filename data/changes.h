// What one record's change is made of, member by member, and the two ways it is told: the
// "name: old -> new" lines and the JSON list of changes. Every command that writes or
// compares records, and the editor's notices, tell a change through this one list.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/members.h"

// How many bytes from a and b on are the same, at most n.
inline size_t SameBytes(const unsigned char *a, const unsigned char *b, size_t n) {
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y) >> 3);
        }
    }
    while (i < n && a[i] == b[i]) i++;
    return i;
}

// The members of one record that differ between two images of it, in the table's order,
// with the images their old and new values are read from. The images are the caller's and
// must outlive the list.
struct ChangeList {
    const unsigned char *was = nullptr, *now = nullptr;
    std::vector<const Member *> members;
    bool Empty() const { return members.empty(); }
};

// The members of table t whose bytes differ between was and now.
ChangeList ChangesBetween(const MemberTable &t, const unsigned char *was, const unsigned char *now);

// Appends one line per change, each after lead and with its line end: "data.class: 2 (Thief)
// -> 1 (Warrior)", values as sp spells them. With tell_tail, a text that reads the same on
// both sides says that only the bytes after its end differ.
void PutChangeText(std::string &out, const ChangeList &c, const ValueSpelling &sp,
                   std::string_view lead = {}, bool tell_tail = false);
// The same lines without their line ends, one string each.
std::vector<std::string> ChangeTextLines(const ChangeList &c, const ValueSpelling &sp);
// Appends the changes as a JSON list: [{"member":"data.class","old":2,"old_name":"Thief",
// "new":1,"new_name":"Warrior"}], codes and bit sets with their names (null when the value
// has none), values as sp spells them (it must spell them as JSON values).
void PutChangeJson(std::string &out, const ChangeList &c, const ValueSpelling &sp);
// A member two writers gave different values, as a conflict is told: "data.gold: yours 100,
// file 250" (labels: "Gold: yours 100, file 250"), yours from mine, the file's from file.
std::string ConflictLine(const Member &m, const unsigned char *mine, const unsigned char *file,
                         const ValueSpelling &sp, bool labels = false);
// The members' names joined by ", ": as dump names them ("data.gold"), or with labels as
// the forms label them ("Gold").
std::string ChangedNames(const std::vector<const Member *> &members, bool labels = false);
