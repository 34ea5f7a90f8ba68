// The chart window: the list's records read through its filter in large pieces, the
// figures of data/stats drawn with code page 437 blocks in the one text window.
#include "editor/chart.h"

#include "data/jobs.h"
#include "data/stats.h"
#include "editor/dialogs.h"
#include "editor/qeledit.h"
#include "editor/textwin.h"
#include "screen/scr.h"

namespace {

constexpr int TOP = 4, LEFT = 2, BOTTOM = 19, RIGHT = 77;  // inside the list box
constexpr int ROWS = BOTTOM - TOP - 1;
constexpr int WIDTH = RIGHT - LEFT - 3;  // the cells a line may take
constexpr unsigned char FULL = 0xDB, LEFT_HALF = 0xDD;
// The bars in yellow on the window's background.
constexpr int BAR_ATTR = (ATTR_TEXT & 0xF0) | 0x0E;
// What the prompt takes: a member and another to group by, with room to spare.
constexpr int CHART_LENGTH = 80;

// The bars' cells, drawn in the text attribute with the lines, in theirs.
void PaintBars(const TextWindow &w) {
    unsigned char *img = ScrImage();
    for (int r = w.top + 1; r <= w.top + w.rows; r++)
        for (int c = w.left + 2; c <= w.right - 2; c++) {
            unsigned char *cell = img + (r * SCR_COLS + c) * 2;
            if (cell[0] == FULL || cell[0] == LEFT_HALF) cell[1] = BAR_ATTR;
        }
}

bool Closes(int key) {
    const int c = key & 0xFF;
    return key == KEY_ESC || c == 'g' || c == 'G';
}

}  // namespace

void ChartPrompt(DbFile &f, int64_t recsize, FilterScope scope, const ListView &view,
                 std::string &text) {
    std::string asked = text;
    if (!PromptLine(CHART_PROMPT, asked, CHART_LENGTH, 4)) return;
    asked.erase(0, asked.find_first_not_of(' '));
    StatsQuery q;
    std::string why;
    if (!ParseStatsQuery(scope, asked, q, why)) {
        ShowNotice(why.c_str(), ATTR_ERROR);
        return;
    }
    text = asked;
    int64_t count = 0;
    const int crc = DbCount(f, count);
    if (crc != DB_OK) {
        ShowFailure(f.path, crc, f.err);
        return;
    }
    // The records the list shows: those its filter passes (an order alone lists them all).
    static const Filter every;
    const Filter &filter = view.on ? view.filter : every;
    const RecordKind *joined = q.value.joined ? q.value.joined
                               : q.by.joined  ? q.by.joined
                                              : filter.joined;
    StatsGather g(q);
    if (q.by.m == nullptr && q.value.slots == nullptr)
        g.all.vals.reserve(static_cast<size_t>(view.on ? view.Size() : count));
    int64_t scanned = 0;
    // Every record of a piece at once when each counts: the loop the figures of a whole
    // file spend their time in.
    const PieceVisit whole = [&g, recsize](int64_t, const unsigned char *recs, int64_t n) {
        g.AddRecords(recs, n, recsize);
    };
    const CollectResult r = ReadFiltered(
        f, recsize, filter, joined, 0, count, "Charting", scanned,
        [&g](int64_t, const unsigned char *rec, const unsigned char *acct) { g.Add(rec, acct); },
        &whole);
    if (r != COLLECT_DONE) return;
    g.Sort(JobCount());
    std::vector<std::string> lines;
    for (const ChartLine &l : ChartLines(g, WIDTH)) {
        std::string line = l.text;
        if (l.halves > 0) {
            line.append(static_cast<size_t>(l.halves / 2), static_cast<char>(FULL));
            if (l.halves % 2 != 0) line += static_cast<char>(LEFT_HALF);
        }
        lines.push_back(line);
    }
    const size_t n = lines.size();
    TextWindow w = {TOP,
                    LEFT,
                    BOTTOM,
                    RIGHT,
                    ROWS,
                    std::string(" ") + CHART_PROMPT + asked.substr(0, WIDTH - 12) + " ",
                    [n](size_t first) {
                        const size_t last = first + ROWS < n ? first + ROWS : n;
                        char t[SCR_COLS + 1];
                        std::snprintf(t, sizeof t, " %zu-%zu of %zu  Esc or G closes ",
                                      n == 0 ? 0 : first + 1, last, n);
                        return std::string(t);
                    },
                    true,
                    Closes};
    w.paint = PaintBars;
    ShowTextWindow(w, lines);
}
