"""Editing a player and a bank account on a real terminal, and the missing bank file."""
import os
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qelrec import BANK, USER, changed, read  # noqa: E402
from qeltmux import Editor  # noqa: E402


def player(i):
    return USER.pack(
        i, b"Player%d" % i, b"Title%d" % i, 1000 + i,
        10, 11, 12, 13, 14, 15, 16, 20, 21, 22, 23, 24, 25, 26,
        50, 60, 30, 40, 5, 1 + i % 5, 1, 2, 30, 1234, 5678, 7, 8, 9, 150, 70, 100,
        200, 50, 100, 110, 3, 4, 1000, 1001, 5, 6, b"01/02/93", 1)


def account(i):
    return BANK.pack(100000 + i, 2000 + i, 30000 + i, 12, -1, b"C7", b"12-31-92")


class PlayerBankTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        os.mkdir(os.path.join(self.dir, "player"))
        self.users = os.path.join(self.dir, "player", "users.dat")
        self.bank = os.path.join(self.dir, "player", "bank.dat")
        with open(self.users, "wb") as f:
            f.write(b"".join(player(i) for i in range(3)))
        with open(self.bank, "wb") as f:
            f.write(b"".join(account(i) for i in range(3)))

    def tearDown(self):
        self.tmp.cleanup()

    def test_edit_gold(self):
        before = read(self.users)
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("p")
            s = ed.wait_text("Player2 [Title2] Lvl 5 Class Monk", row=6)
            self.assertEqual(s[4][3:37], "Player0 [Title0] Lvl 5 Class Warri")
            ed.keys("Down", "Enter")
            s = ed.wait_text("Thirst", row=11)
            self.assertEqual(s[4][3:23], "Name         Player1")
            self.assertEqual(s[10][3:20], "Gold         1234")
            ed.keys(*["Down"] * 6)
            # Past the form's range: refused with the range on the help line.
            ed.keys("Enter")
            ed.type("9000000")
            ed.keys("Enter")
            s = ed.wait_text("Gold: 0 to 8999999", row=22)
            self.assertEqual(s[10][3:21], "Gold         1234 ")
            ed.keys("Enter")
            ed.type("5000")
            ed.keys("Enter")
            s = ed.wait_text("Gold         5000 ", row=10)
            # Esc at the leave question answers N: the form stays, the change with it.
            ed.keys("Escape")
            ed.wait_text("Leave without saving? (Y/N)", row=22)
            ed.keys("Escape")
            s = ed.wait_gone("Leave without saving?")
            self.assertEqual(s[10][3:21], "Gold         5000 ")
            ed.keys("q")
            ed.wait_text("Player1 [Title1]", row=5)
            ed.keys("q")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)
        after = read(self.users)
        self.assertEqual(changed(before, after), [144 + 97, 144 + 98])
        self.assertEqual(struct.unpack_from("<i", after, 144 + 97)[0], 5000)

    def test_edit_loan(self):
        before = read(self.bank)
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("b")
            ed.wait_text("Player2 [Title2]", row=6)
            ed.keys("Down", "Enter")
            s = ed.wait_text("Pay Off Level", row=9)
            self.assertEqual(s[6][4:33], "Loan                2001     ")
            self.assertEqual(s[8][4:27], "Level Bought        -1 ")
            ed.keys("Down", "Enter")
            ed.raw("-5")  # type() would take a leading "-" for a tmux flag
            ed.keys("Enter")
            ed.wait_text("Loan                -5 ", row=6)
            ed.keys("q")
            ed.wait_text("Player1 [Title1]", row=5)
            ed.keys("q")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)
        after = read(self.bank)
        self.assertEqual(changed(before, after), [25 + 4, 25 + 5, 25 + 6, 25 + 7])
        self.assertEqual(struct.unpack_from("<i", after, 25 + 4)[0], -5)

    def test_missing_bank_file(self):
        os.remove(self.bank)
        msg = "ERROR! BANK.DAT missing please tell sysop!"
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("b")
            ed.wait_text("Player0", row=4)
            ed.keys("Enter")
            ed.wait_text(msg, row=5)
            shown = time.monotonic()
            self.assertEqual(ed.screen()[5][4:4 + len(msg)], msg)
            # The message stays for the pause, then the list comes back by itself.
            s = ed.wait_gone(msg, timeout=60)
            self.assertGreaterEqual(time.monotonic() - shown, 4.0)
            self.assertEqual(s[4][3:10], "Player0")
            ed.keys("q")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)
        self.assertFalse(os.path.exists(self.bank), "no bank file is created")


if __name__ == "__main__":
    unittest.main()
