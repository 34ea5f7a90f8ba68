"""qeltool diff and restore on a sample and a copy of it taken as a backup: three records
changed with qeltool set are exactly what diff lists; restore puts one back, journaled,
and diff then lists only the other two."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import TOOL, make_sample  # noqa: E402


class DiffRestoreTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.backup = os.path.join(self.tmp.name, "backup")
        self.live = os.path.join(self.tmp.name, "live")
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.tmp.name, "state"))
        make_sample(self.backup, players=30)
        shutil.copytree(self.backup, self.live)

    def tearDown(self):
        self.tmp.cleanup()

    def tool(self, *args):
        return subprocess.run([TOOL, *args], capture_output=True, text=True, env=self.env,
                              cwd=self.tmp.name)

    def bank(self):
        with open(os.path.join(self.live, "player", "bank.dat"), "rb") as f:
            return f.read()

    def value(self, what, index, member):
        r = self.tool("dump", what, self.live)
        rec = json.loads(r.stdout.splitlines()[index])
        for part in member.split("."):
            rec = rec[int(part)] if isinstance(rec, list) else rec[part]
        return rec

    def test_diff_lists_the_changes_and_restore_puts_one_back(self):
        old_gold = self.value("users", 4, "data.gold")
        old_cost = self.value("items", 7, "so.2.cost")
        old_balance = self.value("bank", 11, "balance")
        old_class = self.value("users", 4, "data.class")
        new_class = 2 if old_class == 1 else 1
        for args in (("users", "4", "data.gold=5", "data.class=%d" % new_class),
                     ("items", "7", "so.2.cost=3"),
                     ("bank", "11", "balance=9")):
            r = self.tool("set", *args, self.live)
            self.assertEqual(r.returncode, 0, r.stderr)

        r = self.tool("diff", "backup", "live")
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 7, r.stdout)
        self.assertRegex(lines[0], r'^live/player/users\.dat #4 ".+"$')
        self.assertRegex(lines[1], r"^    data\.class: %d \(\w+\) -> %d \((Warrior|Thief)\)$"
                         % (old_class, new_class))
        self.assertEqual(lines[2], "    data.gold: %d -> 5" % old_gold)
        self.assertRegex(lines[3], r'^live/player/items\.dun #7 ".+"$')
        self.assertEqual(lines[4], "    so.2.cost: %d -> 3" % old_cost)
        self.assertRegex(lines[5], r'^live/player/bank\.dat #11 ".+"$')
        self.assertEqual(lines[6], "    balance: %d -> 9" % old_balance)

        j = [json.loads(x) for x in self.tool("diff", "backup", "live", "--format",
                                              "json").stdout.splitlines()]
        self.assertEqual([(x["file"], x["index"], [c["member"] for c in x["changes"]]) for x in j],
                         [("users", 4, ["data.class", "data.gold"]), ("items", 7, ["so.2.cost"]),
                          ("bank", 11, ["balance"])])

        r = self.tool("restore", "items", "#7", "--from", "backup", "live")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "so.2.cost: 3 -> %d\n" % old_cost)
        self.assertEqual(self.value("items", 7, "so.2.cost"), old_cost)

        r = self.tool("diff", "backup", "live")
        self.assertEqual(r.returncode, 1)
        self.assertEqual([x for x in r.stdout.splitlines() if not x.startswith(" ")],
                         [lines[0], lines[5]])
        self.assertNotIn("so.2.cost", r.stdout)

        # The restore is the journal's newest entry; undo takes it back.
        r = self.tool("history", self.live, "--format", "json")
        last = json.loads(r.stdout.splitlines()[-1])
        self.assertEqual((last["record"], [c["member"] for c in last["changes"]]),
                         (7, ["so.2.cost"]))
        r = self.tool("undo", self.live)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.value("items", 7, "so.2.cost"), 3)

    def test_name_check_and_missing_file(self):
        r = self.tool("set", "users", "2", "name=Belak", self.live)
        self.assertEqual(r.returncode, 0, r.stderr)
        before = self.bank()
        r = self.tool("restore", "bank", "2", "--from", "backup", "live")
        self.assertEqual(r.returncode, 1)
        self.assertIn('the account of "Belak" in live/player/users.dat but of "', r.stderr)
        r = self.tool("restore", "users", "--name", "belak", "--from", "backup", "live",
                      "--members", "name", "--dry-run")
        self.assertEqual(r.returncode, 1)  # the backup holds another name there
        r = self.tool("restore", "users", "--name", "belak", "--from", "backup", "live",
                      "--members", "name", "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith('name: "Belak" -> "'), r.stdout)
        self.assertEqual(self.bank(), before)
        self.assertEqual(self.tool("diff", "backup", "live").returncode, 0)

        os.remove(os.path.join(self.backup, "player", "bank.dat"))
        r = self.tool("diff", "backup", "live")
        self.assertEqual(r.returncode, 2)
        self.assertIn("backup/player/bank.dat: no such file", r.stderr)
        self.assertEqual(self.tool("diff", "backup", "live", "users").returncode, 0)


if __name__ == "__main__":
    unittest.main()
