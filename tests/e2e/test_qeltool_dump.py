"""qeltool dump: every field of a small fixture, as JSON Lines and CSV, texts converted
from code page 437, codes and bits with their names."""
import csv
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402

from qeltmux import TOOL  # noqa: E402

USERS = (qelrec.user(0, b"Ren\x82 \xe1\xb0\x01", b'Bob, "the" Axe', cls=2, level=-1, gold=8999999, exp=-5,
                     alignment=-300, last_on=b"01/02/95")
         + qelrec.user(1, b"A" * 25, b"T" * 24, cls=9, level=127))
SWORD = qelrec.slot(b'Sword, "long"', affect_bit=0x4 | 0x1 | 0x20000, spec_flag=0x1000 | 0x8, obj_type=5,
                    wear_flag=0x1001 | 0x10000, cost=-1, affects=((12, -3), (19, 7)), item_nr=42)
ITEMS = qelrec.owner(b"Ren\x82", [SWORD, qelrec.slot(b"x" * 60, obj_type=-1, affects=((18, 0), (0, 0)))])
BANK = qelrec.bank(-5, 2 ** 31 - 1, 0, -1, -128, b"A1", b"12/31/99") + qelrec.bank(1, 2, 3, 4, 5, b"xy", b"123456789")

BANK_JSON = (
    '{"index":0,"balance":-5,"loan":2147483647,"life":0,"life_level":-1,"life_s_level":-128,'
    '"combo":"A1","date":"12/31/99"}\n'
    '{"index":1,"balance":1,"loan":2,"life":3,"life_level":4,"life_s_level":5,'
    '"combo":"xy","date":"123456789"}\n')

USERS_CSV = (
    "index,npc_nr,name,title,affected,"
    + ",".join("stats." + s for s in ("power", "know", "wisdom", "agility", "speed", "luck", "look")) + ","
    + ",".join("temp_stats." + s for s in ("power", "know", "wisdom", "agility", "speed", "luck", "look")) + ","
    "data.body,data.max_body,data.mana,data.max_mana,data.level,data.class,data.class_name,data.race,"
    "data.sex,data.age,data.gold,data.exp,data.armor,data.hit_roll,data.dam_roll,data.weight,data.height,"
    "data.alignment,weight_can_carry,weight_carried,h_t[0],h_t[1],npc_actbit,npc_nmw,was_in_room,in_room,"
    "position,normal_pos,last_on,kickum\r\n"
    '0,0,René ß░☺,"Bob, ""the"" Axe",0,' + "0," * 18 + "-1,2,Thief,0,0,0,8999999,-5,0,0,0,0,0,-300,"
    + "0," * 10 + "01/02/95,0\r\n"
    "1,1," + "A" * 25 + "," + "T" * 24 + ",0," + "0," * 18 + "127,9,,0,0,0,0,0,0,0,0,0,0,0," + "0," * 10 + ",0\r\n")

SWORD_JSON = {
    "item_nr": 42, "name": 'Sword, "long"', "affect_bit": 0x20005, "affect_bit_names": ["Blind", "Sacntuaray"],
    "spec_flag": 0x1008, "spec_flag_names": ["Good"], "obj_type": 5, "obj_type_name": "1 Handed Weapon",
    "values": [0, 0, 0, 0], "weight": 0, "wear_flag": 0x11001, "wear_flag_names": ["Takeable", "Wield"],
    "cost": -1, "worn_out": 0,
    "affects": [{"apply": 12, "apply_name": "To Hit", "modifier": -3},
                {"apply": 19, "apply_name": None, "modifier": 7}]}

SWORD_CSV = ('0,René,0,42,"Sword, ""long""",131077,Blind|Sacntuaray,4104,Good,5,1 Handed Weapon,0,0,0,0,0,'
             "69633,Takeable|Wield,-1,0,12,To Hit,-3,19,,7")


class DumpTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.files = {"users.dat": USERS, "items.dun": ITEMS, "bank.dat": BANK}
        self.write()

    def tearDown(self):
        self.tmp.cleanup()

    def write(self):
        os.makedirs(os.path.join(self.d, "player"), exist_ok=True)
        for name, data in self.files.items():
            with open(os.path.join(self.d, "player", name), "wb") as f:
                f.write(data)

    def dump(self, *args, cwd=None, revs=None):
        """Runs dump; its output comes back without the revs, which must end every line
        (and the CSV header) and are put in revs when a list is given."""
        r = subprocess.run([TOOL, "dump", *args], capture_output=True, cwd=cwd)
        out = r.stdout.decode("utf-8")
        csv = "csv" in args or "--format=csv" in args
        lines = out.split("\r\n" if csv else "\n")
        if csv and lines[0]:
            self.assertTrue(lines[0].endswith(",rev"), lines[0])
            lines[0] = lines[0][:-4]
        for i, line in enumerate(lines):
            if not line or (csv and i == 0):
                continue
            m = re.search(r',(?:"rev":")?([0-9a-f]{12})"?(}?)$' if not csv else r',([0-9a-f]{12})$', line)
            self.assertIsNotNone(m, line)
            if revs is not None:
                revs.append(m.group(1))
            lines[i] = line[:m.start()] + (m.group(2) if not csv else "")
        return r.returncode, ("\r\n" if csv else "\n").join(lines), r.stderr.decode("utf-8")

    def test_rev_is_a_digest_of_the_record(self):
        # Two bank records of the same bytes, one that differs by a bit, in JSON and CSV.
        rec = qelrec.bank(5, 6, 7, 1, 2, b"AB", b"01/02/03")
        other = bytearray(rec)
        other[3] ^= 0x80
        self.files["bank.dat"] = rec + rec + bytes(other)
        self.write()
        for fmt in ("json", "csv"):
            revs = []
            self.assertEqual(self.dump("bank", self.d, "--format", fmt, revs=revs)[0], 0)
            self.assertEqual(len(revs), 3, fmt)
            self.assertEqual(revs[0], revs[1], fmt)
            self.assertNotEqual(revs[0], revs[2], fmt)
        js = subprocess.run([TOOL, "dump", "bank", self.d], capture_output=True).stdout.decode()
        self.assertEqual([json.loads(x)["rev"] for x in js.splitlines()], revs)

    def test_bank_json_and_csv(self):
        self.assertEqual(self.dump("bank", self.d), (0, BANK_JSON, ""))
        rc, out, _ = self.dump("bank", "--format", "csv", cwd=self.d)
        self.assertEqual((rc, out), (0, "index,balance,loan,life,life_level,life_s_level,combo,date\r\n"
                                        "0,-5,2147483647,0,-1,-128,A1,12/31/99\r\n1,1,2,3,4,5,xy,123456789\r\n"))

    def test_numbers_at_digit_boundaries(self):
        # Numbers are written in groups of three digits: each group's edge, and the ends
        # of a member's range, in both formats.
        values = [0, 9, 10, 99, 100, 999, 1000, 9999, 99999, 999999, 1000000, 1000999, 999999999,
                  1000000000, 2 ** 31 - 1, -1, -999, -1000, -1000000, -(2 ** 31)]
        small = [0, 1, 9, 10, 99, 100, 127, -128, -100, -99, -10, -9, -1]
        self.files["bank.dat"] = b"".join(
            qelrec.bank(v, -v - 1 if v > -(2 ** 31) else v, v, small[i % len(small)],
                        small[(i + 5) % len(small)], b"", b"")
            for i, v in enumerate(values))
        self.write()
        rc, out, _ = self.dump("bank", self.d)
        got = [json.loads(line) for line in out.splitlines()]
        rc2, out2, _ = self.dump("bank", self.d, "--format", "csv")
        rows = list(csv.reader(io.StringIO(out2)))[1:]
        self.assertEqual((rc, rc2, len(got), len(rows)), (0, 0, len(values), len(values)))
        for i, v in enumerate(values):
            want = [v, -v - 1 if v > -(2 ** 31) else v, v, small[i % len(small)], small[(i + 5) % len(small)]]
            self.assertEqual([got[i][k] for k in ("balance", "loan", "life", "life_level", "life_s_level")],
                             want, v)
            self.assertEqual(rows[i][1:6], [str(x) for x in want], v)

    def test_users_csv_quoting_and_texts(self):
        rc, out, _ = self.dump("users", self.d, "--format=csv")
        self.assertEqual((rc, out), (0, USERS_CSV))
        rows = list(csv.reader(io.StringIO(out)))
        self.assertEqual(rows[1][3], 'Bob, "the" Axe')
        rc, out, _ = self.dump("users", self.d)
        recs = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([r["name"] for r in recs], ["René ß░☺", "A" * 25])  # no NUL: the width only
        self.assertEqual(recs[0]["data"]["class_name"], "Thief")
        self.assertIsNone(recs[1]["data"]["class_name"])
        self.assertEqual(recs[0]["h_t"], [0, 0])
        self.assertEqual(recs[0]["stats"]["power"], 0)

    def test_items(self):
        rc, out, _ = self.dump("items", self.d)
        self.assertEqual(rc, 0)
        lines = out.splitlines()
        self.assertEqual(len(lines), 1)
        rec = json.loads(lines[0])
        self.assertEqual((rec["index"], rec["name"], len(rec["so"])), (0, "René", 19))
        self.assertEqual(rec["so"][0], SWORD_JSON)
        self.assertEqual((rec["so"][1]["name"], rec["so"][1]["obj_type_name"]), ("x" * 60, None))
        self.assertEqual(rec["so"][5]["wear_flag_names"], ["Non-Wearable"])
        self.assertEqual(rec["so"][5]["obj_type_name"], "")
        rc, out, _ = self.dump("items", self.d, "--format", "csv")
        lines = out.split("\r\n")
        self.assertEqual(len(lines), 1 + 19 + 1)  # header, one row a slot, and the last line end
        self.assertTrue(lines[0].startswith("index,owner,slot,item_nr,name,affect_bit,affect_bit_names,"))
        self.assertTrue(lines[0].endswith(",affects[1].apply,affects[1].apply_name,affects[1].modifier"))
        self.assertEqual(lines[1], SWORD_CSV)

    def test_code_page_437(self):
        # Every byte above 0x7F, in item names of 60 bytes, compared with Python's own table.
        high = bytes(range(0x80, 0x100))
        slots = [qelrec.slot(high[i:i + 59]) for i in range(0, 128, 59)] + [qelrec.slot(b"\x7f\x01\x02\x1f")]
        self.files["items.dun"] = qelrec.owner(b"x", slots)
        self.write()
        rc, out, _ = self.dump("items", self.d)
        names = [s["name"] for s in json.loads(out)["so"][:4]]
        self.assertEqual("".join(names[:3]), high.decode("cp437"))
        self.assertEqual(names[3], "⌂☺☻▼")

    def test_large_file_as_its_pieces(self):
        # A file large enough to be read and formatted by several jobs at once prints the
        # same lines as its two halves dumped apart (each small enough for one job), the
        # second half's indices moved on.
        n, half = 10000, 5000
        self.assertEqual(subprocess.run([TOOL, "sample", self.d, "--players", str(n), "--force"],
                                        capture_output=True).returncode, 0)
        items = qelrec.read(os.path.join(self.d, "player", "items.dun"))
        size = len(items) // n
        pieces = []
        for k, part in enumerate((items[:half * size], items[half * size:])):
            d = os.path.join(self.d, "half%d" % k)
            os.makedirs(os.path.join(d, "player"))
            with open(os.path.join(d, "player", "items.dun"), "wb") as f:
                f.write(part)
            pieces.append(d)
        for fmt, index in (("json", re.compile(r'^\{"index":(\d+)', re.M)), ("csv", re.compile(r"^(\d+)", re.M))):
            with self.subTest(fmt):
                rc, whole, err = self.dump("items", self.d, "--format", fmt)
                self.assertEqual((rc, err), (0, ""))
                first = self.dump("items", pieces[0], "--format", fmt)[1]
                second = self.dump("items", pieces[1], "--format", fmt)[1]
                if fmt == "csv":
                    second = second.split("\r\n", 1)[1]
                moved = index.sub(lambda m: m.group(0).replace(m.group(1), str(int(m.group(1)) + half)), second)
                self.assertEqual(whole, first + moved)

    def test_partial_record_and_failures(self):
        self.files["bank.dat"] = BANK + b"\0" * 7
        self.write()
        rc, out, err = self.dump("bank", self.d)
        self.assertEqual((rc, out), (0, BANK_JSON))
        self.assertIn("partial record", err)
        os.remove(os.path.join(self.d, "player", "bank.dat"))
        rc, out, err = self.dump("bank", self.d)
        self.assertEqual((rc, out), (2, ""))
        self.assertIn("bank.dat", err)
        self.assertFalse(os.path.exists(os.path.join(self.d, "player", "bank.dat")))
        for args in (["nothing"], [], ["users", "--format", "xml"], ["users", self.d, "more"]):
            self.assertEqual(self.dump(*args)[0], 2, args)


if __name__ == "__main__":
    unittest.main()
