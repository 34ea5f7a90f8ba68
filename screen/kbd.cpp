// The type-ahead queue of key codes, filled by the terminal backend (or a test script),
// and the timed pause.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "screen/scr.h"

namespace {

// Room for a generous paste; keys that arrive while it is full are dropped, as the PC
// keyboard buffer drops them.
constexpr int kQueueSize = 256;
int g_queue[kQueueSize];
int g_head = 0;   // index of the oldest key
int g_count = 0;  // keys waiting

KbdFillFn g_fill = nullptr;
ScrDelayFn g_delay = nullptr;

void SleepMs(int ms) {
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void KbdPut(int key) {
    if (g_count >= kQueueSize) return;
    g_queue[(g_head + g_count) % kQueueSize] = key & 0xFFFF;
    g_count++;
}

void KbdSetFill(KbdFillFn fill) { g_fill = fill; }

int KbdGetC() {
    while (g_count == 0) {
        if (g_fill == nullptr) {
            // Nothing can ever arrive: stop loudly instead of waiting for ever.
            std::fputs("qeleditor: a key was asked for but no keyboard is attached\n", stderr);
            std::abort();
        }
        g_fill(true);
    }
    const int key = g_queue[g_head];
    g_head = (g_head + 1) % kQueueSize;
    g_count--;
    return key;
}

int KbdReady() {
    if (g_count == 0 && g_fill != nullptr) g_fill(false);
    return g_count > 0 ? 1 : 0;
}

void KbdFlush() {
    while (KbdReady() != 0) {
        g_head = 0;
        g_count = 0;
    }
}

void ScrSetDelay(ScrDelayFn delay) { g_delay = delay; }

void ScrDelay(int ms) {
    if (g_delay != nullptr)
        g_delay(ms);
    else
        SleepMs(ms);
}
