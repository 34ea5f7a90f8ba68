// Scripted keys that also keep a copy of the screen each time a key is asked for, so a
// test can look at what a modal screen showed while it waited.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "harness.h"

namespace qeltest {

// What the screen showed each time a key of the script was handed out.
struct KeyViews {
    std::vector<std::vector<unsigned char>> views;    // views[k]: the screen when key k was read
    std::vector<int> depth;                           // the save stack's depth at that moment
    std::map<size_t, std::function<void()>> actions;  // run just before key k is read
};

inline KeyViews &ViewState() {
    static KeyViews s;
    return s;
}

// Installs a key script like ScriptKeys, recording a view of the screen before each key;
// also (when given) calls observe there first, before the view is taken.
inline void ScriptViews(const std::vector<int> &keys, KeyObserver observe = nullptr) {
    KeyViews &s = ViewState();
    s.views.clear();
    s.depth.clear();
    s.actions.clear();
    ScriptKeys(keys, [observe = std::move(observe)](size_t k, int key) {
        KeyViews &v = ViewState();
        if (auto a = v.actions.find(k); a != v.actions.end()) a->second();
        if (observe) observe(k, key);
        v.views.push_back(Snapshot());
        v.depth.push_back(ScrDepth());
    });
}

// Runs what (another program, say) just before the screen reads key number k of the
// script installed last with ScriptViews (0 the first).
inline void AtKey(size_t k, std::function<void()> what) {
    ViewState().actions[k] = std::move(what);
}

inline const std::vector<std::vector<unsigned char>> &Views() { return ViewState().views; }
inline size_t ViewKeysLeft() { return KeysLeft(); }

// Character and attribute of one cell of a view.
inline int VChar(const std::vector<unsigned char> &v, int r, int c) { return v[r * 160 + c * 2]; }
inline int VAttr(const std::vector<unsigned char> &v, int r, int c) {
    return v[r * 160 + c * 2 + 1];
}
// Text of row r, columns c0..c1, of a view.
inline std::string VText(const std::vector<unsigned char> &v, int r, int c0, int c1) {
    std::string s;
    for (int c = c0; c <= c1; c++) s += static_cast<char>(VChar(v, r, c));
    return s;
}

// Keys repeated n times.
inline std::vector<int> Times(int key, int n) {
    return std::vector<int>(static_cast<size_t>(n), key);
}

// Fills the screen with a pattern of characters and attributes that no screen draws.
inline void PatternScreen() {
    unsigned char *img = ScrImage();
    for (int i = 0; i < SCR_ROWS * SCR_COLS; i++) {
        img[i * 2] = static_cast<unsigned char>('!' + i % 90);
        img[i * 2 + 1] = static_cast<unsigned char>(0x10 + i % 0x60);
    }
}

}  // namespace qeltest
