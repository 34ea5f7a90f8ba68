// The main menu: the title box, the four command lines and the command loop.
#include "editor/qeledit.h"
#include "editor/watching.h"
#include "screen/scr.h"

void DisplayMain() {
    ScrPutAttr(ATTR_FRAME, 0, 0, 2, 79);
    ScrPutBox(0, 0, 2, 79, 0);
    scrputs(" QELEditor Version 1.00", ATTR_TEXT, 1, 1);
    scrputs("P - Edit Player", ATTR_TEXT, 5, 1);
    scrputs("I - Edit Player's Items", ATTR_TEXT, 6, 1);
    scrputs("B - Edit Player's Bank Account", ATTR_TEXT, 7, 1);
    scrputs("Q - Exit QELEditor", ATTR_TEXT, 8, 1);
    scrputs("Command:", ATTR_FRAME, 9, 1);
    ScrPutAttr(ATTR_YELLOW, 5, 1, 8, 2);
    ScrPutAttr(ATTR_FRAME, 5, 3, 8, 4);
    ScrSetCur(9, 9, 0);
}

// Shows or hides the text cursor: bit 5 of the cursor shape's start line hides it.
static void CursorShown(bool shown) {
    int start = 0, stop = 0;
    ScrGetStyle(start, stop);
    start = shown ? start & ~0x20 : start | 0x20;
    ScrSetStyle(start, stop);
}

// Runs one command over the menu screen, which is saved before and put back after. The
// cursor shows only where typing goes: after "Command:" here, and in a line input (which
// shows it while it is open); on the lists, forms and pickers it is hidden.
static void RunCommand(void (*command)()) {
    ScrPush();
    CursorShown(false);
    command();
    ScrPop(1);
    ScrSetCur(9, 9, 0);
    CursorShown(true);
}

int RunMenu() {
    ScrClear(0, 0, 24, 79);
    DisplayMain();
    CursorShown(true);
    for (;;) {
        // The menu too writes kept edits again into a file the game renamed over.
        const int key = EdWaitKey();
        if (key == KBD_OTHER) continue;
        switch (key & 0xFF) {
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
