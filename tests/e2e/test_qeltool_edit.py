"""qeltool set and load: dump, a change with jq or in the CSV, load, and exactly the changed
members change in the file; refusals write nothing; --dry-run writes nothing; every write is
journaled (in a journal of the test's own)."""
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402

from qeltmux import TOOL  # noqa: E402
JQ = shutil.which("jq")

U, I, B = "users.dat", "items.dun", "bank.dat"
GOLD, NAME, POWER, TEMP_POWER, LOOK, TEMP_LOOK = 97, 2, 56, 70, 68, 82


def fixture():
    users = b"".join(qelrec.user(k, b"P%d" % k + b"\0Old tail", b"T", cls=k + 1, level=10, gold=100 * k)
                     for k in range(3))
    sword = qelrec.slot(b"Sword", obj_type=5, wear_flag=0x1001, cost=10, affects=((12, -3), (0, 0)))
    items = b"".join(qelrec.owner(b"P%d" % k, [sword, sword]) for k in range(3))
    bank = b"".join(qelrec.bank(100 * k, 0, 0, 1, 1, b"A1", b"01/01/95") for k in range(3))
    return {U: users, I: items, B: bank}


class EditTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = os.path.join(self.tmp.name, "game")
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.tmp.name, "state"))
        self.journal = os.path.join(self.tmp.name, "state", "qeleditor", "journal.jsonl")
        os.makedirs(os.path.join(self.d, "player"))
        self.before = fixture()
        for name, data in self.before.items():
            with open(os.path.join(self.d, "player", name), "wb") as f:
                f.write(data)

    def tearDown(self):
        self.tmp.cleanup()

    def run_tool(self, *args, stdin=b""):
        r = subprocess.run([TOOL, *args], input=stdin, capture_output=True, env=self.env)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def files(self):
        out = {}
        for name in (U, I, B):
            with open(os.path.join(self.d, "player", name), "rb") as f:
                out[name] = f.read()
        return out

    def journal_entries(self):
        if not os.path.exists(self.journal):
            return []
        with open(self.journal) as f:
            return [json.loads(line) for line in f if '"before"' in line]

    def assert_changed(self, name, changes):
        """The file differs from the fixture exactly at the given (offset, bytes)."""
        want = bytearray(self.before[name])
        for off, b in changes:
            want[off:off + len(b)] = b
        self.assertEqual(self.files()[name], bytes(want))

    def test_dump_then_load_writes_nothing(self):
        for what in ("users", "items", "bank"):
            for fmt in ("json", "csv"):
                _, out, _ = self.run_tool("dump", what, self.d, "--format", fmt)
                rc, o, e = self.run_tool("load", what, self.d, "--format", fmt, stdin=out.encode())
                self.assertEqual((rc, o, e), (0, "", ""), (what, fmt))
        self.assertEqual(self.files(), self.before)
        self.assertFalse(os.path.exists(self.journal))

    @unittest.skipUnless(JQ, "jq is not installed")
    def test_jq_change_changes_exactly_those_members(self):
        _, out, _ = self.run_tool("dump", "users", self.d)
        prog = 'if .index == 1 then .data.gold = 5000 | .name = "Zoë" | .stats.power = 50 else . end'
        changed = subprocess.run([JQ, "-c", prog], input=out.encode(), capture_output=True, check=True).stdout
        rc, o, e = self.run_tool("load", "users", self.d, stdin=changed)
        self.assertEqual(rc, 0, e)
        self.assertEqual(o.splitlines(), ['record 1: name: "P1" -> "Zoë"', "record 1: stats.power: 0 -> 50",
                                          "record 1: temp_stats.power: 0 -> 50", "record 1: data.gold: 100 -> 5000"])
        base = 144
        self.assert_changed(U, [(base + NAME, b"Zo\x89\0"), (base + POWER, b"\x32\0"), (base + TEMP_POWER, b"\x32\0"),
                                (base + GOLD, (5000).to_bytes(4, "little"))])
        entries = self.journal_entries()
        self.assertEqual([(x["record"], x["file"].endswith("/player/users.dat")) for x in entries], [(1, True)])
        # Pretty-printed jq output (one object over many lines) loads as well.
        _, out, _ = self.run_tool("dump", "bank", self.d)
        pretty = subprocess.run([JQ, 'if .index == 2 then .loan = -7 else . end'], input=out.encode(),
                                capture_output=True, check=True).stdout
        self.assertEqual(self.run_tool("load", "bank", self.d, stdin=pretty)[0], 0)
        self.assert_changed(B, [(50 + 4, (-7).to_bytes(4, "little", signed=True))])

    @unittest.skipUnless(JQ, "jq is not installed")
    def test_jq_item_change_by_names(self):
        _, out, _ = self.run_tool("dump", "items", self.d)
        prog = 'if .index == 2 then .so[1].wear_flag = "Takeable|Hold" | .so[1].obj_type = "Bow" else . end'
        changed = subprocess.run([JQ, "-c", prog], input=out.encode(), capture_output=True, check=True).stdout
        rc, o, e = self.run_tool("load", "items", self.d, stdin=changed)
        self.assertEqual(rc, 0, e)
        slot = 2 * 1849 + 25 + 96
        self.assert_changed(I, [(slot + 70, b"\x12"), (slot + 81, (0x801).to_bytes(4, "little"))])

    def test_csv_edit_changes_exactly_that_member(self):
        _, out, _ = self.run_tool("dump", "items", self.d, "--format", "csv")
        rows = list(csv.reader(io.StringIO(out, newline="")))
        head = rows[0]
        row = next(r for r in rows[1:] if r[0] == "1" and r[2] == "1")
        row[head.index("cost")] = "-25"
        row[head.index("name")] = 'Axe, "big"'
        buf = io.StringIO()
        csv.writer(buf, lineterminator="\n").writerows(rows)  # as a spreadsheet saves it
        rc, o, e = self.run_tool("load", "items", self.d, "--format", "csv", stdin=buf.getvalue().encode())
        self.assertEqual(rc, 0, e)
        self.assertEqual(o.splitlines(), ['record 1: so.1.name: "Sword" -> "Axe, \\"big\\""',
                                          "record 1: so.1.cost: 10 -> -25"])
        slot = 1849 + 25 + 96
        self.assert_changed(I, [(slot + 2, b'Axe, "big"\0'), (slot + 85, (-25).to_bytes(4, "little", signed=True))])

    def test_set_and_dry_run(self):
        rc, o, e = self.run_tool("set", "users", "2", "data.gold=8999999", "data.class=Mage", self.d, "--dry-run")
        self.assertEqual((rc, o), (0, "data.class: 3 (Monk) -> 4 (Mage)\ndata.gold: 200 -> 8999999\n"), e)
        self.assertEqual(self.files(), self.before)
        self.assertFalse(os.path.exists(self.journal))
        rc, o, e = self.run_tool("set", "items", "0", "so[1].values[2]=7", "so.1.affects.0.apply=Luck", self.d)
        self.assertEqual(rc, 0, e)
        slot = 25 + 96
        self.assert_changed(I, [(slot + 71 + 4, b"\x07\0"), (slot + 90, b"\x06")])
        self.assertEqual(len(self.journal_entries()), 1)
        rc, o, e = self.run_tool("set", "users", "0", "stats.look=50", "title=", self.d)
        self.assertEqual(rc, 0, e)
        self.assert_changed(U, [(LOOK, b"\x32\0"), (27, b"\0")])  # temp_stats.look stays

    def test_refusals_write_nothing(self):
        cases = [
            (["set", "users", "0", "data.level=127"], 1, "data.level: 127 is out of range (1 to 126)"),
            (["set", "users", "0", "data.gold=9000000"], 1, "(0 to 8999999)"),
            (["set", "users", "0", "stats.power=1"], 1, "(2 to 100)"),
            (["set", "users", "0", "affected=3"], 1, "only 0"),
            (["set", "users", "0", "npc_nr=4"], 1, "npc_nr: cannot be changed"),
            (["set", "users", "0", "temp_stats.power=9"], 1, "set stats.power"),
            (["set", "users", "0", "data.class_name=Mage"], 1, "set data.class"),
            (["set", "users", "0", "name=" + "x" * 25], 1, "more than the 24"),
            (["set", "users", "0", "name=中"], 1, "not in code page 437"),
            (["set", "users", "0", "name=\udcc1\udc81"], 1, "not UTF-8"),  # "A" overlong
            (["set", "users", "0", "data.gold=12abc"], 1, "not a whole number"),
            (["set", "users", "0", "bogus=1"], 1, "unknown member 'bogus'"),
            (["set", "users", "0", "h_t[1="], 1, "member name 'h_t[1': '[' is not closed by ']'"),
            (["set", "items", "0", "so[1.cost=5"], 1, "member name 'so[1.cost': '[' is not closed"),
            (["set", "items", "0", "so[x].cost=5"], 1, "'[x]' is not an index"),
            (["set", "users", "7", "data.gold=1"], 1, "no record 7"),
            (["set", "items", "0", "so.1.obj_type=Spoon"], 1, "not an object type name"),
            (["set", "items", "0", "so.19.cost=1"], 1, "unknown member"),
            (["set", "bank", "0", "life_level=200"], 1, "(-128 to 127)"),
            (["set", "users", "0"], 2, "what to change"),
            (["set", "users", "x", "data.gold=1"], 2, "which record"),
            (["set", "nothing", "0", "a=1"], 2, "not users, items or bank"),
            (["set", "users", "0", "data.gold=1", "--bogus"], 2, "unknown option"),
            (["load", "users", "--format", "xml"], 2, "not json or csv"),
            # The seconds of --wait and --settle, the same for every command that writes.
            (["set", "users", "0", "data.gold=1", "--settle", "x"], 2,
             "--settle: 'x' is not a number of seconds from 0 to 86400"),
            (["set", "users", "0", "data.gold=1", "--wait", "-1"], 2, "--wait: '-1' is not a number"),
            (["load", "users", "--settle", "1e9"], 2, "--settle: '1e9' is not a number"),
            (["restore", "users", "0", "--from", self.d, "--wait", "90000"], 2,
             "--wait: '90000' is not a number"),
            (["undo", "--settle", "soon"], 2, "--settle: 'soon' is not a number"),
        ]
        for args, rc, text in cases:
            got = self.run_tool(*args[:4], *([] if len(args) < 4 else args[4:]), self.d)
            self.assertEqual(got[0], rc, (args, got))
            self.assertIn(text, got[2], args)
        self.assertEqual(self.files(), self.before)
        self.assertFalse(os.path.exists(self.journal))
        self.assertEqual(self.run_tool("set", "users", "0", "data.gold=1", os.path.join(self.tmp.name, "none"))[0], 2)

    def test_load_lists_every_error_with_its_line(self):
        _, out, _ = self.run_tool("dump", "users", self.d)
        lines = out.splitlines()
        recs = [json.loads(x) for x in lines]
        recs[0]["data"]["level"] = 0
        recs[1]["data"]["gold"] = 1  # fine on its own, but nothing is written
        recs[2]["data"]["class_name"] = "Mage"
        text = "\n".join([json.dumps(recs[0]), json.dumps(recs[1]), "{not json", json.dumps(recs[2]),
                          '{"index": 9}', '{"index": 1}', '{"data": {"gold": 5}}']) + "\n"
        rc, o, e = self.run_tool("load", "users", self.d, stdin=text.encode())
        self.assertEqual((rc, o), (1, ""))
        self.assertIn("line 1: data.level: 0 is out of range (1 to 126)", e)
        self.assertIn("line 3: bad JSON", e)
        self.assertIn("line 4: data.class_name: 'Mage' does not match data.class", e)
        self.assertIn("line 5: no record 9 (the file holds 3)", e)
        self.assertIn("line 6: record 1 was given before, on line 2", e)
        self.assertIn("line 7: no \"index\"", e)
        self.assertIn("6 errors; nothing written", e)
        bad_csv = "index,data.gold\r\n0,5\r\n1,-1\r\n2,x\r\n"
        rc, o, e = self.run_tool("load", "users", self.d, "--format", "csv", stdin=bad_csv.encode())
        self.assertEqual(rc, 1)
        self.assertIn("line 3: data.gold: -1 is out of range", e)
        self.assertIn("line 4: data.gold: 'x' is not a whole number", e)
        self.assertEqual(self.files(), self.before)
        # A partial CSV with just the columns to change is enough.
        rc, o, e = self.run_tool("load", "users", self.d, "--format", "csv", "--dry-run",
                                 stdin=b"index,data.gold\n2,5\n")
        self.assertEqual((rc, o), (0, "record 2: data.gold: 200 -> 5\n"), e)
        self.assertEqual(self.files(), self.before)

    def test_load_takes_json_values_of_the_member_s_own_type(self):
        # In JSON a number is written without quotes and a text in them; a string is taken
        # for a code or bits only by their names. CSV fields are all text, so "5" is 5 there.
        rows = [
            ("json", '{"index":0,"data":{"gold":"5"}}', 1,
             "line 1: data.gold: expects a number, not the text '5' (a JSON number is written "
             "without quotes)"),
            ("json", '{"index":0,"data":{"gold":"lots"}}', 1,
             "line 1: data.gold: expects a number, not the text 'lots'"),
            ("json", '{"index":0,"data":{"class":"4"}}', 1,
             "line 1: data.class: expects a number, not the text '4'"),
            ("json", '{"index":0,"name":5}', 1,
             "line 1: name: expects a text, not the number 5 (a text is written in quotes)"),
            ("json", '{"index":0,"h_t[1":3}', 1, "line 1: member name 'h_t[1': '[' is not closed by ']'"),
            ("json", '{"index":0,"data":{"class":"Mage","gold":5}}', 0,
             "record 0: data.class: 1 (Warrior) -> 4 (Mage)\nrecord 0: data.gold: 0 -> 5\n"),
            ("json", '{"index":0,"h_t[1]":3}', 0, "record 0: h_t.1: "),
            ("csv", 'index,data.gold\n0,"5"', 0, "record 0: data.gold: 0 -> 5\n"),
            ("csv", 'index,h_t[1\n0,3', 1, "line 1: column 'h_t[1': '[' is not closed by ']'"),
        ]
        for fmt, text, rc, said in rows:
            got, o, e = self.run_tool("load", "users", self.d, "--format", fmt, "--dry-run",
                                      stdin=(text + "\n").encode())
            self.assertEqual(got, rc, (text, e))
            if rc:
                self.assertEqual(o, "", text)
                self.assertIn(said, e, text)
            else:
                self.assertTrue(o.startswith(said), (text, o, e))
        self.assertEqual(self.files(), self.before)

    def test_backslashes_and_quotes_go_through_dump_and_load(self):
        users = bytearray(self.before[U])
        users[144:288] = qelrec.user(1, b'C:\\QEL\\"x"\\', b"\\", cls=2, level=10, gold=100)
        items = bytearray(self.before[I])
        items[25:25 + 96] = qelrec.slot(b'\\"Sword\\', obj_type=5)
        with open(os.path.join(self.d, "player", U), "wb") as f:
            f.write(users)
        with open(os.path.join(self.d, "player", I), "wb") as f:
            f.write(items)
        self.before = self.files()
        _, out, _ = self.run_tool("dump", "users", self.d)
        self.assertIn('"name":"C:\\\\QEL\\\\\\"x\\"\\\\","title":"\\\\"', out)
        self.assertEqual(json.loads(out.splitlines()[1])["name"], 'C:\\QEL\\"x"\\')
        _, out, _ = self.run_tool("dump", "items", self.d)
        self.assertEqual(json.loads(out.splitlines()[0])["so"][0]["name"], '\\"Sword\\')
        for what in ("users", "items"):
            for fmt in ("json", "csv"):
                _, out, _ = self.run_tool("dump", what, self.d, "--format", fmt)
                self.assertEqual(self.run_tool("load", what, self.d, "--format", fmt, stdin=out.encode()),
                                 (0, "", ""), (what, fmt))
        self.assertEqual(self.files(), self.before)
        # A changed text with backslashes is stored as given.
        _, out, _ = self.run_tool("dump", "users", self.d)
        rec = json.loads(out.splitlines()[1])
        rec["name"] = "\\\\a"
        rc, o, e = self.run_tool("load", "users", self.d, stdin=(json.dumps(rec) + "\n").encode())
        self.assertEqual(rc, 0, e)
        self.assertEqual(self.files()[U][144 + NAME:144 + NAME + 4], b"\\\\a\0")

    def test_an_unchanged_line_given_twice_is_refused(self):
        for what, fmt, head, rows, said in (
                ("users", "json", 0, [1, 1], "line 2: record 1 was given before, on line 1"),
                ("users", "csv", 1, [2, 2], "line 3: record 1 was given before, on line 2"),
                ("items", "csv", 1, list(range(1, 20)) + [1], "line 21: record 0 slot 0 was given before, on line 2"),
                ("bank", "json", 0, [0, 2, 0], "line 3: record 0 was given before, on line 1")):
            _, out, _ = self.run_tool("dump", what, self.d, "--format", fmt)
            lines = out.splitlines(keepends=True)
            text = "".join(lines[:head] + [lines[r] for r in rows])
            rc, o, e = self.run_tool("load", what, self.d, "--format", fmt, stdin=text.encode())
            self.assertEqual((rc, o), (1, ""), (what, fmt))
            self.assertIn(said, e, (what, fmt))
        self.assertEqual(self.files(), self.before)
        self.assertFalse(os.path.exists(self.journal))

    def test_load_refuses_hostile_input_naming_the_fault(self):
        deep = 100000
        rows = [
            ("json", '{"index":0,"data":' + "[" * deep + "]" * deep + "}\n",
             "line 1: bad JSON: nested more than 32 deep"),
            ("json", '{"index":1,"name":"' + "a" * (2 << 20) + '"}\n{"index":1,"data":{"gold":5}}\n',
             "line 1: longer than 1 MiB"),
            ("json", '{"index":01}\n', "line 1: bad JSON: the number 01 has a leading zero"),
            ("json", '{"index":1,"data":{"gold":5},"data":{"gold":6}}\n',
             "line 1: bad JSON: 'data.gold' is given twice"),
            ("json", '{"index":1,"index":2}\n', "line 1: bad JSON: 'index' is given twice"),
            ("csv", "index,data.gold,data.gold\n1,5,6\n", "line 1: column 'data.gold' is given twice"),
            ("csv", "index,data.gold\n01,5\n", "line 2: index '01' is not a record number"),
            ("csv", "index,name\n1," + "b" * (2 << 20) + "\n", "line 2: longer than 1 MiB"),
        ]
        for fmt, text, want in rows:
            rc, o, e = self.run_tool("load", "users", self.d, "--format", fmt, "--dry-run",
                                     stdin=text.encode())
            self.assertEqual((rc, o), (1, ""), (want, e[-300:]))
            self.assertIn(want, e)
            self.assertIn("1 error; nothing written", e)
        self.assertEqual(self.files(), self.before)

    def test_a_csv_column_given_twice_is_named_however_wide_the_header(self):
        wide = ["c%d" % i for i in range(99999)]
        rows = [
            ("index,data.gold,data.gold", ["line 1: column 'data.gold' is given twice"], 1),
            ("index,h_t[0],h_t.0", ["line 1: column 'h_t.0' is given twice"], 1),
            ("index,data.gold,index", ["line 1: column 'index' is given twice"], 1),
            ("index,data.gold,data.level", [], 0),
            # 100,000 columns, the last the sixth again: each is looked up once.
            (",".join(["index"] + wide + ["c5"]), ["line 1: column 'c5' is given twice",
                                                   "line 1: unknown column 'c99998'"], 100000),
        ]
        for header, wants, errors in rows:
            rc, o, e = self.run_tool("load", "users", self.d, "--format", "csv", "--dry-run",
                                     stdin=(header + "\n").encode())
            self.assertEqual((rc, o), (1 if errors else 0, ""), (header[:40], e[-300:]))
            for want in wants:
                self.assertIn(want, e, header[:40])
            if errors:
                self.assertIn("%d error%s; nothing written" % (errors, "s" if errors > 1 else ""), e)
        self.assertEqual(self.files(), self.before)

    def test_a_line_changed_in_its_values_reads_as_the_whole_line_would(self):
        # A dumped line changed in some values only has those read; the same line with a
        # blank after its brace is read whole. Both must come to the same.
        rows = [
            ("users", r'"gold":100', '"gold":123456', 0),
            ("users", r'"gold":100', '"gold":"lots"', 1),
            ("users", r'"gold":100', '"gold":null', 1),
            ("users", r'"gold":100', '"gold":true', 1),
            ("users", r'"gold":100,"exp":0', '"gold":7,"exp":99', 0),
            ("users", r'"name":"P1"', r'"name":"Z\"\u00e9d\\"', 0),
            ("users", r'"name":"P1"', '"name":"' + "n" * 40 + '"', 1),
            ("users", r'"class_name":"Thief"', '"class_name":"Nonsense"', 1),
            ("users", r'"class":2', '"class":3', 0),
            ("users", r'"class":2,"class_name":"Thief"', '"class":"Mage","class_name":"Mage"', 0),
            ("users", r'"power":0', '"power":50', 0),
            ("users", r'"look":0\}', '"look":5}', 0),
            ("users", r'"temp_stats":\{"power":0', '"temp_stats":{"power":9', 1),
            ("users", r'"h_t":\[0,0\]', '"h_t":[0,12]', 0),
            ("users", r'"kickum":0', '"kickum":3', 1),
            ("users", r'"index":1', '"index":2', 1),
            ("users", r'"index":1', '"index":01', 1),
            ("users", r'"gold":', '"golf":', 1),
            ("users", r'"gold":100', '"gold":101 ', 0),
            ("items", r'"wear_flag_names":\["Takeable","Wield"\]', '"wear_flag_names":["Takeable"]', 1),
            ("items", r'"wear_flag":4097', '"wear_flag":1', 0),
            ("items", r'"spec_flag":0,"spec_flag_names":\[\]', '"spec_flag":1,"spec_flag_names":["Magic"]', 0),
            ("items", r'"spec_flag_names":\[\]', '"spec_flag_names":[1]', 1),
            ("items", r'"cost":10', '"cost":11', 0),
            ("bank", r'"balance":100', '"balance":-5', 0),
            ("bank", r'"date":"01/01/95"', '"date":"12/31/99"', 1),
        ]
        for what, pattern, new, code in rows:
            line = self.run_tool("dump", what, self.d)[1].splitlines()[1]
            changed, n = re.subn(pattern, lambda _: new, line, count=1)
            self.assertEqual(n, 1, (what, pattern))
            got = [self.run_tool("load", what, self.d, "--dry-run", stdin=(text + "\n").encode())
                   for text in (changed, "{ " + changed[1:])]
            self.assertEqual(got[0][0], code, (what, new, got[0]))
            self.assertEqual(got[0], got[1], (what, new))
            self.assertTrue(got[0][1] if code == 0 else got[0][2], (what, new))
        self.assertEqual(self.files(), self.before)

    def test_the_table_of_given_records_grows_with_the_input(self):
        # One CSV line into a (sparse) file of 2,000,000 owner records: what load keeps of
        # the records given follows the one line, not the 38,000,000 slots of the file.
        with open(os.path.join(self.d, "player", I), "wb") as f:
            f.truncate(1849 * 2000000)
        probe = ("import resource, subprocess, sys\n"
                 "r = subprocess.run(sys.argv[1:], input=sys.stdin.buffer.read(), capture_output=True)\n"
                 "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                 "sys.stderr.write(r.stdout.decode())\n")
        r = subprocess.run([sys.executable, "-c", probe, TOOL, "load", "items", self.d, "--format", "csv",
                            "--dry-run"], input=b"index,slot,name\r\n1999999,3,x\r\n", capture_output=True,
                           env=self.env)
        rc, peak_kib = map(int, r.stdout.split())
        self.assertEqual((rc, r.stderr.decode()), (0, 'record 1999999: so.3.name: "" -> "x"\n'))
        self.assertLess(peak_kib, 100 * 1024)

    def test_empty_file_csv_dump_has_its_header(self):
        with open(os.path.join(self.d, "player", B), "wb"):
            pass
        rc, out, _ = self.run_tool("dump", "bank", self.d, "--format", "csv")
        self.assertEqual((rc, out), (0, "index,balance,loan,life,life_level,life_s_level,combo,date,rev\r\n"))
        self.assertEqual(self.run_tool("load", "bank", self.d, "--format", "csv", stdin=out.encode())[0], 0)


if __name__ == "__main__":
    unittest.main()
