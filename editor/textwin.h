// The scrolling text window: lines of text in a box over the screen, moved with the
// moving keys, the screen put back exactly when it closes (the help and members windows).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How one text window looks and closes.
struct TextWindow {
    int top, left, bottom, right;  // the box's corners
    int rows;                      // lines shown, from the row below the top border
    std::string title;             // on the top border from its third column
    // The footer for the lines from first on: inside the box on the row above its bottom
    // border, from the third column, or with on_border at the bottom border's right end.
    std::function<std::string(size_t first)> footer;
    bool on_border;
    // The keys that close it; nullptr: every key that does not move the lines (so any key
    // at all when they fit).
    bool (*closes)(int key);
    // Called after each drawing to colour parts of the lines (the chart's bars); nullptr:
    // the lines stay in the text attribute.
    void (*paint)(const TextWindow &w) = nullptr;
};

// Shows the lines (each cut to the box's inside) in the window until a key closes it: Up,
// Down, PgUp, PgDn, Home and End move the lines. The screen and the cursor come back as
// they were; when the save stack cannot take the screen, a copy held here serves.
void ShowTextWindow(const TextWindow &w, const std::vector<std::string> &lines);
