// qeleditor: the editor of the game's player, item and bank files, run in the game's
// directory. It takes no arguments.
#include "editor/qeledit.h"

int main() { return RunMenu(); }
