// The type-ahead queue of key codes, filled by the terminal backend (or a test script),
// and the timed pause.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "screen/kbdin.h"
#include "screen/scr.h"

namespace {

int g_queue[KBD_QUEUE_SIZE];
int g_head = 0;   // index of the oldest key
int g_count = 0;  // keys waiting

KbdFillFn g_fill = nullptr;
KbdWaitFn g_wait = nullptr;

// The pending notice: where it is, what it covered, and what it wrote.
struct Notice {
    bool active = false;
    int row = 0, col = 0, width = 0;
    unsigned char saved[SCR_COLS * 2];
    unsigned char shown[SCR_COLS * 2];
} g_notice;
ScrDelayFn g_delay = nullptr;
ScrClockFn g_clock = nullptr;

void SleepMs(int ms) {
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void KbdPut(int key) {
    if (g_count >= KBD_QUEUE_SIZE) return;
    g_queue[(g_head + g_count) % KBD_QUEUE_SIZE] = key & (0xFFFF | KEYDEC_PASTED | KBD_WAKE);
    g_count++;
}

void KbdSetFill(KbdFillFn fill) { g_fill = fill; }

void KbdSetWait(KbdWaitFn wait) { g_wait = wait; }

void ScrNotice(const char *text, int attr, int row, int col, int width) {
    ScrNoticeEnd();
    if (row < 0 || row >= SCR_ROWS || col < 0 || col >= SCR_COLS || width <= 0) return;
    if (width > SCR_COLS - col) width = SCR_COLS - col;
    unsigned char *cells = ScrImage() + row * SCR_COLS * 2 + col * 2;
    const size_t n = static_cast<size_t>(width) * 2;
    std::memcpy(g_notice.saved, cells, n);
    char line[SCR_COLS + 1];
    std::snprintf(line, sizeof line, "%-*.*s", width, width, text);
    scrputs(line, static_cast<unsigned char>(attr), static_cast<unsigned char>(row),
            static_cast<unsigned char>(col));
    std::memcpy(g_notice.shown, cells, n);
    g_notice.active = true;
    g_notice.row = row;
    g_notice.col = col;
    g_notice.width = width;
}

void ScrNoticeEnd() {
    if (!g_notice.active) return;
    g_notice.active = false;
    unsigned char *cells = ScrImage() + g_notice.row * SCR_COLS * 2 + g_notice.col * 2;
    const size_t n = static_cast<size_t>(g_notice.width) * 2;
    if (std::memcmp(cells, g_notice.shown, n) == 0) std::memcpy(cells, g_notice.saved, n);
}

namespace {

void FillWaiting() {
    if (g_fill == nullptr) {
        // Nothing can ever arrive: stop loudly instead of waiting for ever.
        std::fputs("qeleditor: a key was asked for but no keyboard is attached\n", stderr);
        std::abort();
    }
    g_fill(true);
}

// The next key, or KBD_OTHER when other is set and a wake mark comes first (without it a
// mark is passed over); pasted keys only with pasted set.
int NextKey(bool pasted, bool other, int fd, int timeout_ms) {
    for (;;) {
        if (g_count == 0) {
            if (other && g_wait != nullptr) {
                if (!g_wait(fd, timeout_ms)) return KBD_OTHER;
            } else {
                FillWaiting();
            }
            continue;
        }
        const int key = g_queue[g_head];
        g_head = (g_head + 1) % KBD_QUEUE_SIZE;
        g_count--;
        if ((key & KBD_WAKE) != 0) {
            if (other) return KBD_OTHER;
            continue;
        }
        // Pasted text never runs a command: outside a line input it is dropped unseen.
        if ((key & KEYDEC_PASTED) != 0 && !pasted) continue;
        ScrNoticeEnd();
        return key;
    }
}

}  // namespace

int KbdGetKey(bool pasted) { return NextKey(pasted, false, -1, -1); }

int KbdGetCOr(int fd, int timeout_ms) { return NextKey(false, true, fd, timeout_ms); }

int KbdGetC() { return KbdGetKey(false); }

int KbdReady() {
    if (g_count == 0 && g_fill != nullptr) g_fill(false);
    // Pasted keys waiting in front are ones KbdGetC would drop; a wake mark is no key.
    if (g_count > 0 && (g_queue[g_head] & KBD_WAKE) != 0) return 0;
    while (g_count > 0 && (g_queue[g_head] & KEYDEC_PASTED) != 0) {
        g_head = (g_head + 1) % KBD_QUEUE_SIZE;
        g_count--;
    }
    return g_count > 0 ? 1 : 0;
}

bool KbdTake(int key) {
    if (g_fill != nullptr && g_count < KBD_QUEUE_SIZE) g_fill(false);
    for (int i = 0; i < g_count; i++) {
        if (g_queue[(g_head + i) % KBD_QUEUE_SIZE] != key) continue;  // marked keys never match
        for (int j = i; j + 1 < g_count; j++)
            g_queue[(g_head + j) % KBD_QUEUE_SIZE] = g_queue[(g_head + j + 1) % KBD_QUEUE_SIZE];
        g_count--;
        return true;
    }
    return false;
}

void KbdFlush() {
    // A wake mark in front is no key, but goes with the keys.
    do {
        g_head = 0;
        g_count = 0;
    } while (KbdReady() != 0);
}

void ScrSetDelay(ScrDelayFn delay) { g_delay = delay; }

void ScrDelay(int ms) {
    if (g_delay != nullptr)
        g_delay(ms);
    else
        SleepMs(ms);
}

void ScrSetClock(ScrClockFn clock) { g_clock = clock; }

long long ScrClock() {
    if (g_clock != nullptr) return g_clock();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
