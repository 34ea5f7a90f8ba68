"""Runs the editor on a bare pseudo-terminal and keeps every byte it sent, for checks of
what reaches the terminal itself (mode switches, the writes of each frame), where a
terminal emulator in between would hide them."""
import os
import pty
import select
import signal
import struct
import termios
import fcntl
import time

from qeltmux import BIN, WAIT, _proc_state, clean_env, lone_esc, wait_ready, waits_for_input


class PtyRun:
    def __init__(self, cwd, argv=None, rows=25, cols=80, env=None):
        full = clean_env({"TERM": "xterm-256color", **(env or {})})
        argv = argv or [os.path.join(os.path.abspath(BIN), "qeleditor")]
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            os.execvpe(argv[0], argv, full)
        self.pid, self.fd = pid, fd
        self.out = bytearray()
        self.status = None
        self.last_termios = None  # the terminal's settings once the program has ended

    def read(self, limit=WAIT):
        """Reads what the program writes until it waits for its next input (or has stopped
        or ended) with nothing of it left unread; returns what came."""
        got = bytearray()
        end = time.monotonic() + limit
        while True:
            r, _, _ = select.select([self.fd], [], [], 0.01)
            if not r:
                if waits_for_input(self.reader()):
                    # All it wrote before it began to wait is readable by now.
                    r, _, _ = select.select([self.fd], [], [], 0)
                    if not r:
                        break
                elif time.monotonic() > end:
                    raise AssertionError("the program did not come to wait for input; got %r"
                                         % bytes(got[-400:]))
                continue
            try:
                b = os.read(self.fd, 65536)
            except OSError:
                break
            if not b:
                break
            got += b
        self.out += got
        return bytes(got)

    def _take(self, timeout):
        """Keeps what the program has written, waiting at most timeout seconds for it;
        False when nothing came."""
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            b = os.read(self.fd, 65536)
        except OSError:
            return False
        self.out += b
        return bool(b)

    def read_until(self, text, limit=WAIT, times=1):
        """Reads until text has come (times times in all; fails after limit seconds); returns
        all so far."""
        end = time.monotonic() + limit
        while self.out.count(text) < times:
            if time.monotonic() > end:
                raise AssertionError("%r did not come; got %r" % (text, bytes(self.out[-400:])))
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try:
                    self.out += os.read(self.fd, 65536)
                except OSError:
                    pass
        return bytes(self.out)

    def reader(self):
        """The process that reads the terminal: the last one started below the one run
        here (a shell or a tracer may run the program), or that one itself."""
        pid = self.pid
        while True:
            kids = []
            try:
                for task in os.listdir("/proc/%d/task" % pid):
                    with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                        kids += [int(x) for x in f.read().split()]
            except OSError:
                return pid
            if not kids:
                return pid
            pid = max(kids)

    def send(self, data):
        """Sends data once the program waits for input, waits until it has taken it, and
        returns what it wrote until it waits for more."""
        pid = self.reader()
        st = _proc_state(pid)
        os.write(self.fd, data)
        if st is not None:
            wait_ready(pid, st[1], 2 if lone_esc(data.decode("latin-1")) else 1)
        return self.read()

    def wait(self, limit=WAIT):
        """Waits for the end; returns the wait status."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
                while self._take(0):
                    pass
                self.last_termios = termios.tcgetattr(self.fd)
                os.close(self.fd)
                return status
            self._take(0.01)  # what it writes on the way out, so that it never blocks
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError("the program did not end")
