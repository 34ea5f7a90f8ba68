// The rules by which qeltool set and load change a member, as the member tables give
// them: the player form's ranges for players, the member's own range for items and bank
// accounts, and which members a script may not change at all. A value the editor would
// refuse is an error here, named with its member and range, so a script is never
// surprised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/changes.h"
#include "data/members.h"
#include "data/rule.h"
#include "tools/view.h"

// A value as a script gives it: text (from the command line, a CSV field or a JSON string),
// a JSON number, null, or a JSON list of names.
struct Given {
    enum Kind { TEXT, NUMBER, NIL, LIST, OTHER } kind = TEXT;
    std::string text;                // TEXT, NUMBER (its digits as written)
    std::vector<std::string> names;  // LIST
    bool quoted = false;             // TEXT from a JSON string: a name or a text, never a
                                     // number's digits (a JSON number has no quotes)
};

// Reads g as a value of member m: a number; a code by number or by its name; a bit set by
// number or by names joined with '|' ("Takeable|Hold"); a text as UTF-8 turned into code
// page 437 (into text). False with why set when g is no value of m.
bool ParseGiven(const Member &m, const Given &g, int64_t &num, std::string &text, std::string &why);

// How scripts and their readers see a value: texts in UTF-8 as JSON strings, codes and bit
// sets with their names after the number (or, in JSON, without them).
extern const ValueSpelling SCRIPT_SPELLING;
extern const ValueSpelling JSON_SPELLING;
// A member's value as the change lines show it: 5000, "Bob", 4 (Mage), 2049 (Takeable|Hold).
inline std::string ShowValue(const Member &m, const unsigned char *img) {
    return MemberValueText(m, img, SCRIPT_SPELLING);
}

// One record being changed: the image as the file holds it and the new image, the errors
// found and the values given for derived columns, checked once every member is in.
struct RecordEdit {
    const MemberTable *table;
    std::vector<unsigned char> file, img;
    bool check_unchanged = false;  // set: every given value obeys its rule, even unchanged
    std::vector<std::string> errors;

    void Start(const MemberTable &t, const unsigned char *image);
    // Gives a value for a column of the items JSON view, the users or the bank view.
    void Give(const Column &c, const Given &g);
    // Checks the derived columns and followers against the members; call once at the end.
    void Finish();
    // True when the new image differs from the file's.
    bool Changed() const;
    // One line per changed member: "data.gold: 5 -> 100".
    std::vector<std::string> ChangeLines() const;
    // The members that differ between the file's image and the new one.
    ChangeList Changes() const;

  private:
    struct Later {
        const Column *c;
        Given g;
    };
    std::vector<Later> later_;
    void Error(const Member &m, const std::string &why);
};

// The column of the JSON view of t (users, items with full "so.N." names, bank) that a
// dotted key names, or nullptr.
struct ToolKind;
const Column *FindColumn(const ToolKind &k, const std::string &key);
