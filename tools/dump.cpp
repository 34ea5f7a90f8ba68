// qeltool dump: every member of every whole record of one file, as JSON Lines (one object
// a record, nested as the record is) or as CSV with a header row (items: one row per
// slot). Texts come out in UTF-8, codes with their names, bit sets with the names of their
// named bits; bits without a name show only in the number.
//
// Each kind of line is laid out once as a skeleton: the fixed text between values (keys,
// commas, brackets) and, for each value, where it comes from in the record image. A record
// then costs a copy of each piece and a conversion of each value into one reused buffer.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/names.h"
#include "data/records.h"
#include "data/save.h"
#include "tools/tool.h"
#include "tools/view.h"

namespace {

struct PlainBytes;
const PlainBytes &Plain();

// One value of a line and the fixed text before it.
struct Piece {
    std::string lit;
    ColumnKind kind;
    const Member *m;
    bool in_slot;  // read from the slot image (items CSV) rather than the record image
};

struct Skeleton {
    bool csv;
    std::vector<Piece> pieces;
    std::string tail;     // after the last value, the line end included
    size_t max_line = 0;  // the longest a line can be
    // Names of codes and bits as they are printed, quoting included.
    std::vector<std::vector<std::string>> code_names;  // by piece: by code
    std::vector<std::vector<std::string>> bit_names;   // by piece: by named bit
    std::vector<std::string> zero_names;               // by piece: the empty set's name
    std::vector<bool> names_quoted;                    // by piece: CSV may need quotes
    // By piece: the named bits as a mask and each name at its bit's position, when every
    // name is of one bit and the table is in bit order (then the set bits are visited
    // alone, in the same order).
    std::vector<uint32_t> named_mask;
    std::vector<std::array<uint8_t, 32>> name_at_bit;
    std::vector<struct Op> ops;         // by piece: how to print it
    std::vector<struct CsvOp> csv_ops;  // CSV: by piece, what the line's loop reads
    const Utf8Glyph *glyphs = nullptr;
    const struct PlainBytes *plain = nullptr;
};

// How one piece is printed, with what it needs at hand: the fixed text inline when short
// (copied as a whole block), the member's offset, width and signedness.
enum OpCode : uint8_t {
    OP_INDEX,
    OP_SLOT,
    OP_INT8,
    OP_INT16,
    OP_INT32,
    OP_NUMBER,
    OP_TEXT,
    OP_NAME,
    OP_NAMES
};
constexpr size_t LIT_INLINE = 24;
// A CSV piece in eight bytes, as the line's loop reads it: where the value is, how it is
// printed, and 1 in lead when a comma goes before it.
struct CsvOp {
    uint32_t off;
    OpCode op;
    uint8_t width;
    uint8_t in_slot;
    uint8_t lead;
};
struct Op {
    char lit[LIT_INLINE];
    uint32_t lit_len;  // > LIT_INLINE: the piece's lit string holds it
    OpCode op;
    uint8_t width;
    bool in_slot;
    uint32_t off;
    const Member *m;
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

std::string Trimmed(const char *name) {
    std::string s = name;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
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
        sk.pieces.push_back({lit, c.kind, c.m, false});
        lit.clear();
    }
    while (open.size() > 1) {
        lit += open.back().array ? ']' : '}';
        open.pop_back();
    }
    sk.tail = lit + "}\n";
}

Skeleton Build(const View &v, bool csv) {
    Skeleton sk;
    sk.csv = csv;
    if (csv) {
        for (size_t i = 0; i < v.cols.size(); i++) {
            const Column &c = v.cols[i];
            bool in_slot = v.per_slot && c.kind != COL_INDEX && c.key != "owner";
            sk.pieces.push_back({i ? "," : "", c.kind, c.m, in_slot});
        }
        sk.tail = "\r\n";
    } else {
        JsonPieces(v, sk);
    }
    sk.code_names.resize(sk.pieces.size());
    sk.bit_names.resize(sk.pieces.size());
    sk.zero_names.resize(sk.pieces.size());
    sk.names_quoted.resize(sk.pieces.size());
    sk.named_mask.resize(sk.pieces.size());
    sk.name_at_bit.resize(sk.pieces.size());
    // Glyphs are copied four bytes at a time (8); the rev at the end (",\"rev\":\"...\"").
    sk.max_line = sk.tail.size() + 8 + 10 + REV_DIGITS;
    for (size_t i = 0; i < sk.pieces.size(); i++) {
        const Piece &p = sk.pieces[i];
        size_t most = 24;
        if (p.kind == COL_MEMBER && p.m->kind == MEMBER_TEXT) most = 3u * p.m->width + 2;
        if (p.kind == COL_NAME) {
            for (int k = 0; k < p.m->ncodes; k++) {
                std::string s;
                if (csv)
                    CsvField(s, Trimmed(p.m->codes[k]));
                else
                    JsonQuote(s, Trimmed(p.m->codes[k]));
                most = std::max(most, s.size());
                sk.code_names[i].push_back(s);
            }
        }
        if (p.kind == COL_NAMES) {
            most = 2 + (p.m->zero_name ? std::strlen(p.m->zero_name) + 3 : 0);
            if (p.m->zero_name) {
                if (csv)
                    sk.zero_names[i] = p.m->zero_name;
                else
                    JsonQuote(sk.zero_names[i], p.m->zero_name);
            }
            auto quoted = [](const std::string &n) {
                std::string q;
                CsvField(q, n);
                return q != n || n.find('|') != std::string::npos;
            };
            sk.names_quoted[i] = csv && p.m->zero_name && quoted(p.m->zero_name);
            for (int k = 0; k < p.m->nbits; k++) {
                std::string s;
                if (csv) {
                    s = p.m->bits[k].name;
                    if (quoted(s)) sk.names_quoted[i] = true;
                } else
                    JsonQuote(s, p.m->bits[k].name);
                most += s.size() + 3;
                sk.bit_names[i].push_back(s);
            }
            most *= 2;  // CSV quoting may double quotes
            uint32_t mask = 0;
            bool plain = true;
            for (int k = 0; k < p.m->nbits; k++) {
                const uint32_t b = static_cast<uint32_t>(p.m->bits[k].bit);
                if (std::popcount(b) != 1 || b <= mask) plain = false;
                if (plain) sk.name_at_bit[i][std::countr_zero(b)] = static_cast<uint8_t>(k);
                mask |= b;
            }
            sk.named_mask[i] = plain ? mask : 0;
        }
        sk.max_line += p.lit.size() + most + LIT_INLINE;
        Op op{};
        op.lit_len = static_cast<uint32_t>(p.lit.size());
        std::memcpy(op.lit, p.lit.data(), std::min(p.lit.size(), LIT_INLINE));
        op.op = p.kind == COL_INDEX        ? OP_INDEX
                : p.kind == COL_SLOT       ? OP_SLOT
                : p.kind == COL_NAME       ? OP_NAME
                : p.kind == COL_NAMES      ? OP_NAMES
                : p.m->kind == MEMBER_TEXT ? OP_TEXT
                                           : OP_NUMBER;
        if (op.op == OP_NUMBER && p.m->is_signed)
            op.op = p.m->width == 1 ? OP_INT8 : p.m->width == 2 ? OP_INT16 : OP_INT32;
        if (p.m) {
            op.width = p.m->width;
            op.m = p.m;
            op.off = p.m->off;
        }
        op.in_slot = p.in_slot;
        sk.ops.push_back(op);
        sk.csv_ops.push_back({op.off, op.op, op.width, op.in_slot, static_cast<uint8_t>(i > 0)});
    }
    sk.glyphs = Cp437Glyphs();
    sk.plain = &Plain();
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

// By byte: true when its glyph is the byte itself and CSV needs no quotes for it (csv
// true), or JSON no escape; NUL is not plain, as it ends a text. Wide is true when the
// plain bytes are exactly printable ASCII less two (',' and '"' for CSV, '"' and '\\'
// for JSON), so that eight bytes at a time can be tested by arithmetic.
struct PlainBytes {
    bool csv[256], json[256];
    bool wide;
};
const PlainBytes &Plain() {
    static const PlainBytes p = [] {
        PlainBytes b{};
        const Utf8Glyph *g = Cp437Glyphs();
        b.wide = std::endian::native == std::endian::little;
        for (int c = 1; c < 256; c++) {
            const bool self = g[c].n == 1 && static_cast<unsigned char>(g[c].b[0]) == c;
            b.csv[c] = self && c != ',' && c != '"';
            b.json[c] = self && c != '"' && c != '\\';
            const bool ascii = c >= 0x20 && c < 0x7F;
            if (b.csv[c] != (ascii && c != ',' && c != '"') ||
                b.json[c] != (ascii && c != '"' && c != '\\'))
                b.wide = false;
        }
        return b;
    }();
    return p;
}

// Per byte of eight, exactly: the high bit set where the byte is at least n (n at most
// 128; bytes of 128 and more count as at least n), or where it equals c.
constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL, HIGH = 0x8080808080808080ULL,
                   ONES = 0x0101010101010101ULL;
[[gnu::always_inline]] inline uint64_t AtLeast(uint64_t x, unsigned n) {
    return (((x & LOW7) + (0x80 - n) * ONES) | x) & HIGH;
}
[[gnu::always_inline]] inline uint64_t Equal(uint64_t x, unsigned c) {
    const uint64_t y = x ^ (c * ONES);
    return ~(((y & LOW7) + LOW7) | y) & HIGH;
}

// The length of a text of at most w bytes, and whether all of its bytes are plain. With
// wide, eight bytes at a time are tested; the bytes are copied to o as they stand (o has
// room for w bytes). Q1 and Q2 are the printable bytes that are not plain.
template <unsigned Q1, unsigned Q2>
[[gnu::always_inline]] inline int PlainLength(const unsigned char *t, int w, const bool *plain,
                                              bool wide, char *o, bool &all) {
    int n = 0;
    bool ok = true;
    if (wide) {
        for (; n + 8 <= w; n += 8) {
            uint64_t x;
            std::memcpy(&x, t + n, 8);
            std::memcpy(o + n, &x, 8);
            const uint64_t odd =
                (~AtLeast(x, 0x20) | AtLeast(x, 0x7F) | Equal(x, Q1) | Equal(x, Q2)) & HIGH;
            if (const uint64_t end = Equal(x, 0)) {
                // Bytes from the first NUL on do not count.
                all = ok && (odd & ((end & (0 - end)) - 1)) == 0;
                return n + std::countr_zero(end) / 8;
            }
            ok &= odd == 0;
        }
    }
    for (; n < w && t[n]; n++) {
        o[n] = static_cast<char>(t[n]);
        ok &= plain[t[n]];
    }
    all = ok;
    return n;
}

char *JsonText(char *o, const unsigned char *t, int w, const Utf8Glyph *glyphs,
               const PlainBytes &plain) {
    bool all;
    const int len = PlainLength<'"', '\\'>(t, w, plain.json, plain.wide, o + 1, all);
    if (all) {  // the usual text: copied as it stands
        *o = '"';
        o += 1 + len;
        *o++ = '"';
        return o;
    }
    *o++ = '"';
    for (int i = 0; i < w && t[i]; i++) {
        const unsigned char c = t[i];
        if (c == '"' || c == '\\') {
            *o++ = '\\';
            *o++ = static_cast<char>(c);
            continue;
        }
        std::memcpy(o, glyphs[c].b, 4);
        o += glyphs[c].n;
    }
    *o++ = '"';
    return o;
}

char *CsvText(char *o, const unsigned char *t, int w, const Utf8Glyph *glyphs,
              const PlainBytes &plain) {
    bool all;
    const int len = PlainLength<',', '"'>(t, w, plain.csv, plain.wide, o, all);
    if (all && (len == 0 || (t[0] != ' ' && t[len - 1] != ' ')))
        return o + len;  // the usual text: no quotes, as it stands, already copied
    int n = 0;
    bool quote = false;
    for (; n < w && t[n]; n++)
        if (t[n] == ',' || t[n] == '"') quote = true;
    if (n > 0 && (t[0] == ' ' || t[n - 1] == ' ')) quote = true;
    if (quote) *o++ = '"';
    for (int i = 0; i < n; i++) {
        const unsigned char c = t[i];
        if (c == '"') *o++ = '"';
        std::memcpy(o, glyphs[c].b, 4);
        o += glyphs[c].n;
    }
    if (quote) *o++ = '"';
    return o;
}

// The name of a code member's value, or for JSON null when it has none.
template <bool Csv>
inline char *CodeName(const Skeleton &sk, size_t i, char *o, const unsigned char *base) {
    const Member &m = *sk.ops[i].m;
    const int64_t v = MemberGet(m, base);
    if (v >= 0 && v < m.ncodes) {
        const std::string &s = sk.code_names[i][static_cast<size_t>(v)];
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
inline char *BitNames(const Skeleton &sk, size_t i, char *o, const unsigned char *base) {
    const Member &m = *sk.ops[i].m;
    const int64_t v = MemberGet(m, base);
    const std::vector<std::string> &names = sk.bit_names[i];
    char *start = o;
    if (!Csv) *o++ = '[';
    bool first = true;
    auto put = [&](const std::string &s) {
        if (!first) *o++ = Csv ? '|' : ',';
        first = false;
        std::memcpy(o, s.data(), s.size());
        o += s.size();
    };
    if (v == 0 && m.zero_name) put(sk.zero_names[i]);
    if (sk.named_mask[i]) {
        for (uint32_t x = static_cast<uint32_t>(v) & sk.named_mask[i]; x; x &= x - 1)
            put(names[sk.name_at_bit[i][std::countr_zero(x)]]);
    } else {
        for (int k = 0; k < m.nbits; k++)
            if (v & m.bits[k].bit) put(names[static_cast<size_t>(k)]);
    }
    if (!Csv) {
        *o++ = ']';
    } else if (sk.names_quoted[i]) {
        // Only a table whose names hold commas, quotes or blanks at their ends needs the
        // joined list quoted; the game's tables do not.
        std::string q;
        CsvField(q, std::string(start, o));
        std::memcpy(start, q.data(), q.size());
        o = start + q.size();
    }
    return o;
}

// Writes one JSON line of a record at o; returns the end.
char *JsonLine(const Skeleton &sk, char *o, int64_t index, const unsigned char *rec) {
    const Utf8Glyph *glyphs = sk.glyphs;
    const PlainBytes &plain = *sk.plain;
    const size_t n = sk.ops.size();
    const Op *ops = sk.ops.data();
    for (size_t i = 0; i < n; i++) {
        const Op &op = ops[i];
        // What the value needs is read before the first store through o, which could alias
        // the skeleton as far as the compiler knows.
        const uint32_t lit_len = op.lit_len;
        const OpCode code = op.op;
        const unsigned char *img = rec + op.off;
        if (lit_len <= LIT_INLINE) {
            std::memcpy(o, op.lit, LIT_INLINE);
        } else {
            const Piece &p = sk.pieces[i];
            std::memcpy(o, p.lit.data(), p.lit.size());
        }
        o += lit_len;
        switch (code) {
            case OP_INDEX: o = Number(o, index); break;
            case OP_SLOT: break;  // only in items CSV
            case OP_INT8: o = Signed(o, static_cast<int8_t>(img[0])); break;
            case OP_INT16:
                o = Signed(o, static_cast<int16_t>(static_cast<uint16_t>(img[0] | (img[1] << 8))));
                break;
            case OP_INT32:
                o = Signed(o, static_cast<int32_t>(static_cast<uint32_t>(img[0]) |
                                                   (static_cast<uint32_t>(img[1]) << 8) |
                                                   (static_cast<uint32_t>(img[2]) << 16) |
                                                   (static_cast<uint32_t>(img[3]) << 24)));
                break;
            case OP_NUMBER: o = Number(o, MemberGet(*op.m, rec)); break;
            case OP_TEXT: o = JsonText(o, img, op.width, glyphs, plain); break;
            case OP_NAME: o = CodeName<false>(sk, i, o, rec); break;
            case OP_NAMES: o = BitNames<false>(sk, i, o, rec); break;
        }
    }
    std::memcpy(o, sk.tail.data(), sk.tail.size());
    return o + sk.tail.size();
}

// A CSV piece other than a number of one, two or four bytes, with the comma before it,
// kept out of the line's loop so that the loop keeps what it needs in registers.
[[gnu::noinline]] char *CsvPiece(const Skeleton &sk, size_t i, char *o, int64_t index, int slot,
                                 const unsigned char *base) {
    const CsvOp op = sk.csv_ops[i];
    *o = ',';
    o += op.lead;
    switch (op.op) {
        case OP_INDEX: return Number(o, index);
        case OP_SLOT: return Number(o, slot);
        case OP_TEXT: return CsvText(o, base + op.off, op.width, sk.glyphs, *sk.plain);
        case OP_NAME: return CodeName<true>(sk, i, o, base);
        case OP_NAMES: return BitNames<true>(sk, i, o, base);
        default: return Number(o, MemberGet(*sk.ops[i].m, base));
    }
}

// Writes one CSV line of a record (and, for items CSV, one of its slots) at o; returns
// the end. A CSV line's fixed text is at most a comma.
char *CsvLine(const Skeleton &sk, char *o, int64_t index, int slot, const unsigned char *rec,
              const unsigned char *slot_img) {
    const unsigned char *const bases[2] = {rec, slot_img};
    const CsvOp *ops = sk.csv_ops.data();
    const size_t n = sk.csv_ops.size();
    for (size_t i = 0; i < n; i++) {
        const CsvOp op = ops[i];
        const unsigned char *base = bases[op.in_slot];
        const unsigned char *img = base + op.off;
        int32_t v;
        switch (op.op) {
            case OP_INT8: v = static_cast<int8_t>(img[0]); break;
            case OP_INT16:
                v = static_cast<int16_t>(static_cast<uint16_t>(img[0] | (img[1] << 8)));
                break;
            case OP_INT32:
                v = static_cast<int32_t>(
                    static_cast<uint32_t>(img[0]) | (static_cast<uint32_t>(img[1]) << 8) |
                    (static_cast<uint32_t>(img[2]) << 16) | (static_cast<uint32_t>(img[3]) << 24));
                break;
            default: o = CsvPiece(sk, i, o, index, slot, base); continue;
        }
        *o = ',';
        o = Signed(o + op.lead, v);
    }
    std::memcpy(o, sk.tail.data(), sk.tail.size());
    return o + sk.tail.size();
}

}  // namespace

std::string ShownPath(const DbFile &f, const char *game, const char *dir) {
    std::string p =
        f.path[0] ? f.path : (dir && *dir ? std::string(dir) + "/" : std::string()) + game;
    for (char &c : p)
        if (c == '\\') c = '/';
    if (p.rfind("./", 0) == 0) p.erase(0, 2);
    return p;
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

// The skeleton of one view, built once.
static const Skeleton &SkeletonOf(RecordType t, bool csv) {
    static const Skeleton sks[3][2] = {
        {Build(ViewOf(REC_USERS, false), false), Build(ViewOf(REC_USERS, true), true)},
        {Build(ViewOf(REC_ITEMS, false), false), Build(ViewOf(REC_ITEMS, true), true)},
        {Build(ViewOf(REC_BANK, false), false), Build(ViewOf(REC_BANK, true), true)},
    };
    return sks[t][csv ? 1 : 0];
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

// Writes the line of a record, or for items CSV its 19 slot lines, at o; returns the end.
static char *Lines(const Skeleton &sk, bool per_slot, char *o, int64_t index,
                   const unsigned char *img, size_t size) {
    char rev[REV_DIGITS];
    RecordRev(img, size, rev);
    if (!sk.csv) return WithRev(sk, JsonLine(sk, o, index, img), rev);
    if (!per_slot) return WithRev(sk, CsvLine(sk, o, index, 0, img, img), rev);
    for (int s = 0; s < OBJ_SLOTS; s++)
        o = WithRev(
            sk,
            CsvLine(sk, o, index, s, img, img + SLOT_BASE + SLOT_SIZE * static_cast<uint32_t>(s)),
            rev);
    return o;
}

size_t DumpRecord(RecordType t, bool csv, int64_t index, const unsigned char *img,
                  std::string &out) {
    const Skeleton &sk = SkeletonOf(t, csv);
    const bool per_slot = t == REC_ITEMS && csv;
    // One scratch buffer of the longest a record's lines can be, so that nothing is
    // cleared or allocated per record.
    static std::vector<char> scratch;
    const size_t most = sk.max_line * (per_slot ? OBJ_SLOTS : 1);
    if (scratch.size() < most) scratch.resize(most);
    const size_t n = static_cast<size_t>(
        Lines(sk, per_slot, scratch.data(), index, img, MembersOf(t).recsize) - scratch.data());
    out.append(scratch.data(), n);
    return n;
}

int DumpFile(RecordType t, const char *dir, bool csv) {
    const MemberTable &table = MembersOf(t);
    const char *game = table.game_path;
    const int64_t size = static_cast<int64_t>(table.recsize);
    DbFile f;
    int rc = DbOpenReadOnly(f, game, size, dir);
    std::string file = ShownPath(f, game, dir);
    int64_t count = 0;
    if (rc == DB_OK) rc = DbCount(f, count);
    if (rc != DB_OK) {
        std::fprintf(stderr, "qeltool: dump: %s: %s\n", file.c_str(), DbMessage(rc, f.err));
        DbClose(f);
        return EXIT_TROUBLE;
    }
    const Skeleton &sk = SkeletonOf(t, csv);
    const bool per_slot = t == REC_ITEMS && csv;
    const size_t record_max = sk.max_line * (per_slot ? OBJ_SLOTS : 1);
    // The runs' lines are written from their own buffers; this one holds the header and
    // short runs, so it is kept small (the vector clears all of it when made).
    OutBuf out(1, (64 << 10) + record_max);
    if (csv) out.Put(CsvHeader(ViewOf(t, true)));
    // The records are read and formatted in rounds. A large file's round is split into
    // runs of records, each read and formatted into buffers of its own while the jobs work
    // on the others; the runs' lines then go out in file order, so the output is the same
    // as from one job. There are four runs a job of about 512 KiB of records each, and
    // each job takes the next run not yet taken until none is left, so that a job that
    // falls behind holds up the round by one short run at the most. With one job a round
    // is one run of about 2 MiB of records.
    const int jobs = count * size >= (16 << 20) ? JobCount() : 1;
    const int nruns = jobs > 1 ? 4 * jobs : 1;
    const int64_t per = std::max<int64_t>(1, (jobs > 1 ? (512 << 10) : (2 << 20)) / size);
    struct Run {
        // Room for the longest lines possible: allocated, never cleared, so only the
        // pages the lines reach are ever touched.
        std::unique_ptr<unsigned char[]> in;
        std::unique_ptr<char[]> text;
        size_t room = 0, used = 0;
        int64_t want = 0, got = 0;
        int rc = DB_OK, err = 0;
    };
    std::vector<Run> runs(static_cast<size_t>(nruns));
    for (int64_t k = 0; k < count;) {
        std::atomic<int> next{0};
        auto run = [&](int j) {
            Run &r = runs[static_cast<size_t>(j)];
            const int64_t first = k + j * per;
            r.used = 0;
            r.got = 0;
            r.want = first < count ? std::min(per, count - first) : 0;
            r.rc = DB_OK;
            if (r.want == 0) return;
            const size_t n = static_cast<size_t>(r.want);
            if (r.room < n) {
                r.in.reset(new unsigned char[n * static_cast<size_t>(size)]);
                r.text.reset(new char[n * record_max]);
                r.room = n;
            }
            DbFile fj = f;  // the same descriptor; failures are noted apart
            r.rc = DbReadRange(fj, first, r.want, r.in.get(), r.got);
            r.err = fj.err;
            char *o = r.text.get();
            for (int64_t i = 0; i < r.got; i++)
                o = Lines(sk, per_slot, o, first + i, r.in.get() + i * size,
                          static_cast<size_t>(size));
            r.used = static_cast<size_t>(o - r.text.get());
        };
        RunJobs(jobs, [&](int) {
            for (int j; (j = next.fetch_add(1)) < nruns;) run(j);
        });
        for (const Run &r : runs) {
            if (r.want == 0) break;
            out.Send(r.text.get(), r.used);
            k += r.got;
            if (r.rc != DB_OK || r.got == 0) {
                out.Flush();
                f.err = r.err;
                std::fprintf(stderr, "qeltool: dump: %s: %s\n", file.c_str(),
                             DbMessage(r.rc != DB_OK ? r.rc : DB_SHORT_READ, f.err));
                DbClose(f);
                return EXIT_TROUBLE;
            }
            if (r.got < r.want) break;  // the next round goes on from the first not read
        }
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
