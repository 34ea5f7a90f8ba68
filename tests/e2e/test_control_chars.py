"""Text from outside never steers the terminal: a data folder, journal fields, player
names and arguments holding ESC, BEL, CSI and C1 bytes reach qeltool's and the editor's
output only in a visible form; JSON output stays valid JSON."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qelrec  # noqa: E402
from qeltmux import BIN, TOOL, Editor  # noqa: E402

EDITOR = os.path.join(os.path.abspath(BIN), "qeleditor")

# A terminal title (OSC 0 ... BEL), a colour (CSI 31 m), a raw C1 CSI byte, C1 CSI as UTF-8,
# DEL and a tab.
FOLDER = b"game\x1b]0;owned\x07\x1b[31m\x9b\xc2\x9b\x7f\tX"
FOLDER_SHOWN = "game<U+001B>]0;owned<U+0007><U+001B>[31m<0x9B><U+009B><U+007F><U+0009>X"
# In JSON the characters are escaped and taken back by the reader; the lone byte is not one.
FOLDER_IN_JSON = "game\x1b]0;owned\x07\x1b[31m<0x9B>\x9b\x7f\tX"
# As a journal's writer may leave it: JSON escapes, and raw bytes that JSON lets through.
USER_JSON = b"\\u001b]0;pwned\\u0007 \\u001b[31m\x9b\xc2\x85"
USER_TEXT = "<U+001B>]0;pwned<U+0007> <U+001B>[31m<0x9B><U+0085>"
USER_IN_JSON = "\x1b]0;pwned\x07 \x1b[31m<0x9B>\x85"
REASON_JSON = b"\\u001b[2Jdisk full\\u0007"
REASON_TEXT = "<U+001B>[2Jdisk full<U+0007>"


def terminal_safe(test, what, out, crlf=False):
    """out (bytes) is UTF-8 holding no control character but line ends (CSV's CR LF where
    crlf): nothing in it moves the cursor, rings, colours or retitles a terminal."""
    try:
        text = out.decode("utf-8")
    except UnicodeDecodeError as e:
        test.fail("%s: not UTF-8 (%s): %r" % (what, e, out))
    if crlf:
        text = text.replace("\r\n", "\n")
    bad = [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) < 0xA0]
    test.assertEqual(bad, [], "%s: %r" % (what, out))
    return text


class ControlCharsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        base = os.fsencode(self.tmp.name)
        self.dir = os.path.join(base, FOLDER)
        self.state = os.path.join(self.tmp.name, "state")
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)
        os.makedirs(os.path.join(self.dir, b"player"))
        self.users = os.path.join(self.dir, b"player", b"users.dat")
        # Names in code page 437 holding the bytes of ESC, BEL, CSI and a raw C1 CSI; the
        # third player's npc_nr is wrong, so that check names the file.
        with open(self.users, "wb") as f:
            f.write(b"".join(qelrec.user(k, b"Ev\x1b[31mil\x07\x9b%d" % k, b"T\x1b]0;t\x07", gold=10)
                             for k in (0, 1, 7)))

    def tearDown(self):
        self.tmp.cleanup()

    def run_safe(self, program, *args, stdin=b"", code=None):
        crlf = "csv" in args
        r = subprocess.run([program, *args], input=stdin, capture_output=True, env=self.env)
        what = b" ".join(a if isinstance(a, bytes) else a.encode() for a in args)
        if code is not None:
            self.assertEqual(r.returncode, code, (what, r.stdout, r.stderr))
        out = terminal_safe(self, "stdout of %r" % what, r.stdout, crlf)
        err = terminal_safe(self, "stderr of %r" % what, r.stderr)
        return out, err

    def tool(self, *args, **kw):
        return self.run_safe(TOOL, *args, **kw)

    def plant_journal(self):
        """After one real write (entry #1), entry #2 by a user whose name holds controls,
        confirmed "not written" with a reason that holds them too, and a line that is no
        entry."""
        path = os.path.join(self.state, "qeleditor", "journal.jsonl")
        with open(path, "rb") as f:
            entry = f.readline()
        self.assertIn(b'"id":1,', entry)
        start = entry.index(b'"user":"') + 8
        planted = entry[:start] + USER_JSON + entry[entry.index(b'"', start):]
        planted = planted.replace(b'"id":1,', b'"id":2,')
        with open(path, "ab") as f:
            f.write(planted)
            f.write(b'{"outcome_of":2,"time":"2027-01-01T00:00:00Z","outcome":"not written",'
                    b'"reason":"' + REASON_JSON + b'"}\n')
            f.write(b"\x1b]0;junk\x07\xc2\x9b\n")

    def test_data_folder_journal_and_names(self):
        out, err = self.tool("set", "users", "1", "data.gold=5000", self.dir, code=0)
        self.assertIn("data.gold: 10 -> 5000", out)
        self.plant_journal()

        out, err = self.tool("history", self.dir, code=0)
        lines = out.splitlines()
        self.assertIn(FOLDER_SHOWN + "/player/users.dat record 1 \"Ev\u2190[31mil\u2022\u00a21\"",
                      lines[0])
        self.assertIn("  " + USER_TEXT + "  ", lines[2])
        self.assertIn("(not written: " + REASON_TEXT + ")", lines[2])
        self.assertIn("line 5: not a journal entry", err)

        out, _ = self.tool("history", "--format", "json", self.dir, code=0)
        es = [json.loads(x) for x in out.splitlines()]
        self.assertEqual(es[1]["user"], USER_IN_JSON)
        self.assertEqual(es[1]["name"], "Ev\u2190[31mil\u2022\u00a21")
        self.assertTrue(es[0]["file"].endswith("/" + FOLDER_IN_JSON + "/player/users.dat"),
                        es[0]["file"])
        self.assertIn("\\u001b]0;owned\\u0007", out)

        _, err = self.tool("undo", self.dir, "2", code=1)
        self.assertIn("entry #2 was never written (" + REASON_TEXT + ")", err)
        out, _ = self.tool("undo", self.dir, code=0)
        self.assertIn("undid #1: ", out)
        self.assertIn(FOLDER_SHOWN + "/player/users.dat record 1", out)
        self.assertIn("data.gold: 5000 -> 10", out)

    def test_commands_that_name_the_folder_or_echo_arguments(self):
        csi = b"\x1b[31m"
        missing = os.path.join(os.fsencode(self.tmp.name), b"gone\x1b]0;x\x07")
        # (arguments, stdin, exit code, a text that must be on stdout or stderr)
        rows = [
            (["check", self.dir], b"", 2, FOLDER_SHOWN + "/player/items.dun"),
            (["dump", "users", self.dir], b"", 0, "Ev\u2190[31mil\u2022\u00a20"),
            (["dump", "users", "--format", "csv", self.dir], b"", 0, "T\u2190]0;t\u2022"),
            (["dump", "bank", self.dir], b"", 2, FOLDER_SHOWN + "/player/bank.dat"),
            (["dump", "users", "--where", b"name~" + csi, self.dir], b"", 2, "U+001B"),
            (["dump", "users", "--where", "name~\u009b", self.dir], b"", 2, "U+009B"),
            (["set", "users", "9", "data.gold=1", self.dir], b"", 1, FOLDER_SHOWN),
            (["set", "users", "1", b"data.g" + csi + b"=1", self.dir], b"", 1, "'data.g<U+001B>[31m'"),
            (["set", "users", "1", b"data.gold=" + csi, self.dir], b"", 1, "'<U+001B>[31m'"),
            (["set", "users", "1", b"name=\x9b", self.dir], b"", 1, "not UTF-8"),
            (["load", "users", self.dir], b'{"index":1,"n\\u001bame":"x"}\n', 1, "'n<U+001B>ame'"),
            (["load", "users", self.dir], b'{"index":1,"name":"\x9b"}\n', 1, "not UTF-8"),
            (["diff", missing, self.dir], b"", 2, "gone<U+001B>]0;x<U+0007>"),
            (["restore", "users", "--from", self.dir, "--name", b"Zed" + csi, self.dir], b"", 2,
             "U+001B"),
            (["restore", "users", "--from", self.dir, "--name", "Zed\u009b", self.dir], b"", 2,
             "U+009B"),
            (["restore", "users", "--from", self.dir, "--name", "Zed\u2190", self.dir], b"", 1,
             "no record named 'Zed\u2190'"),
            (["restore", "users", "--from", missing, "1", self.dir], b"", 2, "gone<U+001B>]0;x"),
            (["sample", self.dir], b"", 1, FOLDER_SHOWN),
            (["history", missing], b"", 2, "gone<U+001B>]0;x<U+0007>"),
            (["undo", missing], b"", 2, "gone<U+001B>]0;x<U+0007>"),
            (["undo", self.dir], b"", 1, FOLDER_SHOWN),
            (["history", "--format", b"\x1b]0;x\x07"], b"", 2, "'<U+001B>]0;x<U+0007>'"),
            ([b"frob\x9b" + csi], b"", 2, "frob<0x9B><U+001B>[31m"),
        ]
        for args, stdin, code, text in rows:
            with self.subTest(args=args):
                out, err = self.tool(*args, stdin=stdin, code=code)
                self.assertIn(text, out + err)
        # diff's JSON names the files as history's does.
        other = os.path.join(self.tmp.name, "backup")
        os.makedirs(os.path.join(other, "player"))
        with open(self.users, "rb") as f, open(os.path.join(other, "player", "users.dat"), "wb") as g:
            g.write(f.read()[:-1] + b"\x01")
        out, _ = self.tool("diff", other, self.dir, "users", "--format", "json", code=1)
        paths = [json.loads(x)["path"] for x in out.splitlines()]
        self.assertTrue(paths and paths[0].endswith("/" + FOLDER_IN_JSON + "/player/users.dat"), out)
        out, _ = self.tool("diff", other, self.dir, "users", code=1)
        self.assertIn(FOLDER_SHOWN + "/player/users.dat #2", out)
        _, err = self.run_safe(EDITOR, b"--x" + csi + b"\x07", code=2)
        self.assertIn("unknown option '--x<U+001B>[31m<U+0007>'", err)

    def test_editor_shows_control_bytes_of_names_as_glyphs(self):
        # The editor's cells hold code page 437, each sent as its glyph: the bytes of a
        # name neither retitle nor colour the terminal.
        plain = os.path.join(self.tmp.name, "plain")
        os.makedirs(os.path.join(plain, "player"))
        with open(self.users, "rb") as f, open(os.path.join(plain, "player", "users.dat"), "wb") as g:
            g.write(f.read())
        with Editor(plain, env={"XDG_STATE_HOME": self.state}) as ed:
            ed.wait_text("Command:")
            ed.keys("p")
            ed.wait_text("Ev\u2190[31mil\u2022\u00a21 [T\u2190]0;t\u2022]")
            title = ed._tmux("display-message", "-p", "-t", "qel", "#{pane_title}").strip()
            self.assertNotIn(title, ("t", "owned"))
            row = next(r for r in ed.styled() if "Ev" in "".join(c for c, _ in r))
            self.assertNotIn(1, [look[0] for _, look in row])  # no red from CSI 31 m
            ed.keys("q")
            ed.wait_text("Command:")
            ed.keys("q")
            self.assertEqual(ed.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
