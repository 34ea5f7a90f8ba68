"""qeltool check: one line per inconsistency, with file and record, and its exit codes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402
from qelrec import read  # noqa: E402

from qeltmux import TOOL  # noqa: E402

U, I, B = "player/users.dat", "player/items.dun", "player/bank.dat"


def sound():
    """Three players, their owners and accounts, all consistent."""
    return {
        U: b"".join(qelrec.user(k, b"P%d" % k, b"T", cls=k + 1) for k in range(3)),
        I: b"".join(qelrec.owner(b"P%d" % k, [qelrec.slot(b"Sword", obj_type=5, affects=((18, -1), (0, 0)))])
                    for k in range(3)),
        B: b"".join(qelrec.bank(100 * k) for k in range(3)),
    }


def put(data, off, b):
    return data[:off] + b + data[off + len(b):]


def slot_off(k, s, field):
    return 1849 * k + 25 + 96 * s + field


# (what is wrong, file changed, how, the line expected on stdout)
CASES = [
    ("partial player record", U, lambda d: d + b"x" * 10,
     "player/users.dat: record 3: partial record of 10 bytes at the end"),
    ("npc_nr not the index", U, lambda d: put(d, 144, b"\x05\x00"),
     "player/users.dat: record 1: npc_nr 5 differs from the record's index"),
    ("negative npc_nr", U, lambda d: put(d, 288, b"\xff\xff"),
     "player/users.dat: record 2: npc_nr -1 is negative"),
    ("name without NUL", U, lambda d: put(d, 144 * 2 + 2, b"N" * 25),
     "player/users.dat: record 2: name has no NUL within its 25 bytes"),
    ("title without NUL", U, lambda d: put(d, 27, b"T" * 25),
     "player/users.dat: record 0: title has no NUL within its 25 bytes"),
    ("class past the table", U, lambda d: put(d, 144 + 93, b"\x06"),
     "player/users.dat: record 1: class code 6 is outside the class table (0-5)"),
    ("negative class", U, lambda d: put(d, 93, b"\xff"),
     "player/users.dat: record 0: class code -1 is outside the class table (0-5)"),
    ("partial owner record", I, lambda d: d[:-1],
     "player/items.dun: record 2: partial record of 1848 bytes at the end"),
    ("owner name without NUL", I, lambda d: put(d, 1849, b"O" * 25),
     "player/items.dun: record 1: owner name has no NUL within its 25 bytes"),
    ("item name without NUL", I, lambda d: put(d, slot_off(2, 18, 2), b"i" * 60),
     "player/items.dun: record 2 slot 18: name has no NUL within its 60 bytes"),
    ("object type past the table", I, lambda d: put(d, slot_off(1, 4, 70), b"\x18"),
     "player/items.dun: record 1 slot 4: object type 24 is outside the object type table (0-23)"),
    ("negative object type", I, lambda d: put(d, slot_off(0, 0, 70), b"\x80"),
     "player/items.dun: record 0 slot 0: object type -128 is outside the object type table (0-23)"),
    ("apply code past the table", I, lambda d: put(d, slot_off(0, 0, 93), b"\x13"),
     "player/items.dun: record 0 slot 0: apply code 19 of affects[1] is outside the apply table (0-18)"),
    ("negative apply code", I, lambda d: put(d, slot_off(2, 7, 90), b"\xfe"),
     "player/items.dun: record 2 slot 7: apply code -2 of affects[0] is outside the apply table (0-18)"),
    ("fewer accounts than players", B, lambda d: d[:50],
     "player/bank.dat: record 2: missing: the bank file has 2 accounts, fewer than the 3 players"),
    ("partial account", B, lambda d: d + b"\0\0\0",
     "player/bank.dat: record 3: partial record of 3 bytes at the end"),
]


class CheckTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, files, names=None):
        shutil.rmtree(os.path.join(self.d, "player"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.d, "PLAYER"), ignore_errors=True)
        for rel, data in files.items():
            path = os.path.join(self.d, (names or {}).get(rel, rel))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def check(self, *args, cwd=None):
        return subprocess.run([TOOL, "check", *args], capture_output=True, text=True, cwd=cwd)

    def test_sound_files(self):
        self.write(sound())
        r = self.check(cwd=self.d)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)
        # Upper-case names, as copied from DOS, are found like the editor finds them.
        up = {U: "PLAYER/USERS.DAT", I: "PLAYER/ITEMS.DUN", B: "PLAYER/BANK.DAT"}
        self.write(sound(), up)
        r = self.check(self.d)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)

    def test_each_inconsistency(self):
        for what, rel, change, line in CASES:
            with self.subTest(what):
                files = sound()
                files[rel] = change(files[rel])
                self.write(files)
                before = {rel_: read(os.path.join(self.d, rel_)) for rel_ in files}
                r = self.check(cwd=self.d)
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(len(lines), 1, r.stdout)
                self.assertTrue(lines[0].startswith(line), lines[0])
                after = {rel_: read(os.path.join(self.d, rel_)) for rel_ in files}
                self.assertEqual(before, after)

    def test_all_found_in_one_run(self):
        # Every fault that keeps the lengths, all at once: each gives its own line.
        files = sound()
        kept = [c for c in CASES if "partial" not in c[0] and "fewer" not in c[0]]
        for _, rel, change, _ in kept:
            files[rel] = change(files[rel])
        self.write(files)
        r = self.check(self.d)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stdout.splitlines()), len(kept), r.stdout)
        self.assertTrue(all(ln.startswith(self.d + "/player/") for ln in r.stdout.splitlines()), r.stdout)

    def test_npc_nr_past_16_bits(self):
        # Past index 32767 the game keeps the index's low 16 bits in npc_nr: a sample of
        # 40000 players is sound, and only a value other than those bits is reported.
        r = subprocess.run([TOOL, "sample", self.d, "--players", "40000", "--force"], capture_output=True)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.check(self.d).stdout, "")
        path = os.path.join(self.d, U)
        users = read(path)
        self.assertEqual(users[144 * 32768:144 * 32768 + 2], b"\x00\x80")  # -32768
        for k, nr, said in ((32767, b"\x00\x80", "npc_nr -32768 is negative"),
                            (39999, b"\x05\x00", "npc_nr 5 differs from the record's index, whose low 16 bits "
                                                 "are -25537")):
            with self.subTest(k):
                with open(path, "wb") as f:
                    f.write(put(users, 144 * k, nr))
                r = self.check(self.d)
                self.assertEqual((r.returncode, r.stdout), (1, "%s: record %d: %s\n" % (path, k, said)))

    def test_large_file_in_order(self):
        # A file large enough to be checked by several jobs at once: its findings, spread
        # over its length, print in file order, the partial record at the end last.
        n = 10000
        r = subprocess.run([TOOL, "sample", self.d, "--players", str(n), "--force"], capture_output=True)
        self.assertEqual(r.returncode, 0)
        path = os.path.join(self.d, I)
        items = bytearray(read(path))
        size = len(items) // n
        obj_type = 25 + 96 * 3 + 2 + 60 + 4 + 4  # slot 3's object type
        bad = (0, 1133, 1134, 4600, 9999)
        for k in bad:
            items[k * size + obj_type] = 100
        items[7000 * size:7000 * size + 25] = b"N" * 25  # the owner name without its NUL
        with open(path, "wb") as f:
            f.write(bytes(items) + b"xyz")
        r = self.check(self.d)
        self.assertEqual(r.returncode, 1, r.stderr)
        want = ["%s: record %d slot 3: object type 100 is outside the object type table (0-23)" % (path, k)
                for k in bad]
        want.insert(4, "%s: record 7000: owner name has no NUL within its 25 bytes" % path)
        want.append("%s: record %d: partial record of 3 bytes at the end: the length is not a whole "
                    "number of %d-byte records" % (path, n, size))
        self.assertEqual(r.stdout.splitlines(), want)

    def test_unreadable_files(self):
        for missing in (U, I, B):
            with self.subTest(missing):
                files = sound()
                del files[missing]
                self.write(files)
                r = self.check(cwd=self.d)
                self.assertEqual(r.returncode, 2)
                self.assertIn(os.path.basename(missing), r.stderr)
                self.assertEqual(os.listdir(os.path.join(self.d, "player")).count(os.path.basename(missing)), 0)
        # A directory where a file should be cannot be read either, even with other faults.
        files = sound()
        files[U] = files[U] + b"x"
        self.write(files)
        os.remove(os.path.join(self.d, B))
        os.mkdir(os.path.join(self.d, B))
        r = self.check(cwd=self.d)
        self.assertEqual(r.returncode, 2)
        self.assertIn("partial record", r.stdout)
        r = self.check(os.path.join(self.d, "nowhere"))
        self.assertEqual(r.returncode, 2)
        self.assertFalse(os.path.exists(os.path.join(self.d, "nowhere")))
        r = self.check(self.d, "extra")
        self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
