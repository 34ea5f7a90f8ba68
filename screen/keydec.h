// Terminal input bytes to PC key codes: a pure decoder of the byte stream and the time
// each byte arrived, so a lone Esc is told from the start of an escape sequence.
#pragma once

#include <cstdint>

#include "screen/cp437.h"

// One key string of the running terminal's entry and the PC key code it gives.
struct KeyDecString {
    unsigned char seq[16];
    int len;
    int key;
};
constexpr int KEYDEC_MAX_STRINGS = 32;

// Decoder state; set it up with KeyDecInit.
struct KeyDec {
    int state;         // where in an escape sequence or UTF-8 character the input is
    bool alt;          // an Esc prefix is waiting to turn the next key into Alt+key
    char params[24];   // parameter and intermediate bytes of the sequence so far
    int plen;          // bytes in params
    Utf8Reader u8;     // the UTF-8 character being read
    int64_t last_ms;   // when the last byte arrived
    int esc_delay_ms;  // how long an unfinished sequence waits for its next byte
    bool utf8;         // bytes 0x80-0xFF are UTF-8 (else ISO 8859-1)
    bool pasted;       // between the terminal's paste start and end marks
    int skip;          // bytes of a mouse report still to be thrown away
    // The running terminal's own key strings, and the bytes held while they may still be
    // the start of one of them.
    KeyDecString strings[KEYDEC_MAX_STRINGS];
    int nstrings;
    unsigned char held[16];
    int nheld;
    int64_t held_ms;  // when the last held byte arrived
};

// The key capabilities of a terminal entry that the decoder takes, each with its PC key
// code, in the order they are added (where two share one string, the first keeps it).
struct KeyDecCap {
    const char *name;
    int key;
};
extern const KeyDecCap KEYDEC_CAPS[];
extern const int KEYDEC_NCAPS;

// Key codes produced by one call.
struct KeyOut {
    int key[4];
    int n;
};

// Set on the key codes of pasted text (above the 16 bits of the key code itself).
constexpr int KEYDEC_PASTED = 0x10000;

// A paste ends at its end mark, or when this long has passed without a byte (the end mark
// was lost); until then every byte is paste, however long the pauses between them.
constexpr int KEYDEC_PASTE_IDLE_MS = 5000;

// A terminal string (OSC, DCS, SOS, PM, APC) ends at its terminator, or when this long has
// passed without a byte: a slow link may pause inside one far longer than the Esc delay.
constexpr int KEYDEC_STRING_IDLE_MS = 1000;

// Default wait after Esc before it counts as the Esc key.
constexpr int KEYDEC_ESC_DELAY_MS = 50;

// Resets the decoder: esc_delay_ms (at least 1) for unfinished input, utf8 for the input's
// encoding of characters beyond ASCII.
void KeyDecInit(KeyDec &d, int esc_delay_ms, bool utf8);
// Adds one of the running terminal's key strings (from its terminal database entry): where
// it is also a sequence of the fixed table, it gives key instead. False when it is not
// taken: empty, longer than 15 bytes, beginning with a printable character (it would take
// typing away), already added, or the table is full.
bool KeyDecAddString(KeyDec &d, const char *seq, int key);
// Takes one byte that arrived at now_ms; appends the keys it completes to out (out.n is
// not reset). Input left unfinished for longer than the delay is settled first.
void KeyDecFeed(KeyDec &d, unsigned char byte, int64_t now_ms, KeyOut &out);
// Settles unfinished input once no byte has come for the delay: a lone Esc becomes the
// Esc key, a broken sequence or character is dropped.
void KeyDecTick(KeyDec &d, int64_t now_ms, KeyOut &out);
// Milliseconds until KeyDecTick would settle the waiting input; -1 when nothing waits.
int KeyDecWait(const KeyDec &d, int64_t now_ms);
