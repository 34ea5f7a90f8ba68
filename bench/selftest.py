"""Cheap checks of the benchmark's own reckoning, run with the tests (the benchmarks
themselves never are): the plain emitter's byte counts, the reading of strace lines into
per-key calls, the reading of /proc's system call line, and that every benchmark script
at least compiles. Needs neither pyte nor strace."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402
import emitter  # noqa: E402
import straceparse  # noqa: E402
from ptyrun import waits_for_input  # noqa: E402

BLANK = (" ", "default", "default", False, False, False, False)


def screen(cells=None):
    s = {(r, c): BLANK for r in range(25) for c in range(80)}
    s.update(cells or {})
    return s


class EmitterTest(unittest.TestCase):
    def test_byte_counts(self):
        grey_on_white = ("brightblack", "white", False, False, False, False)
        hidden, shown = (0, 0, True), (9, 9, False)
        cases = [
            # (what, cells after, cursor before, cursor after, bytes)
            ("nothing changed, cursor hidden", {}, hidden, hidden, 0),
            ("one cell: move, SGR 0, character", {(0, 0): ("x", "white", "black", False,
                                                           False, False, False)},
             hidden, hidden, len("\x1b[1;1H") + len("\x1b[0;37;40m") + 1),
            ("two runs on a row: two moves, one SGR",
             {(2, 3): ("a",) + grey_on_white, (2, 5): ("b",) + grey_on_white},
             hidden, hidden, 2 * len("\x1b[3;4H") + len("\x1b[0;90;47m") + 2),
            ("a box glyph is 3 bytes of UTF-8", {(1, 1): ("\u2550", "brown", "black", False,
                                                         False, False, False)},
             hidden, hidden, len("\x1b[2;2H") + len("\x1b[0;33;40m") + 3),
            ("shown cursor goes back after writing",
             {(0, 0): ("x", "default", "default", True, False, False, False)}, shown, shown,
             len("\x1b[1;1H") + len("\x1b[0;1m") + 1 + len("\x1b[10;10H")),
            ("cursor shown and moved, no cells", {}, hidden, shown,
             len("\x1b[?25h") + len("\x1b[10;10H")),
            ("256-colour look priced exactly", {(0, 0): ("x", "ff0000", "default", False,
                                                        False, False, False)},
             hidden, hidden, len("\x1b[1;1H") + len("\x1b[0;38;5;196m") + 1),
            ("dim: SGR 2", {(0, 0): ("x", "white", "black", False, False, False, True)},
             hidden, hidden, len("\x1b[1;1H") + len("\x1b[0;2;37;40m") + 1),
        ]
        palette = {"ff0000": 196}
        for what, cells, cur0, cur1, want in cases:
            with self.subTest(what):
                self.assertEqual(emitter.plain_bytes(screen(), screen(cells), cur0, cur1,
                                                     palette), want)
                self.assertEqual(emitter.changed_cells(screen(), screen(cells)), len(cells))

    def test_emulator_reads_rep_and_keeps_dim(self):
        try:
            import pyte  # noqa: F401
        except ImportError:
            self.skipTest("no pyte")
        scr = emitter.pc_screen_class()(80, 25)
        emitter.pc_stream(scr).feed(b"\x1b[0;2;37mab\x1b[3b\x1b[22mc\x1b[1;91md")
        cells, _ = emitter.screen_cells(scr)
        got = [(cells[(0, c)][0], cells[(0, c)][1], cells[(0, c)][3], cells[(0, c)][6])
               for c in range(7)]
        self.assertEqual(got, [("a", "white", False, True)] + [("b", "white", False, True)] * 4 +
                         [("c", "white", False, False), ("d", "brightred", True, False)])



TRACE = r"""101 read(0</dev/pts/3>, "p", 256) = 1
101 openat(AT_FDCWD, "player/users.dat", O_RDWR) = 3</data/g/player/users.dat>
101 pread64(3</data/g/player/users.dat>, "\x02\x00Yoran"..., 2304, 0) = 2304
101 write(1</dev/pts/3>, "\x1b[5;3HYoran", 11) = 11
101 poll([{fd=0</dev/pts/3>, events=POLLIN}], 1, -1 <unfinished ...>
101 <... poll resumed>) = 1 ([{fd=0, revents=POLLIN}])
101 read(0</dev/pts/3>, "\x1b[B", 256) = 3
101 newfstatat(3</data/g/player/users.dat>, "", {st_mode=S_IFREG|0644, ...}, AT_EMPTY_PATH) = 0
101 rt_sigaction(SIGTSTP, {sa_handler=SIG_IGN}, NULL, 8) = 0
101 --- SIGWINCH {si_signo=SIGWINCH} ---
101 write(1</dev/pts/3>, "\x1b[6;3H", 6) = 6
101 poll([{fd=0</dev/pts/3>, events=POLLIN}], 1, -1) = 1 ([{fd=0, revents=POLLIN}])
101 read(0</dev/pts/3>, "qq", 256) = 2
101 +++ exited with 0 +++
"""


def have_pyte():
    try:
        import pyte  # noqa: F401
        return True
    except ImportError:
        return False


@unittest.skipUnless(have_pyte(), "pyte is not installed")
class PcStreamTest(unittest.TestCase):
    def test_rep_repeats_the_last_character(self):
        sc = emitter.pc_screen_class()(20, 2)
        emitter.pc_stream(sc).feed("x10\x1b[6b!\r\n\x1b[93m\u2550\x1b[3b".encode())
        self.assertEqual(sc.display[0], "x10000000!".ljust(20))
        self.assertEqual(sc.display[1], "\u2550" * 4 + " " * 16)
        self.assertEqual(sc.buffer[1][3].fg, "brightbrown")


class StraceTest(unittest.TestCase):
    def test_calls_cut_into_keys_and_sorted(self):
        keys = straceparse.per_key(straceparse.parse(TRACE.splitlines()), "/data/g")
        self.assertEqual([k for k, _ in keys], [b"p", b"\x1b[B", b"qq"])
        self.assertEqual(keys[0][1], [("read", "terminal"), ("openat", "file"),
                                      ("pread64", "file"), ("write", "terminal"),
                                      ("poll", "terminal")])
        self.assertEqual(keys[1][1], [("read", "terminal"), ("newfstatat", "file"),
                                      ("rt_sigaction", "other"), ("write", "terminal"),
                                      ("poll", "terminal")])

    def test_unescape(self):
        self.assertEqual(straceparse.unescape(r"\x1b[B\r\\"), b"\x1b[B\r\\")


class ProcTest(unittest.TestCase):
    def test_waits_for_input(self):
        cases = [
            ("7 0x7ffd 0x1 0xffffffff 0x0 0x0 0x0 0x7ffd 0x7f99", True),  # poll, -1
            ("7 0x7ffd 0x1 0xffffffffffffffff 0x0 0x0 0x0 0x7ffd 0x7f99", True),
            ("7 0x7ffd 0x1 0x3c 0x0 0x0 0x0 0x7ffd 0x7f99", False),  # poll, 60 ms
            ("0 0x0 0x7ffd 0x100 0x0 0x0 0x0 0x7ffd 0x7f99", True),  # read of fd 0
            ("0 0x3 0x7ffd 0x100 0x0 0x0 0x0 0x7ffd 0x7f99", False),  # read of a file
            ("271 0x7ffd 0x1 0x0 0x0 0x8 0x0 0x7ffd 0x7f99", True),  # ppoll, no timeout
            ("running", False),
            ("", False),
        ]
        for line, want in cases:
            with self.subTest(line):
                self.assertEqual(waits_for_input(line), want)


PROFILE = """events: Ir
ob=(1) /build/qeleditor
fl=(1) editor/lists.cpp
fn=(1) RunList
10 100
+2 50
cob=(2) /usr/lib/libncursesw.so.6
cfn=(2) doupdate
calls=3 20
12 9000
fn=(3) Bar
30 7
ob=(2)
fl=(2) ???
fn=(2)
0 9000
ob=(3) /usr/lib/libc.so.6
fn=(4) memcpy
0 40
summary: 9197
"""


class CallgrindTest(unittest.TestCase):
    def test_self_cost_by_object_skips_the_inclusive_cost_of_calls(self):
        import tempfile
        with tempfile.NamedTemporaryFile("w", suffix=".out") as f:
            f.write(PROFILE)
            f.flush()
            by = bench.self_cost_by_object(f.name)
        self.assertEqual(by, {"/build/qeleditor": 157, "/usr/lib/libncursesw.so.6": 9000,
                              "/usr/lib/libc.so.6": 40})
        self.assertEqual(sum(by.values()), 9197)


class ScriptsTest(unittest.TestCase):
    def test_scripts_compile(self):
        for f in sorted(os.listdir(HERE)):
            path = os.path.join(HERE, f)
            if f.endswith(".py"):
                with open(path) as fh:
                    compile(fh.read(), path, "exec")
            elif f.endswith(".sh"):
                subprocess.run(["bash", "-n", path], check=True)


if __name__ == "__main__":
    unittest.main()
