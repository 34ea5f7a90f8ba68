"""Moving an item from one owner to another in the editor on a real terminal: copy and
empty the slot on the first owner, save, paste it on the second, save; both records'
bytes and the two entries that qeltool history shows."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import TOOL, Editor, make_sample  # noqa: E402

REC = 1849


def slot(rec, s):
    return rec[25 + 96 * s:25 + 96 * (s + 1)]


def name_of(b):
    return b[2:62].split(b"\0")[0].decode("cp437").rstrip(" ")


class ItemMoveTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "game")
        self.state = os.path.join(self.tmp.name, "state")
        make_sample(self.dir, players=5)
        self.items = os.path.join(self.dir, "player", "items.dun")
        with open(self.items, "rb") as f:
            self.before = f.read()

    def tearDown(self):
        self.tmp.cleanup()

    def test_move_an_item_between_owners(self):
        rec0, rec1 = self.before[:REC], self.before[REC:2 * REC]
        moved = slot(rec0, 0)
        name = name_of(moved)
        self.assertTrue(name, "the sample's first owner carries something in slot 0")
        target_full = any(slot(rec1, 3))
        with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
            ed.wait_text("Command:")
            ed.keys("i")
            ed.wait_text(rec1[:25].split(b"\0")[0].decode("cp437"))
            ed.keys("Enter")  # owner 0
            ed.wait_text(name, row=4)
            ed.keys("c")
            ed.wait_text("Copied slot 0: " + name, row=22)
            ed.keys("DC")
            ed.wait_text("Empty slot 0 (%s)? (Y/N)" % name, row=22)
            ed.keys("y")
            ed.wait_text("Emptied slot 0.", row=22)
            self.assertEqual(ed.screen()[4][2:78].strip(), "")
            ed.keys("q")
            ed.wait_text("Saved player/items.dun #0.", row=22)
            ed.keys("Down", "Enter")  # owner 1
            ed.keys("Down", "Down", "Down", "v")
            if target_full:
                ed.wait_text("Replace slot 3 (", row=22)
                ed.keys("y")
            ed.wait_text("Pasted into slot 3: " + name, row=22)
            self.assertEqual(ed.screen()[7][4:4 + len(name)], name)
            ed.keys("q")
            ed.wait_text("Saved player/items.dun #1.", row=22)
            ed.keys("q")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)

        with open(self.items, "rb") as f:
            after = f.read()
        want = bytearray(self.before)
        want[25:25 + 96] = bytes(96)
        at = REC + 25 + 96 * 3
        want[at:at + 96] = moved
        self.assertEqual(after, bytes(want))

        env = dict(os.environ, XDG_STATE_HOME=self.state)
        r = subprocess.run([TOOL, "history", self.dir, "--format", "json"], capture_output=True,
                           text=True, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        entries = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([e["record"] for e in entries], [0, 1])
        for e, prefix in zip(entries, ("so.0.", "so.3.")):
            self.assertTrue(e["changes"], e)
            self.assertTrue(all(c["member"].startswith(prefix) for c in e["changes"]), e)
        self.assertIn("so.0.name", [c["member"] for c in entries[0]["changes"]])

        # Each save is taken back by an undo: the paste first, then the copy's Del.
        for _ in range(2):
            r = subprocess.run([TOOL, "undo", self.dir], capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.items, "rb") as f:
            self.assertEqual(f.read(), self.before)


if __name__ == "__main__":
    unittest.main()
