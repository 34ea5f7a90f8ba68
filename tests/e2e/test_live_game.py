"""The editor beside a running game: while the player form is open another process changes
the player file (the same member, another member, a new file renamed over it, the file cut
short), and Q then merges, asks, follows the new file or writes nothing, and says so."""
import os
import signal
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qelgame import GOLD, LEVEL, GameDirTest  # noqa: E402
from qelrec import read  # noqa: E402
from qeltmux import Editor  # noqa: E402

# The other program: sets members of record 1 in place, writes a new file and renames it
# over the old one, or cuts the file short, as the game or a backup tool would.
GAME = r"""
import os, struct, sys
path, what = sys.argv[1], sys.argv[2]
if what == "truncate":
    os.truncate(path, 144 + 10)
    sys.exit(0)
with open(path, "rb") as f:
    b = bytearray(f.read())
for assign in sys.argv[3:]:
    off, fmt, v = assign.split(":")
    struct.pack_into(fmt, b, 144 + int(off), int(v))
if what == "inplace":
    with open(path, "r+b") as f:
        f.write(b)
else:
    with open(path + ".new", "wb") as f:
        f.write(b)
    os.rename(path + ".new", path)
"""


class LiveGameTest(GameDirTest):
    def game(self, what, *assign):
        subprocess.run([sys.executable, "-c", GAME, self.users, what, *assign], check=True)

    def run_case(self, game, answer, told, gold, level, entries):
        with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
            self.type_gold(ed, "5000")
            # The game's write and Q come to the editor together, so that the save meets
            # the write whatever the machine's pace: the editor is stopped while the game
            # writes and the key is typed, and takes the key first (a key goes before a
            # look at the files).
            pid = ed.program_pid()
            os.kill(pid, signal.SIGSTOP)
            ed.wait_stopped()
            game()
            ed.keys("q")
            os.kill(pid, signal.SIGCONT)
            if answer:
                s = ed.wait_text("Y = write yours, N = keep the file's", row=22)
                self.assertIn("Gold: yours 5000, file 6798862", s[21])
                ed.keys("Enter", "Escape")  # no other key ends the question
                ed.settle()
                self.assertIn("Y = write yours", ed.screen()[22])
                ed.keys(answer)
            s = ed.wait_text(told, row=22)
            # The list is read again as it comes back: the line shows the file's record.
            self.assertIn("Name1 [T] Lvl %d Class" % level, s[5])
            ed.keys("x")  # the notice or message goes with the next key
            ed.wait_gone(told)
            self.leave(self, ed)
        self.assertEqual(self.gold_level(), (gold, level))
        self.assertEqual(len(self.journal()), entries)

    def test_same_member_yours(self):
        self.run_case(lambda: self.game("inplace", "%d:<i:6798862" % GOLD, "%d:<b:9" % LEVEL), "y",
                      "Saved player/users.dat #1, keeping a change another program made meanwhile.",
                      5000, 9, 1)
        e = self.journal()[0]
        self.assertEqual(struct.unpack_from("<i", bytes.fromhex(e["before"]), GOLD)[0], 6798862)
        self.assertEqual(e["file"], os.path.realpath(self.users))
        self.assertEqual(e["record"], 1)

    def test_same_member_keep_the_files(self):
        self.run_case(lambda: self.game("inplace", "%d:<i:6798862" % GOLD), "n",
                      "Kept the file's values: your changes to player/users.dat #1 were dropped.",
                      6798862, 4, 0)

    def test_other_member_is_merged(self):
        self.run_case(lambda: self.game("inplace", "%d:<b:9" % LEVEL), None,
                      "Saved player/users.dat #1, keeping a change another program made meanwhile.",
                      5000, 9, 1)

    def test_rename_over_the_file(self):
        old = os.path.join(self.tmp.name, "old-link")
        os.link(self.users, old)  # keeps the replaced file to look at afterwards
        self.run_case(lambda: self.game("rename", "%d:<b:9" % LEVEL), None,
                      "player/users.dat was replaced: saved #1 in the new file, its changes kept.",
                      5000, 9, 1)
        self.assertEqual(struct.unpack_from("<i", read(old), 144 + GOLD)[0], 1234,
                         "nothing went into the replaced file")

    def test_list_lines_show_the_file_after_a_save(self):
        # Player 1's level typed and saved while another program renames players 0 and 2:
        # when the list comes back every line of its page shows the file as it is now.
        rename = r"""
import sys
with open(sys.argv[1], "r+b") as f:
    for k, name in ((0, b"Zoe"), (2, b"Ann")):
        f.seek(k * 144 + 2)  # the name follows npc_nr
        f.write(name.ljust(25, b"\0"))
"""
        with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
            ed.wait_text("Command:")
            ed.keys("p")
            ed.wait_text("Name1 [T] Lvl 4", row=5)
            ed.keys("Down", "Enter")
            ed.wait_text("Thirst", row=11)
            ed.keys("Down", "Down", "Down", "Enter")
            ed.type("12")
            ed.keys("Enter")
            ed.wait_text("12", row=7)
            subprocess.run([sys.executable, "-c", rename, self.users], check=True)
            ed.keys("q")
            s = ed.wait_text("Saved player/users.dat #1", row=22)
            self.assertIn("Zoe [T] Lvl 4", s[4])
            self.assertIn("Name1 [T] Lvl 12", s[5])
            self.assertIn("Ann [T] Lvl 4", s[6])
            self.leave(self, ed)
        self.assertEqual(struct.unpack_from("<b", read(self.users), 144 + LEVEL)[0], 12)

    def test_truncation_writes_nothing(self):
        with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
            self.type_gold(ed, "5000")
            self.game("truncate")
            ed.keys("q")
            ed.wait_text("player/users.dat #1 NOT SAVED: the file was shortened; it ends before it.",
                         row=22)
            ed.keys("x")
            ed.wait_text("Name0 [T]", row=4)
            self.leave(self, ed)
        self.assertEqual(len(read(self.users)), 144 + 10, "never lengthened")
        self.assertEqual(self.journal(), [])


if __name__ == "__main__":
    unittest.main()
