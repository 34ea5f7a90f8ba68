"""A small game directory for the tests of saving beside a running game: three players
in player/users.dat, a private journal directory, and the keys that set player 1's Gold
in the editor."""
import json
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402

GOLD = 84 + 13  # record offsets of data.gold and data.level
LEVEL = 84 + 8


class GameDirTest(unittest.TestCase):
    """Players 0 to 2 named Name0..Name2, level 4 (or `level`), gold 1234; self.state is
    the XDG_STATE_HOME the programs of the test journal into."""

    level = 4

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "game")
        self.state = os.path.join(self.tmp.name, "state")
        os.makedirs(os.path.join(self.dir, "player"))
        self.users = os.path.join(self.dir, "player", "users.dat")
        with open(self.users, "wb") as f:
            f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=self.level, gold=1234)
                             for i in range(3)))

    def tearDown(self):
        self.tmp.cleanup()

    def gold_level(self):
        b = qelrec.read(self.users)
        return struct.unpack_from("<i", b, 144 + GOLD)[0], struct.unpack_from("<b", b, 144 + LEVEL)[0]

    def journal_lines(self):
        """Every line of the journal: entries and their outcome lines."""
        path = os.path.join(self.state, "qeleditor", "journal.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            lines = f.readlines()
        # A program killed in the middle of an append (SIGKILL stops a long write between
        # pages) leaves its last line cut short, which the next append ends first.
        if lines and not lines[-1].endswith("\n"):
            lines.pop()
        return [json.loads(x) for x in lines]

    def journal(self):
        """The journal's entries, each with "outcome" from its outcome line (None when the
        entry was never confirmed)."""
        out, by = [], {}
        for x in self.journal_lines():
            if "id" in x:
                x["outcome"] = None
                by[x["id"]] = x
                out.append(x)
            elif "outcome_of" in x:
                for i in range(x["outcome_of"], x.get("through", x["outcome_of"]) + 1):
                    if i in by and by[i]["outcome"] is None:
                        by[i]["outcome"] = x["outcome"]
        return out

    @staticmethod
    def type_gold(ed, value, first=True):
        """From the menu (first) or the player list, opens player 1 and types its Gold."""
        if first:
            ed.wait_text("Command:")
            ed.keys("p")
            ed.wait_text("Name1 [T]", row=5)
            ed.keys("Down")
        ed.keys("Enter")
        ed.wait_text("Thirst", row=11)
        ed.keys(*["Down"] * 6, "Enter")
        ed.type(value)
        ed.keys("Enter")
        ed.wait_text("Gold         %s" % value, row=10)

    @staticmethod
    def leave(test, ed):
        """From the player list back to the shell; the editor must end with status 0."""
        ed.keys("q")
        ed.wait_text("Command:")
        ed.keys("q")
        test.assertEqual(ed.wait_exit(), 0)
