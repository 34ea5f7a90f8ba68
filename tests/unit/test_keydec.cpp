// The key decoder on byte streams recorded from xterm, the Linux console and tmux, with
// the time each chunk arrived; and the code page 437 glyph tables it relies on.
#include <string>
#include <vector>

#include "harness.h"
#include "screen/cp437.h"
#include "screen/keydec.h"

namespace {

// The bytes of a chunk count as one read, so they share its arrival time. Times are plain numbers
// supplied by the case; no test here really waits.
struct Chunk {
    int64_t at_ms;
    std::string bytes;
};

// Feeds the chunks (each chunk's bytes arrive together) and settles the input at end_ms.
std::vector<int> Decode(const std::vector<Chunk> &chunks, int64_t end_ms, int delay = 50,
                        bool utf8 = true) {
    KeyDec d;
    KeyDecInit(d, delay, utf8);
    std::vector<int> keys;
    KeyOut out{};
    // The decoder adds its keys to out and counts them in n. Taking them after every byte and
    // setting n back to 0 keeps the order and keeps the small output from filling up.
    auto take = [&] {
        keys.insert(keys.end(), out.key, out.key + out.n);
        out.n = 0;
    };
    for (const Chunk &c : chunks) {
        // Unsigned, so bytes from 0x80 up are not turned into negative numbers.
        for (unsigned char b : c.bytes) {
            KeyDecFeed(d, b, c.at_ms, out);
            take();
        }
    }
    // A lone Esc has no following byte to settle it, so time has to. The tick at end_ms brings it
    // out, or drops an unfinished sequence, if the wait is over by then.
    KeyDecTick(d, end_ms, out);
    take();
    return keys;
}

// Keys are compared as text so that a failure prints readable codes. Four digits are the minimum
// width: a key with the paste mark above its sixteen bits prints longer and cannot pass for the
// plain key.
std::string Hex(const std::vector<int> &keys) {
    std::string s;
    char buf[16];
    for (int k : keys) {
        snprintf(buf, sizeof buf, "%04X ", k);
        s += buf;
    }
    return s;
}

using qeltest::Utf8;

struct StreamCase {
    const char *name;
    std::vector<Chunk> chunks;
    // When the case looks at the result; it should not lie before the last chunk. The keys are
    // those that have come out by then.
    int64_t end_ms;
    std::vector<int> keys;
};

void RunCases(const std::vector<StreamCase> &cases, int delay = 50, bool utf8 = true) {
    for (const StreamCase &k : cases) {
        // Each case gets a fresh decoder, so an unfinished sequence in one cannot spill into the
        // next.
        const auto got = Decode(k.chunks, k.end_ms, delay, utf8);
        EXPECT_EQ(Hex(got), Hex(k.keys)) << k.name;
    }
}

}  // namespace

// A key carries the PC scan code in its high byte and the character in its low byte: Enter is
// 0x1C0D, from 0x1C and 0x0D. Keys without a character, such as Up, have 0 in the low byte. The
// cursor and application forms of an arrow must give the same code.
TEST(KeyDec, EveryKeyOfTheKeyTable) {
    RunCases({
        {"Enter (CR)", {{0, "\r"}}, 0, {0x1C0D}},
        {"Up, cursor block", {{0, "\x1b[A"}}, 0, {0x4800}},
        {"Up, application mode", {{0, "\x1bOA"}}, 0, {0x4800}},
        {"Down", {{0, "\x1b[B"}, {10, "\x1bOB"}}, 10, {0x5000, 0x5000}},
        {"Left", {{0, "\x1b[D"}, {10, "\x1bOD"}}, 10, {0x4B00, 0x4B00}},
        {"Right", {{0, "\x1b[C"}, {10, "\x1bOC"}}, 10, {0x4D00, 0x4D00}},
        {"Esc alone", {{0, "\x1b"}}, 60, {0x011B}},
        {"Backspace as DEL", {{0, "\x7f"}}, 0, {0x0E08}},
        {"Backspace as BS", {{0, "\x08"}}, 0, {0x0E08}},
        {"P p I i B b Q q",
         {{0, "PpIiBbQq"}},
         0,
         {0x1950, 0x1970, 0x1749, 0x1769, 0x3042, 0x3062, 0x1051, 0x1071}},
    });
}

// Esc is both a key and the start of a sequence, and only time tells them apart. At 49 ms it is
// still open, at 50 ms it is a key. Each further byte starts the wait again, so Esc at 0, [ at 20
// and A at 40 still make Up. A bare Esc that times out comes out as a key, but a sequence already
// begun with [ is dropped, so its parts are never taken for typing.
TEST(KeyDec, EscTiming) {
    RunCases({
        {"Esc, nothing for 60 ms", {{0, "\x1b"}}, 60, {0x011B}},
        {"Esc, not yet settled at 49 ms", {{0, "\x1b"}}, 49, {}},
        {"Esc settles at exactly the delay", {{0, "\x1b"}}, 50, {0x011B}},
        {"Esc then [A 5 ms later is Up", {{0, "\x1b"}, {5, "[A"}}, 100, {0x4800}},
        {"Esc then [ and A trickling in", {{0, "\x1b"}, {20, "["}, {40, "A"}}, 100, {0x4800}},
        {"Esc then [ after 100 ms: Esc, then [ typed",
         {{0, "\x1b"}, {100, "["}},
         100,
         {0x011B, 0x1A5B}},
        {"sequence cut by the delay is dropped", {{0, "\x1b[1;"}}, 100, {}},
        {"after a cut sequence a late byte is a new key",
         {{0, "\x1b["}, {100, "x"}},
         100,
         {0x2D78}},
        {"Esc Esc: two Esc keys", {{0, "\x1b\x1b"}}, 60, {0x011B, 0x011B}},
        {"Esc, then q typed later", {{0, "\x1b"}, {300, "q"}}, 300, {0x011B, 0x1071}},
    });
    // A longer delay (ESCDELAY) lets slow links deliver their sequences.
    RunCases({{"Esc then [A 150 ms later", {{0, "\x1b"}, {150, "[A"}}, 400, {0x4800}},
              {"Esc alone after 200 ms", {{0, "\x1b"}}, 200, {0x011B}}},
             200);
}

TEST(KeyDec, WaitReportsTheTimeLeftToSettle) {
    KeyDec d;
    KeyDecInit(d, 50, true);
    // -1 means that nothing is pending, so a caller may wait for input without a time limit.
    EXPECT_EQ(KeyDecWait(d, 0), -1);
    KeyOut out{};
    KeyDecFeed(d, 'a', 5, out);
    EXPECT_EQ(KeyDecWait(d, 5), -1);
    KeyDecFeed(d, 0x1b, 10, out);
    // Esc came at 10 and settles at 60, so 30 ms are left at 30. Past that point the answer is 0,
    // never a negative number that would look like nothing pending.
    EXPECT_EQ(KeyDecWait(d, 30), 30);
    EXPECT_EQ(KeyDecWait(d, 70), 0);
    KeyDecFeed(d, '[', 20, out);
    // The [ at 20 restarts the full wait instead of using up what Esc had left.
    EXPECT_EQ(KeyDecWait(d, 20), 50);
    KeyDecFeed(d, 'B', 21, out);
    EXPECT_EQ(KeyDecWait(d, 21), -1);
    // Nothing has been taken from out since the start, so it holds the a and then Down: feeding
    // appends.
    ASSERT_EQ(out.n, 2);
    EXPECT_EQ(out.key[1], 0x5000);
    out.n = 0;
    // A terminal string waits a second for its next byte, a paste five.
    for (unsigned char b : std::string("\x1b]0;")) KeyDecFeed(d, b, 100, out);
    // The last byte came at 100, so 300 ms of the string's wait are gone at 400. The Esc delay of
    // 50 no longer applies inside a string.
    EXPECT_EQ(KeyDecWait(d, 400), KEYDEC_STRING_IDLE_MS - 300);
    for (unsigned char b : std::string("\x07\x1b[200~x")) KeyDecFeed(d, b, 500, out);
    // BEL ends the string and the mark opens a paste in the same run. The x at 500 is the last
    // byte, so 1000 ms of the paste's wait have passed.
    EXPECT_EQ(KeyDecWait(d, 1500), KEYDEC_PASTE_IDLE_MS - 1000);
    // A delay of 0 still keeps one chunk's bytes together.
    KeyDecInit(d, 0, true);
    out.n = 0;
    for (unsigned char b : std::string("\x1b[A")) KeyDecFeed(d, b, 7, out);
    // The three bytes all carry time 7. With no delay the wait must still not run out between
    // bytes of the same moment, or Esc would come out by itself.
    ASSERT_EQ(out.n, 1);
    EXPECT_EQ(out.key[0], 0x4800);
}

// A second number in a sequence gives the modifier: 2 is Shift, 3 is Alt and 5 is Ctrl. Where the
// PC has a separate code it is used, so Ctrl+Up is 0x8D00, while Shift+Up falls back to plain Up.
// Keypad keys in application mode keep their character: keypad 0 is 0x5230, the scan code of Ins
// with the digit 0.
TEST(KeyDec, XtermRecording) {
    RunCases({
        {"Home End", {{0, "\x1b[H"}, {30, "\x1b[F"}}, 30, {0x4700, 0x4F00}},
        {"Home End, application mode", {{0, "\x1bOH\x1bOF"}}, 0, {0x4700, 0x4F00}},
        {"Ins Del PgUp PgDn",
         {{0, "\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}},
         0,
         {0x5200, 0x5300, 0x4900, 0x5100}},
        {"F1-F4", {{0, "\x1bOP\x1bOQ\x1bOR\x1bOS"}}, 0, {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        {"F5-F12",
         {{0, "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"}},
         0,
         {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600}},
        {"Ctrl+Up Ctrl+Right Ctrl+Home",
         {{0, "\x1b[1;5A\x1b[1;5C\x1b[1;5H"}},
         0,
         {0x8D00, 0x7400, 0x7700}},
        {"Shift+Up is Up, Alt+Down", {{0, "\x1b[1;2A\x1b[1;3B"}}, 0, {0x4800, 0xA000}},
        {"Shift+F1, Ctrl+F5, Alt+F12, Ctrl+Del",
         {{0, "\x1b[1;2P\x1b[15;5~\x1b[24;3~\x1b[3;5~"}},
         0,
         {0x5400, 0x6200, 0x8C00, 0x9300}},
        {"Shift+Tab", {{0, "\x1b[Z"}}, 0, {0x0F00}},
        {"keypad 5 and keypad application keys",
         {{0, "\x1b[E\x1bOM\x1bOp\x1bOy\x1bOk"}},
         0,
         {0x4C00, 0x1C0D, 0x5230, 0x4939, 0x4E2B}},
        {"typing with Tab and Backspace",
         {{0, "ab\tc\x7f\r"}},
         0,
         {0x1E61, 0x3062, 0x0F09, 0x2E63, 0x0E08, 0x1C0D}},
    });
}

// The console sends F1 to F5 with a second [, which would end an ordinary sequence too early and
// leave the letter as typing. For an unknown letter there the whole of it is dropped, and the y
// after it is a new key.
TEST(KeyDec, LinuxConsoleRecording) {
    RunCases({
        {"F1-F5",
         {{0, "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}},
         0,
         {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
        {"F6 F10 F11 F12",
         {{0, "\x1b[17~\x1b[21~\x1b[23~\x1b[24~"}},
         0,
         {0x4000, 0x4400, 0x8500, 0x8600}},
        {"Home Ins Del End PgUp PgDn",
         {{0, "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~"}},
         0,
         {0x4700, 0x5200, 0x5300, 0x4F00, 0x4900, 0x5100}},
        {"arrows and keypad 5",
         {{0, "\x1b[A\x1b[B\x1b[D\x1b[C\x1b[G"}},
         0,
         {0x4800, 0x5000, 0x4B00, 0x4D00, 0x4C00}},
        {"broken Linux function key", {{0, "\x1b[[Z"}, {5, "y"}}, 5, {0x1579}},
    });
}

// Home and End come as 1 and 4 here but as 7 and 8 from rxvt, and both pairs give the same keys.
// In rxvt's forms a closing ^ in place of the tilde means Ctrl, so 5 with ^ is Ctrl+PgUp. A small
// letter after O is a Ctrl arrow, but after [ it is a Shift arrow and comes out plain.
TEST(KeyDec, TmuxAndScreenRecording) {
    RunCases({
        {"arrows in both modes",
         {{0, "\x1bOA\x1b[B\x1bOC\x1b[D"}},
         0,
         {0x4800, 0x5000, 0x4D00, 0x4B00}},
        {"Home End as 1~ 4~", {{0, "\x1b[1~\x1b[4~"}}, 0, {0x4700, 0x4F00}},
        {"F1 F5 F12", {{0, "\x1bOP\x1b[15~\x1b[24~"}}, 0, {0x3B00, 0x3F00, 0x8600}},
        {"Ctrl+arrows", {{0, "\x1b[1;5A\x1b[1;5D"}}, 0, {0x8D00, 0x7300}},
        {"rxvt Home End and Ctrl forms",
         {{0, "\x1b[7~\x1b[8~\x1bOa\x1b[5^\x1b[a"}},
         0,
         {0x4700, 0x4F00, 0x8D00, 0x8400, 0x4800}},
        {"Enter then Esc", {{0, "\r"}, {1, "\x1b"}}, 80, {0x1C0D, 0x011B}},
    });
}

// Line feed is Ctrl+J, 0x240A, and not Enter, which is carriage return. The explicit length of 3
// keeps the zero byte of Ctrl+Space in the string, where a plain literal would end at it.
TEST(KeyDec, ControlAndPrintableCharacters) {
    RunCases({
        {"Ctrl+A Ctrl+C Ctrl+Z", {{0, "\x01\x03\x1a"}}, 0, {0x1E01, 0x2E03, 0x2C1A}},
        {"Ctrl+J Ctrl+Space Ctrl+_",
         {{0, std::string("\n\0\x1f", 3)}},
         0,
         {0x240A, 0x0300, 0x0C1F}},
        {"space digits symbols",
         {{0, " 1!0=~\\|"}},
         0,
         {0x3920, 0x0231, 0x0221, 0x0B30, 0x0D3D, 0x297E, 0x2B5C, 0x2B7C}},
    });
    // Every printable ASCII byte arrives as itself in the character byte.
    for (int b = 0x20; b < 0x7F; b++) {
        // The range stops before 0x7F, which is Backspace. Only the low byte is compared, as the
        // scan code differs from key to key.
        const auto got = Decode({{0, std::string(1, static_cast<char>(b))}}, 0);
        ASSERT_EQ(got.size(), 1u) << b;
        EXPECT_EQ(got[0] & 0xFF, b);
    }
}

// Alt arrives as Esc with the key right behind it in the same wait, and the result has 0 in the
// character byte: Alt+x is 0x2D00. The same bytes further apart are Esc and then the key. When
// there is no code for the combination the whole character goes, so both bytes of the e acute are
// swallowed and only the z is left.
TEST(KeyDec, AltKeys) {
    RunCases({
        {"Alt+x Alt+Q Alt+1 Alt+0",
         {{0, "\x1bx\x1bQ\x1b\x31\x1b\x30"}},
         0,
         {0x2D00, 0x1000, 0x7800, 0x8100}},
        {"Alt+Backspace Alt+Enter", {{0, "\x1b\x7f\x1b\r"}}, 0, {0x0E00, 0x1C00}},
        {"Alt with no PC code is dropped", {{0, "\x1b,\x1b\xc3\xa9z"}}, 0, {0x2C7A}},
    });
}

// An unknown sequence has to be read to its final byte before it is dropped, or its tail would
// come out as typed keys. The letter after each one shows where it ended. Sixty digits are more
// than the decoder keeps, yet they are still swallowed up to the tilde. A control byte or a new
// Esc breaks a sequence off and is not lost itself: Enter and Down still come out.
TEST(KeyDec, UnknownAndBrokenInputIsDropped) {
    RunCases({
        {"unknown tilde number", {{0, "\x1b[99~a"}}, 0, {0x1E61}},
        {"device attribute report", {{0, "\x1b[?1;2ca"}}, 0, {0x1E61}},
        {"count before a letter", {{0, "\x1b[2Aa"}}, 0, {0x1E61}},
        {"three numbers", {{0, "\x1b[1;5;7Ab"}}, 0, {0x3062}},
        {"far too long", {{0, "\x1b[" + std::string(60, '1') + "~b"}}, 0, {0x3062}},
        {"far too long, cut by Enter", {{0, "\x1b[" + std::string(60, '2') + "\r"}}, 0, {0x1C0D}},
        {"sequence cut by a control byte", {{0, "\x1b[1\r"}}, 0, {0x1C0D}},
        {"sequence cut by Esc", {{0, "\x1b[1\x1b[B"}}, 0, {0x5000}},
        {"unknown SS3", {{0, "\x1bOzq"}}, 0, {0x1071}},
    });
}

// Characters beyond ASCII come out as their code page 437 byte with a scan code of 0, so e acute
// is 0x0082. Malformed bytes and characters without a glyph give no key, and the ASCII letter
// behind them must survive. Some literals are split before that letter because a hex escape takes
// in every hex digit that follows, a and b included.
TEST(KeyDec, Utf8Input) {
    RunCases({
        {"e acute", {{0, "\xc3\xa9"}}, 0, {0x0082}},
        {"smiley, box line, block, nbsp",
         {{0, "\xe2\x98\xba\xe2\x94\x80\xe2\x96\x88\xc2\xa0"}},
         0,
         {0x0001, 0x00C4, 0x00DB, 0x00FF}},
        {"a character split across reads", {{0, "\xe2\x94"}, {10, "\x80"}}, 10, {0x00C4}},
        {"no glyph in the code page",
         {{0,
           "\xe2\x82\xac"
           "a"}},
         0,
         {0x1E61}},
        {"four-byte character",
         {{0,
           "\xf0\x9f\x98\x80"
           "b"}},
         0,
         {0x3062}},
        {"cut short by ASCII",
         {{0,
           "\xc3"
           "a"}},
         0,
         {0x1E61}},
        {"cut short by the delay", {{0, "\xe2\x94"}}, 100, {}},
        {"overlong forms",
         {{0,
           "\xc0\x80\xe0\x80\x80\xc1\xbf"
           "b"}},
         0,
         {0x3062}},
        {"surrogate",
         {{0,
           "\xed\xa0\x80"
           "b"}},
         0,
         {0x3062}},
        {"stray continuation and bytes that never start",
         {{0,
           "\x80\xbf\xf8\xff"
           "b"}},
         0,
         {0x3062}},
    });
    // Without UTF-8 the terminal sends ISO 8859-1 bytes.
    RunCases({{"Latin-1 e acute and pound", {{0, "\xe9\xa3"}}, 0, {0x0082, 0x009C}},
              {"Latin-1 with no glyph",
               {{0,
                 "\xa4"
                 "a"}},
               0,
               {0x1E61}}},
             50, false);
    // Every glyph of the code page can be typed and arrives as its byte.
    for (int c = 0x80; c < 0x100; c++) {
        // Runs each byte through three steps: to Unicode, to UTF-8, and through the decoder back
        // to the byte.
        const auto got = Decode({{0, Utf8(Cp437ToUnicode(static_cast<unsigned char>(c)))}}, 0);
        ASSERT_EQ(got.size(), 1u) << c;
        // The whole key is compared, so the scan code must be 0 as well.
        EXPECT_EQ(got[0], c);
    }
}

TEST(Cp437, GlyphTablesRoundTrip) {
    std::vector<char32_t> seen;
    for (int c = 1; c < 0x100; c++) {
        const char32_t u = Cp437ToUnicode(static_cast<unsigned char>(c));
        // Going there and back must return the same byte, which fails if two bytes share a glyph
        // or one is missing from the reverse lookup.
        EXPECT_EQ(UnicodeToCp437(u), c) << "byte " << c;
        for (char32_t s : seen) EXPECT_NE(s, u) << "byte " << c << " shares a glyph";
        seen.push_back(u);
        const char a = Cp437Ascii(static_cast<unsigned char>(c));
        // Each byte has a plain printable replacement, from space to the tilde, for terminals that
        // can show nothing else.
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << "byte " << c;
    }
    struct Glyph {
        unsigned char c;
        char32_t u;
    };
    // Fixed points from the code page. The round trip alone would also pass if two glyphs had
    // changed places in both directions.
    const Glyph spots[] = {{0x01, 0x263A}, {0x03, 0x2665}, {0x7F, 0x2302}, {0x80, 0x00C7},
                           {0xB3, 0x2502}, {0xC9, 0x2554}, {0xDB, 0x2588}, {0xE1, 0x00DF},
                           {0xFE, 0x25A0}, {0x41, 0x41}};
    for (const Glyph &g : spots) EXPECT_EQ(Cp437ToUnicode(g.c), g.u) << int(g.c);
    EXPECT_EQ(UnicodeToCp437(0x20AC), -1);    // euro sign
    // The way back accepts more than the table gives out: 0xE1 is shown as sharp s, U+00DF, yet a
    // typed beta finds it too.
    EXPECT_EQ(UnicodeToCp437(0x03B2), 0xE1);  // beta typed for sharp s
    // Every frame character of the four box styles has a line-drawing stand-in.
    for (unsigned char c : {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC9, 0xBB, 0xC8, 0xBC,
                            0xCD, 0xBA, 0xD5, 0xB8, 0xD4, 0xBE, 0xD6, 0xB7, 0xD3, 0xBD})
        EXPECT_NE(Cp437LineDrawing(c), 0) << int(c);
}

// Each case ends with one ordinary key, and only that key may come out. A string runs to BEL or to
// Esc with a backslash, and pauses of 600 or 900 ms do not break it, even between those last two
// bytes. After a full second of silence it is given up, and the next byte is typing. An X10 mouse
// report is exactly three bytes after the M whatever they are, so a q or Enter among them is
// position data.
TEST(KeyDec, TerminalStringsAndMouseReportsAreDroppedWhole) {
    // Recorded from terminals answering queries and reporting the mouse; every one of them
    // holds letters that are commands somewhere (q, p, Enter) and must not come out.
    RunCases({
        {"OSC title report ended by BEL", {{0, "\x1b]l qeleditor q\x07q"}}, 0, {0x1071}},
        {"OSC colour reply ended by ST", {{0, "\x1b]11;rgb:0000/0000/0000\x1b\\Q"}}, 0, {0x1051}},
        {"DCS reply (XTGETTCAP)", {{0, "\x1bP1+r71=\\r\x1b\\p"}}, 0, {0x1970}},
        {"APC, PM and SOS", {{0, "\x1b_Gq=1\x1b\\\x1b^pq\x1b\\\x1bXq\r\x1b\\i"}}, 0, {0x1769}},
        {"string split across reads",
         {{0, "\x1b]0;q"}, {5, "uit\r"}, {10, "\x07"}, {20, "b"}},
         20,
         {0x3062}},
        {"ST split between reads", {{0, "\x1b]2;q\x1b"}, {3, "\\"}, {4, "p"}}, 4, {0x1970}},
        {"string cut off by a second's silence: what follows is typed",
         {{0, "\x1b]0;qq"}, {1000, "p"}},
         1000,
         {0x1970}},
        {"OSC split by pauses far longer than the Esc delay",
         {{0, "\x1b]0;q"}, {600, "uit"}, {1200, "\x07"}, {1300, "q"}},
         1300,
         {0x1071}},
        {"DCS split by pauses, its ST too",
         {{0, "\x1bP1+r"}, {900, "71p"}, {1800, "\x1b"}, {2700, "\\"}, {2800, "p"}},
         2800,
         {0x1970}},
        {"Esc inside a string ends it and starts a key", {{0, "\x1b]0;x\x1b[A"}}, 0, {0x4800}},
        {"CAN cancels a string", {{0, "\x1bPq\x18p"}}, 0, {0x1970}},
        {"X10 mouse press and release", {{0, "\x1b[M q!\x1b[M#q!Q"}}, 0, {0x1051}},
        {"X10 mouse report with bytes above 0x7F", {{0, "\x1b[M\x20\xff\xffq"}}, 0, {0x1071}},
        {"X10 mouse split across reads",
         {{0, "\x1b[M"}, {2, " "}, {4, "q\r"}, {6, "p"}},
         6,
         {0x1970}},
        {"SGR mouse press and release", {{0, "\x1b[<0;12;5M\x1b[<0;12;5mq"}}, 0, {0x1071}},
        {"urxvt mouse report", {{0, "\x1b[32;12;5Mp"}}, 0, {0x1970}},
    });
}

TEST(KeyDec, PastedTextIsMarked) {
    // The mark is a bit above the key's sixteen, so a pasted key is the usual code with P added,
    // and a reader can tell a pasted q from a typed one. Two gaps show the limit: 4999 ms keeps
    // the paste open, 5000 ms ends it and the c is typed. Inside a paste the end mark may itself
    // be split by 4000 ms, where outside one a sequence is dropped after 50. The start of a
    // terminal string is not honoured there, as it would swallow the end mark.
    const int P = KEYDEC_PASTED;
    RunCases({
        {"paste between the marks",
         {{0, "\x1b[200~q\r\x1b[201~q"}},
         0,
         {P | 0x1071, P | 0x1C0D, 0x1071}},
        {"marks split across reads and timings",
         {{0, "\x1b[20"}, {3, "0~a"}, {200, "b\x1b[2"}, {205, "01~"}, {300, "c"}},
         300,
         {P | 0x1E61, P | 0x3062, 0x2E63}},
        {"UTF-8 inside a paste", {{0, "\x1b[200~\xe2\x95\x90\x1b[201~"}}, 0, {P | 0xCD}},
        {"keys inside a paste are marked too", {{0, "\x1b[200~\x1b[A\x1b[201~"}}, 0, {P | 0x4800}},
        {"no terminal string inside a paste hides its end mark",
         {{0, "\x1b[200~\x1b]q\x1b[201~p"}},
         0,
         {P | 0x1071, 0x1970}},
        {"a paste without its end mark is over after five quiet seconds",
         {{0, "\x1b[200~a"}, {4999, "b"}, {9999, "c"}},
         9999,
         {P | 0x1E61, P | 0x3062, 0x2E63}},
        {"a paste split by long stalls, its end mark too, stays paste",
         {{0, "\x1b[200~a"}, {1200, "q"}, {3000, "\x1b[2"}, {7000, "01~"}, {7100, "q"}},
         7100,
         {P | 0x1E61, P | 0x1071, 0x1071}},
        {"the interrupt, quit and stop keys inside a paste are paste",
         {{0, "\x1b[200~\x03\x1c\x1a\x1b[201~"}},
         0,
         {P | 0x2E03, P | 0x2B1C, P | 0x2C1A}},
    });
}
