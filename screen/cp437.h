// Code page 437: the Unicode glyph of each of the 256 character bytes of the screen image,
// the way back from a typed Unicode character, and plain-ASCII stand-ins for terminals
// that cannot show Unicode; and how text from outside the program is shown on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One UTF-8 character read a byte at a time, by the key decoder and by every text given
// to qeltool alike.
struct Utf8Reader {
    char32_t cp = 0;  // the code point so far
    int need = 0;     // continuation bytes still to come (0: at the start of a character)
    int total = 0;    // bytes of the character being read
};
enum Utf8Step { UTF8_MORE, UTF8_DONE, UTF8_BAD };
// Feeds byte b: UTF8_MORE while the character needs more bytes, UTF8_DONE when r.cp holds
// it, UTF8_BAD for a byte that starts no character, a lead byte where a continuation was
// due, or a character in an overlong form, a surrogate or beyond U+10FFFF (the reader is
// then at the start of a character again).
Utf8Step Utf8Feed(Utf8Reader &r, unsigned char b);

// The UTF-8 bytes of code point u into b (room for four); returns how many. The one
// encoder behind the terminal's output and every text qeltool prints.
size_t Utf8Encode(char32_t u, char *b);

// The Unicode code point shown for character byte c (byte 0 shows as a blank).
char32_t Cp437ToUnicode(unsigned char c);
// The character byte whose glyph is code point u, or -1 when code page 437 has none.
// Printable ASCII maps to itself; a few look-alike code points share a byte.
int UnicodeToCp437(char32_t u);
// A printable ASCII character that stands in for byte c where only ASCII can be shown.
char Cp437Ascii(unsigned char c);
// The terminal line-drawing (VT100 alternate character set) letter that draws byte c, or 0
// when there is none; double lines are drawn with the single-line letters.
char Cp437LineDrawing(unsigned char c);

// The UTF-8 form of code page 437 byte c (the screen's glyph), and its length.
struct Utf8Glyph {
    char b[4];
    unsigned char n;
};
// The 256 glyphs, indexed by byte.
const Utf8Glyph *Cp437Glyphs();
// Appends the UTF-8 form of text member bytes in code page 437, up to the first NUL or
// all w bytes when there is none.
void Cp437ToUtf8(const char *member, int w, std::string &out);
// Converts UTF-8 text to code page 437 bytes; false with why set when the text is not
// UTF-8 or holds a character code page 437 lacks (or a NUL).
bool Utf8ToCp437(const std::string &in, std::string &out, std::string &why);

// How ShownText writes what a terminal would obey.
enum ShownForm {
    SHOWN_TEXT,  // a message or text output line
    SHOWN_JSON,  // the inside of a JSON string: quotes and backslashes escaped too
};
// Text from outside the program (a path, an argument, a journal field) made safe to show
// on a terminal: a control character (U+0000 to U+001F, U+007F, U+0080 to U+009F) as
// "<U+001B>", or in JSON as "\u001b", which a JSON reader takes back as the character;
// each byte that is not part of a UTF-8 character as "<0xFF>" (in JSON too: a JSON string
// holds characters only); every other character as it is.
std::string ShownText(std::string_view s, ShownForm form = SHOWN_TEXT);

// True when the locale's character set (as LC_CTYPE is set now) is UTF-8.
bool CodesetIsUtf8();
