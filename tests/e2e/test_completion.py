"""qeltool's bash completion: commands, files, options and their values, and the names of
the members set may change, asked of the built qeltool itself."""
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.abspath(os.environ.get("QEL_BIN") or os.path.join(HERE, "..", "..", "build"))
TOOL = os.path.join(BIN, "qeltool")
SCRIPT = os.path.join(HERE, "..", "..", "tools", "completion", "qeltool")


def complete(line):
    """The completions bash offers at the end of a qeltool command line."""
    words = line.split(" ")
    words[0] = TOOL
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qeltool 2>/dev/null; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    with tempfile.TemporaryDirectory() as cwd:  # no directories to offer
        r = subprocess.run(["bash", "--norc", "-c", script, "bash", SCRIPT, *words], capture_output=True,
                           text=True, cwd=cwd)
    return sorted(x for x in r.stdout.splitlines() if x)


class CompletionTest(unittest.TestCase):
    def test_completions(self):
        cases = [
            ("qeltool ", ["--help", "--version", "check", "diff", "dump", "help", "history", "load", "members",
                          "restore", "sample", "set", "undo"]),
            ("qeltool history --format ", ["json", "text"]),
            ("qeltool undo --", ["--force", "--no-journal", "--other-record"]),
            ("qeltool d", ["diff", "dump"]),
            ("qeltool diff backup ", ["bank", "items", "users"]),
            ("qeltool diff backup --format ", ["json", "text"]),
            ("qeltool restore ", ["bank", "items", "users"]),
            ("qeltool restore items 3 --", ["--dry-run", "--force", "--from", "--members", "--name",
                                             "--no-journal", "--wait"]),
            ("qeltool dump ", ["bank", "items", "users"]),
            ("qeltool dump users --", ["--format", "--where"]),
            ("qeltool dump users --where ", []),  # a filter, not a file
            ("qeltool load users --format ", ["csv", "json"]),
            ("qeltool load users --", ["--dry-run", "--format"]),
            ("qeltool sample x --", ["--force", "--players", "--seed"]),
            ("qeltool set users 0 data.go", ["data.gold="]),
            ("qeltool set users 0 stats.l", ["stats.look=", "stats.luck="]),
            ("qeltool set items 3 so.12.wear", ["so.12.wear_flag="]),
            ("qeltool set bank 0 life_", ["life_level=", "life_s_level="]),
            ("qeltool set users 0 npc", []),  # not a member a script may change
        ]
        for line, want in cases:
            self.assertEqual(complete(line), want, line)


if __name__ == "__main__":
    unittest.main()
