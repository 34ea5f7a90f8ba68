// Code page 437 glyph tables.
#include "screen/cp437.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>

namespace {

// Glyphs of bytes 0x00-0x1F, 0x7F and 0x80-0xFF; 0x20-0x7E are ASCII.
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
constexpr char32_t kDel = 0x2302;
// Indexed by the byte minus 0x80: byte 0xE1 reads entry 0x61, U+00DF. UnicodeToCp437 searches the
// same table backwards, so one edit here changes both directions.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Other code points that people type for a glyph of the code page.
struct Alias {
    char32_t u;
    unsigned char c;
};
// UnicodeToCp437 looks here only after the glyph tables have failed. The mapping is one-way:
// U+03B2 becomes byte 0xE1, but that byte is shown as U+00DF.
constexpr Alias kAliases[] = {
    {0x03B2, 0xE1},  // Greek beta for sharp s
    {0x03BC, 0xE6},  // Greek mu for micro sign
    {0x2126, 0xEA},  // ohm sign for Omega
    {0x2208, 0xEE},  // element of for epsilon
    {0x03D5, 0xED},  // phi symbol for phi
    {0x2205, 0xED},  // empty set for phi
};

// ASCII stand-ins for 0x80-0xFF: accented letters lose their accent, frames become
// + - |, shades become # and other symbols a look-alike or '?'.
constexpr char kAsciiHigh[129] =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--24!<>"   // A0
    "###|++++++|+++++"   // B0
    "++++-++++++++=++"   // C0
    "+++++++++++#####"   // D0
    "aBgpSsmtFTOdifen"   // E0
    "=+><||/=o..vn2# ";  // F0
// One character for each byte 0x00-0x1F, plus the string's closing NUL, hence 33.
constexpr char kAsciiLow[33] = " @@*****#o0mfdd*><|!PS_|^v><L-^v";

}  // namespace

// The tests run upwards, so each later line may rely on the earlier ranges being gone. Every byte
// has a result; there is no failure value.
char32_t Cp437ToUnicode(unsigned char c) {
    if (c < 0x20) return kLow[c];
    if (c < 0x7F) return c;
    if (c == 0x7F) return kDel;
    return kHigh[c - 0x80];
}

// All state between calls is in r, so a character may arrive split over several reads. Example: E2
// sets cp to 2 with two bytes due, 82 makes it 0x82, and AC makes it 0x20AC and returns UTF8_DONE.
Utf8Step Utf8Feed(Utf8Reader &r, unsigned char b) {
    if (r.need == 0) {
        if (b < 0x80) {
            r.cp = b;
            return UTF8_DONE;
        }
        // Starts at C2 because C0 and C1 could only spell code points below 0x80, which have a
        // one-byte form.
        if (b >= 0xC2 && b <= 0xDF) {
            r.cp = b & 0x1F;
            r.need = r.total = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            r.cp = b & 0x0F;
            r.need = r.total = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            r.cp = b & 0x07;
            r.need = r.total = 4;
        } else {
            return UTF8_BAD;  // a continuation byte, or a lead of overlong forms only
        }
        // need was set to the full length; the lead byte just read is taken off, leaving the
        // continuation bytes.
        r.need--;
        return UTF8_MORE;
    }
    // The offending byte is used up, not tried as a new lead. A caller that wants to resume at it
    // has to feed it again, as ShownText does.
    if ((b & 0xC0) != 0x80) {
        r.need = 0;
        return UTF8_BAD;
    }
    r.cp = (r.cp << 6) | (b & 0x3F);
    if (--r.need > 0) return UTF8_MORE;
    // The shortest-form check needs total, since need has run down to 0 by now. E0 80 80 gives 0,
    // below 0x800, and is refused; ED A0 80 gives the surrogate U+D800 and is refused too.
    const char32_t min = r.total == 3 ? 0x800 : (r.total == 4 ? 0x10000 : 0x80);
    if (r.cp < min || r.cp > 0x10FFFF || (r.cp >= 0xD800 && r.cp <= 0xDFFF)) return UTF8_BAD;
    return UTF8_DONE;
}

// Expects a code point up to U+10FFFF and checks nothing itself. No NUL is written, so the
// returned count is the only mark of the end. Example: U+00E9 becomes C3 A9 and returns 2.
size_t Utf8Encode(char32_t u, char *b) {
    size_t n = 0;
    if (u < 0x80) {
        b[n++] = static_cast<char>(u);
    } else if (u < 0x800) {
        b[n++] = static_cast<char>(0xC0 | (u >> 6));
        b[n++] = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        b[n++] = static_cast<char>(0xE0 | (u >> 12));
        b[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        b[n++] = static_cast<char>(0xF0 | (u >> 18));
        b[n++] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        b[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (u & 0x3F));
    }
    return n;
}

// Control characters such as tab and newline match no table and give -1, although bytes 0x01-0x1F
// have glyphs: those bytes are reached only through their glyphs' code points.
int UnicodeToCp437(char32_t u) {
    if (u >= 0x20 && u < 0x7F) return static_cast<int>(u);
    if (u == 0 || u == 0x20) return -1;
    // Starts at 1 because byte 0 shares the blank with the space; a typed space has already become
    // 0x20.
    for (int c = 1; c < 0x20; c++)
        if (kLow[c] == u) return c;
    if (u == kDel) return 0x7F;
    for (int c = 0; c < 128; c++)
        if (kHigh[c] == u) return 0x80 + c;
    for (const Alias &a : kAliases)
        if (a.u == u) return a.c;
    return -1;
}

char Cp437Ascii(unsigned char c) {
    if (c < 0x20) return kAsciiLow[c];
    if (c < 0x7F) return static_cast<char>(c);
    if (c == 0x7F) return '^';
    return kAsciiHigh[c - 0x80];
}

char Cp437LineDrawing(unsigned char c) {
    switch (c) {
        case 0xDA:
        case 0xD5:
        case 0xD6:
        case 0xC9: return 'l';  // upper left
        case 0xBF:
        case 0xB8:
        case 0xB7:
        case 0xBB: return 'k';  // upper right
        case 0xC0:
        case 0xD4:
        case 0xD3:
        case 0xC8: return 'm';  // lower left
        case 0xD9:
        case 0xBE:
        case 0xBD:
        case 0xBC: return 'j';  // lower right
        case 0xC4:
        case 0xCD: return 'q';  // horizontal
        case 0xB3:
        case 0xBA: return 'x';  // vertical
        case 0xC3:
        case 0xC6:
        case 0xC7:
        case 0xCC: return 't';  // tee pointing right
        case 0xB4:
        case 0xB5:
        case 0xB6:
        case 0xB9: return 'u';  // tee pointing left
        case 0xC1:
        case 0xCF:
        case 0xD0:
        case 0xCA: return 'v';  // tee pointing up
        case 0xC2:
        case 0xD1:
        case 0xD2:
        case 0xCB: return 'w';  // tee pointing down
        case 0xC5:
        case 0xD8:
        case 0xD7:
        case 0xCE: return 'n';  // cross
        case 0xB0:
        case 0xB1:
        case 0xB2: return 'a';  // shades: checker board
        // Half blocks share the full block's letter, so their shape is lost.
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xDE:
        case 0xDF: return '0';  // blocks
        case 0xF8: return 'f';  // degree
        case 0xF1: return 'g';  // plus/minus
        case 0xF3: return 'y';  // less or equal
        case 0xF2: return 'z';  // greater or equal
        case 0xE3: return '{';  // pi
        case 0x9C: return '}';  // pound sign
        case 0xFA:
        case 0xF9:
        case 0x07: return '~';  // bullet
        case 0x04: return '`';  // diamond
        default: return 0;
    }
}

// Each round takes one whole character or one bad byte. Example: E2 82 41 fails at 41, so E2 is
// written as <0xE2>; reading restarts at 82, written as <0x82>, and then the A is kept.
std::string ShownText(std::string_view s, ShownForm form) {
    std::string out;
    out.reserve(s.size());
    char esc[16];
    size_t i = 0;
    while (i < s.size()) {
        // One character from i, or the one byte at i when no character begins there.
        Utf8Reader r;
        size_t j = i;
        Utf8Step step = UTF8_MORE;
        // Stops with j on the character's last byte, not past it, hence the j + 1 below. Text that
        // ends inside a character leaves step at UTF8_MORE, which is handled as a bad byte too.
        while (j < s.size() && (step = Utf8Feed(r, static_cast<unsigned char>(s[j]))) == UTF8_MORE)
            j++;
        if (step != UTF8_DONE) {
            std::snprintf(esc, sizeof esc, "<0x%02X>", static_cast<unsigned char>(s[i]));
            out += esc;
            i++;
            continue;
        }
        const char32_t u = r.cp;
        // The second range catches controls spelled as valid UTF-8, such as C2 9B for U+009B,
        // which a terminal may obey like an escape sequence.
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
            std::snprintf(esc, sizeof esc, form == SHOWN_JSON ? "\\u%04x" : "<U+%04X>",
                          static_cast<unsigned>(u));
            out += esc;
        } else {
            if (form == SHOWN_JSON && (u == '"' || u == '\\')) out += '\\';
            out.append(s, i, j + 1 - i);
        }
        i = j + 1;
    }
    return out;
}

namespace {

struct Glyphs {
    Utf8Glyph g[256];
    Glyphs() {
        for (int c = 0; c < 256; c++) {
            const char32_t u = Cp437ToUnicode(static_cast<unsigned char>(c));
            // The table's glyphs all lie below U+10000, so n is 1 to 3. The bytes have no NUL
            // after them.
            g[c].n = static_cast<unsigned char>(Utf8Encode(u, g[c].b));
        }
    }
};

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the pointer.
const Utf8Glyph *Cp437Glyphs() {
    static const Glyphs glyphs;
    return glyphs.g;
}

// Stops at the first bad character, leaving in out what was converted before it; why is set only
// on failure. in and out must be different strings, because out is emptied first. Example: C3 A9
// is U+00E9 and becomes the single byte 0x82.
bool Utf8ToCp437(const std::string &in, std::string &out, std::string &why) {
    out.clear();
    Utf8Reader r;
    size_t start = 0;  // where the character being read began
    for (size_t i = 0; i < in.size(); i++) {
        const Utf8Step step = Utf8Feed(r, static_cast<unsigned char>(in[i]));
        if (step == UTF8_MORE) continue;
        if (step == UTF8_BAD) {
            why = "not UTF-8 text";
            return false;
        }
        const char32_t u = r.cp;
        const size_t n = i + 1 - start;
        const int b = UnicodeToCp437(u);
        if (b < 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(u));
            // The character itself is quoted only when it is not a control character; otherwise
            // the message gives just its number.
            why = std::string("the character ") + hex +
                  ((u >= 0x20 && u < 0x7F) || u >= 0xA0 ? " '" + in.substr(start, n) + "'" : "") +
                  " is not in code page 437";
            return false;
        }
        out += static_cast<char>(b);
        start = i + 1;
    }
    if (r.need > 0) {
        why = "not UTF-8 text";  // the last character cut short
        return false;
    }
    return true;
}

// The width is tested before the byte is read, so a member filled to its end without a NUL is not
// read past. Nothing is appended when w is 0 or less.
void Cp437ToUtf8(const char *member, int w, std::string &out) {
    const Utf8Glyph *g = Cp437Glyphs();
    for (int i = 0; i < w && member[i]; i++) {
        const unsigned char c = static_cast<unsigned char>(member[i]);
        out.append(g[c].b, g[c].n);
    }
}

// The answer follows the locale in force at the call, so setlocale has to come first. Only these
// two spellings count, and case matters.
bool CodesetIsUtf8() {
    const char *cs = nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}
