"""Ending signals at every screen: SIGTERM, SIGHUP and the interrupt key (SIGINT) at the
menu, a list, the player form, the line input, the item form, a picker and the bank form.
Each time the program ends by that signal, the terminal settings are as they were before
it started, and every file is unchanged or holds the whole new record."""
import os
import signal
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import FILES, GOLD, Editor, make_sample, read_files  # noqa: E402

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
            ed.wait_text("Command:")
            for k in keys:
                if isinstance(k, tuple):
                    ed.type(k[1])
                else:
                    ed.keys(k)
            ed.wait_text(shows)
            ed.settle(0.1)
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


if __name__ == "__main__":
    unittest.main()
