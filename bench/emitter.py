"""The reference of the bytes-per-key benchmark: what a plain emitter sends to turn one
terminal screen into the next, sending only the cells that changed.

A screen is {(row, col): (char, fg, bg, bold, reverse, blink, dim)} as a terminal emulator
(pyte) shows it, plus the cursor (row, col, hidden). The plain emitter sends, for each run
of changed cells on a row, one cursor move; wherever the look changes, one SGR sequence
that sets it from scratch; the characters in UTF-8; and at the end whatever puts the
cursor back where the screen wants it: its show or hide sequence when that changed, and a
move to it when it is shown and writing the cells left it elsewhere. It keeps no state
between frames (the first run of every frame sets its look)."""

ANSI = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
ANSI_ALT = {"yellow": 3}  # another name some emulators give colour 3
SHOW_CURSOR = len("\x1b[?25h")
HIDE_CURSOR = len("\x1b[?25l")


def colour_params(colour, base, palette):
    """SGR parameters that set one colour: base 30 for the foreground, 40 the
    background. palette: {hex: index} of the emulator's 256-colour table."""
    if colour == "default":
        return []
    if colour in ANSI:
        return [str(base + ANSI.index(colour))]
    if colour in ANSI_ALT:
        return [str(base + ANSI_ALT[colour])]
    if colour.startswith("bright"):
        name = colour[6:]
        if name in ANSI:
            return [str(base + 60 + ANSI.index(name))]
        if name in ANSI_ALT:
            return [str(base + 60 + ANSI_ALT[name])]
    n = palette.get(colour.lower(), 255)
    return ["%d;5;%d" % (base + 8, n)]


def sgr_len(look, palette, cache):
    """Bytes of one SGR sequence that sets a look (fg, bg, bold, reverse, blink, dim) from
    scratch."""
    if look not in cache:
        fg, bg, bold, rev, blink, dim = look
        params = ["0"]
        if bold:
            params.append("1")
        if dim:
            params.append("2")
        if blink:
            params.append("5")
        if rev:
            params.append("7")
        params += colour_params(fg, 30, palette)
        params += colour_params(bg, 40, palette)
        cache[look] = len("\x1b[" + ";".join(params) + "m")
    return cache[look]


def cup_len(row, col):
    return len("\x1b[%d;%dH" % (row + 1, col + 1))


def plain_bytes(before, after, cursor_before, cursor_after, palette=None, rows=25, cols=80):
    """Bytes the plain emitter sends to turn screen before into after. cursor_*: (row, col,
    hidden); before may be {} (nothing known: every cell is sent)."""
    palette = palette or {}
    cache = {}
    total = 0
    look = None
    at = None  # where writing left the cursor
    for r in range(rows):
        c = 0
        while c < cols:
            if before.get((r, c)) == after[(r, c)]:
                c += 1
                continue
            total += cup_len(r, c)
            while c < cols and before.get((r, c)) != after[(r, c)]:
                cell = after[(r, c)]
                if cell[1:] != look:
                    look = cell[1:]
                    total += sgr_len(look, palette, cache)
                total += len(cell[0].encode("utf-8")) if cell[0] else 1
                c += 1
            at = (r, min(c, cols - 1))
    row, col, hidden = cursor_after
    was_hidden = cursor_before[2] if cursor_before else None
    if hidden != was_hidden:
        total += HIDE_CURSOR if hidden else SHOW_CURSOR
    if not hidden:
        moved = at is not None or cursor_before is None or cursor_before[:2] != (row, col)
        if moved and at != (row, col):
            total += cup_len(row, col)
    return total


def changed_cells(before, after):
    return sum(1 for k, v in after.items() if before.get(k) != v)


def screen_cells(screen):
    """A pyte screen as ({(row, col): cell}, (row, col, hidden))."""
    out = {}
    for r in range(screen.lines):
        line = screen.buffer[r]
        for c in range(screen.columns):
            ch = line[c]
            out[(r, c)] = (ch.data, ch.fg, ch.bg, ch.bold, ch.reverse, False, ch.italics)
    cur = screen.cursor
    return out, (cur.y, cur.x, bool(cur.hidden))


def pc_screen_class():
    """A pyte screen that keeps the 16 colours apart: pyte alone reads SGR 90-97 and
    100-107 (the PC's bright colours) as the dark ones made bold, so a change between
    dark grey and black would not count as a change. Dim (SGR 2, which pyte does not
    keep) is kept in the cells' italics, which nothing here sends."""
    import pyte

    class PcScreen(pyte.Screen):
        last = " "  # the character drawn last, which REP repeats

        def draw(self, data):
            if data:
                self.last = data[-1]
            super().draw(data)

        def repeat_last(self, count=1, *args, **kw):
            super().draw(self.last * max(count, 1))

        def select_graphic_rendition(self, *attrs, **kw):
            pending = []
            i = 0
            while i < len(attrs):
                a = attrs[i]
                if a in (38, 48) and i + 1 < len(attrs):
                    n = 3 if attrs[i + 1] == 5 else 5
                    pending += attrs[i:i + n]
                    i += n
                    continue
                if a in (2, 22):
                    if pending:
                        super().select_graphic_rendition(*pending, **kw)
                        pending = []
                    self.cursor.attrs = self.cursor.attrs._replace(italics=a == 2)
                    if a == 22:
                        pending.append(a)
                elif 90 <= a <= 97 or 100 <= a <= 107:
                    if pending:
                        super().select_graphic_rendition(*pending, **kw)
                        pending = []
                    name = "bright" + ANSI[a % 10]
                    key = "fg" if a < 100 else "bg"
                    self.cursor.attrs = self.cursor.attrs._replace(**{key: name})
                else:
                    pending.append(a)
                i += 1
            if pending or not attrs:
                super().select_graphic_rendition(*pending, **kw)

    return PcScreen


def pc_stream(screen):
    """A pyte byte stream for a PcScreen that also takes REP (CSI n b: the last character
    n more times), which the editor writes where terminfo offers it and pyte alone
    ignores."""
    import pyte

    class PcStream(pyte.ByteStream):
        csi = dict(pyte.ByteStream.csi, b="repeat_last")
        events = pyte.ByteStream.events | {"repeat_last"}

    return PcStream(screen)


def pyte_palette():
    """{hex: index} of pyte's 256-colour table, to price 256-colour SGRs exactly."""
    try:
        from pyte import graphics
    except ImportError:
        return {}
    table = getattr(graphics, "FG_BG_256", [])
    return {h.lower(): i for i, h in enumerate(table)}
