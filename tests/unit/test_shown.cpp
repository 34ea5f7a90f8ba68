// How text from outside the programs (paths, arguments, journal fields) is shown: every
// character a terminal would obey, and every byte that is no UTF-8, in a visible form.
#include <string>

#include "data/json.h"
#include "harness.h"
#include "screen/cp437.h"

namespace {

using namespace std::string_literals;

struct ShownCase {
    std::string in, text, json;
};

const ShownCase kShown[] = {
    {"player/users.dat", "player/users.dat", "player/users.dat"},
    // Printable UTF-8 stays, the first character after the C1 block included.
    {"J\xC3\xB6rg \xE2\x98\xBA\xC2\xA0!", "J\xC3\xB6rg \xE2\x98\xBA\xC2\xA0!",
     "J\xC3\xB6rg \xE2\x98\xBA\xC2\xA0!"},
    // A terminal title (OSC ... BEL) and a colour (CSI 31 m).
    {"\x1B]0;owned\x07", "<U+001B>]0;owned<U+0007>", "\\u001b]0;owned\\u0007"},
    {"a\x1B[31mred", "a<U+001B>[31mred", "a\\u001b[31mred"},
    {"\x00\x01\x09\x0A\x0D\x1F"s, "<U+0000><U+0001><U+0009><U+000A><U+000D><U+001F>",
     "\\u0000\\u0001\\u0009\\u000a\\u000d\\u001f"},
    {"del\x7F", "del<U+007F>", "del\\u007f"},
    // C1 controls written as UTF-8 characters, which many terminals obey.
    {"\xC2\x9B"
     "31m\xC2\x85\xC2\x80\xC2\x9F",
     "<U+009B>31m<U+0085><U+0080><U+009F>", "\\u009b31m\\u0085\\u0080\\u009f"},
    // C1 controls as single bytes are no UTF-8: each byte is shown by its value.
    {"\x9B"
     "31m\x90x\x9C",
     "<0x9B>31m<0x90>x<0x9C>", "<0x9B>31m<0x90>x<0x9C>"},
    // Bytes that begin no character, a character cut short (in the middle and at the
    // end), an overlong form, a surrogate, beyond U+10FFFF.
    {"\xFF\xFE", "<0xFF><0xFE>", "<0xFF><0xFE>"},
    {"\xE2\x98x\xE2\x98", "<0xE2><0x98>x<0xE2><0x98>", "<0xE2><0x98>x<0xE2><0x98>"},
    {"\xC0\xAF\xE0\x80\x9B", "<0xC0><0xAF><0xE0><0x80><0x9B>", "<0xC0><0xAF><0xE0><0x80><0x9B>"},
    {"\xED\xA0\x80", "<0xED><0xA0><0x80>", "<0xED><0xA0><0x80>"},
    {"\xF4\x90\x80\x80", "<0xF4><0x90><0x80><0x80>", "<0xF4><0x90><0x80><0x80>"},
    // Quotes and backslashes matter to JSON only.
    {"say \"a\\b\"", "say \"a\\b\"", "say \\\"a\\\\b\\\""},
    {"", "", ""},
};

// True when s holds a byte a terminal may take as a control: C0 or DEL, a C1 character
// as UTF-8 (C2 80 to C2 9F), or a byte 80 to 9F that stands alone.
bool HoldsControl(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0)
            return true;
        i += n;
    }
    return false;
}

}  // namespace

TEST(ShownText, ControlsAndBytesThatAreNoUtf8AreMadeVisible) {
    for (const ShownCase &k : kShown) {
        SCOPED_TRACE(testing::Message() << "input \"" << ShownText(k.in) << "\"");
        const std::string text = ShownText(k.in);
        EXPECT_EQ(text, k.text);
        EXPECT_FALSE(HoldsControl(text));
        const std::string json = ShownText(k.in, SHOWN_JSON);
        EXPECT_EQ(json, k.json);
        // The JSON form is a valid JSON string whose characters are the input's, where the
        // input is UTF-8.
        const std::string quoted = "\"" + json + "\"";
        JsonReader r(quoted.data(), quoted.size());
        ASSERT_EQ(r.Next(), JSON_STRING) << r.Why();
        if (json.find("<0x") == std::string::npos) {
            EXPECT_EQ(std::string(r.Text()), k.in);
        }
        EXPECT_EQ(r.Next(), JSON_END);
    }
}

TEST(ShownText, EveryGlyphOfTheCodePageIsShownAsItIs) {
    // Names and texts from the data files are code page 437, shown by their glyphs: none
    // may be a control, so the glyphs pass through unchanged.
    for (int c = 1; c < 256; c++) {
        const char b = static_cast<char>(c);
        std::string utf8;
        Cp437ToUtf8(&b, 1, utf8);
        EXPECT_EQ(ShownText(utf8), utf8) << "byte " << c;
        EXPECT_FALSE(HoldsControl(utf8)) << "byte " << c;
    }
}

namespace {

// The encoder at each length's edges, read back by the decoder the keyboard and every
// given text go through: the bytes are the shortest form, and they decode to the same
// code point in exactly as many bytes.
TEST(Utf8Encode, EdgesOfEachLengthReadBackWhole) {
    struct Case {
        char32_t u;
        std::string bytes;
    } cases[] = {
        {U'\0', "\0"s},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x2591, "\xE2\x96\x91"},  // a shade of the code page
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case &c : cases) {
        char b[4];
        const size_t n = Utf8Encode(c.u, b);
        EXPECT_EQ(std::string(b, n), c.bytes) << static_cast<unsigned>(c.u);
        Utf8Reader r;
        Utf8Step step = UTF8_MORE;
        size_t i = 0;
        while (i < n && (step = Utf8Feed(r, static_cast<unsigned char>(b[i]))) == UTF8_MORE) i++;
        EXPECT_EQ(step, UTF8_DONE) << static_cast<unsigned>(c.u);
        EXPECT_EQ(i + 1, n) << static_cast<unsigned>(c.u);
        EXPECT_EQ(r.cp, c.u) << static_cast<unsigned>(c.u);
    }
}

}  // namespace
