"""The chart window and qeltool stats on a real terminal, over a file of 1,000,000 players:
g class under a filter shows the counts qeltool dump --where and jq give, g gold shows 16
bars that sum to the count, Esc during a long read shows nothing, and the screen comes
back exactly; qeltool stats gives the figures worked out from the dump."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from qeltmux import Editor, TOOL  # noqa: E402
from test_filter import big_users, RECORDS  # noqa: E402

FULL, HALF = "\u2588", "\u258c"
LIST_BORDER = " #0 of %d " % RECORDS


def window_lines(s):
    """The lines the window shows (rows 5 to 18, its inside from column 4 to 75)."""
    return [row[4:76].rstrip() for row in s[5:19]]


def all_lines(ed, s):
    """Every line of the window, paging through it with PgDn as its footer tells."""
    lines = {}
    while True:
        footer = re.search(r" (\d+)-(\d+) of (\d+) ", s[19])
        first, last, total = (int(x) for x in footer.groups())
        for k, line in enumerate(window_lines(s)[:last - first + 1]):
            lines[first + k] = line
        if last == total:
            return [lines[k] for k in range(1, total + 1)]
        ed.keys("PgDn")
        s = ed.wait_gone(footer.group(0))


def bar_end(line):
    """Where the bar at the end of a line begins."""
    at = len(line)
    while at > 0 and line[at - 1] in (FULL, HALF):
        at -= 1
    return at


def jq(dump, program):
    return subprocess.run(["jq", "-r", program], input=dump, capture_output=True, text=True,
                          check=True).stdout.split()


def nearest_rank(sorted_values, p):
    return sorted_values[max(0, (p * len(sorted_values) + 99) // 100 - 1)]


class ChartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls_):
        cls_.tmp = tempfile.TemporaryDirectory()
        cls_.dir = cls_.tmp.name
        os.mkdir(os.path.join(cls_.dir, "player"))
        cls_.users = os.path.join(cls_.dir, "player", "users.dat")
        big_users(cls_.users, RECORDS)
        cls_.dump = subprocess.run([TOOL, "dump", "users", cls_.dir, "--where", "level>=120"],
                                   capture_output=True, text=True, check=True).stdout

    @classmethod
    def tearDownClass(cls_):
        cls_.tmp.cleanup()

    def test_chart_window(self):
        classes = jq(self.dump, ".data.class_name")
        golds = sorted(int(g) for g in jq(self.dump, ".data.gold"))
        n = len(golds)
        with Editor(self.dir) as ed:
            ed.wait_text("Command:")
            ed.keys("p")
            ed.wait_text(LIST_BORDER, row=20)
            ed.type("f")
            ed.wait_text("Filter: ", row=22)
            ed.type("level>=120")
            ed.keys("Enter")
            listed = ed.wait_text(", 1 of %d " % n, row=20, timeout=30)
            # class: a bar per class with its count, largest first.
            ed.type("g")
            ed.wait_text("Chart of: ", row=22)
            ed.type("class")
            ed.keys("Enter")
            s = ed.wait_text(" Chart of: class ", row=4, timeout=30)
            lines = all_lines(ed, s)
            self.assertEqual(lines[0], "values %d" % n)
            shown = {}
            for line in lines[1:]:
                shown[line[:16].strip()] = int(line[16:26])
                self.assertGreater(len(line) - bar_end(line), 0, line)
            want = {c: classes.count(c) for c in set(classes)}
            self.assertEqual(shown, want)
            counts = list(shown.values())
            self.assertEqual(counts, sorted(counts, reverse=True))
            ed.keys("Escape")
            ed.wait_gone(" Chart of: ")
            self.assertEqual(ed.screen(), listed)
            # gold: the figures on the first line, then 16 bars over the range.
            ed.type("g")
            ed.wait_text("Chart of: class", row=22)
            ed.keys(*["BSpace"] * 5)
            ed.wait_text("Chart of:      ", row=22)
            ed.type("gold")
            ed.keys("Enter")
            s = ed.wait_text(" Chart of: gold ", row=4, timeout=30)
            lines = all_lines(ed, s)
            # The figures: on one line, or on two when they are too long for one.
            head = 2 if lines[1].startswith("mean ") else 1
            words = " ".join(lines[:head]).split()
            figures = dict(zip(words[0::2], words[1::2]))
            self.assertEqual(int(figures["count"]), n)
            self.assertEqual(int(figures["sum"]), sum(golds))
            self.assertEqual(int(figures["min"]), golds[0])
            self.assertEqual(int(figures["max"]), golds[-1])
            middle = (golds[(n - 1) // 2] + golds[n // 2]) / 2
            self.assertEqual(float(figures["median"]), middle)
            bars = lines[head:]
            self.assertEqual(len(bars), 16)
            self.assertEqual(sum(int(b[26:37]) for b in bars), n)
            self.assertEqual(int(bars[0][:11]), golds[0])
            self.assertEqual(int(bars[-1][15:26]), golds[-1])
            ed.type("g")
            ed.wait_gone(" Chart of: ")
            self.assertEqual(ed.screen(), listed)
            ed.keys("Escape")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)

    def test_esc_during_a_long_read(self):
        # 10,000,000 players of a file with nothing written in it (the file system keeps no
        # blocks for it): reading it all for a chart outlasts the quarter second after which
        # its progress shows.
        many = 10_000_000
        with tempfile.TemporaryDirectory() as d:
            os.mkdir(os.path.join(d, "player"))
            with open(os.path.join(d, "player", "users.dat"), "wb") as f:
                f.truncate(many * 144)
            with Editor(d) as ed:
                ed.wait_text("Command:")
                ed.keys("p")
                listed = ed.wait_text(" #0 of %d " % many, row=20)
                ed.type("g")
                ed.wait_text("Chart of: ", row=22)
                ed.type("gold")
                # Enter sent without waiting for the program to take it: keys() would wait
                # for the whole read, and the progress is what is waited on here.
                ed._tmux("send-keys", "-t", "qel", "Enter")
                ed.wait_text("Charting: ", row=22, timeout=30)
                ed.keys("Escape")
                s = ed.wait_gone("Charting: ", timeout=30)
                self.assertNotIn(" Chart of: ", "\n".join(s))
                self.assertEqual(s, listed)
                ed.keys("Escape")
                ed.wait_text("Command:")
                ed.keys("q")
                self.assertEqual(ed.wait_exit(), 0)

    def test_qeltool_stats(self):
        golds = sorted(int(g) for g in jq(self.dump, ".data.gold"))
        n = len(golds)
        out = subprocess.run([TOOL, "stats", "users", "gold", "class", self.dir, "--where",
                              "level>=120", "--format", "json"],
                             capture_output=True, text=True, check=True).stdout.splitlines()
        gold, cls = json.loads(out[0]), json.loads(out[1])
        self.assertEqual(gold["member"], "data.gold")
        self.assertEqual([gold[k] for k in ("count", "sum", "min", "max", "distinct")],
                         [n, sum(golds), golds[0], golds[-1], len(set(golds))])
        self.assertEqual(gold["median"], (golds[(n - 1) // 2] + golds[n // 2]) / 2)
        self.assertEqual(gold["p10"], nearest_rank(golds, 10))
        self.assertEqual(gold["p90"], nearest_rank(golds, 90))
        self.assertAlmostEqual(gold["mean"], sum(golds) / n, places=2)
        names = jq(self.dump, ".data.class_name")
        self.assertEqual(cls["counts"], {c: names.count(c) for c in set(names)})
        # By class: each group's figures those of its players.
        out = subprocess.run([TOOL, "stats", "users", "gold", self.dir, "--where", "level>=120",
                              "--by", "class", "--format", "csv"],
                             capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(out[0], "member,by,group,name,count,sum,min,max,mean,median,p10,p90,"
                                 "distinct")
        pairs = list(zip(names, jq(self.dump, ".data.gold")))
        for row in out[1:]:
            f = row.split(",")
            mine = sorted(int(g) for c, g in pairs if c == f[2])
            self.assertEqual(f[:2], ["data.gold", "data.class"])
            self.assertEqual([int(x) for x in f[4:8]], [len(mine), sum(mine), mine[0], mine[-1]])
        self.assertEqual(len(out) - 1, len(set(names)))
        # --chart: 16 bars of '#' without a UTF-8 locale, their counts summing to the count.
        env = dict(os.environ, LC_ALL="C")
        out = subprocess.run([TOOL, "stats", "users", "gold", self.dir, "--chart"], env=env,
                             capture_output=True, text=True, check=True).stdout.splitlines()
        bars = out[1:]
        self.assertEqual(len(bars), 16)
        self.assertTrue(all(b.rstrip().endswith("#") for b in bars))
        self.assertEqual(sum(int(b[2:].split()[3]) for b in bars), RECORDS)
        # Faults: the member names' and the filter's messages, exit 2.
        for args, why in (
                (["goldd"], 'No member "goldd" in these records; nearest is "gold".'),
                (["gold", "--where", "levle>1"], 'No member "levle" in these records'),
                (["gold", "--by", "level"], '"level" is a number: group by a code member')):
            bad = subprocess.run([TOOL, "stats", "users", *args, self.dir], capture_output=True,
                                 text=True)
            self.assertEqual(bad.returncode, 2, args)
            self.assertEqual(bad.stdout, "")
            self.assertIn(why, bad.stderr)


if __name__ == "__main__":
    unittest.main()
