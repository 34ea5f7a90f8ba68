// The one form routine: a form is a table of lines (where a label stands, the member it
// shows), run over a record image through MemberGet and MemberSet, with each member's
// label, cells and rule read from its row in the member table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "data/members.h"

// What Enter on a line opens instead of the line input: a picker that gives a bit (toggled
// in a bit set) or a code (stored); *chosen false when it was closed with Esc.
using FormPicker = int32_t (*)(bool *chosen);

// One line of a form: the row and column of its label and the dotted name of its member
// in the form's table. Every part must be given.
struct FormLine {
    int row, col;
    const char *member;
    FormPicker pick;
    constexpr FormLine(int r, int c, const char *m, FormPicker p = nullptr)
        : row(r), col(c), member(m), pick(p) {}
};

// The help window's lines of a form's own keys, each given: Enter, Q, Esc and M.
struct FormHelp {
    const char *enter, *quit, *esc, *members;
    constexpr FormHelp(const char *e, const char *q, const char *x, const char *m)
        : enter(e), quit(q), esc(x), members(m) {}
};

// How one form looks and behaves beyond its lines.
struct FormLook {
    int value_offset;  // a value stands this many columns right of its label
    int label_pad;     // labels are written padded to this many cells (0: as they are)
    int label_attr;    // the labels' attribute
    int mark_cells;    // the highlight over a label
    int type_cells;    // the value area highlighted while a value is typed
    int input_length;  // the line input's buffer: input_length-1 characters and the NUL
    bool every_key;    // values drawn again after every key (else after Enter)
    bool put_back;     // Esc puts the record back as the form found it
    const char *noun;  // what a line is called in the help window ("value")
    FormHelp help;
};

struct Form {
    const MemberTable &table;
    const FormLine *lines;
    int count;
    const FormLook &look;
};

// A form's lines from a table sized by its initialiser; n is the count the form is
// designed with, checked at compile time.
template <size_t want, size_t n>
constexpr Form MakeForm(const MemberTable &t, const FormLine (&lines)[n], const FormLook &look) {
    static_assert(n == want, "a form's line table holds the form's lines");
    return {t, lines, static_cast<int>(n), look};
}

// Draws the form's labels and values over img and runs it until Q (true) or Esc (false,
// after asking when anything changed). A typed value the member cannot hold or outside its
// rule's range is not stored: the help line says why ("Gold: 0 to 8999999"). M calls
// members (when given), which shows the members window of the record as it stands. Esc
// judges "changed" against opened (the record as read; nullptr: img as the form found it),
// so a form opened again after a save that was not made still asks before dropping edits.
bool RunForm(const Form &f, unsigned char *img, const std::function<void()> &members = {},
             const unsigned char *opened = nullptr);

// The game wrote the record that the newest running form shows, of table t: read is the
// record as the form's screen read it, now as the file holds it. Each member the operator
// left alone takes the game's value (in the form, in read and in what Esc compares with),
// its value drawn in ATTR_CHANGED for a while, so that the save finds no conflict in it; a
// member the operator changed to another value than the game's gets its label in
// ATTR_ERROR and the help line "The game changed Gold to 1350 meanwhile; saving asks which
// to keep." (read keeps the old value: the save asks). False when no form of t runs.
bool FormTakeGame(const MemberTable &t, unsigned char *read, const unsigned char *now);
