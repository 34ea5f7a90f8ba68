// The cells a screen drew again because the game changed what they show: drawn in
// ATTR_CHANGED for a while so that the operator sees what moved, then in their own
// attribute again, the key wait waking for that moment.
#pragma once

// How long a changed cell stays in ATTR_CHANGED.
constexpr long long LIVE_CHANGED_MS = 2000;

// Compares the width cells from (row, col) of the screen, as they were before a redraw
// (before: their characters, NUL-padded), with what they show now, and marks those that
// differ and are not blank now: ATTR_CHANGED on the cell's own background until
// LIVE_CHANGED_MS from now.
void LiveMarkChanged(int row, int col, const char *before, int width);
// Marks n cells from (row, col) as changed, whatever they show.
void LiveMarkCells(int row, int col, int n);
// Draws the marks still running on row (-1: every row) in ATTR_CHANGED again, after the
// screen drew the row's attributes anew (its highlight moved onto it, its line rewritten).
void LiveRemark(int row);
// The screen drew other things where the marks were (a scroll, another screen): the marks
// are dropped without touching a cell.
void LiveForget();
// Milliseconds from now until the next mark ends (-1: none running).
int LiveDueMs(long long now);
// Ends the marks due by now: each cell still in ATTR_CHANGED is drawn in the attribute it
// had before; true when any ended.
bool LiveFade(long long now);
