"""A stand-in for the running game, for the tests that run the editor and qeltool beside it.

    standin_game.py USERS_DAT MODE [MIN_MS MAX_MS [MS]]

It keeps data.exp of every player as a counter of its own and writes it, one player after
the other, the ways a game writes its files, pausing MIN_MS to MAX_MS between writes, until
SIGTERM:
  member  writes the member in place (its four bytes at their offset)
  record  reads the player's whole record, changes the member, writes the record back
  rename  writes a new file with the change and renames it over the old one
  shift   drops the first player and puts it back at the end, the rest moving down one
          (a new file renamed over the old one), so every index holds another player
  cut     deletes the last player and after the pause writes it back (the file cut by one
          record, then the record it read put back at its place), the pause between that
          and the next cut alike; it counts its steps in USERS_DAT.phase (a number: by 4,
          0 the file whole, 1 about to cut, 2 cut, 3 about to write it back), and checks
          each time it finds the file whether it is longer than it cut it; every tenth
          time it stays whole for MS (20 x MAX_MS when not given)
          before the next cut. Its last line is
          "cuts N lengthened L"
  copyrename  reads the file, takes MS (default 50) to write its copy with the change,
          then renames the copy over the file: whatever another program wrote into the
          file meanwhile is dropped unless it writes it again into the copy; after each
          rename it prints "saved N"
With QEL_GAME_LOG set to a file's path, the modes member, record, rename and copyrename
append a line "INDEX OLD NEW" to it after each write: the player and data.exp's values
before and after.
Before each write it checks that the member still holds what it last wrote there: another
value means that a write of the game was reverted by another program. A game that renames
a new file over the old one drops whatever another program wrote into the old file after
the game read it: the two modes that rename look at the old file again after the rename
and count such writes as copied over. At the end it prints "writes W reverted R copied C"
and exits 0.
"""
import os
import random
import signal
import struct
import sys
import time

EXP = 84 + 17  # data.exp in a 144-byte player record
REC = 144


def cut(path, lo, hi, quiet, stop):
    """The game that deletes its last player and adds it back (mode cut)."""
    rnd = random.Random(7)
    fd = os.open(path, os.O_RDWR)
    whole = os.fstat(fd).st_size
    short = whole - REC
    phase = os.open(path + ".phase", os.O_RDWR | os.O_CREAT, 0o644)
    cuts = lengthened = changes = 0

    def publish():
        os.pwrite(phase, b"%012d" % changes, 0)

    publish()
    print("ready", flush=True)
    def step():
        nonlocal changes
        changes += 1
        publish()

    while not stop:
        rec = os.pread(fd, REC, short)
        step()  # 1: about to cut
        os.ftruncate(fd, short)
        cuts += 1
        step()  # 2: cut
        time.sleep(rnd.uniform(lo, hi) / 1000)
        # Nobody else may make the file longer while the player is deleted.
        if os.fstat(fd).st_size > short:
            lengthened += 1
        step()  # 3: about to write it back
        os.pwrite(fd, rec, short)
        step()  # 0: whole
        # Every tenth time a quiet spell, long enough for a save beside the whole file.
        time.sleep((quiet if cuts % 10 == 0 else rnd.uniform(lo, hi)) / 1000)
    os.close(phase)
    os.close(fd)
    print("cuts %d lengthened %d" % (cuts, lengthened), flush=True)


def copy_rename(path, k, value, copy_s):
    """One save by copy and rename: the copy is made from the file as read, slowly, then
    renamed over it. Returns the member's value as read and whether another program wrote
    into the file while the copy was made (that write is dropped by the rename)."""
    with open(path, "rb") as old:
        first = old.read()
        b = bytearray(first)
        now = struct.unpack_from("<i", b, k * REC + EXP)[0]
        struct.pack_into("<i", b, k * REC + EXP, value)
        tmp = path + ".copy"
        with open(tmp, "wb") as f:
            time.sleep(copy_s)
            f.write(b)
            f.flush()
        os.rename(tmp, path)
        return now, os.pread(old.fileno(), len(first) + 1, 0) != first


def main():
    path, mode = sys.argv[1], sys.argv[2]
    lo, hi = (float(sys.argv[3]), float(sys.argv[4])) if len(sys.argv) > 4 else (0.2, 1.0)
    copy_s = (float(sys.argv[5]) if len(sys.argv) > 5 else 50) / 1000
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    if mode == "cut":
        return cut(path, lo, hi, float(sys.argv[5]) if len(sys.argv) > 5 else 20 * hi, stop)
    count = os.path.getsize(path) // REC
    last = {}
    writes = reverted = copied = 0
    n = 0
    rnd = random.Random(7)
    log = open(os.environ["QEL_GAME_LOG"], "a") if os.environ.get("QEL_GAME_LOG") else None
    print("ready", flush=True)
    while not stop:
        k = n % count
        n += 1
        value = 100000 + n
        if mode == "shift":
            with open(path, "rb") as old:
                b = old.read()
                tmp = path + ".new"
                with open(tmp, "wb") as f:
                    f.write(b[REC:] + b[:REC])
                os.rename(tmp, path)
                copied += os.pread(old.fileno(), len(b) + 1, 0) != b
            writes += 1
            time.sleep(rnd.uniform(lo, hi) / 1000)
            continue
        if mode == "copyrename":
            now, changed = copy_rename(path, k, value, copy_s)
            copied += changed
            print("saved %d" % n, flush=True)
        elif mode == "rename":
            now, changed = copy_rename(path, k, value, 0)  # a copy made at once
            copied += changed
        else:
            fd = os.open(path, os.O_RDWR)
            try:
                if mode == "record":
                    rec = bytearray(os.pread(fd, REC, k * REC))
                    now = struct.unpack_from("<i", rec, EXP)[0]
                    struct.pack_into("<i", rec, EXP, value)
                    os.pwrite(fd, bytes(rec), k * REC)
                else:
                    now = struct.unpack("<i", os.pread(fd, 4, k * REC + EXP))[0]
                    os.pwrite(fd, struct.pack("<i", value), k * REC + EXP)
            finally:
                os.close(fd)
        if log:
            log.write("%d %d %d\n" % (k, now, value))
            log.flush()
        if k in last and now != last[k]:
            reverted += 1
        last[k] = value
        writes += 1
        time.sleep(rnd.uniform(lo, hi) / 1000)
    print("writes %d reverted %d copied %d" % (writes, reverted, copied), flush=True)


if __name__ == "__main__":
    main()
