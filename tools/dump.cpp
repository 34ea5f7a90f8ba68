// qeltool dump: every member of every whole record of one file, as JSON Lines (one object
// a record, nested as the record is) or as CSV with a header row (items: one row per
// slot). Texts come out in UTF-8, codes with their names, bit sets with the names of their
// named bits; bits without a name show only in the number.
//
// Each kind of line is laid out once as a skeleton: for each value, the fixed text before
// it (keys, commas, brackets), where the value comes from in the record image and how it
// is printed. A record then costs a copy of each piece and a conversion of each value into
// one buffer; numbers below 1000, most of the members' values, come from a table.
#include "tools/dump.h"

#include <sys/stat.h>

#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/filter.h"
#include "data/journal.h"
#include "data/members.h"
#include "data/names.h"
#include "data/save.h"
#include "screen/cp437.h"
#include "tools/kinds.h"
#include "tools/output.h"
#include "tools/pieces.h"
#include "tools/tool.h"
#include "tools/view.h"

namespace {

// How a value is printed.
enum OpCode : uint8_t {
    OP_INDEX,  // the record's index
    OP_SLOT,   // items CSV: the slot number
    OP_INT8,   // signed numbers of one, two and four bytes, read in place
    OP_INT16,
    OP_INT32,
    OP_NUMBER,  // any other number, through MemberGet
    OP_TEXT,    // a text member in UTF-8
    OP_NAME,    // a code's name
    OP_NAMES    // the names of a bit set's named bits
};

// The fixed text before a value is copied as a whole block of this size when it fits.
constexpr size_t LIT_INLINE = 24;

// One value of a line, with all that printing it needs. The fields the lines' loops read
// for every value come first.
struct Piece {
    OpCode op;
    uint8_t width;     // the member's width in bytes
    bool in_slot;      // read from the slot image (items CSV) rather than the record image
    uint8_t lead;      // CSV: 1 when a comma goes before the value
    uint32_t off;      // the member's offset in its image
    uint32_t lit_len;  // the fixed text's length; above LIT_INLINE only lit holds it
    char lit_inline[LIT_INLINE];
    const Member *m;  // nullptr for the index and the slot number
    const Column *col;
    std::string lit;  // the fixed text before the value
    // Codes: each code's name as printed, quoting included.
    std::vector<std::string> code_names;
    // Bit sets: each named bit's name as printed, the empty set's name, and whether the
    // joined list needs CSV quotes. When every name is of one bit and the table is in bit
    // order, named_mask holds the named bits and name_at_bit each bit's name, so that the
    // set bits are visited alone, in the same order; otherwise named_mask is 0.
    std::vector<std::string> bit_names;
    std::string zero_name;
    bool names_quoted = false;
    uint32_t named_mask = 0;
    std::array<uint8_t, 32> name_at_bit{};
};

struct Skeleton {
    bool csv;
    const SlotRows *rows;  // CSV of a record in slot rows: its slots
    std::vector<Piece> pieces;
    std::string tail;     // after the last value, the line end included
    size_t max_line = 0;  // the longest a line can be
    const Utf8Glyph *glyphs = nullptr;
};

std::vector<std::string> Split(const std::string &key) {
    std::vector<std::string> parts;
    size_t i = 0;
    for (;;) {
        size_t j = key.find('.', i);
        parts.push_back(key.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) return parts;
        i = j + 1;
    }
}

}  // namespace

void CsvField(std::string &out, const std::string &s) {
    bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                 (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

namespace {

std::string Trimmed(const char *name) {
    std::string s = name;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A piece for column c, with the fixed text before it.
Piece PieceOf(const Column &c, std::string lit, bool in_slot) {
    Piece p{};
    p.op = c.kind == COL_INDEX        ? OP_INDEX
           : c.kind == COL_SLOT       ? OP_SLOT
           : c.kind == COL_NAME       ? OP_NAME
           : c.kind == COL_NAMES      ? OP_NAMES
           : c.m->kind == MEMBER_TEXT ? OP_TEXT
                                      : OP_NUMBER;
    if (p.op == OP_NUMBER && c.m->is_signed)
        p.op = c.m->width == 1 ? OP_INT8 : c.m->width == 2 ? OP_INT16 : OP_INT32;
    p.m = c.m;
    p.col = &c;
    if (c.m) {
        p.width = c.m->width;
        p.off = c.m->off;
    }
    p.in_slot = in_slot;
    p.lit = std::move(lit);
    p.lit_len = static_cast<uint32_t>(p.lit.size());
    std::memcpy(p.lit_inline, p.lit.data(), std::min(p.lit.size(), LIT_INLINE));
    return p;
}

// The JSON skeleton: dotted keys become nested objects, numeric parts arrays.
void JsonPieces(const View &v, Skeleton &sk) {
    struct Level {
        std::string name;
        bool array;
        bool first;
    };
    std::vector<Level> open = {{"", false, true}};
    std::string lit = "{";
    auto item = [&](Level &lv, const std::string &name) {
        if (!lv.first) lit += ',';
        lv.first = false;
        if (!lv.array) {
            JsonQuote(lit, name);
            lit += ':';
        }
    };
    for (const Column &c : v.cols) {
        std::vector<std::string> parts = Split(c.key);
        size_t common = 0;
        while (common + 1 < open.size() && common + 1 < parts.size() &&
               open[common + 1].name == parts[common])
            common++;
        while (open.size() > common + 1) {
            lit += open.back().array ? ']' : '}';
            open.pop_back();
        }
        for (size_t i = common; i + 1 < parts.size(); i++) {
            item(open.back(), parts[i]);
            bool array = IsIndexPart(parts[i + 1]);
            lit += array ? '[' : '{';
            open.push_back({parts[i], array, true});
        }
        item(open.back(), parts.back());
        sk.pieces.push_back(PieceOf(c, lit, false));
        lit.clear();
    }
    while (open.size() > 1) {
        lit += open.back().array ? ']' : '}';
        open.pop_back();
    }
    sk.tail = lit + "}\n";
}

// Fills in the names a code or bit-set piece prints; returns the longest its value can be.
size_t Names(Piece &p, bool csv) {
    const Member &m = *p.m;
    if (p.op == OP_NAME) {
        size_t most = 24;
        for (int k = 0; k < m.ncodes; k++) {
            std::string s;
            if (csv)
                CsvField(s, Trimmed(m.codes[k]));
            else
                JsonQuote(s, Trimmed(m.codes[k]));
            most = std::max(most, s.size());
            p.code_names.push_back(s);
        }
        return most;
    }
    size_t most = 2 + (m.zero_name ? std::strlen(m.zero_name) + 3 : 0);
    if (m.zero_name) {
        if (csv)
            p.zero_name = m.zero_name;
        else
            JsonQuote(p.zero_name, m.zero_name);
    }
    auto quoted = [](const std::string &n) {
        std::string q;
        CsvField(q, n);
        return q != n || n.find('|') != std::string::npos;
    };
    p.names_quoted = csv && m.zero_name && quoted(m.zero_name);
    uint32_t mask = 0;
    bool in_order = true;
    for (int k = 0; k < m.nbits; k++) {
        std::string s;
        if (csv) {
            s = m.bits[k].name;
            if (quoted(s)) p.names_quoted = true;
        } else
            JsonQuote(s, m.bits[k].name);
        most += s.size() + 3;
        p.bit_names.push_back(s);
        const uint32_t b = static_cast<uint32_t>(m.bits[k].bit);
        if (std::popcount(b) != 1 || b <= mask) in_order = false;
        if (in_order) p.name_at_bit[std::countr_zero(b)] = static_cast<uint8_t>(k);
        mask |= b;
    }
    p.named_mask = in_order ? mask : 0;
    return most * 2;  // CSV quoting may double quotes
}

Skeleton Build(const View &v, bool csv) {
    Skeleton sk;
    sk.csv = csv;
    sk.rows = csv ? v.rows : nullptr;
    if (csv) {
        for (size_t i = 0; i < v.cols.size(); i++) {
            const Column &c = v.cols[i];
            bool in_slot =
                sk.rows && c.kind != COL_INDEX && c.kind != COL_SLOT && c.m != sk.rows->owner;
            sk.pieces.push_back(PieceOf(c, i ? "," : "", in_slot));
            sk.pieces.back().lead = i > 0;
        }
        sk.tail = "\r\n";
    } else {
        JsonPieces(v, sk);
    }
    // Glyphs are copied four bytes at a time (8); the rev at the end (",\"rev\":\"...\"").
    sk.max_line = sk.tail.size() + 8 + 10 + REV_DIGITS;
    for (Piece &p : sk.pieces) {
        size_t most = 24;
        if (p.op == OP_TEXT) most = 3u * p.width + 2;
        if (p.op == OP_NAME || p.op == OP_NAMES) most = Names(p, csv);
        sk.max_line += p.lit.size() + most + LIT_INLINE;
    }
    sk.glyphs = Cp437Glyphs();
    return sk;
}

// The numbers below 1000 as text, each in four bytes: lead[v] with no leading zeros and
// its length in the fourth byte, pad[v] as three digits. A number is then written with
// one four-byte store; the byte past the digits is overwritten by what follows, and every
// line has room after its end for it.
struct SmallNumbers {
    char lead[1000][4];
    char pad[1000][4];
    constexpr SmallNumbers() : lead(), pad() {
        for (int v = 0; v < 1000; v++) {
            const char d[3] = {static_cast<char>('0' + v / 100),
                               static_cast<char>('0' + v / 10 % 10),
                               static_cast<char>('0' + v % 10)};
            const int n = v >= 100 ? 3 : v >= 10 ? 2 : 1;
            for (int i = 0; i < 3; i++) {
                pad[v][i] = d[i];
                lead[v][i] = i < n ? d[3 - n + i] : '\0';
            }
            lead[v][3] = static_cast<char>(n);
        }
    }
};
constexpr SmallNumbers small;

[[gnu::always_inline]] inline char *Lead(char *o, uint32_t v) {
    std::memcpy(o, small.lead[v], 4);
    return o + small.lead[v][3];
}

[[gnu::always_inline]] inline char *Pad(char *o, uint32_t v) {
    std::memcpy(o, small.pad[v], 4);
    return o + 3;
}

// Writes u in decimal at o; returns the end. The members' values are mostly below 1000.
[[gnu::always_inline]] inline char *Unsigned(char *o, uint32_t u) {
    if (u < 1000) [[likely]]
        return Lead(o, u);
    if (u < 1000000) return Pad(Lead(o, u / 1000), u % 1000);
    if (u < 1000000000) return Pad(Pad(Lead(o, u / 1000000), u / 1000 % 1000), u % 1000);
    return std::to_chars(o, o + 12, u).ptr;
}

[[gnu::always_inline]] inline char *Signed(char *o, int32_t v) {
    // The sign is stored always and kept only when the number is negative.
    *o = '-';
    const bool neg = v < 0;
    return Unsigned(o + neg, neg ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
}

inline char *Number(char *o, int64_t v) {
    if (v >= INT32_MIN && v <= INT32_MAX) return Signed(o, static_cast<int32_t>(v));
    return std::to_chars(o, o + 24, v).ptr;
}

// Appends glyph c at o: its four bytes are copied, its length kept.
[[gnu::always_inline]] inline char *Glyph(char *o, const Utf8Glyph *glyphs, unsigned char c) {
    std::memcpy(o, glyphs[c].b, 4);
    return o + glyphs[c].n;
}

// A text member of at most w bytes, up to its NUL, as a JSON string: quotes and
// backslashes escaped, every other byte its glyph (the control bytes have glyphs of their
// own, so none needs an escape).
char *JsonText(char *o, const unsigned char *t, int w, const Utf8Glyph *glyphs) {
    *o++ = '"';
    for (int i = 0; i < w && t[i]; i++) {
        const unsigned char c = t[i];
        if (c == '"' || c == '\\') {
            *o++ = '\\';
            *o++ = static_cast<char>(c);
        } else {
            o = Glyph(o, glyphs, c);
        }
    }
    *o++ = '"';
    return o;
}

// A text member as a CSV field: quoted when it holds a comma or a quote or begins or ends
// with a blank, quotes doubled. Most texts need no quotes, so the glyphs are written as
// they come and, when quotes turn out to be needed, written again.
char *CsvText(char *o, const unsigned char *t, int w, const Utf8Glyph *glyphs) {
    char *const start = o;
    int n = 0;
    bool quote = false;
    for (; n < w && t[n]; n++) {
        quote |= t[n] == ',' || t[n] == '"';
        o = Glyph(o, glyphs, t[n]);
    }
    if (n > 0 && (t[0] == ' ' || t[n - 1] == ' ')) quote = true;
    if (!quote) return o;
    o = start;
    *o++ = '"';
    for (int i = 0; i < n; i++) {
        if (t[i] == '"') *o++ = '"';
        o = Glyph(o, glyphs, t[i]);
    }
    *o++ = '"';
    return o;
}

// The name of a code member's value, or for JSON null when it has none.
template <bool Csv>
inline char *CodeName(const Piece &p, char *o, const unsigned char *base) {
    const int64_t v = MemberGet(*p.m, base);
    if (v >= 0 && v < static_cast<int64_t>(p.code_names.size())) {
        const std::string &s = p.code_names[static_cast<size_t>(v)];
        std::memcpy(o, s.data(), s.size());
        return o + s.size();
    }
    if (!Csv) {
        std::memcpy(o, "null", 4);
        o += 4;
    }
    return o;
}

// The names of the named bits set in a bit-set member's value.
template <bool Csv>
inline char *BitNames(const Piece &p, char *o, const unsigned char *base) {
    const Member &m = *p.m;
    const int64_t v = MemberGet(m, base);
    char *start = o;
    if (!Csv) *o++ = '[';
    bool first = true;
    auto put = [&](const std::string &s) {
        if (!first) *o++ = Csv ? '|' : ',';
        first = false;
        std::memcpy(o, s.data(), s.size());
        o += s.size();
    };
    if (v == 0 && m.zero_name) put(p.zero_name);
    if (p.named_mask) {
        for (uint32_t x = static_cast<uint32_t>(v) & p.named_mask; x; x &= x - 1)
            put(p.bit_names[p.name_at_bit[std::countr_zero(x)]]);
    } else {
        for (int k = 0; k < m.nbits; k++)
            if (v & m.bits[k].bit) put(p.bit_names[static_cast<size_t>(k)]);
    }
    if (!Csv) {
        *o++ = ']';
    } else if (p.names_quoted) {
        // Only a table whose names hold commas, quotes or blanks at their ends needs the
        // joined list quoted; the game's tables do not.
        std::string q;
        CsvField(q, std::string(start, o));
        std::memcpy(start, q.data(), q.size());
        o = start + q.size();
    }
    return o;
}

// The signed number of one, two or four little-endian bytes at img.
[[gnu::always_inline]] inline int32_t SignedAt(OpCode op, const unsigned char *img) {
    switch (op) {
        case OP_INT8: return static_cast<int8_t>(img[0]);
        case OP_INT16: return static_cast<int16_t>(static_cast<uint16_t>(img[0] | (img[1] << 8)));
        default:
            return static_cast<int32_t>(
                static_cast<uint32_t>(img[0]) | (static_cast<uint32_t>(img[1]) << 8) |
                (static_cast<uint32_t>(img[2]) << 16) | (static_cast<uint32_t>(img[3]) << 24));
    }
}

// Writes one JSON line of a record at o; returns the end. With MARK, spans receives where
// each value stands in the line.
template <bool MARK>
char *JsonLine(const Skeleton &sk, char *o, int64_t index, const unsigned char *rec,
               DumpSpan *spans) {
    const Utf8Glyph *glyphs = sk.glyphs;
    [[maybe_unused]] const char *const line = o;
    for (const Piece &p : sk.pieces) {
        // What the value needs is read before the first store through o, which could alias
        // the skeleton as far as the compiler knows.
        const uint32_t lit_len = p.lit_len;
        const OpCode op = p.op;
        const unsigned char *img = rec + p.off;
        if (lit_len <= LIT_INLINE)
            std::memcpy(o, p.lit_inline, LIT_INLINE);
        else
            std::memcpy(o, p.lit.data(), lit_len);
        o += lit_len;
        if constexpr (MARK) spans->start = static_cast<uint32_t>(o - line);
        switch (op) {
            case OP_INDEX: o = Number(o, index); break;
            case OP_SLOT: break;  // only in items CSV
            case OP_INT8:
            case OP_INT16:
            case OP_INT32: o = Signed(o, SignedAt(op, img)); break;
            case OP_NUMBER: o = Number(o, MemberGet(*p.m, rec)); break;
            case OP_TEXT: o = JsonText(o, img, p.width, glyphs); break;
            case OP_NAME: o = CodeName<false>(p, o, rec); break;
            case OP_NAMES: o = BitNames<false>(p, o, rec); break;
        }
        if constexpr (MARK) {
            spans->end = static_cast<uint32_t>(o - line);
            spans->c = p.col;
            spans++;
        }
    }
    std::memcpy(o, sk.tail.data(), sk.tail.size());
    return o + sk.tail.size();
}

// A CSV piece other than a signed number of one, two or four bytes, with the comma
// before it, kept out of the line's loop so that the loop keeps what it needs in
// registers.
[[gnu::noinline]] char *CsvPiece(const Skeleton &sk, const Piece &p, char *o, int64_t index,
                                 int slot, const unsigned char *base) {
    *o = ',';
    o += p.lead;
    switch (p.op) {
        case OP_INDEX: return Number(o, index);
        case OP_SLOT: return Number(o, slot);
        case OP_TEXT: return CsvText(o, base + p.off, p.width, sk.glyphs);
        case OP_NAME: return CodeName<true>(p, o, base);
        case OP_NAMES: return BitNames<true>(p, o, base);
        default: return Number(o, MemberGet(*p.m, base));
    }
}

// Writes one CSV line of a record (and, for items CSV, one of its slots) at o; returns
// the end. A CSV line's fixed text is at most a comma.
char *CsvLine(const Skeleton &sk, char *o, int64_t index, int slot, const unsigned char *rec,
              const unsigned char *slot_img) {
    const unsigned char *const bases[2] = {rec, slot_img};
    for (const Piece &p : sk.pieces) {
        const OpCode op = p.op;
        const uint8_t lead = p.lead;
        const unsigned char *base = bases[p.in_slot];
        if (op != OP_INT8 && op != OP_INT16 && op != OP_INT32) {
            o = CsvPiece(sk, p, o, index, slot, base);
            continue;
        }
        const int32_t v = SignedAt(op, base + p.off);
        *o = ',';
        o = Signed(o + lead, v);
    }
    std::memcpy(o, sk.tail.data(), sk.tail.size());
    return o + sk.tail.size();
}

}  // namespace

std::string ShownPath(const DbFile &f, const char *game, const char *dir, ShownForm form) {
    if (f.path[0]) return ShownText(ShownPath(f.path), form);
    return ShownText(
        ShownPath(((dir && *dir ? std::string(dir) + "/" : std::string()) + game).c_str()), form);
}

int OpenFor(DbFile &f, const MemberTable &t, const char *dir, bool dry_run, const char *cmd,
            int64_t &count) {
    const int64_t size = static_cast<int64_t>(t.recsize);
    int rc =
        dry_run ? DbOpenReadOnly(f, t.game_path, size, dir) : DbOpen(f, t.game_path, size, dir);
    if (rc == DB_OK) rc = DbCount(f, count);
    if (rc != DB_OK) {
        std::fprintf(stderr, "qeltool: %s: %s: %s\n", cmd, ShownPath(f, t.game_path, dir).c_str(),
                     DbMessage(rc, f.err));
        DbClose(f);
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}

// The header row of a CSV view.
std::string CsvHeader(const View &v) {
    std::string h;
    for (size_t i = 0; i < v.cols.size(); i++) {
        if (i) h += ',';
        CsvField(h, v.cols[i].csv);
    }
    return h + ",rev\r\n";
}

// The skeleton of a view: for the kinds of Kinds() built once, for another view (a kind of
// a table of its own) built into own.
static const Skeleton &SkeletonOf(const View &v, bool csv, Skeleton &own) {
    struct Built {
        const View *view;
        Skeleton sk;
    };
    static const std::vector<Built> all = [] {
        std::vector<Built> b;
        for (const ToolKind &k : Kinds()) {
            b.push_back({&k.json, Build(k.json, false)});
            b.push_back({&k.csv, Build(k.csv, true)});
        }
        return b;
    }();
    for (const Built &b : all)
        if (b.view == &v) return b.sk;
    own = Build(v, csv);
    return own;
}

// Puts the record's rev before the line's end (which ends at o): a last JSON member, or a
// last CSV field. Returns the new end.
static char *WithRev(const Skeleton &sk, char *o, const char *rev) {
    const char *end = sk.csv ? "\r\n" : "}\n";  // the line's last two bytes
    o -= 2;
    if (sk.csv) {
        *o++ = ',';
    } else {
        std::memcpy(o, ",\"rev\":\"", 8);
        o += 8;
    }
    std::memcpy(o, rev, REV_DIGITS);
    o += REV_DIGITS;
    if (!sk.csv) *o++ = '"';
    std::memcpy(o, end, 2);
    return o + 2;
}

// Writes the line of a record, or for CSV in slot rows a line per slot, at o; returns the
// end.
static char *Lines(const Skeleton &sk, char *o, int64_t index, const unsigned char *img,
                   size_t size, DumpSpan *spans = nullptr) {
    char rev[REV_DIGITS];
    RecordRev(img, size, rev);
    if (!sk.csv)
        return WithRev(sk,
                       spans ? JsonLine<true>(sk, o, index, img, spans)
                             : JsonLine<false>(sk, o, index, img, nullptr),
                       rev);
    if (!sk.rows) return WithRev(sk, CsvLine(sk, o, index, 0, img, img), rev);
    for (int s = 0; s < sk.rows->count; s++)
        o = WithRev(sk,
                    CsvLine(sk, o, index, s, img,
                            img + sk.rows->base + sk.rows->size * static_cast<uint32_t>(s)),
                    rev);
    return o;
}

// The longest the lines of one record can be.
static size_t RecordMax(const Skeleton &sk) {
    return sk.max_line * static_cast<size_t>(sk.rows ? sk.rows->count : 1);
}

// Appends the lines of a record to out, written in place after what out holds.
static size_t AppendLines(const Skeleton &sk, int64_t index, const unsigned char *img, size_t size,
                          std::string &out, DumpSpan *spans = nullptr) {
    const size_t at = out.size();
    out.resize(at + RecordMax(sk));
    char *start = out.data() + at;
    const size_t n = static_cast<size_t>(Lines(sk, start, index, img, size, spans) - start);
    out.resize(at + n);
    return n;
}

size_t DumpRecord(const ToolKind &k, bool csv, int64_t index, const unsigned char *img,
                  std::string &out, std::vector<DumpSpan> *spans) {
    const View &v = csv ? k.csv : k.json;
    Skeleton own;
    const Skeleton &sk = SkeletonOf(v, csv, own);
    if (csv) spans = nullptr;
    if (spans) spans->resize(sk.pieces.size());
    return AppendLines(sk, index, img, k.members->recsize, out, spans ? spans->data() : nullptr);
}

size_t DumpViewRecord(const View &v, bool csv, int64_t index, const unsigned char *img,
                      std::string &out) {
    return AppendLines(Build(v, csv), index, img, v.table->recsize, out);
}

bool ReadWhere(const ToolKind &kind, const std::string &where, Filter &filter, const char *cmd) {
    std::string text, why;
    if (!Utf8ToCp437(where, text, why)) {
        std::fprintf(stderr, "qeltool: %s: --where: %s\n", cmd, why.c_str());
        return false;
    }
    if (!ParseFilter(RecordScope(*kind.kind), text, filter, why)) {
        std::string shown;
        Cp437ToUtf8(why.data(), static_cast<int>(why.size()), shown);
        std::fprintf(stderr, "qeltool: %s: --where: %s\n", cmd, shown.c_str());
        return false;
    }
    return true;
}

int DumpFile(const ToolKind &kind, const char *dir, bool csv, const std::string *where) {
    // The filter is read first: a fault in it is the command line's, whatever the files.
    Filter filter;
    if (where != nullptr && !ReadWhere(kind, *where, filter, "dump")) return EXIT_TROUBLE;
    const bool all = filter.conds.empty();
    const MemberTable &table = *kind.members;
    const char *game = table.game_path;
    const int64_t size = static_cast<int64_t>(table.recsize);
    DbFile f;
    int64_t count = 0;
    if (OpenFor(f, table, dir, true, "dump", count) != EXIT_DONE) return EXIT_TROUBLE;
    std::string file = ShownPath(f, game, dir);
    const View &view = csv ? kind.csv : kind.json;
    Skeleton own;
    const Skeleton &sk = SkeletonOf(view, csv, own);
    const size_t record_max = RecordMax(sk);
    // The runs' lines are written from their own buffers; this one holds the header and
    // short runs, so it is kept small (the vector clears all of it when made).
    OutBuf out(1, (64 << 10) + record_max);
    if (csv) out.Put(CsvHeader(view));
    // A large file is read and formatted in runs of about 512 KiB of records, several at
    // the same time, each into buffers of its own; their lines go out in file order, so
    // the output is the same as from one job. With one job a run is about 2 MiB.
    const FilePlan plan = PlanRuns(count, size, {2 << 20, 512 << 10, 0});
    struct Text {
        // Room for the longest lines possible: allocated, never cleared, so only the
        // pages the lines reach are ever touched.
        std::unique_ptr<char[]> text;
        size_t used = 0;
    };
    std::vector<Text> texts(static_cast<size_t>(plan.runs));
    const int read = WalkFile(
        f, count, plan,
        [&](int run, int64_t first, const unsigned char *recs, int64_t n) {
            Text &r = texts[static_cast<size_t>(run)];
            if (!r.text) r.text.reset(new char[static_cast<size_t>(plan.per) * record_max]);
            char *o = r.text.get() + r.used;
            for (int64_t i = 0; i < n; i++)
                if (all || FilterHolds(filter, recs + i * size, nullptr))
                    o = Lines(sk, o, first + i, recs + i * size, static_cast<size_t>(size));
            r.used = static_cast<size_t>(o - r.text.get());
        },
        [&](int run) {
            Text &r = texts[static_cast<size_t>(run)];
            if (r.used) out.Send(r.text.get(), r.used);
            r.used = 0;
        },
        f.err);
    if (read != DB_OK) {
        out.Flush();
        std::fprintf(stderr, "qeltool: dump: %s: %s\n", file.c_str(), DbMessage(read, f.err));
        DbClose(f);
        return EXIT_TROUBLE;
    }
    struct stat st;
    if (::fstat(f.fd, &st) == 0 && st.st_size > count * size)
        std::fprintf(stderr,
                     "qeltool: dump: %s: the partial record at the end (%" PRId64
                     " bytes) is not shown\n",
                     file.c_str(), static_cast<int64_t>(st.st_size) - count * size);
    DbClose(f);
    if (!out.Flush()) {
        std::fprintf(stderr, "qeltool: dump: cannot write the output\n");
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}
