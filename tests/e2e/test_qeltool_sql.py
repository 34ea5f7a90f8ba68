"""qeltool sql and export sqlite on a sample: the four questions a sysop asks, each against
the same answer worked out with qeltool dump | jq; the snapshot read back with the sqlite3
shell; export's refusals; Ctrl+C in the middle of a query."""
import csv
import io
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import TOOL  # noqa: E402

PLAYERS = 400


def lines_of(text):
    return [json.loads(x) for x in text.splitlines()]


class SqlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.d = os.path.join(cls.tmp.name, "game")
        subprocess.run([TOOL, "sample", cls.d, "--players", str(PLAYERS), "--seed", "5"], check=True)
        for word in ("users", "items", "bank"):
            with open(os.path.join(cls.tmp.name, word + ".jsonl"), "wb") as f:
                subprocess.run([TOOL, "dump", word, cls.d], stdout=f, check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def sql(self, query, fmt="json", d=None):
        r = subprocess.run([TOOL, "sql", d or self.d, query, "--format", fmt], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r.stdout.decode("utf-8")

    def jq(self, program, *words):
        args = ["jq", "-c", "-n"]
        for w in words:
            args += ["--slurpfile", w, os.path.join(self.tmp.name, w + ".jsonl")]
        r = subprocess.run(args + [program], capture_output=True, check=True)
        return lines_of(r.stdout.decode("utf-8"))

    def test_the_twenty_richest_in_hand_and_bank(self):
        got = lines_of(self.sql(
            "SELECT u.idx, u.name, u.data_gold + b.balance AS total FROM users u JOIN bank b "
            "ON b.idx = u.idx ORDER BY total DESC, u.idx LIMIT 20"))
        want = self.jq(
            "($bank | map({key: (.index | tostring), value: .balance}) | from_entries) as $b"
            " | $users | map({idx: .index, name: .name, total: (.data.gold + $b[.index | tostring])})"
            " | sort_by(-.total, .idx) | .[:20][]", "users", "bank")
        self.assertEqual(len(got), 20)
        self.assertEqual(got, want)

    def test_item_names_carried_by_more_than_fifty_players(self):
        got = lines_of(self.sql(
            "SELECT name, count(DISTINCT idx) AS players FROM slots WHERE name <> '' "
            "GROUP BY name HAVING players > 50 ORDER BY name"))
        want = self.jq(
            "$items | map(.index as $i | .so[] | select(.name != \"\") | {i: $i, n: .name})"
            " | group_by(.n) | map({name: .[0].n, players: (map(.i) | unique | length)})"
            " | map(select(.players > 50)) | sort_by(.name) | .[]", "items")
        self.assertGreater(len(got), 0)
        self.assertEqual(got, want)

    def test_not_on_since_november_but_holding_a_million(self):
        # last_on is MM/DD/YY: as YYMMDD it sorts by date.
        got = lines_of(self.sql(
            "SELECT u.idx, u.last_on FROM users u JOIN bank b USING (idx) "
            "WHERE substr(last_on, 7, 2) || substr(last_on, 1, 2) || substr(last_on, 4, 2) < '961101' "
            "AND u.data_gold + b.balance > 1000000 ORDER BY u.idx"))
        want = self.jq(
            "($bank | map({key: (.index | tostring), value: .balance}) | from_entries) as $b"
            " | $users[] | select((.last_on[6:8] + .last_on[0:2] + .last_on[3:5]) < \"961101\""
            " and .data.gold + $b[.index | tostring] > 1000000) | {idx: .index, last_on}",
            "users", "bank")
        self.assertGreater(len(got), 0)
        self.assertLess(len(got), PLAYERS)
        self.assertEqual(got, want)

    def test_average_level_per_class_and_race(self):
        got = lines_of(self.sql(
            "SELECT data_class_name AS class, data_race AS race, avg(data_level) AS level, "
            "count(*) AS players FROM users GROUP BY data_class, data_race ORDER BY data_class, data_race"))
        want = self.jq(
            "$users | group_by([.data.class, .data.race]) | map({class: .[0].data.class_name,"
            " race: .[0].data.race, level: (map(.data.level) | add / length), players: length}) | .[]",
            "users")
        self.assertGreater(len(got), 1)
        self.assertEqual([{k: v for k, v in g.items() if k != "level"} for g in got],
                         [{k: v for k, v in w.items() if k != "level"} for w in want])
        for g, w in zip(got, want):
            self.assertAlmostEqual(g["level"], w["level"], places=9)

    def test_export_gives_the_rows_of_sql(self):
        db = os.path.join(self.tmp.name, "snap.db")
        r = subprocess.run([TOOL, "export", "sqlite", db, self.d], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        for table, order in (("users", "idx"), ("bank", "idx"), ("owners", "idx"), ("slots", "idx, slot")):
            q = "SELECT * FROM %s ORDER BY %s" % (table, order)
            shell = subprocess.run(["sqlite3", "-csv", "-header", db, q], capture_output=True, check=True)
            want = list(csv.reader(io.StringIO(shell.stdout.decode("utf-8"), newline="")))
            got = list(csv.reader(io.StringIO(self.sql(q, "csv"), newline="")))
            self.assertGreater(len(got), 1, table)
            self.assertEqual(got, want, table)
        # Indexed on idx, and every code's name beside its number.
        shell = subprocess.run(
            ["sqlite3", db, "SELECT count(*) FROM pragma_index_list('slots');"
             " SELECT pk FROM pragma_table_info('users') WHERE name = 'idx';"
             " SELECT name FROM codes WHERE \"table\" = 'users' AND \"column\" = 'data_class' AND value = 4;"
             " SELECT count(*) FROM codes WHERE \"table\" = 'slots' AND \"column\" = 'wear_flag' AND kind = 'bit';"],
            capture_output=True, check=True)
        index, pk, mage, bits = shell.stdout.decode().split()
        self.assertEqual((index, pk), ("1", "1"))
        self.assertEqual(mage, self.sql("SELECT data_class_name FROM users WHERE data_class = 4 LIMIT 1",
                                        "csv").split("\r\n")[1])
        self.assertGreater(int(bits), 1)

    def test_export_refuses_an_existing_file_and_leaves_nothing_when_it_fails(self):
        folder = os.path.join(self.tmp.name, "out")
        os.makedirs(folder, exist_ok=True)
        db = os.path.join(folder, "old.db")
        with open(db, "wb") as f:
            f.write(b"keep me")
        r = subprocess.run([TOOL, "export", "sqlite", db, self.d], capture_output=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("exists (--force replaces it)", r.stderr.decode())
        with open(db, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        # A directory in the way: the rename at the end fails, and no temporary is left.
        blocked = os.path.join(folder, "blocked.db")
        os.makedirs(os.path.join(blocked, "inside"))
        r = subprocess.run([TOOL, "export", "sqlite", blocked, self.d, "--force"], capture_output=True)
        self.assertEqual(r.returncode, 2, r.stderr.decode())
        self.assertEqual(sorted(os.listdir(folder)), ["blocked.db", "old.db"])
        r = subprocess.run([TOOL, "export", "sqlite", db, self.d, "--force"], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        shell = subprocess.run(["sqlite3", db, "SELECT count(*) FROM users"], capture_output=True, check=True)
        self.assertEqual(shell.stdout.decode().strip(), str(PLAYERS))
        self.assertEqual(sorted(os.listdir(folder)), ["blocked.db", "old.db"])

    def test_ctrl_c_stops_a_long_query_with_whole_rows(self):
        endless = ("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c) "
                   "SELECT x, (SELECT name FROM users WHERE idx = x %% %d) AS name, "
                   "(SELECT title FROM users WHERE idx = x %% %d) AS title FROM c" % (PLAYERS, PLAYERS))
        for fmt in ("csv", "json", "table"):
            out = os.path.join(self.tmp.name, "out." + fmt)
            with open(out, "wb") as f:
                p = subprocess.Popen([TOOL, "sql", self.d, endless, "--format", fmt], stdout=f,
                                     stderr=subprocess.PIPE)
            # Running: rows have reached the file (a table waits for its last row, so for it
            # the process's own time shows it is at work).
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if fmt != "table" and os.path.getsize(out) > 0:
                    break
                if fmt == "table" and self.cpu_ticks(p.pid) > 20:
                    break
                time.sleep(0.01)
            p.send_signal(signal.SIGINT)
            err = p.communicate(timeout=60)[1].decode()
            self.assertEqual(p.returncode, 130, fmt)
            self.assertIn("interrupted", err)
            with open(out, "rb") as f:
                data = f.read().decode("utf-8")
            if fmt == "table":
                self.assertEqual(data, "")
                continue
            self.assertTrue(data.endswith("\r\n" if fmt == "csv" else "}\n"), data[-80:])
            if fmt == "csv":
                rows = list(csv.reader(io.StringIO(data, newline="")))
                self.assertEqual(rows[0], ["x", "name", "title"])
                self.assertGreater(len(rows), 2)
                self.assertEqual([int(r[0]) for r in rows[1:]], list(range(len(rows) - 1)))
            else:
                rows = lines_of(data)
                self.assertEqual([r["x"] for r in rows], list(range(len(rows))))

    @staticmethod
    def cpu_ticks(pid):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def test_a_point_query_and_a_missing_file(self):
        got = lines_of(self.sql("SELECT idx, name, data_gold FROM users WHERE idx = %d" % (PLAYERS - 1)))
        want = self.jq("$users[] | select(.index == %d) | {idx: .index, name, data_gold: .data.gold}"
                       % (PLAYERS - 1), "users")
        self.assertEqual(got, want)
        d = os.path.join(self.tmp.name, "half")
        os.makedirs(os.path.join(d, "player"))
        with open(os.path.join(self.d, "player", "users.dat"), "rb") as f:
            users = f.read()
        with open(os.path.join(d, "player", "users.dat"), "wb") as f:
            f.write(users)
        r = subprocess.run([TOOL, "sql", d, "SELECT (SELECT count(*) FROM users) AS u, "
                            "(SELECT count(*) FROM bank) AS b", "--format", "csv"], capture_output=True)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), "u,b\r\n%d,0\r\n" % PLAYERS)
        self.assertIn("bank.dat not found: the table bank is empty", r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
