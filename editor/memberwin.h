// The members window: every member of the record a form or the slot list edits, one a
// line, over the screen; it changes nothing.
#pragma once

#include <string>
#include <vector>

#include "data/members.h"

// The lines the window shows for the members of t in img whose names pass keep (nullptr:
// every member): the name as qeltool dump prints it, then its value; codes and bits by
// number and by name ("4 (Mage)", "2049 (Takeable|Hold)"), texts as the forms show them.
std::vector<std::string> MemberLines(const MemberTable &t, const unsigned char *img,
                                     bool (*keep)(const Member &m, int slot) = nullptr,
                                     int slot = -1);
// Shows the lines in a window over the list box with title on its top border until Esc
// or M; Up, Down, PgUp, PgDn, Home and End scroll it. The screen and the cursor come back
// exactly as they were.
void ShowMembers(const char *title, const std::vector<std::string> &lines);
// The members window of the owner record img with only the owner's name and slot's
// members, as the slot list and the item record form show it.
void ShowSlotMembers(const unsigned char *img, int slot);
