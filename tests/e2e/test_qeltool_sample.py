"""qeltool sample: the three files, their contents, the same bytes for the same seed,
and no existing file replaced without --force."""
import hashlib
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402
from qelrec import read  # noqa: E402

from qeltmux import TOOL  # noqa: E402


def run(*args, cwd=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, cwd=cwd)


def files(d):
    return [read(os.path.join(d, "player", n)) for n in ("users.dat", "items.dun", "bank.dat")]


class SampleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = os.path.join(self.tmp.name, "data")

    def tearDown(self):
        self.tmp.cleanup()

    def test_default_set_is_varied_and_consistent(self):
        r = run("sample", self.d)
        self.assertEqual(r.returncode, 0, r.stderr)
        u, it, b = files(self.d)
        self.assertEqual((len(u), len(it), len(b)), (40 * 144, 40 * 1849, 40 * 25))
        recs = qelrec.users(u)
        self.assertEqual([x[0] for x in recs], list(range(40)))  # npc_nr is the index
        self.assertEqual({x[23] for x in recs}, {1, 2, 3, 4, 5})  # every class
        self.assertGreater(len({x[1] for x in recs}), 30)  # names differ
        self.assertGreater(len({x[22] for x in recs}), 20)  # levels differ
        self.assertTrue(all(0 <= x[27] <= 8999999 for x in recs))  # gold in range
        levels = [struct.unpack_from("<b", b, k * 25 + 12)[0] for k in range(40)]
        self.assertTrue(any(v < 0 for v in levels), levels)
        named = {0x1, 0x2, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x20000}
        mask = sum(named)
        empty_names = unnamed = negative = with_items = 0
        types, applies = set(), set()
        for k in range(40):
            rec = it[k * 1849:(k + 1) * 1849]
            self.assertEqual(rec[:25], u[k * 144 + 2:k * 144 + 27])  # owner name = player name
            for s in range(19):
                f = qelrec.SLOT.unpack_from(rec, 25 + 96 * s)
                if f[4] == 0:
                    continue
                with_items += 1
                empty_names += f[1][0] == 0
                unnamed += (f[2] & ~mask) != 0
                types.add(f[4])
                applies.update({f[13], f[15]})
                negative += f[14] < 0 or f[16] < 0
        self.assertGreater(with_items, 100)
        for what, n in (("empty names", empty_names), ("unnamed bits", unnamed), ("negative modifiers", negative)):
            self.assertGreater(n, 0, what)
        self.assertGreater(len(types), 15)
        self.assertGreater(len(applies), 10)
        r = run("check", self.d)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)

    def test_same_seed_same_bytes(self):
        other = os.path.join(self.tmp.name, "other")
        self.assertEqual(run("sample", self.d, "--players", "25", "--seed", "7").returncode, 0)
        self.assertEqual(run("sample", other, "--players=25", "--seed=7").returncode, 0)
        self.assertEqual(files(self.d), files(other))
        self.assertEqual(run("sample", other, "--players", "25", "--seed", "8", "--force").returncode, 0)
        self.assertNotEqual(files(self.d), files(other))
        self.assertEqual(run("sample", self.d, "--players", "0", "--force").returncode, 0)
        self.assertEqual(files(self.d), [b"", b"", b""])

    def test_many_buffers_same_bytes(self):
        # 3000 players fill many of the buffers that are written while the next records
        # are made: the bytes are those this seed has always given.
        self.assertEqual(run("sample", self.d, "--players", "3000", "--seed", "7").returncode, 0)
        self.assertEqual(hashlib.sha256(b"".join(files(self.d))).hexdigest(),
                         "000f8c4efeeac4ca4e40ad52ffc22927c16d915e6d1b60983158ba9d8cdba98e")

    def test_existing_files_are_kept_without_force(self):
        os.makedirs(os.path.join(self.d, "player"))
        path = os.path.join(self.d, "player", "bank.dat")
        with open(path, "wb") as f:
            f.write(b"precious")
        r = run("sample", self.d)
        self.assertEqual(r.returncode, 1)
        self.assertIn("bank.dat", r.stderr)
        self.assertIn("--force", r.stderr)
        self.assertEqual(read(path), b"precious")
        self.assertFalse(os.path.exists(os.path.join(self.d, "player", "users.dat")))
        self.assertEqual(run("sample", self.d, "--force").returncode, 0)
        self.assertEqual(len(read(path)), 40 * 25)
        self.assertEqual(sorted(os.listdir(os.path.join(self.d, "player"))), ["bank.dat", "items.dun", "users.dat"])

    def test_files_under_another_case(self):
        # Data copied from DOS: the editor opens PLAYER/USERS.DAT, so sample must see it.
        up = os.path.join(self.d, "PLAYER")
        os.makedirs(up)
        with open(os.path.join(up, "USERS.DAT"), "wb") as f:
            f.write(b"precious")
        r = run("sample", self.d, "--players", "3")
        self.assertEqual(r.returncode, 1)
        self.assertIn("PLAYER/USERS.DAT", r.stderr)
        self.assertEqual(os.listdir(self.d), ["PLAYER"])
        self.assertEqual(os.listdir(up), ["USERS.DAT"])
        r = run("sample", self.d, "--players", "3", "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(self.d), ["PLAYER"])
        self.assertEqual(sorted(os.listdir(up)), ["USERS.DAT", "bank.dat", "items.dun"])
        self.assertEqual(len(read(os.path.join(up, "USERS.DAT"))), 3 * 144)

    def test_interrupted_sample_removes_its_temporaries(self):
        self.assertEqual(run("sample", self.d, "--players", "2").returncode, 0)
        before = files(self.d)
        pdir = os.path.join(self.d, "player")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            p = subprocess.Popen([TOOL, "sample", self.d, "--players", "400000", "--force"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while not any(n.endswith(".tmp") for n in os.listdir(pdir)) and time.monotonic() < deadline:
                time.sleep(0.001)
            p.send_signal(sig)
            self.assertEqual(p.wait(), -sig)
            self.assertEqual(sorted(os.listdir(pdir)), ["bank.dat", "items.dun", "users.dat"], sig)
            self.assertEqual(files(self.d), before, sig)

    def test_command_line_errors(self):
        for args in (["sample"], ["sample", self.d, "--players"], ["sample", self.d, "--players", "-3"],
                     ["sample", self.d, "--players", "12x"], ["sample", self.d, "--seed", "x"],
                     ["sample", self.d, "extra"], ["sample", self.d, "--bogus"], ["frobnicate"], []):
            r = run(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("qeltool: ", r.stderr, args)
            self.assertFalse(os.path.exists(self.d), args)
        r = run("--version")
        self.assertEqual((r.returncode, r.stdout), (0, "qeltool (QELEditor) 1.00\n"))
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        for word in ("sample DIR", "check [DIR]", "dump users|items|bank", "--format json|csv",
                     "qeltool help", "undo [DIR] [ID] [--force] [--settle SECONDS] [--no-journal]"):
            self.assertIn(word, r.stdout)
        # help, which the completion offers, is the same text.
        self.assertEqual(run("help").stdout, r.stdout)


if __name__ == "__main__":
    unittest.main()
