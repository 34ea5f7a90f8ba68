// The terminal backend: the display's adapter for a real terminal. The control strings
// come from the terminal database of ncursesw (setupterm, tigetstr, tiparm); the screen
// update itself is ours, because the library's update writes a frame in pieces of its own
// small buffer and ends each one by setting the colours back to normal, which the next
// frame then has to send again. Here a frame is gathered in one buffer and sent in one
// write, with the fewest colour changes that the terminal's own strings allow.
#include "screen/term.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/cp437.h"
#include "screen/display.h"
#include "screen/fdio.h"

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

// A control string of one number. Where it is the plain CSI form (CSI n final, n the value
// or one more), it is written by hand: the cursor moves of a frame are reckoned with it
// several times each.
struct NumCap {
    Cap cap;
    char final = 0;  // 0: through the terminal database
    int add = 0;
    bool ok() const { return cap.ok(); }
};

// How the highlight (reverse video on the PC) is shown, best first.
enum Highlight { kHlSmso, kHlRev, kHlBold, kHlSmul, kHlMarker };

struct Caps {
    Cap cup, clear, sgr0, bold, dim, blink, hl, setaf, setab, smacs, rmacs, enacs, civis, cnorm,
        smcup, rmcup, paste_on, paste_off, csr, ind, ri, el, cr, cud1, cuu1, cub1, cuf1;
    NumCap ech, hpa, vpa, cuf;
    char acs[128];   // terminal character of each line-drawing letter, 0 when none
    bool am_glitch;  // writing the last cell of the screen scrolls it
    bool bce;        // erased and scrolled-in cells take the current background
    bool rep;        // ANSI REP: a character, then CSI n b repeats it n more times
    bool nl_home;    // cud1 is a newline that the line discipline sends as CR LF
    Highlight highlight;
    // The SGR parameter of each attribute where its string is plain CSI n m (0: it is not)
    int p_bold, p_dim, p_blink, p_hl;
    bool ansi;      // SGR parameters may be combined into one sequence
    bool ansi_cup;  // the cursor is placed with CSI row ; column H
};

// True when cap with parameter v is exactly want.
bool SendsParam(const Cap &cap, int v, const char *want) {
    if (!cap.ok()) return false;
    const char *s = tiparm(cap.s, v);
    return s != nullptr && std::strcmp(s, want) == 0;
}

// The parameter n of a string that is exactly CSI n m; 0 otherwise.
int SgrParam(const Cap &cap) {
    if (cap.n < 4 || cap.s[0] != '\x1b' || cap.s[1] != '[' || cap.s[cap.n - 1] != 'm') return 0;
    int v = 0;
    for (size_t i = 2; i + 1 < cap.n; i++) {
        if (cap.s[i] < '0' || cap.s[i] > '9' || v > 100) return 0;
        v = v * 10 + (cap.s[i] - '0');
    }
    return v;
}

NumCap NumOf(const char *name) {
    NumCap c;
    c.cap = Str(name);
    if (!c.cap.ok()) return c;
    for (int add = 0; add <= 1; add++) {
        const char *a = tiparm(c.cap.s, 4);
        if (a == nullptr) return c;
        const size_t n = std::strlen(a);
        char want[16];
        if (n < 4 || n >= sizeof want) return c;
        const char final = a[n - 1];
        std::snprintf(want, sizeof want, "\x1b[%d%c", 4 + add, final);
        if (std::strcmp(a, want) != 0) continue;
        std::snprintf(want, sizeof want, "\x1b[%d%c", 117 + add, final);
        if (!SendsParam(c.cap, 117, want)) continue;
        c.final = final;
        c.add = add;
        return c;
    }
    return c;
}

// ---- What the terminal is told ---------------------------------------------------------

// On a slow line: keys that come within this of each other are still coming (a held key),
// and a frame waits for them no longer than the second figure.
constexpr int64_t kKeysComingMs = 60;
constexpr int64_t kLongestHoldMs = 2000;

// One terminal being drawn on: its strings, size, what it has been told so far, and the
// frame being gathered (a full repaint fits several times), written to fd or, for the
// tests, appended to sink.
struct Out {
    Caps caps{};
    bool utf8 = false;
    int colors = 0;  // 0: monochrome
    int rows = 0, cols = 0;
    int fd = -1;
    std::string *sink = nullptr;
    // What the terminal has been told so far in this frame and before it; -1 unknown.
    int cur_row = -1, cur_col = -1;
    bool look_known = false;
    DispLook look{};
    int look_id = -1;  // the display's id of look, -1 when set otherwise
    int acs_on = -1;
    int cursor_on = -1;
    char buf[64 * 1024];
    size_t len = 0;
    // A slow line: its bytes a second (0: a fast one), and the last frame's size and time.
    int line_bytes_per_s = 0;
    size_t last_write_bytes = 0;
    int64_t last_write_ms = 0;
    int64_t last_input_ms = 0;  // when the terminal last sent bytes
    // The last scroll region of a list's step and the full screen's region after it: a list
    // that scrolls sends both at every step, and working them out through the terminal
    // database each time costs more than the rest of the step.
    struct Memo {
        const Cap *cap = nullptr;
        int a = 0, b = 0;
        char s[64] = {};
        size_t n = 0;
    } region, full;
};

struct Term {
    bool started = false;
    int in = -1;   // the terminal's file descriptors
    int out = -1;  // (the same one when it is /dev/tty)
    bool own_fd = false;
    termios saved{};  // the terminal's mode before we took it
    termios raw{};    // the mode we run it in
    bool utf8 = false;
    Out draw;
};

Term g;

// The restore and re-enter strings of the signal handlers, written out in advance so that a
// handler only calls write() and tcsetattr().
char g_leave[256];
size_t g_leave_len = 0;
char g_enter[256];
size_t g_enter_len = 0;
volatile sig_atomic_t g_redraw = 1;  // a resize or a return from a stop: draw anew

// The signals whose default action does not end the program: those it ignores (SIGCHLD,
// SIGURG, SIGWINCH), continues on (SIGCONT) or stops on (SIGTSTP, SIGTTIN, SIGTTOU,
// SIGSTOP), and SIGKILL, which cannot be caught. Every other signal up to SIGRTMAX, the
// real-time ones included, ends it by default, and each of those puts the terminal back
// first.
constexpr int kNotEnding[] = {SIGCHLD, SIGURG,  SIGWINCH, SIGCONT, SIGTSTP,
                              SIGTTIN, SIGTTOU, SIGSTOP,  SIGKILL};

// How an ending signal is held while the terminal is ours: left as it was (ignored, or
// the C library's own), caught through sigaction, or caught below the C library (see
// CatchReserved).
enum Held : unsigned char { kLeft, kCaught, kReserved };
Held g_held[NSIG];
struct sigaction g_old[NSIG];  // what a caught signal did before
struct sigaction g_old_winch, g_old_tstp, g_old_cont;
bool g_tstp_caught = false;
alignas(16) char g_alt_stack[64 * 1024];

void Append(char *buf, size_t &len, size_t size, const Cap &cap) {
    if (!cap.ok() || len + cap.n >= size) return;
    std::memcpy(buf + len, cap.s, cap.n);
    len += cap.n;
}

// Puts the terminal back from a signal handler: attributes and line drawing off, cursor
// shown, pastes as typed keys again, the normal screen back, and the saved mode.
void RestoreFromSignal() {
    if (g.out < 0) return;
    WriteAll(g.out, g_leave, g_leave_len);
    tcsetattr(g.in, TCSANOW, &g.saved);
}

// ---- The signals the C library keeps ----------------------------------------------------
//
// glibc keeps the first real-time signals (32 and 33) for its threads: its sigaction
// refuses them, its sigprocmask leaves them out, SIGRTMIN counts from after them, and until
// the library needs one (a thread cancelled, an id changed in a threaded program) its
// default action stands, so one sent from outside ends the program like any real-time
// signal. They are caught through the kernel's own call instead, with the return path the
// library gives the handlers it installs, copied from one of ours.
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define QEL_KERNEL_SIGNALS 1
// The kernel's record of a signal's action, as rt_sigaction takes it on these machines.
struct KernelAction {
    void (*handler)(int, siginfo_t *, void *);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;  // bit sig - 1 for each signal held while the handler runs
};

bool KernelSigaction(int sig, const KernelAction *set, KernelAction *get) {
    return syscall(SYS_rt_sigaction, sig, set, get, sizeof(uint64_t)) == 0;
}

uint64_t KernelBit(int sig) { return uint64_t{1} << (sig - 1); }

// Holds (how SIG_BLOCK) or sets the kernel's signal mask, the kept signals included.
void KernelMask(int how, const uint64_t *set, uint64_t *old) {
    syscall(SYS_rt_sigprocmask, how, set, old, sizeof(uint64_t));
}
#endif

// Ends the program the way sig would have ended it had we not been here: its default
// action, taken from within its handler (which holds every signal).
void EndBy(int sig) {
#ifdef QEL_KERNEL_SIGNALS
    if (g_held[sig] == kReserved) {
        const KernelAction dfl{};
        KernelSigaction(sig, &dfl, nullptr);
        kill(getpid(), sig);  // raise() refuses the kept signals
        const uint64_t bit = KernelBit(sig);
        KernelMask(SIG_UNBLOCK, &bit, nullptr);
        return;
    }
#endif
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void OnEndSignal(int sig, siginfo_t *info, void *context) {
    const int saved_errno = errno;
    RestoreFromSignal();
    // A handler that was there before ours (a sanitizer's report of a fault) runs next, now
    // that its report lands on the normal screen; should it return, the signal ends us.
    const struct sigaction &old = g_old[sig];
    if (g_held[sig] == kCaught) {
        if ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction != nullptr)
            old.sa_sigaction(sig, info, context);
        else if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler != SIG_DFL &&
                 old.sa_handler != SIG_IGN)
            old.sa_handler(sig);
    }
    EndBy(sig);
    errno = saved_errno;
}

bool IsOurs(const struct sigaction &sa) {
    return (sa.sa_flags & SA_SIGINFO) != 0 && sa.sa_sigaction == OnEndSignal;
}

// Catches a signal the C library keeps, where it still has its default action; false where
// that cannot be done here.
bool CatchReserved(int sig) {
#ifdef QEL_KERNEL_SIGNALS
    KernelAction now{}, model{};
    if (!KernelSigaction(sig, nullptr, &now) || now.handler != nullptr) return false;
    // SIGWINCH's handler is ours, installed through the library with no flags of our own.
    if (!KernelSigaction(SIGWINCH, nullptr, &model) || model.handler == nullptr) return false;
    KernelAction ka = model;
    ka.handler = OnEndSignal;
    ka.flags = model.flags | SA_SIGINFO | SA_ONSTACK;
    ka.mask = ~uint64_t{0};
    return KernelSigaction(sig, &ka, nullptr);
#else
    (void)sig;
    return false;
#endif
}

void UncatchReserved(int sig) {
#ifdef QEL_KERNEL_SIGNALS
    KernelAction now{};
    const KernelAction dfl{};
    if (KernelSigaction(sig, nullptr, &now) && now.handler == OnEndSignal)
        KernelSigaction(sig, &dfl, nullptr);
#else
    (void)sig;
#endif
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
    // Give the terminal back, stop as the key asked, and come back through SIGCONT. Every
    // other signal is held while this runs, and the stop itself only while the stop is
    // the default: stops and continues sent in a burst are taken one after another, never
    // one inside the other (which would grow the stack with each).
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
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stopped here
    sigprocmask(SIG_BLOCK, &set, nullptr);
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

// Installs handler for sig, every other signal held while it runs; old: what sig did
// before (may be null).
void Catch(int sig, void (*handler)(int), int flags, struct sigaction *old) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, old);
}

bool Ends(int sig) {
    for (const int s : kNotEnding)
        if (s == sig) return false;
    return true;
}

void InstallSignals() {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);
    // No SA_RESTART: a resize or a return from a stop wakes the poll that waits for keys.
    // SIGWINCH first: the kept signals take its return path (CatchReserved).
    Catch(SIGWINCH, OnWinch, 0, &g_old_winch);
    for (int sig = 1; sig <= SIGRTMAX && sig < NSIG; sig++) {
        g_held[sig] = kLeft;
        if (!Ends(sig)) continue;
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0) {
            if (errno == EINVAL && CatchReserved(sig)) g_held[sig] = kReserved;
            continue;
        }
        // A signal the program was started with ignored (nohup, a background job) stays
        // ignored. Ours still there from an earlier start keeps what it had before.
        if (now.sa_handler == SIG_IGN && (now.sa_flags & SA_SIGINFO) == 0) continue;
        if (!IsOurs(now)) g_old[sig] = now;
        // Every other signal held while it runs: a continue cannot take the terminal again
        // between its being given back and the end.
        struct sigaction sa {};
        sa.sa_sigaction = OnEndSignal;
        sigfillset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        if (sigaction(sig, &sa, nullptr) == 0) g_held[sig] = kCaught;
    }
    sigaction(SIGTSTP, nullptr, &g_old_tstp);
    g_tstp_caught = g_old_tstp.sa_handler != SIG_IGN;  // no job control: stays ignored
    if (g_tstp_caught) Catch(SIGTSTP, OnTstp, 0, nullptr);
    Catch(SIGCONT, OnCont, 0, &g_old_cont);
}

// Holds every signal we catch, or lets them go again (old: the mask from before).
void HoldSignals(bool hold, uint64_t *old) {
#ifdef QEL_KERNEL_SIGNALS
    if (!hold) {
        KernelMask(SIG_SETMASK, old, nullptr);
        return;
    }
    uint64_t set = KernelBit(SIGWINCH) | KernelBit(SIGTSTP) | KernelBit(SIGCONT);
    for (int sig = 1; sig < NSIG; sig++)
        if (g_held[sig] != kLeft) set |= KernelBit(sig);
    KernelMask(SIG_BLOCK, &set, old);
#else
    static sigset_t before;
    (void)old;
    if (!hold) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    for (int sig = 1; sig < NSIG; sig++)
        if (g_held[sig] != kLeft) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &before);
#endif
}

void RemoveSignals() {
    for (int sig = 1; sig < NSIG; sig++) {
        if (g_held[sig] == kCaught) {
            // Only ours is put back: code that takes a signal for a moment of its own (a
            // store through a file mapping watching for SIGBUS) puts back what it found.
            struct sigaction now {};
            if (sigaction(sig, nullptr, &now) == 0 && IsOurs(now))
                sigaction(sig, &g_old[sig], nullptr);
        } else if (g_held[sig] == kReserved) {
            UncatchReserved(sig);
        }
        g_held[sig] = kLeft;
    }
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

void Flush(Out &o) {
    if (o.len == 0) return;
    const size_t n = o.len;
    o.len = 0;
    if (o.sink != nullptr) {
        o.sink->append(o.buf, n);
        return;
    }
    if (WriteAll(o.fd, o.buf, n) != 0) TerminalGone();
    if (o.line_bytes_per_s > 0) {
        // What the line had not yet sent of the frame before is still ahead of this one.
        const int64_t now = DispNowMs();
        const int64_t sent = (now - o.last_write_ms) * o.line_bytes_per_s / 1000;
        const int64_t left = static_cast<int64_t>(o.last_write_bytes) - sent;
        o.last_write_bytes = n + static_cast<size_t>(left > 0 ? left : 0);
        o.last_write_ms = now;
    }
}

void Emit(Out &o, const char *s, size_t n) {
    if (o.len + n > sizeof o.buf) Flush(o);
    if (n > sizeof o.buf) n = sizeof o.buf;
    std::memcpy(o.buf + o.len, s, n);
    o.len += n;
}

void EmitByte(Out &o, char c) {
    if (o.len + 1 > sizeof o.buf) Flush(o);
    o.buf[o.len++] = c;
}

void Emit(Out &o, const Cap &cap) { Emit(o, cap.s, cap.n); }

int Digits(int v) { return v >= 100 ? 3 : (v >= 10 ? 2 : 1); }

// Appends the decimal digits of v (0 or more).
void EmitNumber(Out &o, int v) {
    char d[12];
    int n = 0;
    do {
        d[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 11);
    while (n > 0) EmitByte(o, d[--n]);
}

void EmitParam(Out &o, const Cap &cap, int a, int b) {
    if (!cap.ok()) return;
    const char *s = tiparm(cap.s, a, b);
    if (s != nullptr) Emit(o, s, std::strlen(s));
}

void EmitParam(Out &o, const Cap &cap, int a, int b, Out::Memo &memo) {
    if (!cap.ok()) return;
    if (memo.cap != &cap || memo.a != a || memo.b != b) {
        const char *s = tiparm(cap.s, a, b);
        if (s == nullptr) return;
        const size_t n = std::strlen(s);
        if (n >= sizeof memo.s) {
            memo.cap = nullptr;
            Emit(o, s, n);
            return;
        }
        memo.cap = &cap;
        memo.a = a;
        memo.b = b;
        memo.n = n;
        std::memcpy(memo.s, s, n);
    }
    Emit(o, memo.s, memo.n);
}

// The bytes of a one-number string for v, and the string itself.
int NumCost(const NumCap &c, int v) {
    if (!c.ok()) return 1 << 20;
    if (c.final != 0) return 3 + Digits(v + c.add);
    const char *s = tiparm(c.cap.s, v);
    return s == nullptr ? 1 << 20 : static_cast<int>(std::strlen(s));
}

void EmitNum(Out &o, const NumCap &c, int v) {
    if (c.final == 0) {
        EmitParam(o, c.cap, v, 0);
        return;
    }
    Emit(o, "\x1b[", 2);
    EmitNumber(o, v + c.add);
    EmitByte(o, c.final);
}

int CupCost(const Out &o, int row, int col) {
    if (o.caps.ansi_cup) return 4 + Digits(row + 1) + Digits(col + 1);
    const char *s = tiparm(o.caps.cup.s, row, col);
    return s == nullptr ? 1 << 20 : static_cast<int>(std::strlen(s));
}

// The ways of moving the cursor within a row or between rows, from the cheapest of which a
// move is made: as a terminal library does, by the bytes each costs.
enum Horiz { kHNone, kHCr, kHHpa, kHCuf, kHCuf1, kHCub1, kHCrCuf };
enum Vert { kVNone, kVVpa, kVCud1, kVCuu1 };

constexpr int kMaxSteps = 4;  // cursor steps of one byte string each (cud1, cuu1, cub1)

// The cheapest horizontal way from column c0 to col and its cost.
int HorizCost(const Out &o, int c0, int col, Horiz &how) {
    const Caps &c = o.caps;
    int best = 1 << 20;
    how = kHNone;
    auto take = [&](int cost, Horiz h) {
        if (cost < best) {
            best = cost;
            how = h;
        }
    };
    if (c0 == col) {
        how = kHNone;
        return 0;
    }
    if (c0 >= 0) {
        if (col > c0) {
            take(NumCost(c.cuf, col - c0), kHCuf);
            if (col == c0 + 1 && c.cuf1.ok()) take(static_cast<int>(c.cuf1.n), kHCuf1);
        } else if (c0 - col <= kMaxSteps && c.cub1.ok()) {
            take(static_cast<int>(c.cub1.n) * (c0 - col), kHCub1);
        }
    }
    take(NumCost(c.hpa, col), kHHpa);
    if (c.cr.ok()) {
        if (col == 0)
            take(static_cast<int>(c.cr.n), kHCr);
        else
            take(static_cast<int>(c.cr.n) + NumCost(c.cuf, col), kHCrCuf);
    }
    return best;
}

void EmitHoriz(Out &o, Horiz how, int c0, int col) {
    const Caps &c = o.caps;
    switch (how) {
        case kHNone: break;
        case kHCr: Emit(o, c.cr); break;
        case kHHpa: EmitNum(o, c.hpa, col); break;
        case kHCuf: EmitNum(o, c.cuf, col - c0); break;
        case kHCuf1: Emit(o, c.cuf1); break;
        case kHCub1:
            for (int i = col; i < c0; i++) Emit(o, c.cub1);
            break;
        case kHCrCuf:
            Emit(o, c.cr);
            EmitNum(o, c.cuf, col);
            break;
    }
}

void MoveTo(Out &o, int row, int col) {
    if (row == o.cur_row && col == o.cur_col) return;
    const Caps &c = o.caps;
    int best = CupCost(o, row, col);
    bool cup = true;
    Vert vbest = kVNone;
    Horiz hbest = kHNone;
    if (o.cur_row >= 0 && o.cur_col >= 0) {
        const int r0 = o.cur_row;
        for (int v = kVNone; v <= kVCuu1; v++) {
            int cost = 0;
            int c0 = o.cur_col;  // the column after the vertical part
            if (v == kVNone) {
                if (row != r0) continue;
            } else if (v == kVVpa) {
                if (row == r0) continue;
                cost = NumCost(c.vpa, row);
            } else if (v == kVCud1) {
                if (row <= r0 || row - r0 > kMaxSteps || !c.cud1.ok()) continue;
                cost = static_cast<int>(c.cud1.n + (c.nl_home ? 1 : 0)) * (row - r0);
                if (c.nl_home) c0 = 0;
            } else {
                if (row >= r0 || r0 - row > kMaxSteps || !c.cuu1.ok()) continue;
                cost = static_cast<int>(c.cuu1.n) * (r0 - row);
            }
            Horiz h;
            cost += HorizCost(o, c0, col, h);
            if (cost < best) {
                best = cost;
                cup = false;
                vbest = static_cast<Vert>(v);
                hbest = h;
            }
        }
    }
    if (cup) {
        if (c.ansi_cup) {
            Emit(o, "\x1b[", 2);
            EmitNumber(o, row + 1);
            EmitByte(o, ';');
            EmitNumber(o, col + 1);
            EmitByte(o, 'H');
        } else {
            EmitParam(o, c.cup, row, col);
        }
    } else {
        int c0 = o.cur_col;
        switch (vbest) {
            case kVNone: break;
            case kVVpa: EmitNum(o, c.vpa, row); break;
            case kVCud1:
                for (int r = o.cur_row; r < row; r++) Emit(o, c.cud1);
                if (c.nl_home) c0 = 0;
                break;
            case kVCuu1:
                for (int r = row; r < o.cur_row; r++) Emit(o, c.cuu1);
                break;
        }
        EmitHoriz(o, hbest, c0, col);
    }
    o.cur_row = row;
    o.cur_col = col;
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

bool SameLook(const DispLook &a, const DispLook &b) {
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.dim == b.dim &&
           a.blink == b.blink && a.reverse == b.reverse;
}

// The video attributes a look is sent with on this terminal: only those its entry has,
// the highlight in the best form it has.
struct Attrs {
    bool bold, dim, blink, hl;
};

Attrs AttrsOf(const Caps &c, const DispLook &l) {
    Attrs a{};
    a.bold = l.bold && c.bold.ok();
    a.dim = l.dim && c.dim.ok();
    a.blink = l.blink && c.blink.ok();
    a.hl = l.reverse && c.highlight != kHlMarker;
    if (a.hl && c.highlight == kHlBold) {
        a.bold = true;  // the highlight is bold itself
        a.hl = false;
    }
    return a;
}

// Switches the terminal to look l, sending only what differs from the current look.
void SetLook(Out &o, const DispLook &l) {
    if (o.look_known && SameLook(o.look, l)) return;
    const Caps &c = o.caps;
    const DispLook &cur = o.look;
    const Attrs was = AttrsOf(c, cur);
    const Attrs want = AttrsOf(c, l);
    const bool reset = !o.look_known || (was.bold && !want.bold) || (was.dim && !want.dim) ||
                       (was.blink && !want.blink) || (was.hl && !want.hl) ||
                       (cur.fg >= 0 && l.fg < 0) || (cur.bg >= 0 && l.bg < 0);
    if (c.ansi) {
        char p[48] = "\x1b[";
        size_t n = 2;
        if (reset) AddAnsi(p, n, 0);
        if (want.bold && (reset || !was.bold)) AddAnsi(p, n, c.p_bold);
        if (want.dim && (reset || !was.dim)) AddAnsi(p, n, c.p_dim);
        if (want.blink && (reset || !was.blink)) AddAnsi(p, n, c.p_blink);
        if (want.hl && (reset || !was.hl)) AddAnsi(p, n, c.p_hl);
        if (l.fg >= 0 && (reset || cur.fg != l.fg)) AddAnsi(p, n, AnsiColour(l.fg, false));
        if (l.bg >= 0 && (reset || cur.bg != l.bg)) AddAnsi(p, n, AnsiColour(l.bg, true));
        if (n > 2) {
            p[n++] = 'm';
            Emit(o, p, n);
        }
    } else {
        Emit(o, c.sgr0);
        o.acs_on = -1;  // some terminals leave the line-drawing set with their reset
        if (want.bold) Emit(o, c.bold);
        if (want.dim) Emit(o, c.dim);
        if (want.blink) Emit(o, c.blink);
        if (want.hl) Emit(o, c.hl);
        if (l.fg >= 0) EmitParam(o, c.setaf, l.fg, 0);
        if (l.bg >= 0) EmitParam(o, c.setab, l.bg, 0);
    }
    o.look = l;
    o.look_known = true;
    o.look_id = -1;  // a caller that knows the id sets it after
}

void SetAcs(Out &o, bool on) {
    if (o.acs_on == (on ? 1 : 0)) return;
    Emit(o, on ? o.caps.smacs : o.caps.rmacs);
    o.acs_on = on ? 1 : 0;
}

bool SameGlyph(const DispGlyph &a, const DispGlyph &b) {
    return a.wide == b.wide && a.acs == b.acs && a.ascii == b.ascii;
}

bool IsBlank(const DispGlyph &gl) {
    return gl.wide != 0 ? gl.wide == U' ' : (gl.acs == 0 && (gl.ascii == ' ' || gl.ascii == 0));
}

// True when erasing (ech, el) shows blanks of look l: the erased cells take the current
// background with bce, the terminal's own otherwise; attributes other than the colours do
// not show on a blank, except the highlight.
bool ErasesAs(const Out &o, const DispLook &l) {
    if (l.reverse) return false;
    return l.bg < 0 || o.caps.bce;
}

// Sends one cell's glyph; the bytes it took.
void EmitGlyph(Out &o, const DispCell &cell) {
    const DispGlyph &gl = cell.glyph;
    // A terminal without any way of showing the highlight marks its blanks.
    if (cell.look.reverse && o.caps.highlight == kHlMarker && IsBlank(gl)) {
        if (o.acs_on > 0) SetAcs(o, false);
        EmitByte(o, '_');
        return;
    }
    if (gl.wide != 0) {
        if (gl.wide < 0x80) {
            EmitByte(o, static_cast<char>(gl.wide));
        } else {
            char b[4];
            Emit(o, b, Utf8Encode(gl.wide, b));
        }
        return;
    }
    const unsigned char acs =
        gl.acs > 0 ? static_cast<unsigned char>(o.caps.acs[gl.acs & 0x7F]) : 0;
    if (acs != 0) {
        SetAcs(o, true);
        EmitByte(o, static_cast<char>(acs));
        return;
    }
    if (o.acs_on != 0 && o.caps.rmacs.ok()) SetAcs(o, false);
    EmitByte(o, gl.ascii != 0 ? gl.ascii : ' ');
}

size_t GlyphBytes(const DispGlyph &gl) {
    if (gl.wide == 0) return 1;
    return gl.wide < 0x80 ? 1 : (gl.wide < 0x800 ? 2 : (gl.wide < 0x10000 ? 3 : 4));
}

// ---- The adapter ---------------------------------------------------------------------

void Put(void *ctx, int row, int col, const DispCell *cells, int n) {
    Out &o = *static_cast<Out *>(ctx);
    const Caps &c = o.caps;
    if (row < 0 || row >= o.rows || col < 0) return;
    if (n > o.cols - col) n = o.cols - col;
    // Where writing the terminal's last cell would scroll it, that cell stays as it is.
    if (c.am_glitch && row == o.rows - 1 && col + n >= o.cols) n = o.cols - 1 - col;
    if (n <= 0) return;
    MoveTo(o, row, col);
    int i = 0;
    while (i < n) {
        const DispCell &cell = cells[i];
        if (cell.look_id != o.look_id) {
            if (!o.look_known || !SameLook(o.look, cell.look)) SetLook(o, cell.look);
            o.look_id = cell.look_id;
        }
        // The run of cells from here with this glyph in this look.
        int j = i + 1;
        while (j < n && cells[j].look_id == cell.look_id && SameGlyph(cells[j].glyph, cell.glyph))
            j++;
        const int run = j - i;
        if (run > 1 && IsBlank(cell.glyph) && ErasesAs(o, cell.look)) {
            // Blanks to the end of the line, or erased where that and the move past them
            // cost less than the blanks themselves.
            if (col + j == o.cols && c.el.ok() && static_cast<int>(c.el.n) < run) {
                Emit(o, c.el);
                o.cur_col = col + i;
                return;
            }
            if (c.ech.ok()) {
                Horiz h = kHNone;
                const int move = j < n ? HorizCost(o, col + i, col + j, h) : 0;
                if (NumCost(c.ech, run) + move < run) {
                    EmitNum(o, c.ech, run);
                    o.cur_col = col + i;
                    if (j == n) return;
                    EmitHoriz(o, h, col + i, col + j);
                    o.cur_col = col + j;
                    i = j;
                    continue;
                }
            }
        }
        EmitGlyph(o, cell);
        if (run > 2 && c.rep) {
            const int more = run - 1;
            if (static_cast<int>(GlyphBytes(cell.glyph)) * more > 3 + Digits(more)) {
                Emit(o, "\x1b[", 2);
                EmitNumber(o, more);
                EmitByte(o, 'b');
                i = j;
                continue;
            }
        }
        i++;
        for (; i < j; i++) EmitGlyph(o, cells[i]);
    }
    o.cur_col = col + n;
    if (o.cur_col >= o.cols) o.cur_row = o.cur_col = -1;  // where it wraps is unsure
}

int Scroll(void *ctx, int top, int bot, int n, const DispLook &blank) {
    Out &o = *static_cast<Out *>(ctx);
    const Caps &c = o.caps;
    if (!c.csr.ok() || top < 0 || bot >= o.rows || top >= bot) return 0;
    if (n > 0 ? !c.ind.ok() : !c.ri.ok()) return 0;
    SetLook(o, blank);
    o.look_id = -1;
    EmitParam(o, c.csr, top, bot, o.region);
    o.cur_row = o.cur_col = -1;  // many terminals home the cursor with a new region
    MoveTo(o, n > 0 ? bot : top, 0);
    Emit(o, n > 0 ? c.ind : c.ri);
    EmitParam(o, c.csr, 0, o.rows - 1, o.full);
    o.cur_row = o.cur_col = -1;
    return ErasesAs(o, blank) ? 1 : 2;
}

void Clear(void *ctx) {
    Out &o = *static_cast<Out *>(ctx);
    // In the terminal's own colours: what lies beyond the 80x25 screen shows as the rest of
    // the terminal does.
    if (o.caps.ansi)
        Emit(o, "\x1b[0m", 4);
    else
        Emit(o, o.caps.sgr0);
    if (o.caps.clear.ok()) Emit(o, o.caps.clear);
    o.look_known = false;
    o.look_id = -1;
    o.acs_on = -1;
    o.cursor_on = -1;
    o.cur_row = o.cur_col = -1;
}

void Show(void *ctx, int row, int col, bool visible) {
    Out &o = *static_cast<Out *>(ctx);
    if (visible) {
        MoveTo(o, row, col);
        if (o.cursor_on != 1) Emit(o, o.caps.cnorm);
        o.cursor_on = 1;
    } else if (o.cursor_on != 0) {
        Emit(o, o.caps.civis);
        o.cursor_on = 0;
    }
    Flush(o);
}

// Reads what the terminal has, once a poll found it readable (p: its poll entry).
int ReadPolled(const pollfd &p, unsigned char *buf, int max) {
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return 0;
    const ssize_t n = read(g.in, buf, static_cast<size_t>(max));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n <= 0) TerminalGone();
    if (g.draw.line_bytes_per_s > 0) g.draw.last_input_ms = DispNowMs();
    return static_cast<int>(n);
}

int Read(void *, unsigned char *buf, int max, int timeout) {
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
    return r == 0 ? 0 : ReadPolled(p, buf, max);
}

// Read that also wakes for fd: one poll over both.
int ReadOr(void *, unsigned char *buf, int max, int timeout, int fd, bool *other) {
    if (g_redraw) return 0;  // draw anew first
    pollfd p[2] = {{g.in, POLLIN, 0}, {fd, POLLIN, 0}};
    const int r = poll(p, 2, timeout);
    if (r < 0) {
        if (errno != EINTR) TerminalGone();
        return 0;
    }
    if (p[1].revents != 0) *other = true;
    return r == 0 ? 0 : ReadPolled(p[0], buf, max);
}

bool Size(void *ctx, int &rows, int &cols) {
    Out &o = *static_cast<Out *>(ctx);
    if (!g_redraw) return false;
    g_redraw = 0;
    winsize ws{};
    if (ioctl(o.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        o.rows = ws.ws_row;
        o.cols = ws.ws_col;
    } else {
        const int l = tigetnum(const_cast<char *>("lines"));
        const int c = tigetnum(const_cast<char *>("cols"));
        o.rows = l > 0 ? l : 25;
        o.cols = c > 0 ? c : 80;
    }
    rows = o.rows;
    cols = o.cols;
    return true;
}

// True while bytes of the frames sent before are still on their way to the terminal. Only
// a slow line (its output speed set to 19200 baud or less: a serial line, or a link that
// says it is that slow) is looked at: by what the line still holds (TIOCOUTQ, which a
// pseudo-terminal does not count) and by what its speed cannot have sent yet. A fast line
// costs no system call for it.
bool Busy(void *ctx) {
    const Out &o = *static_cast<const Out *>(ctx);
    if (o.line_bytes_per_s <= 0) return false;
    const int64_t now = DispNowMs();
    // Keys still coming (a held key repeats every 30 to 50 ms): the frame waits for them,
    // so that the line is free for the one that shows the last; a long run of keys still
    // gets a frame now and then.
    if (now - o.last_input_ms < kKeysComingMs && now - o.last_write_ms < kLongestHoldMs)
        return true;
    const int64_t sent = (now - o.last_write_ms) * o.line_bytes_per_s / 1000;
    if (sent < static_cast<int64_t>(o.last_write_bytes)) return true;
    int queued = 0;
    return ioctl(o.fd, TIOCOUTQ, &queued) == 0 && queued > 0;
}

// The bytes a second of a line of output speed speed, 0 for a fast line.
int LineBytesPerSecond(speed_t speed) {
    switch (speed) {
        case B300: return 30;
        case B600: return 60;
        case B1200: return 120;
        case B2400: return 240;
        case B4800: return 480;
        case B9600: return 960;
        case B19200: return 1920;
        default: return 0;
    }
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

// The terminal's interrupt, quit and stop keys, read as keys (the terminal sends no
// signals while we run, so a paste cannot send them): typed, each does what the terminal
// would have done, through the same handlers that put the terminal back.
bool Typed(void *, int key) {
    const int ch = key & 0xFF;
    if (ch == 0 || ch >= 0x20 || (key >> 8) == 0) return false;
    const struct { int cc, sig; } keys[] = {{VINTR, SIGINT}, {VQUIT, SIGQUIT}, {VSUSP, SIGTSTP}};
    for (const auto &k : keys) {
        const cc_t c = g.saved.c_cc[k.cc];
        if (c == _POSIX_VDISABLE || c != ch || !(g.saved.c_lflag & ISIG)) continue;
        raise(k.sig);
        return true;
    }
    return false;
}

// ---- Start and stop --------------------------------------------------------------------

void StopAtExit() { TermStop(); }

void CloseFd() {
    // Standard input and output stay open; /dev/tty is ours to close.
    if (g.own_fd && g.in >= 0) close(g.in);
    g.in = g.out = -1;
    g.own_fd = false;
}

// Reads the loaded entry's control strings, less those lacks takes away, and decides how
// colours and attributes are sent. no_color: the NO_COLOR setting (null when unset);
// nl_home: the line discipline sends a newline as CR LF.
void LoadCaps(Out &o, const TermLacks &lacks, const char *no_color, bool nl_home) {
    Caps &c = o.caps;
    c = Caps{};
    o.region = o.full = Out::Memo{};
    c.cup = Str("cup");
    c.clear = Str("clear");
    c.sgr0 = Str("sgr0");
    if (!lacks.bold) c.bold = Str("bold");
    if (!lacks.dim) c.dim = Str("dim");
    c.blink = Str("blink");
    const Cap smso = lacks.smso ? Cap{} : Str("smso");
    const Cap rev = lacks.rev ? Cap{} : Str("rev");
    const Cap smul = lacks.smul ? Cap{} : Str("smul");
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
    c.cr = Str("cr");
    c.cud1 = Str("cud1");
    c.cuu1 = Str("cuu1");
    c.cub1 = Str("cub1");
    c.cuf1 = Str("cuf1");
    c.cuf = NumOf("cuf");
    c.hpa = NumOf("hpa");
    c.vpa = NumOf("vpa");
    if (!lacks.ech) {
        c.ech = NumOf("ech");
        c.el = Str("el");
    }
    c.bce = !lacks.bce && tigetflag(const_cast<char *>("bce")) > 0;
    c.rep = !lacks.rep && std::strcmp(Str("rep").s, "%p1%c\x1b[%p2%{1}%-%db") == 0;
    // Without attributes to end them a bold or blinking look could never be left.
    if (!c.sgr0.ok()) c.bold = c.dim = c.blink = Cap{};
    c.nl_home = nl_home && std::strcmp(c.cud1.s, "\n") == 0;
    // Bracketed paste, where the terminal's entry says it has it.
    c.paste_on = Str("BE");
    c.paste_off = Str("BD");
    if (!c.paste_on.ok() || !c.paste_off.ok()) c.paste_on = c.paste_off = Cap{};
    const Cap acsc = Str("acsc");
    if (c.smacs.ok())
        for (size_t i = 0; i + 1 < acsc.n; i += 2) c.acs[acsc.s[i] & 0x7F] = acsc.s[i + 1];
    c.am_glitch =
        tigetflag(const_cast<char *>("am")) > 0 && tigetflag(const_cast<char *>("xenl")) <= 0;

    // The highlight: standout, else reverse video, else bold, else underline; a terminal
    // with none of them shows highlighted blanks as a mark.
    if (c.sgr0.ok() && smso.ok()) {
        c.highlight = kHlSmso;
        c.hl = smso;
    } else if (c.sgr0.ok() && rev.ok()) {
        c.highlight = kHlRev;
        c.hl = rev;
    } else if (c.bold.ok()) {
        c.highlight = kHlBold;
    } else if (c.sgr0.ok() && smul.ok()) {
        c.highlight = kHlSmul;
        c.hl = smul;
    } else {
        c.highlight = kHlMarker;
    }

    const int colors = tigetnum(const_cast<char *>("colors"));
    o.colors = DispUseColour(colors, no_color) && c.setaf.ok() && c.setab.ok() ? colors : 0;
    // One combined SGR where every attribute in use is plain CSI n m and the colours ANSI.
    c.p_bold = SgrParam(c.bold);
    c.p_dim = SgrParam(c.dim);
    c.p_blink = SgrParam(c.blink);
    c.p_hl = SgrParam(c.hl);
    bool ansi = (!c.bold.ok() || c.p_bold > 0) && (!c.dim.ok() || c.p_dim > 0) &&
                (!c.blink.ok() || c.p_blink > 0) && (!c.hl.ok() || c.p_hl > 0) &&
                (o.colors > 0 || c.hl.ok() || c.bold.ok());
    if (o.colors > 0)
        ansi = ansi && SendsParam(c.setaf, 1, "\x1b[31m") && SendsParam(c.setab, 1, "\x1b[41m") &&
               (o.colors < 16 ||
                (SendsParam(c.setaf, 9, "\x1b[91m") && SendsParam(c.setab, 9, "\x1b[101m")));
    c.ansi = ansi;
    c.ansi_cup = std::strcmp(c.cup.s, "\x1b[%i%p1%d;%p2%dH") == 0;
    // Many entries of terminals that have bracketed paste do not say so; terminals of the
    // ANSI family that lack it ignore the private mode, so it is asked for there too.
    if (!c.paste_on.ok() && c.ansi_cup) {
        c.paste_on = CapOf("\x1b[?2004h");
        c.paste_off = CapOf("\x1b[?2004l");
    }
    o.look_known = false;
    o.look_id = -1;
    o.acs_on = o.cursor_on = -1;
    o.cur_row = o.cur_col = -1;
    o.len = 0;
}

// The restore and re-enter strings of the signal handlers.
void MakeLeaveEnter(const Caps &c) {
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

// ---- A terminal drawn into memory (the tests) -------------------------------------------

Out g_rec;
bool g_rec_on = false;
bool g_rec_sized = false;

int RecRead(void *, unsigned char *, int, int) { return 0; }

bool RecSize(void *ctx, int &rows, int &cols) {
    if (g_rec_sized) return false;
    g_rec_sized = true;
    const Out &o = *static_cast<const Out *>(ctx);
    rows = o.rows;
    cols = o.cols;
    return true;
}

}  // namespace

int TermStart() {
    if (g.started) return 0;
    std::setlocale(LC_ALL, "");
    g.utf8 = CodesetIsUtf8();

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
                     ShownText(term).c_str());
        CloseFd();
        return 1;
    }
    Out &o = g.draw;
    o.fd = g.out;
    o.sink = nullptr;
    o.utf8 = g.utf8;
    LoadCaps(o, TermLacks{}, std::getenv("NO_COLOR"),
             (g.saved.c_oflag & OPOST) != 0 && (g.saved.c_oflag & ONLCR) != 0);
    MakeLeaveEnter(o.caps);
    o.line_bytes_per_s = LineBytesPerSecond(cfgetospeed(&g.saved));
    if (!o.caps.cup.ok()) {
        std::fprintf(stderr,
                     "qeleditor: the terminal \"%s\" cannot place the cursor; a full-screen "
                     "terminal is needed\n",
                     ShownText(term).c_str());
        del_curterm(cur_term);
        CloseFd();
        return 1;
    }

    // Keys one at a time without echo, and no signals from the terminal: its interrupt,
    // quit and stop keys arrive as keys (Typed acts on them), so pasted text holding them
    // cannot end or stop the editor. No flow control (Ctrl+S would freeze the screen), no
    // CR translation, 8-bit input.
    g.raw = g.saved;
    g.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN | ISIG));
    g.raw.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ISTRIP | INLCR | IGNCR | ICRNL));
    g.raw.c_cc[VMIN] = 1;
    g.raw.c_cc[VTIME] = 0;

    InstallSignals();
    tcsetattr(g.in, TCSANOW, &g.raw);
    Emit(o, g_enter, g_enter_len);
    g_redraw = 1;
    g.started = true;

    static bool at_exit = false;
    if (!at_exit) {
        std::atexit(StopAtExit);
        at_exit = true;
    }
    const int nkeys = LoadKeys(g_keys, KEYDEC_MAX_STRINGS);
    const DispAdapter adapter = {&o, Put, Scroll, Clear, Show, Read, Size, Busy, Typed, ReadOr};
    DispStart(adapter, {g.utf8, o.colors, DispEscDelay(std::getenv("ESCDELAY")), g_keys, nkeys});
    return 0;
}

void TermStop() {
    if (!g.started) return;
    g.started = false;
    DispStop();
    Flush(g.draw);
    // The handlers go before the terminal is given back, with every signal we catch held
    // meanwhile: a stop or a continue then cannot take the terminal again (its mode, the
    // alternate screen) after it is given back, nor an ending signal find it half given
    // back. What arrived meanwhile acts once the terminal is back, as the program's own
    // dispositions say (a stop stops it, an ending signal ends it).
    uint64_t mask = 0;
    HoldSignals(true, &mask);
    RemoveSignals();
    WriteAll(g.out, g_leave, g_leave_len);
    tcsetattr(g.in, TCSANOW, &g.saved);
    del_curterm(cur_term);
    CloseFd();
    HoldSignals(false, &mask);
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

bool TermRecordStart(const char *name, const TermLacks &lacks, bool utf8, std::string *sink) {
    if (g.started || g_rec_on) return false;
    int err = 0;
    if (setupterm(name, STDERR_FILENO, &err) != OK) {
        if (cur_term != nullptr) del_curterm(cur_term);
        return false;
    }
    Out &o = g_rec;
    o.fd = -1;
    o.sink = sink;
    o.utf8 = utf8;
    o.rows = 25;
    o.cols = 80;
    LoadCaps(o, lacks, nullptr, false);
    if (lacks.colour) o.colors = 0;
    g_rec_on = true;
    g_rec_sized = false;
    const DispAdapter adapter = {&o,      Put,     Scroll,  Clear,   Show,
                                 RecRead, RecSize, nullptr, nullptr, nullptr};
    DispStart(adapter, {utf8, o.colors, 50});
    return true;
}

void TermRecordStop() {
    if (!g_rec_on) return;
    DispStop();
    Flush(g_rec);
    g_rec_on = false;
    del_curterm(cur_term);
}
