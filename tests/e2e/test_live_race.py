"""qeltool set and load, and the editor, beside a stand-in game that writes the player file
all the time (a member in place, whole records read and written back, a new file renamed
over the old one): the game's writes are kept, every edit ends in the file the path names,
and what the programs say matches the file. Also: records that shift under a load, two
loads at once, a journal held by another program, loads that know what they were dumped
from, and loads interrupted by signals."""
import fcntl
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402
from qelgame import GOLD, LEVEL, GameDirTest  # noqa: E402
from qeltmux import TOOL, WAIT, Editor  # noqa: E402

GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_game.py")


class RaceBase(GameDirTest):
    players = 3

    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)
        if self.players != 3:
            with open(self.users, "wb") as f:
                f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=4, gold=1234)
                                 for i in range(self.players)))

    def tool(self, *args, stdin=None, check=None):
        r = subprocess.run([TOOL, *args], input=stdin, capture_output=True, env=self.env)
        out = (r.returncode, r.stdout.decode(), r.stderr.decode())
        if check is not None:
            self.assertEqual(r.returncode, check, out)
        return out

    def start_game(self, mode, lo=0.2, hi=1.0):
        p = subprocess.Popen([sys.executable, GAME, self.users, mode, str(lo), str(hi)],
                             stdout=subprocess.PIPE, text=True)
        self.assertEqual(p.stdout.readline().strip(), "ready")
        p.counts_in_exp = mode != "shift"  # the shift game moves players, writes no exp
        return p

    def stop_game(self, p, least=6):
        """Ends the game once it has written at least `least` times (its counter shows in
        data.exp: 100000 + the number of its write): its writes and the ones it found
        reverted; self.copied is how many writes of others into its old file a rename may
        have dropped."""
        deadline = time.monotonic() + 60
        while p.counts_in_exp and time.monotonic() < deadline and p.poll() is None:
            b = qelrec.read(self.users)
            if max(struct.unpack_from("<i", b, 144 * k + 101)[0]
                   for k in range(len(b) // 144)) >= 100000 + least:
                break
            time.sleep(0.01)
        p.send_signal(signal.SIGTERM)
        out, _ = p.communicate(timeout=60)
        w, r, self.copied = [int(x) for x in out.split()[1::2]]
        return w, r

    def member(self, k, off, fmt="<i"):
        return struct.unpack_from(fmt, qelrec.read(self.users), 144 * k + off)[0]


class RaceTest(RaceBase):
    def test_set_and_load_beside_each_kind_of_game_write(self):
        # Today's fault: the game's write landed while the save waited on the journal and
        # was reverted in 100 of 100 runs; the window left is microseconds long, so at
        # most a few of many runs may meet it. A save that finds the record changed at
        # every last read says so and writes nothing: the test holds it to that. The load
        # gives script lines (no rev) for all three players at once.
        gold = {k: 1234 for k in range(3)}
        for cmd in ("set", "load"):
            for mode, lo, hi in (("member", 2, 5), ("record", 2, 5), ("rename", 2, 20)):
                with self.subTest(cmd=cmd, mode=mode):
                    game = self.start_game(mode, lo, hi)
                    # As many saves that wrote as 15 runs give: on a busy machine more of
                    # them find the record changing at each of their last reads and write
                    # nothing, so the runs go on until then (or give out).
                    want = 15 * (1 if cmd == "set" else 3)
                    runs, done = 0, 0
                    try:
                        for i in range(300):
                            if done >= want:
                                break
                            runs += 1
                            ks = [i % 3] if cmd == "set" else [0, 1, 2]
                            if cmd == "set":
                                rc, _, err = self.tool("set", "users", str(ks[0]),
                                                       "data.gold=%d" % (5000 + i), self.dir)
                            else:
                                lines = "".join('{"index":%d,"data":{"gold":%d}}\n' % (k, 5000 + i)
                                                for k in ks)
                                rc, _, err = self.tool("load", "users", self.dir,
                                                       stdin=lines.encode())
                            # Not written, and said so: the record changed at every last
                            # read, or a game that copies whole records put an older gold
                            # back (its own doing), which meets this gold as a conflict.
                            kept = [k for k in ks if "record %d: another program kept changing "
                                    "the record; not written" % k in err or
                                    (mode != "member" and "record %d: another program changed "
                                     "the same members meanwhile; not written" % k in err)]
                            if mode != "member" and "changed the same records meanwhile; " \
                                    "nothing written" in err:
                                kept = ks  # found before any write: the whole command refused
                            self.assertEqual(rc, 1 if kept else 0, err)
                            for k in ks:
                                if k not in kept:
                                    gold[k] = 5000 + i
                            done += len(ks) - len(kept)
                            if mode == "member":
                                # An edit the game does not touch stays; the rename game's
                                # copies may take it away again, which is the game's own doing.
                                for k in ks:
                                    self.assertEqual(self.member(k, GOLD), gold[k])
                    finally:
                        writes, reverted = self.stop_game(game)
                    self.assertGreater(writes, 5)
                    self.assertGreaterEqual(done, want, "saves that wrote, in %d runs" % runs)
                    self.assertLessEqual(reverted, 6, "game writes reverted: %d" % reverted)
                    # The record and rename games write back whole records they read
                    # earlier, which may put back an older gold: that is the game's own doing.
                    if mode == "member":
                        self.assertEqual([self.member(k, GOLD) for k in range(3)],
                                         [gold[k] for k in range(3)])
                    for k in range(3):  # what the game left is what counts from here on
                        gold[k] = self.member(k, GOLD)
                    # Every entry was confirmed and says what its record became.
                    for e in self.journal():
                        self.assertIn(e["outcome"], ("written", "not written"), e)

    def test_set_beside_a_game_that_shifts_its_players(self):
        # Every gold value is one player's own, so the player a set meant is known from
        # the gold it says it changed. Its value lands on that player or, when the players
        # moved under it, nowhere: "record K is now X, not Y" (Y the one meant), exit 1,
        # and no change is printed. (A set into a file the game had copied already is lost
        # by the game's own rename, not misplaced.)
        with open(self.users, "wb") as f:
            f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=4, gold=1000 + i)
                             for i in range(3)))
        owner = {1000 + i: b"Name%d" % i for i in range(3)}
        game = self.start_game("shift", 2, 8)
        try:
            for i in range(40):
                k, v = i % 3, 5000 + i
                rc, out, err = self.tool("set", "users", str(k), "data.gold=%d" % v, self.dir)
                carried = "may have copied" in err
                if rc == 1:
                    # A write that went into a file the game then replaced by a shifted copy
                    # was printed as written there; the rest printed nothing.
                    if not carried:
                        self.assertEqual(out, "")
                    found = re.search(r"record %d is now Name\d, not (Name\d); not written" % k, err)
                    self.assertTrue(found, err)
                    meant = found.group(1).encode()
                else:
                    self.assertEqual(rc, 0, err)
                    if "data.gold: " not in out:
                        # Nothing to write: a new file of the game had copied this set's
                        # first write already, so the player meant is not told; the value
                        # stands on one player only.
                        self.assertEqual(out, "")
                        b = qelrec.read(self.users)
                        on = [j for j in range(3)
                              if struct.unpack_from("<i", b, 144 * j + GOLD)[0] == v]
                        self.assertLessEqual(len(on), 1, "set %d landed twice" % i)
                        for j in on:
                            owner[v] = qelrec.USER.unpack_from(b, 144 * j)[1].rstrip(b"\0")
                        continue
                    meant = owner[int(out.split("data.gold: ")[1].split(" -> ")[0])]
                b = qelrec.read(self.users)
                for j in range(3):
                    name = qelrec.USER.unpack_from(b, 144 * j)[1].rstrip(b"\0")
                    if struct.unpack_from("<i", b, 144 * j + GOLD)[0] == v:
                        self.assertEqual(name, meant, "set %d landed on another player" % i)
                        self.assertTrue(rc == 0 or carried, err)
                        owner[v] = name
        finally:
            writes, _ = self.stop_game(game)
        self.assertGreater(writes, 10)

    def test_editor_beside_the_game(self):
        # A game writing every few milliseconds: each new last read costs the save a journal
        # flush, so a game faster than the disk's flush would keep the record changing.
        game = self.start_game("member", 2, 8)
        try:
            with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
                self.type_gold(ed, "5000")
                ed.keys("q")
                # A record that changed at every last read is put to the operator, whose
                # Y tries again; nothing is written until a save goes through.
                saved = "Saved player/users.dat #1"
                end = time.monotonic() + WAIT
                while time.monotonic() < end:
                    rows = ed.wait_screen(lambda r: "kept changing" in r[21] or saved in r[22],
                                          what="the save's question or report", settled=True)
                    if "kept changing" not in rows[21]:
                        break
                    self.assertNotEqual(self.member(1, GOLD), 5000)
                    ed.keys("y")
                ed.wait_text(saved, row=22)
                ed.keys("x")
                self.leave(self, ed)
        finally:
            writes, reverted = self.stop_game(game)
        self.assertEqual(self.member(1, GOLD), 5000)
        self.assertLessEqual(reverted, 1)
        self.assertEqual([e["outcome"] for e in self.journal()][-1], "written")

    def test_editor_beside_a_game_that_renames_its_file(self):
        # The game renames a new file over the old one every few milliseconds (shift: with
        # the players moved). Each save's report is held to the file the path names after
        # it: "saved" means the Gold is on the player the form showed, in that file, and on
        # no other player; a dropped edit is nowhere. Only the game's own rename may take a
        # saved Gold away again, and then the game saw a write into the file it replaced.
        for mode in ("rename", "shift"):
            with self.subTest(mode=mode):
                with open(self.users, "wb") as f:
                    f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=4, gold=1234)
                                     for i in range(3)))
                game = self.start_game(mode, 2, 8)
                missing = 0
                try:
                    with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
                        ed.wait_text("Command:")
                        ed.keys("p")
                        ed.wait_text("Lvl 4", row=5)
                        ed.keys("Down")
                        for i in range(4):
                            v = 5000 + i
                            self.type_gold(ed, str(v), first=False)
                            who = ed.screen()[4].split()[2].encode()
                            ed.keys("q")
                            told = self.answer_save(ed)
                            b = qelrec.read(self.users)
                            on = [qelrec.USER.unpack_from(b, 144 * j)[1].rstrip(b"\0")
                                  for j in range(3)
                                  if struct.unpack_from("<i", b, 144 * j + GOLD)[0] == v]
                            if told == "saved" and not on:
                                missing += 1
                            elif told == "may hold":
                                self.assertIn(on, ([], [who]))
                            else:
                                self.assertEqual(on, [who] if told == "saved" else [],
                                                 ed.screen()[22])
                        self.leave(self, ed)
                finally:
                    writes, reverted = self.stop_game(game, least=11)
                self.assertGreater(writes, 10)
                self.assertLessEqual(missing, self.copied)
                self.assertLessEqual(reverted, 2)
                for e in self.journal():
                    self.assertIn(e["outcome"], ("written", "not written"), e)

    def answer_save(self, ed):
        """After Q on a form: answers Y while the record kept changing, N when it holds
        another player now; then what the editor said: "saved", "dropped", or "may hold"
        (not written again after a first write into a file replaced since, or given up
        when the file was replaced after each write; the form is then left)."""
        dropped = "Kept the file's values: your changes to player/users.dat #1 were dropped."
        old_file = "Not written again: #1 went into the old file; the new file may hold it."
        replaced = "#1 NOT SAVED: replaced after each write; the new file may hold it."
        # "Already holds": the new file had copied the first write.
        saved = re.compile(r"(Saved player/users.dat #1[.,]|player/users.dat was replaced.*: "
                           r"saved #1 (again )?in the new file|player/users.dat #1 already "
                           r"holds these values)")

        def told(r):
            return ("kept changing" in r[21] or "is now" in r[21] or
                    any(t in r[22] for t in (dropped, old_file, replaced)) or saved.search(r[22]))

        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            rows = ed.wait_screen(told, what="the save's question or report", settled=True)
            if "kept changing" in rows[21]:
                ed.keys("y")
            elif "is now" in rows[21]:
                self.assertRegex(rows[21], r"Record #1 is now Name\d, not Name\d")
                ed.keys("n")
            elif dropped in rows[22]:
                return "dropped"
            elif old_file in rows[22]:
                return "may hold"
            elif replaced in rows[22]:
                ed.keys("x")  # the form stays open with the edit: left without it
                ed.wait_text("Lvl 4", row=5)
                return "may hold"
            else:
                return "saved"
        self.fail("no report: %s" % rows[21:23])

    def test_shifted_records_are_not_merged_onto_another_player(self):
        dump = self.tool("dump", "users", self.dir, check=0)[1]
        line = json.loads(dump.splitlines()[1])
        line["data"]["class"] = 3
        # The game drops player 0: the rest move down, in a new file renamed over.
        b = qelrec.read(self.users)[144:]
        with open(self.users + ".new", "wb") as f:
            f.write(b)
        os.rename(self.users + ".new", self.users)
        rc, out, err = self.tool("load", "users", self.dir, stdin=(json.dumps(line) + "\n").encode())
        self.assertEqual(rc, 1, err)
        self.assertIn("record 1 is now Name2, not Name1", err)
        self.assertEqual(qelrec.read(self.users), b)

    def test_a_held_journal_is_waited_for_then_named(self):
        self.tool("set", "users", "0", "data.gold=1", self.dir, check=0)  # makes the journal
        path = os.path.join(self.state, "qeleditor", "journal.jsonl")
        with open(path, "a") as j:
            fcntl.flock(j, fcntl.LOCK_EX)
            t0 = time.monotonic()
            rc, _, err = self.tool("set", "users", "0", "data.gold=2", self.dir, "--wait", "0.3")
            waited = time.monotonic() - t0
            self.assertEqual(rc, 2, err)
            self.assertGreaterEqual(waited, 0.3)
            self.assertIn("the journal is locked by python", err)
            self.assertIn("(pid %d)" % os.getpid(), err)
            self.assertIn("gave up after 0.3 s; not written", err)
            self.assertEqual(self.member(0, GOLD), 1)
            self.assertEqual(self.tool("set", "users", "0", "data.gold=2", self.dir, "--wait", "x")[0], 2)
        self.tool("set", "users", "0", "data.gold=2", self.dir, "--wait", "0", check=0)
        self.assertEqual(self.member(0, GOLD), 2)

    def test_restore_beside_the_game(self):
        # A backup whose gold the sysop puts back while the game keeps writing data.exp:
        # the game's writes stay, each restore writes its member or says why not, and the
        # file holds what it says (how many get through depends on the machine's speed).
        backup = os.path.join(self.tmp.name, "backup")
        shutil.copytree(self.dir, backup)
        game = self.start_game("member", 1, 5)
        runs = 30
        try:
            for i in range(runs):
                k = str(i % 3)
                fd = os.open(self.users, os.O_RDWR)  # the damage, beside the game's writes
                os.pwrite(fd, struct.pack("<i", 7 + i), 144 * (i % 3) + GOLD)
                os.close(fd)
                rc, out, err = self.tool("restore", "users", k, "--from", backup, self.dir,
                                         "--members", "data.gold")
                if rc == 1:
                    self.assertIn("another program kept changing the record; not written", err)
                    self.assertEqual(self.member(i % 3, GOLD), 7 + i)
                else:
                    self.assertEqual((rc, out), (0, "data.gold: %d -> 1234\n" % (7 + i)), err)
                    self.assertEqual(self.member(i % 3, GOLD), 1234)
        finally:
            writes, reverted = self.stop_game(game)
        self.assertGreater(writes, 5)
        self.assertLessEqual(reverted, runs // 5, "game writes reverted: %d" % reverted)
        for e in self.journal():
            self.assertIn(e["outcome"], ("written", "not written"), e)

    def test_undo_beside_a_game_writing_other_members(self):
        # The game writes data.exp of each player in place about every millisecond; each
        # gold set is undone beside it: the undo puts the old gold back, the game's writes
        # stay, and what undo says it changed is what the file held.
        # A save whose record changes at each of its last reads gives up (a loaded machine
        # and a game this fast) and is tried again; a refusal for any other reason fails.
        EXP = 84 + 17

        def settled(*args):
            end = time.monotonic() + WAIT
            while True:
                rc, out, err = self.tool(*args)
                if rc != 1 or "kept changing" not in err or time.monotonic() > end:
                    return rc, out, err

        game = self.start_game("member", 0.5, 1.5)
        runs = 40
        try:
            for i in range(runs):
                rc, _, err = settled("set", "users", "1", "data.gold=%d" % (5000 + i), self.dir)
                self.assertEqual(rc, 0, err)
                rc, out, err = settled("undo", self.dir)
                self.assertEqual(rc, 0, err)
                self.assertIn("data.gold: %d -> 1234" % (5000 + i), out)
                self.assertEqual(self.member(1, GOLD), 1234)
        finally:
            writes, reverted = self.stop_game(game)
        self.assertGreater(writes, runs)
        self.assertEqual(reverted, 0, "the game's writes were reverted")
        self.assertGreater(self.member(1, EXP), 100000, "the game's exp is in the file")
        undos = [e for e in self.journal() if e.get("undoes") and e["outcome"] == "written"]
        self.assertEqual(len(undos), runs)

    def test_undo_beside_a_game_that_shifts_its_players(self):
        # Every player's gold is its own; player 1's is set, then the game keeps moving
        # every player down one index. Undo, with or without --force, never writes Name1's
        # old gold onto another player: it is refused naming both, or (when Name1 happens
        # to be back at index 1) done onto Name1.
        n = 8
        with open(self.users, "wb") as f:
            f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=4, gold=1000 + i)
                             for i in range(n)))
        self.tool("set", "users", "1", "data.gold=5000", self.dir, check=0)
        game = self.start_game("shift", 0.5, 1.5)
        refused = {False: 0, True: 0}
        try:
            for i in range(24):
                force = i % 2 == 1
                rc, out, err = self.tool("undo", self.dir, "1", *(["--force"] if force else []))
                if rc == 1 and "may have copied" in err:
                    # Written onto Name1, then the game's shifted copy replaced the file: the
                    # settle does not write it again onto the player there now.
                    self.assertRegex(err, r"record 1 is now Name[02-7], not Name1; not written again")
                elif rc == 1 and "kept changing" not in err:
                    self.assertRegex(err, r"Record #1 is now Name[02-7], not Name1; entry #1 not "
                                          r"undone \(--other-record")
                    refused[force] += 1
                else:
                    self.assertEqual(rc, 0, err)
                    self.assertNotIn("--other-record", out)
        finally:
            writes, _ = self.stop_game(game)
        self.assertGreater(writes, 10)
        self.assertTrue(refused[False] and refused[True], refused)
        b = qelrec.read(self.users)
        for j in range(n):
            name = qelrec.USER.unpack_from(b, 144 * j)[1].rstrip(b"\0")
            gold = struct.unpack_from("<i", b, 144 * j + GOLD)[0]
            k = int(name[4:])
            self.assertIn(gold, (5000, 1001) if k == 1 else (1000 + k,), name)

    def test_no_journal_writes_when_the_journal_cannot_be(self):
        backup = os.path.join(self.tmp.name, "backup")
        shutil.copytree(self.dir, backup)
        with open(os.path.join(backup, "player", "users.dat"), "r+b") as f:
            f.seek(GOLD)
            f.write(struct.pack("<i", 77))
        self.env["XDG_STATE_HOME"] = "/proc/version"  # no folder can be made below a file
        # A refused write prints nothing as changed; the change lines come once it is written.
        for cmd, lines in ((["set", "users", "0", "data.gold=77", self.dir], "data.gold: 1234 -> 77\n"),
                           (["load", "users", self.dir], "record 0: data.gold: 1234 -> 77\n"),
                           (["restore", "users", "0", "--from", backup, self.dir], "data.gold: 1234 -> 77\n")):
            with self.subTest(cmd=cmd[0]):
                stdin = b'{"index":0,"data":{"gold":77}}\n' if cmd[0] == "load" else None
                rc, out, err = self.tool(*cmd, stdin=stdin)
                self.assertEqual((rc, out), (1, ""), err)
                self.assertIn("the journal cannot be written", err)
                self.assertIn("--no-journal writes without it", err)
                self.assertEqual(self.member(0, GOLD), 1234)
                self.assertEqual(self.tool(*cmd, "--no-journal", stdin=stdin, check=0)[1], lines)
                self.assertEqual(self.member(0, GOLD), 77)
                with open(self.users, "r+b") as f:
                    f.seek(GOLD)
                    f.write(struct.pack("<i", 1234))

    def test_rev_tells_a_load_what_changed_since_the_dump(self):
        dump = self.tool("dump", "users", self.dir, check=0)[1]
        csv = self.tool("dump", "users", self.dir, "--format", "csv", check=0)[1]
        for fmt, text in (("json", dump), ("csv", csv)):
            with self.subTest(fmt=fmt):
                before = qelrec.read(self.users)
                self.assertEqual(self.tool("load", "users", self.dir, "--format", fmt,
                                           stdin=text.encode()), (0, "", ""))
                self.assertEqual(qelrec.read(self.users), before, "dump | load writes nothing")
        # The game raises player 1's level after the dump; the script raises gold.
        self.tool("set", "users", "1", "data.level=9", self.dir, check=0)
        changed = "".join(json.dumps(dict(json.loads(x), data=dict(json.loads(x)["data"], gold=7)))
                          + "\n" for x in dump.splitlines())
        rc, out, err = self.tool("load", "users", self.dir, stdin=changed.encode())
        self.assertEqual(rc, 1, err)
        self.assertIn("record 1 changed since it was dumped: data.level: yours 4, file 9", err)
        self.assertIn("record 1 changed since it was dumped: data.gold: yours 7, file 1234", err)
        self.assertEqual((self.member(0, GOLD), self.member(1, GOLD), self.member(1, LEVEL, "<b")),
                         (7, 1234, 9), "the other records are written, record 1 is not")
        rc, out, err = self.tool("load", "users", self.dir, "--force", stdin=changed.encode())
        self.assertEqual(rc, 0, err)
        self.assertEqual((self.member(1, GOLD), self.member(1, LEVEL, "<b")), (7, 4))
        # The CSV form of the same: a changed record by its rev column.
        self.tool("set", "users", "2", "data.level=11", self.dir, check=0)
        rows = csv.split("\r\n")
        rc, _, err = self.tool("load", "users", self.dir, "--format", "csv",
                               stdin=("\r\n".join(rows[:1] + rows[3:])).encode())
        self.assertEqual(rc, 1, err)
        self.assertIn("record 2 changed since it was dumped: data.level: yours 4, file 11", err)


class ManyRecordsTest(RaceBase):
    players = 400

    def test_two_loads_at_once_lose_nothing(self):
        # Lines without rev, as a script writes them: one load sets gold, the other level.
        a = "".join('{"index":%d,"data":{"gold":%d}}\n' % (k, 7000 + k) for k in range(self.players))
        b = "".join('{"index":%d,"data":{"level":%d}}\n' % (k, 20 + k % 50) for k in range(self.players))
        ps = [subprocess.Popen([TOOL, "load", "users", self.dir], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
              for _ in (a, b)]
        for p, text in zip(ps, (a, b)):
            p.stdin.write(text.encode())
            p.stdin.close()
        for p in ps:
            self.assertEqual(p.wait(timeout=60), 0, p.stderr.read())
            p.stderr.close()
        for k in range(self.players):
            self.assertEqual((self.member(k, GOLD), self.member(k, LEVEL, "<b")), (7000 + k, 20 + k % 50))

    def interrupted_load(self, text, delay, sig):
        """The player file after a load of text into fresh players, given sig after delay
        seconds."""
        with open(self.users, "wb") as f:
            f.write(b"".join(qelrec.user(i, b"Name%d" % i, b"T", level=4, gold=1234)
                             for i in range(self.players)))
        p = subprocess.Popen([TOOL, "load", "users", self.dir], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        p.stdin.write(text.encode())
        p.stdin.close()
        time.sleep(delay)
        p.send_signal(sig)
        p.wait(timeout=60)
        return qelrec.read(self.users)

    def test_an_interrupted_load_leaves_whole_confirmed_records(self):
        # SIGINT, SIGTERM and SIGHUP at several points of a load: each record either holds
        # its entry's after image with the entry confirmed, or was not begun.
        text = "".join('{"index":%d,"data":{"gold":%d}}\n' % (k, 9000 + k) for k in range(self.players))
        for sig, delay in ((signal.SIGINT, 0.0), (signal.SIGINT, 0.01), (signal.SIGTERM, 0.02),
                           (signal.SIGHUP, 0.04), (signal.SIGINT, 0.08)):
            with self.subTest(sig=sig, delay=delay):
                b = self.interrupted_load(text, delay, sig)
                entries = {}
                for e in self.journal():
                    entries[e["record"]] = e
                for k in range(self.players):
                    now = b[144 * k:144 * (k + 1)]
                    e = entries.get(k)
                    if now[GOLD:GOLD + 4] == struct.pack("<i", 9000 + k):
                        self.assertIsNotNone(e, "record %d written without an entry" % k)
                        self.assertEqual(e["outcome"], "written", e)
                        self.assertEqual(bytes.fromhex(e["after"]), now)
                    else:
                        self.assertEqual(struct.unpack_from("<i", now, GOLD)[0], 1234)
                        self.assertTrue(e is None or e["outcome"] != "written" or
                                        bytes.fromhex(e["after"]) != now, e)

    def history(self):
        out = self.tool("history", self.dir, "--format", "json", check=0)[1]
        return {e["id"]: e for e in map(json.loads, out.splitlines())}

    def test_a_killed_load_leaves_entries_that_history_tells(self):
        # SIGKILL at several points of a load: no handler runs, so entries may stand
        # unconfirmed; history tells each by what its record holds, and undo without an
        # ID takes back the newest write that reached the file.
        text = "".join('{"index":%d,"data":{"gold":%d}}\n' % (k, 9000 + k) for k in range(self.players))
        for delay in (0.0, 0.005, 0.01, 0.02, 0.04, 0.08):
            with self.subTest(delay=delay):
                shutil.rmtree(self.state, ignore_errors=True)
                b = self.interrupted_load(text, delay, signal.SIGKILL)
                gold = [struct.unpack_from("<i", b, 144 * k + GOLD)[0] for k in range(self.players)]
                self.assertTrue(all(g in (1234, 9000 + k) for k, g in enumerate(gold)))
                hist = self.history()
                reached = {}
                for e in self.journal():
                    k, h = e["record"], hist[e["id"]]
                    done = gold[k] == 9000 + k
                    if h["outcome"] == "not confirmed":
                        self.assertEqual(h["holds"], "after" if done else "before", h)
                    else:
                        self.assertEqual(h["outcome"], "written", h)
                        self.assertTrue(done, h)
                    if done:
                        reached[k] = e["id"]
                self.assertEqual(sorted(reached), [k for k in range(self.players)
                                                   if gold[k] == 9000 + k],
                                 "no record written without its entry")
                rc, out, err = self.tool("undo", self.dir)
                if not reached:
                    self.assertEqual(rc, 1, err)
                    self.assertIn("nothing to undo", err)
                    continue
                newest = max(reached.values())
                k = [r for r, i in reached.items() if i == newest][0]
                self.assertEqual(rc, 0, err)
                self.assertIn("undid #%d:" % newest, out)
                self.assertEqual(self.member(k, GOLD), 1234)

    def test_an_unconfirmed_entry_is_told_and_undone_by_what_the_file_holds(self):
        self.tool("set", "users", "3", "data.gold=555", self.dir, check=0)
        # An entry of a writer that ended before its write: its record as it was.
        before = qelrec.read(self.users)[144 * 5:144 * 6]
        after = bytearray(before)
        struct.pack_into("<i", after, GOLD, 4242)
        path = os.path.join(self.state, "qeleditor", "journal.jsonl")
        entry = dict(self.journal_lines()[0], id=2, record=5, before=before.hex(),
                     after=bytes(after).hex())
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")
        rc, out, _ = self.tool("history", self.dir)
        self.assertIn("(not confirmed: the program ended, or could not write the confirmation; "
                      "the record holds its old values)", out.splitlines()[2])
        rc, _, err = self.tool("undo", self.dir, "2")
        self.assertEqual(rc, 1, err)
        self.assertIn("entry #2 was never written", err)
        # Without an ID, undo passes over it to the newest write that reached the file.
        rc, out, err = self.tool("undo", self.dir)
        self.assertEqual(rc, 0, err)
        self.assertIn("undid #1:", out)
        self.assertEqual(self.member(3, GOLD), 1234)
        # The same entry after its write did reach the file: its new values are told, and
        # undo puts the old ones back.
        with open(self.users, "r+b") as f:
            f.seek(144 * 5)
            f.write(after)
        self.assertEqual(self.history()[2]["holds"], "after")
        rc, out, err = self.tool("undo", self.dir, "2")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.member(5, GOLD), 1234)


if __name__ == "__main__":
    unittest.main()
