// The editor's dialogues: the messages, questions and prompts of the help line, the texts
// fitted to it, and the record's place on the list box's border.
#include "editor/dialogs.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "editor/qeledit.h"
#include "screen/cp437.h"
#include "screen/scr.h"

bool PromptLine(const char *label, std::string &text, int max, int mode) {
    constexpr int row = HELP_ROW, col = HELP_COL, width = HELP_WIDTH;
    KeptCells kept(row, col, width);
    int cur_row = 0, cur_col = 0;
    ScrGetCur(cur_row, cur_col, 0);
    PutHelpLine(label, ATTR_YELLOW);
    const int field = col + static_cast<int>(std::strlen(label));
    const int shown = col + width - field;
    if (max == 0) max = shown;
    const int length = max + 1;
    std::vector<char> buff(static_cast<size_t>(length) + 1, '\0');
    std::memcpy(buff.data(), text.data(), std::min(text.size(), static_cast<size_t>(max)));
    ScrPutAttr(ATTR_BAR, row, field, row, field + std::min(shown, max) - 1);
    const int rc = ScrGets(buff.data(), ATTR_BAR, row, field, length, mode, nullptr, shown);
    kept.Restore();
    ScrSetCur(cur_row, cur_col, 0);
    if (rc != 0) return false;  // Esc or an arrow key
    text = buff.data();
    text.erase(text.find_last_not_of(' ') + 1);
    return true;
}

namespace {

// True when a word of a message is a path: it starts with '/' (after an opening quote or
// parenthesis), or a file name with its extension follows a '/' ("player/users.dat").
// Words such as "Input/output" or "Y/N" are not.
bool IsPath(const std::string &word) {
    const size_t start = word.find_first_not_of("(\"'");
    if (start == std::string::npos) return false;
    if (word[start] == '/') return true;
    const size_t slash = word.find('/', start);
    return slash != std::string::npos && word.find('.', slash) != std::string::npos;
}

// Cuts the paths of text (its first size - keep characters) in the middle, the longest
// first, until text fits width or every path is down to ".../name"; the result may still
// be too long.
std::string CutPaths(std::string text, size_t keep, size_t width) {
    while (text.size() > width) {
        const size_t body = text.size() - keep;
        // The longest path that can still give up folders before its last name: one whose
        // last '/' stands after the three characters "..." takes.
        size_t at = 0, len = 0, last = 0;
        for (size_t i = 0; i < body;) {
            const size_t j = std::min(text.find(' ', i), body);
            const std::string word = text.substr(i, j - i);
            const size_t slash = word.rfind('/');
            if (slash != std::string::npos && slash > 3 && word.size() > len && IsPath(word)) {
                at = i;
                len = word.size();
                last = slash;
            }
            i = j + 1;
        }
        if (len == 0) break;
        // Whole folders are kept from the start as room allows, "..." stands for the rest;
        // each cut either makes the text fit or leaves ".../name", never taken again.
        const size_t over = text.size() - width;
        size_t head = last > over + 3 ? last - over - 3 : 0;
        while (head > 0 && text[at + head - 1] != '/') head--;
        text.replace(at + head, last - head, "...");
    }
    return text;
}

// Messages are written within one row and the cells they cover are put back afterwards,
// so whatever screen they were shown over is intact again. The help line is drawn whole.
void ShowOnRow(const char *text, int row, int col, int width) {
    if (row < 0 || row >= SCR_ROWS || col < 0 || col >= SCR_COLS) return;
    if (width > SCR_COLS - col) width = SCR_COLS - col;
    const bool help = row == HELP_ROW && col == HELP_COL;
    if (help) width = HELP_WIDTH;
    KeptCells kept(row, col, width);
    if (help) {
        PutHelpLine(text, ATTR_ERROR);
    } else {
        char line[SCR_COLS + 1];
        std::snprintf(line, sizeof line, "%-*.*s", width, width, text);
        scrputs(line, ATTR_ERROR, static_cast<unsigned char>(row), static_cast<unsigned char>(col));
    }
    KbdGetC();
    kept.Restore();
}

}  // namespace

std::string FitHelpText(const std::string &text, size_t keep, size_t width) {
    if (keep > text.size()) keep = text.size();
    std::string fit = CutPaths(text, keep, width);
    if (fit.size() <= width) return fit;
    if (keep + 3 > width) return fit.substr(0, width);
    // A kept tail that ends a sentence (". Save without it? (Y/N)") gives its full stop to
    // the "...".
    std::string tail = fit.substr(fit.size() - keep);
    if (!tail.empty() && tail[0] == '.') tail.erase(0, 1);
    return fit.substr(0, width - tail.size() - 3) + "..." + tail;
}

std::string FitWithReason(const std::string &head, const std::string &subject,
                          const std::string &reason, const std::string &tail) {
    if (reason.empty()) return FitHelpText(head + subject + tail, tail.size());
    const std::string natural =
        CutPaths(head + subject + ": " + reason + tail, tail.size(), HELP_WIDTH);
    if (natural.size() <= HELP_WIDTH) return natural;
    return FitHelpText(head + reason + ": " + subject + tail, tail.size());
}

void PutHelpLine(const std::string &text, int attr, size_t keep) {
    char line[HELP_WIDTH + 1];
    std::snprintf(line, sizeof line, "%-*s", HELP_WIDTH, FitHelpText(text, keep).c_str());
    scrputs(line, static_cast<unsigned char>(attr), HELP_ROW, HELP_COL);
}

void ShowFailure(const char *file, int code, int err) {
    char path[sizeof DbFile::path];
    file = ShownPath(file, path, sizeof path);  // "player/users.dat", whatever the source
    // The prompt to press a key goes first when not all fits, then the file's name gives
    // way to the reason.
    const std::string why = DbMessage(code, err);
    const std::string whole = std::string(file) + ": " + why + ". Press a key.";
    ShowOnRow(whole.size() <= HELP_WIDTH ? whole.c_str() : FitWithReason("", file, why, "").c_str(),
              HELP_ROW, HELP_COL, HELP_WIDTH);
}

bool AskYesNo(const char *question, int attr, bool esc_is_no) {
    constexpr int row = HELP_ROW, col = HELP_COL, width = HELP_WIDTH;
    KeptCells kept(row, col, width);
    // The answers the question offers stay whole however long the rest is.
    const std::string q = question;
    const std::string answers = " (Y/N)";
    const bool offers = q.size() >= answers.size() &&
                        q.compare(q.size() - answers.size(), answers.size(), answers) == 0;
    PutHelpLine(q, attr, offers ? answers.size() : 0);
    int c;
    do {
        c = KbdGetC() & 0xFF;
        if (esc_is_no && c == (KEY_ESC & 0xFF)) c = 'n';
    } while (c != 'y' && c != 'Y' && c != 'n' && c != 'N');
    kept.Restore();
    return c == 'y' || c == 'Y';
}

void ShowNotice(const char *text, int attr) {
    ScrNotice(FitHelpText(text).c_str(), attr, HELP_ROW, HELP_COL, HELP_WIDTH);
}

void ShowMessage(const char *text, int row, int col) {
    ShowOnRow(text, row, col, static_cast<int>(std::strlen(text)));
}

std::string ShowWhere(const char *text) {
    constexpr int row = 20;
    // The bare border first (columns 1 to 78), so that a shorter text leaves nothing of a
    // longer one.
    static const char *const border = [] {
        static char line[79];
        std::memset(line, 0xCD, 78);
        return line;
    }();
    scrputs(border, ATTR_FRAME, row, 1);
    if (text == nullptr || *text == '\0') return "";
    constexpr size_t width = 76;  // columns 2 to 77: a piece of border stays at each end
    const std::string shown(text, strnlen(text, width));
    scrputs(shown.c_str(), ATTR_FRAME, row, static_cast<unsigned char>(78 - shown.size()));
    return shown;
}

std::string ShowRecordPlace(const DbFile &f, int64_t k) {
    char path[sizeof f.path];
    ShownPath(f.path, path, sizeof path);
    // A long path gives up its beginning: the file's own name and the number matter most.
    const char *p = path;
    const size_t room = 56;
    if (std::strlen(p) > room) p += std::strlen(p) - room;
    char text[SCR_COLS + 1];
    std::snprintf(text, sizeof text, " %s%.56s #%" PRId64 " ", p == path ? "" : "...", p, k);
    return ShowWhere(text);
}

const char *ShownPath(const char *path, char *buf, size_t n) {
    if (n == 0) return buf;
    const std::string shown = ShownText(ShownPath(path));
    const size_t len = std::min(shown.size(), n - 1);
    std::memcpy(buf, shown.data(), len);
    buf[len] = '\0';
    return buf;
}
