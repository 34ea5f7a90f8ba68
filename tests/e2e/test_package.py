"""The Debian package: built with CPack from this build, it holds both programs, both man
pages and qeltool's bash completion, under the name and version make deb gives it."""
import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.path.abspath(os.environ.get("QEL_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build"))
NAME = "qeleditor_1.00-1_amd64.deb"


DOC = "./usr/share/doc/qeleditor/"
# A Maintainer field as lintian takes it: a name and an address on a real domain.
MAINTAINER = r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[^@<>\s]+>$"


def build_deb(tmp):
    r = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BIN, "CPackConfig.cmake"), "-B", tmp],
                       capture_output=True, text=True)
    return r, os.path.join(tmp, NAME)


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("cpack"), "dpkg-deb or cpack missing")
class PackageTest(unittest.TestCase):
    def test_contents(self):
        with tempfile.TemporaryDirectory() as tmp:
            r, deb = build_deb(tmp)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertTrue(os.path.exists(deb), os.listdir(tmp))
            listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
            files = {line.split()[-1] for line in listing.splitlines() if not line.startswith("d")}
            self.assertEqual(files, {"./usr/bin/qeleditor", "./usr/bin/qeltool",
                                     "./usr/share/man/man1/qeleditor.1.gz", "./usr/share/man/man1/qeltool.1.gz",
                                     "./usr/share/bash-completion/completions/qeltool",
                                     DOC + "copyright", DOC + "changelog.Debian.gz",
                                     "./usr/share/lintian/overrides/qeleditor"})
            for line in listing.splitlines():
                if "/usr/bin/q" in line:
                    self.assertTrue(line.startswith("-rwxr-xr-x root/root"), line)
            fields = {}
            for f in ("Package", "Version", "Architecture", "Depends", "Section", "Maintainer", "Description"):
                fields[f] = subprocess.run(["dpkg-deb", "-f", deb, f], capture_output=True, text=True,
                                           check=True).stdout.strip()
            self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"], fields["Section"]),
                             ("qeleditor", "1.00-1", "amd64", "utils"))
            # The terminal database library of ncurses is linked by the terminal backend.
            self.assertIn("libtinfo6", fields["Depends"])
            self.assertRegex(fields["Maintainer"], MAINTAINER)
            self.assertNotIn("localhost", fields["Maintainer"])
            for line in fields["Description"].splitlines():
                self.assertLessEqual(len(line), 80, line)
            # The changelog's entry is the package's version, signed by its maintainer.
            root = os.path.join(tmp, "root")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            with gzip.open(os.path.join(root, DOC[2:], "changelog.Debian.gz"), "rt") as f:
                log = f.read().splitlines()
            self.assertTrue(log[0].startswith("qeleditor (1.00-1) "), log[0])
            self.assertIn(" -- %s  " % fields["Maintainer"], "\n".join(log))

    def test_maintainer_from_the_settings_and_a_default_without_any(self):
        # No git identity at all (an empty HOME, no system or global configuration): the
        # package still gets a well-formed maintainer.
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        bare = {k: v for k, v in os.environ.items() if not k.startswith(("DEB", "GIT_"))}
        bare.update(HOME=home.name, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
        for extra, want in (({"DEBFULLNAME": "Ann Smith", "DEBEMAIL": "ann@example.org"},
                             "Ann Smith <ann@example.org>"),
                            ({"DEBEMAIL": "Bo Li <bo@example.net>"}, "Bo Li <bo@example.net>"),
                            ({"DEBEMAIL": "bo@example.net"}, None),  # no name: not taken
                            ({}, None)):
            with self.subTest(extra=extra):
                r = subprocess.run(["cmake", "-DQEL_SOURCE_DIR=" + SRC, "-P",
                                    os.path.join(SRC, "debian", "maintainer.cmake")],
                                   env={**bare, **extra}, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = r.stderr.strip()
                self.assertRegex(got, MAINTAINER)
                self.assertNotIn("localhost", got)
                if want:
                    self.assertEqual(got, want)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed (apt-get install lintian)")
    def test_lintian_finds_no_error_and_no_warning(self):
        with tempfile.TemporaryDirectory() as tmp:
            r, deb = build_deb(tmp)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            r = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True)
            tags = [x for x in r.stdout.splitlines() if x[:2] in ("E:", "W:")]
            self.assertEqual((r.returncode, tags), (0, []), r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
