"""qeltool set, load, restore and undo, and the editor, saving the last player beside a
stand-in game that deletes that player and adds it back all the time (the file cut by one record, then the
record written back): no save ever makes the file longer than the game cut it, a save
that met the cut says the record is no longer in the file and exits non-zero, and a save
that said written is in the file. The counts of each outcome are printed.

QEL_CUT_SAVES sets how many saves by set (1,500 by default); there are 2/15 as many load
batches (200), a fifteenth as many rounds of a set followed by a restore or an undo (100)
and a thirtieth as many editor saves (50), each at least: the rounds go on until saves have
met a cut and have written, as the game's pace allows."""
import os
import re
import signal
import struct
import subprocess
import sys
import time
import unittest

# Read before qeltmux clears the environment down to what the programs may see.
SAVES = int(os.environ.get("QEL_CUT_SAVES", "1500"))
sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402
from qelgame import GOLD, GameDirTest  # noqa: E402
from qeltmux import TOOL, WAIT, Editor  # noqa: E402

GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_game.py")
LAST = 2  # the last of the three players, the one the game deletes and adds back
REC = 144


class CutGameTest(GameDirTest):
    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)
        # Cut for 0.05 to 0.5 ms at a time, and every tenth time whole for 40 ms: long
        # enough for a save beside the whole file even under a sanitizer.
        self.game = subprocess.Popen(
            [sys.executable, GAME, self.users, "cut", "0.05", "0.5", "40"],
            stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.game.stdout.readline().strip(), "ready")
        self.counts = {}

    def tearDown(self):
        if self.game.poll() is None:
            self.game.kill()
            self.game.communicate()
        super().tearDown()

    def phase(self):
        """The game's steps so far: by 4, 0 the file whole, 1 about to cut, 2 cut, 3 about
        to write the player back."""
        with open(self.users + ".phase", "rb") as f:
            return int(f.read(12))

    def gold(self, k):
        """Player k's Gold, None when the file does not hold it whole."""
        with open(self.users, "rb") as f:
            b = f.read()
        return struct.unpack_from("<i", b, REC * k + GOLD)[0] if len(b) >= REC * (k + 1) else None

    def tool(self, *args, stdin=None):
        r = subprocess.run([TOOL, *args], input=stdin, capture_output=True, env=self.env)
        return r.returncode, r.stderr.decode()

    def tally(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def judge(self, said_written, gone, p0, value, err):
        """Holds one save of the last player to what it said, given the game's step before
        the save started (p0): a save that ran while the file was whole, and whose record
        was looked at before the game's next step, is judged by the file."""
        now = self.gold(LAST)
        steady = p0 == self.phase()
        if said_written:
            if steady and p0 % 4 == 0:
                self.assertEqual(now, value, "said written: in the file")
                self.tally("written")
            else:
                self.tally("written, then cut by the game")
        elif gone:
            self.tally("no longer in the file")
        else:
            # The game put back the copy it read before a save's write, which the next
            # save meets as the same member changed by both.
            self.assertRegex(err, "changed the same members meanwhile|kept changing", err)
            self.tally("conflict with the game's copy")
        if steady and p0 % 4 == 2:
            self.assertTrue(gone, "the whole save ran while the record was cut: " + err)

    def rounds(self, least):
        """0, 1, 2 ...: least rounds, then more until the saves have met a cut and have
        written, each at least once (the game cuts at its own pace, which a loaded machine
        slows), for at most WAIT seconds more."""
        end = time.monotonic() + WAIT
        i = 0
        while i < least or not (self.counts.get("no longer in the file") and (
                self.counts.get("written") or self.counts.get("written, then cut by the game"))):
            if i >= least and time.monotonic() > end:
                return
            if i < least:
                end = time.monotonic() + WAIT
            yield i
            i += 1

    def finish(self):
        self.game.send_signal(signal.SIGTERM)
        out, _ = self.game.communicate(timeout=60)
        cuts, lengthened = (int(x) for x in out.split()[1::2])
        print("\n%s: %d cuts by the game, %s" % (self.id().split(".")[-1], cuts, ", ".join(
            "%s %d" % kv for kv in sorted(self.counts.items()))), file=sys.stderr)
        self.assertEqual(lengthened, 0, "the game found its file longer than it cut it")
        self.assertGreater(cuts, 10)
        self.assertGreater(self.counts.get("no longer in the file", 0), 0, "saves met cuts")
        self.assertGreater(self.counts.get("written", 0) +
                           self.counts.get("written, then cut by the game", 0), 0, "saves wrote")
        for e in self.journal():
            self.assertIn(e["outcome"], ("written", "not written"), e)

    def test_set_of_the_last_player(self):
        for i in self.rounds(SAVES):
            value = 5000 + i
            p0 = self.phase()
            rc, err = self.tool("set", "users", str(LAST), "data.gold=%d" % value, self.dir)
            gone = "is no longer in the file" in err or \
                "no record %d (the file holds %d)" % (LAST, LAST) in err
            self.assertEqual(rc != 0, bool(err), err)
            self.judge(rc == 0, gone, p0, value, err)
            if gone:
                self.assertEqual(rc, 1, err)
        self.finish()

    def test_load_batches_ending_with_the_last_player(self):
        before = 1234  # the other players' Gold
        for i in self.rounds(max(20, SAVES * 2 // 15)):
            value = 7000 + i
            lines = "".join('{"index":%d,"data":{"gold":%d}}\n' % (k, value)
                            for k in range(LAST + 1))
            p0 = self.phase()
            rc, err = self.tool("load", "users", self.dir, stdin=lines.encode())
            # The players before the last are never cut: each load writes them, unless it
            # found the last one gone before it wrote anything.
            refused = "nothing written" in err
            for k in range(LAST):
                self.assertEqual(self.gold(k), before if refused else value, err)
            if refused:
                self.tally("refused whole: found cut before writing")
            else:
                before = value
            last = [x for x in err.splitlines() if re.search(r"record %d\b" % LAST, x)]
            gone = any("no longer in the file" in x or "no record %d (the file holds %d)"
                       % (LAST, LAST) in x for x in last)
            self.assertEqual(rc != 0, bool(last), err)
            self.judge(rc == 0, gone, p0, value, err)
        self.finish()

    def test_restores_and_undos_of_the_last_player(self):
        # A backup whose last player has Gold 4321: each round sets another Gold, then
        # either restores the backup's Gold or undoes the set, each judged as a set is.
        backup = os.path.join(self.tmp.name, "backup")
        os.makedirs(os.path.join(backup, "player"))
        with open(os.path.join(backup, "player", "users.dat"), "wb") as f:
            f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=4, gold=4321)
                             for i in range(3)))
        for i in self.rounds(max(20, SAVES // 15)):
            prev = self.gold(LAST)
            rc, _ = self.tool("set", "users", str(LAST), "data.gold=%d" % (6000 + i), self.dir)
            if rc != 0 or prev is None:
                continue  # the set met the cut: its own test judges that
            p0 = self.phase()
            if i % 2 == 0:
                want = 4321
                rc, err = self.tool("restore", "users", str(LAST), "--from", backup,
                                    "--members", "data.gold", self.dir)
            else:
                want = prev  # the Gold the set found, which the undo puts back
                rc, err = self.tool("undo", self.dir)
            # Cut before the command read it, or under its write.
            gone = any(x in err for x in ("no longer", "no record %d" % LAST, "No such record"))
            self.judge(rc == 0, gone, p0, want, err)
            if gone:
                self.assertEqual(rc, 1, err)
        self.finish()

    def test_editor_saves_of_the_last_player(self):
        with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
            ed.wait_text("Command:")
            ed.keys("p")
            ed.wait_text("Name1 [T]", row=5)
            for i in self.rounds(max(10, SAVES // 30)):
                value = str(9000 + i)
                self.open_last(ed)
                ed.keys(*["Down"] * 6, "Enter")
                ed.type(value)
                ed.keys("Enter")
                ed.wait_text("Gold         %s" % value, row=10)
                p0 = self.phase()
                ed.keys("q")
                said = self.editor_report(ed)
                self.judge(said == "saved", said == "gone", p0, int(value), said)
                ed.keys("x")
                ed.wait_gone(said == "saved" and "Saved player/users.dat" or "NOT SAVED")
            ed.keys("q")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)
        self.finish()

    def open_last(self, ed):
        """From the player list, opens the last player's form: End and Enter again while
        the game has it deleted."""
        for _ in range(200):
            ed.keys("End")
            rows = ed.drawn()
            if "#%d of %d" % (LAST, LAST + 1) not in rows[20]:
                continue
            ed.keys("Enter")
            rows = ed.wait_screen(lambda r: "Thirst" in r[11] or "cannot be read" in r[22],
                                  what="the form, or why it cannot be opened")
            if "Thirst" in rows[11]:
                if "Name%d" % LAST in rows[4]:
                    return
                ed.keys("q")  # the list had moved under the key: another player
                ed.wait_gone("Thirst")
            else:
                ed.keys("x")
                ed.wait_gone("cannot be read")
        self.fail("the last player's form did not open: %s" % rows)

    def editor_report(self, ed):
        """After Q on the form: "saved" or "gone", as the editor reports the save."""
        saved = "Saved player/users.dat #%d" % LAST
        gone = "#%d NOT SAVED: the file was shortened; it ends before it." % LAST
        rows = ed.wait_screen(lambda r: saved in r[22] or gone in r[22], what="the save's report")
        return "saved" if saved in rows[22] else "gone"


if __name__ == "__main__":
    unittest.main()
