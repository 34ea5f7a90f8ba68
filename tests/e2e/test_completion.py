"""qeltool's bash completion: commands, files, options and their values, the names of the
members set may change (asked of the built qeltool itself), and directories, each offered
exactly as named and quoted by the shell as it puts it on the line."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.abspath(os.environ.get("QEL_BIN") or os.path.join(HERE, "..", "..", "build"))
TOOL = os.path.join(BIN, "qeltool")
SCRIPT = os.path.join(HERE, "..", "..", "tools", "completion", "qeltool")
MANUAL = os.path.join(HERE, "..", "..", "doc", "qeltool.1")

# Folder names that need quoting on a command line, each with a first letter of its own.
AWKWARD = ["a b", "q'x", 'w"y', "d$x", "n\nl", "t\tb", "s;t", "g*h"]


def complete(line, tree=()):
    """The completions bash offers at the end of a qeltool command line (a list: its words as
    typed, the last the one being completed), in a directory that holds the folders of tree
    (none by default), each exactly as offered."""
    words = line.split(" ") if isinstance(line, str) else list(line)
    words[0] = TOOL
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qeltool 2>/dev/null; '
              '[ ${#COMPREPLY[@]} -gt 0 ] && printf "%s\\0" "${COMPREPLY[@]}"')
    with tempfile.TemporaryDirectory() as cwd:
        for d in tree:
            os.makedirs(os.path.join(cwd, d))
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", SCRIPT, *words],
                           capture_output=True, cwd=cwd, env={"PATH": os.environ["PATH"], "HOME": cwd})
    return sorted(x for x in r.stdout.decode().split("\0") if x)


def usage_options():
    """Each command's options as qeltool --help lists them."""
    text = subprocess.run([TOOL, "--help"], capture_output=True, text=True).stdout
    out, cmd = {}, None
    for line in text.splitlines():
        m = re.match(r"  qeltool ([a-z]+)\b(.*)", line)
        if m:
            cmd = m.group(1)
            out[cmd] = set(re.findall(r"--[a-z-]+", m.group(2)))
        elif cmd and line.strip().startswith("["):
            out[cmd] |= set(re.findall(r"--[a-z-]+", line))
        else:
            cmd = None
    out.pop("help", None)
    return out


def manual_options():
    """Each command's options as the manual's SYNOPSIS gives them."""
    with open(MANUAL) as f:
        text = f.read()
    synopsis = text.split(".SH SYNOPSIS", 1)[1].split(".SH ", 1)[0]
    out = {}
    for chunk in synopsis.split(".br"):
        m = re.search(r"^\.B qeltool ([a-z]+)$", chunk, re.M)
        if m:
            out[m.group(1)] = {o.replace("\\-", "-") for o in re.findall(r"\\-\\-(?:[a-z]|\\-)+", chunk)}
    return out


# The words before the options of each command, so that an option is asked for where it goes.
BEFORE = {"dump": "users", "set": "users 0 data.gold=1", "load": "users", "members": "users",
          "restore": "items 3", "diff": "backup", "sample": "x", "stats": "users gold"}


class CompletionTest(unittest.TestCase):
    def test_completions(self):
        player_sets = ["game/player", "Other/PLAYER", "empty", "player", "nested/player/player"]
        cases = [
            ("qeltool ", [], ["--help", "--version", "check", "diff", "dump", "export", "help", "history",
                              "load", "members", "restore", "sample", "set", "sql", "stats", "undo",
                              "watch"]),
            ("qeltool sql --format ", [], ["csv", "json", "table"]),
            ("qeltool sql ", player_sets, ["Other", "empty", "game", "nested"]),
            ("qeltool export ", [], ["sqlite"]),
            ("qeltool export sqlite snap.db ", player_sets, ["Other", "empty", "game", "nested"]),
            ("qeltool history --format ", [], ["json", "text"]),
            ("qeltool undo --", [], ["--force", "--no-journal", "--other-record", "--settle"]),
            ("qeltool d", [], ["diff", "dump"]),
            ("qeltool diff backup ", [], ["bank", "items", "users"]),
            ("qeltool diff backup ", ["old"], ["bank", "items", "old", "users"]),
            ("qeltool diff backup --format ", [], ["json", "text"]),
            ("qeltool watch ", ["game/player"], ["bank", "game", "items", "users"]),
            ("qeltool watch game users --format ", [], ["json", "text"]),
            ("qeltool watch --interval ", ["game"], []),  # seconds, not a file
            ("qeltool restore ", [], ["bank", "items", "users"]),
            ("qeltool restore items 3 --", [], ["--dry-run", "--force", "--from", "--members", "--name",
                                                 "--no-journal", "--settle", "--wait"]),
            ("qeltool restore items 3 --from ", player_sets, ["Other", "empty", "game", "nested"]),
            ("qeltool dump ", [], ["bank", "items", "users"]),
            ("qeltool stats ", [], ["bank", "items", "users"]),
            ("qeltool stats users gold --", [], ["--by", "--chart", "--format", "--where"]),
            ("qeltool stats users gold --format ", [], ["csv", "json", "text"]),
            ("qeltool stats users gold --by ", ["game"], []),  # a member, not a file
            ("qeltool dump users --", [], ["--format", "--where"]),
            ("qeltool dump users --where ", ["game"], []),  # a filter, not a file
            ("qeltool load users --format ", [], ["csv", "json"]),
            ("qeltool load users --", [], ["--dry-run", "--force", "--format", "--no-journal", "--settle",
                                          "--wait"]),
            ("qeltool set users 0 data.gold=1 --", [], ["--dry-run", "--no-journal", "--settle", "--wait"]),
            ("qeltool set users 0 data.gold=1 --wait ", ["game"], []),  # seconds, not a file
            ("qeltool sample x --", [], ["--force", "--players", "--seed"]),
            ("qeltool members ", [], ["bank", "items", "users"]),
            ("qeltool members users ", ["game"], []),
            ("qeltool set users 0 data.go", [], ["data.gold="]),
            ("qeltool set users 0 stats.l", [], ["stats.look=", "stats.luck="]),
            ("qeltool set items 3 so.12.wear", [], ["so.12.wear_flag="]),
            ("qeltool set bank 0 life_", [], ["life_level=", "life_s_level="]),
            ("qeltool set users 0 npc", [], []),  # not a member a script may change
            # DIR holds player/: a data set's own player folder (in any case) is no DIR,
            # unless it holds a player folder itself; other folders are offered to go into.
            ("qeltool check ", player_sets, ["Other", "empty", "game", "nested"]),
            ("qeltool dump users ", player_sets, ["Other", "empty", "game", "nested"]),
            ("qeltool check game/", player_sets, []),
            ("qeltool check Other/", player_sets, []),
            ("qeltool check nested/", player_sets, ["nested/player"]),
            ("qeltool check ", ["PLAYER2", "players", ".hidden"], ["PLAYER2", "players"]),
            ("qeltool check .h", ["PLAYER2", ".hidden"], [".hidden"]),
            ("qeltool history ", AWKWARD, sorted(AWKWARD)),
            ("qeltool undo ", ["game/player"], ["game"]),
            # What is typed is read as the shell reads it: quoted, escaped, from home.
            (["qeltool", "check", "a\\ "], AWKWARD, ["a b"]),
            (["qeltool", "check", "'a b"], AWKWARD, ["a b"]),
            (["qeltool", "check", "'q'\\'"], AWKWARD, ["q'x"]),
            (["qeltool", "check", '"d\\$'], AWKWARD, ["d$x"]),
            (["qeltool", "check", "'n"], AWKWARD, ["n\nl"]),
            (["qeltool", "check", "g*"], AWKWARD + ["gold"], ["g*h"]),  # a name, not a pattern
            (["qeltool", "check", "~/g"], ["game", "gold/player"], ["~/game", "~/gold"]),
        ]
        for line, tree, want in cases:
            self.assertEqual(complete(line, tree), want, (line, tree))

    def test_every_option_of_every_command_is_offered(self):
        usage, manual = usage_options(), manual_options()
        self.assertEqual(usage, manual, "qeltool --help and the manual's SYNOPSIS differ")
        self.assertGreaterEqual(len(usage), 10)
        for cmd, options in sorted(usage.items()):
            line = " ".join(["qeltool", cmd] + BEFORE.get(cmd, "").split() + ["--"])
            self.assertEqual(set(complete(line)), options, line)


class QuotingTest(unittest.TestCase):
    """In a real shell, Tab puts each awkward folder name on the line quoted so that the
    command receives it exactly."""

    def setUp(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        for name in AWKWARD:
            os.makedirs(os.path.join(self.dir, name))
        self.out = os.path.join(self.dir, "out")
        self.sock = "qelcomp%d" % os.getpid()
        env = "env -i PATH=%s HOME=%s HISTFILE=/dev/null TERM=screen LC_ALL=C.UTF-8" % (os.environ["PATH"], self.dir)
        self.tmux("new-session", "-d", "-x", "200", "-y", "20", "-c", self.dir,
                  env + " bash --norc --noprofile")
        # The command only writes what it received, each argument ended by a NUL.
        self.type("source '%s'; qeltool() { printf '%%s\\0' \"$@\" > '%s'; }; qeltool ready" % (
            os.path.abspath(SCRIPT), self.out), "Enter")
        self.received()

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True)
        self.tmp.cleanup()

    def tmux(self, *args):
        subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null", *args], check=True)

    def type(self, text, *keys):
        self.tmux("send-keys", "-t", "0", "-l", text)
        if keys:
            self.tmux("send-keys", "-t", "0", *keys)

    def received(self, timeout=60.0):
        """The arguments the command received, once it has written them."""
        end = time.monotonic() + timeout
        while not os.path.exists(self.out):
            self.assertLess(time.monotonic(), end, "the command never ran")
            time.sleep(0.02)
        with open(self.out, "rb") as f:
            data = f.read()
        os.unlink(self.out)
        return data.decode().split("\0")[:-1]

    def test_tab_quotes_every_name(self):
        for name in AWKWARD:
            self.type("qeltool check " + name[0], "Tab", "Enter")
            self.assertEqual(self.received(), ["check", name + "/"], repr(name))


if __name__ == "__main__":
    unittest.main()
