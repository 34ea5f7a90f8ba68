// The line input field: one line typed into a field on one row, with Backspace as the
// only editing key and six keys that end the input.
#include "screen/kbdin.h"
#include "screen/scr.h"

namespace {

// Writes one cell of the field; cells off the screen are dropped.
void PutCell(int row, int col, unsigned char ch, unsigned char attr) {
    if (row < 0 || row >= SCR_ROWS || col < 0 || col >= SCR_COLS) return;
    unsigned char *cell = ScrImage() + row * SCR_COLS * 2 + col * 2;
    cell[0] = ch;
    cell[1] = attr;
}

// The line input itself; ScrGets runs it with the cursor shown.
int GetLine(char *Buffer, int Attr, int Row, int Col, int Length, int Mode, bool &typed) {
    const auto attr = static_cast<unsigned char>(Attr & 0xFF);
    const int last = Col + Length - 1;  // the column of the cursor when the field is full
    int CurCol = Col;
    bool FirstChar = true;
    if ((Mode & 4) != 0) {
        // The field holds the buffer's text to be edited: it is shown, the cursor stands
        // after it, and typing goes on from there.
        int n = 0;
        while (n < Length - 1 && Buffer[n] != '\0') n++;
        for (int i = 0; i < Length - 1; i++) {
            if (i >= n) Buffer[i] = ' ';
            PutCell(Row, Col + i, static_cast<unsigned char>(Buffer[i]), attr);
        }
        Buffer[Length - 1] = '\0';
        CurCol = Col + n;
        FirstChar = false;
    }
    ScrSetCur(Row, CurCol, 0);
    for (;;) {
        int key = KbdGetKey(true);
        if ((key & KEYDEC_PASTED) != 0) {
            // Pasted text is typed character by character; it never edits or ends the
            // input, and its control characters (line ends, tabs) are dropped.
            key &= 0xFF;
            if (key < 0x20 || key == 0x7F) continue;
            key |= KEYDEC_PASTED;
        }
        switch (key) {
            case KEY_ESC: return -1;
            case KEY_LEFT: return 1;
            case KEY_RIGHT: return 2;
            case KEY_UP: return 3;
            case KEY_DOWN: return 4;
            case KEY_ENTER: return 0;
            case KEY_BACKSPACE:
                if (CurCol > Col) {
                    CurCol--;
                    ScrSetCur(Row, CurCol, 0);
                    PutCell(Row, CurCol, ' ', attr);
                    Buffer[CurCol - Col] = ' ';
                }
                continue;
            default: break;
        }
        if (CurCol >= last) continue;  // field full
        auto ch = static_cast<unsigned char>(key & 0xFF);
        if (ch == 0) continue;  // a key without a character
        if ((Mode & 2) != 0 && ch >= 'a' && ch <= 'z')
            ch = static_cast<unsigned char>(ch - 'a' + 'A');
        PutCell(Row, CurCol, ch, attr);
        Buffer[CurCol - Col] = static_cast<char>(ch);
        typed = true;
        CurCol++;
        ScrSetCur(Row, CurCol, 0);
        if (FirstChar) {
            FirstChar = false;
            for (int c = Col + 1; c <= Col + Length - 2; c++) PutCell(Row, c, ' ', attr);
            for (int i = 1; i <= Length - 2; i++) Buffer[i] = ' ';
            Buffer[Length - 1] = '\0';
        }
        if (CurCol >= last && (Mode & 1) != 0 && (key & KEYDEC_PASTED) == 0) return 5;
    }
}

}  // namespace

int ScrGets(char *Buffer, int Attr, int Row, int Col, int Length, int Mode, bool *Typed) {
    // The cursor shows where typing goes while the field is open, whatever shape the
    // screen beneath gave it (bit 5 of the start line hides it); the shape is put back.
    int start = 0, stop = 0;
    ScrGetStyle(start, stop);
    int open = start & ~0x20;
    ScrSetStyle(open, stop);
    bool typed = false;
    const int rc = GetLine(Buffer, Attr, Row, Col, Length, Mode, typed);
    if (Typed != nullptr) *Typed = typed;
    ScrSetStyle(start, stop);
    return rc;
}
