"""QELEditor's benchmarks. Every figure is measured on the program itself, beside what it
is compared with, measured in the same run, with its goal and whether the goal is met:

1. start-up: time to the first byte and to the last byte of the first frame, peak memory
   (VmHWM of the process itself) and CPU, against a minimal ncurses program;
2. a session of keys, each its own frame: CPU and peak memory on a big and a mid-size file;
3. system calls per key in the record lists (strace), at 100 and at 10,000,000 records:
   file calls per highlight move and per scroll step, all calls per scroll step, End;
4. bytes to the terminal per kind of key, against a plain emitter of the changed cells and
   against ncurses drawing the same change; a slow line (960 bytes a second): how soon the
   screen settles after a held key, beside one frame of the same change;
5. CPU instructions per key (callgrind), each key its own frame;
6. the time of a find whose match is the last record, against reading the same file with
   1 MiB reads;
7. qeltool's commands against their floors (cat of what they read and write; dd), and
   as bench/tool_bench.sh times them when it is there;
8. a filter and a sort of the player list against reading the same file with 1 MiB
   reads, and the peak memory of a filter that every one of 10,000,000 records matches
   and of an order of all of them, against the editor without a filter.
9. the save of one record beside a running game;
10. history, undo and a save with a journal of 1,000,000 entries, against wc -l of the
   journal and against the same save with an empty journal.
11. qeltool sql over the big sample against dump --where and against reading the file; a
   query of one record; export sqlite against dump --format csv piped into the sqlite3
   shell's .import.
12. qeltool watch on the big player file beside 100 changes a second, against reading the
   file with 1 MiB reads once a second.
13. the player list beside a game writing 100 records a second in place: CPU against the
   editor with --watch=off beside the same game, bytes against a plain emitter of the
   changed cells, and the system calls of the idle editor.

A figure that cannot be measured on this build (the feature is not there yet) says "not
available" and why; one that was measured but cannot be trusted says so instead of a
number.

Usage: bench.py BUILD_DIR DATA_DIR [--quick] [SECTION ...]
Sections: startup session syscalls bytes slow instructions find tools filter save journal sql
watch
"""
import json
import os
import random
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emitter  # noqa: E402
import straceparse  # noqa: E402
from ptyrun import Pty, key_bytes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 2 else ""
DATA = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
QUICK = "--quick" in sys.argv
# The runs journal their saves beside the data, never into the user's journal.
if DATA:
    os.environ["XDG_STATE_HOME"] = os.path.join(DATA, "state")
EDITOR = os.path.join(BUILD, "qeleditor")
QELTOOL = os.path.join(BUILD, "qeltool")
MINIMAL = os.path.join(BUILD, "bench", "minimal_curses")
CURSES_FRAMES = os.path.join(BUILD, "bench", "curses_frames")

BIG = 20000 if QUICK else 1000000  # players of the big sample (session, find)
MID = 2000 if QUICK else 10000  # the session's reference file
HUGE = 10000000  # records of the sparse files of the file-call counts
TOOL_PLAYERS = 100000 if QUICK else 200000
SESSION_KEYS = 1000 if QUICK else 10000
STARTS = 3 if QUICK else 7  # start-ups of each program
STEPS = 10 if QUICK else 30  # scroll steps each way in the traces
CG_KEYS = 30 if QUICK else 100  # keys of each kind under callgrind
FIND_RUNS = 3 if QUICK else 5
TOOL_BUDGET = 15.0 if QUICK else 60.0  # seconds of counted runs per qeltool figure

USERS_REC, ITEMS_REC = 144, 1849
NAME_AT = 2  # the player name in a users.dat record
FIND_NAME = b"Zyzxquill"  # the last player's name in the find file, found nowhere else


# ---- results and printing ------------------------------------------------------------------

GOALS = []  # (goal text, verdict) for the summary at the end


def verdict(value, limit):
    return "met" if value <= limit else "NOT met"


def goal(text, value, limit):
    """Records a goal 'value <= limit' and returns its verdict."""
    v = verdict(value, limit)
    GOALS.append((text, v))
    return v


def goal_missing(text, why):
    """Records a goal that could not be measured; returns the verdict text."""
    GOALS.append((text, why))
    return why


def table(title, head, rows, note=None):
    rows = [[str(c) for c in r] for r in rows]
    widths = [max(len(str(x)) for x in col) for col in zip(head, *rows)]
    print()
    print(title)
    line = "  ".join("-" * w for w in widths)
    print(line)
    print("  ".join(str(h).ljust(w) for h, w in zip(head, widths)))
    print(line)
    for r in rows:
        print("  ".join(c.rjust(w) if 0 < i < len(r) - 1 else c.ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths))))
    print(line)
    if note:
        print(note)
    sys.stdout.flush()


def ms(s):
    return "%.2f" % (s * 1000)


def med(xs):
    return statistics.median(xs) if xs else float("nan")


def mean(xs):
    return sum(xs) / len(xs) if xs else float("nan")


def num(n):
    return "{:,.0f}".format(n)


# ---- data sets ---------------------------------------------------------------------------------

def sample(players):
    d = os.path.join(DATA, "players-%d" % players)
    if not os.path.exists(os.path.join(d, "player", "bank.dat")):
        subprocess.run([QELTOOL, "sample", d, "--players", str(players), "--force"], check=True,
                       stdout=subprocess.DEVNULL)
    return d


def scratch_copy(src, files=("users.dat", "items.dun", "bank.dat")):
    """A copy of a sample's files to edit freely."""
    d = tempfile.mkdtemp(dir=DATA, prefix="scratch-")
    os.makedirs(os.path.join(d, "player"))
    for f in files:
        shutil.copyfile(os.path.join(src, "player", f), os.path.join(d, "player", f))
    return d


def read_records(path, recsize):
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + recsize] for i in range(0, len(data) - recsize + 1, recsize)]


def huge(records=HUGE):
    """Files of `records` records, sparse: the first and the last 50 records are real ones
    (from a 100-player sample), the rest holes that read as zeros. users.dat is 1.44 GB
    and items.dun 18.5 GB long, and take almost no disk."""
    d = os.path.join(DATA, "huge-%d" % records)
    src = sample(100)
    p = os.path.join(d, "player")
    if os.path.exists(os.path.join(p, "bank.dat")):
        return d
    os.makedirs(p, exist_ok=True)
    for name, rec in (("users.dat", USERS_REC), ("items.dun", ITEMS_REC)):
        recs = read_records(os.path.join(src, "player", name), rec)
        with open(os.path.join(p, name), "wb") as f:
            f.write(b"".join(recs[:50]))
            f.truncate(records * rec)
            f.seek((records - 50) * rec)
            f.write(b"".join(recs[50:100]))
    shutil.copyfile(os.path.join(src, "player", "bank.dat"), os.path.join(p, "bank.dat"))
    return d


def text_of(rec, at, width):
    return rec[at:at + width].split(b"\0")[0].decode("cp437")


# ---- running the editor ------------------------------------------------------------------------

class Session:
    """The editor (or another program) on a pseudo-terminal, with a terminal emulator
    following what it shows when screen is set."""

    def __init__(self, argv, cwd, screen=False, wrapped=False, env=None):
        self.t = Pty(argv, cwd, env=env, child_is_wrapped=wrapped)
        self.screen = self.stream = None
        if screen:
            self.screen = emitter.pc_screen_class()(80, 25)
            self.stream = emitter.pc_stream(self.screen)

    def feed(self, b):
        if self.stream is not None:
            self.stream.feed(b)
        return b

    def start(self, quiet=0.002):
        return self.feed(self.t.settle(quiet))

    def key(self, k, quiet=0.002):
        self.t.send(key_bytes(k))
        return self.feed(self.t.settle(quiet))

    def keys(self, ks, quiet=0.002):
        for k in ks:
            self.key(k, quiet)

    def text(self):
        return self.screen.display

    def end(self, quit_keys, limit=20.0):
        """Presses quit_keys (without waiting for frames) and waits for the end; returns
        the rusage, or None when the keys did not end it (it is then ended by SIGTERM,
        which the editor answers by restoring the terminal, or killed)."""
        for k in quit_keys:
            if self.t.ended():
                break
            self.t.send(key_bytes(k))
            time.sleep(0.01)
        try:
            _, ru = self.t.finish(limit=limit)
            return ru
        except RuntimeError:
            pass
        try:
            os.kill(self.t.program_pid() or self.t.pid, signal.SIGTERM)
            self.t.finish(limit=5)
        except (OSError, RuntimeError):
            self.t.kill()
        return None


QUIT_LIST = ["q", "q"]


# ---- 1. start-up -----------------------------------------------------------------------------

def start_once(argv, cwd, quit_keys):
    s = Session(argv, cwd)
    s.start()
    first, last = s.t.frame_times(s.t.t_exec)
    hwm = s.t.status_kb("VmHWM")
    ru = s.end(quit_keys)
    if first is None or ru is None:
        raise RuntimeError("%s showed no frame or did not end" % argv[0])
    return (first - s.t.t_exec, last - s.t.t_exec, hwm / 1024.0, s.t.cpu_seconds() * 1000)


def exec_floor():
    """Time from the exec of /bin/echo to its first byte: what exec, loading a program
    and the terminal's delivery cost before a program does anything of its own."""
    t = Pty(["/bin/echo", "x"], DATA)
    t.finish()
    return t.chunks[0][0] - t.t_exec if t.chunks else float("nan")


def bench_startup():
    d = sample(100)
    ed, mini, floors = [], [], []
    for _ in range(STARTS):  # in turn, so all three see the same machine
        ed.append(start_once([EDITOR], d, ["q"]))
        mini.append(start_once([MINIMAL], d, ["q"]))
        floors.append(exec_floor())
    floor = med(floors)
    spread = med([abs(f - floor) for f in floors])  # the median deviation of the floor

    def col(runs, i):
        return med([r[i] for r in runs])

    def net(i):
        """The time of figure i of both programs less the exec floor, and their ratio
        when the minimal program's own share stands clear of the floor's spread."""
        e, m = col(ed, i) - floor, col(mini, i) - floor
        ratio = "%.2fx" % (e / m) if m > max(2 * spread, 0.05e-3) else \
            "no ratio: minimal within twice the floor's spread"
        return e, m, ratio

    rows = []
    for i, what in ((0, "time to the first byte"), (1, "time to the last byte of the first frame")):
        e, m, ratio = net(i)
        rows.append(("%s, ms" % what, ms(col(ed, i)), ms(col(mini, i)), "-",
                     "%.2fx" % (col(ed, i) / col(mini, i))))
        rows.append(("  less the exec floor, ms", ms(e), ms(m), "-", ratio))
    rows += [
        ("peak memory (VmHWM of the process), MB", "%.1f" % col(ed, 2), "%.1f" % col(mini, 2),
         "-", ""),
        ("CPU, start to end, ms", "%.1f" % col(ed, 3), "%.1f" % col(mini, 3), "-", ""),
    ]
    table("1. Start-up: start, first frame, Q (medians of %d starts each, in turn)" % STARTS,
          ["figure", "qeleditor", "minimal ncurses", "goal", "qeleditor / minimal"], rows,
          "Times from the exec of the program (stamped by the child just before it). The exec "
          "floor, exec to the first byte\nof /bin/echo started in turn with the two, takes "
          "%s ms (median deviation %s ms); the rows below each time take it off\nboth programs, so "
          "their ratio compares what each does of its own. The minimal ncurses program takes "
          "the\nterminal, shows an empty screen, waits for a key and ends. Peak memory is "
          "VmHWM read from /proc while the\nprogram waits at its first frame (the kernel's "
          "own high-water mark of that process, not the driver's); CPU is\nuser + system "
          "time from wait4, less what the driver's fork used before the exec."
          % (ms(floor), ms(spread)))
    return {"ed": ed, "mini": mini, "floor": floor}


# ---- 2. a session of keys ----------------------------------------------------------------------

def session_keys(n):
    """n keys: scrolling the player list, opening records, moving in the form, leaving."""
    block = ["Down"] * 30 + ["Enter"] + ["Down"] * 8 + ["Up"] * 8 + ["q"] + ["Up"] * 10
    keys = ["p"]
    while len(keys) + len(block) + 2 <= n:
        keys += block
    keys += ["Up"] * (n - 2 - len(keys))
    return keys  # n - 2 keys; the two q that end it are the last two


def session_dir(players):
    """A copy of a sample's player file for the session (it edits nothing, but the
    sample stays untouched whatever the editor does)."""
    d = os.path.join(DATA, "session-%d" % players)
    if not os.path.exists(os.path.join(d, "player", "users.dat")):
        src = sample(players)
        os.makedirs(os.path.join(d, "player"), exist_ok=True)
        shutil.copyfile(os.path.join(src, "player", "users.dat"),
                        os.path.join(d, "player", "users.dat"))
    return d


def run_session(players, keys):
    d = session_dir(players)
    s = Session([EDITOR], d)
    s.start()
    s.keys(keys)
    hwm = s.t.status_kb("VmHWM")
    if s.end(QUIT_LIST) is None:
        raise RuntimeError("the editor did not end after the session")
    return s.t.cpu_seconds() * 1000, hwm / 1024.0


def bench_session():
    keys = session_keys(SESSION_KEYS)
    n = len(keys) + 2
    mid = run_session(MID, keys)
    big = run_session(BIG, keys)
    rows = [
        ("CPU of the whole run, ms", "%.0f" % big[0], "%.0f" % mid[0], "-", ""),
        ("CPU per key, microseconds", "%.1f" % (big[0] * 1000 / n),
         "%.1f" % (mid[0] * 1000 / n), "-", ""),
        ("peak memory (VmHWM), MB", "%.1f" % big[1], "%.1f" % mid[1], "-",
         "flat" if big[1] <= mid[1] * 1.05 + 0.2 else "grows with the file"),
    ]
    table("2. A session of %d keys, each its own frame (player list, form, back)" % n,
          ["figure", "%d players" % BIG, "%d players" % MID, "goal", ""], rows,
          "Each key is sent when the editor has finished the last one and waits for input; "
          "CPU (wait4, less the fork before exec) covers start to end.")
    return {"big": big, "mid": mid}


# ---- 3. system calls per key (strace) -------------------------------------------------------

# (title, command letter, file, record size, offset of the name a list line shows)
LISTS = [("player list (P)", "p", "users.dat", USERS_REC, NAME_AT),
         ("owner list (I)", "i", "items.dun", ITEMS_REC, 0)]


def list_script(count, steps):
    """Keys through a list of count records and the kind of each: moves and scroll steps
    down and up, then End and Home."""
    keys, kinds = [], []
    row, num_ = 0, 0

    def add(k, kind):
        keys.append(k)
        kinds.append(kind)

    for _ in range(15 + steps):
        if num_ + 1 >= count:
            break
        add("Down", "move" if row < 15 else "scroll down")
        if row < 15:
            row += 1
        num_ += 1
    for _ in range(15 + steps):
        if num_ == 0:
            break
        add("Up", "move up" if row > 0 else "scroll up")
        if row > 0:
            row -= 1
        num_ -= 1
    add("End", "End")
    add("Home", "Home")
    return keys, kinds


def trace_list(d, letter, keys):
    """Per-key system calls of the list opened with letter, pressing keys one at a time."""
    out = tempfile.mktemp(dir=DATA, suffix=".strace")
    s = Session(["strace", "-f", "-qq", "-y", "-x", "-o", out, EDITOR], d, wrapped=True)
    s.start(0.01)
    s.key(letter, 0.01)
    s.keys(keys, 0.005)
    if s.end(QUIT_LIST + ["q"] * 4) is None:
        raise RuntimeError("the editor did not end under strace")
    with open(out) as f:
        calls = straceparse.parse(f)
    os.unlink(out)
    per = straceparse.per_key(calls, os.path.realpath(d))
    # The first read is the command letter, the last the keys that end it.
    if not per or per[0][0] != key_bytes(letter):
        raise RuntimeError("the trace does not start with the command letter")
    got = per[1:1 + len(keys)]
    for (data, _), k in zip(got, keys):
        if data != key_bytes(k):
            raise RuntimeError("keys arrived together (%r for %r): per-key counts would be "
                               "wrong" % (data, key_bytes(k)))
    if len(got) != len(keys):
        raise RuntimeError("%d key reads for %d keys" % (len(got), len(keys)))
    return [c for _, c in got]


def end_shows_last(d, letter, last_name):
    """None when End in the list opened with letter shows the file's last record, else
    why the End figure cannot be given."""
    s = Session([EDITOR], d, screen=True)
    try:
        s.start()
        s.key(letter)
        before = s.text()
        s.key("End")
        if s.text() == before:
            return "not available (End does nothing)"
        if not any(last_name in line for line in s.text()[4:20]):
            return "not trusted (End did not show the last record, %r)" % last_name
        return None
    finally:
        s.end(QUIT_LIST)


def bench_syscalls():
    small = sample(100)
    big = huge()
    rows = []
    figures = {}
    for title, letter, fname, rec, name_at in LISTS:
        per_size = {}
        for label, d, count in (("100", small, 100), ("10M", big, HUGE)):
            keys, kinds = list_script(count, STEPS)
            per_size[label] = (kinds, trace_list(d, letter, keys))
        for kind in ("move", "scroll down", "move up", "scroll up"):
            vals = {}
            for label, (kinds, calls) in per_size.items():
                files = [sum(1 for _, k in c if k == "file")
                         for c, kk in zip(calls, kinds) if kk == kind]
                alls = [len(c) for c, kk in zip(calls, kinds) if kk == kind]
                vals[label] = (files, alls)
            f100, a100 = vals["100"]
            f10m, a10m = vals["10M"]
            worst = max(f100 + f10m)
            name = "%s: %s" % (title, "highlight move down" if kind == "move" else
                               "highlight move up" if kind == "move up" else
                               "scroll step " + kind.split()[1])
            v = goal("file calls per %s <= 1" % name, worst, 1)
            rows.append((name, "%.2f (max %d)" % (mean(f10m), max(f10m)),
                         "%.2f (max %d)" % (mean(f100), max(f100)), "<= 1", v))
            figures[(title, kind)] = (f100, f10m, a100, a10m)
        # End on the huge file, once it is seen to show the last record.
        kinds, calls = per_size["10M"]
        end_calls = calls[kinds.index("End")]
        files = sum(1 for _, k in end_calls if k == "file")
        last = read_records(os.path.join(small, "player", fname), rec)[-1]
        why = end_shows_last(big, letter, text_of(last, name_at, 25))
        gname = "file calls of End on 10,000,000 records <= 2 (%s)" % title
        if why is None:
            rows.append(("%s: End on 10,000,000 records" % title, files, "-", "<= 2",
                         goal(gname, files, 2)))
        else:
            rows.append(("%s: End on 10,000,000 records" % title, "-", "-", "<= 2",
                         goal_missing(gname, why)))
        figures[(title, "End")] = end_calls
        steps = [c for c, kk in zip(calls, kinds) if kk == "scroll down"]
        if "example" not in figures and steps:
            step = sorted(steps, key=len)[len(steps) // 2]  # a typical one
            figures["example"] = ", ".join("%s (%s)" % (n, k) for n, k in step)
    table("3a. File system calls per key in the record lists (strace, each key its own frame, "
          "%d steps each way)" % STEPS,
          ["key", "10,000,000 records", "100 records", "goal", "verdict"], rows,
          "File calls: every call on a data file or naming a path below the game directory; "
          "mean over the keys (max of any key);\nthe goal holds for every key. The "
          "10,000,000-record files are sparse: real records at both ends, holes between.")

    rows = []
    for title, _, _, _, _ in LISTS:
        for kind in ("scroll down", "scroll up"):
            _, _, a100, a10m = figures[(title, kind)]
            name = "%s: scroll step %s" % (title, kind.split()[1])
            v = goal("all system calls per %s <= 5" % name, max(mean(a100), mean(a10m)), 5)
            rows.append((name, "%.1f (max %d)" % (mean(a10m), max(a10m)),
                         "%.1f (max %d)" % (mean(a100), max(a100)), "<= 5", v))
    table("3b. All system calls per scroll step, terminal included (strace)",
          ["key", "10,000,000 records", "100 records", "goal", "verdict"], rows,
          "Mean over the steps (max of any step). A typical scroll step of the player list "
          "on 10,000,000 records, from the read\nof its key to the wait for the next: %s"
          % figures.get("example", "-"))
    burst_table(big)
    return figures


BURST = 10000  # keys of a burst typed at once


def trace_burst(d, letter, key, n):
    """File reads and frames (writes to the terminal) of the list opened with letter while
    n keys typed at once are taken, from the first read of them to the wait after the last."""
    import fcntl
    out = tempfile.mktemp(dir=DATA, suffix=".strace")
    s = Session(["strace", "-f", "-qq", "-y", "-x", "-o", out, EDITOR], d, wrapped=True)
    s.start(0.01)
    s.key(letter, 0.01)
    data = key_bytes(key) * n
    fd = s.t.fd
    flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    fcntl.fcntl(fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        at = 0
        while at < len(data):
            r, w, _ = select.select([fd], [fd], [], 5.0)
            if r:
                s.t.read_for(0)
            if w:
                try:
                    at += os.write(fd, data[at:at + 4096])
                except BlockingIOError:
                    time.sleep(0.001)
    finally:
        fcntl.fcntl(fd, fcntl.F_SETFL, flags)
    s.t.settle(0.2)
    if s.end(QUIT_LIST + ["q"] * 4) is None:
        raise RuntimeError("the editor did not end under strace")
    with open(out) as f:
        calls = straceparse.parse(f)
    os.unlink(out)
    per = straceparse.per_key(calls, os.path.realpath(d))
    if not per or per[0][0] != key_bytes(letter):
        raise RuntimeError("the trace does not start with the command letter")
    reads = frames = taken = 0
    for got, cs in per[1:]:
        if b"q" in got:
            break  # the keys that end it
        taken += 1
        reads += sum(1 for name, k in cs if k == "file" and name.startswith("pread"))
        frames += sum(1 for name, k in cs if k == "terminal" and name.startswith("write"))
    if taken == 0:
        raise RuntimeError("no read of the burst in the trace")
    return reads, frames, taken


def burst_table(big):
    rows = []
    for title, letter, _, _, _ in LISTS:
        for key in ("Down", "PgDn"):
            reads, frames, taken = trace_burst(big, letter, key, BURST)
            name = "%s: %s x %d" % (title, key, BURST)
            v = goal("file reads of a burst of %d %s <= frames + 1 (%s)" % (BURST, key, title),
                     reads, frames + 1)
            rows.append((name, taken, frames, reads, "%d" % (BURST - 15 if key == "Down" else
                                                         BURST), "<= frames + 1", v))
    table("3c. A burst of keys typed at once, 10,000,000 records (strace)",
          ["keys", "reads of the terminal", "frames", "file reads", "file reads, a frame per "
           "key", "goal", "verdict"], rows,
          "Frames: writes to the terminal while the burst is taken. Keys that wait are taken "
          "without a frame of their own and\nthe window is drawn, its page read, once for "
          "them; drawing every key would read a page for each scroll step.")


# ---- 4. bytes per key -----------------------------------------------------------------------

# (kind of key, keys before, keys measured, keys after each measured one, keys that end it)
BYTE_CASES = [
    ("menu: open the player list (P)", [], ["p"], ["q"], ["q"]),
    ("list: move the highlight", ["p"], ["Down"] * 10, [], QUIT_LIST),
    ("list: scroll one line down", ["p"] + ["Down"] * 15, ["Down"] * 10, [], QUIT_LIST),
    ("list: scroll one line up", ["p"] + ["Down"] * 25 + ["Up"] * 15, ["Up"] * 10, [],
     QUIT_LIST),
    ("list: page down and up (PgDn, PgUp)", ["p"], ["PgDn", "PgUp"] * 3, [], QUIT_LIST),
    ("list: last record (End)", ["p"], ["End"], ["Home"], QUIT_LIST),
    ("list: open a record (Enter)", ["p"], ["Enter"], ["q"], QUIT_LIST),
    ("form: move the highlight", ["p", "Enter"], ["Down"] * 10, [], ["q"] + QUIT_LIST),
    ("form: type a digit", ["p", "Enter"] + ["Down"] * 6 + ["Enter"], ["1"] * 5, [],
     ["Enter", "q"] + QUIT_LIST),
    ("slot list: move the highlight", ["i", "Enter"], ["Down"] * 10, [], ["q"] + QUIT_LIST),
    ("picker: open", ["i", "Enter", "Enter", "Down"], ["Enter"], ["Enter"],
     ["q", "q"] + QUIT_LIST),
    ("picker: move the highlight", ["i", "Enter", "Enter", "Down", "Enter"], ["Down"] * 10,
     [], ["Enter", "q", "q"] + QUIT_LIST),
]
BYTE_REPEAT = 5  # measured keys that are single (opening something) are repeated


def colour_number(name, palette):
    """The terminal colour (-1 the terminal's own, 0-255) of a pyte colour name."""
    if name == "default":
        return -1
    if name in emitter.ANSI:
        return emitter.ANSI.index(name)
    if name in emitter.ANSI_ALT:
        return emitter.ANSI_ALT[name]
    if name.startswith("bright"):
        base = name[6:]
        if base in emitter.ANSI:
            return 8 + emitter.ANSI.index(base)
        if base in emitter.ANSI_ALT:
            return 8 + emitter.ANSI_ALT[base]
    return palette.get(name.lower(), -1)


def curses_bytes(before, cur0, after, cur1, palette, d, term):
    """Bytes ncurses sends (its own refresh, by bench/curses_frames) to turn screen before
    into after on the same terminal type."""
    path = os.path.join(d, "frames.txt")
    with open(path, "w") as f:
        for cells, cur in ((before, cur0), (after, cur1)):
            for r in range(25):
                for c in range(80):
                    ch, fg, bg, bold, rev, blink, dim = cells[(r, c)]
                    flags = ((1 if bold else 0) | (2 if rev else 0) | (4 if blink else 0) |
                             (8 if dim else 0))
                    f.write("%d %d %d %d\n" % (ord(ch[0]) if ch else 32,
                                               colour_number(fg, palette),
                                               colour_number(bg, palette), flags))
            f.write("cursor %d %d %d\n" % (cur[0], cur[1], 1 if cur[2] else 0))
    s = Session([CURSES_FRAMES, path], d, env={"TERM": term})
    try:
        s.start(0.02)
        out = s.key("x", 0.02)
    finally:
        s.end(["x"])
    return len(out)


# The terminal types the bytes are measured on: the plain emitter is priced for the first.
BYTE_TERMS = [("xterm-256color", "256 colours"), ("xterm", "8 colours"),
              ("screen", "8 colours, erase in the terminal's own colours")]


def bench_bytes():
    for term, what in BYTE_TERMS:
        bytes_on(term, what, plain_too=term == BYTE_TERMS[0][0])


def bytes_on(term, what, plain_too):
    src = sample(40)
    palette = emitter.pyte_palette()
    have_ref = os.access(CURSES_FRAMES, os.X_OK)
    rows = []
    for name, setup, measured, between, quit_keys in BYTE_CASES:
        d = scratch_copy(src)
        s = Session([EDITOR], d, screen=True, env={"TERM": term})
        frames = []
        try:
            s.start(0.02)
            s.keys(setup, 0.02)
            sent = plain = changed = 0
            n = 0
            for _ in range(BYTE_REPEAT if len(measured) == 1 else 1):
                for k in measured:
                    before, cur0 = emitter.screen_cells(s.screen)
                    out = s.key(k, 0.02)
                    after, cur1 = emitter.screen_cells(s.screen)
                    sent += len(out)
                    plain += emitter.plain_bytes(before, after, cur0, cur1, palette)
                    changed += emitter.changed_cells(before, after)
                    frames.append((before, cur0, after, cur1))
                    n += 1
                    s.keys(between, 0.02)
        finally:
            s.end(quit_keys)
        try:
            ref = (sum(curses_bytes(*f, palette, d, term) for f in frames) if have_ref
                   else None)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        gp = "bytes of '%s' <= plain emitter (%s)" % (name, term)
        gr = "bytes of '%s' <= ncurses (%s)" % (name, term)
        v = "-"
        if changed == 0:
            why = "not available (the key changes nothing on the screen)"
            if plain_too:
                v = goal_missing(gp, why)
            vr = goal_missing(gr, why)
        else:
            if plain_too:
                v = goal(gp, sent, plain)
            if ref is None:
                vr = goal_missing(gr, "not available (no bench/curses_frames in this build)")
            else:
                vr = goal(gr, sent, ref)
        row = [name, "%.0f" % (changed / n), "%.0f" % (sent / n)]
        if plain_too:
            row += ["%.0f" % (plain / n), "%.2f" % (sent / max(plain, 1)), "<= 1.00", v]
        row += ["-" if ref is None else "%.0f" % (ref / n),
                "-" if ref is None else "%.2f" % (sent / max(ref, 1)), "<= 1.00", vr]
        rows.append(tuple(row))
    head = ["kind of key", "cells changed", "bytes sent"]
    if plain_too:
        head += ["plain emitter", "sent/plain", "goal", "verdict"]
    head += ["ncurses", "sent/ncurses", "goal", "verdict"]
    note = ("ncurses: bench/curses_frames, run in the same session on the same terminal type, "
            "draws the screens before and\nafter each key with ncurses and its refresh of the "
            "second is counted (what ncurses sends for the same change).")
    if plain_too:
        note = ("Plain emitter: for each run of changed cells one cursor move, an SGR that "
                "sets the look from scratch wherever it\nchanges, the characters in UTF-8, "
                "then the cursor shown or hidden as the screen wants and moved back to its "
                "place.\nThe changed cells are those a terminal emulator (pyte, 16 colours "
                "kept apart) shows differently after the key.\n" + note)
    table("4. Bytes to the terminal per key, each its own frame (TERM=%s: %s; UTF-8, 80x25)"
          % (term, what), head, rows, note)


# ---- 4b. a slow line: held keys and bursts ----------------------------------------------------

SLOW_RATE = 960  # bytes a second: a 9600-baud line
HOLD_KEYS = 30  # a key held for one second repeats 30 times


class SlowLine:
    """The editor on a pseudo-terminal whose output speed is set to 9600 baud, its output
    read at 960 bytes a second as such a line delivers it, followed by a terminal emulator."""

    def __init__(self, d):
        import pyte
        self.t = Pty(["/bin/sh", "-c", 'stty 9600 && exec "$0"', EDITOR], d)
        self.allow = 0.0
        self.last = time.monotonic()
        self.last_byte = None  # when the last byte came
        self.screen = emitter.pc_screen_class()(80, 25)
        self.stream = emitter.pc_stream(self.screen)

    def pump(self, seconds):
        """Reads at the line's rate for that long."""
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            # A line sends no faster than its rate, after a pause as well.
            self.allow = min(self.allow + (now - self.last) * SLOW_RATE, SLOW_RATE / 100.0)
            self.last = now
            n = int(self.allow)
            if n > 0 and select.select([self.t.fd], [], [], 0)[0]:
                try:
                    b = os.read(self.t.fd, n)
                except OSError:
                    b = b""
                if b:
                    self.allow -= len(b)
                    self.last_byte = time.monotonic()
                    self.stream.feed(b)
            if now >= end:
                return
            time.sleep(0.002)

    def settle(self, quiet=0.5, limit=120.0):
        """Reads until nothing has come for quiet seconds; the time the last byte came."""
        start = time.monotonic()
        while time.monotonic() - start < limit:
            self.pump(0.05)
            since = time.monotonic() - (self.last_byte or start)
            if since >= quiet and self.t.waiting():
                return self.last_byte
        raise RuntimeError("the editor's output did not settle on the slow line")

    def send(self, k):
        os.write(self.t.fd, key_bytes(k))

    def end(self):
        for k in QUIT_LIST + ["q"] * 3:
            if self.t.ended():
                break
            self.send(k)
            self.pump(0.3)
        try:
            self.t.finish(limit=10)
        except RuntimeError:
            self.t.kill()


def fast_screen(d, keys):
    """The screen text the keys leave at full speed, each key its own frame."""
    s = Session([EDITOR], d, screen=True)
    try:
        s.start(0.02)
        s.keys(keys, 0.005)
        return s.text()
    finally:
        s.end(QUIT_LIST + ["q"] * 3)


def slow_run(d, setup, key, count, how):
    """On a fresh slow line: the setup keys, each settled; then how='single' sends key
    alone, 'held' sends it count times 30 a second, 'typed' count times in one write. The
    time from the last key sent to the last byte on the line, and the screen then."""
    line = SlowLine(d)
    try:
        line.settle()
        for k in setup:
            line.send(k)
            line.settle()
        if how == "single":
            line.send(key)
        elif how == "held":
            for _ in range(count):
                line.send(key)
                line.pump(1.0 / HOLD_KEYS)
        else:
            os.write(line.t.fd, key_bytes(key) * count)
        t = time.monotonic()
        # 0 when the last byte came before the last key (keys that changed nothing more)
        return max(line.settle() - t, 0.0), line.screen.display
    finally:
        line.end()


def bench_slow():
    d = sample(2000)
    rows = []
    cases = [("list: Down held for 1 s (30 keys)", ["p"], "Down", HOLD_KEYS),
             ("list: Down held for 1/3 s (10 keys, the bar on the page)", ["p"], "Down", 10),
             ("list: PgDn held for 1 s (30 keys)", ["p"], "PgDn", HOLD_KEYS),
             ("form: Down held for 1 s (30 keys)", ["p", "Enter"], "Down", HOLD_KEYS)]
    for name, setup, key, count in cases:
        single, _ = slow_run(d, setup, key, 1, "single")
        merged, _ = slow_run(d, setup, key, count, "typed")
        settle, shown = slow_run(d, setup, key, count, "held")
        same = shown == fast_screen(d, setup + [key] * count)
        gname = "slow line, %s: settles within 1.5 frames of its change" % name
        if not same:
            v = goal_missing(gname, "the screen did not end as at full speed")
        else:
            v = goal(gname, settle, 1.5 * merged)
        rows.append((name, ms(single), ms(merged), ms(settle),
                     "%.2f" % (settle / max(merged, 1e-9)), "yes" if same else "NO", "<= 1.5",
                     v))
    table("4b. A slow line (9600 baud: output read at 960 bytes a second), 2,000 players",
          ["keys", "one key's frame", "one frame of the keys' change", "settled after the "
           "last key held", "held/one frame", "screen as at full speed", "goal", "verdict"],
          rows,
          "One key's frame: the key pressed alone, from sending it to the last byte of its "
          "frame. One frame of the change: the same\nkeys typed at once (they are taken "
          "together and drawn as one frame). Settled: from the last of the keys held\n"
          "(30 a second) to the last byte on the line. Frames wait while keys keep coming "
          "and while the line still carries\nthe frame before, so that the one sent after "
          "the key is let go shows every key; every key drawn and sent on its\nown would "
          "keep the screen changing for some 30 frames.")


# (kind, keys before, keys measured (their number is n), keys that end it)
def cg_cases(n):
    half = n // 2
    return [
        ("player list: move the highlight", ["p"], ["Down", "Up"] * half, QUIT_LIST),
        ("player list: scroll one line", ["p"] + ["Down"] * 15, ["Down"] * n, QUIT_LIST),
        ("player form: move the highlight", ["p", "Enter"], ["Down", "Up"] * half,
         ["q"] + QUIT_LIST),
        ("picker: move the highlight", ["i", "Enter", "Enter", "Down", "Enter"],
         ["Down", "Up"] * half, ["Enter", "q", "q"] + QUIT_LIST),
        ("mixed session", [], session_keys(3 * n + 2), QUIT_LIST),
    ]


def self_cost_by_object(path):
    """{object file: instructions executed in its own code} of a callgrind profile (the
    cost lines that follow a call are the callee's and are skipped)."""
    names, totals = {}, {}
    cur, after_calls = None, False
    with open(path) as f:
        for line in f:
            c = line[:1]
            if c.isdigit() or c in "+-*":
                if after_calls:
                    after_calls = False
                    continue
                parts = line.split()
                if len(parts) >= 2:
                    totals[cur] = totals.get(cur, 0) + int(parts[1])
                continue
            if line.startswith(("ob=", "cob=")):
                m = re.match(r"c?ob=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
                if m:
                    if m.group(2):
                        names[m.group(1)] = m.group(2)
                    if line.startswith("ob="):
                        cur = names.get(m.group(1), m.group(1))
            elif line.startswith("calls="):
                after_calls = True
    return totals


def where(by_object):
    """Instructions in ncurses (with its terminfo library), the editor, and libc."""
    out = {"ncurses": 0, "editor": 0, "libc": 0}
    for ob, n in by_object.items():
        name = os.path.basename(ob or "")
        if name.startswith(("libncurses", "libtinfo")):
            out["ncurses"] += n
        elif name == os.path.basename(EDITOR):
            out["editor"] += n
        elif name.startswith("libc."):
            out["libc"] += n
    return out


def callgrind_ir(d, keys, quit_keys):
    """(total instructions, instructions by part) of the editor pressing keys."""
    out = tempfile.mktemp(dir=DATA, suffix=".callgrind")
    s = Session(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, EDITOR], d)
    s.start(0.02)
    s.keys(keys, 0.005)
    if s.end(quit_keys, limit=120) is None:
        raise RuntimeError("the editor did not end under callgrind")
    ir = None
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                ir = int(line.split()[1])
    parts = where(self_cost_by_object(out))
    os.unlink(out)
    if ir is None:
        raise RuntimeError("callgrind wrote no total")
    return ir, parts


def bench_instructions():
    src = sample(MID)
    rows = []
    for name, setup, measured, quit_keys in cg_cases(CG_KEYS):
        d = scratch_copy(src)
        try:
            base, base_parts = callgrind_ir(d, setup, quit_keys)
            shutil.rmtree(d)
            d = scratch_copy(src)
            total, parts = callgrind_ir(d, setup + measured, quit_keys)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        n = len(measured)
        per = (total - base) / n
        split = ["%s" % num((parts[k] - base_parts[k]) / n) for k in ("ncurses", "editor", "libc")]
        v = goal("instructions per key, %s <= 40,000" % name, per, 40000)
        rows.append([name, n, num(per)] + split + [num(base), "<= 40,000", v])
    table("5. CPU instructions per key (callgrind on the editor alone), each key its own frame, "
          "%d players" % MID,
          ["kind of key", "keys", "per key", "in terminfo/ncurses", "in the editor", "in libc",
           "start, setup, end", "goal", "verdict"], rows,
          "per key: (instructions of the run with the keys - the same run without them) / "
          "keys; valgrind counts the editor's own\ninstructions only (not the driver's). "
          "The mixed session scrolls the list, opens records and moves in the form. The split "
          "counts\neach library's own code (ncurses with terminfo; libc serves both).")


# ---- 6. find -------------------------------------------------------------------------------

def find_dir():
    """A copy of the big sample's player file whose last player has a name found nowhere
    else in the file."""
    d = os.path.join(DATA, "find-%d" % BIG)
    path = os.path.join(d, "player", "users.dat")
    if not os.path.exists(path):
        src = sample(BIG)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(os.path.join(src, "player", "users.dat"), path)
        with open(path, "r+b") as f:
            f.seek((BIG - 1) * USERS_REC + NAME_AT)
            f.write(FIND_NAME + b"\0")
    with open(path, "rb") as f:
        if f.read().lower().count(FIND_NAME.lower()) != 1:
            raise RuntimeError("the find name is not unique in %s" % path)
    return d


def read_1mib(path):
    buf = bytearray(1 << 20)
    fd = os.open(path, os.O_RDONLY)
    try:
        t0 = time.monotonic()
        while os.readv(fd, [buf]) > 0:
            pass
        return time.monotonic() - t0
    finally:
        os.close(fd)


def find_once(d):
    """Seconds from the Enter of a find to the last byte of the frame that shows the
    match, or a reason why there is none."""
    s = Session([EDITOR], d, screen=True)
    try:
        s.start()
        s.key("p")
        before = s.text()
        s.key("/")
        if s.text() == before:
            return None, "not available ('/' does nothing in the player list)"
        for ch in FIND_NAME.decode().lower():
            s.key(ch)
        t_send = s.t.send(b"\r")
        s.feed(s.t.settle())
        _, last = s.t.frame_times(t_send)
        shown = "\n".join(s.text()[4:20])
        if FIND_NAME.decode() not in shown:
            return None, "not trusted (the find did not show the last player)"
        return last - t_send, None
    finally:
        s.end(QUIT_LIST)


def bench_find():
    d = find_dir()
    path = os.path.join(d, "player", "users.dat")
    read_1mib(path)  # into the page cache
    finds, reads = [], []
    why = None
    for _ in range(FIND_RUNS):
        t, why = find_once(d)
        if t is None:
            break
        finds.append(t)
        reads.append(read_1mib(path))
    name = "find of the last of %d players <= 3x reading the file with 1 MiB reads" % BIG
    if why:
        reads = [read_1mib(path) for _ in range(FIND_RUNS)]
        v = goal_missing(name, why)
        rows = [("find of the last player, ms", "-", ms(med(reads)), "<= 3.0x", v)]
    else:
        ratio = med([f / r for f, r in zip(finds, reads)])
        if QUICK:
            # On the quick run's small file the frame, not the search, takes most of it.
            v = goal_missing(name, "not judged in a quick run (%.2fx; the goal is for "
                             "1,000,000 players)" % ratio)
        else:
            v = goal(name, ratio, 3.0)
        rows = [("find of the last player, ms", ms(med(finds)), ms(med(reads)),
                 "<= 3.0x", "%.2fx %s" % (ratio, v))]
    nav = os.path.join(BUILD, "bench", "bench_nav")
    if os.path.exists(nav) and not why:
        # The same find driven in-process through the key queue, without a terminal: a
        # cross-check that the figure above is the find's and not the terminal's.
        p = subprocess.run([nav, DATA, str(BIG)], capture_output=True, text=True)
        if p.returncode == 0:
            got = dict(line.split() for line in p.stdout.splitlines() if line.strip())
            f, r = float(got["find_ms"]), float(got["read_ms"])
            rows.append(("same find in-process, no terminal (bench_nav, best of 3), ms",
                         "%.2f" % f, "%.2f" % r, "-", "%.2fx, cross-check" % (f / max(r, 0.01))))
        else:
            rows.append(("same find in-process (bench_nav)", "-", "-", "-",
                         "failed: " + (p.stderr.strip() or "exit %d" % p.returncode)))
    table("6. Find in the player list ('/', the name, Enter) on %d players (%d runs)"
          % (BIG, FIND_RUNS),
          ["figure", "qeleditor", "1 MiB reads of the file", "goal", "verdict"], rows,
          "From the Enter to the last byte of the frame that shows the match; the reference "
          "reads the same file from the page\ncache with 1 MiB reads. The match is the last "
          "record; its name is found nowhere else in the file.")


# ---- 7. qeltool --------------------------------------------------------------------------

def run_cpu(argv, stdin=None, stdout=None, cwd=None):
    """(wall seconds, CPU seconds (user + system, all its threads), exit status) of one run
    of a command, its output thrown away (or to stdout)."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
    try:
        t0 = time.monotonic()
        p = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=subprocess.DEVNULL, cwd=cwd)
        _, status, ru = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        return time.monotonic() - t0, ru.ru_utime + ru.ru_stime, p.returncode
    finally:
        if stdin:
            fin.close()
        if stdout:
            fout.close()


def run_timed(argv, stdin=None, stdout=None, cwd=None):
    """(wall seconds, exit status) of one run of a command, its output thrown away (or to
    stdout)."""
    wall, _, rc = run_cpu(argv, stdin, stdout, cwd)
    return wall, rc


def pairs(a, b, first, before_each=None):
    """Runs commands a and b in turn (each a function returning seconds), as many pairs as
    fit the time budget (1 to 5) after a first run of a that took `first` seconds;
    returns (median a, median b, median of the ratios a/b, pairs)."""
    n = max(1, min(5, int(TOOL_BUDGET / max(first, 0.001) / 2)))
    ra, rb = [], []
    for _ in range(n):
        if before_each:
            before_each()
        rb.append(b())
        if before_each:
            before_each()
        ra.append(a())
    return med(ra), med(rb), med([x / y for x, y in zip(ra, rb)]), n


def qeltool_has(command):
    p = subprocess.run([QELTOOL, "--help"], capture_output=True, text=True)
    return re.search(r"qeltool %s\b" % command, p.stdout + p.stderr) is not None


def digest(d):
    import hashlib
    h = hashlib.sha256()
    for f in ("users.dat", "items.dun", "bank.dat"):
        with open(os.path.join(d, "player", f), "rb") as fh:
            for block in iter(lambda: fh.read(1 << 22), b""):
                h.update(block)
    return h.hexdigest()


TOOL_LINE = re.compile(r"^(\S.*?)\s+([\d.]+) s\s+floor\s+([\d.]+) s\s+([\d.]+)x\s+"
                       r"\(goal ([\d.]+)x\)")


def tool_works(name):
    """None when the qeltool command of a figure named name ("dump users json", "load
    items csv (unchanged)", "check", "sample") runs cleanly on a small sample (a load of
    an unchanged dump must also leave the files as they were); else why that figure
    cannot be given."""
    words = name.split()
    c = scratch_copy(sample(40))
    try:
        if words[0] == "dump" and len(words) >= 3:
            _, rc = run_timed([QELTOOL, "dump", words[1], c, "--format", words[2]])
            return None if rc == 0 else "not trusted (dump exits %d)" % rc
        if words[0] == "load" and len(words) >= 3:
            if not qeltool_has("load"):
                return "not available (qeltool has no load)"
            kept = os.path.join(c, "dump")
            run_timed([QELTOOL, "dump", words[1], c, "--format", words[2]], stdout=kept)
            before = digest(c)
            _, rc = run_timed([QELTOOL, "load", words[1], c, "--format", words[2]],
                              stdin=kept)
            if rc != 0:
                return "not trusted (load of an unchanged dump exits %d)" % rc
            if digest(c) != before:
                return "not trusted (load of an unchanged dump changed the files)"
            return None
        if words[0] == "check":
            _, rc = run_timed([QELTOOL, "check", c])
            return None if rc in (0, 1) else "not trusted (check exits %d)" % rc
        if words[0] == "sample":
            _, rc = run_timed([QELTOOL, "sample", os.path.join(c, "s"), "--players", "40"])
            return None if rc == 0 else "not trusted (sample exits %d)" % rc
        return "not trusted (unknown command %r)" % name
    finally:
        shutil.rmtree(c, ignore_errors=True)


def shell_timing_cost():
    """Seconds a shell's own timing of one command costs (two clock reads in command
    substitutions around a pipeline to a reader), measured on `true`."""
    snippet = ("now() { date +%s%N; }; t0=$(now); { true || true; } | cat >/dev/null; "
               "t1=$(now); echo $((t1 - t0))")
    xs = []
    for _ in range(7):
        p = subprocess.run(["bash", "-c", snippet], capture_output=True, text=True)
        xs.append(int(p.stdout.strip()) / 1e9)
    return med(xs)


def tool_bench_script(script):
    """The qeltool figures of bench/tool_bench.sh (the tools' own pairs of command and
    floor, in seconds, outputs through a pipe), shown beside the strict ones: a figure is
    given only once its command is seen to run cleanly, and only when its floor stands
    well above what the timing itself costs."""
    env = dict(os.environ, PLAYERS=str(TOOL_PLAYERS), RUNS="2" if QUICK else "5")
    p = subprocess.run(["bash", script, BUILD, DATA], env=env, capture_output=True, text=True)
    cost = shell_timing_cost()
    rows = []
    for line in p.stdout.splitlines():
        m = TOOL_LINE.match(line.strip())
        if not m:
            continue
        name, a, b, ratio, limit = m.group(1), float(m.group(2)), float(m.group(3)), \
            float(m.group(4)), float(m.group(5))
        gname = "qeltool %s <= %gx its floor" % (name, limit)
        why = tool_works(name)
        if why is None and b < 10 * cost:
            why = "not trusted (floor %s ms: within 10x the timing's own cost)" % ms(b)
        if why:
            rows.append((name, "-", "-", "<= %gx" % limit, why))
        else:
            rows.append((name, ms(a), ms(b), "<= %gx" % limit,
                         "%.2fx %s" % (ratio, verdict(ratio, limit))))
    if p.returncode != 0 or not rows:
        why = "not trusted (bench/tool_bench.sh %s)" % (
            "exit %d: %s" % (p.returncode, p.stderr.strip()[-200:]) if p.returncode
            else "printed no figures")
        rows.append(("qeltool figures", "-", "-", "-", why))
    head = next((line for line in p.stdout.splitlines() if line.strip()), "")
    table("7b. qeltool, ms, as bench/tool_bench.sh times it (%s)" % head.strip(),
          ["command", "qeltool", "floor", "goal", "verdict"], rows,
          "Floors, same run, from the page cache: dump and load: cat of the input file and of "
          "the dump's output; check: cat of the\nthree files; sample: dd conv=fsync of the same "
          "bytes. Outputs through a pipe to a reader, the floors' too. Timing one command "
          "this way costs %s ms itself.\nFor comparison only: the goals are judged in 7a, "
          "whose floors send nothing through a pipe. Here a floor also pipes the input\n"
          "files, which check and load never write anywhere, so their ratios come out "
          "lower than the commands deserve." % ms(cost))


def change_one_in_100(d):
    """Changes one number in every 100th record of each file of the data set d in place:
    a player's gold, an owner's slot 3 cost, an account's balance."""
    import mmap
    import struct
    for name, rec, off in (("users.dat", USERS_REC, 84 + 13), ("items.dun", ITEMS_REC, 25 + 96 * 3 + 85),
                           ("bank.dat", 25, 0)):
        with open(os.path.join(d, "player", name), "r+b") as f:
            m = mmap.mmap(f.fileno(), 0)
            for k in range(0, len(m) // rec, 100):
                at = k * rec + off
                struct.pack_into("<i", m, at, (struct.unpack_from("<i", m, at)[0] + 1) & 0x7fffffff)
            m.flush()
            m.close()


def tools_diff():
    """qeltool diff of the big sample against a copy with 1% of its records changed, beside
    cat of both data sets to /dev/null."""
    d = sample(BIG)
    c = scratch_copy(d)
    rows = []
    gname = "qeltool diff, 1% changed, <= 3x cat of both sets"
    try:
        change_one_in_100(c)
        files = [os.path.join(x, "player", f) for x in (d, c)
                 for f in ("users.dat", "items.dun", "bank.dat")]
        argv = [QELTOOL, "diff", d, c]
        first, rc = run_timed(argv)
        why = None
        if not qeltool_has("diff"):
            why = "not available (qeltool has no diff)"
        elif rc != 1:
            why = "not trusted (diff exits %d, not 1)" % rc
        else:
            p = subprocess.run(argv, capture_output=True)
            blocks = sum(1 for line in p.stdout.splitlines() if not line.startswith(b" "))
            want = sum((os.path.getsize(f) // rec + 99) // 100
                       for f, rec in zip(files[3:], (USERS_REC, ITEMS_REC, 25)))
            if blocks != want:
                why = "not trusted (diff reported %d records, %d were changed)" % (blocks, want)
        label = "diff, %d players, 1%% changed" % BIG
        if why:
            rows.append((label, "-", "-", "<= 3x", goal_missing(gname, why)))
        else:
            a, b, r, n = pairs(lambda: run_timed(argv)[0], lambda: run_timed(["cat"] + files)[0],
                               first)
            rows.append((label, ms(a), ms(b), "<= 3x", "%.2fx %s (%d pairs)" % (r, goal(gname, r, 3), n)))
    finally:
        shutil.rmtree(c, ignore_errors=True)
    table("7c. qeltool diff against a backup, ms (medians of pairs run in turn)",
          ["command", "qeltool", "floor", "goal", "verdict"], rows,
          "Floor, same run, from the page cache: cat of the six files of both data sets to "
          "/dev/null. The copy differs from the\nsample in one number of every 100th record of "
          "each file; diff's output goes to /dev/null.")


def bench_tools():
    tools_strict()
    tools_diff()
    script = os.path.join(HERE, "tool_bench.sh")
    if os.path.exists(script):
        tool_bench_script(script)


def tools_strict():
    """qeltool's figures against floors that send nothing through a pipe: outputs go to
    /dev/null, the floors cat what the command reads and writes to /dev/null."""
    d = sample(TOOL_PLAYERS)
    pdir = os.path.join(d, "player")
    users, items, bank = (os.path.join(pdir, f) for f in ("users.dat", "items.dun", "bank.dat"))
    # The player file's figures on the big sample: at 200,000 players its floors are too
    # close to what starting a process costs.
    du = sample(max(BIG, TOOL_PLAYERS))
    big_users = os.path.join(du, "player", "users.dat")
    outdir = tempfile.mkdtemp(dir=DATA, prefix="tool-out-")
    spawn = med([run_timed(["true"])[0] for _ in range(5)])
    rows = []

    def row(label, gname, limit, why=None, run_a=None, run_b=None, first=0.0, before=None,
            after=None):
        """Times run_a against run_b in pairs unless why says the figure cannot be given;
        a floor too close to what starting a process costs is not trusted either, nor a
        run that after() finds fault with."""
        if why is None:
            a, b, r, n = pairs(run_a, run_b, first, before_each=before)
            why = after() if after else None
            if why is None and b < 10 * spawn:
                why = "not trusted (floor %s ms: within 10x the cost of starting it)" % ms(b)
        if why:
            rows.append((label, "-", "-", "<= %gx" % limit, goal_missing(gname, why)))
        else:
            rows.append((label, ms(a), ms(b), "<= %gx" % limit,
                         "%.2fx %s (%d pairs)" % (r, goal(gname, r, limit), n)))

    try:
        kept = {}
        nu, ni = max(BIG, TOOL_PLAYERS), TOOL_PLAYERS
        for label, what, fmt, where_, inputs, limit in (
                ("dump users JSON, %d players" % nu, "users", "json", du, [big_users], 8),
                ("dump users CSV, %d players" % nu, "users", "csv", du, [big_users], 5),
                ("dump items JSON, %d players" % ni, "items", "json", d, [items], 8)):
            out = kept[what, fmt] = os.path.join(outdir, "%s.%s" % (what, fmt))
            argv = [QELTOOL, "dump", what, where_, "--format", fmt]
            first, rc = run_timed(argv, stdout=out)  # also the warm-up
            row(label, "qeltool %s <= %gx its floor" % (label.split(",")[0], limit), limit,
                None if rc == 0 else "not trusted (dump exits %d)" % rc,
                lambda argv=argv: run_timed(argv)[0],
                lambda inputs=inputs, out=out: run_timed(["cat"] + inputs + [out])[0], first)

        # The load of an unchanged dump, on a copy that must come out unchanged.
        label = "load users JSON, unchanged, %d players" % nu
        gname = "qeltool load of an unchanged dump <= 8x its floor"
        dump = kept["users", "json"]
        c = scratch_copy(du)
        try:
            why, first = None, 0.0
            argv = [QELTOOL, "load", "users", c, "--format", "json"]
            if not qeltool_has("load"):
                why = "not available (qeltool has no load)"
            else:
                before = digest(c)
                first, rc = run_timed(argv, stdin=dump)
                if rc != 0:
                    why = "not trusted (load exits %d)" % rc
                elif digest(c) != before:
                    why = "not trusted (load of an unchanged dump changed the files)"
            row(label, gname, 8, why, lambda: run_timed(argv, stdin=dump)[0],
                lambda: run_timed(["cat", os.path.join(c, "player", "users.dat"), dump])[0],
                first, after=lambda: None if digest(c) == before else
                "not trusted (a load of the unchanged dump changed the files)")
        finally:
            shutil.rmtree(c, ignore_errors=True)

        # Every line of the same dump changed in one value, with --dry-run, beside the
        # dry run of the unchanged dump: the changed values are read, the rest compared.
        label = "load users JSON --dry-run, %d lines changed" % nu
        gname = "qeltool load --dry-run of changed lines <= 3x of unchanged ones"
        changed = os.path.join(outdir, "users.changed.json")
        why, first = None, 0.0
        argv = [QELTOOL, "load", "users", du, "--format", "json", "--dry-run"]
        if not qeltool_has("load"):
            why = "not available (qeltool has no load)"
        else:
            gold = re.compile(rb'"gold":(\d+)')
            with open(dump, "rb") as fin, open(changed, "wb") as fout:
                for line in fin:
                    fout.write(gold.sub(lambda m: b'"gold":%d' % (int(m.group(1)) ^ 1), line, 1))
            shown = os.path.join(outdir, "changes")
            first, rc = run_timed(argv, stdin=changed, stdout=shown)
            with open(shown, "rb") as f:
                lines = sum(1 for _ in f)
            os.unlink(shown)
            if rc != 0 or lines != nu:
                why = "not trusted (exit %d, %d change lines for %d records)" % (rc, lines, nu)
        row(label, gname, 3, why, lambda: run_timed(argv, stdin=changed)[0],
            lambda: run_timed(argv, stdin=dump)[0], first)

        argv = [QELTOOL, "check", d]
        first, rc = run_timed(argv)
        row("check, %d players" % ni, "qeltool check <= 2x its floor", 2,
            None if rc in (0, 1) else "not trusted (check exits %d)" % rc,
            lambda: run_timed(argv)[0], lambda: run_timed(["cat", users, items, bank])[0], first)

        # sample against dd writing the same bytes, one fsync a file as sample does.
        target = os.path.join(outdir, "sample")
        sizes = [os.path.getsize(f) for f in (users, items, bank)]
        sargv = [QELTOOL, "sample", target, "--players", str(TOOL_PLAYERS), "--force"]
        os.makedirs(os.path.join(outdir, "dd"))
        dd = ["sh", "-c", "; ".join(
            "dd if=/dev/zero of=%s/%s bs=1M count=%d iflag=count_bytes conv=fsync status=none"
            % (os.path.join(outdir, "dd"), f, n)
            for f, n in zip(("users.dat", "items.dun", "bank.dat"), sizes))]
        first, rc = run_timed(sargv)
        used = {"sample": [], "dd": [], "wall": []}

        def timed(argv, into):
            wall, cpu, _ = run_cpu(argv)
            used[into].append(cpu)
            if into == "sample":
                used["wall"].append(wall)
            return wall

        row("sample %d players" % TOOL_PLAYERS, "qeltool sample <= 1.3x dd conv=fsync", 1.3,
            None if rc == 0 else "not trusted (sample exits %d)" % rc,
            lambda: timed(sargv, "sample"), lambda: timed(dd, "dd"), first,
            before=lambda: subprocess.run(["sync"]))
        if used["sample"]:
            # The wall time does not show the work its jobs share out: the CPU they use.
            rows.append(("sample %d players, CPU (user + system)" % TOOL_PLAYERS,
                         ms(med(used["sample"])), ms(med(used["dd"])), "-",
                         "%.2fx its wall time" % (med(used["sample"]) / med(used["wall"]))))
    finally:
        shutil.rmtree(outdir, ignore_errors=True)
    table("7a. qeltool, ms (medians of pairs run in turn)",
          ["command", "qeltool", "floor", "goal", "verdict"], rows,
          "Floors, same run, from the page cache: dump and load: cat of the input file and of "
          "the dump's own output kept in a file;\ncheck: cat of the three files; sample: dd "
          "conv=fsync writing the same number of bytes to three files. Output to /dev/null.\n"
          "load --dry-run of changed lines: the dump with every player's gold changed, beside "
          "the same load of the unchanged dump.\n"
          "Wall times of whole processes; starting one from the driver costs %s ms (true), "
          "in both columns." % ms(spawn))


# ---- 8. filter and sort -------------------------------------------------------------------

FILTER_TEXT = "level>=55 class=Mage"  # the sample's levels run from 1 to 60
SORT_TEXT = "-gold"
FILTER_ALL = "level>=-128"  # every record: a level is one signed byte
FILTER_RUNS = 3 if QUICK else 5


def prompt_once(d, letter, text, border):
    """Seconds from the Enter of the player list's filter or sort prompt to the last byte
    of the frame that shows the list it gives, or a reason why there is none."""
    s = Session([EDITOR], d, screen=True)
    try:
        s.start()
        s.key("p")
        before = s.text()
        s.key(letter)
        if s.text() == before:
            return None, "not available ('%s' does nothing in the player list)" % letter
        for ch in text:
            s.key(ch)
        t_send = s.t.send(b"\r")
        s.feed(s.t.settle())
        _, last = s.t.frame_times(t_send)
        if border not in s.text()[3]:
            return None, "not trusted (the list's border does not show %r)" % border
        return last - t_send, None
    finally:
        s.end(QUIT_LIST)


def filter_hwm(d, text, records, letter="f"):
    """Peak memory (MiB, VmHWM) of the editor with the player list open, after a filter
    (or with letter "s" an order) of text when given; None and why when the list did not
    show all its records."""
    s = Session([EDITOR], d, screen=True)
    try:
        s.start()
        s.key("p")
        if text:
            s.key(letter)
            for ch in text:
                s.key(ch)
            s.t.send(b"\r")
            s.feed(s.t.settle())
            if (", 1 of %d " % records) not in s.text()[20]:
                return None, "not trusted (the filter did not list all %d records)" % records
        return s.t.status_kb("VmHWM") / 1024.0, None
    finally:
        s.end(QUIT_LIST)


def bench_filter():
    d = find_dir()  # the big sample's player file
    path = os.path.join(d, "player", "users.dat")
    read_1mib(path)  # into the page cache
    rows = []
    for what, letter, text, border, limit in (
            ("filter", "f", FILTER_TEXT, " Filter: " + FILTER_TEXT + " ", 3.0),
            ("sort", "s", SORT_TEXT, " Sort: " + SORT_TEXT + " ", 5.0)):
        name = "%s '%s' of %d players <= %.0fx reading the file with 1 MiB reads" % (
            what, text, BIG, limit)
        took, reads, why = [], [], None
        for _ in range(FILTER_RUNS):
            t, why = prompt_once(d, letter, text, border)
            if t is None:
                break
            took.append(t)
            reads.append(read_1mib(path))
        if why:
            v = goal_missing(name, why)
            rows.append(("%s '%s', ms" % (what, text), "-", ms(med([read_1mib(path)])),
                         "<= %.1fx" % limit, v))
            continue
        ratio = med([a / b for a, b in zip(took, reads)])
        if QUICK:
            v = goal_missing(name, "not judged in a quick run (%.2fx; the goal is for "
                             "1,000,000 players)" % ratio)
        else:
            v = goal(name, ratio, limit)
        rows.append(("%s '%s', ms" % (what, text), ms(med(took)), ms(med(reads)),
                     "<= %.1fx" % limit, "%.2fx %s" % (ratio, v)))
    table("8a. Filter and sort of the player list on %d players (%d runs each)"
          % (BIG, FILTER_RUNS),
          ["figure", "qeleditor", "1 MiB reads of the file", "goal", "verdict"], rows,
          "From the Enter of the prompt to the last byte of the frame that shows the list; "
          "the reference reads the same\nfile from the page cache with 1 MiB reads.")

    h = huge()
    name = "peak memory, filter matching all %d records <= 48 MB above no filter" % HUGE
    plain, _ = filter_hwm(h, None, HUGE)
    full, why = filter_hwm(h, FILTER_ALL, HUGE)
    rows = []
    for label, text, letter, limit, goal_name in (
            ("filter '%s'" % FILTER_ALL, FILTER_ALL, "f", 48, name),
            # 12 bytes a record, and 2 MB for what does not grow with the list: the 1 MiB
            # piece the file is read in and the like
            ("sort '%s'" % SORT_TEXT, SORT_TEXT, "s", 12 * HUGE / 1e6 + 2,
             "peak memory, sort of all %d records <= 12 bytes a record and 2 MB above "
             "no filter" % HUGE)):
        full, why = filter_hwm(h, text, HUGE, letter)
        if why:
            rows.append((label + ", VmHWM MiB", "-", "%.1f" % plain, "<= +%.1f MB" % limit,
                         goal_missing(goal_name, why)))
            continue
        above = (full - plain) * 1024 * 1024 / 1e6
        v = goal(goal_name, above, limit)
        rows.append((label + ", VmHWM MiB", "%.1f" % full, "%.1f" % plain,
                     "<= +%.1f MB" % limit, "+%.1f MB %s" % (above, v)))
    table("8b. Memory of a filter that all %d records of the player file match, and of an "
          "order of all of them" % HUGE,
          ["figure", "with it", "list without a filter", "goal", "verdict"], rows,
          "The player list opened and, in the first column, filtered or sorted; VmHWM of the "
          "editor's process. The file is sparse.")


# ---- 8c. figures of a member: qeltool stats and the chart window ----------------------

STATS_RUNS = 3 if QUICK else 5


def run_seconds(argv):
    """Seconds of one run of argv, its output thrown away (it must succeed)."""
    t0 = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - t0


def chart_once(d, text):
    """Seconds from the Enter of the player list's chart prompt to the last byte of the
    frame that shows the chart, or a reason why there is none."""
    s = Session([EDITOR], d, screen=True)
    try:
        s.start()
        s.key("p")
        before = s.text()
        s.key("g")
        if s.text() == before:
            return None, "not available ('g' does nothing in the player list)"
        for ch in text:
            s.key(ch)
        t_send = s.t.send(b"\r")
        s.feed(s.t.settle())
        _, last = s.t.frame_times(t_send)
        if (" Chart of: %s " % text) not in s.text()[4]:
            return None, "not trusted (the window's title does not show %r)" % text
        return last - t_send, None
    finally:
        s.end(["g"] + QUIT_LIST)


def bench_stats():
    d = find_dir()  # the big sample's player file
    path = os.path.join(d, "player", "users.dat")
    read_1mib(path)  # into the page cache
    rows = []
    cases = (
        ("qeltool stats users data.gold", [QELTOOL, "stats", "users", "data.gold", d], 1.5),
        ("qeltool stats users data.gold --by class",
         [QELTOOL, "stats", "users", "data.gold", d, "--by", "class"], 2.0),
        ("chart window 'gold'", None, 2.0),
    )
    for label, argv, limit in cases:
        name = "%s on %d players <= %.1fx reading the file with 1 MiB reads" % (label, BIG, limit)
        took, reads, why = [], [], None
        for _ in range(STATS_RUNS):
            if argv is None:
                t, why = chart_once(d, "gold")
                if t is None:
                    break
            else:
                t = run_seconds(argv)
            took.append(t)
            reads.append(read_1mib(path))
        if why:
            rows.append((label + ", ms", "-", ms(med([read_1mib(path)])), "<= %.1fx" % limit,
                         goal_missing(name, why)))
            continue
        ratio = med([a / b for a, b in zip(took, reads)])
        if QUICK:
            v = goal_missing(name, "not judged in a quick run (%.2fx; the goal is for "
                             "1,000,000 players)" % ratio)
        else:
            v = goal(name, ratio, limit)
        rows.append((label + ", ms", ms(med(took)), ms(med(reads)), "<= %.1fx" % limit,
                     "%.2fx %s" % (ratio, v)))
    # Exact medians keep every value: at most 8 bytes a record above the same command
    # keeping none (a filter that no record passes reads the same file).
    h = huge()
    name = "peak memory, qeltool stats users data.gold on %d records <= 8 bytes a record " \
           "above keeping no values" % HUGE
    base = [QELTOOL, "stats", "users", "data.gold", h]
    kept = peak_kib(base, os.environ)
    none = peak_kib(base + ["--where", "level>127"], os.environ)
    if kept is None or none is None:
        rows.append(("peak memory, VmHWM MiB", "-", "-", "<= +%.1f MB" % (8 * HUGE / 1e6),
                     goal_missing(name, "not available (bench/peak_rss failed)")))
    else:
        above = (kept - none) * 1024 / 1e6
        rows.append(("peak memory, VmHWM MiB", "%.1f" % (kept / 1024.0), "%.1f" % (none / 1024.0),
                     "<= +%.1f MB" % (8 * HUGE / 1e6),
                     "+%.1f MB %s" % (above, goal(name, above, 8 * HUGE / 1e6))))
    table("8c. Figures of a member on %d players (%d runs each), and the memory of exact "
          "medians on %d records" % (BIG, STATS_RUNS, HUGE),
          ["figure", "qeltool / qeleditor", "1 MiB reads of the file / no values kept", "goal",
           "verdict"], rows,
          "qeltool's whole run, and the chart from the Enter of the prompt to the last byte of "
          "the frame that shows it; the\nreference reads the same file from the page cache "
          "with 1 MiB reads. Memory: VmHWM of qeltool started from\nbench/peak_rss, the file "
          "sparse.")


# ---- 9. saves beside a running game ----------------------------------------------------

SAVES = 300 if QUICK else 2000
LOAD_PLAYERS = 20000 if QUICK else 100000


def bench_save():
    """The window between a save's last read of the record and its write (by the program's
    own clock around the two calls), and the time of a save, beside the order the save had
    before (read again, journal, write); then a load that changes every record beside the
    load of an unchanged dump of the same file."""
    prog = os.path.join(BUILD, "bench", "bench_save")
    rows = []
    d = scratch_copy(sample(TOOL_PLAYERS))
    try:
        r = subprocess.run([prog, os.path.join(d, "player", "users.dat"), str(SAVES)],
                           capture_output=True, text=True, check=True)
        f = json.loads(r.stdout)
        rows.append(("window, median (us)", "%.1f" % f["window_med_us"],
                     "%.1f" % f["old_window_med_us"], "<= 100 us",
                     goal("save: last read to write <= 100 us (median)", f["window_med_us"], 100)))
        rows.append(("window, 99th percentile (us)", "%.1f" % f["window_p99_us"],
                     "%.1f" % f["old_window_p99_us"], "", ""))
        rows.append(("save of one record (us)", "%.1f" % f["save_med_us"],
                     "%.1f" % f["old_save_med_us"], "", "three flushes against two"))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    table("9a. one save, %d saves of record k of %d players" % (SAVES, TOOL_PLAYERS),
          ["figure", "the save", "former order", "goal", "verdict"], rows,
          "The former order: the record read again, the journal opened, locked, written and "
          "flushed, then the write;\nthe window runs from the start of the last read to the "
          "end of the write.")
    rows = []
    for what, mapped, by_pwrite, n in (
            ("one save (us)", f["mapped_save_med_us"], f["pwrite_save_med_us"], SAVES),
            ("batch of %d records (us)" % f["load_records"], f["mapped_load_med_us"],
             f["pwrite_load_med_us"], f["loads"])):
        ratio = mapped / by_pwrite if by_pwrite else 0
        rows.append((what, "%.1f" % mapped, "%.1f" % by_pwrite, "<= 1.05x",
                     "%.3fx %s (%d each)" % (ratio, goal("save: %s through the mapping <= 1.05x "
                                                         "pwrite's" % what, ratio, 1.05), n)))
    table("9c. the save's write: a shared mapping of the record's pages against pwrite, "
          "medians", ["figure", "mapping", "pwrite", "goal", "verdict"], rows,
          "Taken in turns in one run; pwrite as where the file cannot be mapped (its length "
          "asked first). The mapping\ncannot lengthen a file cut under the write; pwrite can.")

    src = sample(LOAD_PLAYERS)
    outdir = tempfile.mkdtemp(dir=DATA, prefix="load-")
    c = fresh = None
    try:
        dump = os.path.join(outdir, "users.json")
        changed = os.path.join(outdir, "changed.json")
        run_timed([QELTOOL, "dump", "users", src], stdout=dump)
        with open(dump) as fin, open(changed, "w") as fout:
            for line in fin:
                rec = json.loads(line)
                rec["data"]["gold"] = (rec["data"]["gold"] + 1) % 8999999
                fout.write(json.dumps(rec, separators=(",", ":")) + "\n")
        c = scratch_copy(src)
        fresh = scratch_copy(src)

        def restore():
            shutil.copyfile(os.path.join(fresh, "player", "users.dat"),
                            os.path.join(c, "player", "users.dat"))
            shutil.rmtree(os.path.join(DATA, "state"), ignore_errors=True)

        restore()
        # Each pair starts from an empty journal, after which a load watches its file for
        # the default half second; that wait is not the load's work, so it is left out.
        load = [QELTOOL, "load", "users", c, "--settle", "0"]
        first, rc = run_timed(load, stdin=changed)
        why = None if rc == 0 else "not trusted (load exits %d)" % rc
        a, b, ratio, n = pairs(lambda: run_timed(load, stdin=changed)[0],
                               lambda: run_timed([QELTOOL, "load", "users", fresh], stdin=dump)[0],
                               first, before_each=restore)
        verdict = goal_missing("load of %d changed records <= 10x an unchanged dump's"
                               % LOAD_PLAYERS, why) if why else \
            "%.1fx %s (%d pairs)" % (ratio, goal("load of %d changed records <= 10x an unchanged "
                                                 "dump's" % LOAD_PLAYERS, ratio, 10), n)
        table("9b. load of %d players, ms" % LOAD_PLAYERS,
              ["load", "every record changed", "unchanged dump", "goal", "verdict"],
              [("users JSON", ms(a), ms(b), "<= 10x", verdict)],
              "Both on the same file, from the page cache; the changed load journals, writes, "
              "flushes and confirms every record\n(--settle 0: each starts from an empty "
              "journal, after which a load would watch the file for half a second).")
    finally:
        for x in (outdir, c, fresh):
            if x:
                shutil.rmtree(x, ignore_errors=True)


# ---- 10. the journal ------------------------------------------------------------------------

JOURNAL_ENTRIES = 100000 if QUICK else 1000000
JOURNAL_EVERY = 100  # one entry in this many is of the data set asked for


def run_measured(argv, env):
    """Wall seconds and exit code of one run, output thrown away."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, _ = os.wait4(p.pid, 0)
    return time.monotonic() - t0, os.waitstatus_to_exitcode(status)


def peak_kib(argv, env):
    """The peak resident set (KiB) of one run, started from bench/peak_rss, which is far
    smaller than this interpreter (whose pages a child forked from it counts as its own);
    None when it cannot be measured."""
    tool = os.path.join(BUILD, "bench", "peak_rss")
    if not os.path.exists(tool):
        return None
    p = subprocess.run([tool] + argv, capture_output=True, text=True, env=env)
    words = p.stdout.split()
    return int(words[0]) if p.returncode == 0 and len(words) == 2 and words[1] == "0" else None


def write_journal(path, users, record, image, entries):
    """A journal of `entries` entries: one in JOURNAL_EVERY is an edit of record `record` of
    users (each taking its gold one up from the last, the file left as the last wrote it),
    every other one an edit of another data set's player file."""
    import struct
    st = os.stat(users)
    gold_at = 84 + 13

    def img(gold):
        b = bytearray(image)
        struct.pack_into("<i", b, gold_at, gold)
        return bytes(b).hex()

    head = '"time":"2026-01-01T00:00:00Z","user":"bench","file":'
    other = (head + '"/elsewhere/player/users.dat","kind":"users","record":7,"before":"%s",'
             '"after":"%s"}\n' % (image.hex(), img(1)))
    ours = head + '"%s","kind":"users","record":%d,"dev":%d,"ino":%d,' % (
        users, record, st.st_dev, st.st_ino)
    gold = 0
    with open(path, "w") as f:
        os.fchmod(f.fileno(), 0o600)
        chunk = []
        for i in range(1, entries + 1):
            if i % JOURNAL_EVERY:
                chunk.append('{"id":%d,%s' % (i, other))
            else:
                chunk.append('{"id":%d,%s"before":"%s","after":"%s"}\n'
                             % (i, ours, img(gold), img(gold + 1)))
                gold += 1
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
    with open(users, "r+b") as f:
        f.seek(record * USERS_REC + gold_at)
        f.write(struct.pack("<i", gold))


def bench_journal():
    d = scratch_copy(sample(MID))
    work = tempfile.mkdtemp(dir=DATA, prefix="journal-")
    try:
        users = os.path.realpath(os.path.join(d, "player", "users.dat"))
        with open(users, "rb") as f:
            f.seek(3 * USERS_REC)
            image = f.read(USERS_REC)
        big, empty = os.path.join(work, "big"), os.path.join(work, "empty")
        for state in (big, empty):
            os.makedirs(os.path.join(state, "qeleditor"), mode=0o700)
            os.chmod(state, 0o700)
        journal = os.path.join(big, "qeleditor", "journal.jsonl")
        write_journal(journal, users, 3, image, JOURNAL_ENTRIES)
        env_big = dict(os.environ, XDG_STATE_HOME=big)
        env_empty = dict(os.environ, XDG_STATE_HOME=empty)
        wc = ["wc", "-l", journal]
        rows = []
        n = num(JOURNAL_ENTRIES)

        def judged(gname, value, limit, shown="%.2fx"):
            if QUICK:
                return goal_missing(gname, "not judged in a quick run (%s; the goal is for "
                                    "1,000,000 entries)" % (shown % value))
            return goal(gname, value, limit)

        # history of the data set: one entry in 100 is its, the rest passed over.
        argv = [QELTOOL, "history", d]
        first, rc = run_measured(argv, env_big)
        gname = "qeltool history of one data set <= 10x wc -l of the journal"
        mname = "qeltool history of one data set peak memory <= 64 MB"
        if rc != 0:
            rows.append(("history, %s entries" % n, "-", "-", "<= 10x",
                         goal_missing(gname, "not trusted (history exits %d)" % rc)))
            rows.append(("history, peak memory, MB", "-", "-", "<= 64",
                         goal_missing(mname, "not trusted (history exits %d)" % rc)))
        else:
            a, b, r, k = pairs(lambda: run_measured(argv, env_big)[0],
                               lambda: run_timed(wc)[0], first)
            rows.append(("history, %s entries, 1 in %d of the data set" % (n, JOURNAL_EVERY),
                         ms(a), ms(b), "<= 10x", "%.2fx %s (%d pairs)"
                         % (r, judged(gname, r, 10), k)))
            peak = peak_kib(argv, env_big)
            if peak is None:
                rows.append(("history, peak memory, MB", "-", "-", "<= 64",
                             goal_missing(mname, "not available (bench/peak_rss failed)")))
            else:
                rows.append(("history, peak memory, MB", "%.1f" % (peak / 1024), "-", "<= 64",
                             judged(mname, peak / 1024, 64, "%.1f MB")))

        # undo without an ID: each run takes back the newest edit still in effect.
        argv = [QELTOOL, "undo", d]
        gname = "qeltool undo without ID <= 10x wc -l of the journal"
        first, rc = run_measured(argv, env_big)
        codes = [rc]

        def undo():
            t, c = run_measured(argv, env_big)
            codes.append(c)
            return t

        if rc != 0:
            rows.append(("undo without ID", "-", "-", "<= 10x",
                         goal_missing(gname, "not trusted (undo exits %d)" % rc)))
        else:
            a, b, r, k = pairs(undo, lambda: run_timed(wc)[0], first)
            if any(codes):
                rows.append(("undo without ID", "-", "-", "<= 10x",
                             goal_missing(gname, "not trusted (an undo exited %d)" % max(codes))))
            else:
                rows.append(("undo without ID, %s entries" % n, ms(a), ms(b), "<= 10x",
                             "%.2fx %s (%d pairs)" % (r, judged(gname, r, 10), k)))

        # A save (set, through the journal) beside the same save with an empty journal.
        gname = "qeltool set with a journal of 10^6 entries <= 1.5x with an empty one"
        value = [1000]

        def save(env):
            value[0] += 1
            t, c = run_measured([QELTOOL, "set", "users", "5", "data.gold=%d" % value[0], d], env)
            codes.append(c)
            return t

        codes = []
        first = save(env_big)
        save(env_empty)
        a, b, r, k = pairs(lambda: save(env_big), lambda: save(env_empty), first)
        if any(codes):
            rows.append(("set, one record", "-", "-", "<= 1.5x",
                         goal_missing(gname, "not trusted (a set exited %d)" % max(codes))))
        else:
            rows.append(("set, one record, journal of %s entries" % n, ms(a), ms(b),
                         "<= 1.5x", "%.2fx %s (%d pairs)" % (r, judged(gname, r, 1.5), k)))
        size = os.path.getsize(journal)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(d, ignore_errors=True)
    table("10. The journal: %s entries (%s MB), ms (medians of pairs run in turn)"
          % (n, num(size / 1e6)),
          ["figure", "qeltool", "reference", "goal", "verdict"], rows,
          "References, same run, from the page cache: history and undo: wc -l of the same "
          "journal; set: the same set with an\nempty journal (each set flushes its entry "
          "and its record). Peak memory: the maximum resident set of one history\nrun, "
          "started from bench/peak_rss. The data set's entries are a chain of edits of one "
          "record, so that every\nundo finds its record as the entry left it.")


# ---- 11. sql and export ------------------------------------------------------------------

def bench_sql():
    """qeltool sql and export sqlite on the big sample, each beside its reference in the
    same run, in pairs run in turn, from the page cache."""
    if not qeltool_has("sql") or not shutil.which("sqlite3"):
        goal_missing("qeltool sql", "not available (no qeltool sql, or no sqlite3 shell)")
        return
    d = sample(BIG)
    users = os.path.join(d, "player", "users.dat")
    last = os.path.getsize(users) // USERS_REC - 1
    outdir = tempfile.mkdtemp(dir=DATA, prefix="sql-out-")
    spawn = med([run_timed(["true"])[0] for _ in range(5)])
    rows = []

    def row(label, gname, limit, run_a, run_b, first, after=None):
        a, b, r, n = pairs(run_a, run_b, first)
        why = after() if after else None
        if why:
            rows.append((label, ms(a), ms(b), "<= %gx" % limit, goal_missing(gname, why)))
        else:
            rows.append((label, ms(a), ms(b), "<= %gx" % limit,
                         "%.2fx %s (%d pairs)" % (r, goal(gname, r, limit), n)))

    def out_of(argv):
        return subprocess.run(argv, capture_output=True, text=True).stdout

    try:
        count = [QELTOOL, "sql", d, "SELECT count(*) FROM users WHERE data_gold > 1000000",
                 "--format", "csv"]
        where = [QELTOOL, "dump", "users", d, "--where", "gold>1000000"]
        # Both must find the same players before their times mean anything.
        n_sql = int(out_of(count).split()[1])
        n_dump = out_of(where).count("\n")
        agree = None if n_sql == n_dump else "not trusted (sql counts %d, dump prints %d)" % (
            n_sql, n_dump)
        first, _ = run_timed(count)
        label = "sql count(*) WHERE data_gold > 1000000, %d players" % BIG
        row(label + " / dump --where", "qeltool sql count <= 2x dump --where", 2,
            lambda: run_timed(count)[0], lambda: run_timed(where)[0], first, lambda: agree)
        row(label + " / cat of the file", "qeltool sql count <= 6x reading the file", 6,
            lambda: run_timed(count)[0], lambda: run_timed(["cat", users])[0], first)

        one = [QELTOOL, "sql", d, "SELECT * FROM users WHERE idx = %d" % last, "--format", "csv"]
        read1 = ["dd", "if=" + users, "bs=%d" % USERS_REC, "skip=%d" % last, "count=1",
                 "status=none"]
        times = [run_timed(one)[0] for _ in range(FIND_RUNS)]
        ref = [run_timed(read1)[0] for _ in range(FIND_RUNS)]
        t = med(times)
        rows.append(("sql SELECT * WHERE idx = %d (whole process)" % last, ms(t), ms(med(ref)),
                     "< 5 ms", "%s ms %s" % (ms(t), goal("qeltool sql of one record < 5 ms",
                                                          t, 0.005))))

        db = os.path.join(outdir, "snap.db")
        export = [QELTOOL, "export", "sqlite", db, d, "--force"]
        # The reference puts the same three files into a database through the sqlite3
        # shell: each dump's CSV imported into a table of its own.
        ref_db = os.path.join(outdir, "ref.db")
        imports = " && ".join(
            "%s dump %s %s --format csv | sqlite3 %s -cmd '.mode csv' -cmd '.import /dev/stdin %s'"
            % (QELTOOL, w, d, ref_db, w) for w in ("users", "items", "bank"))
        ref_cmd = ["sh", "-c", "rm -f %s && %s" % (ref_db, imports)]
        first, rc = run_timed(export)
        label = "export sqlite, %d players" % BIG
        row(label + " / dump csv | sqlite3 .import", "qeltool export sqlite <= 0.5x dump | .import",
            0.5, lambda: run_timed(export)[0], lambda: run_timed(ref_cmd)[0], first,
            lambda: None if rc == 0 else "not trusted (export exits %d)" % rc)
    finally:
        shutil.rmtree(outdir, ignore_errors=True)
    table("11. qeltool sql and export, ms (medians of pairs run in turn)",
          ["figure", "qeltool", "reference", "goal", "verdict"], rows,
          "References, same run, from the page cache: dump users --where 'gold>1000000' and cat "
          "of users.dat; one record: dd of\nthe same record; export: dump users, items and bank "
          "--format csv, each piped into sqlite3's .import (a table each).\n"
          "Wall times of whole processes; starting one from the driver costs %s ms (true), in "
          "both columns." % ms(spawn))


# ---- main --------------------------------------------------------------------------------

# ---- 12. qeltool watch beside a game --------------------------------------------------------

WATCH_SECONDS = 10 if QUICK else 60
WATCH_RATE = 100  # the game's changes a second


def cpu_ticks(pid):
    """User and system clock ticks a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def watching(pid):
    """True once the process holds an inotify descriptor with a watch: qeltool watch has
    read its files and waits for changes."""
    fds = "/proc/%d/fdinfo" % pid
    for fd in os.listdir(fds):
        try:
            with open(os.path.join(fds, fd)) as f:
                if "inotify wd:" in f.read():
                    return True
        except OSError:
            pass
    return False


def bench_watch():
    """qeltool watch on the big player file while a stand-in game changes data.exp of
    WATCH_RATE players a second in place: the CPU it uses over WATCH_SECONDS, beside the
    CPU of reading the same file with 1 MiB reads once a second (the command's own
    interval) over the same time, measured in the same run."""
    d = scratch_copy(find_dir(), files=("users.dat",))
    path = os.path.join(d, "player", "users.dat")
    out_path = os.path.join(d, "watch.out")
    name = "qeltool watch on %d players with %d changes a second <= 10%% of one core" % (
        BIG, WATCH_RATE)
    try:
        read_1mib(path)  # into the page cache
        players = os.path.getsize(path) // USERS_REC
        with open(out_path, "wb") as out:
            w = subprocess.Popen([QELTOOL, "watch", d, "users"], stdout=out)
        try:
            end = time.monotonic() + 300
            while not watching(w.pid):
                if w.poll() is not None or time.monotonic() > end:
                    raise RuntimeError("qeltool watch did not start")
                time.sleep(0.05)
            hz = os.sysconf("SC_CLK_TCK")
            t0, c0 = time.monotonic(), cpu_ticks(w.pid)
            fd = os.open(path, os.O_RDWR)
            changes, ref = 0, 0.0
            rnd = random.Random(5)
            next_read = t0
            try:
                while time.monotonic() - t0 < WATCH_SECONDS:
                    k = rnd.randrange(players)
                    os.pwrite(fd, (100000 + changes).to_bytes(4, "little"),
                              k * USERS_REC + 84 + 17)
                    changes += 1
                    now = time.monotonic()
                    if now >= next_read:  # the reference's read of the second
                        c = os.times()
                        read_1mib(path)
                        c1 = os.times()
                        ref += (c1.user - c.user) + (c1.system - c.system)
                        next_read += 1.0
                    pause = t0 + changes / WATCH_RATE - time.monotonic()
                    if pause > 0:
                        time.sleep(pause)
            finally:
                os.close(fd)
            took = time.monotonic() - t0
            used = (cpu_ticks(w.pid) - c0) / hz
        finally:
            w.send_signal(signal.SIGINT)
            w.wait(timeout=60)
        with open(out_path, "rb") as f:
            told = f.read().count(b"\n")
        share, ref_share = used / took, ref / took
        if told == 0:
            v = goal_missing(name, "not trusted (it told no change)")
        elif QUICK:
            v = goal_missing(name, "not judged in a quick run (%.1f%%; the goal is for "
                             "1,000,000 players)" % (share * 100))
        else:
            v = goal(name, share, 0.10)
        rows = [("CPU, % of one core", "%.2f" % (share * 100), "%.2f" % (ref_share * 100),
                 "<= 10", "%s (%d changes, %d lines told, exit %d)" % (v, changes, told,
                                                                      w.returncode))]
    finally:
        shutil.rmtree(d, ignore_errors=True)
    table("12. qeltool watch on %d players beside %d changes a second in place, over %.0f s"
          % (players, WATCH_RATE, took),
          ["figure", "qeltool watch", "1 MiB reads of the file once a second", "goal",
           "verdict"], rows,
          "CPU: user and system time of the watch from /proc (its first read of the file "
          "not counted), and of this\nprocess's own 1 MiB reads of the file from the page "
          "cache, once a second, over the same time.")

# ---- 13. the editor beside a game that writes in place ---------------------------------------

LIVE_SECONDS = 20 if QUICK else 60  # the game's run beside the list
IDLE_SECONDS = 10  # the idle editor under strace

# The game: every 10 ms it writes one record of the players who are on (the first 16, which
# the list shows, among 1000) in place: a new level and gold, the record's bytes only.
LIVE_GAME = r"""
import os, random, struct, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
n = os.path.getsize(path) // 144
rnd = random.Random(7)
on = list(range(16)) + rnd.sample(range(16, n), min(984, n - 16))
fd = os.open(path, os.O_WRONLY)
end = time.monotonic() + seconds
nxt = time.monotonic()
while time.monotonic() < end:
    k = rnd.choice(on)
    os.pwrite(fd, struct.pack("<b", rnd.randint(1, 126)), k * 144 + 84 + 8)
    os.pwrite(fd, struct.pack("<i", rnd.randint(0, 8999999)), k * 144 + 84 + 13)
    nxt += 0.01
    time.sleep(max(0.0, nxt - time.monotonic()))
"""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_calls(pid, seconds):
    """System calls pid makes in seconds under strace, the wait it was in when strace came
    not counted."""
    out = tempfile.mktemp(dir=DATA, suffix=".strace")
    subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-qq", "-p", str(pid),
                    "-o", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(out) as f:
            lines = [x for x in f if x.strip() and not x.startswith("restart_syscall")
                     and "resumed>" not in x]
    finally:
        os.remove(out)
    return len(lines)


def bench_live():
    src = sample(BIG)
    d = scratch_copy(src, ("users.dat",))
    users = os.path.join(d, "player", "users.dat")
    palette = emitter.pyte_palette()
    live = Session([EDITOR], d, screen=True, env={"TERM": "xterm-256color"})
    off = Session([EDITOR, "--watch=off"], d, screen=True, env={"TERM": "xterm-256color"})
    try:
        for s in (live, off):
            s.start(0.02)
            s.key("p", 0.05)
        pids = [s.t.program_pid() for s in (live, off)]
        cpu0 = [cpu_seconds(p) for p in pids]
        game = subprocess.Popen([sys.executable, "-c", LIVE_GAME, users, str(LIVE_SECONDS)])
        sent = plain = frames = 0
        end = time.monotonic() + LIVE_SECONDS
        while time.monotonic() < end or game.poll() is None:
            b = live.t._take(0.2)
            if b:
                before, cur0 = emitter.screen_cells(live.screen)
                live.feed(b)
                after, cur1 = emitter.screen_cells(live.screen)
                sent += len(b)
                plain += emitter.plain_bytes(before, after, cur0, cur1, palette)
                frames += 1
            off.feed(off.t.read_for(0))
        game.wait()
        live.feed(live.t.read_for(3.0))  # the last marks end two seconds on
        cpu = [cpu_seconds(p) - c for p, c in zip(pids, cpu0)]
        live.feed(live.t.settle(0.05))
        calls = [idle_calls(p, IDLE_SECONDS) for p in pids]
    finally:
        for s in (live, off):
            s.end(QUIT_LIST)
        shutil.rmtree(d, ignore_errors=True)
    share = [100.0 * c / LIVE_SECONDS for c in cpu]
    g1 = goal("watching list: CPU <= 1% of a core beside a game writing 100 records/s",
              share[0], 1.0)
    g2 = goal("watching list: bytes <= 1.2x the changed cells' plain bytes", sent,
              1.2 * max(plain, 1))
    g3 = goal("idle watching editor: no system call in %d s (inotify)" % IDLE_SECONDS,
              calls[0], 0)
    table("13. The player list of %s players beside a game writing 100 records a second in "
          "place, %d s" % (num(BIG), LIVE_SECONDS),
          ["figure", "watching (inotify)", "--watch=off", "goal", "verdict"],
          [("CPU, % of one core", "%.2f" % share[0], "%.2f" % share[1], "<= 1.00", g1),
           ("bytes to the terminal", str(sent), "-", "<= %.0f" % (1.2 * plain), g2),
           ("  plain emitter of the changed cells", str(plain), "-", "-", "-"),
           ("  output pieces", str(frames), "-", "-", "-"),
           ("system calls idle for %d s" % IDLE_SECONDS, str(calls[0]), str(calls[1]), "0",
            g3)],
          note="The game writes the level and gold of one of 1000 players every 10 ms, the "
               "16 the list shows among them;\nthe editor with --watch=off runs beside it at "
               "the same time. The plain emitter prices each piece of output\nthe watching "
               "editor sent (one cursor move per run of changed cells, an SGR where the look "
               "changes).")


SECTIONS = {"startup": bench_startup, "session": bench_session, "syscalls": bench_syscalls,
            "bytes": bench_bytes, "slow": bench_slow, "instructions": bench_instructions,
            "find": bench_find, "tools": bench_tools, "filter": bench_filter, "stats": bench_stats,
            "save": bench_save, "journal": bench_journal, "sql": bench_sql,
            "watch": bench_watch, "live": bench_live}


def main():
    only = [a for a in sys.argv[3:] if not a.startswith("--")]
    for a in only:
        if a not in SECTIONS:
            sys.exit("bench.py: no section %r (%s)" % (a, " ".join(SECTIONS)))
    os.makedirs(DATA, exist_ok=True)
    for name, fn in SECTIONS.items():
        if only and name not in only:
            continue
        try:
            fn()
        except Exception as e:  # one broken section must not hide the others
            print()
            print("%s: FAILED, no figures: %s" % (name, e))
            traceback.print_exc(limit=3)
            goal_missing("section %s" % name, "failed (%s)" % e)
    print()
    print("Goals")
    w = max((len(g) for g, _ in GOALS), default=0)
    for g, v in GOALS:
        print("  %s  %s" % (g.ljust(w), v))
    met = sum(1 for _, v in GOALS if v == "met")
    unmet = sum(1 for _, v in GOALS if v == "NOT met")
    print("%d of %d goals met, %d not met, %d without a figure"
          % (met, len(GOALS), unmet, len(GOALS) - met - unmet))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main()
