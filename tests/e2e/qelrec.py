"""Record images of the three game files for tests: build them from field values, read
them back. Little-endian and packed, as the game writes them."""
import struct

USER = struct.Struct("<h25s25si7h7h4h5b2i4hbh2h2hhbhhbb10sb")
SLOT = struct.Struct("<h60siib4hhiibbhbh")
BANK = struct.Struct("<iiibb2s9s")
OWNER_SIZE = 25 + 19 * SLOT.size
assert (USER.size, SLOT.size, BANK.size, OWNER_SIZE) == (144, 96, 25, 1849)


def user(npc_nr=0, name=b"", title=b"", cls=1, level=1, gold=0, **kw):
    """A 144-byte player record; the fields not named are 0."""
    v = [npc_nr, name, title, kw.get("affected", 0)] + [0] * 14 + [0] * 4
    v += [level, cls, 0, 0, 0, gold, kw.get("exp", 0)] + [0] * 4 + [0, kw.get("alignment", 0)]
    v += [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kw.get("last_on", b""), 0]
    return USER.pack(*v)


def slot(name=b"", affect_bit=0, spec_flag=0, obj_type=0, wear_flag=0, cost=0, affects=((0, 0), (0, 0)),
         item_nr=0):
    """A 96-byte item slot."""
    return SLOT.pack(item_nr, name, affect_bit, spec_flag, obj_type, 0, 0, 0, 0, 0, wear_flag, cost, 0,
                     affects[0][0], affects[0][1], affects[1][0], affects[1][1])


def owner(name=b"", slots=()):
    """A 1849-byte owner record: the name and 19 slots (the ones not given are empty)."""
    s = list(slots) + [bytes(SLOT.size)] * (19 - len(slots))
    return name.ljust(25, b"\0")[:25] + b"".join(s)


def bank(balance=0, loan=0, life=0, life_level=0, life_s_level=0, combo=b"", date=b""):
    """A 25-byte bank record."""
    return BANK.pack(balance, loan, life, life_level, life_s_level, combo, date)


def read(path):
    """The bytes of a file."""
    with open(path, "rb") as f:
        return f.read()


def changed(a, b):
    """Offsets at which two byte strings differ (a length difference counts from the shorter end)."""
    return [i for i in range(max(len(a), len(b))) if i >= len(a) or i >= len(b) or a[i] != b[i]]


def users(data):
    """The records of a player file as tuples of USER fields."""
    return [USER.unpack_from(data, k * USER.size) for k in range(len(data) // USER.size)]
