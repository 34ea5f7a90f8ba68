"""Finding one's way in a big player file on a real terminal: End, find, #N, where you are,
help, and Esc leaving every screen without saving."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import Editor  # noqa: E402
from qelrec import BANK  # noqa: E402
from test_player_bank import player  # noqa: E402

RECORDS = 1_000_000
SIZE = 144
NAME_AT, LEVEL_AT, CLASS_AT = 2, 92, 93  # npc_nr first, then the 25-byte name


def big_users(path, n):
    """A users.dat of n records, written in large pieces: each record holds its npc_nr, a
    name "P<i>" and a level and class; the last one is named "Zoë Lastplayer" (CP437)."""
    rec = bytearray(SIZE)
    with open(path, "wb") as f:
        chunk = bytearray()
        for i in range(n):
            struct.pack_into("<h", rec, 0, i & 0x7FFF)
            name = b"Zo\x89 Lastplayer" if i == n - 1 else b"P%d" % i
            rec[NAME_AT:NAME_AT + 25] = name.ljust(25, b"\0")
            rec[LEVEL_AT] = 5
            rec[CLASS_AT] = 1 + i % 5
            chunk += rec
            if len(chunk) >= 1 << 22:
                f.write(chunk)
                chunk = bytearray()
        f.write(chunk)


class BigFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        os.mkdir(os.path.join(cls.dir, "player"))
        cls.users = os.path.join(cls.dir, "player", "users.dat")
        big_users(cls.users, RECORDS)
        with open(cls.users, "rb") as f:
            cls.before_head = f.read(SIZE * 20)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_end_find_and_number(self):
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("p")
            s = ed.wait_text(" #0 of 1000000 ", row=20)
            self.assertTrue(s[4][3:].startswith("P0 [] Lvl 5 Class Warrior"))
            # End: the last player on the bottom row, the bar on it.
            ed.keys("End")
            s = ed.wait_text(" #999999 of 1000000 ", row=20)
            self.assertIn("Zo\u00eb Lastplayer", s[19])
            self.assertIn("P999984 ", s[4])
            # Home, then a find of the last player's name, typed without its accent.
            ed.keys("Home")
            s = ed.wait_text(" #0 of 1000000 ", row=20)
            ed.type("/")
            ed.wait_text("Find name or #number", row=22)
            ed.type("zoe last")
            ed.keys("Enter")
            s = ed.wait_text(" #999999 of 1000000 ", row=20, timeout=60)
            self.assertIn("Zo\u00eb Lastplayer", s[4])
            self.assertIn("<Enter> Edit Player", s[22])
            # n finds the same name again from the highlight on; #N goes to that record.
            ed.keys("Home")
            ed.wait_text(" #0 of 1000000 ", row=20)
            ed.type("n")
            s = ed.wait_text(" #999999 of 1000000 ", row=20, timeout=60)
            ed.type("/")
            ed.wait_text("Find name or #number", row=22)
            ed.type("#2999")
            ed.keys("Enter")
            s = ed.wait_text(" #2999 of 1000000 ", row=20)
            self.assertIn("P2999 ", s[4])
            # A name that is nowhere: the message names it, the highlight stays.
            ed.type("/")
            ed.wait_text("Find name or #number", row=22)
            ed.type("nobody")
            ed.keys("Enter")
            s = ed.wait_text('"nobody" not found', row=22, timeout=60)
            self.assertIn(" #2999 of 1000000 ", s[20])
            # F1: the list's keys over the screen; any key brings the list back as it was.
            ed.keys("Up")
            before = ed.wait_text(" #2998 of 1000000 ", row=20)
            ed.keys("F1")
            ed.wait_text("Any key closes this window.")
            ed.keys("x")
            s = ed.wait_gone("Any key closes this window.")
            self.assertEqual(s, before)
            self.assertEqual(s[24].strip(), "")
            # Esc acts as Q in the list.
            ed.keys("Escape")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)
        with open(self.users, "rb") as f:
            self.assertEqual(f.read(SIZE * 20), self.before_head)
        self.assertEqual(os.path.getsize(self.users), RECORDS * SIZE)


def owner(i):
    rec = bytearray(1849)
    rec[0:25] = (b"Owner%d" % i).ljust(25, b"\0")
    for k in range(19):
        at = 25 + k * 96
        rec[at:at + 60] = (b"Item%d" % k).ljust(60, b"\0")
    return bytes(rec)


class EscTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        os.mkdir(os.path.join(self.dir, "player"))
        self.paths = {}
        for name, data in (("users.dat", b"".join(player(i) for i in range(3))),
                           ("bank.dat", b"".join(BANK.pack(100 + i, 0, 0, 1, 2, b"C7", b"12-31-92")
                                                for i in range(3))),
                           ("items.dun", b"".join(owner(i) for i in range(3)))):
            p = os.path.join(self.dir, "player", name)
            with open(p, "wb") as f:
                f.write(data)
            self.paths[name] = (p, data)

    def tearDown(self):
        self.tmp.cleanup()

    def unchanged(self):
        for p, data in self.paths.values():
            with open(p, "rb") as f:
                self.assertEqual(f.read(), data, p)

    def test_player_form_esc_asks_and_leaves_unsaved(self):
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("p")
            ed.wait_text("Player2", row=6)
            ed.keys("Down", "Enter")
            s = ed.wait_text(" player/users.dat #1 ", row=20)
            # Gold typed longer than it may be: refused, and no digit is left behind.
            ed.keys(*["Down"] * 6, "Enter")
            ed.type("48888117777777")
            ed.keys("Enter")
            s = ed.wait_text("Gold         1234 ", row=10)
            self.assertEqual(s[10][16:40].strip(), "1234")
            ed.keys("Enter")
            ed.type("5000")
            ed.keys("Enter")
            ed.wait_text("Gold         5000 ", row=10)
            ed.keys("Escape")
            ed.wait_text("Leave without saving? (Y/N)", row=22)
            ed.type("n")
            s = ed.wait_gone("Leave without saving?")
            self.assertIn("Gold         5000", s[10])
            ed.keys("Escape")
            ed.wait_text("Leave without saving? (Y/N)", row=22)
            ed.type("y")
            ed.wait_text("Player1 [Title1]", row=5)
            ed.keys("Escape")
            ed.wait_text("Command:")
            # Esc in the menu still does nothing.
            ed.keys("Escape")
            ed.type("q")
            self.assertEqual(ed.wait_exit(), 0)
        self.unchanged()

    def test_bank_and_items_esc(self):
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            # Bank form: unchanged, Esc leaves at once.
            ed.keys("b")
            ed.wait_text("Player2", row=6)
            ed.keys("Enter")
            ed.wait_text(" player/bank.dat #0 ", row=20)
            ed.keys("Enter")
            ed.type("77")
            ed.keys("Enter")
            ed.wait_text("77 ", row=5)
            ed.keys("Escape")
            ed.wait_text("Leave without saving? (Y/N)", row=22)
            ed.type("y")
            ed.wait_text("Player0", row=4)
            ed.keys("Escape")
            ed.wait_text("Command:")
            # Items: a picker closed with Esc chooses nothing; Esc in the item form puts the
            # slot back; Esc in the slot list leaves without saving.
            ed.keys("i")
            ed.wait_text("Owner2", row=6)
            ed.keys("Enter")
            ed.wait_text(" player/items.dun #0 ", row=20)
            ed.keys("Enter")
            ed.wait_text(" player/items.dun #0 slot 0 ", row=20)
            ed.keys("Down", "Down", "Down", "Enter")
            ed.wait_text("Crossbow")
            ed.keys("Escape")
            s = ed.wait_gone("Crossbow")
            self.assertEqual(s[7][16:31].strip(), "")
            ed.keys("Enter")
            ed.wait_text("Crossbow")
            ed.keys("PageDown", "End", "Enter")
            ed.wait_text("Arrow", row=7)
            ed.keys("Escape")
            ed.wait_text("Leave without saving? (Y/N)", row=22)
            ed.type("y")
            ed.wait_text(" player/items.dun #0 ", row=20)
            ed.keys("q")
            ed.wait_text("Owner0", row=4)
            ed.keys("Escape")
            ed.wait_text("Command:")
            ed.type("q")
            self.assertEqual(ed.wait_exit(), 0)
        self.unchanged()


if __name__ == "__main__":
    unittest.main()
