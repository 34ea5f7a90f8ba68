// qeleditor: the editor of the game's player, item and bank files, run in the game's
// directory. --help (-h) and --version (-V) print and end without touching the terminal;
// any other option is refused with the usage; arguments that are no option are ignored.
#include <cstdio>
#include <cstring>

#include "data/watch.h"
#include "editor/qeledit.h"
#include "editor/watching.h"
#include "screen/cp437.h"
#include "screen/term.h"

namespace {

constexpr char kVersion[] = "qeleditor (QELEditor) 1.00\n";

constexpr char kUsage[] =
    "Usage: qeleditor [--watch=inotify|poll|off] [-h | --help | -V | --version]\n"
    "\n"
    "Full-screen editor of the game's saved data, run in the game's directory. It works on\n"
    "  player/users.dat   the player characters\n"
    "  player/items.dun   the items each player carries\n"
    "  player/bank.dat    the players' bank accounts\n"
    "and never creates a file. Arguments that are no option are ignored.\n"
    "\n"
    "Keys: P, I and B on the main menu open the player, item and bank lists; Q leaves a\n"
    "screen (saving a changed record) and, on the menu, the program; Esc leaves a record\n"
    "without saving. Up, Down, PgUp, PgDn, Home and End move the highlight, / finds a\n"
    "record, Enter opens a record or starts typing a value (Backspace erases; Enter, Esc\n"
    "or an arrow key ends the input). F1 or ? lists the keys of the screen. Pasted text\n"
    "goes only into a value being typed. Ctrl+C ends the program at once without saving.\n"
    "\n"
    "--watch=MODE  how the editor learns that the game wrote or replaced a file it shows\n"
    "  or saved into: inotify (the default; polling where it cannot be had), poll (a look\n"
    "  once a second), off. A file renamed over one the editor saved into gets the edit\n"
    "  again; lists and forms show the new file at once.\n"
    "\n"
    "The terminal needs at least 80 columns and 24 rows.\n"
    "Edit journal: $XDG_STATE_HOME/qeleditor/journal.jsonl\n"
    "  (default ~/.local/state/qeleditor/journal.jsonl)\n";

// Prints text on standard output: 0, or 1 with a message when it could not be written.
int Print(const char *text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::perror("qeleditor: standard output");
        return 1;
    }
    return 0;
}

// True when arg is one of the two spellings of an option.
bool Is(const char *arg, const char *a, const char *b) {
    return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Options count in the order given; a mistyped one never starts the full screen.
    int watch = WATCH_AUTO;
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] != '-') continue;
        if (Is(argv[i], "--help", "-h")) return Print(kUsage);
        if (Is(argv[i], "--version", "-V")) return Print(kVersion);
        if (std::strncmp(argv[i], "--watch=", 8) == 0) {
            if (WatchParseMode(argv[i] + 8, watch)) continue;
            std::fprintf(stderr, "qeleditor: --watch takes inotify, poll or off, not '%s'\n%s",
                         ShownText(argv[i] + 8).c_str(), kUsage);
            return 2;
        }
        std::fprintf(stderr, "qeleditor: unknown option '%s'\n%s", ShownText(argv[i]).c_str(),
                     kUsage);
        return 2;
    }
    if (TermStart() != 0) return 1;  // TermStart has said why on stderr
    EdWatchStart(watch);
    int rc = RunMenu();
    EdWatchStop();
    TermStop();
    return rc;
}
