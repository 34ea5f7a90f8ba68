// SCR: the 80x25 text screen and the keyboard.
// The screen is an in-memory image of 2000 (code page 437 character, PC attribute) cells
// that a terminal backend shows; keys arrive as PC key codes (scan code high, character low).
#pragma once

#include <cstddef>

// ---- Screen image -------------------------------------------------------------------

constexpr int SCR_ROWS = 25;
constexpr int SCR_COLS = 80;
constexpr int SCR_BYTES = SCR_ROWS * SCR_COLS * 2;  // 4000

// The PC attributes the screens use, each named for what it shows; no screen writes an
// attribute as a bare number.
constexpr int ATTR_FRAME = 0x06;    // brown: the areas frames and boxes are drawn into
constexpr int ATTR_TEXT = 0x07;     // light grey: text, labels and values; what ScrClear leaves
constexpr int ATTR_ROW = 0x08;      // dark grey: list rows, the item and bank forms' labels
constexpr int ATTR_CHANGED = 0x0B;  // light cyan: what the game changed a moment ago (a foreground)
constexpr int ATTR_ERROR = 0x0C;    // light red: failures and refused values
constexpr int ATTR_YELLOW = 0x0E;   // yellow: command letters, questions, notices, windows
constexpr int ATTR_BAR = 0x78;      // dark grey on light grey: the highlight bar, a typed field

// The live screen image: cell (r, c) is at byte r*160 + c*2 (character, then attribute).
unsigned char *ScrImage();

// The cells of one row from col on, width cells of it, kept when it is made and put back
// by Restore: what a message, a question, a prompt or a progress line drew over them is
// back as it was. Restore puts them back once; what is drawn there after it stays.
class KeptCells {
  public:
    KeptCells(int row, int col, int width);
    KeptCells(const KeptCells &) = delete;
    KeptCells &operator=(const KeptCells &) = delete;
    void Restore();

  private:
    unsigned char *cells_;
    size_t bytes_;
    bool kept_ = true;
    unsigned char saved_[2 * SCR_COLS];
};

// Writes string from (row, col) on in attribute attr, running on into the next row;
// characters past the last cell of the screen are dropped.
void scrputs(const char *string, unsigned char attr, unsigned char row, unsigned char col);
// Sets the attribute of every cell of the rectangle to the low byte of Attr (clipped).
void ScrPutAttr(int Attr, int StartRow, int StartCol, int StopRow, int StopCol);
// Draws a frame of box style 0-3 with its corners at the two cells; characters only.
void ScrPutBox(int ULR, int ULC, int LRR, int LRC, int Style);
// Blanks the rectangle: every cell becomes a space in attribute 7 (clipped).
void ScrClear(unsigned char StartRow, unsigned char StartCol, unsigned char StopRow,
              unsigned char StopCol);
// Moves the cursor of display page 0-7; only page 0's cursor is shown.
void ScrSetCur(int row, int col, int page);
// Reports the cursor position remembered for display page 0-7.
void ScrGetCur(int &row, int &col, int page);
// Reports the cursor shape (start and stop scan line).
void ScrGetStyle(int &StartLine, int &StopLine);
// Sets the cursor shape from the low bytes of the two lines.
void ScrSetStyle(int &StartLine, int &StopLine);

struct Mode {
    int VideoMode;  // video mode number (3 colour text, 7 monochrome text)
    int Columns;    // characters per row
    int VideoPage;  // active display page
};
// Reports the video mode, the columns and the active page.
void ScrGetMode(Mode &ModePtr);
// Sets the video mode and the active page from the low bytes of VideoMode and VideoPage.
void ScrSetMode(Mode &ModePtr);

// ---- Screen save stack and window images ---------------------------------------------

constexpr int SCR_STACK_MAX = 10;

// Saves the whole screen on the save stack: 0 saved, 1 stack full, 2 no memory.
int ScrPush();
// Copies the top saved screen back; with Remove nonzero drops it: 0 restored, 3 stack empty.
int ScrPop(int Remove);
// Number of screens on the save stack (0 when empty).
int ScrDepth();
// Reads the first 4000 bytes of a window image file into Buffer:
// 0 read, 1 cannot open, 2 fewer than 4000 bytes, 3 close failed.
int ScrReadWindow(unsigned char *Buffer, const char *FileName);
// Copies a rectangle of the image in Buffer onto the screen with its upper-left cell at
// (trow, tcol); cells that would fall outside either image are skipped.
void ScrPutWindow(const unsigned char *Buffer, int ssrow, int sscol, int serow, int secol, int trow,
                  int tcol);

// ---- Line input field ----------------------------------------------------------------

// Reads one line typed into a field of Length-1 cells at (Row, Col) in attribute Attr.
// Mode bit 1: return 5 when the field is full; bit 2: upper-case letters; bit 4: the field
// starts with the buffer's text, the cursor after it, to be edited.
// Returns -1 Esc, 0 Enter, 1 Left, 2 Right, 3 Up, 4 Down, 5 field full. The text cursor
// is shown while the field is open, and the cursor shape is put back after. *Typed (when
// given) tells whether at least one character was typed. Cells, when above 0 and below
// Length-1, makes the field that many cells wide for a longer text: the buffer still takes
// Length-1 characters, and the field scrolls to show the end of the text with the cursor
// inside the field.
int ScrGets(char *Buffer, int Attr, int Row, int Col, int Length, int Mode, bool *Typed = nullptr,
            int Cells = 0);

// ---- Keyboard ------------------------------------------------------------------------

constexpr int KEY_ENTER = 0x1C0D;
constexpr int KEY_UP = 0x4800;
constexpr int KEY_DOWN = 0x5000;
constexpr int KEY_LEFT = 0x4B00;
constexpr int KEY_RIGHT = 0x4D00;
constexpr int KEY_ESC = 0x011B;
constexpr int KEY_BACKSPACE = 0x0E08;
// Keys that the lists, forms and pickers give a meaning beyond the first seven.
constexpr int KEY_PGUP = 0x4900;
constexpr int KEY_PGDN = 0x5100;
constexpr int KEY_HOME = 0x4700;
constexpr int KEY_END = 0x4F00;
constexpr int KEY_F1 = 0x3B00;
constexpr int KEY_F3 = 0x3D00;
constexpr int KEY_DEL = 0x5300;

// Waits for the next keystroke and returns its key code.
int KbdGetC();
// Throws away every keystroke that is waiting; never waits.
void KbdFlush();
// 1 when a keystroke is waiting, 0 when none is; never waits.
int KbdReady();
// Takes the first waiting keystroke that is key out of the type-ahead queue, after taking in
// what the keyboard has sent meanwhile; every other key stays where it is, in its order.
// False when none waits. Never waits.
bool KbdTake(int key);
// Keys the type-ahead queue holds: room for a generous paste; keys that arrive while it is
// full are dropped, as the PC keyboard buffer drops them.
constexpr int KBD_QUEUE_SIZE = 256;
// Adds a key code at the end of the type-ahead queue (a pasted key keeps its mark).
void KbdPut(int key);

// Writes text over one row span in attr and keeps the cells it covered: the next key
// that KbdGetC hands out first puts them back (when the notice is still there, so a
// screen restored meanwhile is never disturbed). A second notice replaces the first.
void ScrNotice(const char *text, int attr, int row, int col, int width);
// Puts back the cells of a pending notice now (when it is still shown) and forgets it.
void ScrNoticeEnd();

// Where keys come from when the queue is empty. wait: block until at least one key was
// queued with KbdPut (the terminal backend shows the screen first); !wait: only queue what
// is already there. In tests a script supplies the keys and fails loudly when it runs dry.
using KbdFillFn = void (*)(bool wait);
void KbdSetFill(KbdFillFn fill);

// ---- Waiting for keys or something else -----------------------------------------------

// What KbdGetCOr returns when the wait ended without a key: the other descriptor became
// readable or the time ran out. No key has this code.
constexpr int KBD_OTHER = -1;
// A mark a test's key script queues between keys: the KbdGetCOr that meets it returns
// KBD_OTHER at once, as though the other descriptor had become readable; KbdGetC passes
// over it and KbdReady does not count it as a key.
constexpr int KBD_WAKE = 0x20000;
// Waits like KbdGetC, but also ends when fd (-1: none) is readable or after timeout_ms
// (-1: no limit) with KBD_OTHER. What fd stands for is the caller's business.
int KbdGetCOr(int fd, int timeout_ms);
// How the terminal backend waits for keys or fd: true when at least one key was queued,
// false when fd became readable or the time ran out. Without one (a test's script) the
// fill hook is asked for the next key instead.
using KbdWaitFn = bool (*)(int fd, int timeout_ms);
void KbdSetWait(KbdWaitFn wait);

// ---- Timed pause ---------------------------------------------------------------------

// Pauses for ms milliseconds with the current screen shown, reading no key.
void ScrDelay(int ms);
using ScrDelayFn = void (*)(int ms);
// Replaces the pause (tests record it instead of waiting).
void ScrSetDelay(ScrDelayFn delay);
// Milliseconds of a steady clock, for work that reports its progress after a while.
long long ScrClock();
using ScrClockFn = long long (*)();
// Replaces the clock (tests make time pass as they please); nullptr puts back the real one.
void ScrSetClock(ScrClockFn clock);
