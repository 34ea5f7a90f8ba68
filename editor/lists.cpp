// The record picker list behind the P, I and B commands: one list loop over the records of
// a kind (data/kinds.h), with its find, filter and order, and the common list frame.
#include "editor/lists.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/filter.h"
#include "data/kinds.h"
#include "data/members.h"
#include "data/names.h"
#include "data/watch.h"
#include "editor/chart.h"
#include "editor/listview.h"
#include "editor/livecells.h"
#include "editor/qeledit.h"
#include "editor/select.h"
#include "editor/watching.h"
#include "screen/cp437.h"
#include "screen/scr.h"

namespace {

constexpr int LIST_TOP = 4;  // rows of the 16 list lines
constexpr int LIST_BOTTOM = 19;
constexpr int LIST_ROWS = LIST_BOTTOM - LIST_TOP + 1;
constexpr int LINE_COL = 3;     // column of a list line
constexpr int LINE_WIDTH = 76;  // columns 3 to 78, inside the list box
constexpr int BAR_FIRST = 2;    // columns of the highlight bar
constexpr int BAR_LAST = 77;

// The text of one member's value in a list line: a text as stored (up to its NUL), a code
// by its name ("[7]" for one its table lacks), a number in decimal.
std::string LineValue(const Member &m, const unsigned char *img) {
    const int64_t v = m.kind == MEMBER_TEXT ? 0 : MemberGet(m, img);
    switch (m.kind) {
        case MEMBER_TEXT: return MemberText(m, img);
        case MEMBER_CODE: {
            if (v >= 0 && v < m.ncodes) return m.codes[v];
            char code[24];
            std::snprintf(code, sizeof code, "[%" PRId64 "]", v);
            return code;
        }
        case MEMBER_NUMBER:
        case MEMBER_BITS: break;
    }
    return std::to_string(v);
}

// What a list shows: the kind whose records it lists, what its menu command does with
// them, and the members its filters and orders name.
struct Listed {
    const ListHook *hook;
    const RecordKind *kind;  // the records listed (the players, for the bank list)
    int64_t recsize;
    FilterScope scope;
};

constexpr int FIND_LENGTH = 41;            // the find prompt takes 40: its field's cells
constexpr int64_t FIND_READ = 1 << 20;     // a find reads at least this many bytes at once
constexpr long long PROGRESS_AFTER = 250;  // ms before a find shows how far it got

// A running list: its file, what it knows of the file's length, and the rows of the page
// it shows, kept so that a scroll step formats only the line that comes in and lays the
// page without drawing it cell by cell.
struct ListState : SelectContext {
    Listed list;
    DbFile f;
    bool listed = false;      // lines were drawn when the list opened (the design's x > 0)
    int64_t count = 0;        // whole records, as the last file call told
    int shown = 0;            // lines of the page from the window's top record
    int64_t page_top = 0;     // the record of the kept page's first row (the window's top
                              // unless keys typed ahead moved the window undrawn)
    bool first_page = false;  // the screen shows the first page as the list opened it
    // The list rows (4 to 19, columns 1 to 78) as a page redrawn after a scroll shows
    // them: blank in attribute 7 with each line at column 3 in attribute 8; laid out as the
    // screen image is, rows 0 to 3 and 20 to 24 unused.
    unsigned char page[SCR_BYTES] = {};
    int64_t ahead = -1;  // a record read by a Down step beyond the page, with its line
    char ahead_line[LINE_WIDTH + 1] = {};
    char find[FIND_LENGTH] = {};      // the text of the last find
    ListView view;                    // the filter and order, and the records they list
    std::string chart;                // what the last chart was of ("" none yet)
    std::vector<unsigned char> recs;  // the records of the page's rows, as last read

    unsigned char *Rec(int n) { return recs.data() + n * list.recsize; }
};

// Formats the list line of one record image into out (LINE_WIDTH + 1 bytes): fmt (the
// kind's first-page or redraw format) with its conversions filled in turn by the values
// of the members the line shows, cut where the list box ends at column 78.
void FormatLine(const ListState &ls, const char *fmt, const unsigned char *img, char *out) {
    const ListLine &line = ls.list.kind->line;
    std::string text;
    size_t next = 0;
    for (const char *p = fmt; *p != '\0'; p++) {
        if (*p != '%' || p[1] == '\0') {
            text += *p;
        } else if (*++p == '%') {
            text += '%';
        } else if (next < line.shows.size()) {
            text += LineValue(*line.shows[next++], img);
        }
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(LINE_WIDTH));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

const char *Redraw(const ListState &ls) { return ls.list.kind->line.redraw; }

void Bar(int row, int attr) { ScrPutAttr(attr, row, BAR_FIRST, row, BAR_LAST); }

constexpr int PAGE_ROW = SCR_COLS * 2;  // bytes of a row of the page image

// Makes list row n of the kept page show text (nullptr: an empty row), as clearing the
// row and writing the line there would.
void SetPageRow(ListState &ls, int n, const char *text) {
    unsigned char *cell = ls.page + (LIST_TOP + n) * PAGE_ROW + 2;  // column 1
    for (int c = 1; c <= 78; c++, cell += 2) {
        cell[0] = ' ';
        cell[1] = 7;
    }
    if (text == nullptr) return;
    cell = ls.page + (LIST_TOP + n) * PAGE_ROW + LINE_COL * 2;
    for (const char *p = text; *p != '\0'; p++, cell += 2) {
        cell[0] = static_cast<unsigned char>(*p);
        cell[1] = ATTR_ROW;
    }
}

// Moves the kept rows one up (the top one goes) or one down (the bottom one goes).
void ShiftPage(ListState &ls, int n) {
    unsigned char *top = ls.page + LIST_TOP * PAGE_ROW;
    if (n > 0)
        std::memmove(top, top + PAGE_ROW, (LIST_ROWS - 1) * PAGE_ROW);
    else
        std::memmove(top + PAGE_ROW, top, (LIST_ROWS - 1) * PAGE_ROW);
}

// Draws the kept page: the same cells as clearing the list rows and writing the page's
// lines there, the way a page redrawn after a scroll is drawn.
void PutPage(const ListState &ls) {
    ScrPutWindow(ls.page, LIST_TOP, 1, LIST_BOTTOM, 78, LIST_TOP, 1);
}

void ReadViewPage(ListState &ls, int64_t top);

// Reads the page from record top with one read into the kept rows (recs keeps the
// records); the read is no longer than the records known to be there, so it needs no
// second call to find the end. False when the read failed (it was said; no rows kept).
// A filtered or sorted list reads its entries' records.
bool ReadPage(ListState &ls, int64_t top) {
    if (ls.view.on) {
        ReadViewPage(ls, top);
        return true;
    }
    ls.ahead = -1;
    ls.first_page = false;
    ls.page_top = top;
    int64_t want = LIST_ROWS;
    if (ls.count > top && ls.count - top < want) want = ls.count - top;
    int64_t got = 0;
    const int rc = DbReadSome(ls.f, top, want, ls.Rec(0), got);
    if (rc != DB_OK) ShowFailure(ls.f.path, rc, ls.f.err);
    if (rc == DB_OK && got < want) ls.count = top + got;  // the file ends there now
    ls.shown = static_cast<int>(got);
    for (int n = 0; n < LIST_ROWS; n++) {
        if (n >= ls.shown) {
            SetPageRow(ls, n, nullptr);
            continue;
        }
        char line[LINE_WIDTH + 1];
        FormatLine(ls, Redraw(ls), ls.Rec(n), line);
        SetPageRow(ls, n, line);
    }
    return rc == DB_OK;
}

// Reads the page from record top (one read) and draws it.
void LoadPage(ListState &ls, int64_t top) {
    LiveForget();  // other records on the rows: no cell of theirs changed
    ReadPage(ls, top);
    PutPage(ls);
}

// The page of a filtered or sorted list: each entry's record read on its own into
// recs, as the entries need not follow each other in the file. A record the file no
// longer holds shows an empty line.
void ReadViewPage(ListState &ls, int64_t top) {
    ls.ahead = -1;
    ls.first_page = false;
    ls.page_top = top;
    const int64_t size = ls.view.Size();
    const int64_t recsize = ls.list.recsize;
    ls.shown = 0;
    for (int n = 0; n < LIST_ROWS; n++) {
        if (top + n >= size) {
            SetPageRow(ls, n, nullptr);
            continue;
        }
        ls.shown++;
        unsigned char *img = ls.Rec(n);
        int64_t got = 0;
        const int rc = DbReadSome(ls.f, ls.view.Rec(top + n), 1, img, got);
        char line[LINE_WIDTH + 1] = "";
        if (rc == DB_OK && got == 1)
            FormatLine(ls, Redraw(ls), img, line);
        else
            std::memset(img, 0, static_cast<size_t>(recsize));
        SetPageRow(ls, n, line);
    }
}

ListState &State(Selection &s) { return SelectState<ListState>(s); }

// The record that entry i of the list shows.
int64_t RecordAt(const ListState &ls, int64_t i) { return ls.view.on ? ls.view.Rec(i) : i; }

// Tests the records the game appended since the view was made, so that a list under a
// filter reaches them; true when entries were added.
bool GrowView(ListState &ls) {
    int64_t count = 0;
    if (DbCount(ls.f, count) != DB_OK) return false;
    ls.count = count;
    if (count <= ls.view.tested || count > int64_t{UINT32_MAX}) return false;
    const int64_t before = ls.view.Size();
    int64_t scanned = 0;
    CollectView(ls.f, ls.list.recsize, ls.view, ls.view.tested, count, "Filtering", scanned);
    ls.view.tested += scanned;
    return ls.view.Size() > before;
}

void MarkList(Selection &s, bool on) {
    const int row = LIST_TOP + static_cast<int>(s.cur - s.top);
    Bar(row, on ? ATTR_BAR : ATTR_ROW);
    LiveRemark(row);  // what the game just changed on the line shows through the bar
}

// A scroll by one record shifts the kept lines and adds the one that comes in; any other
// move of the window reads its page afresh (once for a run of keys typed ahead).
void ScrollList(Selection &s, int64_t) {
    ListState &ls = State(s);
    ls.first_page = false;
    const int64_t was = ls.page_top;
    if (ls.view.on) {
        LoadPage(ls, s.top);
        return;
    }
    if (s.top == was + 1 && ls.shown == LIST_ROWS && ls.ahead == s.top + LIST_ROWS - 1) {
        LiveForget();
        ShiftPage(ls, 1);
        SetPageRow(ls, LIST_ROWS - 1, ls.ahead_line);
        ls.ahead = -1;
        ls.page_top = s.top;
        PutPage(ls);
        return;
    }
    if (s.top == was - 1 && s.top >= 0) {
        int64_t got = 0;
        if (DbReadSome(ls.f, s.top, 1, ls.Rec(0), got) == DB_OK && got == 1) {
            char first[LINE_WIDTH + 1];
            FormatLine(ls, Redraw(ls), ls.Rec(0), first);
            LiveForget();
            ShiftPage(ls, -1);
            SetPageRow(ls, 0, first);
            if (ls.shown < LIST_ROWS) ls.shown++;
            ls.page_top = s.top;
            PutPage(ls);
            return;
        }
    }
    LoadPage(ls, s.top);
    // The file was cut below the highlighted record meanwhile (keys typed ahead moved on
    // what was known of its length): the bar goes to the last line.
    if (ls.shown > 0 && s.cur >= s.top + ls.shown) s.cur = s.top + ls.shown - 1;
}

// Down may go to record i when the file holds it now. A record whose line is on the page
// costs one question for the length; the record after the page's last line is read (one
// read), which both answers and gives its line.
bool ReachList(Selection &s, int64_t i) {
    ListState &ls = State(s);
    if (!ls.listed) return false;
    if (ls.view.on) {
        if (i < ls.view.Size()) return true;
        if (!GrowView(ls)) return false;
        s.count = ls.view.Size();
        if (ls.shown < LIST_ROWS) LoadPage(ls, s.top);
        return i < ls.view.Size();
    }
    const int64_t row = i - ls.page_top;
    if (s.keys_waiting && i < ls.count) {
        // Keys typed ahead: the record is known to be there; the page is read when the
        // window is drawn for the last of them.
        ls.ahead = -1;
        return true;
    }
    if (row >= 0 && row < ls.shown) {
        int64_t count = 0;
        if (DbCount(ls.f, count) != DB_OK) return false;
        ls.count = count;
        return i < count;
    }
    int64_t got = 0;
    const int rc = DbReadSome(ls.f, i, 1, ls.Rec(0), got);
    if (rc != DB_OK) {
        ShowFailure(ls.f.path, rc, ls.f.err);
        return false;
    }
    if (got == 0) {
        if (ls.count > i) ls.count = i;
        return false;
    }
    if (ls.count < i + 1) ls.count = i + 1;
    FormatLine(ls, Redraw(ls), ls.Rec(0), ls.ahead_line);
    ls.ahead = i;
    if (row == ls.shown && row < LIST_ROWS && ls.page_top == s.top) {
        // The page had room: the record that appeared goes on its row at once.
        SetPageRow(ls, ls.shown, ls.ahead_line);
        scrputs(ls.ahead_line, ATTR_ROW, static_cast<unsigned char>(LIST_TOP + row), LINE_COL);
        ls.shown++;
        ls.ahead = -1;
    }
    return true;
}

// The last record now (one question for the length); when the file grew on the page
// shown, the page is read again so that every row the bar can reach has its line.
int64_t LastList(Selection &s) {
    ListState &ls = State(s);
    if (!ls.listed) return -1;
    if (ls.view.on) {
        if (GrowView(ls)) {
            s.count = ls.view.Size();
            if (ls.shown < LIST_ROWS) LoadPage(ls, s.top);
        }
        return ls.view.Size() - 1;
    }
    int64_t count = 0;
    if (DbCount(ls.f, count) != DB_OK) return -1;
    ls.count = count;
    if (ls.page_top == s.top && ls.shown < LIST_ROWS && count > s.top + ls.shown)
        LoadPage(ls, s.top);
    return count - 1;
}

// Appends the decimal digits of v (not negative) at p and returns their end.
char *AppendNumber(char *p, int64_t v) {
    char digits[20];
    int n = 0;
    auto u = static_cast<uint64_t>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u > 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

// Appends the text lit at p and returns its end.
char *AppendText(char *p, const char *lit) {
    while (*lit != '\0') *p++ = *lit++;
    return p;
}

// The highlighted record's number and the count on the list box's bottom border,
// " #N of M ", put together by hand: it is drawn after every key of the list.
void ShowListPlace(Selection &s) {
    ListState &ls = State(s);
    if (!ls.listed) return;
    char text[64];
    if (ls.view.on) {
        // " #2999, 5 of 37 ": the record, its place among the entries, how many there are.
        s.count = ls.view.Size();
        char *p = AppendNumber(AppendText(text, " #"), ls.view.Rec(s.cur));
        p = AppendNumber(AppendText(p, ", "), s.cur + 1);
        p = AppendNumber(AppendText(p, " of "), s.count);
        *AppendText(p, " ") = '\0';
        ShowWhere(text);
        return;
    }
    s.count = ls.count > s.cur ? ls.count : s.cur + 1;
    char *p = AppendNumber(AppendText(text, " #"), s.cur);
    p = AppendNumber(AppendText(p, " of "), s.count);
    *AppendText(p, " ") = '\0';
    ShowWhere(text);
}

// Writes the text of a list line over columns 3 to 78 of row, in attribute 8; the blank
// cells after it keep their attributes, so that a line that did not change leaves the
// row exactly as it was.
void PutLineText(int row, const char *text) {
    unsigned char *cell = ScrImage() + row * PAGE_ROW + LINE_COL * 2;
    const char *p = text;
    for (int c = LINE_COL; c <= 78; c++, cell += 2) {
        if (*p != '\0') {
            cell[0] = static_cast<unsigned char>(*p++);
            cell[1] = ATTR_ROW;
        } else {
            cell[0] = ' ';
        }
    }
}

// Reads the page afresh from the file (one read) once a record was open, and writes every
// line again in the format it was shown in: the line of the record shows what the save
// wrote, and every line what other programs changed meanwhile. With live (the game wrote
// the file while the list shows it) the cells that now show something else are marked
// for a while in ATTR_CHANGED.
void ReloadPage(Selection &s, bool live = false) {
    ListState &ls = State(s);
    const bool first = ls.first_page;
    const int shown = ls.shown;
    static unsigned char kept[SCR_BYTES];
    std::memcpy(kept, ls.page, SCR_BYTES);
    if (!ReadPage(ls, s.top)) {
        // The page could not be read: the lines stay as they were shown.
        std::memcpy(ls.page, kept, SCR_BYTES);
        ls.shown = shown;
        ls.first_page = first;
        return;
    }
    ls.first_page = first;
    const char *fmt = first ? ls.list.kind->line.first : Redraw(ls);
    for (int n = 0; n < LIST_ROWS; n++) {
        char line[LINE_WIDTH + 1] = "";
        if (n < ls.shown) FormatLine(ls, fmt, ls.Rec(n), line);
        char was[LINE_WIDTH] = {};
        const unsigned char *cell = ScrImage() + (LIST_TOP + n) * PAGE_ROW + LINE_COL * 2;
        for (int c = 0; c < LINE_WIDTH; c++) was[c] = static_cast<char>(cell[c * 2]);
        PutLineText(LIST_TOP + n, line);
        if (!live) continue;
        LiveRemark(LIST_TOP + n);  // the marks the line had still run
        LiveMarkChanged(LIST_TOP + n, LINE_COL, was, LINE_WIDTH);
    }
    // A file cut meanwhile below the highlighted record: the bar goes to the last line.
    if (ls.shown > 0 && s.cur >= s.top + ls.shown) {
        MarkList(s, false);
        s.cur = s.top + ls.shown - 1;
    }
}

SelectAction EnterList(Selection &s) {
    ListState &ls = State(s);
    if (!ls.listed) return SEL_STAY;
    LiveForget();  // the form is drawn over the marked cells
    ls.list.hook->enter(ls.f, RecordAt(ls, s.cur));
    // A file renamed over the list's while the record was open (the bank form has a file
    // of its own): the page comes from the new one.
    FollowRenamed(ls.f);
    ReloadPage(s);
    return SEL_STAY;
}

// The game replaced the file by a rename, cut it or wrote it while the list shows it: the
// list goes on in the file the path names now, its page read again where it stood, the
// highlight on the same index (on the last record when the file ends before it).
void ListChanged(FileListener &l, int change) {
    Selection &s = *static_cast<Selection *>(l.ctx);
    ListState &ls = State(s);
    if (!ls.listed) return;
    if ((change & WATCH_GONE) != 0) {
        char text[sizeof ls.f.path + 80];
        std::snprintf(text, sizeof text, "%s was removed; the list shows the file it has open.",
                      ShownPath(ls.f.path).c_str());
        ShowNotice(text, ATTR_ERROR);
        return;
    }
    FollowRenamed(ls.f);  // also when a rename was seen only as a write (polling)
    MarkList(s, false);
    int64_t count = 0;
    if (!ls.view.on && DbCount(ls.f, count) == DB_OK) {
        ls.count = count;
        if (count > 0 && s.cur >= count) {
            s.cur = count - 1;
            s.top = SelectTopFor(s, s.cur);
        }
    }
    ReloadPage(s, true);
}

// Puts record i on the highlighted row of a freshly drawn page (the top rows when i is
// near the start).
void GoFound(Selection &s, int64_t i) {
    int64_t top = i - (s.cur - s.top);
    if (top < 0) top = 0;
    SelectGo(s, i, top, true);
}

// True when the naming member of the record img (up to its NUL) holds the folded pattern;
// never for a kind that names none.
bool NameHas(const ListState &ls, const unsigned char *img, const unsigned char *pat, size_t n) {
    const Member *naming = ls.list.kind->naming;
    if (naming == nullptr) return false;
    const unsigned char *name = img + naming->off;
    const int width = naming->width;
    const unsigned char *fold = FoldTable();
    const auto *end =
        static_cast<const unsigned char *>(std::memchr(name, 0, static_cast<size_t>(width)));
    const size_t len =
        end != nullptr ? static_cast<size_t>(end - name) : static_cast<size_t>(width);
    if (len < n) return false;
    for (size_t at = 0; at + n <= len; at++) {
        if (fold[name[at]] != pat[0]) continue;
        size_t j = 1;
        while (j < n && fold[name[at + j]] == pat[j]) j++;
        if (j == n) return true;
    }
    return false;
}

// "#" and at least one digit, nothing else: a record number.
bool RecordNumber(const char *text, int64_t &k) {
    if (text[0] != '#' || text[1] == '\0') return false;
    for (const char *p = text + 1; *p != '\0'; p++)
        if (*p < '0' || *p > '9') return false;
    bool fits = true;
    k = ParseNumber(text + 1, &fits);
    if (!fits) k = INT64_MAX;
    return true;
}

// Ends a find: the highlight goes to the record found, or the help line says the find was
// stopped or found nothing (where names the records looked through).
void EndFind(Selection &s, int64_t found, bool stopped, const char *where) {
    const ListState &ls = State(s);
    const std::string find = ls.find;
    if (found >= 0) {
        GoFound(s, found);
    } else if (stopped) {
        ShowNotice(("Find of \"" + find + "\" stopped; the highlight stays.").c_str());
    } else {
        ShowNotice(("\"" + find + "\" not found " + where + ".").c_str(), ATTR_ERROR);
    }
}

// The find among the entries of a filtered or sorted list: from the entry after the
// highlight, round once. Entries in file order are read in large pieces; sorted ones one
// by one.
void FindInView(Selection &s, const unsigned char *pat, size_t n) {
    ListState &ls = State(s);
    const ListView &v = ls.view;
    const int64_t recsize = ls.list.recsize;
    // Never a buffer larger than the file: a small file is found in without a large one.
    const int64_t chunk =
        v.ordered ? 1
                  : std::max<int64_t>(1, std::min((FIND_READ + recsize - 1) / recsize, ls.count));
    std::vector<unsigned char> buf(static_cast<size_t>(chunk * recsize));
    int64_t buf_at = -1, buf_n = 0;
    constexpr int row = HELP_ROW, col = HELP_COL, width = HELP_WIDTH;
    KeptCells kept(row, col, width);
    const long long started = ScrClock();
    const int64_t size = v.Size();
    int64_t found = -1;
    bool stopped = false, failed = false;
    for (int64_t step = 1; step <= size && found < 0 && !stopped && !failed; step++) {
        const int64_t i = (s.cur + step) % size;
        const int64_t rec = v.Rec(i);
        if (rec < buf_at || rec >= buf_at + buf_n) {
            int64_t got = 0;
            const int rc = DbReadSome(ls.f, rec, chunk, buf.data(), got);
            if (rc != DB_OK) {
                ShowFailure(ls.f.path, rc, ls.f.err);
                failed = true;
                break;
            }
            buf_at = rec;
            buf_n = got;
            if (got == 0) continue;  // the file no longer holds it
            if (ScrClock() - started >= PROGRESS_AFTER)
                stopped = ShowProgress(std::string("Finding \"") + ls.find + "\"", step, size);
        }
        if (NameHas(ls, buf.data() + (rec - buf_at) * recsize, pat, n)) found = i;
    }
    kept.Restore();
    if (!failed) EndFind(s, found, stopped, "among the records listed");
}

// Finds the next record after the highlighted one whose name holds the last find's text,
// going on from the start after the end, once round; or goes to "#N".
void RunFind(Selection &s) {
    ListState &ls = State(s);
    char shown_path[sizeof ls.f.path];
    ShownPath(ls.f.path, shown_path, sizeof shown_path);
    char msg[SCR_COLS * 2];
    int64_t count = 0;
    const int crc = DbCount(ls.f, count);
    if (crc != DB_OK) {
        ShowFailure(ls.f.path, crc, ls.f.err);
        return;
    }
    ls.count = count;
    int64_t k = 0;
    if (RecordNumber(ls.find, k)) {
        if (k < count && ls.view.on) {
            int64_t i = ViewFind(ls.view, k);
            if (i < 0 && k >= ls.view.tested && GrowView(ls)) i = ViewFind(ls.view, k);
            if (i < 0) {
                std::snprintf(msg, sizeof msg, "Record %s does not match the filter.", ls.find);
                ShowNotice(msg, ATTR_ERROR);
                return;
            }
            GoFound(s, i);
        } else if (k < count) {
            GoFound(s, k);
        } else {
            std::snprintf(msg, sizeof msg, "No record %s: %.60s holds %" PRId64 " records.",
                          ls.find, shown_path, count);
            ShowNotice(msg, ATTR_ERROR);
        }
        return;
    }
    unsigned char pat[FIND_LENGTH] = {};
    const size_t n = std::strlen(ls.find);
    for (size_t i = 0; i < n; i++) pat[i] = FoldLetter(static_cast<unsigned char>(ls.find[i]));
    if (ls.view.on) {
        FindInView(s, pat, n);
        return;
    }

    const int64_t recsize = ls.list.recsize;
    const int64_t chunk =
        std::max<int64_t>(1, std::min((FIND_READ + recsize - 1) / recsize, count));
    std::vector<unsigned char> buf(static_cast<size_t>(chunk * recsize));
    constexpr int row = HELP_ROW, col = HELP_COL, width = HELP_WIDTH;
    KeptCells kept(row, col, width);
    const long long started = ScrClock();
    const int64_t start = s.cur + 1 < count ? s.cur + 1 : 0;
    int64_t found = -1;
    int64_t scanned = 0;
    bool stopped = false;
    bool failed = false;
    for (int pass = 0; pass < 2 && found < 0 && !stopped && !failed; pass++) {
        int64_t at = pass == 0 ? start : 0;
        const int64_t end = pass == 0 ? count : start;
        while (at < end && found < 0 && !stopped) {
            const int64_t want = end - at < chunk ? end - at : chunk;
            int64_t got = 0;
            const int rc = DbReadSome(ls.f, at, want, buf.data(), got);
            if (rc != DB_OK) {
                ShowFailure(ls.f.path, rc, ls.f.err);
                failed = true;
                break;
            }
            for (int64_t j = 0; j < got && found < 0; j++)
                if (NameHas(ls, buf.data() + j * recsize, pat, n)) found = at + j;
            if (got < want) break;  // the file was cut meanwhile: it ends here
            at += got;
            scanned += got;
            if (found >= 0 || ScrClock() - started < PROGRESS_AFTER) continue;
            stopped = ShowProgress(std::string("Finding \"") + ls.find + "\"", scanned, count);
        }
    }
    kept.Restore();
    if (failed) return;
    std::snprintf(msg, sizeof msg, "in %.60s", shown_path);
    EndFind(s, found, stopped, msg);
}

// "/": the find prompt on the help line, typed through the line input.
SelectAction FindPrompt(Selection &s) {
    ListState &ls = State(s);
    if (!ls.listed) return SEL_STAY;
    constexpr const char *label = "Find name or #number (Esc cancels): ";
    static_assert(36 + FIND_LENGTH - 1 == HELP_WIDTH, "the find field ends with the help line");
    std::string text;
    if (!PromptLine(label, text, FIND_LENGTH - 1, 0) || text.empty())
        return SEL_STAY;  // Esc, an arrow key, or nothing typed
    std::memcpy(ls.find, text.c_str(), text.size() + 1);
    RunFind(s);
    return SEL_STAY;
}

// "n" and F3: the last find again, from the highlighted record on.
SelectAction FindAgain(Selection &s) {
    ListState &ls = State(s);
    if (!ls.listed) return SEL_STAY;
    if (ls.find[0] == '\0') return FindPrompt(s);
    RunFind(s);
    return SEL_STAY;
}

// The filter and order on the list box's top border (" Filter: TEXT  Sort: -gold "), the
// filter cut with "..." where the whole does not fit; the bare border when neither is on.
void ShowViewBorder(const ListState &ls) {
    constexpr int row = 3;
    static const char *const border = [] {
        static char line[79];
        std::memset(line, 0xCD, 78);
        return line;
    }();
    scrputs(border, ATTR_FRAME, row, 1);
    if (!ls.view.on) return;
    constexpr size_t room = 76;  // columns 2 to 77: a piece of border stays at each end
    const std::string sort = ls.view.ordered ? "Sort: " + ls.view.sort_text : "";
    std::string text;
    if (!ls.view.filter_text.empty()) {
        const std::string tail = sort.empty() ? " " : "  " + sort + " ";
        const std::string head = " Filter: ";
        std::string filter = ls.view.filter_text;
        if (head.size() + filter.size() + tail.size() > room) {
            const size_t fixed = head.size() + tail.size() + 3;
            filter = (fixed < room ? filter.substr(0, room - fixed) : "") + "...";
        }
        text = head + filter + tail;
    } else {
        text = " " + sort + " ";
    }
    if (text.size() > room) text = text.substr(0, room - 4) + "... ";
    scrputs(text.c_str(), ATTR_FRAME, row, 2);
}

// Makes next the list's view: collects its entries (reading the whole file, with progress
// and Esc) and shows them from the first; with neither a filter nor an order, every
// record again, the highlighted one staying. When Esc stops the work, when nothing
// matches, or on a failure, the list stays as it was.
void ApplyView(Selection &s, ListView next) {
    ListState &ls = State(s);
    next.on = !next.filter_text.empty() || next.ordered;
    int64_t count = 0;
    const int crc = DbCount(ls.f, count);
    if (crc != DB_OK) {
        ShowFailure(ls.f.path, crc, ls.f.err);
        return;
    }
    if (!next.on) {
        const int64_t here = RecordAt(ls, s.cur);
        int64_t top = here - (s.cur - s.top);
        if (top < 0) top = 0;
        ls.view = ListView{};
        ls.count = count;
        s.count = count > here ? count : here + 1;
        ShowViewBorder(ls);
        SelectGo(s, here, top, true);
        return;
    }
    if (count > int64_t{UINT32_MAX}) {
        ShowNotice("The file holds too many records to filter or sort.", ATTR_ERROR);
        return;
    }
    if (next.ordered)
        next.sorted.reserve(static_cast<size_t>(count));
    else
        next.recs.reserve(static_cast<size_t>(count));
    int64_t scanned = 0;
    const CollectResult r = CollectView(ls.f, ls.list.recsize, next, 0, count,
                                        next.ordered ? "Sorting" : "Filtering", scanned);
    if (r == COLLECT_FAILED) return;
    if (r == COLLECT_STOPPED) {
        ShowNotice(next.ordered ? "Sort stopped; the list stays as it was."
                                : "Filter stopped; the list stays as it was.");
        return;
    }
    if (next.Size() == 0) {
        const std::string msg =
            next.filter_text.empty() ? "Nothing to sort." : "Nothing matches: " + next.filter_text;
        ShowNotice(msg.c_str(), ATTR_ERROR);
        return;
    }
    if (next.ordered && !SortView(ls.f, ls.list.recsize, next)) {
        ShowNotice("Sort stopped; the list stays as it was.");
        return;
    }
    next.tested = scanned;
    ls.count = scanned;
    ls.view = std::move(next);
    s.count = ls.view.Size();
    ShowViewBorder(ls);
    SelectGo(s, 0, 0, true);
}

// The characters the filter prompt takes, scrolling in its field of 68 cells: room for a
// dozen conditions, each with a member name, an operator and its alternatives
// ("class=Mage|Cleric|Thief"), the longest a sysop writes or pastes.
constexpr int FILTER_LENGTH = 255;

// "f": the filter prompt; Enter applies what it holds, an empty prompt takes the filter
// away, Esc leaves it as it was. A fault is named and nothing is applied.
SelectAction FilterPrompt(Selection &s) {
    ListState &ls = State(s);
    if (!ls.listed) return SEL_STAY;
    std::string text = ls.view.filter_text;
    if (!PromptLine("Filter: ", text, FILTER_LENGTH, 4)) return SEL_STAY;
    text.erase(0, text.find_first_not_of(' '));
    ListView next;
    std::string why;
    if (!ParseFilter(ls.list.scope, text, next.filter, why)) {
        ShowNotice(why.c_str(), ATTR_ERROR);
        return SEL_STAY;
    }
    next.filter_text = text;
    next.sort_text = ls.view.sort_text;
    next.order = ls.view.order;
    next.ordered = ls.view.ordered;
    ApplyView(s, std::move(next));
    return SEL_STAY;
}

// "s": the sort prompt; Enter sorts by the member it names ("-gold": largest first), an
// empty prompt goes back to file order, Esc leaves the order as it was.
SelectAction SortPrompt(Selection &s) {
    ListState &ls = State(s);
    if (!ls.listed) return SEL_STAY;
    std::string text = ls.view.sort_text;
    if (!PromptLine("Sort by: ", text, 0, 4)) return SEL_STAY;
    text.erase(0, text.find_first_not_of(' '));
    ListView next;
    if (!text.empty()) {
        std::string why;
        if (!ParseSort(ls.list.scope, text, next.order, why)) {
            ShowNotice(why.c_str(), ATTR_ERROR);
            return SEL_STAY;
        }
        next.ordered = true;
    }
    next.sort_text = text;
    next.filter_text = ls.view.filter_text;
    next.filter = ls.view.filter;
    ApplyView(s, std::move(next));
    return SEL_STAY;
}

// "g": the chart of a member over the records listed.
SelectAction ChartKey(Selection &s) {
    ListState &ls = State(s);
    if (ls.listed) ChartPrompt(ls.f, ls.list.recsize, ls.list.scope, ls.view, ls.chart);
    return SEL_STAY;
}

const SelectKey list_keys[] = {
    {KEY_ENTER, false, EnterList, "Enter        open the highlighted record"},
    {'/', true, FindPrompt,
     "/            find a name (part of it, any case, accents ignored) or #N"},
    {'n', true, FindAgain, "n or F3      find the same text again, after the highlight"},
    {KEY_F3, false, FindAgain, ToldWith{'n'}},
    {'f', true, FilterPrompt,
     "f            filter, every condition holding: level>=120 class=Mage|Cleric\n"
     "             numbers: = != < <= > >=  texts: = != ~\"of the\"  bits: ~ !~"},
    {'s', true, SortPrompt,
     "s            sort: level, or -gold for largest first (empty: file order)"},
    {'g', true, ChartKey, "g            chart of the records listed: class, level, gold by class"},
    // Esc also stops a long find, filter, sort or chart, which reads its keys while it works.
    {KEY_ESC, false, SelectLeave, ToldWith{'q'}},
    {'q', true, SelectLeave,
     "Q or Esc     main menu; Esc also stops a long find, filter, sort or chart"},
};

}  // namespace

void RunList(const ListHook &hook) {
    ListState ls;
    const RecordKind &kind = ListedKind(*hook.kind);
    ls.list = {&hook, &kind, static_cast<int64_t>(kind.members->recsize), ListScope(*hook.kind)};
    ls.recs.resize(static_cast<size_t>(LIST_ROWS * ls.list.recsize));
    const char *file = kind.members->game_path;
    // A list of another kind's records only reads their file: the form opens its own, so
    // a read-only player file does not keep the operator from the bank accounts.
    const int opened = &kind != hook.kind ? DbOpenReadOnly(ls.f, file, ls.list.recsize)
                                          : DbOpen(ls.f, file, ls.list.recsize);
    DisplayPlayerEdit();
    if (opened == DB_NOT_FOUND) {
        scrputs(hook.missing, ATTR_ERROR, 4, 2);
    } else if (opened != DB_OK) {
        // The file is there but cannot be used (permissions, for one): say why.
        char msg[LINE_WIDTH + 1];
        char path[32];
        std::snprintf(msg, sizeof msg, "Cannot open %s: %s", ShownPath(file, path, sizeof path),
                      DbMessage(opened, ls.f.err));
        scrputs(msg, ATTR_ERROR, 4, 2);
    } else {
        // The first page: read from the start, drawn in the first page's format.
        int64_t count = 0;
        int rc = DbCount(ls.f, count);
        int64_t got = 0;
        if (rc == DB_OK)
            rc = DbReadSome(ls.f, 0, count < LIST_ROWS ? count : LIST_ROWS, ls.Rec(0), got);
        if (rc != DB_OK) {
            ShowFailure(ls.f.path, rc, ls.f.err);
            got = 0;
        }
        ls.count = count;
        ls.shown = static_cast<int>(got);
        for (int n = 0; n < LIST_ROWS; n++) {
            char line[LINE_WIDTH + 1];
            if (n >= ls.shown) {
                SetPageRow(ls, n, nullptr);
                continue;
            }
            FormatLine(ls, kind.line.first, ls.Rec(n), line);
            scrputs(line, ATTR_ROW, static_cast<unsigned char>(LIST_TOP + n), LINE_COL);
            if (kind.line.redraw != kind.line.first) FormatLine(ls, Redraw(ls), ls.Rec(n), line);
            SetPageRow(ls, n, line);
        }
        ls.listed = ls.shown > 0;
        ls.first_page = true;
    }
    Selection s;
    s.count = ls.listed ? ls.count : 0;
    s.rows = LIST_ROWS;
    s.page_by_rows = true;
    s.mark = MarkList;
    s.scroll = ScrollList;
    s.reach = ReachList;
    s.last = LastList;
    s.moved = ShowListPlace;
    SelectKeys(s, list_keys);
    s.noun = "record";
    s.ctx = &ls;
    FileListener listener(ls.f, ListChanged, &s);
    Select(s);
    LiveForget();
    if (opened == DB_OK) {
        const int rc = DbClose(ls.f);
        if (rc != DB_OK) ShowFailure(ls.f.path, rc, ls.f.err);
    }
}

void DisplayPlayerEdit() {
    ScrClear(3, 0, 24, 79);
    ScrPutBox(3, 0, 20, 79, 1);
    ScrPutAttr(ATTR_FRAME, 3, 0, 24, 79);
    ScrPutBox(21, 0, 23, 79, 1);
    scrputs("<Enter> Edit Player <Up Arrow> Scroll up <Down Arrow> Scroll Down <Q> Quit", ATTR_TEXT,
            HELP_ROW, HELP_COL);
    // Every list and form lists its keys on F1: the help box's bottom border says so, right
    // aligned as the record's place is on the list box's border.
    scrputs(F1_HELP, ATTR_FRAME, 23, static_cast<unsigned char>(78 - std::strlen(F1_HELP)));
}

// The menu commands' lists: the kind each lists and the form its Enter opens.
void PlayerEdit() {
    static const ListHook hook{&UsersKind(), "Player file not found.", PlayerEnter};
    RunList(hook);
}

void ItemsEdit() {
    static const ListHook hook{&ItemsKind(), "Player items file not found.", ItemsEnter};
    RunList(hook);
}

void EditBank() {
    static const ListHook hook{&BankKind(), "Player file not found.", BankEnter};
    RunList(hook);
}
