"""Filters, orders and the members window on a real terminal, on a file of 1,000,000
players: f shows only the matching players with their count, s puts the richest first,
m lists members no form line shows, and qeltool dump --where prints the same players."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import Editor, TOOL  # noqa: E402

RECORDS = 1_000_000
SIZE = 144
NAME_AT, LEVEL_AT, CLASS_AT, GOLD_AT, LAST_ON_AT = 2, 92, 93, 97, 133


def level(i):
    return 1 + (i * 7919) % 126


def cls(i):
    return 1 + (i * 31) % 5


def gold(i):
    return (i * 2654435761) % 9000000


def big_users(path, n):
    """A users.dat of n players: npc_nr, name "P<i>", level, class and gold of their own
    and one last_on date."""
    rec = bytearray(SIZE)
    rec[LAST_ON_AT:LAST_ON_AT + 9] = b"03/04/95\0"
    with open(path, "wb") as f:
        chunk = bytearray()
        for i in range(n):
            struct.pack_into("<h", rec, 0, i & 0x7FFF)
            rec[NAME_AT:NAME_AT + 25] = (b"P%d" % i).ljust(25, b"\0")
            rec[LEVEL_AT] = level(i)
            rec[CLASS_AT] = cls(i)
            struct.pack_into("<i", rec, GOLD_AT, gold(i))
            chunk += rec
            if len(chunk) >= 1 << 22:
                f.write(chunk)
                chunk = bytearray()
        f.write(chunk)


class FilterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls_):
        cls_.tmp = tempfile.TemporaryDirectory()
        cls_.dir = cls_.tmp.name
        os.mkdir(os.path.join(cls_.dir, "player"))
        cls_.users = os.path.join(cls_.dir, "player", "users.dat")
        big_users(cls_.users, RECORDS)
        cls_.matches = [i for i in range(RECORDS) if level(i) >= 120 and cls(i) == 4]

    @classmethod
    def tearDownClass(cls_):
        cls_.tmp.cleanup()

    def test_filter_sort_and_members(self):
        with open(self.users, "rb") as f:
            before = f.read()
        n = len(self.matches)
        richest = sorted(self.matches, key=lambda i: (-gold(i), i))
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("p")
            ed.wait_text(" #0 of 1000000 ", row=20)
            ed.type("f")
            ed.wait_text("Filter: ", row=22)
            ed.type("level>=120 class=Mage")
            ed.keys("Enter")
            first = self.matches[0]
            s = ed.wait_text(" #%d, 1 of %d " % (first, n), row=20, timeout=60)
            self.assertIn(" Filter: level>=120 class=Mage ", s[3])
            for r in range(4, 20):
                line = s[r][3:78].strip()
                i = int(line.split()[0][1:])
                self.assertIn(i, self.matches)
                self.assertIn("Class Mage", line)
                self.assertEqual(line, "P%d [] Lvl %d Class Mage" % (i, level(i)))
            ed.keys("End")
            ed.wait_text(" #%d, %d of %d " % (self.matches[-1], n, n), row=20)
            # The richest first among the matches.
            ed.type("s")
            ed.wait_text("Sort by: ", row=22)
            ed.type("-gold")
            ed.keys("Enter")
            s = ed.wait_text(" #%d, 1 of %d " % (richest[0], n), row=20, timeout=60)
            self.assertIn(" Filter: level>=120 class=Mage  Sort: -gold ", s[3])
            for r in range(4, 20):
                self.assertTrue(s[r][3:].startswith("P%d " % richest[r - 4]), s[r])
            # m in the richest player's form: members that no form line shows.
            ed.keys("Enter")
            ed.wait_text("Gold")
            ed.type("m")
            s = ed.wait_text(" Members: player ")
            self.assertIn("npc_nr                   %d" % (richest[0] & 0x7FFF), "\n".join(s))
            ed.keys("End")
            s = ed.wait_text("last_on                  03/04/95")
            ed.keys("Escape")
            ed.wait_gone(" Members: player ")
            ed.keys("Escape")
            s = ed.wait_text(" #%d, 1 of %d " % (richest[0], n), row=20)
            ed.keys("Escape")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)
        with open(self.users, "rb") as f:
            self.assertEqual(f.read(), before)
        # The same players through qeltool.
        out = subprocess.run([TOOL, "dump", "users", self.dir, "--where", "level>=120 class=Mage"],
                             capture_output=True, text=True, check=True).stdout
        self.assertEqual([json.loads(line)["index"] for line in out.splitlines()], self.matches)
        bad = subprocess.run([TOOL, "dump", "users", self.dir, "--where", "levle>=120"],
                             capture_output=True, text=True)
        self.assertEqual(bad.returncode, 2)
        self.assertEqual(bad.stdout, "")
        self.assertIn('No member "levle" in these records; nearest is "level".', bad.stderr)


if __name__ == "__main__":
    unittest.main()
