"""QELEditor's benchmarks, printed as tables. Each figure is measured side by side with
what it is compared against, in the same run:

1. bytes sent to the terminal per keystroke, against the fewest a plain emitter needs for
   the cells that changed, and against a full repaint;
2. system calls per scroll step of the player list, on a small and a huge player file;
3. time and peak memory to the first frame and through a scripted session of 10,000 keys,
   against a minimal ncurses program that only starts and ends;
4. CPU instructions per keystroke of that session (callgrind);
5. a find whose match is the last of the big player file against reading that file with
   1 MiB reads, and the file calls of Down and End on 10,000,000 records.

Usage: bench.py BUILD_DIR DATA_DIR [--quick]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyrun import Pty, key_bytes  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
DATA = os.path.abspath(sys.argv[2])
# The runs journal their saves beside the data, never into the user's journal.
os.environ["XDG_STATE_HOME"] = os.path.join(DATA, "state")
QUICK = "--quick" in sys.argv
EDITOR = os.path.join(BUILD, "qeleditor")
QELTOOL = os.path.join(BUILD, "qeltool")
MINIMAL = os.path.join(BUILD, "bench", "minimal_curses")
BIG = 20000 if QUICK else 1000000
SESSION_KEYS = 2000 if QUICK else 10000
# The session scrolls a few thousand records down at most: on this file it does exactly
# what it does on the big one, so any difference comes from the file's size.
MID = 5000 if QUICK else 10000


def table(title, head, rows, note=None):
    widths = [max(len(str(x)) for x in col) for col in zip(head, *rows)]
    print()
    print(title)
    line = "  ".join("-" * w for w in widths)
    print(line)
    print("  ".join(str(h).ljust(w) for h, w in zip(head, widths)))
    print(line)
    for r in rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths))))
    print(line)
    if note:
        print(note)
    sys.stdout.flush()


def sample(players):
    d = os.path.join(DATA, "players-%d" % players)
    if not os.path.exists(os.path.join(d, "player", "users.dat")):
        subprocess.run([QELTOOL, "sample", d, "--players", str(players), "--force"], check=True,
                       stdout=subprocess.DEVNULL)
    return d


def scratch_copy(src):
    """A copy of a small sample to edit freely."""
    d = tempfile.mkdtemp(dir=DATA)
    shutil.copytree(os.path.join(src, "player"), os.path.join(d, "player"))
    return d


# ---- 1. bytes per keystroke ------------------------------------------------------------

def cells(screen):
    """The screen as {(row, col): (char, fg, bg, bold, reverse)} and the cursor."""
    out = {}
    for r in range(screen.lines):
        line = screen.buffer[r]
        for c in range(screen.columns):
            ch = line[c]
            out[(r, c)] = (ch.data, ch.fg, ch.bg, ch.bold, ch.reverse)
    return out, (screen.cursor.y, screen.cursor.x)


SGR_LEN = {}


def sgr_cost(cell):
    """Bytes of one SGR sequence that sets a cell's look from scratch."""
    _, fg, bg, bold, rev = cell
    key = (fg, bg, bold, rev)
    if key not in SGR_LEN:
        params = ["0"]
        if bold:
            params.append("1")
        if rev:
            params.append("7")
        for colour, base in ((fg, 30), (bg, 40)):
            if colour == "default":
                continue
            names = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
            if colour in names:
                params.append(str(base + names.index(colour)))
            elif colour.startswith("bright") and colour[6:] in names:
                params.append(str(base + 60 + names.index(colour[6:])))
            else:
                params.append("%d;5;%d" % (base + 8, 0))
        SGR_LEN[key] = len("\x1b[" + ";".join(params) + "m")
    return SGR_LEN[key]


def emitter_bytes(before, after, cursor_before, cursor_after, every=False):
    """Bytes a plain emitter sends to turn screen before into after: per run of changed
    cells one cursor move, an SGR wherever the look changes, the UTF-8 of the characters,
    and a final cursor move. every: all cells (a full repaint)."""
    total = 0
    look = None
    for r in range(25):
        c = 0
        while c < 80:
            if not every and before.get((r, c)) == after[(r, c)]:
                c += 1
                continue
            total += len("\x1b[%d;%dH" % (r + 1, c + 1))
            while c < 80 and (every or before.get((r, c)) != after[(r, c)]):
                cell = after[(r, c)]
                if cell[1:] != look:
                    total += sgr_cost(cell)
                    look = cell[1:]
                total += len(cell[0].encode("utf-8"))
                c += 1
    if every or cursor_before != cursor_after:
        total += len("\x1b[%d;%dH" % (cursor_after[0] + 1, cursor_after[1] + 1))
    return total


def changed_cells(before, after):
    return sum(1 for k, v in after.items() if before.get(k) != v)


def bench_bytes():
    src = sample(40)
    cases = [
        ("list: move the highlight", ["p"], ["Down"] * 10, []),
        ("list: scroll one line", ["p"] + ["Down"] * 15, ["Down"] * 10, []),
        ("form: move the highlight", ["p", "Enter"], ["Down"] * 10, []),
        ("open a picker", ["i", "Enter", "Enter", "Down"], ["Enter"] * 5, ["Enter"]),
    ]
    rows = []
    for name, setup, measured, between in cases:
        d = scratch_copy(src)
        t = Pty([EDITOR], d)
        screen = pyte.Screen(80, 25)
        stream = pyte.ByteStream(screen)
        stream.feed(t.settle())
        for k in setup:
            t.send(key_bytes(k))
            stream.feed(t.settle())
        sent = minimum = changed = 0
        for k in measured:
            before, cur0 = cells(screen)
            t.send(key_bytes(k))
            out = t.settle()
            stream.feed(out)
            after, cur1 = cells(screen)
            sent += len(out)
            minimum += emitter_bytes(before, after, cur0, cur1)
            changed += changed_cells(before, after)
            for b in between:
                t.send(key_bytes(b))
                stream.feed(t.settle())
        # A full repaint of the screen the keys left.
        t.resize_same()
        full = t.settle()
        stream.feed(full)
        after, cur = cells(screen)
        model_full = emitter_bytes({}, after, None, cur, every=True)
        t.send(b"q" * 8)
        t.finish()
        shutil.rmtree(d, ignore_errors=True)
        n = len(measured)
        rows.append((name, "%.0f" % (changed / n), "%.0f" % (sent / n), "%.0f" % (minimum / n),
                     "%.1f" % (sent / max(minimum, 1)), len(full), model_full,
                     "%.1f%%" % (100.0 * sent / n / max(len(full), 1))))
    table("1. Bytes sent to the terminal per keystroke (xterm-256color, UTF-8, 80x25)",
          ["keystroke", "cells changed", "bytes sent", "minimum", "sent/min",
           "full repaint", "plain full", "sent/full"], rows,
          "minimum: a plain emitter sending only the changed cells (one cursor move per run, "
          "an SGR per change of colours, UTF-8 text);\nfull repaint: what the editor sends "
          "when it must redraw everything (window size change); plain full: the plain "
          "emitter for all 2000 cells.")


# ---- 2. system calls per scroll step ------------------------------------------------------

FILE_CALLS = {"pread64", "pwrite64", "read", "lseek", "fstat", "newfstatat", "statx",
              "openat", "fsync", "close"}


def strace_counts(d, keys):
    out = tempfile.mktemp(dir=DATA, suffix=".strace")
    t = Pty(["strace", "-f", "-c", "-U", "name,calls", "-o", out, EDITOR], d,
            child_is_wrapped=True)
    t.settle(0.05)
    t.press(keys, quiet=0.03)
    t.send(b"qq")
    t.finish()
    counts = {}
    with open(out) as f:
        for line in f:
            m = re.match(r"\s*([a-z0-9_]+)\s+(\d+)\s*$", line)
            if m and m.group(1) != "total":
                counts[m.group(1)] = int(m.group(2))
    os.unlink(out)
    return counts


def bench_syscalls():
    steps = 20 if QUICK else 60
    rows = []
    per_step = {}
    for players in (100, BIG):
        d = sample(players)
        base = strace_counts(d, ["p"] + ["Down"] * 15)
        more = strace_counts(d, ["p"] + ["Down"] * (15 + steps))
        diff = {k: (more.get(k, 0) - base.get(k, 0)) / steps for k in set(base) | set(more)}
        per_step[players] = diff
    names = sorted(k for k in set(per_step[100]) | set(per_step[BIG])
                   if abs(per_step[100].get(k, 0)) > 0.01 or abs(per_step[BIG].get(k, 0)) > 0.01)
    for k in names:
        rows.append((k, "%.2f" % per_step[100].get(k, 0), "%.2f" % per_step[BIG].get(k, 0)))
    rows.append(("all calls", "%.2f" % sum(per_step[100].values()),
                 "%.2f" % sum(per_step[BIG].values())))
    table("2. System calls per scroll step of the player list (strace -c, %d steps, keys one "
          "at a time)" % steps, ["call", "100 players", "%d players" % BIG], rows,
          "read/write/poll include the terminal: one key in, one screen update out; "
          "pread64 is the page of 16 records (one read).")


# ---- 3. time and memory; 4. instructions -------------------------------------------------

def session_keys(n):
    """n keys: scrolling the player list, opening records, moving in the form, leaving."""
    block = ["Down"] * 30 + ["Enter"] + ["Down"] * 8 + ["Up"] * 8 + ["q"] + ["Up"] * 10
    keys = ["p"]
    while len(keys) + len(block) + 2 <= n:
        keys += block
    keys += ["Up"] * (n - 2 - len(keys)) + ["q", "q"]
    assert len(keys) == n
    return keys


def run_session(argv, d, keys, wrapped=False, quiet=0.03):
    t = Pty(argv, d, child_is_wrapped=wrapped)
    first = t.wait_for(b"Command:")
    t.settle(quiet)
    if keys:
        t.type_ahead(keys, quiet=quiet)
    else:
        t.send(b"q")
    status, ru = t.finish()
    return first, t.elapsed, ru


def bench_time_memory():
    rows = []
    t = Pty([MINIMAL], DATA)
    t.finish()
    ru = t.rusage
    rows.append(("minimal ncurses program: start and end", "%.1f" % (t.elapsed * 1000), "-",
                 "%.1f" % ((ru.ru_utime + ru.ru_stime) * 1000), "%.1f" % (ru.ru_maxrss / 1024)))
    for players in (100, BIG):
        d = sample(players)
        first, total, ru = run_session([EDITOR], d, [])
        rows.append(("qeleditor, %d players: start, first frame, Q" % players,
                     "-", "%.1f" % (first * 1000),
                     "%.1f" % ((ru.ru_utime + ru.ru_stime) * 1000), "%.1f" % (ru.ru_maxrss / 1024)))
    keys = session_keys(SESSION_KEYS)
    for players in (MID, BIG):
        d = sample(players)
        first, total, ru = run_session([EDITOR], d, keys)
        rows.append(("qeleditor, %d players: %d keys" % (players, len(keys)), "-",
                     "%.1f" % (first * 1000), "%.1f" % ((ru.ru_utime + ru.ru_stime) * 1000),
                     "%.1f" % (ru.ru_maxrss / 1024)))
    table("3. Time and peak memory", ["run", "wall ms", "first frame ms", "CPU ms",
                                      "peak RSS MB"], rows,
          "wall ms: start to end; first frame: start until the menu has been sent. Keys are typed "
          "ahead in bursts of up to 80,\nthe program waited for after each; CPU ms is user + "
          "system time of the whole run.")


def callgrind_ir(d, keys):
    out = tempfile.mktemp(dir=DATA, suffix=".callgrind")
    run_session(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, EDITOR], d, keys,
                quiet=0.2)
    ir = 0
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                ir = int(line.split()[1])
    return ir, out


def bench_instructions():
    rows = []
    keys = session_keys(SESSION_KEYS)
    for players in (MID, BIG):
        d = sample(players)
        base, out0 = callgrind_ir(d, [])
        total, out = callgrind_ir(d, keys)
        rows.append(("%d players" % players, "{:,}".format(base), "{:,}".format(total),
                     "{:,.0f}".format((total - base) / len(keys))))
        keep = os.path.join(DATA, "callgrind-%d.out" % players)
        shutil.move(out, keep)
        os.unlink(out0)
    table("4. CPU instructions (callgrind), session of %d keys" % len(keys),
          ["player file", "start and Q", "session", "per keystroke"], rows,
          "per keystroke: (session - start and Q) / keys. Profiles kept in %s/callgrind-*.out"
          % DATA)


# ---- 5. finding one's way -------------------------------------------------------------

def bench_find():
    out = subprocess.run([os.path.join(BUILD, "bench", "bench_nav"), DATA, str(BIG)],
                         check=True, capture_output=True, text=True).stdout
    v = dict((k, float(x)) for k, x in (line.split() for line in out.splitlines()))
    rows = [
        ("find of the last of %d players" % BIG, "%.1f ms" % v["find_ms"],
         "%.1f ms (1 MiB reads)" % v["read_ms"], "%.2fx" % (v["find_ms"] / max(v["read_ms"], 0.1)),
         "<= 3x"),
        ("Down on 10,000,000 records", "%d calls" % v["down_calls"], "", "", "<= 1"),
        ("End on 10,000,000 records", "%d calls" % v["end_calls"], "", "", "<= 2"),
    ]
    table("5. Finding your way (best of 3; file calls are reads and length questions)",
          ["what", "editor", "reference", "ratio", "goal"], rows)


if __name__ == "__main__":
    only = [a for a in sys.argv[3:] if not a.startswith("--")]
    steps = {"bytes": bench_bytes, "syscalls": bench_syscalls, "memory": bench_time_memory,
             "instructions": bench_instructions, "find": bench_find}
    for name, fn in steps.items():
        if not only or name in only:
            fn()
