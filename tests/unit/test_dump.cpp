// qeltool dump's lines against the same lines written the plain way: each value through
// MemberGet, the code page 437 conversion and the JSON and CSV quoting, the JSON nesting
// from the dotted keys, on random records whose texts hold every byte value, backslashes,
// quotes, commas and blanks at their ends.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "data/journal.h"
#include "data/members.h"
#include "data/names.h"
#include "data/save.h"
#include "screen/cp437.h"
#include "tools/dump.h"
#include "tools/kinds.h"
#include "tools/tool.h"
#include "tools/view.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string CsvQuoted(const std::string &s) {
    const bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                       (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

std::string Quoted(const std::string &s, bool csv) {
    if (csv) return CsvQuoted(s);
    std::string q;
    JsonQuote(q, s);
    return q;
}

// One column's value as text.
std::string PlainValue(const Column &c, const unsigned char *base, int64_t index, int slot,
                       bool csv) {
    if (c.kind == COL_INDEX) return std::to_string(index);
    if (c.kind == COL_SLOT) return std::to_string(slot);
    const Member &m = *c.m;
    if (c.kind == COL_MEMBER && m.kind == MEMBER_TEXT) {
        std::string utf8;
        Cp437ToUtf8(reinterpret_cast<const char *>(base + m.off), m.width, utf8);
        return Quoted(utf8, csv);
    }
    const int64_t v = MemberGet(m, base);
    if (c.kind == COL_MEMBER) return std::to_string(v);
    if (c.kind == COL_NAME) {
        if (v < 0 || v >= m.ncodes) return csv ? "" : "null";
        std::string name = m.codes[v];
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return Quoted(name, csv);
    }
    std::vector<std::string> names;
    if (v == 0 && m.zero_name) names.push_back(m.zero_name);
    for (int k = 0; k < m.nbits; k++)
        if (v & m.bits[k].bit) names.push_back(m.bits[k].name);
    std::string list;
    for (const std::string &n : names) {
        if (!list.empty()) list += csv ? "|" : ",";
        list += csv ? n : Quoted(n, false);
    }
    return csv ? CsvQuoted(list) : "[" + list + "]";
}

using Entry = std::pair<std::vector<std::string>, std::string>;  // key parts, value

// The entries [from, to), whose keys agree in their first depth parts, as one JSON object
// or, when their next part is a number, one array.
std::string PlainJson(const std::vector<Entry> &e, size_t from, size_t to, size_t depth) {
    const bool array = IsIndexPart(e[from].first[depth]);
    std::string s = array ? "[" : "{";
    for (size_t i = from; i < to;) {
        const std::string &part = e[i].first[depth];
        size_t j = i + 1;
        while (j < to && e[j].first.size() > depth + 1 && e[j].first[depth] == part) j++;
        if (i > from) s += ',';
        if (!array) s += Quoted(part, false) + ":";
        s += e[i].first.size() == depth + 1 ? e[i].second : PlainJson(e, i, j, depth + 1);
        i = j;
    }
    return s + (array ? "]" : "}");
}

std::vector<std::string> Parts(const std::string &key) {
    std::vector<std::string> parts;
    for (size_t i = 0;;) {
        const size_t j = key.find('.', i);
        parts.push_back(key.substr(i, j == std::string::npos ? j : j - i));
        if (j == std::string::npos) return parts;
        i = j + 1;
    }
}

// What dump prints for one record, written the plain way.
std::string PlainLines(const ToolKind &k, bool csv, int64_t index, const unsigned char *img) {
    const View &v = csv ? k.csv : k.json;
    char digest[REV_DIGITS];
    RecordRev(img, k.members->recsize, digest);
    const std::string rev(digest, REV_DIGITS);
    if (!csv) {
        std::vector<Entry> e;
        for (const Column &c : v.cols)
            e.push_back({Parts(c.key), PlainValue(c, img, index, 0, false)});
        e.push_back({{"rev"}, Quoted(rev, false)});
        return PlainJson(e, 0, e.size(), 0) + "\n";
    }
    std::string out;
    for (int s = 0; s < (v.rows ? OBJ_SLOTS : 1); s++) {
        const unsigned char *slot = v.rows ? img + SLOT_BASE + SLOT_SIZE * s : img;
        for (size_t i = 0; i < v.cols.size(); i++) {
            const Column &c = v.cols[i];
            const bool own = c.kind == COL_INDEX || c.key == "owner";
            if (i) out += ',';
            out += PlainValue(c, own ? img : slot, index, s, true);
        }
        out += "," + rev + "\r\n";
    }
    return out;
}

// A random record image: random bytes, then numbers often small (where dump's table of
// small numbers works) or at the edges of their range, codes often within their tables,
// texts often drawn from the bytes that need care.
Bytes RandomRecord(const ToolKind &k, std::mt19937_64 &rng) {
    const MemberTable &table = *k.members;
    Bytes img(table.recsize);
    for (unsigned char &b : img) b = static_cast<unsigned char>(rng());
    static const unsigned char awkward[] = {'\\', '"', ',', ' ', 0, 'a', 0x7F, 0xFF, 0x01, '\n'};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    auto each = [&](const MemberTable &mt, unsigned char *base) {
        for (const Member &m : mt.members) {
            if (m.kind == MEMBER_TEXT) {
                if (pick(3) == 0)
                    for (int i = 0; i < m.width; i++)
                        base[m.off + i] = awkward[pick(sizeof awkward)];
                continue;
            }
            switch (pick(4)) {
                case 0: MemberSet(m, base, pick(2100) - 1050); break;
                case 1: MemberSet(m, base, pick(2) ? MemberMin(m) : MemberMax(m)); break;
                case 2:
                    if (m.kind == MEMBER_CODE) MemberSet(m, base, pick(m.ncodes + 2) - 1);
                    if (m.kind == MEMBER_BITS) MemberSet(m, base, pick(3) == 0 ? 0 : pick(1 << 16));
                    break;
                default: break;  // the random bytes
            }
        }
    };
    if (k.kind->slots != nullptr) {
        each(ItemMembers(), img.data());  // the owner; then each slot by the slot's members
        for (int s = 0; s < OBJ_SLOTS; s++)
            each(SlotMembers(), img.data() + SLOT_BASE + SLOT_SIZE * s);
    } else {
        each(table, img.data());
    }
    return img;
}

TEST(Dump, LinesAsThePlainWayWritesThem) {
    std::mt19937_64 rng(20);
    const int64_t indices[] = {0,       7,          999,          1000,     999999,
                               1000000, 2147483647, 2147483648LL, 1LL << 40};
    for (const ToolKind &t : Kinds()) {
        for (bool csv : {false, true}) {
            const int n = t.kind->slots != nullptr ? 400 : 3000;
            for (int r = 0; r < n; r++) {
                const Bytes img = RandomRecord(t, rng);
                const int64_t index =
                    r < 9 ? indices[r] : static_cast<int64_t>(rng() % 3000000000ULL);
                std::string got;
                const size_t len = DumpRecord(t, csv, index, img.data(), got);
                const std::string want = PlainLines(t, csv, index, img.data());
                ASSERT_EQ(got, want)
                    << "kind " << t.members->word << (csv ? " CSV" : " JSON") << ", record " << r;
                ASSERT_EQ(len, got.size());
            }
        }
    }
}

}  // namespace
