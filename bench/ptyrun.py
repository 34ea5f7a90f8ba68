"""Runs a program on a pseudo-terminal of 80x25, as a terminal emulator would, and lets a
benchmark send keys, wait until the program has finished with them, and count what it
sent back. Optionally under a wrapper (strace, valgrind) that runs it as a child or in
place."""
import fcntl
import os
import pty
import select
import signal
import struct
import termios
import time

# Terminal bytes of the keys the benchmarks press (xterm, normal cursor mode).
KEYS = {"Up": b"\x1b[A", "Down": b"\x1b[B", "Enter": b"\r", "Esc": b"\x1b"}

# System calls a program blocked waiting for input sits in (x86-64 numbers).
WAITING = {"7", "23", "270", "271"}  # poll, select, pselect6, ppoll


def key_bytes(k):
    return KEYS.get(k, k.encode("latin-1") if isinstance(k, str) else k)


class Pty:
    def __init__(self, argv, cwd, env=None, rows=25, cols=80, child_is_wrapped=False):
        self.rows, self.cols = rows, cols
        self.wrapped = child_is_wrapped
        full_env = dict(os.environ)
        full_env.update({"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                         "ESCDELAY": "5000"})
        full_env.pop("NO_COLOR", None)
        full_env.update(env or {})
        self.t0 = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            os.execvpe(argv[0], argv, full_env)
        self.pid, self.fd = pid, fd
        self.out = bytearray()
        self.rusage = None
        self.status = None

    def program_pid(self):
        """The pid whose system call tells whether the program waits for a key."""
        if not self.wrapped:
            return self.pid
        try:
            with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                kids = f.read().split()
            return int(kids[0]) if kids else None
        except OSError:
            return None

    def ended(self):
        p = self.program_pid()
        if p is None:
            return True
        try:
            with open("/proc/%d/stat" % p) as f:
                return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except (OSError, IndexError):
            return True

    def waiting(self):
        """True when the program sits waiting for input (or has ended)."""
        p = self.program_pid()
        if p is None:
            return True
        try:
            with open("/proc/%d/syscall" % p) as f:
                return f.read().split()[0] in WAITING
        except (OSError, IndexError):
            return self.ended()

    def read_for(self, timeout):
        """Reads what arrives within timeout seconds; returns the bytes."""
        got = bytearray()
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return bytes(got)
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return bytes(got)
            try:
                b = os.read(self.fd, 65536)
            except OSError:
                return bytes(got)
            if not b:
                return bytes(got)
            got += b
            self.out += b

    def settle(self, quiet=0.03, limit=600.0):
        """Reads until the program waits for input and nothing more came for quiet seconds;
        returns the bytes read."""
        got = bytearray()
        end = time.monotonic() + limit
        while time.monotonic() < end:
            b = self.read_for(quiet)
            got += b
            if not b and (self.waiting() or self.ended()):
                # One more look: output written just before the wait began.
                b = self.read_for(quiet)
                got += b
                if not b:
                    return bytes(got)
        raise RuntimeError("the program did not settle")

    def wait_for(self, text, limit=600.0):
        """Reads until text has been sent; returns the seconds since the start."""
        end = time.monotonic() + limit
        while text not in self.out:
            if time.monotonic() > end:
                raise RuntimeError("timed out waiting for %r" % text)
            self.read_for(0.01)
        return time.monotonic() - self.t0

    def send(self, data):
        os.write(self.fd, data)

    def press(self, keys, quiet=0.03):
        """Presses keys one at a time, waiting for the program after each."""
        for k in keys:
            self.send(key_bytes(k))
            self.settle(quiet)

    def type_ahead(self, keys, quiet=0.03, chunk=80):
        """Sends keys in chunks of at most chunk keys (one write each, under the size of the
        program's input read), waiting for the program after each chunk."""
        i = 0
        while i < len(keys):
            data = bytearray()
            n = 0
            while i < len(keys) and n < chunk and len(data) + len(key_bytes(keys[i])) <= 240:
                data += key_bytes(keys[i])
                i += 1
                n += 1
            self.send(bytes(data))
            self.settle(quiet)

    def resize_same(self):
        """Tells the program its window changed size (to the same size): a full repaint."""
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, self.cols, 0, 0))
        os.kill(self.program_pid(), signal.SIGWINCH)

    def finish(self, limit=600.0):
        """Waits for the end (reading the output meanwhile); returns (status, rusage)."""
        end = time.monotonic() + limit
        while True:
            pid, status, ru = os.wait4(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status, self.rusage = status, ru
                self.elapsed = time.monotonic() - self.t0
                try:
                    self.read_for(0)
                    os.close(self.fd)
                except OSError:
                    pass
                return status, ru
            if time.monotonic() > end:
                os.kill(self.pid, signal.SIGKILL)
                raise RuntimeError("the program did not end")
            self.read_for(0.02)
