"""The editor on terminals as people have them: 80x24 windows, smaller ones, pastes into the
menu and into a value, signals that end programs, --help and --version, and what reaches
the terminal itself (bracketed paste switched on and off, one write per frame)."""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import BIN, GOLD, Editor, make_sample, read_files  # noqa: E402
from qelpty import PtyRun  # noqa: E402

EXE = os.path.join(os.path.abspath(BIN), "qeleditor")
TO_GOLD = ["Down"] * 6 + ["Enter"]  # in the player form, from Name to typing Gold


def gold(d, player=0):
    with open(os.path.join(d, "player/users.dat"), "rb") as f:
        f.seek(player * 144 + GOLD)
        return struct.unpack("<i", f.read(4))[0]


def leave_form_list_and_menu(test, ed):
    """Q on the player form, on its list and on the menu: saved, ended with 0."""
    ed.keys("q")
    ed.wait_text("Saved player/users.dat", row=22)
    ed.keys("q")
    ed.wait_gone("Saved player/users.dat")
    ed.keys("q")
    test.assertEqual(ed.wait_exit(), 0)


def paste(ed, text):
    """Pastes text as the terminal does: inside bracketed-paste marks when the program
    asked for them."""
    ed._tmux("set-buffer", "-b", "qel", text)
    ed.send_tmux("paste-buffer", "-p", "-d", "-b", "qel", "-t", "qel")


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        make_sample(self.dir, players=40)

    def tearDown(self):
        self.tmp.cleanup()

    def test_80x24_menu_list_and_form_work(self):
        with Editor(self.dir, width=80, height=24) as ed:
            s = ed.wait_text("Command:")
            self.assertNotIn("enlarge", "\n".join(s))
            self.assertEqual(len(s), 24)
            self.assertEqual(s[5][1:16], "P - Edit Player")
            ed.keys("p")
            s = ed.wait_text("<Enter> Edit Player", row=22)
            self.assertTrue(s[23].startswith("╚"), "the list frame's last row shows")
            ed.keys(*["Down"] * 20)  # past the first page: the list scrolls
            ed.keys("Enter")
            ed.wait_text("Thirst")
            ed.keys(*TO_GOLD)
            ed.type("4321")
            ed.keys("Enter")
            ed.wait_text("4321")
            leave_form_list_and_menu(self, ed)
            self.assertTrue(ed.tty_restored())
        self.assertEqual(gold(self.dir, 20), 4321)

    def test_notice_only_below_80x24(self):
        for width, height in ((79, 24), (80, 23)):
            with self.subTest(size="%dx%d" % (width, height)):
                with Editor(self.dir, width=width, height=height) as ed:
                    text = " ".join(ed.wait_text("enlarge"))
                    text = re.sub(r"\s+", " ", text)
                    self.assertIn("%d columns by %d rows" % (width, height), text)
                    self.assertIn("at least 80 by 24", text)
                    self.assertIn("Ctrl+C", text)
                    notice = ed.screen()
                    ed.keys("q")  # not a way out here: taken, and the notice stays
                    self.assertIsNotNone(ed.program_pid())
                    self.assertEqual(ed.settle(), notice)
                    ed.keys("C-c")
                    self.assertEqual(ed.wait_exit(), 128 + signal.SIGINT)
                    self.assertTrue(ed.tty_restored())
                    self.assertFalse(ed.alternate_on())

    def test_paste_into_menu_does_nothing_and_into_a_value_is_typed(self):
        before = read_files(self.dir)
        with Editor(self.dir) as ed:
            menu = ed.wait_text("Command:")
            paste(ed, "pq\rbiQ")  # as typed: open a list, leave it, ... and quit
            self.assertEqual(ed.settle(), menu)
            self.assertIsNotNone(ed.program_pid(), "the paste did not end the program")
            ed.keys("p")
            ed.wait_text("<Enter> Edit Player")
            paste(ed, "\rq")  # no record opened, the list not left
            self.assertIn("<Enter> Edit Player", "\n".join(ed.settle()))
            ed.keys("Enter")
            ed.wait_text("Thirst")
            ed.keys(*TO_GOLD)
            paste(ed, "12\r3\t4\x1b[A5")  # Enter, Tab and the Up key's bytes dropped
            self.assertIn("Gold         12345 ", ed.settle()[10])
            paste(ed, "6789012345678")  # more than the 14 characters the field takes
            self.assertIn("Gold         12345678901234 ", ed.settle()[10])
            self.assertEqual(ed.cursor(), (10, 30), "the input is still open, the field full")
            self.assertTrue(ed.cursor_shown(), "the cursor shows where typing goes")
            ed.keys(*["BSpace"] * 8)
            ed.keys("Enter")
            ed.wait_text("123456 ")
            self.assertFalse(ed.cursor_shown(), "and goes with the input")
            leave_form_list_and_menu(self, ed)
        after = read_files(self.dir)
        self.assertEqual(gold(self.dir, 0), 123456)
        self.assertEqual(after["player/items.dun"], before["player/items.dun"])
        self.assertEqual(after["player/bank.dat"], before["player/bank.dat"])

    def test_pasted_control_keys_stalls_and_split_strings_keep_the_edit(self):
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("p", "Enter")
            ed.wait_text("Thirst")
            ed.keys(*TO_GOLD)
            ed.type("4321")
            ed.keys("Enter")
            form = ed.wait_text("Gold         4321 ")
            # The interrupt, quit and stop keys inside a paste are pasted text, not keys.
            paste(ed, "\x03\x1c\x1a")
            # A paste that stalls, its end mark split too, and terminal strings split by
            # pauses far longer than the Esc delay: none of their q's and p's are keys.
            for parts in (["\x1b[200~q", "q\x1b[2", "01~"], ["\x1b]0;", "q\x07"],
                          ["\x1bP1+r", "71p\x1b", "\\"]):
                for i, part in enumerate(parts):
                    if i:
                        time.sleep(1.2 if parts[0].startswith("\x1b[200~") else 0.3)
                    ed.raw(part)
            self.assertEqual(ed.settle(), form)
            self.assertIsNotNone(ed.program_pid(), "a paste or a terminal string ended the editor")
            leave_form_list_and_menu(self, ed)
        self.assertEqual(gold(self.dir, 0), 4321)

    def test_typed_quit_key_ends_and_restores_the_terminal(self):
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("C-\\")
            self.assertEqual(ed.wait_exit(), 128 + signal.SIGQUIT)
            self.assertTrue(ed.tty_restored())
            self.assertFalse(ed.alternate_on())

    def test_more_ending_signals_at_a_form(self):
        before = read_files(self.dir)
        for sig in (signal.SIGUSR1, signal.SIGPIPE, signal.SIGALRM):
            for typing in (False, True):
                with self.subTest(sig=sig.name, typing=typing):
                    with Editor(self.dir) as ed:
                        ed.wait_text("Command:")
                        ed.keys("p", "Enter")
                        ed.wait_text("Thirst")
                        if typing:
                            ed.keys(*TO_GOLD)
                            ed.type("55")
                        ed.settle()
                        os.kill(ed.program_pid(), sig)
                        self.assertEqual(ed.wait_exit(), 128 + sig.value, "ended by the signal")
                        self.assertTrue(ed.tty_restored(), "terminal settings restored")
                        self.assertFalse(ed.alternate_on(), "alternate screen left")
                    self.assertEqual(read_files(self.dir), before, "files untouched")

    def test_help_and_version_leave_the_terminal_alone(self):
        for arg, want in (("--help", "player/users.dat"), ("-h", "player/users.dat"),
                          ("--version", "qeleditor (QELEditor) 1.00"),
                          ("-V", "qeleditor (QELEditor) 1.00")):
            with self.subTest(arg=arg):
                r = subprocess.run([EXE, arg, "ignored"], stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, cwd=self.dir, timeout=60)
                self.assertEqual(r.returncode, 0)
                self.assertIn(want, r.stdout)
                self.assertNotIn("\x1b", r.stdout)
                self.assertEqual(r.stderr, "")
        r = subprocess.run([EXE, "--help"], capture_output=True, text=True, timeout=60)
        for word in ("player/items.dun", "player/bank.dat", "journal.jsonl",
                     "~/.local/state/qeleditor/journal.jsonl", "Ctrl+C", "80 columns and 24 rows"):
            self.assertIn(word, r.stdout)
        self.assertEqual(r.stdout.count("\n") < 30, True, "a short usage")
        # On a terminal too: printed, ended, no screen taken over.
        run = PtyRun(self.dir, [EXE, "--version"])
        self.assertEqual(os.waitstatus_to_exitcode(run.wait()), 0)
        self.assertEqual(bytes(run.out).strip(), b"qeleditor (QELEditor) 1.00")

    def test_unknown_option_gives_the_usage_on_stderr_and_status_2(self):
        # The first option decides: an unknown one before --help is still refused.
        for args in (["-x"], ["--hlep"], ["-"], ["--"], ["-help"], ["-x", "--help"],
                     ["ignored", "-v"]):
            with self.subTest(args=args):
                r = subprocess.run([EXE, *args], stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, cwd=self.dir, timeout=60)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertIn("unknown option '%s'" % [a for a in args if a[0] == "-"][0], r.stderr)
                self.assertIn("Usage: qeleditor", r.stderr)
        # On a terminal: refused before the screen is taken over.
        run = PtyRun(self.dir, [EXE, "-x"])
        self.assertEqual(os.waitstatus_to_exitcode(run.wait()), 2)
        self.assertIn(b"Usage: qeleditor", bytes(run.out))
        self.assertNotIn(b"\x1b", bytes(run.out))

    def test_bracketed_paste_on_while_running_off_on_every_way_out(self):
        for how in ("Q", signal.SIGTERM, signal.SIGUSR2):
            with self.subTest(how=str(how)):
                run = PtyRun(self.dir)
                first = run.read()
                self.assertIn(b"\x1b[?2004h", first)
                if how == "Q":
                    run.send(b"q")
                else:
                    os.kill(run.pid, how)
                run.wait()
                out = bytes(run.out)
                self.assertGreater(out.rfind(b"\x1b[?2004l"), out.rfind(b"\x1b[?2004h"))
                self.assertGreater(out.rfind(b"\x1b[?1049l"), out.rfind(b"\x1b[?1049h"))

    def test_ctrl_z_gives_the_terminal_back_and_fg_redraws(self):
        # A small job-control shell on the pseudo-terminal: it runs the editor as its
        # foreground job, reports when it stopped (and whether the terminal's settings were
        # as before), then continues it as fg does.
        shell = (
            "import os, signal, sys, termios\n"
            "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
            "before = termios.tcgetattr(0)\n"
            "pid = os.fork()\n"
            "if pid == 0:\n"
            "    os.setpgid(0, 0)\n"
            "    os.tcsetpgrp(0, os.getpid())\n"
            "    os.execv(sys.argv[1], sys.argv[1:])\n"
            "os.setpgid(pid, pid)\n"
            "_, st = os.waitpid(pid, os.WUNTRACED)\n"
            "os.tcsetpgrp(0, os.getpgrp())\n"
            "print('STOPPED', os.WIFSTOPPED(st), termios.tcgetattr(0) == before, flush=True)\n"
            "os.tcsetpgrp(0, pid)\n"
            "os.kill(pid, signal.SIGCONT)\n"
            "_, st = os.waitpid(pid, 0)\n"
            "print('EXIT', os.waitstatus_to_exitcode(st), flush=True)\n")
        run = PtyRun(self.dir, [sys.executable, "-c", shell, EXE])
        self.assertIn(b"Command:", run.read())
        start = len(run.out)
        run.send(b"\x1a")  # Ctrl+Z
        # The shell's report of the stop, then the editor again after its fg, drawn whole.
        run.read_until(b"STOPPED")
        run.read_until(b"Command:", times=2)
        out = bytes(run.out[start:])
        self.assertIn(b"STOPPED True True", out)
        stop = out.index(b"STOPPED")
        self.assertIn(b"\x1b[?1049l", out[:stop], "the normal screen back before the stop")
        self.assertIn(b"\x1b[?2004l", out[:stop], "pastes as plain text for the shell")
        self.assertIn(b"\x1b[?1049h", out[stop:], "the editor's screen again after fg")
        run.read()
        run.send(b"q")
        run.wait()
        self.assertIn(b"EXIT 0", bytes(run.out))

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_one_write_per_frame(self):
        """Each key of a list scroll reaches the terminal in one write; the figure per scroll
        step (every system call, terminal and file) is printed for the record."""
        log = os.path.join(self.dir, "strace.log")
        run = PtyRun(self.dir, ["strace", "-f", "-o", log, "-e", "signal=none", EXE])
        run.read()
        run.send(b"p")
        steps = 12
        for _ in range(15 + steps):  # to the last row, then scroll
            run.send(b"\x1b[B")
        run.send(b"qq")
        run.wait()
        calls = []
        with open(log) as f:
            for line in f:
                m = re.match(r"\d+\s+([a-z0-9_]+)\((\d*)", line)
                if m:
                    calls.append((m.group(1), m.group(2)))
        # One step: from the read of its key to the read of the next one.
        reads = [i for i, (name, fd) in enumerate(calls) if name == "read" and fd == "0"]
        self.assertGreaterEqual(len(reads), 17 + steps)
        per_step = []
        for a, b in zip(reads, reads[1:]):
            seg = calls[a:b]
            writes = sum(1 for name, fd in seg if name in ("write", "writev") and fd == "1")
            self.assertLessEqual(writes, 1, "frame in more than one write: %r" % seg)
            per_step.append(seg)
        scroll = per_step[-steps:]
        for seg in scroll:
            terminal = [c for c in seg if c[0] in ("poll", "read", "write", "ioctl")]
            self.assertLessEqual(len(terminal), 3, "terminal calls of a scroll step: %r" % seg)
        names = {}
        for seg in scroll:
            for name, _ in seg:
                names[name] = names.get(name, 0) + 1
        print("system calls per scroll step: %.2f (%s)" % (
            sum(names.values()) / steps,
            ", ".join("%s %.2f" % (k, v / steps) for k, v in sorted(names.items()))))

    def test_keys_typed_at_once_end_as_typed_one_by_one_and_read_the_page_once(self):
        d = os.path.join(self.dir, "many")
        os.makedirs(d)
        make_sample(d, players=300)
        keys = ["Down"] * 40 + ["PageDown"] * 2 + ["Up"] * 5
        burst = "\x1b[B" * 40 + "\x1b[6~" * 2 + "\x1b[A" * 5
        screens = []
        for at_once in (False, True):
            with Editor(d) as ed:
                ed.wait_text("Command:")
                ed.keys("p")
                ed.wait_text("<Enter> Edit Player", row=22)
                if at_once:
                    ed.raw(burst)
                else:
                    ed.keys(*keys)
                screens.append(ed.settle())
                ed.keys("q", "q")
                self.assertEqual(ed.wait_exit(), 0)
        self.assertEqual(screens[0], screens[1])
        self.assertIn("#67 of 300", screens[1][20])
        # The same burst in one write under strace: a few reads of the file, not one a step.
        log = os.path.join(self.dir, "burst.log")
        run = PtyRun(d, ["strace", "-f", "-o", log, "-e", "trace=pread64,read,write", EXE])
        run.read()
        run.send(b"p")
        with open(log) as f:
            before = len(f.readlines())
        run.send(burst.encode("latin-1"))
        run.send(b"qq")
        run.wait()
        with open(log) as f:
            lines = f.readlines()[before:]
        cut = next(i for i, line in enumerate(lines) if re.search(r'read\(0, "qq?"', line))
        preads = [line for line in lines[:cut] if "pread64(" in line]
        self.assertLessEqual(len(preads), 4, "".join(lines[:cut]))


if __name__ == "__main__":
    unittest.main()
