// The editor's dialogues on the help line and the list box's border: notices, questions,
// prompts typed into, failures that wait for a key, and the texts fitted to the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/dbfile.h"
#include "screen/scr.h"

// The help line: row 22, columns 2 to 77, inside the help box. Notices, questions,
// prompts and failures all stand there.
constexpr int HELP_ROW = 22, HELP_COL = 2, HELP_WIDTH = 76;

// text as it fits in width cells: whole when it fits. Else each path in it (a word that
// starts with '/' or names a file after a '/', not "Input/output") gives up the folders
// in its middle for "..." ("/home/.../journal.jsonl"), the longest first, and when that is
// not enough the text gives up its end for "..."; its last keep characters (a question's
// "(Y/N)") are never cut.
std::string FitHelpText(const std::string &text, size_t keep = 0, size_t width = HELP_WIDTH);
// "head subject: reason tail" fitted to the help line; when cutting its paths is not
// enough, the reason comes first ("head reason: subject tail") so that the subject is what
// gets cut, never the reason. An empty reason gives "head subject tail".
std::string FitWithReason(const std::string &head, const std::string &subject,
                          const std::string &reason, const std::string &tail);
// Draws text on the help line in attr, fitted (FitHelpText) and blank to the help box's
// right border, so that nothing of an earlier text stays beside it. Every message,
// question and prompt of the help line is drawn by it.
void PutHelpLine(const std::string &text, int attr, size_t keep = 0);
// Shows a failure in attribute 12 on the help line (which file, what went wrong and why;
// the reason whole when the line is too short for all of it), waits for a key, and puts
// the cells back as they were.
void ShowFailure(const char *file, int code, int err);
// Shows a message in attribute 12 at (row, col) and waits for a key; cells put back after.
// On the help line it is drawn by PutHelpLine.
void ShowMessage(const char *text, int row, int col);
// Asks a question on the help line (row 22, columns 2 to 77) in attribute attr and waits
// for Y or N (either case), or with esc_is_no also Esc, which answers N; no other key
// ends it. True for Y. The help line is put back.
bool AskYesNo(const char *question, int attr = ATTR_YELLOW, bool esc_is_no = false);
// Shows text on the help line until the next key, which then does its usual job.
void ShowNotice(const char *text, int attr = ATTR_YELLOW);
// The question Esc asks before a changed record or slot is left without saving.
constexpr const char *LEAVE_QUESTION = "Leave without saving? (Y/N)";
// Shows text right-aligned on the list box's bottom border (row 20), over the border
// drawn afresh; nullptr or "" leaves the bare border. Returns the text as shown (cut to
// the border's width).
std::string ShowWhere(const char *text);
// Shows the file of f and record k (" player/users.dat #12 ") on the border; returns it.
std::string ShowRecordPlace(const DbFile &f, int64_t k);
// A path as messages show it: '/' between the names (a game path's backslashes turned),
// without a leading "./", control characters made visible as qeltool shows them. Written
// into buf (n bytes) and returned.
const char *ShownPath(const char *path, char *buf, size_t n);
// A prompt of label on the help line through the line input, taking up to max characters
// (0: as many as the field shows) in a field from the label to the end of the help line,
// which scrolls when the text is longer; it holds text to be edited (mode 4) or is empty
// until typed into (mode 0). False when it is left with Esc or an arrow key; else text is
// what the field holds, without blanks at its end.
bool PromptLine(const char *label, std::string &text, int max, int mode);
