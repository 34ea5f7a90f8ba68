// Code page 437: the Unicode glyph of each of the 256 character bytes of the screen image,
// the way back from a typed Unicode character, and plain-ASCII stand-ins for terminals
// that cannot show Unicode.
#pragma once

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
