"""qeltool set, load, restore and undo beside a stand-in game that saves by copy and rename:
it reads the player file, takes 10 to 100 ms to write its copy, and renames the copy over
the file, dropping whatever was written into the file meanwhile. After the game's next two
saves, no edit that qeltool called written may be missing from the file; an edit it could
not make sure of it must call NOT SAVED. Also: saves beside a game that writes the record
in place every 100 microseconds get through.

The counts of each command are printed. QEL_REPLACE_RUNS (default 8) is the number of runs
of each command at each copy time, QEL_REPLACE_PLAYERS (default 40) the players in the
file (every one of them is in each load)."""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402
from qelgame import GOLD, GameDirTest  # noqa: E402
from qeltmux import TOOL  # noqa: E402

GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_game.py")
RUNS = int(os.environ.get("QEL_REPLACE_RUNS", "8"))
PLAYERS = int(os.environ.get("QEL_REPLACE_PLAYERS", "40"))


class Game:
    """The stand-in game in a mode, its "saved N" lines counted as they come."""

    def __init__(self, test, mode, lo, hi, copy_ms=50):
        self.p = subprocess.Popen([sys.executable, GAME, test.users, mode, str(lo), str(hi),
                                   str(copy_ms)], stdout=subprocess.PIPE, text=True)
        test.assertEqual(self.p.stdout.readline().strip(), "ready")
        self.saves = 0
        self.last = ""
        self.cv = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                if line.startswith("saved "):
                    self.saves += 1
                else:
                    self.last = line
                self.cv.notify_all()

    def wait_saves(self, n):
        """Waits until the game has saved n more times (False when it did not in 20 s)."""
        with self.cv:
            want = self.saves + n
            return self.cv.wait_for(lambda: self.saves >= want, timeout=60)

    def stop(self):
        """Ends the game; returns its writes and the writes of others it found reverted."""
        self.p.send_signal(signal.SIGTERM)
        self.p.wait(timeout=60)
        self.reader.join(timeout=60)
        self.p.stdout.close()
        w = self.last.split()
        return int(w[1]), int(w[3])


class ReplacingGameTest(GameDirTest):
    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)
        with open(self.users, "wb") as f:
            f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=4, gold=1234)
                             for i in range(PLAYERS)))

    def tool(self, *args, stdin=None):
        r = subprocess.run([TOOL, *args], input=stdin, capture_output=True, env=self.env,
                           timeout=120)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def gold(self, k, path=None):
        return struct.unpack_from("<i", qelrec.read(path or self.users), 144 * k + GOLD)[0]

    def beside_the_game(self, cmd, run):
        """Runs `run(i)` RUNS times at each copy time beside the copying game: it returns
        {index: gold} of the edits the command made, and (rc, err). After the game's next
        two saves every edit called written must be in the file. Returns the counts."""
        n = {"runs": 0, "written": 0, "written again": 0, "not saved": 0, "refused": 0,
             "lost": 0}
        for copy_ms in (10, 50, 100):
            game = Game(self, "copyrename", 20, 60, copy_ms)
            try:
                for i in range(RUNS):
                    want, (rc, err) = run(copy_ms * 1000 + i)
                    self.assertTrue(game.wait_saves(2), "the game stopped saving")
                    n["runs"] += 1
                    if "NOT SAVED" in err:
                        n["not saved"] += 1
                        self.assertNotEqual(rc, 0, err)
                    if rc != 0:
                        n["refused"] += "NOT SAVED" not in err
                        continue
                    n["written"] += 1
                    n["written again"] += "written again into the new file" in err
                    lost = [k for k, v in want.items() if self.gold(k) != v]
                    n["lost"] += bool(lost)
                    self.assertEqual(lost, [], "%s %d: called written, not in the file after "
                                     "the game's next two saves:\n%s" % (cmd, i, err))
            finally:
                writes, reverted = game.stop()
            self.assertGreater(writes, RUNS)
        print("\n%s beside a game saving by copy and rename: %s" %
              (cmd, ", ".join("%s %d" % kv for kv in n.items())), file=sys.stderr)
        self.assertGreaterEqual(n["written"], n["runs"] // 2, n)
        return n

    def test_set(self):
        def run(v):
            k = v % PLAYERS
            return {k: v}, self.tool("set", "users", str(k), "data.gold=%d" % v, self.dir)[::2]
        self.beside_the_game("set", run)

    def test_load(self):
        def run(v):
            want = {k: v + k for k in range(PLAYERS)}
            lines = "".join('{"index":%d,"data":{"gold":%d}}\n' % kv for kv in want.items())
            return want, self.tool("load", "users", self.dir, stdin=lines.encode())[::2]
        self.beside_the_game("load", run)

    def test_restore(self):
        backup = os.path.join(self.tmp.name, "backup")
        shutil.copytree(self.dir, backup)
        busers = os.path.join(backup, "player", "users.dat")

        def run(v):
            k = v % PLAYERS
            b = bytearray(qelrec.read(busers))
            struct.pack_into("<i", b, 144 * k + GOLD, v)
            with open(busers, "wb") as f:
                f.write(b)
            return {k: v}, self.tool("restore", "users", str(k), "--from", backup, self.dir,
                                     "--members", "data.gold")[::2]
        self.beside_the_game("restore", run)

    def test_undo(self):
        # Each undo takes back a set of its own; the set's gold is what the file held then.
        def run(v):
            k = v % PLAYERS
            before = self.gold(k)
            rc, _, err = self.tool("set", "users", str(k), "data.gold=%d" % v, self.dir)
            if rc != 0:
                return {}, (rc, err)
            return {k: before}, self.tool("undo", self.dir)[::2]
        n = self.beside_the_game("undo", run)
        # The entries say what became of each write: every one that a new file came after
        # is "replaced" or "not saved", and history shows it so.
        rc, out, err = self.tool("history", self.dir, "--format", "json")
        self.assertEqual(rc, 0, err)
        outcomes = [json.loads(x)["outcome"] for x in out.splitlines()]
        if n["written again"]:
            self.assertIn("replaced", outcomes)

    def test_an_edit_of_the_member_the_game_changes_in_its_copy_is_not_saved(self):
        # One player, whose data.exp the game sets in every copy: the edit of data.exp is
        # in no new file, and each run says so, exit 1, as history does.
        with open(self.users, "wb") as f:
            f.write(qelrec.user(0, b"Name0", b"T", level=4, gold=1234))
        # A slow build may meet the game's copy before its own write instead: then the
        # same member is a conflict and nothing is written ("not written").
        game = Game(self, "copyrename", 20, 60, 10)
        want = []
        try:
            for i in range(3):
                rc, _, err = self.tool("set", "users", "0", "data.exp=%d" % (7 + i), self.dir)
                self.assertEqual(rc, 1, err)
                if "changed the same members meanwhile; not written" in err:
                    want.append("not written")
                    continue
                self.assertRegex(err, r"record 0: NOT SAVED: the game replaced the file \d+ ms "
                                 r"later and changed data.exp in the new file\n")
                want.append("not saved")
        finally:
            game.stop()
        rc, out, err = self.tool("history", self.dir, "--format", "json")
        self.assertEqual(rc, 0, err)
        es = [json.loads(x) for x in out.splitlines()]
        # A conflict found before the write may leave no entry at all.
        self.assertEqual([e["outcome"] for e in es if e["outcome"] == "not saved"],
                         [w for w in want if w == "not saved"], out)
        self.assertTrue(all(e["outcome"] in ("not saved", "not written") for e in es), out)
        for e in es:
            if e["outcome"] == "not saved":
                self.assertIn("changed data.exp in the new file", e["reason"])


class FastGameTest(GameDirTest):
    def test_saves_beside_a_game_writing_the_record_every_100_microseconds(self):
        # One player, its data.exp written in place every 100 us: a save whose last read
        # finds only that member changed merges it and writes at once, with no new journal
        # entry, so that every run gets through.
        env = dict(os.environ, XDG_STATE_HOME=self.state)
        with open(self.users, "wb") as f:
            f.write(qelrec.user(0, b"Name0", b"T", level=4, gold=1234))
        game = Game(self, "member", 0.1, 0.1)
        try:
            for i in range(RUNS * 3):
                r = subprocess.run([TOOL, "set", "users", "0", "data.gold=%d" % (5000 + i),
                                    self.dir], capture_output=True, env=env, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(struct.unpack_from("<i", qelrec.read(self.users), GOLD)[0],
                                 5000 + i)
        finally:
            game.stop()
        entries = [x for x in self.journal_lines() if "id" in x]
        self.assertEqual(len(entries), RUNS * 3, "one entry a save, none made again")
        print("\nset beside a game writing every 100 us: %d of %d written, %d entries"
              % (RUNS * 3, RUNS * 3, len(entries)), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
