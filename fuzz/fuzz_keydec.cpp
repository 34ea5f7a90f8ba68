// Key decoder: terminal bytes with the time each arrived in, PC key codes out. The first
// input byte sets the Esc delay and the encoding; then each pair of bytes is (milliseconds
// since the previous byte, the byte). Every code that comes out must be a well-formed key
// code, waiting input must settle within its patience (the Esc delay, a terminal string's
// or a paste's silence), and plain printable text must come out
// as exactly its characters. The same bytes are then fed again inside a terminal string
// and inside mouse reports, of the kinds the last byte picks: not one of them may come out
// as a key, and a key typed after the string must come out as itself.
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
    key &= ~KEYDEC_PASTED;  // the mark of pasted text is the only bit above the code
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

// Feeds bytes that arrive together; returns how many keys came out.
static int FeedAll(KeyDec &d, const uint8_t *p, size_t n, int64_t now) {
    int keys = 0;
    for (size_t i = 0; i < n; i++) {
        KeyOut out{};
        KeyDecFeed(d, p[i], now, out);
        for (int k = 0; k < out.n; k++) CheckKey(out.key[k]);
        keys += out.n;
    }
    return keys;
}

// After a swallowed string or report, q must come out as q again.
static void CheckTypedAfter(KeyDec &d, int64_t now, const char *what) {
    KeyOut out{};
    KeyDecFeed(d, 'q', now, out);
    if (out.n != 1 || (out.key[0] & 0xFFFF) != 0x1071) Fail(what, out.n > 0 ? out.key[0] : 0);
}

static void CheckSwallowed(const uint8_t *data, size_t size, bool utf8) {
    const int64_t now = 5000;  // every byte at once: no pause settles anything early
    // The bytes inside the string: all but its terminators and Esc, which would end it.
    // The string state counts nothing and holds nothing, so the first 64 show all it can
    // (more than a sequence's parameters hold), and each input is soon done with.
    uint8_t body[64];
    size_t n = 0;
    for (size_t i = 1; i < size && n < sizeof body; i++)
        if (data[i] != 0x07 && data[i] != 0x18 && data[i] != 0x1A && data[i] != 0x1B)
            body[n++] = data[i];
    static const char kOpen[] = {']', 'P', 'X', '^', '_'};
    static const uint8_t kBel[] = {0x07}, kSt[] = {0x1B, '\\'};
    // One kind of string, ended by BEL or ST, as the last byte picks: every kind and
    // ending is met over the run without feeding the body ten times per input.
    const uint8_t pick = data[size - 1];
    {
        const char open = kOpen[pick % 5];
        KeyDec d;
        KeyDecInit(d, 50, utf8);
        const uint8_t intro[] = {0x1B, static_cast<uint8_t>(open)};
        int keys = FeedAll(d, intro, sizeof intro, now);
        keys += FeedAll(d, body, n, now);
        keys += (pick & 0x80) != 0 ? FeedAll(d, kSt, sizeof kSt, now)
                                   : FeedAll(d, kBel, sizeof kBel, now);
        if (keys != 0) Fail("a byte inside a terminal string came out as a key", keys);
        CheckTypedAfter(d, now, "the key after a terminal string was lost");
    }
    // Mouse reports, of the form the last byte picks, from the input's bytes.
    KeyDec d;
    KeyDecInit(d, 50, utf8);
    const size_t reports = size < sizeof body ? size : sizeof body;
    if ((pick & 0x40) != 0) {
        // X10: CSI M and any three bytes.
        for (size_t i = 1; i + 3 <= reports; i += 3) {
            const uint8_t report[] = {0x1B, '[', 'M', data[i], data[i + 1], data[i + 2]};
            if (FeedAll(d, report, sizeof report, now) != 0)
                Fail("a byte of a mouse report came out as a key", data[i]);
        }
        CheckTypedAfter(d, now, "the key after a mouse report was lost");
        return;
    }
    // SGR: CSI < button ; column ; row M (or m), numbers from the input.
    for (size_t i = 1; i + 2 < reports; i += 3) {
        char report[48];
        const int len = std::snprintf(report, sizeof report, "\x1b[<%u;%u;%u%c", data[i],
                                      data[i + 1], data[i + 2], (data[i] & 1) != 0 ? 'm' : 'M');
        if (FeedAll(d, reinterpret_cast<const uint8_t *>(report), static_cast<size_t>(len), now) !=
            0)
            Fail("a byte of an SGR mouse report came out as a key", data[i]);
    }
    CheckTypedAfter(d, now, "the key after an SGR mouse report was lost");
}

// The longest any unfinished input waits for its next byte: a paste's silence.
constexpr int kLongest =
    KEYDEC_PASTE_IDLE_MS > KEYDEC_STRING_IDLE_MS ? KEYDEC_PASTE_IDLE_MS : KEYDEC_STRING_IDLE_MS;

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
        if (wait < -1 || wait > kLongest) Fail("wait outside the longest patience", wait);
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
    // Once the longest wait (a paste's) has passed nothing is left waiting.
    KeyOut last{};
    now += kLongest;
    KeyDecTick(d, now, last);
    Check(last, emitted);
    if (KeyDecWait(d, now) != -1) Fail("input still waiting after the delay", 0);
    if (printable_only && (printable_keys != fed || emitted != fed))
        Fail("printable text did not come out as its characters", emitted);
    CheckSwallowed(data, size, utf8);
    return 0;
}
