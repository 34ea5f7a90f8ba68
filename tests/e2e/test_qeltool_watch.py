"""qeltool watch beside the stand-in game: every write of the game (a member in place, a
whole record, a new file renamed over the old one) is printed exactly once with the old and
new values the game logged, as text lines or as JSON lines that parse; the command ends
with exit 0 on SIGINT and when its output is closed, and a file it cannot read is named
with exit 2."""
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import TOOL, WAIT  # noqa: E402

GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_game.py")
PLAYERS = 40
WRITES = 60  # the game's writes to wait for before it is stopped
TEXT_LINE = re.compile(r"^\d\d:\d\d:\d\d (?:#(\d+)(?: [^:]*)?: (.*)|(\S+): (.*))$")


def deadline_loop(what, done):
    """Calls done() until it is true, failing after WAIT seconds: a wait on a state."""
    end = time.monotonic() + WAIT
    while not done():
        if time.monotonic() > end:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.01)


class WatchBesideGameTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "game")
        subprocess.run([TOOL, "sample", self.dir, "--players", str(PLAYERS)], check=True,
                       capture_output=True)
        self.users = os.path.join(self.dir, "player", "users.dat")
        self.log = os.path.join(self.tmp.name, "game.log")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.tmp.cleanup()

    def start_watch(self, *args):
        w = subprocess.Popen([TOOL, "watch", self.dir, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.procs.append(w)
        # It has read the files once it watches them: its inotify descriptor holds a watch.
        def watching():
            fds = "/proc/%d/fdinfo" % w.pid
            for fd in os.listdir(fds):
                try:
                    with open(os.path.join(fds, fd)) as f:
                        if "inotify wd:" in f.read():
                            return True
                except OSError:
                    pass
            return False
        deadline_loop("the watch to start", watching)
        return w

    def start_game(self, mode):
        g = subprocess.Popen([sys.executable, GAME, self.users, mode, "20", "40"],
                             stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, QEL_GAME_LOG=self.log))
        self.procs.append(g)
        self.assertEqual(g.stdout.readline().strip(), "ready")
        return g

    def logged(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [tuple(int(x) for x in line.split()) for line in f if line.endswith("\n")]

    def run_game(self, mode, fmt):
        watch = self.start_watch("users", "--format", fmt, "--interval", "0.1")
        game = self.start_game(mode)
        deadline_loop("the game's writes", lambda: len(self.logged()) >= WRITES)
        game.send_signal(signal.SIGTERM)
        out, _ = game.communicate(timeout=WAIT)
        writes = int(re.search(r"writes (\d+)", out).group(1))
        logged = self.logged()
        self.assertEqual(len(logged), writes)

        # The watch's lines, read until it has told the game's last write.
        told, other, buf = [], [], b""
        last = logged[-1]
        end = time.monotonic() + WAIT
        while (last[0], "data.exp", last[1], last[2]) not in told:
            self.assertLess(time.monotonic(), end, "the watch did not tell the last write")
            r, _, _ = select.select([watch.stdout], [], [], 1)
            if not r:
                continue
            chunk = os.read(watch.stdout.fileno(), 65536)
            self.assertTrue(chunk, "the watch ended early")
            buf += chunk
            *lines, buf = buf.split(b"\n")
            for line in lines:
                self.take(line.decode(), fmt, told, other)
        watch.send_signal(signal.SIGINT)
        rest, err = watch.communicate(timeout=WAIT)
        self.assertEqual(watch.returncode, 0, err)
        for line in (buf + rest).decode().splitlines():
            self.take(line, fmt, told, other)

        # One look tells its records in file order, whatever order the game wrote them in.
        self.assertEqual(sorted(told), sorted((k, "data.exp", old, new) for k, old, new in logged))
        return other

    def take(self, line, fmt, told, other):
        """Files one line of the watch: a member's change into told as (index, member, old,
        new), anything else into other."""
        if fmt == "json":
            o = json.loads(line)
            self.assertEqual(o["kind"], "users")
            self.assertRegex(o["time"], r"^\d\d:\d\d:\d\d$")
            if "changes" in o:
                self.assertIsInstance(o["name"], str)
                told += [(o["index"], c["member"], c["old"], c["new"]) for c in o["changes"]]
            else:
                other.append(o["event"])
            return
        m = TEXT_LINE.match(line)
        self.assertIsNotNone(m, line)
        if m.group(1) is None:
            other.append(m.group(4))
            return
        for change in m.group(2).split(", "):
            name, values = change.split(": ")
            old, new = values.split(" -> ")
            told.append((int(m.group(1)), name, int(old), int(new)))

    def test_member_in_place_text(self):
        self.assertEqual(self.run_game("member", "text"), [])

    def test_whole_record_json(self):
        self.assertEqual(self.run_game("record", "json"), [])

    def renamed_over(self, fmt, said):
        # Each look after renames says so once; every write was a rename.
        other = self.run_game("rename", fmt)
        self.assertTrue(other)
        self.assertEqual(set(other), {said})

    def test_renamed_over_text(self):
        self.renamed_over("text", "a new file was renamed over it")

    def test_renamed_over_json(self):
        self.renamed_over("json", "replaced")

    def test_closed_output_and_unreadable_file(self):
        watch = self.start_watch("users")
        game = self.start_game("member")
        line = watch.stdout.readline()
        self.assertRegex(line.decode(), r"data\.exp: \d+ -> \d+")
        watch.stdout.close()
        self.assertEqual(watch.wait(timeout=WAIT), 0)
        game.send_signal(signal.SIGTERM)
        game.communicate(timeout=WAIT)

        os.unlink(os.path.join(self.dir, "player", "bank.dat"))
        r = subprocess.run([TOOL, "watch", self.dir], capture_output=True, text=True,
                           timeout=WAIT)
        self.assertEqual(r.returncode, 2)
        self.assertIn("player/bank.dat", r.stderr)
        self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
