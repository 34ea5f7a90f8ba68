// The line input field: one line typed into a field on one row, with Backspace as the
// only editing key and six keys that end the input; a field narrower than its buffer
// scrolls sideways.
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

// The line input itself; ScrGets runs it with the cursor shown. n counts the characters
// typed and not erased: the buffer position of the next one.
int GetLine(char *Buffer, int Attr, int Row, int Col, int Length, int Mode, int Cells,
            bool &typed) {
    const auto attr = static_cast<unsigned char>(Attr & 0xFF);
    // A field narrower than the buffer scrolls; one as long as the buffer never does, and
    // its cursor rests after the last cell when it is full.
    const bool scrolls = Cells > 0 && Cells < Length - 1;
    const int cells = scrolls ? Cells : Length - 1;
    int n = 0;
    bool FirstChar = true;
    // Draws the field from the buffer: the text's end when it is longer than the field,
    // so that the cursor after it stays inside the field.
    auto Show = [&] {
        int from = scrolls ? n - (cells - 1) : 0;
        if (from < 0) from = 0;
        for (int i = 0; i < cells; i++) {
            const int at = from + i;
            PutCell(Row, Col + i, at < Length - 1 ? static_cast<unsigned char>(Buffer[at]) : ' ',
                    attr);
        }
        ScrSetCur(Row, Col + n - from, 0);
    };
    if ((Mode & 4) != 0 && Length > 0) {
        // The field holds the buffer's text to be edited: it is shown, the cursor stands
        // after it, and typing goes on from there.
        while (n < Length - 1 && Buffer[n] != '\0') n++;
        for (int i = n; i < Length - 1; i++) Buffer[i] = ' ';
        Buffer[Length - 1] = '\0';
        FirstChar = false;
        Show();
    } else {
        ScrSetCur(Row, Col, 0);
    }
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
                if (n > 0) {
                    Buffer[--n] = ' ';
                    Show();
                }
                continue;
            default: break;
        }
        if (n >= Length - 1) continue;  // field full
        auto ch = static_cast<unsigned char>(key & 0xFF);
        if (ch == 0) continue;  // a key without a character
        if ((Mode & 2) != 0 && ch >= 'a' && ch <= 'z')
            ch = static_cast<unsigned char>(ch - 'a' + 'A');
        Buffer[n++] = static_cast<char>(ch);
        typed = true;
        if (FirstChar) {
            // The old value goes from the field and the buffer once, at the first character.
            FirstChar = false;
            for (int i = 1; i <= Length - 2; i++) Buffer[i] = ' ';
            Buffer[Length - 1] = '\0';
        }
        Show();
        if (n >= Length - 1 && (Mode & 1) != 0 && (key & KEYDEC_PASTED) == 0) return 5;
    }
}

}  // namespace

int ScrGets(char *Buffer, int Attr, int Row, int Col, int Length, int Mode, bool *Typed,
            int Cells) {
    // The cursor shows where typing goes while the field is open, whatever shape the
    // screen beneath gave it (bit 5 of the start line hides it); the shape is put back.
    int start = 0, stop = 0;
    ScrGetStyle(start, stop);
    int open = start & ~0x20;
    ScrSetStyle(open, stop);
    bool typed = false;
    const int rc = GetLine(Buffer, Attr, Row, Col, Length, Mode, Cells, typed);
    if (Typed != nullptr) *Typed = typed;
    ScrSetStyle(start, stop);
    return rc;
}
