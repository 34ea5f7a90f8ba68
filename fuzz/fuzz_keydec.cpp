// Key decoder: terminal bytes with the time each arrived in, PC key codes out. The first
// input byte sets the Esc delay and the encoding; then each pair of bytes is (milliseconds
// since the previous byte, the byte). Every code that comes out must be a well-formed key
// code, waiting input must settle within the delay, and plain printable text must come out
// as exactly its characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "screen/keydec.h"

static void Fail(const char *what, int key) {
    std::fprintf(stderr, "keydec: %s (key 0x%04X)\n", what, static_cast<unsigned>(key));
    std::abort();
}

// A key code the editor can meet: 16 bits; a key without a character has a scan code; the
// characters of the keys compared on their whole code come only with that code.
static void CheckKey(int key) {
    if (key <= 0 || key > 0xFFFF) Fail("key code out of 16 bits", key);
    const int ch = key & 0xFF;
    if (ch == 0 && (key >> 8) == 0) Fail("key with neither character nor scan code", key);
    if (ch == 0x1B && key != 0x011B) Fail("Esc character with another scan code", key);
    if (ch == 0x0D && key != 0x1C0D) Fail("CR with another scan code", key);
    if (ch == 0x08 && key != 0x0E08) Fail("backspace character with another scan code", key);
}

static void Check(const KeyOut &out, int &emitted) {
    if (out.n < 0 || out.n >= 4) Fail("too many keys from one byte; some may be lost", out.n);
    for (int i = 0; i < out.n; i++) CheckKey(out.key[i]);
    emitted += out.n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const int delay = 1 + (data[0] & 0x7F) % 100;
    const bool utf8 = (data[0] & 0x80) != 0;
    KeyDec d;
    KeyDecInit(d, delay, utf8);

    int64_t now = 1000;
    int emitted = 0;
    bool printable_only = true;  // every byte is ASCII 0x20-0x7E
    int fed = 0;
    int printable_keys = 0;  // keys that were exactly the byte's character
    for (size_t i = 1; i + 1 < size; i += 2) {
        const int gap = data[i];
        const unsigned char b = data[i + 1];
        const int wait = KeyDecWait(d, now);
        if (wait < -1 || wait > delay) Fail("wait outside the delay", wait);
        now += gap;
        // Ticking before the delay ran out settles nothing.
        KeyOut early{};
        if (KeyDecWait(d, now) > 0) {
            KeyDecTick(d, now, early);
            if (early.n != 0) Fail("input settled before its delay", early.key[0]);
        }
        KeyOut out{};
        KeyDecFeed(d, b, now, out);
        Check(out, emitted);
        if (b < 0x20 || b > 0x7E) printable_only = false;
        if (printable_only && out.n == 1 && (out.key[0] & 0xFF) == b) printable_keys++;
        fed++;
    }
    // Once the delay has passed nothing is left waiting.
    KeyOut last{};
    now += delay;
    KeyDecTick(d, now, last);
    Check(last, emitted);
    if (KeyDecWait(d, now) != -1) Fail("input still waiting after the delay", 0);
    if (printable_only && (printable_keys != fed || emitted != fed))
        Fail("printable text did not come out as its characters", emitted);
    return 0;
}
