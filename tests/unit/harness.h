// Test support: scripted keys, readable views of the screen image, fixture directories.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/journal.h"
#include "screen/scr.h"

namespace qeltest {

// Raised when the editor asks for a key after the script ran dry, so the test fails
// instead of hanging.
struct ScriptDry {};

// Called just before key k of the script (0 the first), of code key, is handed to the
// screen: a test records what the screen shows, counts file calls, or changes a file there.
using KeyObserver = std::function<void(size_t k, int key)>;

// Installs a key script: KbdGetC hands out these codes in order, one each time the screen
// waits for a key, then fails the test. observe, when given, sees each key as it goes.
void ScriptKeys(std::vector<int> keys, KeyObserver observe = nullptr);
// Lets the current script run dry on purpose: the next key asked for then throws ScriptDry
// without failing the test (to look at a screen while it waits for a key).
void ExpectDry();
// Makes the rest of the current script typed ahead: KbdReady also sees the next key, as
// when a person presses keys while the screen is busy (false: from here on each key again
// comes only when the screen waits for it).
void TypeAhead(bool on = true);
// Adds more keys at the end of the running script.
void MoreKeys(std::vector<int> keys);
// Keys that are still unread.
size_t KeysLeft();
// Key codes of typed text (character byte only, scan code 0) for the line input.
std::vector<int> Typed(const std::string &text);
// Concatenates key lists.
std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b);
// Pauses requested through ScrDelay since the last ScriptKeys.
const std::vector<int> &Delays();

// Drives a screen one key at a time. The screen runs on a thread of its own; each time it
// waits for a key it stops there, and Press hands it one key and returns once it waits for
// the next one or has returned, so that a test looks at the screen and the record after
// each key. The two threads never run at once. A screen still running when the driver goes
// is ended: its wait for a key throws ScriptDry. Only one driver lives at a time.
class KeyDriver {
  public:
    // Starts screen and returns once it waits for its first key (or has returned).
    explicit KeyDriver(std::function<void()> screen);
    ~KeyDriver();
    KeyDriver(const KeyDriver &) = delete;
    KeyDriver &operator=(const KeyDriver &) = delete;
    // Hands the screen key, then waits as the constructor does; the test fails when the
    // screen has already returned.
    void Press(int key);
    // Press for each key in turn.
    void Press(const std::vector<int> &keys);
    // True once the screen has returned.
    bool Done() const;
    // Keys the screen took so far.
    size_t Taken() const;

    struct Shared;

  private:
    Shared *shared_;
};

// Clears the screen image and the save stack (a fresh screen for each test).
void ResetScreen();

// Text of row r, columns c0..c1 inclusive.
std::string Text(int r, int c0 = 0, int c1 = SCR_COLS - 1);
// Attribute of one cell, and the attributes of a row span as a vector.
int Attr(int r, int c);
std::vector<int> Attrs(int r, int c0, int c1);
// True when every cell of the rectangle has attribute a.
bool AllAttr(int a, int r0, int c0, int r1, int c1);
// A copy of the whole screen image.
std::vector<unsigned char> Snapshot();

// A box of the screen: rows r0..r1 and columns c0..c1, both ends included.
struct Box {
    int r0, c0, r1, c1;
};

// Compares a box of a screen image (a view of 4000 bytes) with an expected text grid and
// an expected attribute grid, one string per row of the box; an empty grid is not compared.
// Text rows hold the cells' character bytes; a row shorter than the box goes on in blanks.
// Attribute rows hold one letter per cell; a row shorter than the box goes on in its last
// letter. The letters:
//   '0'..'9'  the attribute of that value (6 brown frames, 7 grey text, 8 dark grey lines)
//   'R'       12 (0x0C) light red: failures
//   'Y'       14 (0x0E) yellow: questions, notices, prompts
//   'H'       120 (0x78) dark grey on light grey: highlight bars, the field being typed
//   'C'       11 (0x0B) light cyan: what the game changed a moment ago
//   'c'       123 (0x7B) light cyan on light grey: the same on a highlight bar
//   '.'       any attribute: the cell's attribute is not compared
// On a mismatch the message shows both grids side by side (characters as their glyphs),
// marks each differing cell with '^' and names the first differing cells.
::testing::AssertionResult GridIs(const std::vector<unsigned char> &image, Box box,
                                  const std::vector<std::string> &text,
                                  const std::vector<std::string> &attrs);
// The letter of the attribute grids for attribute a ('?' for a value that has none).
char AttrLetter(int a);
// GridIs on the screen image as it is now.
::testing::AssertionResult ScreenIs(Box box, const std::vector<std::string> &text,
                                    const std::vector<std::string> &attrs);
// The UTF-8 bytes of code point u, below 0x10000 (every glyph of code page 437 is).
std::string Utf8(char32_t u);

// Little-endian bytes of v in w bytes, as the record files hold their integers.
std::vector<unsigned char> LE(int64_t v, int w);
// Puts v as w little-endian bytes into b at offset at.
void PutLE(std::vector<unsigned char> &b, size_t at, int64_t v, int w);
// Offsets at which two byte images differ (a length difference counts from the shorter end).
std::vector<size_t> ChangedBytes(const std::vector<unsigned char> &a,
                                 const std::vector<unsigned char> &b);
// The n offsets from..from+n-1: what ChangedBytes gives when one member of n bytes changed.
std::vector<size_t> ByteRange(size_t from, size_t n);

// The test process's own XDG_STATE_HOME (the journal lives below it), and a way to start
// with an empty journal there (XDG_STATE_HOME is set back to it too).
std::string StateHomeDir();
void ClearJournal();
// The entries of that journal, oldest first; the test fails when it cannot be read.
std::vector<JournalEntry> JournalNow();

// The mapping call of a file system that cannot map files (ENODEV): the save's write then
// goes by pwrite, which the tests of short, torn and failing writes drive.
void *UnmappableMmap(void *addr, size_t len, int prot, int flags, int fd, off_t off);

// A fresh temporary directory that is removed when the object goes out of scope; the
// test's current directory is moved into it while it lives.
struct TempDir {
    TempDir();
    ~TempDir();
    std::filesystem::path path;
    std::filesystem::path old_cwd;
    // Writes bytes into a file below the directory, creating its parent directories.
    void Write(const std::string &rel, const std::vector<unsigned char> &bytes) const;
    std::vector<unsigned char> Read(const std::string &rel) const;
};

}  // namespace qeltest
