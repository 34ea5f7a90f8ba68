"""Runs a program on a pseudo-terminal of 80x25, as a terminal emulator would, and lets a
benchmark press keys, know exactly when the program has finished with each, and see what
it sent back and when.

A key is finished when the program has read it (the terminal's input queue is empty and
the program has made a read since the key was sent) and sits again in an indefinite wait
for input (poll or select without a timeout, or a blocking read of the terminal), with
nothing more arriving from it. So every key is its own frame, as when a person types, and
no fixed pause decides it.

Each chunk of output is stamped with the time the driver received it, so the first byte
and the last byte of a frame are known to the driver's polling precision (a fraction of a
millisecond), not to a reading window.

Optionally the program runs under a wrapper (strace, valgrind): with child_is_wrapped the
program is the wrapper's child and every look at its state goes to that child."""
import fcntl
import os
import pty
import resource
import select
import signal
import struct
import termios
import time

# Terminal bytes of the keys the benchmarks press (xterm, normal cursor mode).
KEYS = {"Up": b"\x1b[A", "Down": b"\x1b[B", "Right": b"\x1b[C", "Left": b"\x1b[D",
        "Enter": b"\r", "Esc": b"\x1b", "Home": b"\x1b[H", "End": b"\x1b[F",
        "PgUp": b"\x1b[5~", "PgDn": b"\x1b[6~", "Backspace": b"\x7f", "F1": b"\x1bOP"}

TIOCGPTN = 0x80045430  # the number of the pseudo-terminal behind a master

# Linux x86-64 system call numbers of the ways a program waits for the terminal.
SYS_READ, SYS_POLL, SYS_SELECT, SYS_PSELECT6, SYS_PPOLL = 0, 7, 23, 270, 271


def key_bytes(k):
    return KEYS.get(k, k.encode("latin-1") if isinstance(k, str) else k)


def waits_for_input(syscall_line):
    """True when a line of /proc/PID/syscall (number, six arguments, stack, pc) shows an
    indefinite wait for input."""
    f = syscall_line.split()
    if len(f) < 7 or not f[0].isdigit():
        return False
    nr = int(f[0])
    args = [int(x, 16) for x in f[1:7]]
    if nr == SYS_POLL:
        return (args[2] & 0xFFFFFFFF) >= 1 << 31  # a negative int timeout
    if nr == SYS_PPOLL:
        return args[2] == 0  # no timeout
    if nr in (SYS_SELECT, SYS_PSELECT6):
        return args[4] == 0
    if nr == SYS_READ:
        return args[0] == 0
    return False


class Pty:
    def __init__(self, argv, cwd, env=None, rows=25, cols=80, child_is_wrapped=False):
        self.rows, self.cols = rows, cols
        self.wrapped = child_is_wrapped
        # Under a wrapper, the program is the last argument that names an executable file.
        self.program = next((os.path.realpath(a) for a in reversed(argv)
                             if os.path.isfile(a) and os.access(a, os.X_OK)), None)
        full_env = dict(os.environ)
        full_env.update({"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                         "ESCDELAY": "5000"})
        full_env.pop("NO_COLOR", None)
        full_env.update(env or {})
        # The child tells the time, and the CPU time it has used since the fork, just
        # before it becomes the program: start-up figures count from there, not from the
        # driver's (slower) fork, and the program's CPU time leaves the fork's out.
        r, w = os.pipe()
        self.t0 = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.close(r)
                os.chdir(cwd)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
                ru = resource.getrusage(resource.RUSAGE_SELF)
                os.write(w, struct.pack("dd", time.monotonic(), ru.ru_utime + ru.ru_stime))
                os.close(w)
                os.execvpe(argv[0], argv, full_env)
            finally:
                os._exit(127)
        os.close(w)
        stamp = os.read(r, 16)
        os.close(r)
        self.t_exec, self.cpu_before_exec = (struct.unpack("dd", stamp) if len(stamp) == 16
                                             else (self.t0, 0.0))
        self.pid, self.fd = pid, fd
        n = struct.unpack("I", fcntl.ioctl(fd, TIOCGPTN, b"\0\0\0\0"))[0]
        # The terminal side, opened only to ask how many bytes wait in its input queue.
        self.slave = os.open("/dev/pts/%d" % n, os.O_RDWR | os.O_NOCTTY)
        self.out = bytearray()
        self.chunks = []  # (time received, bytes) of every piece of output
        self.rusage = None
        self.status = None
        self.elapsed = None
        self._prog = None
        self._reads_before = None

    # ---- the program's state, from /proc ---------------------------------------------------

    def program_pid(self):
        """The pid of the measured program: the wrapper's child whose executable is the
        program (a wrapper may start short-lived children of its own first)."""
        if not self.wrapped:
            return self.pid
        if self._prog is None:
            try:
                with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                    kids = f.read().split()
            except OSError:
                return None
            for k in kids:
                try:
                    exe = os.path.realpath("/proc/%s/exe" % k)
                except OSError:
                    continue
                if exe == self.program:
                    self._prog = int(k)
        return self._prog

    def _proc(self, name):
        p = self.program_pid()
        if p is None:
            return None
        try:
            with open("/proc/%d/%s" % (p, name)) as f:
                return f.read()
        except OSError:
            return None

    def ended(self):
        s = self._proc("stat")
        if s is None:
            return self.wrapped and self._prog is None and self._wrapper_ended()
        try:
            return s.rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except IndexError:
            return True

    def _wrapper_ended(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except (OSError, IndexError):
            return True

    def waiting(self):
        """True when the program sits in an indefinite wait for input."""
        s = self._proc("syscall")
        return s is not None and waits_for_input(s)

    def read_calls(self):
        """How many read system calls the program has made (from /proc/PID/io)."""
        s = self._proc("io")
        if s is None:
            return None
        for line in s.splitlines():
            if line.startswith("syscr:"):
                return int(line.split()[1])
        return None

    def input_queued(self):
        """Bytes sent to the program that it has not read yet."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    def status_kb(self, field):
        """A figure of /proc/PID/status in kB (VmHWM: the peak resident set)."""
        s = self._proc("status")
        if s is None:
            return None
        for line in s.splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
        return None

    # ---- output --------------------------------------------------------------------------

    def _take(self, timeout):
        """Waits up to timeout seconds for output; returns what one read brought (b"" on
        none, None when the terminal was closed)."""
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b""
        try:
            b = os.read(self.fd, 65536)
        except OSError:
            return None
        if not b:
            return None
        self.chunks.append((time.monotonic(), b))
        self.out += b
        return b

    def read_for(self, timeout):
        """Reads what arrives within timeout seconds; returns the bytes."""
        got = bytearray()
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            b = self._take(max(left, 0))
            if not b:
                return bytes(got)
            got += b

    def settle(self, quiet=0.002, limit=120.0, poll=0.0005):
        """Reads until the program has taken everything sent to it, waits for input again
        and nothing more came for quiet seconds; returns the bytes read meanwhile."""
        got = bytearray()
        end = time.monotonic() + limit
        while time.monotonic() < end:
            b = self._take(poll)
            if b:
                got += b
                continue
            if b is None or self.ended():
                got += self.read_for(0)
                return bytes(got)
            if not self._took_input() or not self.waiting():
                continue
            b = self.read_for(quiet)
            got += b
            if not b and self.waiting() and self.input_queued() == 0:
                self._reads_before = None
                return bytes(got)
        raise RuntimeError("the program did not settle")

    def _took_input(self):
        if self.input_queued() != 0:
            return False
        if self._reads_before is None:
            return True
        n = self.read_calls()
        return n is None or n > self._reads_before

    def frame_times(self, since):
        """(first, last): receive times of the first and the last chunk after since."""
        times = [t for t, _ in self.chunks if t >= since]
        return (times[0], times[-1]) if times else (None, None)

    # ---- input ---------------------------------------------------------------------------

    def send(self, data):
        """Sends bytes as typed; returns the time they were written."""
        self._reads_before = self.read_calls()
        t = time.monotonic()
        os.write(self.fd, data)
        return t

    def press(self, keys, quiet=0.002):
        """Presses keys one at a time, each its own frame; returns the bytes of each."""
        out = []
        for k in keys:
            self.send(key_bytes(k))
            out.append(self.settle(quiet))
        return out

    def resize_same(self):
        """Tells the program its window changed size (to the same size): a full repaint."""
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, self.cols, 0, 0))
        os.kill(self.program_pid(), signal.SIGWINCH)

    def cpu_seconds(self):
        """User and system time of the program from its exec to its end (after finish)."""
        ru = self.rusage
        return ru.ru_utime + ru.ru_stime - self.cpu_before_exec

    def finish(self, limit=600.0):
        """Waits for the end (reading the output meanwhile); returns (status, rusage).
        Raises RuntimeError when it has not ended within limit seconds."""
        end = time.monotonic() + limit
        while True:
            pid, status, ru = os.wait4(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status, self.rusage = status, ru
                self.elapsed = time.monotonic() - self.t0
                self.read_for(0)
                for fd in (self.fd, self.slave):
                    try:
                        os.close(fd)
                    except OSError:
                        pass
                return status, ru
            if time.monotonic() > end:
                raise RuntimeError("the program did not end")
            self._take(0.002)

    def kill(self):
        """Ends a program that is left running after a failure."""
        for pid in {self.pid, self.program_pid() or self.pid}:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            self.finish(limit=10)
        except (RuntimeError, ChildProcessError):
            pass
