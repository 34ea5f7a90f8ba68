"""The Debian package: built with CPack from this build, it holds both programs, both man
pages and qeltool's bash completion, under the name and version make deb gives it."""
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.path.abspath(os.environ.get("QEL_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build"))
NAME = "qeleditor_1.00-1_amd64.deb"


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("cpack"), "dpkg-deb or cpack missing")
class PackageTest(unittest.TestCase):
    def test_contents(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BIN, "CPackConfig.cmake"), "-B", tmp],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            deb = os.path.join(tmp, NAME)
            self.assertTrue(os.path.exists(deb), os.listdir(tmp))
            listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
            files = {line.split()[-1] for line in listing.splitlines() if not line.startswith("d")}
            self.assertEqual(files, {"./usr/bin/qeleditor", "./usr/bin/qeltool",
                                     "./usr/share/man/man1/qeleditor.1.gz", "./usr/share/man/man1/qeltool.1.gz",
                                     "./usr/share/bash-completion/completions/qeltool"})
            for line in listing.splitlines():
                if "/usr/bin/q" in line:
                    self.assertTrue(line.startswith("-rwxr-xr-x root/root"), line)
            fields = {}
            for f in ("Package", "Version", "Architecture", "Depends"):
                fields[f] = subprocess.run(["dpkg-deb", "-f", deb, f], capture_output=True, text=True,
                                           check=True).stdout.strip()
            self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                             ("qeleditor", "1.00-1", "amd64"))
            # The terminal backend links the terminal database library of ncurses.
            self.assertIn("libtinfo6", fields["Depends"])


if __name__ == "__main__":
    unittest.main()
