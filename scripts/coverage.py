#!/usr/bin/env python3
"""Prints the line and branch coverage of the programs' sources (screen/, data/, editor/,
tools/) from the counters the tests left in a coverage build: each file, each folder and
the total. scripts/coverage.py BUILD [JOBS]; gcovr reads the counters, this sums them."""
import json
import os
import subprocess
import sys

FOLDERS = ("screen", "data", "editor", "tools")


def percent(done, total):
    return "%5.1f%%" % (100.0 * done / total) if total else "    -"


def row(name, f):
    return "%-28s %6d/%-6d %s   %6d/%-6d %s" % (
        name, f["lc"], f["lt"], percent(f["lc"], f["lt"]),
        f["bc"], f["bt"], percent(f["bc"], f["bt"]))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: scripts/coverage.py BUILD [JOBS]")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1])
    jobs = sys.argv[2] if len(sys.argv) == 3 else "1"
    # Branches that no test can take (the compiler's own for exceptions, and those it
    # proves unreachable) would only lower every figure.
    out = subprocess.run(
        ["gcovr", "--root", root, "--object-directory", build, "-j", jobs,
         "--exclude-throw-branches", "--exclude-unreachable-branches",
         *[a for d in FOLDERS for a in ("--filter", os.path.join(root, d) + "/")],
         "--json-summary", "-"],
        check=True, stdout=subprocess.PIPE, text=True).stdout
    files = []
    for f in json.loads(out)["files"]:
        files.append((f["filename"], {"lc": f["line_covered"], "lt": f["line_total"],
                                      "bc": f["branch_covered"], "bt": f["branch_total"]}))
    if not files:
        sys.exit("coverage: no counters in %s: were the tests run?" % build)
    files.sort()
    head = "%-28s %15s %6s   %15s %6s" % ("", "lines", "", "branches", "")
    print(head)
    sums = {}
    for name, f in files:
        print(row(name, f))
        folder = name.split("/", 1)[0]
        s = sums.setdefault(folder, {"lc": 0, "lt": 0, "bc": 0, "bt": 0})
        for k in s:
            s[k] += f[k]
    print()
    print(head)
    total = {"lc": 0, "lt": 0, "bc": 0, "bt": 0}
    for folder in sorted(sums):
        print(row(folder + "/", sums[folder]))
        for k in total:
            total[k] += sums[folder][k]
    print(row("total", total))


if __name__ == "__main__":
    main()
