"""qeltool history and undo over the journal the editor writes: the entries with their
changed members, undos that walk back and are themselves undone, a refused undo, a forced
one, and a journal that cannot be written."""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qelgame import GOLD, LEVEL, GameDirTest  # noqa: E402
from qelrec import read  # noqa: E402
from qeltmux import TOOL, Editor  # noqa: E402


class HistoryTest(GameDirTest):
    level = 1

    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)

    def tool(self, *args, **kw):
        return subprocess.run([kw.get("program", TOOL), *args], capture_output=True, text=True,
                              env=kw.get("env", self.env), cwd=kw.get("cwd"), user=kw.get("user"))

    def poke(self, off, fmt, value, k=1):
        """Another program changes a member of record k in place."""
        with open(self.users, "r+b") as f:
            f.seek(k * 144 + off)
            f.write(struct.pack(fmt, value))

    def edit_in_editor(self):
        """Gold of player 1 to 5000, then (a second save) its Level to 9."""
        with Editor(self.dir, env={"XDG_STATE_HOME": self.state}) as ed:
            self.type_gold(ed, "5000")
            ed.keys("q")
            ed.wait_text("Saved player/users.dat #1.", row=22)
            ed.keys("Enter")
            ed.wait_text("Gold         5000", row=10)
            ed.keys(*["Down"] * 3, "Enter")
            ed.type("9")
            ed.keys("Enter", "q")
            ed.wait_text("Saved player/users.dat #1.", row=22)
            self.leave(self, ed)

    def test_history_and_undo_walk_back_and_forth(self):
        self.edit_in_editor()
        self.assertEqual(self.gold_level(), (5000, 9))

        r = self.tool("history", self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        real = os.path.realpath(self.users)
        self.assertRegex(lines[0], r"^#1  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  \S.*  %s record 1 \"Name1\"$"
                         % real.replace(".", r"\."))
        self.assertEqual(lines[1], "    data.gold: 1234 -> 5000")
        self.assertTrue(lines[2].startswith("#2  "), lines)
        self.assertEqual(lines[3], "    data.level: 1 -> 9")
        self.assertEqual(len(lines), 4)
        # Another data set's history is empty.
        other = os.path.join(self.tmp.name, "other")
        os.makedirs(other)
        self.assertEqual(self.tool("history", other).stdout, "")
        # A data set whose player directory is a link to this one has the same history.
        linked = os.path.join(self.tmp.name, "linked")
        os.makedirs(linked)
        os.symlink(os.path.join(self.dir, "player"), os.path.join(linked, "player"))
        self.assertEqual(self.tool("history", linked).stdout, r.stdout)
        # The current directory is the default.
        self.assertEqual(self.tool("history", cwd=self.dir).stdout, r.stdout)

        # Undo walks back: the level edit, then the gold edit; then nothing is left.
        r = self.tool("undo", self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("undid #2", r.stdout)
        self.assertIn("data.level: 9 -> 1", r.stdout)
        self.assertEqual(self.gold_level(), (5000, 1))
        self.assertEqual(self.tool("undo", self.dir).returncode, 0)
        self.assertEqual(self.gold_level(), (1234, 1))
        r = self.tool("undo", self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("nothing to undo", r.stderr)
        # Undoing the undo (#4, which undid #1) puts the gold edit back.
        r = self.tool("undo", self.dir, "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.gold_level(), (5000, 1))

        r = self.tool("history", self.dir, "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        es = [json.loads(x) for x in r.stdout.splitlines()]
        self.assertEqual([e["id"] for e in es], [1, 2, 3, 4, 5])
        self.assertEqual([e["undoes"] for e in es], [None, None, 2, 1, 4])
        self.assertEqual([e["undone_by"] for e in es], [None, 3, None, 5, None])
        self.assertEqual(es[0]["changes"], [{"member": "data.gold", "old": 1234, "new": 5000}])
        self.assertEqual(es[0]["name"], "Name1")
        self.assertEqual(es[0]["record"], 1)
        self.assertEqual(es[0]["file"], real)
        self.assertEqual(es[0]["outcome"], "written")
        self.assertTrue(all(set(e) >= {"time", "user"} for e in es))

        # The game changes the entry's member and another: undo refuses and names the
        # member changed again since, not the other one, which it would keep.
        self.poke(GOLD, "<i", 777)
        self.poke(LEVEL, "<b", 3)
        before = read(self.users)
        r = self.tool("undo", self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("data.gold: 5000 -> 777", r.stderr)
        self.assertNotIn("data.level", r.stderr)
        self.assertEqual(read(self.users), before, "a refused undo writes nothing")
        # --force: the entry's member gets its old value, the others keep the file's.
        r = self.tool("undo", self.dir, "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("undid #1", r.stdout)
        self.assertEqual(self.gold_level(), (1234, 3))

    def test_codes_shown_with_their_names_and_entries_name_their_kind(self):
        before = os.path.join(self.tmp.name, "before")
        shutil.copytree(self.dir, before)
        for value in ("Thief", "Warrior"):
            r = self.tool("set", "users", "1", "data.class=" + value, self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("data.class: 2 (Thief) -> 1 (Warrior)", r.stdout)
        r = self.tool("history", self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[3], "    data.class: 2 (Thief) -> 1 (Warrior)")
        es = [json.loads(x) for x in self.tool("history", self.dir, "--format", "json").stdout.splitlines()]
        # history and diff spell one change alike: the code with its name on both sides.
        self.assertEqual(es[1]["changes"], [{"member": "data.class", "old": 2, "old_name": "Thief",
                                             "new": 1, "new_name": "Warrior"}])
        # The copy is changed with a journal of its own, so that this one keeps its entries.
        c = self.tool("set", "users", "1", "data.class=Thief", before,
                      env=dict(self.env, XDG_STATE_HOME=os.path.join(self.tmp.name, "other")))
        self.assertEqual(c.returncode, 0, c.stderr)
        d = self.tool("diff", before, self.dir, "users", "--format", "json")
        self.assertEqual(d.returncode, 1, d.stderr)
        self.assertEqual(json.loads(d.stdout)["changes"], es[1]["changes"])
        self.assertEqual([e.get("kind") for e in self.journal()], ["users", "users"])
        # Entries written before they named their kind are known by their size.
        path = os.path.join(self.state, "qeleditor", "journal.jsonl")
        old = [{k: v for k, v in e.items() if k != "kind"} for e in self.journal_lines()]
        with open(path, "w") as f:
            f.write("".join(json.dumps(e) + "\n" for e in old))
        self.assertEqual(self.tool("history", self.dir).stdout, r.stdout)
        # An entry whose images do not fit the kind it names is not one of the data set's.
        old[0]["kind"] = "bank"
        with open(path, "w") as f:
            f.write("".join(json.dumps(e) + "\n" for e in old))
        self.assertEqual(len(self.tool("history", self.dir).stdout.splitlines()), 2)

    def test_bad_arguments_and_unreadable_files(self):
        self.edit_in_editor()
        rows = [
            (["undo", self.dir, "99"], 2, "no entry #99"),
            (["undo", self.dir, "x1"], 2, "not a journal entry number"),
            (["undo", "--what"], 2, "unknown option"),
            (["history", "--format", "xml"], 2, "not text or json"),
            (["history", os.path.join(self.tmp.name, "nowhere")], 2, "No such file"),
            (["undo", os.path.join(self.tmp.name, "nowhere")], 2, "No such file"),
        ]
        for args, code, text in rows:
            r = self.tool(*args)
            self.assertEqual(r.returncode, code, args)
            self.assertIn(text, r.stderr, args)
        os.remove(self.users)
        r = self.tool("undo", self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn("File not found", r.stderr)

    def test_journal_that_cannot_be_written(self):
        self.edit_in_editor()
        journal = os.path.join(self.state, "qeleditor", "journal.jsonl")
        kept = read(journal)
        before = read(self.users)
        # The journal can be read but not written: read-only to a user who is not root.
        user = None
        os.chmod(journal, 0o444)
        if os.geteuid() == 0:
            user = 65534
            for d, _, files in os.walk(self.tmp.name):
                os.chown(d, user, -1)
                for f in files:
                    os.chown(os.path.join(d, f), user, -1)
            os.chmod(self.tmp.name, 0o755)
        tool = TOOL
        if user is not None:
            # The checkout may sit below a folder only its owner can enter: the other user
            # runs a copy of the program from the test's own folder, which it can reach.
            tool = os.path.join(self.tmp.name, "qeltool")
            shutil.copy2(TOOL, tool)
            os.chmod(tool, 0o755)
            probe = subprocess.run([tool, "--help"], capture_output=True, user=user)
            if probe.returncode != 0:
                self.skipTest("uid %d cannot run a copy of qeltool from %s: %s"
                              % (user, self.tmp.name, probe.stderr.decode(errors="replace")))
        r = self.tool("undo", self.dir, user=user, program=tool)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("the journal cannot be written", r.stderr)
        self.assertIn("Permission denied", r.stderr)
        self.assertEqual(read(self.users), before, "nothing written without it")
        r = self.tool("undo", self.dir, "--no-journal", user=user, program=tool)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.gold_level(), (5000, 1))
        self.assertEqual(read(journal), kept)

    def test_editor_asks_when_the_journal_cannot_be_written(self):
        before = read(self.users)
        blocked = os.path.join(self.tmp.name, "blocked")
        open(blocked, "w").close()  # a file where the journal's directory must go
        with Editor(self.dir, env={"XDG_STATE_HOME": blocked}) as ed:
            ed.wait_text("Command:")
            ed.keys("p", "Down")
            self.type_gold(ed, "5000", first=False)
            ed.keys("q")
            s = ed.wait_text("Save without it? (Y/N)", row=22)
            self.assertIn("Not a directory", s[22], "the reason on the help line")
            self.assertNotIn("Not a directory", s[21], "nothing on the help box's border")
            ed.keys("Enter", "n")
            ed.wait_text("Not saved without the journal; Q asks again", row=22)
            self.assertEqual(read(self.users), before)
            # The form is still open with the typed Gold; it takes another value.
            ed.wait_text("Gold         5000", row=10)
            ed.keys(*["Down"] * 6, "Enter")
            ed.type("6000")
            ed.keys("Enter")
            ed.wait_text("Gold         6000", row=10)
            ed.keys("q")
            ed.wait_text("Save without it? (Y/N)", row=22)
            ed.keys("y")
            ed.wait_text("Saved player/users.dat #1.", row=22)
            self.leave(self, ed)
        self.assertEqual(self.gold_level(), (6000, 1))


if __name__ == "__main__":
    unittest.main()
