// The ncursesw terminal backend. The screen image stays ours; this file only shows it
// (sending the cells that changed since it was last shown), places the cursor, reads the
// terminal's bytes through the key decoder and puts the terminal back on every way out.
#include "screen/term.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "screen/cp437.h"
#include "screen/keydec.h"
#include "screen/scr.h"

// ncurses names some of its key constants like ours; nothing here uses either set.
#include <curses.h>
#include <term.h>
#undef KEY_ENTER
#undef KEY_UP
#undef KEY_DOWN
#undef KEY_LEFT
#undef KEY_RIGHT
#undef KEY_BACKSPACE

// ---- Pure parts ------------------------------------------------------------------------

namespace {

// PC colour number (0-7) to the terminal's: PC blue 1 is ANSI 4, PC red 4 is ANSI 1,
// PC cyan 3 is ANSI 6, PC brown 6 is ANSI 3 (yellow).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

TermLook TermLookOf(unsigned char attr, int colors, bool mono) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    const bool high = (attr & 0x80) != 0;
    TermLook look{-1, -1, false, false, false};
    if (mono || colors < 8) {
        // Light on dark is normal video, anything on a light background is reverse video
        // (the highlight 120 included); bright text is bold.
        look.reverse = bg != 0;
        look.bold = fg >= 9;
        look.blink = high;
        return look;
    }
    if (colors >= 16) {
        look.fg = kPcToAnsi[fg & 7] + ((fg & 8) != 0 ? 8 : 0);
        look.bg = kPcToAnsi[bg] + (high ? 8 : 0);  // bit 7 brightens the background
        return look;
    }
    look.fg = kPcToAnsi[fg & 7];
    look.bg = kPcToAnsi[bg];
    look.bold = (fg & 8) != 0;
    look.blink = high;
    return look;
}

bool TermUseColour(int colors, const char *no_color) {
    if (no_color != nullptr && no_color[0] != '\0') return false;
    return colors >= 8;
}

TermGlyph TermGlyphOf(unsigned char c, bool utf8) {
    if (utf8) return {c == 0 ? U' ' : Cp437ToUnicode(c), 0, 0};
    const char acs = Cp437LineDrawing(c);
    if (acs != 0) return {0, acs, 0};
    return {0, 0, Cp437Ascii(c)};
}

int TermChangedRuns(const unsigned char *shown, const unsigned char *now, TermRun *runs, int max) {
    int n = 0;
    for (int r = 0; r < SCR_ROWS; r++) {
        int c = 0;
        while (c < SCR_COLS) {
            const int at = r * SCR_COLS * 2 + c * 2;
            if (shown[at] == now[at] && shown[at + 1] == now[at + 1]) {
                c++;
                continue;
            }
            int end = c;
            while (end + 1 < SCR_COLS) {
                const int next = r * SCR_COLS * 2 + (end + 1) * 2;
                if (shown[next] == now[next] && shown[next + 1] == now[next + 1]) break;
                end++;
            }
            if (n < max) runs[n] = {r, c, end};
            n++;
            c = end + 1;
        }
    }
    return n;
}

int TermEscDelay(const char *value) {
    if (value == nullptr || value[0] == '\0') return KEYDEC_ESC_DELAY_MS;
    long v = 0;
    for (const char *p = value; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return KEYDEC_ESC_DELAY_MS;
        if (v < 100000) v = v * 10 + (*p - '0');
    }
    if (v < 1) return 1;
    if (v > 10000) return 10000;
    return static_cast<int>(v);
}

// ---- The terminal ------------------------------------------------------------------------

namespace {

struct Term {
    bool started = false;
    int fd = -1;  // the terminal's file descriptor, for reading and for the restore path
    bool own_fd = false;
    FILE *in = nullptr;
    FILE *out = nullptr;
    SCREEN *screen = nullptr;
    termios saved{};  // the terminal's mode before we took it
    bool utf8 = false;
    bool colour = false;
    int colors = 0;
    KeyDec dec{};
    unsigned char shown[SCR_BYTES];  // the image as the terminal now shows it
    bool shown_valid = false;        // false: everything has to be sent again
    bool small = false;              // the notice is up instead of the screen
    int rows = 0;
    int cols = 0;
    short pair_of[16][16];  // colour pair of each (terminal fg, bg), 0 = not made yet
    short next_pair = 1;
};

Term g;

// The restore path of the signal handlers: written out in advance so that a handler only
// calls write() and tcsetattr().
char g_restore[256];
size_t g_restore_len = 0;
volatile sig_atomic_t g_resized = 0;

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                               SIGBUS, SIGFPE,  SIGILL, SIGABRT};
struct sigaction g_old_actions[sizeof kEndSignals / sizeof kEndSignals[0]];
struct sigaction g_old_winch;
alignas(16) char g_alt_stack[64 * 1024];

void AppendRestore(const char *cap) {
    if (cap == nullptr || cap == reinterpret_cast<char *>(-1)) return;
    const size_t len = std::strlen(cap);
    if (g_restore_len + len >= sizeof g_restore) return;
    std::memcpy(g_restore + g_restore_len, cap, len);
    g_restore_len += len;
}

// Puts the terminal back from a signal handler: attributes and line drawing off, cursor
// shown, the normal screen back, and the saved mode.
void RestoreFromSignal() {
    if (g.fd < 0) return;
    ssize_t left = static_cast<ssize_t>(g_restore_len);
    const char *p = g_restore;
    while (left > 0) {
        const ssize_t w = write(g.fd, p, static_cast<size_t>(left));
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            break;
        }
        p += w;
        left -= w;
    }
    tcsetattr(g.fd, TCSANOW, &g.saved);
}

void OnEndSignal(int sig) {
    const int saved_errno = errno;
    RestoreFromSignal();
    // End the way the signal would have ended the program had we not been here.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    errno = saved_errno;
}

void OnWinch(int) { g_resized = 1; }

void InstallSignals() {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);
    for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; i++) {
        sigaction(kEndSignals[i], nullptr, &g_old_actions[i]);
        // A signal the program was started with ignored (nohup, a background job) stays
        // ignored.
        if (g_old_actions[i].sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnEndSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        sigaction(kEndSignals[i], &sa, nullptr);
    }
    struct sigaction sa {};
    sa.sa_handler = OnWinch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a resize wakes the poll that waits for keys
    sigaction(SIGWINCH, &sa, &g_old_winch);
}

void RemoveSignals() {
    for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; i++)
        sigaction(kEndSignals[i], &g_old_actions[i], nullptr);
    sigaction(SIGWINCH, &g_old_winch, nullptr);
}

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

short PairOf(int fg, int bg) {
    if (fg < 0 || fg > 15 || bg < 0 || bg > 15) return 0;
    short &p = g.pair_of[fg][bg];
    if (p == 0) {
        if (g.next_pair >= COLOR_PAIRS) return 0;
        p = g.next_pair++;
        init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
    }
    return p;
}

void DrawCell(int r, int c, unsigned char ch, unsigned char attr) {
    const TermLook look = TermLookOf(attr, g.colour ? g.colors : 0, !g.colour);
    attr_t a = A_NORMAL;
    if (look.bold) a |= A_BOLD;
    if (look.blink) a |= A_BLINK;
    if (look.reverse) a |= A_REVERSE;
    const short pair = g.colour ? PairOf(look.fg, look.bg) : 0;
    const TermGlyph glyph = TermGlyphOf(ch, g.utf8);
    if (glyph.wide != 0) {
        wchar_t wc[2] = {static_cast<wchar_t>(glyph.wide), L'\0'};
        cchar_t cc;
        setcchar(&cc, wc, a, pair, nullptr);
        mvwadd_wch(stdscr, r, c, &cc);
    } else if (glyph.acs != 0) {
        mvwaddch(stdscr, r, c, NCURSES_ACS(glyph.acs) | a | COLOR_PAIR(pair));
    } else {
        mvwaddch(
            stdscr, r, c,
            static_cast<chtype>(static_cast<unsigned char>(glyph.ascii)) | a | COLOR_PAIR(pair));
    }
}

void ShowNotice() {
    werase(stdscr);
    wattrset(stdscr, A_NORMAL);
    char text[160];
    std::snprintf(text, sizeof text,
                  "The terminal is %d columns by %d rows. QELEditor needs at least %d by %d: "
                  "please enlarge the window.",
                  g.cols, g.rows, TERM_MIN_COLS, TERM_MIN_ROWS);
    // Wrap the notice at blanks to whatever width there is.
    const int width = g.cols > 0 ? g.cols : 1;
    const int rows = g.rows > 0 ? g.rows : 1;
    const char *p = text;
    for (int row = 0; row < rows && *p != '\0'; row++) {
        int len = static_cast<int>(std::strlen(p));
        if (len > width) {
            len = width;
            while (len > 0 && p[len] != ' ') len--;
            if (len == 0) len = width;
        }
        mvwaddnstr(stdscr, row, 0, p, len);
        p += len;
        while (*p == ' ') p++;
    }
    curs_set(0);
    wnoutrefresh(stdscr);
    doupdate();
}

// Shows the screen image, sending only the cells that changed since the last time.
void Show() {
    if (!g.started) return;
    if (g.small) {
        ShowNotice();
        return;
    }
    const unsigned char *img = ScrImage();
    if (!g.shown_valid) {
        for (int r = 0; r < SCR_ROWS; r++)
            for (int c = 0; c < SCR_COLS; c++)
                DrawCell(r, c, img[r * 160 + c * 2], img[r * 160 + c * 2 + 1]);
    } else {
        static TermRun runs[SCR_ROWS * SCR_COLS / 2 + 1];
        const int n =
            TermChangedRuns(g.shown, img, runs, static_cast<int>(sizeof runs / sizeof runs[0]));
        for (int i = 0; i < n; i++)
            for (int c = runs[i].c0; c <= runs[i].c1; c++)
                DrawCell(runs[i].row, c, img[runs[i].row * 160 + c * 2],
                         img[runs[i].row * 160 + c * 2 + 1]);
    }
    std::memcpy(g.shown, img, SCR_BYTES);
    g.shown_valid = true;

    int row = 0, col = 0, start = 0, stop = 0;
    ScrGetCur(row, col, 0);
    ScrGetStyle(start, stop);
    // The cursor rests just past a full input field at column 80 at most; show it on the
    // last cell then. Bit 5 of the start line hides it, as on the PC.
    if (row < 0) row = 0;
    if (row >= SCR_ROWS) row = SCR_ROWS - 1;
    if (col < 0) col = 0;
    if (col >= SCR_COLS) col = SCR_COLS - 1;
    curs_set((start & 0x20) != 0 ? 0 : 1);
    wmove(stdscr, row, col);
    wnoutrefresh(stdscr);
    doupdate();
}

void ReadSize() {
    winsize ws{};
    if (ioctl(g.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        g.rows = ws.ws_row;
        g.cols = ws.ws_col;
    } else {
        g.rows = LINES;
        g.cols = COLS;
    }
}

// A resize: take the new size and send the whole screen (or the notice) again.
void HandleResize() {
    g_resized = 0;
    ReadSize();
    resize_term(g.rows, g.cols);
    g.small = g.rows < TERM_MIN_ROWS || g.cols < TERM_MIN_COLS;
    g.shown_valid = false;
    wclear(stdscr);  // makes the next update repaint every cell of the terminal
}

[[noreturn]] void TerminalGone() {
    RestoreFromSignal();
    g.fd = -1;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGHUP, &dfl, nullptr);
    raise(SIGHUP);
    _exit(129);
}

// Reads what the terminal has sent (waiting up to timeout ms; -1 for ever) and queues the
// keys it completes; keys typed while the notice is up are dropped. Returns the number
// of keys queued.
int ReadInput(int timeout) {
    pollfd p{g.fd, POLLIN, 0};
    const int r = poll(&p, 1, timeout);
    KeyOut out{};
    if (r < 0) {
        if (errno != EINTR) TerminalGone();
        return 0;
    }
    if (r == 0) {
        KeyDecTick(g.dec, NowMs(), out);
    } else {
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return 0;
        unsigned char buf[256];
        const ssize_t n = read(g.fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        if (n <= 0) TerminalGone();
        const int64_t now = NowMs();
        int queued = 0;
        for (ssize_t i = 0; i < n; i++) {
            KeyDecFeed(g.dec, buf[i], now, out);
            if (!g.small)
                for (int k = 0; k < out.n; k++, queued++) KbdPut(out.key[k]);
            out.n = 0;
        }
        return queued;
    }
    if (g.small) return 0;
    for (int k = 0; k < out.n; k++) KbdPut(out.key[k]);
    return out.n;
}

void Fill(bool wait) {
    if (!g.started) return;
    if (!wait) {
        if (g_resized) HandleResize();
        ReadInput(0);
        return;
    }
    for (;;) {
        if (g_resized) HandleResize();
        Show();
        const int timeout = KeyDecWait(g.dec, NowMs());
        if (ReadInput(timeout) > 0) return;
    }
}

void Delay(int ms) {
    if (!g.started) return;
    const int64_t end = NowMs() + (ms > 0 ? ms : 0);
    for (;;) {
        if (g_resized) HandleResize();
        Show();
        const int64_t left = end - NowMs();
        if (left <= 0) return;
        poll(nullptr, 0, static_cast<int>(left));  // a resize cuts it short to redraw
    }
}

void StopAtExit() { TermStop(); }

bool IsUtf8Locale() {
    const char *cs = nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

void CloseFd() {
    // Standard input and output stay open; /dev/tty and its duplicate are ours to close.
    if (g.own_fd) {
        if (g.out != nullptr) std::fclose(g.out);
        if (g.in != nullptr)
            std::fclose(g.in);
        else if (g.fd >= 0)
            close(g.fd);
    }
    g.in = g.out = nullptr;
    g.fd = -1;
    g.own_fd = false;
}

}  // namespace

int TermStart() {
    if (g.started) return 0;
    std::setlocale(LC_ALL, "");
    g.utf8 = IsUtf8Locale();

    // The terminal: standard input and output when both are one, else /dev/tty.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        g.fd = STDIN_FILENO;
        g.in = stdin;
        g.out = stdout;
    } else {
        g.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (g.fd < 0) {
            std::fprintf(stderr,
                         "qeleditor: no terminal: standard input is not a terminal and "
                         "/dev/tty cannot be opened (%s)\n",
                         std::strerror(errno));
            return 1;
        }
        g.own_fd = true;
        g.in = fdopen(g.fd, "r");
        const int out_fd = g.in != nullptr ? dup(g.fd) : -1;
        g.out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
        if (g.out == nullptr && out_fd >= 0) close(out_fd);
        if (g.in == nullptr || g.out == nullptr) {
            std::fprintf(stderr, "qeleditor: cannot use /dev/tty (%s)\n", std::strerror(errno));
            CloseFd();
            return 1;
        }
    }
    if (tcgetattr(g.fd, &g.saved) != 0) {
        std::fprintf(stderr, "qeleditor: cannot read the terminal's settings (%s)\n",
                     std::strerror(errno));
        CloseFd();
        return 1;
    }

    // Check the terminal type before ncurses takes over, so an unknown or unusable TERM
    // is a message rather than an abort.
    const char *term = std::getenv("TERM");
    int err = 0;
    if (term == nullptr || term[0] == '\0') {
        std::fprintf(stderr,
                     "qeleditor: TERM is not set; set it to the terminal's type (for "
                     "example xterm-256color)\n");
        CloseFd();
        return 1;
    }
    if (setupterm(term, g.fd, &err) != OK) {
        std::fprintf(stderr,
                     "qeleditor: the terminal type \"%s\" is not known here; set TERM to the "
                     "terminal's type (for example xterm-256color)\n",
                     term);
        CloseFd();
        return 1;
    }
    const char *cup = tigetstr(const_cast<char *>("cup"));
    if (cup == nullptr || cup == reinterpret_cast<char *>(-1)) {
        std::fprintf(stderr,
                     "qeleditor: the terminal \"%s\" cannot place the cursor; a full-screen "
                     "terminal is needed\n",
                     term);
        del_curterm(cur_term);
        CloseFd();
        return 1;
    }
    g_restore_len = 0;
    AppendRestore(tigetstr(const_cast<char *>("sgr0")));
    AppendRestore(tigetstr(const_cast<char *>("rmacs")));
    AppendRestore(tigetstr(const_cast<char *>("cnorm")));
    AppendRestore(tigetstr(const_cast<char *>("rmcup")));
    del_curterm(cur_term);

    // Our handlers go in first: ncurses then leaves the ending signals and SIGWINCH alone.
    InstallSignals();
    g.screen = newterm(term, g.out, g.in);
    if (g.screen == nullptr) {
        RemoveSignals();
        std::fprintf(stderr, "qeleditor: cannot start the terminal \"%s\"\n", term);
        CloseFd();
        return 1;
    }
    set_term(g.screen);
    cbreak();  // keeps ISIG: the interrupt key still ends the program
    noecho();
    nonl();
    keypad(stdscr, FALSE);  // raw bytes: the key decoder reads them
    meta(stdscr, TRUE);
    typeahead(-1);
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // No flow control (Ctrl+S would freeze the screen), no CR translation, 8-bit input.
    termios t{};
    if (tcgetattr(g.fd, &t) == 0) {
        t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ISTRIP | INLCR | IGNCR | ICRNL));
        t.c_lflag &= static_cast<tcflag_t>(~IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(g.fd, TCSANOW, &t);
        def_prog_mode();
    }

    // COLORS is known only once colours are started; NO_COLOR keeps them off entirely.
    g.colour = false;
    g.colors = 0;
    if (has_colors() &&
        TermUseColour(tigetnum(const_cast<char *>("colors")), std::getenv("NO_COLOR")) &&
        start_color() == OK) {
        g.colors = COLORS;
        g.colour = TermUseColour(g.colors, nullptr);
    }
    std::memset(g.pair_of, 0, sizeof g.pair_of);
    g.next_pair = 1;

    KeyDecInit(g.dec, TermEscDelay(std::getenv("ESCDELAY")), g.utf8);
    g.started = true;
    ReadSize();
    resize_term(g.rows, g.cols);
    g.small = g.rows < TERM_MIN_ROWS || g.cols < TERM_MIN_COLS;
    g.shown_valid = false;
    wclear(stdscr);

    static bool at_exit = false;
    if (!at_exit) {
        std::atexit(StopAtExit);
        at_exit = true;
    }
    KbdSetFill(Fill);
    ScrSetDelay(Delay);
    return 0;
}

void TermStop() {
    if (!g.started) return;
    g.started = false;
    KbdSetFill(nullptr);
    ScrSetDelay(nullptr);
    curs_set(1);
    endwin();
    tcsetattr(g.fd, TCSANOW, &g.saved);
    delscreen(g.screen);
    g.screen = nullptr;
    RemoveSignals();
    CloseFd();
}
