// The main menu: the title box, the four command lines and the command loop.
#include "editor/qeledit.h"
#include "screen/scr.h"

void DisplayMain() {
    ScrPutAttr(6, 0, 0, 2, 79);
    ScrPutBox(0, 0, 2, 79, 0);
    scrputs(" QELEditor Version 1.00", 7, 1, 1);
    scrputs("P - Edit Player", 7, 5, 1);
    scrputs("I - Edit Player's Items", 7, 6, 1);
    scrputs("B - Edit Player's Bank Account", 7, 7, 1);
    scrputs("Q - Exit QELEditor", 7, 8, 1);
    scrputs("Command:", 6, 9, 1);
    ScrPutAttr(14, 5, 1, 8, 2);
    ScrPutAttr(6, 5, 3, 8, 4);
    ScrSetCur(9, 9, 0);
}

// Runs one command over the menu screen, which is saved before and put back after.
static void RunCommand(void (*command)()) {
    ScrPush();
    command();
    ScrPop(1);
}

int RunMenu() {
    ScrClear(0, 0, 24, 79);
    DisplayMain();
    for (;;) {
        switch (KbdGetC() & 0xFF) {
            case 'P':
            case 'p': RunCommand(PlayerEdit); break;
            case 'I':
            case 'i': RunCommand(ItemsEdit); break;
            case 'B':
            case 'b': RunCommand(EditBank); break;
            case 'Q':
            case 'q': ScrClear(0, 0, 24, 79); return 0;
            default: break;
        }
    }
}
