// The record picker list behind the P, I and B commands: one list loop driven by a table
// of the three instances, the common list frame, and the failure messages of the editor.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "data/dbfile.h"
#include "data/names.h"
#include "data/records.h"
#include "editor/qeledit.h"
#include "screen/scr.h"

namespace {

constexpr int LIST_TOP = 4;  // rows of the 16 list lines
constexpr int LIST_BOTTOM = 19;
constexpr int LIST_ROWS = LIST_BOTTOM - LIST_TOP + 1;
constexpr int LINE_COL = 3;     // column of a list line
constexpr int LINE_WIDTH = 76;  // columns 3 to 78, inside the list box
constexpr int BAR_FIRST = 2;    // columns of the highlight bar
constexpr int BAR_LAST = 77;
constexpr int ATTR_LINE = 8;
constexpr int ATTR_BAR = 120;
constexpr int ATTR_ERROR = 12;

// Formats the list line of one record image into buff (at least 128 bytes).
using LineFn = void (*)(const char *fmt, const unsigned char *img, char *buff);

void PlayerLine(const char *fmt, const unsigned char *img, char *buff) {
    // Only the four members a line shows are taken from the image; texts and the two
    // single bytes need no byte-order decoding.
    const auto *text = reinterpret_cast<const char *>(img);
    char name[sizeof char_file_data::name + 1];
    char title[sizeof char_file_data::title + 1];
    char cls[16];
    TextCopy(name, text + offsetof(char_file_data, name), sizeof char_file_data::name);
    TextCopy(title, text + offsetof(char_file_data, title), sizeof char_file_data::title);
    constexpr size_t level_at = offsetof(char_file_data, data) + offsetof(char_points, level);
    constexpr size_t class_at = offsetof(char_file_data, data) + offsetof(char_points, class_);
    const auto level = static_cast<int8_t>(img[level_at]);
    const auto code = static_cast<int8_t>(img[class_at]);
    std::snprintf(buff, 128, fmt, name, title, static_cast<int>(level), ClassName(code, cls));
}

void OwnerLine(const char *fmt, const unsigned char *img, char *buff) {
    // The owner name is the first member of the record; no need to decode the 19 slots.
    char name[sizeof player_save_objects::name + 1];
    TextCopy(name, reinterpret_cast<const char *>(img), sizeof player_save_objects::name);
    std::snprintf(buff, 128, fmt, name);
}

// One instance of the record picker list.
struct ListKind {
    const char *file;
    int64_t recsize;
    const char *first_fmt;   // line format on the first page
    const char *redraw_fmt;  // line format on a page redrawn after scrolling
    LineFn line;
    const char *missing;  // shown when the file cannot be opened
    void (*enter)(DbFile &f, int64_t plynum);
};

constexpr const char *PLAYER_FMT = "%s [%s] Lvl %d Class %s";

constexpr ListKind PLAYER_LIST = {
    .file = USERS_FILE,
    .recsize = sizeof(char_file_data),
    .first_fmt = PLAYER_FMT,
    .redraw_fmt = PLAYER_FMT,
    .line = PlayerLine,
    .missing = "Player file not found.",
    .enter = PlayerEnter,
};
constexpr ListKind ITEMS_LIST = {
    .file = ITEMS_FILE,
    .recsize = sizeof(player_save_objects),
    .first_fmt = " %s",
    .redraw_fmt = "%s",
    .line = OwnerLine,
    .missing = "Player items file not found.",
    .enter = ItemsEnter,
};
constexpr ListKind BANK_LIST = {
    .file = USERS_FILE,
    .recsize = sizeof(char_file_data),
    .first_fmt = PLAYER_FMT,
    .redraw_fmt = PLAYER_FMT,
    .line = PlayerLine,
    .missing = "Player file not found.",
    .enter = BankEnter,
};

constexpr int64_t MAX_RECSIZE = sizeof(player_save_objects);
static_assert(sizeof(char_file_data) <= MAX_RECSIZE);

// Reads up to 16 records from index top with one read and draws their lines from row 4
// on; returns the number of lines drawn, or -1 when the read failed.
int DrawPage(const ListKind &kind, DbFile &f, int64_t top, const char *fmt) {
    static unsigned char page[LIST_ROWS * MAX_RECSIZE];
    int64_t got = 0;
    const int rc = DbReadRange(f, top, LIST_ROWS, page, got);
    if (rc != DB_OK) {
        ShowFailure(f.path, rc, f.err);
        return -1;
    }
    for (int64_t n = 0; n < got; n++) {
        char buff[128];
        kind.line(fmt, page + n * kind.recsize, buff);
        buff[LINE_WIDTH] = '\0';  // the list box ends at column 78
        scrputs(buff, ATTR_LINE, static_cast<unsigned char>(LIST_TOP + n), LINE_COL);
    }
    return static_cast<int>(got);
}

// True when the file now holds a whole record at index i.
bool RecordExists(DbFile &f, int64_t i) {
    int64_t count = 0;
    return DbCount(f, count) == DB_OK && i < count;
}

void Bar(int row, int attr) { ScrPutAttr(attr, row, BAR_FIRST, row, BAR_LAST); }

void RunList(const ListKind &kind) {
    int64_t plynum = 0;
    int64_t top_list = 0;
    int wx = LIST_TOP;
    int x = 0;
    DbFile f;
    const int opened = DbOpen(f, kind.file, kind.recsize);
    DisplayPlayerEdit();
    if (opened == DB_NOT_FOUND) {
        scrputs(kind.missing, ATTR_ERROR, 4, 2);
    } else if (opened != DB_OK) {
        // The file is there but cannot be used (permissions, for one): say why.
        char msg[LINE_WIDTH + 1];
        std::snprintf(msg, sizeof msg, "Cannot open %s: %s", kind.file, DbMessage(opened, f.err));
        scrputs(msg, ATTR_ERROR, 4, 2);
    } else {
        x = DrawPage(kind, f, 0, kind.first_fmt);
        if (x < 0) x = 0;
        if (x != 0) Bar(wx, ATTR_BAR);
    }
    for (;;) {
        const int key = KbdGetC();
        if (x != 0 && key == KEY_UP) {
            if (wx > LIST_TOP) {
                Bar(wx, ATTR_LINE);
                wx--;
                plynum--;
                Bar(wx, ATTR_BAR);
            } else if (plynum > 0) {
                top_list--;
                plynum--;
                ScrClear(LIST_TOP, 1, LIST_BOTTOM, 78);
                DrawPage(kind, f, top_list, kind.redraw_fmt);
                Bar(wx, ATTR_BAR);
            }
        } else if (x != 0 && key == KEY_DOWN) {
            if (!RecordExists(f, plynum + 1)) continue;
            if (wx < LIST_BOTTOM) {
                Bar(wx, ATTR_LINE);
                wx++;
                plynum++;
                Bar(wx, ATTR_BAR);
            } else {
                top_list++;
                plynum++;
                ScrClear(LIST_TOP, 1, LIST_BOTTOM, 78);
                DrawPage(kind, f, top_list, kind.redraw_fmt);
                Bar(wx, ATTR_BAR);
            }
        } else if (x != 0 && key == KEY_ENTER) {
            kind.enter(f, plynum);
        } else if ((key & 0xFF) == 'q' || (key & 0xFF) == 'Q') {
            if (opened == DB_OK) {
                const int rc = DbClose(f);
                if (rc != DB_OK) ShowFailure(f.path, rc, f.err);
            }
            return;
        }
    }
}

}  // namespace

void DisplayPlayerEdit() {
    ScrClear(3, 0, 24, 79);
    ScrPutBox(3, 0, 20, 79, 1);
    ScrPutAttr(6, 3, 0, 24, 79);
    ScrPutBox(21, 0, 23, 79, 1);
    scrputs("<Enter> Edit Player <Up Arrow> Scroll up <Down Arrow> Scroll Down <Q> Quit", 7, 22, 2);
}

void PlayerEdit() { RunList(PLAYER_LIST); }

void ItemsEdit() { RunList(ITEMS_LIST); }

void EditBank() { RunList(BANK_LIST); }

// Messages are written within one row and the cells they cover are put back afterwards,
// so whatever screen they were shown over is intact again.
static void ShowOnRow(const char *text, int row, int col, int width) {
    if (row < 0 || row >= SCR_ROWS || col < 0 || col >= SCR_COLS) return;
    if (width > SCR_COLS - col) width = SCR_COLS - col;
    unsigned char saved[SCR_COLS * 2];
    unsigned char *cells = ScrImage() + row * SCR_COLS * 2 + col * 2;
    std::memcpy(saved, cells, static_cast<size_t>(width) * 2);
    char line[SCR_COLS + 1];
    std::snprintf(line, sizeof line, "%-*.*s", width, width, text);
    scrputs(line, ATTR_ERROR, static_cast<unsigned char>(row), static_cast<unsigned char>(col));
    KbdGetC();
    std::memcpy(cells, saved, static_cast<size_t>(width) * 2);
}

void ShowFailure(const char *file, int code, int err) {
    char text[256];
    if (std::strncmp(file, "./", 2) == 0) file += 2;  // paths below the current directory
    // Over the help line, inside the help box (columns 2 to 77); the reason matters more
    // than the prompt, which goes when both do not fit.
    constexpr int width = 76;
    int n = std::snprintf(text, sizeof text, "%s: %s. Press a key.", file, DbMessage(code, err));
    if (n > width) std::snprintf(text, sizeof text, "%s: %s", file, DbMessage(code, err));
    ShowOnRow(text, 22, 2, width);
}

bool AskYesNo(const char *question, int attr) {
    constexpr int row = 22, col = 2, width = 76;
    unsigned char saved[SCR_COLS * 2];
    unsigned char *cells = ScrImage() + row * SCR_COLS * 2 + col * 2;
    std::memcpy(saved, cells, width * 2);
    char line[SCR_COLS + 1];
    std::snprintf(line, sizeof line, "%-*.*s", width, width, question);
    scrputs(line, static_cast<unsigned char>(attr), row, col);
    int c;
    do {
        c = KbdGetC() & 0xFF;
    } while (c != 'y' && c != 'Y' && c != 'n' && c != 'N');
    std::memcpy(cells, saved, width * 2);
    return c == 'y' || c == 'Y';
}

void ShowNotice(const char *text, int attr) { ScrNotice(text, attr, 22, 2, 76); }

void ShowMessage(const char *text, int row, int col) {
    ShowOnRow(text, row, col, static_cast<int>(std::strlen(text)));
}
