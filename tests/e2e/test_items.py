"""Editing a player's items on a real terminal: owner, slot, a bit, a type, a weight, and
the owner record back in the file with only those members changed."""
import os
import random
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import Editor  # noqa: E402

REC = 1849


def slot_base(s):
    return 25 + 96 * s


# Offsets of the members within an item slot.
AFFECT, SPECIAL, TYPE, WEIGHT = 62, 66, 70, 79


def owner(k, rnd):
    """Owner record k: noise, an owner name, slot names, and known values in slot 2."""
    b = bytearray(rnd.getrandbits(8) for _ in range(REC))
    name = ("Owner%d" % k).encode() + b"\0"
    b[0:len(name)] = name
    for s in range(19):
        n = ("Item %d.%d" % (k, s)).encode() + b"\0"
        b[slot_base(s) + 2:slot_base(s) + 2 + len(n)] = n
    base = slot_base(2)
    b[base + AFFECT:base + AFFECT + 4] = struct.pack("<i", 0x40000001)
    b[base + TYPE] = 0
    b[base + WEIGHT:base + WEIGHT + 2] = struct.pack("<h", 10)
    return bytes(b)


class ItemsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        rnd = random.Random(5)
        self.before = b"".join(owner(k, rnd) for k in range(3))
        os.makedirs(os.path.join(self.dir.name, "player"))
        self.path = os.path.join(self.dir.name, "player", "items.dun")
        with open(self.path, "wb") as f:
            f.write(self.before)

    def tearDown(self):
        self.dir.cleanup()

    def test_edit_an_item_and_find_it_in_the_file(self):
        with Editor(self.dir.name) as ed:
            ed.wait_text("Command:")
            ed.keys("i")
            ed.wait_text("Owner2")
            ed.keys("Down", "Enter")  # owner 1
            s = ed.wait_text("Item 1.15")
            self.assertEqual(s[4][4:13], "Item 1.0 ")
            ed.keys("Down", "Down", "Enter")  # slot 2
            s = ed.wait_text("Modifier 2")
            self.assertEqual(s[4][3:14], "Name       ")
            self.assertEqual(s[4][16:25], "Item 1.2 ")
            self.assertEqual(s[5][16:26], "1073741825")

            # Affect Bit: Curse (0x20) toggled on.
            ed.keys("Down", "Enter")
            ed.wait_text("Sacntuaray")
            ed.keys("Down", "Down", "Down", "Enter")
            s = ed.wait_gone("Sacntuaray")
            ed.wait_text("1073741857", row=5)

            # Obj Type: Boat, the third entry of the second column.
            ed.keys("Down", "Down", "Enter")
            s = ed.wait_text("2 Handed Weapon")
            self.assertEqual(s[7][60:75], "Boat           ")
            ed.keys(*(["Down"] * 16), "Enter")
            ed.wait_gone("2 Handed Weapon")
            ed.wait_text("Boat", row=7)

            # Weight: 70000 does not fit its 16 bits: refused, and the help line says why;
            # then 4464 is stored.
            ed.keys("Down", "Down", "Down", "Down", "Down", "Enter")
            was = ed.screen()[12][16:27]
            ed.type("70000")
            ed.keys("Enter")
            s = ed.wait_text("Weight: -32768 to 32767", row=22)
            self.assertEqual(s[12][16:27], was)
            ed.keys("Enter")
            ed.type("4464")
            ed.keys("Enter")
            s = ed.wait_text("4464", row=12)
            self.assertEqual(s[12][16:21], "4464 ")

            ed.keys("q")
            ed.wait_gone("Modifier 2")
            ed.keys("q")
            ed.wait_text("Owner2")
            ed.keys("q")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)

        with open(self.path, "rb") as f:
            after = f.read()
        want = bytearray(self.before)
        at = REC + slot_base(2)
        want[at + AFFECT:at + AFFECT + 4] = struct.pack("<i", 0x40000021)
        want[at + TYPE] = 17
        want[at + WEIGHT:at + WEIGHT + 2] = struct.pack("<h", 4464)
        self.assertEqual(len(after), len(self.before))
        changed = [i for i in range(len(after)) if after[i] != self.before[i]]
        allowed = set(range(at + AFFECT, at + AFFECT + 4))
        allowed |= {at + TYPE, at + WEIGHT, at + WEIGHT + 1}
        self.assertTrue(set(changed) <= allowed, "bytes changed: %r" % changed)
        self.assertEqual(after, bytes(want))


if __name__ == "__main__":
    unittest.main()
