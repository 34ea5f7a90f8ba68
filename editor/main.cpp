// qeleditor: the editor of the game's player, item and bank files, run in the game's
// directory. It takes no arguments; any that are given are ignored.
#include "editor/qeledit.h"
#include "screen/term.h"

int main() {
    if (TermStart() != 0) return 1;  // TermStart has said why on stderr
    int rc = RunMenu();
    TermStop();
    return rc;
}
