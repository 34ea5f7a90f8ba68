"""Drives the built programs in a real terminal emulator (tmux) as a person would.

Each Editor runs in its own tmux server (a private socket), in a pane of 80x25 by default.
A wrapper shell records the terminal settings before and after the run and the exit code,
so tests can check that the terminal was left as it was found.
"""
import atexit
import fcntl
import os
import platform
import re
import shlex
import shutil
import subprocess
import struct
import sys
import tempfile
import termios
import time

# What of the caller's environment the programs under test may see: where programs and
# the home directory are, who is running, where temporary files go, and how the sanitizer
# builds report. Nothing else (ESCDELAY, NO_COLOR, TERM, the locale, ...) leaks in.
KEPT = ("PATH", "HOME", "USER", "LOGNAME", "TMPDIR", "TMUX_TMPDIR", "QEL_BIN", "PYTHONDONTWRITEBYTECODE",
        "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")


def clean_env(extra=None):
    """The environment a program under test starts with: the KEPT variables, a UTF-8
    locale (the screens are checked as UTF-8 glyphs), the test run's journal directory,
    then extra."""
    env = {k: os.environ[k] for k in KEPT if k in os.environ}
    env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "XDG_STATE_HOME": STATE_HOME})
    env.update(extra or {})
    return env


# Every program the tests run keeps its edit journal in a directory of this test run's
# own, never in the user's journal.
STATE_HOME = tempfile.mkdtemp(prefix="qel-state-")
atexit.register(shutil.rmtree, STATE_HOME, True)
# Whatever a test starts (tmux, qeltool, the editor) starts from the clean environment.
_clean = clean_env()
os.environ.clear()
os.environ.update(_clean)

BIN = os.environ.get("QEL_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
TOOL = os.path.join(os.path.abspath(BIN), "qeltool")


# The upper bound of every wait for a state of a program or of the screen: far beyond what
# any of them takes, so that a loaded machine makes a test slower, never failed. The waits
# end as soon as the state comes; none waits a fixed time.
WAIT = 60.0

# Linux x86-64 system call numbers of the ways a program waits for the terminal.
SYS_READ, SYS_POLL, SYS_SELECT, SYS_PSELECT6, SYS_PPOLL = 0, 7, 23, 270, 271

# How long the programs wait for the rest of a key after an Esc, in ms: their own delay,
# as no ESCDELAY reaches them (see KEPT).
ESC_DELAY_MS = 50


def _has_taken_input(pid):
    """Whether asleep pid shows that it has taken its input. True in a wait for more input
    without a timeout (poll or select, a read of standard input), in a pause that watches no
    descriptor, in a longer wait on the terminal (a paste or a terminal string that stalls:
    what came so far is taken) or in any other system call (busy with what the input asked
    for). False in a wait on descriptors no longer than the Esc delay (the wait for the rest
    of a key, as after a lone Esc) or when running. None when that cannot be seen here
    (another machine, or /proc/PID/syscall not readable)."""
    if platform.machine() != "x86_64":
        return None
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return None
    if len(fields) < 7 or not fields[0].isdigit():
        return False  # running, not in a system call
    nr, args = int(fields[0]), [int(x, 16) for x in fields[1:7]]
    if nr == SYS_POLL:
        timeout = args[2] & 0xFFFFFFFF
        timeout -= (1 << 32) if timeout >= 1 << 31 else 0
        return args[1] == 0 or timeout < 0 or timeout > ESC_DELAY_MS
    if nr == SYS_PPOLL:
        return args[1] == 0 or args[2] == 0
    if nr in (SYS_SELECT, SYS_PSELECT6):
        return args[0] == 0 or args[4] == 0
    return True


def waits_for_input(pid):
    """True when program pid has nothing left to do until its next input: asleep in a
    wait for the terminal that shows it has taken what came (see _has_taken_input), or
    reading its standard input; or stopped, or ended. False while it runs or sleeps in
    anything else (a write the terminal has not taken yet, a file, a child)."""
    st = _proc_state(pid)
    if st is None or st[0] == "T":
        return True
    if st[0] != "S":
        return False
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return True  # cannot be seen here: asleep is all that is known
    if len(fields) < 7 or not fields[0].isdigit():
        return False
    nr = int(fields[0])
    if nr == SYS_READ:
        return int(fields[1], 16) == 0
    return nr in (SYS_POLL, SYS_PPOLL, SYS_SELECT, SYS_PSELECT6) and _has_taken_input(pid) is not False


def waits_without_end(pid):
    """True when program pid waits for input with no time set to wake by itself (or has
    ended): nothing changes on its screen until something comes."""
    if _proc_state(pid) is None:
        return True
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    if len(fields) < 7 or not fields[0].isdigit():
        return False
    nr, args = int(fields[0]), [int(x, 16) for x in fields[1:7]]
    if nr == SYS_READ:
        return args[0] == 0
    if nr == SYS_POLL:
        return (args[2] & 0xFFFFFFFF) >= 1 << 31
    if nr == SYS_PPOLL:
        return args[2] == 0
    return False


def _proc_state(pid):
    """(scheduler state, times the process went to sleep of itself) of pid, or None when
    it has ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/status" % pid) as f:
            sleeps = next(int(ln.split()[1]) for ln in f if ln.startswith("voluntary_ctxt_switches"))
    except (OSError, StopIteration, IndexError, ValueError):
        return None
    return None if state in ("Z", "X") else (state, sleeps)


def wait_ready(pid, before, wakes=1, timeout=WAIT):
    """Waits until program pid, asleep with before sleeps when input was sent, has taken
    the input: it has woken and gone back to sleep in a wait that shows so (see
    _has_taken_input). Where that cannot be seen, it has gone back to sleep wakes times
    instead: a lone Esc takes two (the wait for more bytes of a key, then the wait for the
    next key)."""
    end = time.monotonic() + timeout
    while True:
        st = _proc_state(pid)
        if st is None or st[0] == "T":
            return  # ended, or stopped (Ctrl+Z)
        if st[0] == "S" and st[1] > before:
            taken = _has_taken_input(pid)
            if taken or (taken is None and st[1] >= before + wakes):
                time.sleep(0.005)
                if _proc_state(pid) in (st, None):
                    return
                continue
        if time.monotonic() > end:
            raise AssertionError("the program did not take its input (pid %d, %s)" % (pid, st))
        time.sleep(0.002)


def lone_esc(data):
    """True when the bytes end in an Esc that the program waits to see completed."""
    return data.endswith("\x1b")

# PC attribute colours as ANSI colour numbers (PC order differs from ANSI order).
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15]


def need_tmux():
    if shutil.which("tmux") is None:
        sys.exit("tmux is not installed (scripts/bootstrap.sh installs it)")


def _sgr_apply(state, params):
    """Applies one SGR parameter list to state (fg, bg, bold, reverse)."""
    fg, bg, bold, rev = state
    p = [int(x) if x else 0 for x in params.split(";")] if params else [0]
    i = 0
    while i < len(p):
        v = p[i]
        if v == 0:
            fg, bg, bold, rev = None, None, False, False
        elif v == 1:
            bold = True
        elif v == 22:
            bold = False
        elif v == 7:
            rev = True
        elif v == 27:
            rev = False
        elif 30 <= v <= 37:
            fg = v - 30
        elif 90 <= v <= 97:
            fg = v - 90 + 8
        elif v == 39:
            fg = None
        elif 40 <= v <= 47:
            bg = v - 40
        elif 100 <= v <= 107:
            bg = v - 100 + 8
        elif v == 49:
            bg = None
        elif v in (38, 48) and i + 2 < len(p) and p[i + 1] == 5:
            if v == 38:
                fg = p[i + 2]
            else:
                bg = p[i + 2]
            i += 2
        i += 1
    return (fg, bg, bold, rev)


def parse_styled(lines):
    """Turns capture-pane -e output into rows of (char, (fg, bg, bold, reverse)) cells."""
    rows = []
    state = (None, None, False, False)
    for line in lines:
        cells = []
        pos = 0
        for m in re.finditer(r"\x1b\[([0-9;]*)m|\x1b[^\[]|(.)", line, re.S):
            if m.group(2) is not None:
                cells.append((m.group(2), state))
            elif m.group(1) is not None:
                state = _sgr_apply(state, m.group(1))
        rows.append(cells)
    return rows


class Editor:
    """One run of a program (qeleditor by default) in a tmux pane."""

    counter = 0

    def __init__(self, cwd, program=None, args=(), width=80, height=25, env=None):
        need_tmux()
        Editor.counter += 1
        self.sock = "qel-%d-%d" % (os.getpid(), Editor.counter)
        self.cwd = cwd
        self.tmp = tempfile.mkdtemp(prefix="qel-e2e-")
        prog = program or os.path.join(os.path.abspath(BIN), "qeleditor")
        self.prog_name = os.path.basename(prog)[:15]
        self.pid = None
        self.tty = None
        cmd = " ".join(shlex.quote(a) for a in [prog, *args])
        # A clean environment, TERM as tmux sets it for the pane.
        envs = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in clean_env(env).items())
        t = shlex.quote(self.tmp)
        wrapper = (
            "trap : INT; stty -g > %s/before; env -i TERM=\"$TERM\" %s %s; echo $? > %s/rc.tmp; "
            "stty -g > %s/after; mv %s/rc.tmp %s/rc; exec sleep 600" % (t, envs, cmd, t, t, t, t)
        )
        self._tmux("-f", "/dev/null", "new-session", "-d", "-s", "qel", "-x", str(width),
                   "-y", str(height), "-c", cwd, "sh", "-c", wrapper)
        self._tmux("set-option", "-g", "status", "off")
        self._tmux("set-option", "-g", "remain-on-exit", "on")

    def _tmux(self, *args, check=True):
        r = subprocess.run(["tmux", "-u", "-L", self.sock, *args], capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("tmux %s failed: %s" % (args, r.stderr))
        return r.stdout

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._tmux("kill-server", check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- keys ----
    # Each key is sent when the program waits for one, and the next only once the program
    # has taken it and waits again: never faster than it reads, never a fixed delay.
    def send_tmux(self, *args, esc=False):
        """Runs a tmux command that sends input to the program (send-keys, paste-buffer),
        then waits until the program has taken it."""
        pid = self.wait_started()
        st = _proc_state(pid) if pid else None
        self._tmux(*args)
        if st is not None:  # else ended: nothing takes the input
            wait_ready(pid, st[1], 2 if esc else 1)

    def keys(self, *names):
        """Sends tmux key names (Enter, Up, Down, Escape, BSpace, F1...) one by one."""
        for n in names:
            self.send_tmux("send-keys", "-t", "qel", n, esc=n in ("Escape", "Esc", "C-["))

    def type(self, text):
        """Types literal text."""
        self.send_tmux("send-keys", "-t", "qel", "-l", "--", text, esc=lone_esc(text))

    def raw(self, data):
        """Sends raw bytes given as a str of characters (escape sequences included)."""
        hexes = ["%02x" % b for b in data.encode("latin-1")]
        self.send_tmux("send-keys", "-t", "qel", "-H", *hexes, esc=lone_esc(data))

    # ---- screen ----
    def screen(self):
        out = self._tmux("capture-pane", "-p", "-t", "qel")
        lines = out.split("\n")[:-1] if out.endswith("\n") else out.split("\n")
        return lines

    def styled(self):
        out = self._tmux("capture-pane", "-p", "-e", "-t", "qel")
        lines = out.split("\n")
        return parse_styled(lines)

    def cursor(self):
        y, x = self._tmux("display-message", "-p", "-t", "qel", "#{cursor_y} #{cursor_x}").split()
        return int(y), int(x)

    def cursor_shown(self):
        """True when the terminal shows its text cursor."""
        return self._tmux("display-message", "-p", "-t", "qel", "#{cursor_flag}").strip() == "1"

    def _output_read(self):
        """True when the terminal has read all that the program wrote to it (or that cannot
        be seen here): a screen looked at then shows all of it."""
        if self.tty is None:
            self.tty = self._tmux("display-message", "-p", "-t", "qel", "#{pane_tty}").strip()
        try:
            fd = os.open(self.tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return True
        try:
            queued = fcntl.ioctl(fd, termios.TIOCOUTQ, struct.pack("i", 0))
            return struct.unpack("i", queued)[0] == 0
        except OSError:
            return True
        finally:
            os.close(fd)

    def _idle(self):
        """True when the program waits for its next key with all it wrote read by the
        terminal, or is stopped, or has ended."""
        pid = self.program_pid()
        return (pid is None or waits_for_input(pid)) and self._output_read()

    def drawn(self, timeout=WAIT):
        """The screen once the program waits for its next key with all it wrote read by
        the terminal: all it drew for what it was given."""
        end = time.monotonic() + timeout
        while not self._idle():
            if time.monotonic() > end:
                raise AssertionError("the program did not come to wait for a key; screen:\n"
                                     + "\n".join(self.screen()))
            time.sleep(0.01)
        return self.screen()

    def wait_screen(self, holds, timeout=WAIT, what="the screen", settled=False):
        """Waits until a drawn screen (or a settled one: see settle) is one of which
        holds(screen rows) is true; returns it."""
        end = time.monotonic() + timeout
        while True:
            left = max(0.0, end - time.monotonic())
            s = self.settle(left) if settled else self.drawn(left)
            if holds(s):
                return s
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, "\n".join(s)))
            time.sleep(0.01)

    def wait_text(self, text, timeout=WAIT, row=None):
        """Waits until text shows (on row, if given); returns the screen."""
        end = time.monotonic() + timeout
        while True:
            s = self.screen()
            hay = s[row] if row is not None and row < len(s) else "\n".join(s)
            if text in hay:
                return s
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %r; screen:\n%s" % (text, "\n".join(s)))
            time.sleep(0.01)

    def wait_gone(self, text, timeout=WAIT):
        end = time.monotonic() + timeout
        while text in "\n".join(self.screen()):
            if time.monotonic() > end:
                raise AssertionError("%r still on the screen" % text)
            time.sleep(0.01)
        return self.screen()

    def settle(self, timeout=WAIT):
        """Waits until the program has drawn all it will for what it was given and for
        what it watches: it waits for its next key with all it wrote read by the terminal,
        and the screen is the same at two such looks, between which it either waited
        without end (nothing can change) or woke and went back to its wait (a look at a
        watched file that changed nothing). Returns the screen."""
        last, woke = None, None
        end = time.monotonic() + timeout
        while True:
            if self._idle():
                s = self.screen()
                pid = self.program_pid()
                st = _proc_state(pid) if pid else None
                sleeps = st[1] if st else 0
                if s != last:
                    last, woke = s, sleeps
                elif st is None or waits_without_end(pid) or sleeps > woke:
                    if self._idle() and self.screen() == s:
                        return s
            if time.monotonic() > end:
                raise AssertionError("the screen did not settle; screen:\n%s"
                                     % "\n".join(last or self.screen()))
            time.sleep(0.01)

    def resize(self, width, height):
        self._tmux("resize-window", "-t", "qel", "-x", str(width), "-y", str(height))

    def program_pid(self):
        """Pid of the program run by the wrapper shell (None before it starts and once it
        has ended)."""
        if self.pid is not None and _proc_state(self.pid) is not None:
            return self.pid
        shell = self._tmux("display-message", "-p", "-t", "qel", "#{pane_pid}").strip()
        r = subprocess.run(["pgrep", "-P", shell], capture_output=True, text=True)
        for p in (int(x) for x in r.stdout.split()):
            try:
                with open("/proc/%d/comm" % p) as f:
                    if f.read().strip() == self.prog_name:
                        self.pid = p
                        return p
            except OSError:
                pass
        return None

    def wait_started(self, timeout=WAIT):
        """Waits until the program has started (its pid) or its run is over (None): input
        sent before would meet the wrapper's terminal settings, not the program's."""
        end = time.monotonic() + timeout
        while True:
            pid = self.program_pid()
            if pid is not None or os.path.exists(os.path.join(self.tmp, "rc")):
                return pid
            if time.monotonic() > end:
                raise AssertionError("the program did not start; screen:\n" + "\n".join(self.screen()))
            time.sleep(0.01)

    def wait_stopped(self, timeout=WAIT):
        """Waits until the program is stopped (by SIGSTOP or its stop key)."""
        end = time.monotonic() + timeout
        while True:
            st = _proc_state(self.program_pid() or 0)
            if st is not None and st[0] == "T":
                return
            if time.monotonic() > end:
                raise AssertionError("the program did not stop (%s)" % (st,))
            time.sleep(0.01)

    def wait_exit(self, timeout=WAIT):
        """Waits for the program to end; returns its exit status as the shell saw it."""
        end = time.monotonic() + timeout
        rc = os.path.join(self.tmp, "rc")
        while not os.path.exists(rc):
            if time.monotonic() > end:
                raise AssertionError("the program did not end; screen:\n" + "\n".join(self.screen()))
            time.sleep(0.05)
        with open(rc) as f:
            return int(f.read().strip())

    def tty_restored(self):
        """True when the terminal settings after the run equal those before it."""
        with open(os.path.join(self.tmp, "before")) as a, open(os.path.join(self.tmp, "after")) as b:
            return a.read() == b.read()

    def alternate_on(self):
        return self._tmux("display-message", "-p", "-t", "qel", "#{alternate_on}").strip() == "1"


# The three data files, and the offset of Gold in a player record of 144 bytes.
FILES = ("player/users.dat", "player/items.dun", "player/bank.dat")
GOLD = 97


def read_files(d):
    """The bytes of the three data files below d, by name."""
    out = {}
    for f in FILES:
        with open(os.path.join(d, f), "rb") as h:
            out[f] = h.read()
    return out


def make_sample(directory, players=40, seed=1):
    """Makes a sample data set with qeltool."""
    subprocess.run([os.path.join(os.path.abspath(BIN), "qeltool"), "sample", directory,
                    "--players", str(players), "--seed", str(seed), "--force"], check=True,
                   capture_output=True)
