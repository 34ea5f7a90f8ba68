"""The player list and form beside a game that writes the player file in place: without a
key the changed line shows the game's value, the changed cell in light cyan, and back in
the line's own colour two seconds later; the form takes the game's value of a member left
alone and marks one typed over, and its save asks only for that one; with --watch=off the
list shows what it read."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qelgame import GOLD, LEVEL, GameDirTest  # noqa: E402
from qeltmux import Editor  # noqa: E402
from test_menu import is_pc  # noqa: E402

ROW = 6  # the list row of record 2
LVL = 3 + len("Name2 [T] Lvl ")  # the column of its level's digit


class LiveListTest(GameDirTest):
    def game_writes_level(self, level):
        """The game's write of one member in place: its byte at its offset, nothing else."""
        with open(self.users, "r+b") as f:
            f.seek(2 * 144 + LEVEL)
            f.write(struct.pack("<b", level))

    def open_list(self, ed):
        ed.wait_text("Command:")
        ed.keys("p")
        ed.wait_text("Name2 [T] Lvl 4", row=ROW)
        ed.settle()

    def wait_styled(self, ed, holds, what):
        def shown(_):
            cells = ed.styled()[ROW]
            return holds(cells)
        ed.wait_screen(shown, what=what)
        return ed.styled()[ROW]

    def check_follows(self, *args):
        with Editor(self.dir, args=args, env={"XDG_STATE_HOME": self.state}) as ed:
            self.open_list(ed)
            before = ed.screen()
            self.game_writes_level(7)
            # No key: the list reads its page again and marks the digit that changed.
            cells = None

            def marked(row):
                nonlocal cells
                cells = row
                return row[LVL][0] == "7" and is_pc(row[LVL], 11)
            self.wait_styled(ed, marked, "the new level in light cyan")
            self.assertTrue(is_pc(cells[LVL - 1], 8), "the rest of the line as it was")
            self.assertTrue(is_pc(cells[3], 8))
            s = ed.screen()
            self.assertEqual(s[ROW], before[ROW].replace("Lvl 4", "Lvl 7"))
            self.assertEqual([r for i, r in enumerate(s) if i != ROW],
                             [r for i, r in enumerate(before) if i != ROW])
            # Two seconds on, without a key, the digit is in the line's colour again.
            self.wait_styled(ed, lambda row: row[LVL][0] == "7" and is_pc(row[LVL], 8),
                             "the level back in dark grey")
            ed.keys("q")
            ed.wait_text("Command:")
        with open(self.users, "rb") as f:
            self.assertEqual(f.read()[2 * 144 + LEVEL], 7)

    def test_inotify(self):
        self.check_follows()

    def test_poll(self):
        self.check_follows("--watch=poll")

    def test_form_takes_the_games_values(self):
        with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
            self.type_gold(ed, "5000")
            ed.keys("Enter")
            ed.wait_text("Gold         5000 ", row=10)
            # The highlight off the Gold label, so that its colour shows. (A Down right
            # after the Enter that ends a value is not always taken in tmux: pressed again
            # until the bar has moved.)
            for _ in range(3):
                if ed.styled()[10][3][1][1] != 7:
                    break
                ed.keys("Down")
                ed.settle()
            self.assertEqual(ed.styled()[11][3][1][1], 7, "the bar on Power")
            with open(self.users, "r+b") as f:
                f.seek(144 + LEVEL)
                f.write(struct.pack("<b", 7))
                f.seek(144 + GOLD)
                f.write(struct.pack("<i", 1350))
            said = "The game changed Gold to 1350 meanwhile; saving asks which to keep."
            s = ed.wait_text(said, row=22)
            self.assertIn("Level        7 ", s[7])
            self.assertIn("Gold         5000 ", s[10])
            st = ed.styled()
            self.assertTrue(is_pc(st[10][3], 12), "the Gold label in light red")
            self.assertFalse(is_pc(st[7][3], 12), "the Level label as it was")
            # The level's new value shows in light cyan and then, without a key, in grey.
            ed.wait_screen(lambda _: is_pc(ed.styled()[7][16], 7), what="the level in grey")
            ed.keys("q")
            s = ed.wait_text("Y = write yours, N = keep the file's", row=22)
            self.assertIn("Gold: yours 5000, file 1350", s[21])
            ed.keys("y")
            ed.wait_text("Name1 [T] Lvl 7", row=5)
            ed.keys("q")
            ed.wait_text("Command:")
        self.assertEqual(self.gold_level(), (5000, 7))

    def test_watch_off_shows_what_it_read(self):
        with Editor(self.dir, args=("--watch=off",), env={"XDG_STATE_HOME": self.state}) as ed:
            self.open_list(ed)
            self.game_writes_level(7)
            # A move of the bar draws no line again: the row shows the level it read.
            ed.keys("Down", "Down")
            s = ed.wait_screen(lambda s: "#2 of 3" in s[20], what="the bar on record 2")
            self.assertIn("Name2 [T] Lvl 4", s[ROW])
            row = ed.styled()[ROW]
            self.assertFalse(any(is_pc(c, 11) for c in row))
            ed.keys("q")
            ed.wait_text("Command:")


if __name__ == "__main__":
    unittest.main()
