"""The editor beside a game that saves by copying the player file, taking its time over the
copy (10 to 100 ms), and renaming its copy over the old file: an edit the editor wrote into
the old file meanwhile is thrown away by the rename. The editor watches the file it saved
into and writes such an edit again into the new file, so every edit it reported written is
in the file once the game has saved twice more."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402
from qelgame import GOLD, GameDirTest  # noqa: E402
from qeltmux import Editor  # noqa: E402
from test_replacing_game import Game  # noqa: E402

REC = 144


class EditorReplacingGameTest(GameDirTest):
    players = 24

    def setUp(self):
        super().setUp()
        with open(self.users, "wb") as f:
            f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=4, gold=1234)
                             for i in range(self.players)))

    def gold(self):
        b = qelrec.read(self.users)
        return [struct.unpack_from("<i", b, REC * k + GOLD)[0] for k in range(self.players)]

    def wait_until(self, what, timeout=60.0):
        """Waits until what() is true (a file's state); returns whether it came."""
        end = time.monotonic() + timeout
        while not what():
            if time.monotonic() > end:
                return False
            time.sleep(0.02)
        return True

    def edit(self, ed, k, value, counts):
        """Finds player k in the list, sets its Gold and saves: True when the editor said
        the record was written."""
        ed.keys("/")
        ed.type("#%d" % k)
        ed.keys("Enter")
        ed.wait_text(" #%d of %d " % (k, self.players), row=20)
        ed.keys("Enter")
        ed.wait_text("Thirst", row=11)
        ed.keys(*["Down"] * 6, "Enter")
        ed.type(str(value))
        ed.keys("Enter")
        ed.wait_text("Gold         %d" % value, row=10)
        ed.keys("q")
        # The list again, or the save's question or failure over the form. The save's own
        # notice may already have given way to one of edits written again.
        end = time.monotonic() + 60
        while True:
            rows = ed.screen()
            if "Y = write yours" in rows[22]:
                ed.keys("y")  # the record kept changing: try again
            elif "NOT SAVED" in rows[22]:
                counts["not saved"] += 1
                ed.keys("x")
                return False
            elif "Thirst" not in rows[11]:
                return True
            self.assertLess(time.monotonic(), end, "no end of the save:\n" + "\n".join(rows))
            time.sleep(0.02)

    def run_beside_game(self, watch, copy_ms, edits):
        game = Game(self, "copyrename", 0, 10, copy_ms)
        counts = {"not saved": 0}
        reported = {}
        stopped = False
        try:
            with Editor(self.dir, args=("--watch=" + watch,),
                        env={"XDG_STATE_HOME": self.state}) as ed:
                ed.wait_text("Command:")
                ed.keys("p")
                ed.wait_text("Name0 [T]", row=4)
                for i in range(edits):
                    k = i % self.players
                    if self.edit(ed, k, 5000 + i, counts):
                        reported[k] = 5000 + i
                # The game's next two saves, each of which may have copied the file before
                # the editor's last write into it; then the file must hold every edit.
                self.assertTrue(game.wait_saves(2))
                saves = game.saves
                game.stop()
                stopped = True
                held = self.wait_until(
                    lambda: all(self.gold()[k] == v for k, v in reported.items()), 5)
                gold = self.gold()
                missing = [k for k, v in reported.items() if gold[k] != v]
                shown = "\n".join(ed.screen())
                ed.keys("q")
                ed.wait_text("Command:")
                ed.keys("q")
                self.assertEqual(ed.wait_exit(), 0)
        finally:
            if not stopped:
                game.stop()
        dropped = int(game.last.split()[5])
        print("watch=%s copy %d ms: edits %d, reported written %d, not saved %d, game saves %d, "
              "writes the game's renames threw away %d, reported written but not in the file %d"
              % (watch, copy_ms, edits, len(reported), counts["not saved"], saves, dropped,
                 len(missing)), file=sys.stderr, flush=True)
        self.assertTrue(held, "reported written, not in the file: %s; screen:\n%s" % (missing, shown))
        self.assertEqual(missing, [])
        # The game's renames did throw writes away: the editor was put to the test.
        self.assertGreater(dropped, 0)
        return len(reported)

    def test_every_edit_reported_written_is_in_the_file(self):
        for watch, copy_ms, edits in (("inotify", 10, 16), ("inotify", 40, 24),
                                      ("inotify", 100, 16), ("poll", 40, 8)):
            with self.subTest(watch=watch, copy_ms=copy_ms):
                self.tearDown()
                self.setUp()
                self.assertGreater(self.run_beside_game(watch, copy_ms, edits), 0)


if __name__ == "__main__":
    unittest.main()
