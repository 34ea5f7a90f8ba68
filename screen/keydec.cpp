// The key decoder. Terminal bytes become the PC keyboard's 16-bit key codes (scan code
// high, character low).
//
// What a terminal cannot send, and what therefore arrives as something else:
//   - Ctrl+H sends 0x08, which many terminals also send for Backspace: both are Backspace
//     (0x0E08), as is 0x7F. Ctrl+M sends CR like Enter: both are Enter (0x1C0D). Ctrl+I
//     is Tab, Ctrl+[ is Esc. Ctrl+J and Ctrl+Enter send LF: Ctrl+J (0x240A).
//   - The keypad's cursor keys send the same bytes as the separate cursor block, and its
//     digits the same bytes as the top-row digits; each pair gives one code. Keypad
//     sequences of the application mode (ESC O p .. ESC O y, ESC O M) are understood too.
//   - Shift with a cursor or editing key gives the key's plain code, as on the PC.
//   - Alt+key arrives as Esc followed quickly by the key: letters, digits and a few more
//     give the PC's Alt codes (character byte 0, so no screen acts on them); other Alt
//     keys are dropped. Esc typed and followed within the delay by a key looks the same.
//   - Esc Esc gives one Esc and waits on the second, so a held-down Esc repeats.
// Sequences and characters that are unknown, broken or cut off by the delay are dropped,
// never typed as text. So are the terminal's reports and strings that no key sends: OSC,
// DCS, SOS, PM and APC strings up to their ST or BEL (or a pause of the delay, since such
// a string comes in one burst), and mouse reports (X10 CSI M and three bytes; SGR and
// urxvt ones are parameters with an M or m final). Because Esc followed by ], P, X, ^ or _
// opens such a string, Alt with those five keys gives no key (no screen acts on Alt
// keys). Text pasted between the terminal's bracketed-paste marks (CSI 200 ~ and
// CSI 201 ~) comes out with KEYDEC_PASTED set.
#include "screen/keydec.h"

#include <cstring>

#include "screen/cp437.h"

namespace {

enum State { kGround, kEsc, kCsi, kSs3, kCsiLinux, kUtf8, kDiscard, kString, kStringEsc, kMouse };

// PC codes of keys without a character: plain, with Shift, with Ctrl, with Alt.
struct NamedKey {
    int code[4];
};
enum Named {
    kUp,
    kDown,
    kRight,
    kLeft,
    kHome,
    kEnd,
    kPgUp,
    kPgDn,
    kIns,
    kDel,
    kPad5,
    kBackTab,
    kF1,
    kF2,
    kF3,
    kF4,
    kF5,
    kF6,
    kF7,
    kF8,
    kF9,
    kF10,
    kF11,
    kF12,
    kNamedCount
};
constexpr NamedKey kNamed[kNamedCount] = {
    {{0x4800, 0x4800, 0x8D00, 0x9800}},  // Up
    {{0x5000, 0x5000, 0x9100, 0xA000}},  // Down
    {{0x4D00, 0x4D00, 0x7400, 0x9D00}},  // Right
    {{0x4B00, 0x4B00, 0x7300, 0x9B00}},  // Left
    {{0x4700, 0x4700, 0x7700, 0x9700}},  // Home
    {{0x4F00, 0x4F00, 0x7500, 0x9F00}},  // End
    {{0x4900, 0x4900, 0x8400, 0x9900}},  // PgUp
    {{0x5100, 0x5100, 0x7600, 0xA100}},  // PgDn
    {{0x5200, 0x5200, 0x9200, 0xA200}},  // Insert
    {{0x5300, 0x5300, 0x9300, 0xA300}},  // Delete
    {{0x4C00, 0x4C00, 0x8F00, 0x4C00}},  // keypad 5
    {{0x0F00, 0x0F00, 0x0F00, 0x0F00}},  // Shift+Tab
    {{0x3B00, 0x5400, 0x5E00, 0x6800}},  // F1
    {{0x3C00, 0x5500, 0x5F00, 0x6900}},  // F2
    {{0x3D00, 0x5600, 0x6000, 0x6A00}},  // F3
    {{0x3E00, 0x5700, 0x6100, 0x6B00}},  // F4
    {{0x3F00, 0x5800, 0x6200, 0x6C00}},  // F5
    {{0x4000, 0x5900, 0x6300, 0x6D00}},  // F6
    {{0x4100, 0x5A00, 0x6400, 0x6E00}},  // F7
    {{0x4200, 0x5B00, 0x6500, 0x6F00}},  // F8
    {{0x4300, 0x5C00, 0x6600, 0x7000}},  // F9
    {{0x4400, 0x5D00, 0x6700, 0x7100}},  // F10
    {{0x8500, 0x8700, 0x8900, 0x8B00}},  // F11
    {{0x8600, 0x8800, 0x8A00, 0x8C00}},  // F12
};

// Escape sequences, by their kind and final byte (and the number before '~'). xterm,
// VTE, tmux and screen send CSI and SS3 forms with an optional ";modifier"; the Linux
// console sends ESC [ [ A..E for F1-F5 and ESC [ 1~ / 4~ for Home / End; rxvt sends
// ESC [ 7~ / 8~ for Home / End, ^ and $ finals for Ctrl and Shift, and lower-case arrow
// finals for Shift (CSI) and Ctrl (SS3).
struct SeqKey {
    char kind;   // '[' CSI final letter, 'O' SS3 final, '~' CSI number and tilde, 'L' Linux ESC [ [
    int number;  // the number before '~'; 0 otherwise
    char final;  // final byte
    int key;     // Named
    int mod;     // modifier the form itself implies: 0 none, 1 Shift, 2 Ctrl
};
constexpr SeqKey kSeqs[] = {
    {'[', 0, 'A', kUp, 0},    {'[', 0, 'B', kDown, 0},  {'[', 0, 'C', kRight, 0},
    {'[', 0, 'D', kLeft, 0},  {'[', 0, 'H', kHome, 0},  {'[', 0, 'F', kEnd, 0},
    {'[', 0, 'E', kPad5, 0},  {'[', 0, 'G', kPad5, 0},  {'[', 0, 'Z', kBackTab, 0},
    {'[', 0, 'P', kF1, 0},    {'[', 0, 'Q', kF2, 0},    {'[', 0, 'R', kF3, 0},
    {'[', 0, 'S', kF4, 0},    {'[', 0, 'a', kUp, 1},    {'[', 0, 'b', kDown, 1},
    {'[', 0, 'c', kRight, 1}, {'[', 0, 'd', kLeft, 1},  {'O', 0, 'A', kUp, 0},
    {'O', 0, 'B', kDown, 0},  {'O', 0, 'C', kRight, 0}, {'O', 0, 'D', kLeft, 0},
    {'O', 0, 'H', kHome, 0},  {'O', 0, 'F', kEnd, 0},   {'O', 0, 'E', kPad5, 0},
    {'O', 0, 'P', kF1, 0},    {'O', 0, 'Q', kF2, 0},    {'O', 0, 'R', kF3, 0},
    {'O', 0, 'S', kF4, 0},    {'O', 0, 'a', kUp, 2},    {'O', 0, 'b', kDown, 2},
    {'O', 0, 'c', kRight, 2}, {'O', 0, 'd', kLeft, 2},  {'~', 1, '~', kHome, 0},
    {'~', 2, '~', kIns, 0},   {'~', 3, '~', kDel, 0},   {'~', 4, '~', kEnd, 0},
    {'~', 5, '~', kPgUp, 0},  {'~', 6, '~', kPgDn, 0},  {'~', 7, '~', kHome, 0},
    {'~', 8, '~', kEnd, 0},   {'~', 11, '~', kF1, 0},   {'~', 12, '~', kF2, 0},
    {'~', 13, '~', kF3, 0},   {'~', 14, '~', kF4, 0},   {'~', 15, '~', kF5, 0},
    {'~', 17, '~', kF6, 0},   {'~', 18, '~', kF7, 0},   {'~', 19, '~', kF8, 0},
    {'~', 20, '~', kF9, 0},   {'~', 21, '~', kF10, 0},  {'~', 23, '~', kF11, 0},
    {'~', 24, '~', kF12, 0},  {'L', 0, 'A', kF1, 0},    {'L', 0, 'B', kF2, 0},
    {'L', 0, 'C', kF3, 0},    {'L', 0, 'D', kF4, 0},    {'L', 0, 'E', kF5, 0},
};

// Keys of the keypad in application mode (ESC O final) that carry a character.
struct PadKey {
    char final;
    int code;
};
constexpr PadKey kPad[] = {
    {'M', 0x1C0D}, {'j', 0x372A}, {'k', 0x4E2B}, {'m', 0x4A2D}, {'n', 0x532E}, {'o', 0x352F},
    {'X', 0x0D3D}, {'p', 0x5230}, {'q', 0x4F31}, {'r', 0x5032}, {'s', 0x5133}, {'t', 0x4B34},
    {'u', 0x4C35}, {'v', 0x4D36}, {'w', 0x4737}, {'x', 0x4838}, {'y', 0x4939},
};

// PC scan codes of the printable ASCII characters on a US keyboard.
struct ScanTable {
    unsigned char scan[128];
};
constexpr ScanTable MakeScanTable() {
    ScanTable t{};
    struct Row {
        const char *keys;
        unsigned char first;
    };
    const Row rows[] = {
        {"1234567890-=", 0x02}, {"!@#$%^&*()_+", 0x02}, {"qwertyuiop[]", 0x10},
        {"QWERTYUIOP{}", 0x10}, {"asdfghjkl;'`", 0x1E}, {"ASDFGHJKL:\"~", 0x1E},
        {"\\zxcvbnm,./", 0x2B}, {"|ZXCVBNM<>?", 0x2B},  {" ", 0x39},
    };
    for (const Row &r : rows)
        for (int i = 0; r.keys[i] != '\0'; i++)
            t.scan[static_cast<unsigned char>(r.keys[i])] = static_cast<unsigned char>(r.first + i);
    return t;
}
constexpr ScanTable kScan = MakeScanTable();

// Control bytes that are not Ctrl+letter.
int ControlKey(unsigned char b) {
    switch (b) {
        case 0x00: return 0x0300;  // Ctrl+Space / Ctrl+@
        case 0x08: return 0x0E08;  // Backspace (or Ctrl+H)
        case 0x09: return 0x0F09;  // Tab
        case 0x0A: return 0x240A;  // Ctrl+J (or Ctrl+Enter)
        case 0x0D: return 0x1C0D;  // Enter (or Ctrl+M)
        case 0x1C: return 0x2B1C;  // Ctrl+Backslash
        case 0x1D: return 0x1B1D;  // Ctrl+]
        case 0x1E: return 0x071E;  // Ctrl+^
        case 0x1F: return 0x0C1F;  // Ctrl+_
        case 0x7F: return 0x0E08;  // Backspace
        default: break;
    }
    // Ctrl+A .. Ctrl+Z: the letter's scan code with character 1..26.
    return (kScan.scan['a' + b - 1] << 8) | b;
}

// The PC's Alt code for a key given as Esc + key, or 0 when it has none.
int AltOf(int key) {
    const int ch = key & 0xFF;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return key & 0xFF00;
    if (ch >= '1' && ch <= '9') return (0x78 + ch - '1') << 8;
    switch (ch) {
        case '0': return 0x8100;
        case '-': return 0x8200;
        case '=': return 0x8300;
        default: break;
    }
    switch (key) {
        case 0x0E08: return 0x0E00;  // Alt+Backspace
        case 0x1C0D: return 0x1C00;  // Alt+Enter
        case 0x0F09: return 0xA500;  // Alt+Tab
        default: return 0;
    }
}

void Emit(KeyDec &d, int key, KeyOut &out) {
    if (d.alt) {
        d.alt = false;
        key = AltOf(key);
        if (key == 0) return;
    }
    if (d.pasted) key |= KEYDEC_PASTED;
    if (out.n < static_cast<int>(sizeof out.key / sizeof out.key[0])) out.key[out.n++] = key;
}

// Drops the sequence or character being read.
void Drop(KeyDec &d) {
    d.state = kGround;
    d.alt = false;
    d.plen = 0;
    d.u8 = {};
}

// Reads "n" or "n;m" (both optional) from the parameter bytes; false for anything else.
bool ParseParams(const KeyDec &d, int &number, int &modifier) {
    number = 0;
    modifier = 1;
    int field = 0;
    int value[2] = {0, 0};
    bool seen[2] = {false, false};
    for (int i = 0; i < d.plen; i++) {
        const char c = d.params[i];
        if (c == ';') {
            if (++field > 1) return false;
        } else if (c >= '0' && c <= '9') {
            if (value[field] > 1000) return false;
            value[field] = value[field] * 10 + (c - '0');
            seen[field] = true;
        } else {
            return false;  // private markers and intermediates: nothing the keyboard sends
        }
    }
    number = value[0];
    if (seen[1]) modifier = value[1];
    return true;
}

// The code for named key k with an xterm modifier parameter (1 + Shift 1, Alt 2, Ctrl 4).
int WithModifier(int k, int modifier, int implied) {
    const int bits = modifier >= 1 ? modifier - 1 : 0;
    const NamedKey &n = kNamed[k];
    if ((bits & 4) != 0 || implied == 2) return n.code[2];
    if ((bits & 2) != 0 || (bits & 8) != 0) return n.code[3];
    if ((bits & 1) != 0 || implied == 1) return n.code[1];
    return n.code[0];
}

// A finished CSI or SS3 sequence: its key code, or 0 when unknown.
int SequenceKey(const KeyDec &d, char kind, char final) {
    int number = 0, modifier = 1;
    if (kind == 'L') return kNamed[kF1 + (final - 'A')].code[0];
    if (!ParseParams(d, number, modifier)) return 0;
    if (kind == 'O') {
        if (number > 1 && d.plen > 0 && modifier == 1) modifier = number;  // ESC O 5 A
        for (const PadKey &p : kPad)
            if (p.final == final && d.plen == 0) return p.code;
    }
    char look = kind;
    int implied = 0;
    if (kind == '[' && (final == '~' || final == '^' || final == '$' || final == '@')) {
        look = '~';
        if (final == '^') implied = 2;
        if (final == '$') implied = 1;
        if (final == '@') implied = 2;
        final = '~';
    } else if (kind == '[' && number > 1) {
        return 0;  // a count before a letter final is a report, not a key
    }
    for (const SeqKey &s : kSeqs) {
        if (s.kind != look || s.final != final) continue;
        if (look == '~' && s.number != number) continue;
        return WithModifier(s.key, modifier, implied != 0 ? implied : s.mod);
    }
    return 0;
}

void Ground(KeyDec &d, unsigned char b, KeyOut &out);

// CSI 200 ~ and CSI 201 ~: the terminal's marks around pasted text. True when the sequence
// was one (it is then used up).
bool PasteMark(KeyDec &d) {
    const bool start =
        d.plen == 3 && d.params[0] == '2' && d.params[1] == '0' && d.params[2] == '0';
    const bool end = d.plen == 3 && d.params[0] == '2' && d.params[1] == '0' && d.params[2] == '1';
    if (!start && !end) return false;
    Drop(d);
    d.pasted = start;
    return true;
}

void GroundUtf8Start(KeyDec &d, unsigned char b) {
    d.u8 = {};
    if (Utf8Feed(d.u8, b) == UTF8_BAD) {
        Drop(d);  // a continuation byte or a byte that never starts a character
        return;
    }
    d.state = kUtf8;
}

void Character(KeyDec &d, char32_t u, KeyOut &out) {
    const int c = UnicodeToCp437(u);
    if (c < 0) {
        d.alt = false;
        return;  // no such glyph in the code page
    }
    Emit(d, c < 0x80 ? ((kScan.scan[c] << 8) | c) : c, out);
}

void Ground(KeyDec &d, unsigned char b, KeyOut &out) {
    d.state = kGround;
    if (b == 0x1B) {
        d.state = kEsc;
        return;
    }
    if (b < 0x20 || b == 0x7F) {
        Emit(d, ControlKey(b), out);
        return;
    }
    if (b < 0x7F) {
        Emit(d, (kScan.scan[b] << 8) | b, out);
        return;
    }
    if (!d.utf8) {
        Character(d, b, out);  // ISO 8859-1
        return;
    }
    GroundUtf8Start(d, b);
}

void Utf8(KeyDec &d, unsigned char b, KeyOut &out) {
    if (b < 0x80 || b > 0xBF) {
        Drop(d);  // a character cut short: drop it, the byte starts something new
        Ground(d, b, out);
        return;
    }
    const Utf8Step step = Utf8Feed(d.u8, b);
    if (step == UTF8_MORE) return;
    d.state = kGround;
    if (step == UTF8_BAD) {
        Drop(d);  // an overlong form, a surrogate or beyond U+10FFFF
        return;
    }
    Character(d, d.u8.cp, out);
}

}  // namespace

namespace {
void Resolve(KeyDec &d, KeyOut &out, bool final);
}  // namespace

// The terminal entry's key capabilities; Backspace and the editing keys come first, so
// that an entry whose Left also sends ^H keeps ^H as Backspace.
const KeyDecCap KEYDEC_CAPS[] = {
    {"kbs", 0x0E08},   {"kdch1", 0x5300}, {"kich1", 0x5200}, {"kcuu1", 0x4800}, {"kcud1", 0x5000},
    {"kcub1", 0x4B00}, {"kcuf1", 0x4D00}, {"khome", 0x4700}, {"kend", 0x4F00},  {"kpp", 0x4900},
    {"knp", 0x5100},   {"kf1", 0x3B00},   {"kf2", 0x3C00},   {"kf3", 0x3D00},   {"kf4", 0x3E00},
    {"kf5", 0x3F00},   {"kf6", 0x4000},   {"kf7", 0x4100},   {"kf8", 0x4200},   {"kf9", 0x4300},
    {"kf10", 0x4400},  {"ka1", 0x4700},   {"ka3", 0x4900},   {"kb2", 0x4C00},   {"kc1", 0x4F00},
    {"kc3", 0x5100},   {"kcbt", 0x0F00},  {"kent", 0x1C0D},
};
const int KEYDEC_NCAPS = static_cast<int>(sizeof KEYDEC_CAPS / sizeof KEYDEC_CAPS[0]);

void KeyDecInit(KeyDec &d, int esc_delay_ms, bool utf8) {
    d = KeyDec{};
    d.state = kGround;
    d.esc_delay_ms = esc_delay_ms < 1 ? 1 : esc_delay_ms;
    d.utf8 = utf8;
}

namespace {

// How long the input waiting in d may go without a byte before it is settled.
int64_t Patience(const KeyDec &d) {
    if (d.pasted) return KEYDEC_PASTE_IDLE_MS;
    if (d.state == kString || d.state == kStringEsc) return KEYDEC_STRING_IDLE_MS;
    return d.esc_delay_ms;
}

}  // namespace

int KeyDecWait(const KeyDec &d, int64_t now_ms) {
    if (d.nheld > 0) {
        const int64_t held = d.held_ms + d.esc_delay_ms - now_ms;
        return held <= 0 ? 0 : static_cast<int>(held);
    }
    if (d.state == kGround && !d.pasted) return -1;
    const int64_t left = d.last_ms + Patience(d) - now_ms;
    return left <= 0 ? 0 : static_cast<int>(left);
}

void KeyDecTick(KeyDec &d, int64_t now_ms, KeyOut &out) {
    if (d.nheld > 0 && now_ms - d.held_ms >= d.esc_delay_ms) Resolve(d, out, true);
    if (d.pasted) {
        // Inside a paste only a long silence ends it (its end mark was lost); a sequence
        // begun in it, the end mark among them, waits as long. Nothing of it becomes keys.
        if (now_ms - d.last_ms < KEYDEC_PASTE_IDLE_MS) return;
        d.pasted = false;
        Drop(d);
        return;
    }
    if (d.state == kGround || now_ms - d.last_ms < Patience(d)) return;
    if (d.state == kEsc) {
        d.state = kGround;
        Emit(d, 0x011B, out);
        return;
    }
    Drop(d);
}

namespace {

// The fixed table's decoder of one byte.
void FeedFixed(KeyDec &d, unsigned char b, int64_t now_ms, KeyOut &out) {
    KeyDecTick(d, now_ms, out);
    d.last_ms = now_ms;
    switch (d.state) {
        case kGround: Ground(d, b, out); return;
        case kUtf8: Utf8(d, b, out); return;
        case kEsc:
            if (b == '[') {
                d.state = kCsi;
                d.plen = 0;
            } else if (b == 'O') {
                d.state = kSs3;
                d.plen = 0;
            } else if (!d.pasted && (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')) {
                d.state = kString;  // OSC, DCS, SOS, PM, APC: skipped to the terminator
            } else if (b == 0x1B) {
                Emit(d, 0x011B, out);  // the first of two is a plain Esc; wait on the second
            } else {
                d.alt = true;
                Ground(d, b, out);
            }
            return;
        case kCsi:
        case kSs3:
            if (d.state == kCsi && d.plen == 0 && b == '[') {
                d.state = kCsiLinux;
                return;
            }
            if (b >= 0x20 && b <= 0x3F) {
                if (d.plen >= static_cast<int>(sizeof d.params)) {
                    d.state = kDiscard;  // far too long for a key: skip to its end
                    return;
                }
                d.params[d.plen++] = static_cast<char>(b);
                return;
            }
            if (d.state == kCsi && d.plen == 0 && b == 'M') {
                Drop(d);
                d.state = kMouse;  // X10 mouse report: button, column, row follow
                d.skip = 3;
                return;
            }
            if (d.state == kCsi && b == '~' && PasteMark(d)) return;
            if (b >= 0x40 && b <= 0x7E) {
                const int key = SequenceKey(d, d.state == kCsi ? '[' : 'O', static_cast<char>(b));
                Drop(d);
                if (key != 0) Emit(d, key, out);
                return;
            }
            Drop(d);
            Ground(d, b, out);
            return;
        case kCsiLinux: {
            const bool known = b >= 'A' && b <= 'E';
            Drop(d);
            if (known) {
                Emit(d, SequenceKey(d, 'L', static_cast<char>(b)), out);
            } else if (b == 0x1B || b < 0x20) {
                Ground(d, b, out);
            }
            return;
        }
        case kDiscard:
            if (b >= 0x40 && b <= 0x7E) {
                Drop(d);
            } else if (b < 0x20 || b > 0x7E) {
                Drop(d);
                Ground(d, b, out);
            }
            return;
        case kString:
            // BEL or ST ends it; CAN and SUB cancel it; Esc + anything else starts anew.
            if (b == 0x07 || b == 0x18 || b == 0x1A) Drop(d);
            if (b == 0x1B) d.state = kStringEsc;
            return;
        case kStringEsc:
            Drop(d);
            if (b != '\\') {
                d.state = kEsc;
                FeedFixed(d, b, now_ms, out);
            }
            return;
        case kMouse:
            if (--d.skip <= 0) Drop(d);
            return;
        default: Drop(d); return;
    }
}

// Settles the held bytes: the longest of the terminal's strings they begin with gives its
// key, a byte that begins none goes to the fixed table. Stops while the bytes may still
// grow into a longer string, unless final (the delay has passed).
void Resolve(KeyDec &d, KeyOut &out, bool final) {
    while (d.nheld > 0) {
        int best = -1;
        bool longer = false;
        if (d.state == kGround) {
            for (int i = 0; i < d.nstrings; i++) {
                const KeyDecString &s = d.strings[i];
                if (s.len <= d.nheld) {
                    if (std::memcmp(s.seq, d.held, static_cast<size_t>(s.len)) == 0 &&
                        (best < 0 || s.len > d.strings[best].len))
                        best = i;
                } else if (std::memcmp(s.seq, d.held, static_cast<size_t>(d.nheld)) == 0) {
                    longer = true;
                }
            }
        }
        if (longer && !final) return;
        const int used = best >= 0 ? d.strings[best].len : 1;
        const unsigned char first = d.held[0];
        d.nheld -= used;
        std::memmove(d.held, d.held + used, static_cast<size_t>(d.nheld));
        if (best >= 0)
            Emit(d, d.strings[best].key, out);
        else
            FeedFixed(d, first, d.held_ms, out);
    }
}

bool BeginsAString(const KeyDec &d, unsigned char b) {
    for (int i = 0; i < d.nstrings; i++)
        if (d.strings[i].seq[0] == b) return true;
    return false;
}

}  // namespace

void KeyDecFeed(KeyDec &d, unsigned char b, int64_t now_ms, KeyOut &out) {
    KeyDecTick(d, now_ms, out);
    // Pasted text is text: the terminal's key strings are looked for only in typing.
    if (!d.pasted && (d.nheld > 0 || (d.state == kGround && BeginsAString(d, b)))) {
        d.held[d.nheld++] = b;
        d.held_ms = now_ms;
        Resolve(d, out, false);
        return;
    }
    FeedFixed(d, b, now_ms, out);
}

bool KeyDecAddString(KeyDec &d, const char *seq, int key) {
    if (seq == nullptr) return false;
    const size_t n = std::strlen(seq);
    const auto first = static_cast<unsigned char>(seq[0]);
    if (n == 0 || n >= sizeof d.strings[0].seq || (first >= 0x20 && first < 0x7F)) return false;
    if (d.nstrings >= KEYDEC_MAX_STRINGS) return false;
    for (int i = 0; i < d.nstrings; i++)
        if (static_cast<size_t>(d.strings[i].len) == n &&
            std::memcmp(d.strings[i].seq, seq, n) == 0)
            return false;
    KeyDecString &s = d.strings[d.nstrings++];
    std::memcpy(s.seq, seq, n);
    s.len = static_cast<int>(n);
    s.key = key;
    return true;
}
