// The terminal backend: the display's adapter for a real terminal. It learns the
// terminal's control strings from the terminal database of ncursesw, writes each frame in
// one write, reads the terminal's bytes and puts the terminal back on every way out.
//
// Use from main():
//     if (TermStart() != 0) return 1;   // it has said why on stderr
//     int rc = RunMenu();
//     TermStop();
//     return rc;
#pragma once

#include <string>

#include "screen/keydec.h"

// Takes over the terminal (standard input, or /dev/tty when that is not a terminal) and
// starts the display on it; 0 when ready, nonzero after printing the reason on stderr.
// The terminal is put back on TermStop, exit, and on every signal that ends the program.
int TermStart();
// Gives the terminal back as it was; safe to call when not started or twice.
void TermStop();
// The key strings of terminal type name's entry in the terminal database, each with its
// key code, in the order of KEYDEC_CAPS: fills keys (room for max) and returns how many
// there are; -1 when the type is unknown or cannot place the cursor. For the tests of the
// key decoder; the editor itself reads the running terminal's entry in TermStart.
int TermEntryKeys(const char *name, KeyDecString *keys, int max);

// ---- For the tests: the backend drawing into memory --------------------------------------

// What a recording terminal lacks of its entry's capabilities.
struct TermLacks {
    bool bold = false, dim = false, rev = false, smso = false, smul = false;
    bool bce = false, rep = false, ech = false;  // ech: erasing (ech and el)
    bool colour = false;                         // shown in monochrome
};
// Starts the display on an 80x25 terminal of type name, with the capabilities in lacks
// taken away, whose bytes are appended to *sink instead of written anywhere; false when
// the type is unknown (or a terminal or recording is running). TermRecordStop ends it.
bool TermRecordStart(const char *name, const TermLacks &lacks, bool utf8, std::string *sink);
void TermRecordStop();
