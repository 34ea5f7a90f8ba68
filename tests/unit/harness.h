// Test support: scripted keys, readable views of the screen image, fixture directories.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "screen/scr.h"

namespace qeltest {

// Raised when the editor asks for a key after the script ran dry, so the test fails
// instead of hanging.
struct ScriptDry {};

// Installs a key script: KbdGetC hands out these codes in order, then fails the test.
void ScriptKeys(std::vector<int> keys);
// Lets the current script run dry on purpose: the next key asked for then throws ScriptDry
// without failing the test (to look at a screen while it waits for a key).
void ExpectDry();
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

// The test process's own XDG_STATE_HOME (the journal lives below it), and a way to start
// with an empty journal there (XDG_STATE_HOME is set back to it too).
std::string StateHomeDir();
void ClearJournal();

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
