"""Reads a trace written by `strace -f -qq -y -x -o FILE` and cuts it into keys: each key
is the read of its bytes from the terminal and every system call after it up to the next
such read (the work of the key, its frame and the wait for the next one). Each call is
sorted as a file call (on a data file, or naming a path below the data directory), a
terminal call (on the terminal), or another call."""
import re

LINE = re.compile(r"^(\d+ +)?([a-z_0-9]+)\((.*)\) += (-?\d+|\?|0x[0-9a-f]+)(.*)$")
FD_PATH = re.compile(r"\d+<([^>]*)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
# Calls whose first string argument is a path.
PATH_CALLS = {"open", "openat", "openat2", "stat", "lstat", "newfstatat", "statx", "access",
              "faccessat", "faccessat2", "readlink", "readlinkat", "unlink", "unlinkat",
              "rename", "renameat", "renameat2", "truncate", "mkdir", "mkdirat", "chdir",
              "getxattr", "lgetxattr", "utimensat", "creat", "link", "linkat", "symlink",
              "symlinkat", "chmod", "fchmodat", "chown", "fchownat"}


def unescape(s):
    """The bytes of a string as strace -x prints it ("\\x1b[B")."""
    out = bytearray()
    i = 0
    while i < len(s):
        if s[i] == "\\" and i + 4 <= len(s) and s[i + 1] == "x":
            out.append(int(s[i + 2:i + 4], 16))
            i += 4
        elif s[i] == "\\" and i + 1 < len(s):
            out += {"n": b"\n", "r": b"\r", "t": b"\t", "\\": b"\\", '"': b'"'}.get(
                s[i + 1], s[i + 1].encode())
            i += 2
        else:
            out += s[i].encode("latin-1", "replace")
            i += 1
    return bytes(out)


def is_terminal(path):
    return path.startswith("/dev/pts/") or path in ("/dev/tty", "/dev/ptmx", "/dev/console")


def parse(lines):
    """[(name, args, result text)] of the completed calls in a trace (an interrupted call
    and its resumption are joined)."""
    calls = []
    pending = {}
    for raw in lines:
        line = raw.rstrip("\n")
        if line.startswith("---") or line.startswith("+++") or " --- " in line or "+++ " in line:
            continue
        m = re.match(r"^(\d+) +(.*) <unfinished \.\.\.>$", line)
        if m:
            pending[m.group(1)] = m.group(2)
            continue
        m = re.match(r"^(\d+) +<\.\.\. ([a-z_0-9]+) resumed>(.*)$", line)
        if m:
            line = m.group(1) + " " + pending.pop(m.group(1), m.group(2) + "(") + m.group(3)
        m = LINE.match(line)
        if m:
            calls.append((m.group(2), m.group(3), m.group(4) + m.group(5)))
    return calls


def fd_paths(text):
    return [unescape(p).decode("latin-1") for p in FD_PATH.findall(text)]


def kind(call, data_dir):
    """'file', 'terminal' or 'other'."""
    name, args, result = call
    paths = fd_paths(args) + fd_paths(result)
    if any(p.startswith(data_dir) for p in paths):
        return "file"
    if name in PATH_CALLS:
        q = QUOTED.search(args)
        if q:
            p = unescape(q.group(1)).decode("latin-1")
            if p.startswith(data_dir) or (p and not p.startswith("/")):
                return "file"
    if any(is_terminal(p) for p in paths):
        return "terminal"
    return "other"


def key_read(call):
    """The bytes of a read from the terminal that brought input, else None."""
    name, args, result = call
    if name != "read":
        return None
    fd = FD_PATH.match(args)
    if not fd or not is_terminal(unescape(fd.group(1)).decode("latin-1")):
        return None
    try:
        n = int(result.split()[0])
    except ValueError:
        return None
    if n <= 0:
        return None
    q = QUOTED.search(args)
    return unescape(q.group(1)) if q else b""


def per_key(calls, data_dir):
    """[(bytes read, [(name, kind)])]: one entry per read of input from the terminal, with
    the calls from that read up to the next one."""
    keys = []
    for c in calls:
        got = key_read(c)
        if got is not None:
            keys.append((got, []))
        if keys:
            keys[-1][1].append((c[0], kind(c, data_dir)))
    return keys
