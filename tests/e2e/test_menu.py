"""The main menu on a real terminal: texts, colours, cursor, commands, ways out."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import BIN, Editor, make_sample  # noqa: E402

MENU = {
    1: " QELEditor Version 1.00",
    5: "P - Edit Player",
    6: "I - Edit Player's Items",
    7: "B - Edit Player's Bank Account",
    8: "Q - Exit QELEditor",
    9: "Command:",
}


def fg(cell):
    return cell[1][0]


def is_pc(cell, pc):
    """True when a cell's foreground shows PC colour pc (bright as colour 8-15 or bold)."""
    f, _, bold, _ = cell[1]
    ansi = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15][pc]
    if pc == 7:
        return f in (7, None) and not bold
    return f == ansi or (ansi >= 8 and f == ansi - 8 and bold)


class MenuTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        make_sample(self.dir.name, players=5)

    def tearDown(self):
        self.dir.cleanup()

    def check_menu(self, s):
        for row, text in MENU.items():
            self.assertEqual(s[row][1:1 + len(text)], text, "row %d" % row)
        self.assertEqual(s[0][0] + s[0][1] + s[0][79], "┌─┐")
        self.assertEqual(s[2][0] + s[2][78] + s[2][79], "└─┘")
        self.assertEqual(s[1][0] + s[1][79], "││")
        for row in (3, 4, 10, 24):
            self.assertEqual(s[row].strip(), "", "row %d is blank" % row)

    def test_menu_looks_and_commands_restore_it(self):
        with Editor(self.dir.name) as ed:
            s = ed.wait_text("Command:")
            self.check_menu(s)
            self.assertEqual(ed.cursor(), (9, 9))
            self.assertTrue(ed.cursor_shown(), "the cursor waits after \"Command:\"")
            st = ed.styled()
            self.assertTrue(is_pc(st[0][0], 6), "box in brown: %r" % (st[0][0],))
            self.assertTrue(is_pc(st[1][2], 7), "title in light grey: %r" % (st[1][2],))
            for row in range(5, 9):
                self.assertTrue(is_pc(st[row][1], 14), "key letter in yellow: %r" % (st[row][1],))
                self.assertTrue(is_pc(st[row][3], 6), "dash in brown: %r" % (st[row][3],))
                self.assertTrue(is_pc(st[row][5], 7), "command text in light grey")
            self.assertTrue(is_pc(st[9][1], 6), "prompt in brown")
            before = ed.screen()

            # Keys that are no commands change nothing.
            for k in ("Up", "Down", "Enter", "Escape", "F1", "x", "7"):
                ed.keys(k)
            self.assertEqual(ed.settle(), before)

            # Each command draws its list over the menu; Q brings the menu back.
            for key in ("p", "I", "b"):
                ed.keys(key)
                ed.wait_text("<Enter> Edit Player", row=22)
                self.assertEqual(ed.screen()[23][69:], " F1 Help ═╝")
                self.assertFalse(ed.cursor_shown(), "no cursor on a list")
                ed.keys("q")
                ed.wait_gone("<Enter> Edit Player")
                self.assertEqual(ed.settle(), before, "menu restored after %s" % key)
                self.assertEqual(ed.cursor(), (9, 9))
                self.assertTrue(ed.cursor_shown())

            ed.keys("Q")
            self.assertEqual(ed.wait_exit(), 0)
            self.assertTrue(ed.tty_restored(), "terminal settings restored")
            self.assertFalse(ed.alternate_on(), "alternate screen left")

    def test_signals_restore_terminal(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(sig=sig.name):
                with Editor(self.dir.name) as ed:
                    ed.wait_text("Command:")
                    ed.keys("p")
                    ed.wait_text("<Enter> Edit Player")
                    pid = ed.program_pid()
                    self.assertIsNotNone(pid)
                    if sig == signal.SIGINT:
                        ed.keys("C-c")  # the terminal's interrupt key
                    else:
                        os.kill(pid, sig)
                    rc = ed.wait_exit()
                    self.assertEqual(rc, 128 + sig.value, "ended by the signal")
                    self.assertTrue(ed.tty_restored(), "terminal settings restored")
                    self.assertFalse(ed.alternate_on(), "alternate screen left")

    def test_every_screen_below_the_menu_names_f1_and_what_it_shows(self):
        # (keys, a text that shows the screen is up, the list box's bottom border's text):
        # the help box's bottom border says " F1 Help " on each, the help window and the
        # pickers included; the slot list names the owner record, the item form its slot.
        walk = (
            (("p",), "Lvl", " #0 of 5 "),
            (("Enter",), "Thirst", " player/users.dat #0 "),
            (("F1",), "Any key closes this window.", " player/users.dat #0 "),
            (("x", "q", "q", "i"), "<Enter> Edit Player", " #0 of 5 "),
            (("Enter",), "║   ", " player/items.dun #0 "),
            (("F1",), "Any key closes this window.", " player/items.dun #0 "),
            (("x", "Enter"), "Modifier 2", " player/items.dun #0 slot 0 "),
            (("Down", "Enter"), "Sacntuaray", " player/items.dun #0 slot 0 "),
            (("Escape", "Escape", "q", "q", "b"), "<Enter> Edit Player", " #0 of 5 "),
            (("Enter",), "Pay Off Level", " player/bank.dat #0 "),
        )
        with Editor(self.dir.name) as ed:
            ed.wait_text("Command:")
            for keys, shown, place in walk:
                with self.subTest(keys=keys):
                    ed.keys(*keys)
                    ed.wait_text(shown)
                    s = ed.settle()
                    self.assertTrue(s[20].endswith(place + "═╝"), s[20])
                    self.assertTrue(s[23].endswith(" F1 Help ═╝"), s[23])
                    self.assertFalse(ed.cursor_shown())
            ed.keys("q", "q")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)

    def test_small_terminal_notice_and_redraw(self):
        with Editor(self.dir.name) as ed:
            ed.wait_text("Command:")
            ed.resize(60, 20)
            ed.wait_text("enlarge")
            ed.keys("p")  # thrown away: it could not be seen to act
            ed.settle()
            ed.resize(80, 25)
            s = ed.wait_text("Command:")
            self.check_menu(ed.settle())
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)

    def test_no_terminal_is_an_error(self):
        exe = os.path.join(os.path.abspath(BIN), "qeleditor")
        r = subprocess.run(["setsid", "-w", exe, "ignored", "args"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, cwd=self.dir.name, timeout=60)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("terminal", r.stderr.lower())


if __name__ == "__main__":
    unittest.main()
