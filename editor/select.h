// Selection: the one routine that moves a highlight over the entries of a list, a picker or
// a form through one table of keys, and the help window that lists a screen's keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "editor/qeledit.h"

struct Selection;

// What a key of a screen's own asks the routine to do next.
enum SelectAction { SEL_STAY = 0, SEL_LEAVE = 1 };

// The help of a key whose line in the help window is another key's ("n or F3"): it names
// that key, which must be a row of the same table with a line of its own.
struct ToldWith {
    int key;
};

// One key of a screen's own: its code, whether only the character byte is compared (a
// letter then matches in either case), what it does, and its lines in the help window
// (several lines apart by '\n'), or the key whose line tells of it too. A row cannot be
// written without one or the other, and the help window is made from the rows, so that
// no key goes untold and no line tells of a key that is not there.
struct SelectKey {
    int key;
    bool by_char;
    SelectAction (*act)(Selection &s);
    const char *help;
    int told_with;
    constexpr SelectKey(int k, bool c, SelectAction (*a)(Selection &s), const char *h)
        : key(k), by_char(c), act(a), help(h), told_with(0) {}
    constexpr SelectKey(int k, bool c, SelectAction (*a)(Selection &s), ToldWith w)
        : key(k), by_char(c), act(a), help(nullptr), told_with(w.key) {}
};

// What a screen's own state derives from, so that its keys and drawing reach it typed
// (SelectState) rather than through an untyped pointer.
struct SelectContext {};

// A screen's entries and its highlight. The screen fills in the first block and keeps
// its own drawing; the routine keeps cur and top.
struct Selection {
    int64_t count = 0;               // entries; 0 means nothing can be highlighted
    int rows = 0;                    // rows of a scrolling window; 0: every entry is shown
    bool page_by_rows = false;       // PgUp/PgDn move a page of rows (the record lists)
    const FIELDS *places = nullptr;  // where each entry stands (its columns), or nullptr
    const char *noun = "entry";      // what an entry is called in the help window
    void (*mark)(Selection &s, bool on) = nullptr;            // highlight of entry cur on or off
    void (*scroll)(Selection &s, int64_t old_top) = nullptr;  // window redrawn from top
    bool (*reach)(Selection &s, int64_t i) = nullptr;         // may entry i be reached now
    int64_t (*last)(Selection &s) = nullptr;                  // last entry now (-1: none)
    void (*moved)(Selection &s) = nullptr;                    // after the start and after every key
    void (*after)(Selection &s) = nullptr;                    // after every key that does not leave
    const SelectKey *keys = nullptr;
    int nkeys = 0;
    SelectContext *ctx = nullptr;  // the screen's own state

    int64_t cur = 0;  // the highlighted entry
    int64_t top = 0;  // the entry on the window's first row
    int key = 0;      // the key being handled
    // Keys typed ahead: a move that redraws the window leaves the drawing to the last of
    // them (the routine sets keys_waiting while such a move runs, and undrawn_top holds the
    // top the window was last drawn at, -1 when it shows top).
    bool keys_waiting = false;
    int64_t undrawn_top = -1;
};

// The screen's own state of a selection, as the type the screen gave it.
template <class T>
T &SelectState(Selection &s) {
    static_assert(std::is_base_of_v<SelectContext, T>, "a screen's state derives SelectContext");
    return static_cast<T &>(*s.ctx);
}

// A key of a screen's own that leaves the selection (Q, or Enter in a picker).
SelectAction SelectLeave(Selection &s);
// Esc in a screen that edits a record: leaves at once when nothing changed, else asks
// LEAVE_QUESTION and leaves only on Y (Esc there answers N).
SelectAction LeaveUnsaved(bool changed);
// Gives the selection a screen's table of its own keys.
template <size_t N>
void SelectKeys(Selection &s, const SelectKey (&keys)[N]) {
    s.keys = keys;
    s.nkeys = static_cast<int>(N);
}

// Runs the selection until a key of the screen's own returns SEL_LEAVE; returns that key.
// Its loop is SelectStart, then SelectShow and SelectStep for each key.
int Select(Selection &s);
// Starts a selection: the screen's moved hook sees it as it opens.
void SelectStart(Selection &s);
// Draws what the screen shows while it waits for a key: the window that moves left undrawn
// (unless more keys are waiting) and the highlight.
void SelectShow(Selection &s, bool keys_waiting = false);
// Takes one key: Up and Down keep their designed moves (no wrap; a scroll leaves the
// highlight on the top or bottom row); PgUp, PgDn, Home, End, Left and Right move as the
// entries allow; a key of the screen's own does what its row says; F1 and ? show the help
// window. SEL_LEAVE when a key of the screen's own left; keys_waiting: more keys are typed
// ahead, so a move that redraws the window leaves the drawing to the last of them.
SelectAction SelectStep(Selection &s, int key, bool keys_waiting = false);
// The lines of the selection's help window: the moving keys as its entries move (in this
// file, for every screen), then the lines of the screen's own key rows in their order,
// then F1's.
std::vector<std::string> SelectHelp(const Selection &s);
// Puts the highlight on entry i with entry t on the window's first row; with redraw the
// window is drawn again even when t is already on top.
void SelectGo(Selection &s, int64_t i, int64_t t, bool redraw = false);
// The window's first entry that shows entry i with the least movement.
int64_t SelectTopFor(const Selection &s, int64_t i);
// Shows the help window of lines over the screen until a key; the screen comes back as it
// was (it is kept on the save stack meanwhile).
void ShowHelp(const std::vector<std::string> &lines);
