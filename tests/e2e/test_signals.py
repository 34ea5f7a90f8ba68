"""Signals at every screen. SIGTERM, SIGHUP and the interrupt key (SIGINT) at the menu, a
list, the player form, the line input, the item form, a picker and the bank form: the
program ends by that signal, the terminal settings are as they were before it started, and
every file is unchanged or holds the whole new record. Every signal from 1 to 64 that can
be caught, at every kind of screen: those that end a program end it by that signal with
the terminal put back, the others leave it running. Stops and continues sent one after
another, as fast as the program takes them, while Q is pressed, with and without a shell's
job control: the program ends with 0 and the terminal put back, every time."""
import os
import signal
import struct
import sys
import tempfile
import termios
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import (BIN, FILES, GOLD, Editor, _has_taken_input, _proc_state,  # noqa: E402
                     make_sample, read_files)
from qelpty import PtyRun  # noqa: E402

EXE = os.path.join(os.path.abspath(BIN), "qeleditor")

# Each screen: the keys that reach it (lists of tmux key names, or ("type", text)), the text
# that shows once it is there, and whether player 0's Gold of 5000 has been saved by then.
OPEN_PLAYER = ["p", "Enter"]
TO_GOLD = ["Down"] * 6 + ["Enter"]
SCREENS = [
    ("menu", [], "Command:", False),
    ("player list", ["p"], "<Enter> Edit Player", False),
    ("player form", OPEN_PLAYER + TO_GOLD + [("type", "5000"), "Enter"], "Thirst", False),
    ("line input", OPEN_PLAYER + TO_GOLD + [("type", "77")], "Thirst", False),
    ("list after a save", OPEN_PLAYER + TO_GOLD + [("type", "5000"), "Enter", "q"],
     "Saved player/users.dat #0.", True),
    ("item form", ["i", "Enter", "Enter", "Enter", ("type", "Axe"), "Enter"], "Modifier 2", False),
    ("affect picker", ["i", "Enter", "Enter", "Down", "Enter"], "Sacntuaray", False),
    ("bank form", ["b", "Enter", "Enter", ("type", "42"), "Enter"], "Balance", False),
]


# Every kind of screen, reached without changing a record: the screen's keys and a text that
# shows once it is there.
KINDS = [
    ("menu", [], "Command:"),
    ("player list", ["p"], "Draon [the Brave]"),
    ("owner list", ["i"], "#0 of 5"),
    ("bank list", ["b"], "Draon [the Brave]"),
    ("player form", OPEN_PLAYER, "Thirst"),
    ("slot list", ["i", "Enter"], "player/items.dun #0 ═"),
    ("item form", ["i", "Enter", "Enter"], "Modifier 2"),
    ("bank form", ["b", "Enter"], "Balance"),
    ("affect picker", ["i", "Enter", "Enter", "Down", "Enter"], "Sacntuaray"),
    ("help window", ["p", "F1"], "Any key closes this window."),
    ("line input", OPEN_PLAYER + TO_GOLD + [("type", "77")], "Thirst"),
]

# The signals whose default action does not end a program (ignore, stop, continue); the
# program keeps running through them. SIGKILL and SIGSTOP cannot be caught.
NOT_ENDING = {signal.SIGCHLD, signal.SIGURG, signal.SIGWINCH, signal.SIGCONT, signal.SIGTSTP,
              signal.SIGTTIN, signal.SIGTTOU}
ENDING = [s for s in range(1, 65) if s not in NOT_ENDING | {signal.SIGKILL, signal.SIGSTOP}]
# AddressSanitizer reports these faults itself (after the terminal is put back) and ends
# the program with its own status, 1.
with open(EXE, "rb") as _f:
    SANITIZED = b"__asan_init" in _f.read()
SANITIZER_REPORTS = {signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE}
_new_editor = threading.Lock()  # Editor numbers its tmux servers one after another


def name(sig):
    """A signal's name, or its number where Python has no name for it."""
    try:
        return signal.Signals(sig).name
    except ValueError:
        return "signal %d" % sig


def pending(pid):
    """Whether pid has a signal not yet taken (None once it has ended)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            masks = {k: int(v, 16) for k, v in (ln.split(":") for ln in f)
                     if k in ("SigPnd", "ShdPnd")}
    except (OSError, ValueError):
        return None
    return any(masks.values())


def ignored_at_start(pid):
    """The signals pid's parent (the wrapper shell that started the editor) ignores: the
    editor starts with them ignored and keeps them so, as a program run by nohup does. Some
    callers ignore a few themselves (programs run by make have 32 and 33 ignored)."""
    with open("/proc/%d/status" % pid) as f:
        ppid = int(next(ln for ln in f if ln.startswith("PPid:")).split()[1])
    with open("/proc/%d/status" % ppid) as f:
        bits = int(next(ln for ln in f if ln.startswith("SigIgn:")).split()[1], 16)
    return {s for s in range(1, 65) if bits >> (s - 1) & 1}


def wait_taken(pid, timeout=60.0):
    """Waits until pid has taken every signal sent to it and waits for a key again."""
    end = time.monotonic() + timeout
    while True:
        st = _proc_state(pid)
        if st is None:
            return
        waits = st[0] == "T" or (st[0] == "S" and _has_taken_input(pid) is not False)
        if waits and pending(pid) is False:
            return
        if time.monotonic() > end:
            raise AssertionError("signal not taken (pid %d, %s)" % (pid, st))
        time.sleep(0.002)


def go_to(ed, keys, shows):
    """Takes the editor from the menu to a screen by its keys, until it shows its text."""
    ed.wait_text("Command:")
    for k in keys:
        if isinstance(k, tuple):
            ed.type(k[1])
        else:
            ed.keys(k)
    ed.wait_text(shows)


class SignalTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.sample = os.path.join(self.tmp.name, "sample")
        make_sample(self.sample, players=5)
        self.fresh = read_files(self.sample)

    def tearDown(self):
        self.tmp.cleanup()

    def run_to(self, keys, shows, sig):
        """Runs a fresh copy of the sample to the screen, sends the signal, and returns the
        exit status, whether the terminal was restored, and the files afterwards."""
        d = tempfile.mkdtemp(dir=self.tmp.name)
        os.makedirs(os.path.join(d, "player"))
        for f, b in self.fresh.items():
            with open(os.path.join(d, f), "wb") as h:
                h.write(b)
        with Editor(d) as ed:
            go_to(ed, keys, shows)
            ed.settle()
            if sig == signal.SIGINT:
                ed.keys("C-c")  # the terminal's interrupt key
            else:
                pid = ed.program_pid()
                self.assertIsNotNone(pid)
                os.kill(pid, sig)
            rc = ed.wait_exit()
            restored = ed.tty_restored()
            alternate = ed.alternate_on()
        return rc, restored, alternate, read_files(d)

    def test_every_screen_every_signal(self):
        for name, keys, shows, saved in SCREENS:
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                with self.subTest(screen=name, sig=sig.name):
                    rc, restored, alternate, files = self.run_to(keys, shows, sig)
                    self.assertEqual(rc, 128 + sig.value, "ended by the signal")
                    self.assertTrue(restored, "terminal settings restored")
                    self.assertFalse(alternate, "alternate screen left")
                    want = dict(self.fresh)
                    if saved:
                        users = bytearray(want["player/users.dat"])
                        users[GOLD:GOLD + 4] = struct.pack("<i", 5000)
                        want["player/users.dat"] = bytes(users)
                    for f in FILES:
                        self.assertEqual(len(files[f]), len(want[f]), f)
                        changed = [i for i in range(len(want[f])) if files[f][i] != want[f][i]]
                        self.assertEqual(changed, [], "%s: bytes %r differ" % (f, changed[:8]))

    def sweep_one(self, d, keys, shows, sigs):
        """Runs the editor in d to the screen, sends sigs one after another (each taken before
        the next), and returns (exit status, terminal restored, alternate screen on, last
        screen); the program is ended with SIGTERM if it still runs."""
        with _new_editor:
            ed = Editor(d)
        with ed:
            go_to(ed, keys, shows)
            pid = ed.program_pid()
            ignored = ignored_at_start(pid)
            for sig in sigs:
                os.kill(pid, sig)
                wait_taken(pid)
            alive = _proc_state(pid) is not None
            if alive:
                os.kill(pid, signal.SIGTERM)
            rc = ed.wait_exit()
            return (alive, rc, ed.tty_restored(), ed.alternate_on(), "\n".join(ed.screen()),
                    ignored)

    def test_every_catchable_signal_at_every_kind_of_screen(self):
        d = os.path.join(self.tmp.name, "sweep")
        os.makedirs(os.path.join(d, "player"))
        for f, b in self.fresh.items():
            with open(os.path.join(d, f), "wb") as h:
                h.write(b)
        # Per screen: the signals that do not end it, all in one run (it must then still be
        # there, and SIGTERM ends it), and each ending signal in a run of its own.
        runs = []
        for kind, keys, shows in KINDS:
            runs.append((kind, keys, shows, sorted(NOT_ENDING)))
            runs += [(kind, keys, shows, [sig]) for sig in ENDING]
        with ThreadPoolExecutor(max_workers=6) as pool:
            results = list(pool.map(lambda r: self.sweep_one(d, r[1], r[2], r[3]), runs))
        for (kind, _, _, sigs), (alive, rc, restored, alternate, screen, ignored) in zip(
                runs, results):
            with self.subTest(screen=kind, sigs=" ".join(name(s) for s in sigs)):
                if len(sigs) > 1 or sigs[0] in ignored:
                    self.assertTrue(alive, "still running")
                    self.assertEqual(rc, 128 + signal.SIGTERM, "ended by SIGTERM")
                elif SANITIZED and sigs[0] in SANITIZER_REPORTS:
                    self.assertEqual(rc, 1, "ended by the sanitizer's report")
                    self.assertIn("AddressSanitizer", screen, "report shown on the normal screen")
                else:
                    self.assertEqual(rc, 128 + sigs[0], "ended by the signal")
                self.assertTrue(restored, "terminal settings restored")
                self.assertFalse(alternate, "alternate screen left")
        self.assertEqual(read_files(d), self.fresh, "files untouched")


# A job-control shell on the pseudo-terminal: it runs the editor as its foreground job (so
# that a stop stops it), waits for its end through any stops, and reports whether the
# terminal's settings were as before and the exit status.
JOB_SHELL = (
    "import os, signal, sys, termios\n"
    "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
    "before = termios.tcgetattr(0)\n"
    "pid = os.fork()\n"
    "if pid == 0:\n"
    "    os.setpgid(0, 0)\n"
    "    os.tcsetpgrp(0, os.getpid())\n"
    "    os.execv(sys.argv[1], sys.argv[1:])\n"
    # Both set the child's group, as shells do; once the child has run the editor the
    # parent's call is refused (EACCES), the child having set it already.
    "try:\n"
    "    os.setpgid(pid, pid)\n"
    "except PermissionError:\n"
    "    pass\n"
    "_, st = os.waitpid(pid, 0)\n"
    "os.tcsetpgrp(0, os.getpgrp())\n"
    "print('EXIT', os.waitstatus_to_exitcode(st), termios.tcgetattr(0) == before, flush=True)\n")


def fresh_termios():
    """The settings of a new pseudo-terminal, as the editor's terminal had them at its start:
    lines edited and echoed."""
    a, b = os.openpty()
    try:
        return termios.tcgetattr(b)
    finally:
        os.close(a)
        os.close(b)


def storm(pid):
    """Starts a process that sends pid SIGTSTP and SIGCONT by turns, each as soon as pid has
    taken the one before or is stopped (sooner, a continue would cancel the stop not yet
    taken), until pid has ended or, once told through the returned pipe (Q was pressed),
    AFTER_Q more have been sent, the last a continue: a storm during the exit that ends, so
    that a slow build still gets through it. Returns (its pid, the pipe's end to tell it)."""
    r, w = os.pipe()
    os.set_blocking(r, False)
    child = os.fork()
    if child == 0:
        os.close(w)
        left = None
        try:
            while left is None or left > 0:
                for sig in (signal.SIGTSTP, signal.SIGCONT):
                    os.kill(pid, sig)
                    if left is None:
                        try:
                            if os.read(r, 1):
                                left = AFTER_Q
                        except BlockingIOError:
                            pass
                    else:
                        left -= 1
                    while True:
                        p, st = pending(pid), _proc_state(pid)
                        if p is None or st is None:
                            raise ProcessLookupError
                        if not p or st[0] == "T":
                            break
        except ProcessLookupError:
            pass
        os._exit(0)
    os.close(r)
    return child, w


AFTER_Q = 400  # signals of the storm once Q is pressed (an even number: the last continues)


# The sanitizer's leak check at the end stops the program's threads under a tracer, which
# stops and continues sent without pause keep from finishing; the leaks are checked by every
# other test.
NO_LEAK_CHECK = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}


class StormTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        make_sample(self.dir, players=5)

    def tearDown(self):
        self.tmp.cleanup()

    def test_stops_and_continues_while_q_is_pressed(self):
        # Without job control (no shell to continue it) a stop is dropped and only the
        # handlers run; under a job-control shell each stop stops the editor until the next
        # continue. Either way the editor ends with 0 and the terminal as it was.
        fresh = fresh_termios()
        self.assertTrue(fresh[3] & termios.ECHO and fresh[3] & termios.ICANON)
        for how, argv in (("no job control", [EXE]),
                          ("job control", [sys.executable, "-c", JOB_SHELL, EXE])):
            for n in range(20):
                with self.subTest(how=how, run=n):
                    run = PtyRun(self.dir, argv, env=NO_LEAK_CHECK)
                    run.read_until(b"Command:")
                    pid = run.reader()
                    stormer, tell = storm(pid)
                    try:
                        # Q once the storm has reached the editor: it has taken the
                        # terminal again after a stop or a continue.
                        run.read_until(b"\x1b[?1049h", times=2)
                        os.write(run.fd, b"q")
                        try:
                            os.write(tell, b"q")
                        except BrokenPipeError:
                            pass  # the editor has ended already, and the storm with it
                        status = run.wait(limit=120)
                    finally:
                        os.close(tell)
                        os.kill(stormer, signal.SIGKILL)
                        os.waitpid(stormer, 0)
                    out = bytes(run.out)
                    self.assertGreater(out.rfind(b"\x1b[?1049l"), out.rfind(b"\x1b[?1049h"),
                                       "alternate screen left")
                    self.assertGreater(out.rfind(b"\x1b[?2004l"), out.rfind(b"\x1b[?2004h"),
                                       "bracketed paste off")
                    if argv[0] == EXE:
                        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
                        self.assertEqual(run.last_termios, fresh, "terminal settings restored")
                    else:
                        self.assertIn(b"EXIT 0 True", out)


if __name__ == "__main__":
    unittest.main()
