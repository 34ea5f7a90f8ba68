// The terminal backend: the display's adapter for a real terminal. The control strings
// come from the terminal database of ncursesw (setupterm, tigetstr, tiparm); the screen
// update itself is ours, because the library's update writes a frame in pieces of its own
// small buffer and ends each one by setting the colours back to normal, which the next
// frame then has to send again. Here a frame is gathered in one buffer and sent in one
// write, with the fewest colour changes that the terminal's own strings allow.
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

#include "screen/display.h"

// Only the terminal database of ncursesw is used, not its screen.
#include <curses.h>
#include <term.h>

namespace {

// ---- Control strings -------------------------------------------------------------------

// A control string without its padding ("$<5>"), which no terminal of today needs; empty
// when the terminal has none (or one too long to be a sane entry).
struct Cap {
    char s[256];
    size_t n;
    bool ok() const { return n > 0; }
};

Cap CapOf(const char *value) {
    Cap c{};
    if (value == nullptr || value == reinterpret_cast<char *>(-1)) return c;
    for (const char *p = value; *p != '\0'; p++) {
        if (c.n + 1 >= sizeof c.s) return Cap{};
        if (p[0] == '$' && p[1] == '<') {
            const char *end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        c.s[c.n++] = *p;
    }
    c.s[c.n] = '\0';
    return c;
}

Cap Str(const char *name) { return CapOf(tigetstr(const_cast<char *>(name))); }

struct Caps {
    Cap cup, clear, sgr0, bold, blink, rev, setaf, setab, smacs, rmacs, enacs, civis, cnorm, smcup,
        rmcup, paste_on, paste_off, csr, ind, ri;
    char acs[128];   // terminal character of each line-drawing letter, 0 when none
    bool am_glitch;  // writing the last cell of the screen scrolls it
    bool bce;        // a line that scrolls in is blank in the current background
    bool ansi;       // SGR parameters may be combined into one sequence
    bool ansi_cup;   // the cursor is placed with CSI row ; column H
};

// True when cap with parameter v is exactly want.
bool SendsParam(const Cap &cap, int v, const char *want) {
    if (!cap.ok()) return false;
    const char *s = tiparm(cap.s, v);
    return s != nullptr && std::strcmp(s, want) == 0;
}

bool IsOrNone(const Cap &cap, const char *want) {
    return !cap.ok() || std::strcmp(cap.s, want) == 0;
}

// ---- State -------------------------------------------------------------------------------

struct Term {
    bool started = false;
    int in = -1;   // the terminal's file descriptors
    int out = -1;  // (the same one when it is /dev/tty)
    bool own_fd = false;
    termios saved{};  // the terminal's mode before we took it
    termios raw{};    // the mode we run it in
    bool utf8 = false;
    int colors = 0;  // 0: monochrome
    Caps caps{};
    int rows = 0, cols = 0;
    // What the terminal has been told so far in this frame and before it; -1 unknown.
    int cur_row = -1, cur_col = -1;
    bool look_known = false;
    DispLook look{};
    int look_id = -1;  // the display's id of look, -1 when set otherwise
    int acs_on = -1;
    int cursor_on = -1;
};

Term g;

// The frame being gathered: a full repaint fits several times.
char g_out[64 * 1024];
size_t g_out_len = 0;

// The restore and re-enter strings of the signal handlers, written out in advance so that a
// handler only calls write() and tcsetattr().
char g_leave[256];
size_t g_leave_len = 0;
char g_enter[256];
size_t g_enter_len = 0;
volatile sig_atomic_t g_redraw = 1;  // a resize or a return from a stop: draw anew

// Signals whose default action ends the program and that can be caught: each puts the
// terminal back first. SIGKILL and SIGSTOP cannot be caught.
constexpr int kEndSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGABRT, SIGPIPE,
    SIGALRM,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
constexpr size_t kEndCount = sizeof kEndSignals / sizeof kEndSignals[0];
struct sigaction g_old_end[kEndCount];
struct sigaction g_old_winch, g_old_tstp, g_old_cont;
bool g_tstp_caught = false;
alignas(16) char g_alt_stack[64 * 1024];

void Append(char *buf, size_t &len, size_t size, const Cap &cap) {
    if (!cap.ok() || len + cap.n >= size) return;
    std::memcpy(buf + len, cap.s, cap.n);
    len += cap.n;
}

// Writes all of it, retrying after signals; false when the terminal is gone.
bool WriteAll(int fd, const char *p, size_t left) {
    while (left > 0) {
        const ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= static_cast<size_t>(w);
    }
    return true;
}

// Puts the terminal back from a signal handler: attributes and line drawing off, cursor
// shown, pastes as typed keys again, the normal screen back, and the saved mode.
void RestoreFromSignal() {
    if (g.out < 0) return;
    WriteAll(g.out, g_leave, g_leave_len);
    tcsetattr(g.in, TCSANOW, &g.saved);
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

void OnWinch(int) { g_redraw = 1; }

// Takes the terminal again after a stop: our mode, the alternate screen, pastes marked,
// and everything drawn anew.
void Reenter() {
    if (g.out >= 0) {
        tcsetattr(g.in, TCSANOW, &g.raw);
        WriteAll(g.out, g_enter, g_enter_len);
    }
    g_redraw = 1;
}

void OnTstp(int) {
    // Give the terminal back, stop as the key asked, and come back through SIGCONT.
    const int saved_errno = errno;
    RestoreFromSignal();
    struct sigaction self {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &self);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &self, nullptr);
    // Continued, or not stopped at all (a process group without a shell to continue it
    // ignores the stop): take the terminal again either way.
    Reenter();
    errno = saved_errno;
}

void OnCont(int) {
    const int saved_errno = errno;
    Reenter();
    errno = saved_errno;
}

void Catch(int sig, void (*handler)(int), int flags, struct sigaction *old) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, old);
}

void InstallSignals() {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);
    for (size_t i = 0; i < kEndCount; i++) {
        sigaction(kEndSignals[i], nullptr, &g_old_end[i]);
        // A signal the program was started with ignored (nohup, a background job) stays
        // ignored.
        if (g_old_end[i].sa_handler == SIG_IGN) continue;
        Catch(kEndSignals[i], OnEndSignal, SA_ONSTACK, nullptr);
    }
    // No SA_RESTART: a resize or a return from a stop wakes the poll that waits for keys.
    Catch(SIGWINCH, OnWinch, 0, &g_old_winch);
    sigaction(SIGTSTP, nullptr, &g_old_tstp);
    g_tstp_caught = g_old_tstp.sa_handler != SIG_IGN;  // no job control: stays ignored
    if (g_tstp_caught) Catch(SIGTSTP, OnTstp, 0, nullptr);
    Catch(SIGCONT, OnCont, 0, &g_old_cont);
}

void RemoveSignals() {
    for (size_t i = 0; i < kEndCount; i++) sigaction(kEndSignals[i], &g_old_end[i], nullptr);
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    if (g_tstp_caught) sigaction(SIGTSTP, &g_old_tstp, nullptr);
    sigaction(SIGCONT, &g_old_cont, nullptr);
}

[[noreturn]] void TerminalGone() {
    RestoreFromSignal();
    g.out = -1;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGHUP, &dfl, nullptr);
    raise(SIGHUP);
    _exit(129);
}

// ---- The frame -----------------------------------------------------------------------

void Flush() {
    if (g_out_len == 0) return;
    const size_t n = g_out_len;
    g_out_len = 0;
    if (!WriteAll(g.out, g_out, n)) TerminalGone();
}

void Emit(const char *s, size_t n) {
    if (g_out_len + n > sizeof g_out) Flush();
    if (n > sizeof g_out) n = sizeof g_out;
    std::memcpy(g_out + g_out_len, s, n);
    g_out_len += n;
}

void EmitByte(char c) {
    if (g_out_len + 1 > sizeof g_out) Flush();
    g_out[g_out_len++] = c;
}

// Appends the decimal digits of v (0 or more).
void EmitNumber(int v) {
    char d[12];
    int n = 0;
    do {
        d[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 11);
    while (n > 0) EmitByte(d[--n]);
}

void Emit(const Cap &cap) { Emit(cap.s, cap.n); }

void EmitParam(const Cap &cap, int a, int b) {
    if (!cap.ok()) return;
    const char *s = tiparm(cap.s, a, b);
    if (s != nullptr) Emit(s, std::strlen(s));
}

// The last string a control string gave for two parameters: a list that scrolls sends
// the same scroll region, and the same full-screen region after it, at every step, and
// working them out through the terminal database each time costs more than the rest of
// the step.
struct ParamMemo {
    const Cap *cap = nullptr;
    int a = 0, b = 0;
    char s[64] = {};
    size_t n = 0;
};

void EmitParam(const Cap &cap, int a, int b, ParamMemo &memo) {
    if (!cap.ok()) return;
    if (memo.cap != &cap || memo.a != a || memo.b != b) {
        const char *s = tiparm(cap.s, a, b);
        if (s == nullptr) return;
        const size_t n = std::strlen(s);
        if (n >= sizeof memo.s) {
            memo.cap = nullptr;
            Emit(s, n);
            return;
        }
        memo.cap = &cap;
        memo.a = a;
        memo.b = b;
        memo.n = n;
        std::memcpy(memo.s, s, n);
    }
    Emit(memo.s, memo.n);
}

// The scroll region of a list's step and the full screen's region that follows it.
ParamMemo g_region_memo, g_full_memo;

void MoveTo(int row, int col) {
    if (row == g.cur_row && col == g.cur_col) return;
    if (g.caps.ansi_cup) {
        Emit("\x1b[", 2);
        EmitNumber(row + 1);
        EmitByte(';');
        EmitNumber(col + 1);
        EmitByte('H');
    } else {
        EmitParam(g.caps.cup, row, col);
    }
    g.cur_row = row;
    g.cur_col = col;
}

// Appends one SGR parameter (0 to 107) to the sequence begun in p, after a ';' unless it
// is the first; by hand, as this runs for every change of colour in a frame.
void AddAnsi(char *p, size_t &n, int v) {
    if (n > 2) p[n++] = ';';
    if (v >= 100) p[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) p[n++] = static_cast<char>('0' + v / 10 % 10);
    p[n++] = static_cast<char>('0' + v % 10);
}

// Colour parameter of SGR: 30-37 / 90-97 for text, 40-47 / 100-107 for the background.
int AnsiColour(int colour, bool background) {
    const int base = background ? 40 : 30;
    return colour < 8 ? base + colour : base + 60 + colour - 8;
}

// Switches the terminal to look l, sending only what differs from the current look.
bool SameLook(const DispLook &a, const DispLook &b) {
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink &&
           a.reverse == b.reverse;
}

void SetLook(const DispLook &l) {
    const DispLook &c = g.look;
    if (g.look_known && SameLook(c, l)) return;
    const bool reset = !g.look_known || (c.bold && !l.bold) || (c.blink && !l.blink) ||
                       (c.reverse && !l.reverse) || (c.fg >= 0 && l.fg < 0) ||
                       (c.bg >= 0 && l.bg < 0);
    if (g.caps.ansi) {
        char p[48] = "\x1b[";
        size_t n = 2;
        if (reset) AddAnsi(p, n, 0);
        if (l.bold && (reset || !c.bold)) AddAnsi(p, n, 1);
        if (l.blink && (reset || !c.blink)) AddAnsi(p, n, 5);
        if (l.reverse && (reset || !c.reverse)) AddAnsi(p, n, 7);
        if (l.fg >= 0 && (reset || c.fg != l.fg)) AddAnsi(p, n, AnsiColour(l.fg, false));
        if (l.bg >= 0 && (reset || c.bg != l.bg)) AddAnsi(p, n, AnsiColour(l.bg, true));
        p[n++] = 'm';
        Emit(p, n);
    } else {
        Emit(g.caps.sgr0);
        g.acs_on = -1;  // some terminals leave the line-drawing set with their reset
        if (l.bold) Emit(g.caps.bold);
        if (l.blink) Emit(g.caps.blink);
        if (l.reverse) Emit(g.caps.rev);
        if (l.fg >= 0) EmitParam(g.caps.setaf, l.fg, 0);
        if (l.bg >= 0) EmitParam(g.caps.setab, l.bg, 0);
    }
    g.look = l;
    g.look_known = true;
    g.look_id = -1;  // a caller that knows the id sets it after
}

void SetAcs(bool on) {
    if (g.acs_on == (on ? 1 : 0)) return;
    Emit(on ? g.caps.smacs : g.caps.rmacs);
    g.acs_on = on ? 1 : 0;
}

void EmitUtf8(char32_t u) {
    char b[4];
    size_t n = 0;
    if (u < 0x80) {
        b[n++] = static_cast<char>(u);
    } else if (u < 0x800) {
        b[n++] = static_cast<char>(0xC0 | (u >> 6));
        b[n++] = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        b[n++] = static_cast<char>(0xE0 | (u >> 12));
        b[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        b[n++] = static_cast<char>(0xF0 | (u >> 18));
        b[n++] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        b[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (u & 0x3F));
    }
    Emit(b, n);
}

// ---- The adapter ---------------------------------------------------------------------

void Put(int row, int col, const DispCell *cells, int n) {
    if (row < 0 || row >= g.rows || col < 0) return;
    if (n > g.cols - col) n = g.cols - col;
    // Where writing the terminal's last cell would scroll it, that cell stays as it is.
    if (g.caps.am_glitch && row == g.rows - 1 && col + n >= g.cols) n = g.cols - 1 - col;
    if (n <= 0) return;
    MoveTo(row, col);
    for (int i = 0; i < n; i++) {
        const DispCell &cell = cells[i];
        if (cell.look_id != g.look_id) {
            if (!g.look_known || !SameLook(g.look, cell.look)) SetLook(cell.look);
            g.look_id = cell.look_id;
        }
        const DispGlyph &gl = cell.glyph;
        if (gl.wide != 0) {
            // The characters of a run with one look, straight into the frame.
            if (g_out_len + 4 * static_cast<size_t>(n - i) > sizeof g_out) Flush();
            int j = i;
            for (; j < n && cells[j].glyph.wide != 0 && cells[j].look_id == g.look_id; j++) {
                const char32_t u = cells[j].glyph.wide;
                if (u < 0x80)
                    g_out[g_out_len++] = static_cast<char>(u);
                else
                    EmitUtf8(u);
            }
            i = j - 1;
        } else {
            const unsigned char acs =
                gl.acs > 0 ? static_cast<unsigned char>(g.caps.acs[gl.acs & 0x7F]) : 0;
            if (acs != 0) {
                SetAcs(true);
                Emit(reinterpret_cast<const char *>(&acs), 1);
            } else {
                if (g.acs_on != 0 && g.caps.rmacs.ok()) SetAcs(false);
                const char c = gl.ascii != 0 ? gl.ascii : ' ';
                Emit(&c, 1);
            }
        }
    }
    g.cur_col = col + n;
    if (g.cur_col >= g.cols) g.cur_row = g.cur_col = -1;  // where it wraps is unsure
}

int Scroll(int top, int bot, int n, const DispLook &blank) {
    const Caps &c = g.caps;
    if (!c.csr.ok() || top < 0 || bot >= g.rows || top >= bot) return 0;
    if (n > 0 ? !c.ind.ok() : !c.ri.ok()) return 0;
    SetLook(blank);
    EmitParam(c.csr, top, bot, g_region_memo);
    g.cur_row = g.cur_col = -1;  // many terminals home the cursor with a new region
    MoveTo(n > 0 ? bot : top, 0);
    Emit(n > 0 ? c.ind : c.ri);
    EmitParam(c.csr, 0, g.rows - 1, g_full_memo);
    g.cur_row = g.cur_col = -1;
    return c.bce ? 1 : 2;
}

void Clear() {
    // In the terminal's own colours: what lies beyond the 80x25 screen shows as the rest of
    // the terminal does.
    if (g.caps.ansi)
        Emit("\x1b[0m", 4);
    else
        Emit(g.caps.sgr0);
    if (g.caps.clear.ok()) Emit(g.caps.clear);
    g.look_known = false;
    g.look_id = -1;
    g.acs_on = -1;
    g.cursor_on = -1;
    g.cur_row = g.cur_col = -1;
}

void Show(int row, int col, bool visible) {
    if (visible) {
        MoveTo(row, col);
        if (g.cursor_on != 1) Emit(g.caps.cnorm);
        g.cursor_on = 1;
    } else if (g.cursor_on != 0) {
        Emit(g.caps.civis);
        g.cursor_on = 0;
    }
    Flush();
}

int Read(unsigned char *buf, int max, int timeout) {
    if (g_redraw) return 0;  // draw anew first
    if (max <= 0) {
        poll(nullptr, 0, timeout);
        return 0;
    }
    pollfd p{g.in, POLLIN, 0};
    const int r = poll(&p, 1, timeout);
    if (r < 0) {
        if (errno != EINTR) TerminalGone();
        return 0;
    }
    if (r == 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return 0;
    const ssize_t n = read(g.in, buf, static_cast<size_t>(max));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n <= 0) TerminalGone();
    return static_cast<int>(n);
}

bool Size(int &rows, int &cols) {
    if (!g_redraw) return false;
    g_redraw = 0;
    winsize ws{};
    if (ioctl(g.out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        g.rows = ws.ws_row;
        g.cols = ws.ws_col;
    } else {
        const int l = tigetnum(const_cast<char *>("lines"));
        const int c = tigetnum(const_cast<char *>("cols"));
        g.rows = l > 0 ? l : 25;
        g.cols = c > 0 ? c : 80;
    }
    rows = g.rows;
    cols = g.cols;
    return true;
}

// The loaded entry's key strings (see TermEntryKeys).
int LoadKeys(KeyDecString *keys, int max) {
    int n = 0;
    for (int i = 0; i < KEYDEC_NCAPS && n < max; i++) {
        const char *s = tigetstr(const_cast<char *>(KEYDEC_CAPS[i].name));
        if (s == nullptr || s == reinterpret_cast<char *>(-1)) continue;
        const size_t len = std::strlen(s);
        if (len == 0 || len >= sizeof keys[n].seq) continue;
        std::memcpy(keys[n].seq, s, len);
        keys[n].len = static_cast<int>(len);
        keys[n].key = KEYDEC_CAPS[i].key;
        n++;
    }
    return n;
}

KeyDecString g_keys[KEYDEC_MAX_STRINGS];

constexpr DispAdapter kAdapter = {Put, Scroll, Clear, Show, Read, Size};

// ---- Start and stop --------------------------------------------------------------------

void StopAtExit() { TermStop(); }

bool IsUtf8Locale() {
    const char *cs = nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

void CloseFd() {
    // Standard input and output stay open; /dev/tty is ours to close.
    if (g.own_fd && g.in >= 0) close(g.in);
    g.in = g.out = -1;
    g.own_fd = false;
}

// Reads the terminal's control strings and decides how colours are sent.
void LoadCaps() {
    Caps &c = g.caps;
    c = Caps{};
    g_region_memo = g_full_memo = ParamMemo{};
    c.cup = Str("cup");
    c.clear = Str("clear");
    c.sgr0 = Str("sgr0");
    c.bold = Str("bold");
    c.blink = Str("blink");
    c.rev = Str("rev");
    c.setaf = Str("setaf");
    c.setab = Str("setab");
    c.smacs = Str("smacs");
    c.rmacs = Str("rmacs");
    c.enacs = Str("enacs");
    c.civis = Str("civis");
    c.cnorm = Str("cnorm");
    c.smcup = Str("smcup");
    c.rmcup = Str("rmcup");
    c.csr = Str("csr");
    c.ind = Str("ind");
    c.ri = Str("ri");
    c.bce = tigetflag(const_cast<char *>("bce")) > 0;
    // Bracketed paste, where the terminal's entry says it has it.
    c.paste_on = Str("BE");
    c.paste_off = Str("BD");
    if (!c.paste_on.ok() || !c.paste_off.ok()) c.paste_on = c.paste_off = Cap{};
    const Cap acsc = Str("acsc");
    if (c.smacs.ok())
        for (size_t i = 0; i + 1 < acsc.n; i += 2) c.acs[acsc.s[i] & 0x7F] = acsc.s[i + 1];
    c.am_glitch =
        tigetflag(const_cast<char *>("am")) > 0 && tigetflag(const_cast<char *>("xenl")) <= 0;

    const int colors = tigetnum(const_cast<char *>("colors"));
    g.colors =
        DispUseColour(colors, std::getenv("NO_COLOR")) && c.setaf.ok() && c.setab.ok() ? colors : 0;
    // One combined SGR where the terminal speaks plain ANSI for what is used.
    bool ansi = IsOrNone(c.bold, "\x1b[1m") && IsOrNone(c.blink, "\x1b[5m") &&
                IsOrNone(c.rev, "\x1b[7m") && (g.colors > 0 || c.rev.ok() || c.bold.ok());
    if (g.colors > 0)
        ansi = ansi && SendsParam(c.setaf, 1, "\x1b[31m") && SendsParam(c.setab, 1, "\x1b[41m") &&
               (g.colors < 16 ||
                (SendsParam(c.setaf, 9, "\x1b[91m") && SendsParam(c.setab, 9, "\x1b[101m")));
    c.ansi = ansi;
    c.ansi_cup = std::strcmp(c.cup.s, "\x1b[%i%p1%d;%p2%dH") == 0;
    // Many entries of terminals that have bracketed paste do not say so; terminals of the
    // ANSI family that lack it ignore the private mode, so it is asked for there too.
    if (!c.paste_on.ok() && c.ansi_cup) {
        c.paste_on = CapOf("\x1b[?2004h");
        c.paste_off = CapOf("\x1b[?2004l");
    }

    // Leaving: attributes and line drawing off, cursor shown, pastes off, normal screen.
    g_leave_len = 0;
    Append(g_leave, g_leave_len, sizeof g_leave, c.sgr0);
    Append(g_leave, g_leave_len, sizeof g_leave, c.rmacs);
    Append(g_leave, g_leave_len, sizeof g_leave, c.cnorm);
    Append(g_leave, g_leave_len, sizeof g_leave, c.paste_off);
    Append(g_leave, g_leave_len, sizeof g_leave, c.rmcup.ok() ? c.rmcup : c.clear);
    g_enter_len = 0;
    Append(g_enter, g_enter_len, sizeof g_enter, c.smcup);
    Append(g_enter, g_enter_len, sizeof g_enter, c.enacs);
    Append(g_enter, g_enter_len, sizeof g_enter, c.paste_on);
}

}  // namespace

int TermStart() {
    if (g.started) return 0;
    std::setlocale(LC_ALL, "");
    g.utf8 = IsUtf8Locale();

    // The terminal: standard input and output when both are one, else /dev/tty.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        g.in = STDIN_FILENO;
        g.out = STDOUT_FILENO;
    } else {
        g.in = g.out = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (g.in < 0) {
            std::fprintf(stderr,
                         "qeleditor: no terminal: standard input is not a terminal and "
                         "/dev/tty cannot be opened (%s)\n",
                         std::strerror(errno));
            return 1;
        }
        g.own_fd = true;
    }
    if (tcgetattr(g.in, &g.saved) != 0) {
        std::fprintf(stderr, "qeleditor: cannot read the terminal's settings (%s)\n",
                     std::strerror(errno));
        CloseFd();
        return 1;
    }

    const char *term = std::getenv("TERM");
    int err = 0;
    if (term == nullptr || term[0] == '\0') {
        std::fprintf(stderr,
                     "qeleditor: TERM is not set; set it to the terminal's type (for "
                     "example xterm-256color)\n");
        CloseFd();
        return 1;
    }
    if (setupterm(term, g.out, &err) != OK) {
        std::fprintf(stderr,
                     "qeleditor: the terminal type \"%s\" is not known here; set TERM to the "
                     "terminal's type (for example xterm-256color)\n",
                     term);
        CloseFd();
        return 1;
    }
    LoadCaps();
    if (!g.caps.cup.ok()) {
        std::fprintf(stderr,
                     "qeleditor: the terminal \"%s\" cannot place the cursor; a full-screen "
                     "terminal is needed\n",
                     term);
        del_curterm(cur_term);
        CloseFd();
        return 1;
    }

    // Keys one at a time without echo; the interrupt key still ends the program. No flow
    // control (Ctrl+S would freeze the screen), no CR translation, 8-bit input.
    g.raw = g.saved;
    g.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    g.raw.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ISTRIP | INLCR | IGNCR | ICRNL));
    g.raw.c_cc[VMIN] = 1;
    g.raw.c_cc[VTIME] = 0;

    InstallSignals();
    tcsetattr(g.in, TCSANOW, &g.raw);
    g.look_known = false;
    g.look_id = -1;
    g.acs_on = g.cursor_on = -1;
    g.cur_row = g.cur_col = -1;
    g_out_len = 0;
    Emit(g_enter, g_enter_len);
    g_redraw = 1;
    g.started = true;

    static bool at_exit = false;
    if (!at_exit) {
        std::atexit(StopAtExit);
        at_exit = true;
    }
    const int nkeys = LoadKeys(g_keys, KEYDEC_MAX_STRINGS);
    DispStart(kAdapter, {g.utf8, g.colors, DispEscDelay(std::getenv("ESCDELAY")), g_keys, nkeys});
    return 0;
}

void TermStop() {
    if (!g.started) return;
    g.started = false;
    DispStop();
    Flush();
    WriteAll(g.out, g_leave, g_leave_len);
    tcsetattr(g.in, TCSANOW, &g.saved);
    RemoveSignals();
    del_curterm(cur_term);
    CloseFd();
}

int TermEntryKeys(const char *name, KeyDecString *keys, int max) {
    if (g.started) return -1;  // the running terminal's entry stays loaded
    int err = 0;
    if (setupterm(name, STDERR_FILENO, &err) != OK) {
        // A hard-copy or generic type is loaded all the same.
        if (cur_term != nullptr) del_curterm(cur_term);
        return -1;
    }
    const char *cup = tigetstr(const_cast<char *>("cup"));
    int n = -1;
    if (cup != nullptr && cup != reinterpret_cast<char *>(-1)) n = LoadKeys(keys, max);
    del_curterm(cur_term);
    return n;
}
