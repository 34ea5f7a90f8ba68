// The language of conditions and orders: member names resolved against the member tables
// of a scope's kinds (dotted names, unique last parts, slot members of any slot, a joined
// kind's members under its prefix), values
// read by the member's kind, and the tests and keys the lists and dump apply to records.
#include "data/filter.h"

#include <algorithm>
#include <cstring>

#include "data/members.h"
#include "data/names.h"
#include "data/number.h"

const unsigned char *FoldTable() {
    static unsigned char table[256];
    static const bool made = [] {
        for (int c = 0; c < 256; c++) table[c] = FoldLetter(static_cast<unsigned char>(c));
        return true;
    }();
    (void)made;
    return table;
}

namespace {

std::string Lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Folded(const std::string &s) {
    const unsigned char *fold = FoldTable();
    std::string out = s;
    for (char &c : out) c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
    return out;
}

std::string Quote(const std::string &s) { return "\"" + s + "\""; }

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits between word a and word b (b taken in lower case), a swap of neighbours counting
// as one; bound + 1 as soon as every entry of a row of the table is past bound, since the
// words are then further apart than it. Three rows of the table are kept, in room kept
// from call to call: the swap looks two rows back.
size_t Distance(const std::string &a, const std::string &b, size_t bound) {
    const size_t n = a.size(), m = b.size();
    thread_local std::vector<size_t> rows;
    rows.assign(3 * (m + 1), 0);
    size_t *back = rows.data(), *prev = back + m + 1, *cur = prev + m + 1;
    for (size_t j = 0; j <= m; j++) prev[j] = j;
    for (size_t i = 1; i <= n; i++) {
        cur[0] = i;
        size_t least = i;
        for (size_t j = 1; j <= m; j++) {
            const char bj = LowerChar(b[j - 1]);
            const size_t cost = a[i - 1] == bj ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == LowerChar(b[j - 2]) && a[i - 2] == bj)
                cur[j] = std::min(cur[j], back[j - 2] + 1);
            least = std::min(least, cur[j]);
        }
        if (least > bound) return bound + 1;
        size_t *const spare = back;
        back = prev;
        prev = cur;
        cur = spare;
    }
    return prev[m];
}

// The word of words nearest to w when it is close enough to be a slip of the keyboard,
// or "". w itself (in any case) is never offered: it was just refused, and "nearest is"
// the same name would send the operator round in a circle.
std::string Nearest(const std::string &w, const std::vector<std::string> &words) {
    const std::string lw = Lower(w);
    const size_t limit = lw.size() <= 3 ? 1 : lw.size() <= 6 ? 2 : 3;
    const std::string *best = nullptr;
    size_t best_d = limit + 1;
    for (const std::string &cand : words) {
        if (cand.size() == lw.size() && Lower(cand) == lw) continue;
        // Words whose lengths differ by more than the limit are further apart than it.
        const size_t gap =
            cand.size() > lw.size() ? cand.size() - lw.size() : lw.size() - cand.size();
        if (gap >= best_d) continue;
        const size_t d = Distance(lw, cand, best_d - 1);
        if (d < best_d) {
            best_d = d;
            best = &cand;
        }
    }
    return best != nullptr ? *best : std::string();
}

// The prefix a kind's members are named by from another kind's records ("" for none).
std::string Prefix(const RecordKind &k) { return k.prefix != nullptr ? k.prefix : ""; }

std::string LastPart(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool EndsWithPart(const std::string &name, const std::string &tail) {
    return name.size() > tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
           name[name.size() - tail.size() - 1] == '.';
}

// Resolution of a name within one table: 1 found, 0 none, -1 more than one (why says which).
int FindIn(const MemberTable &t, const std::string &n, const std::string &shown, const Member *&out,
           std::string &why, const std::string &prefix = "") {
    if (const Member *m = FindMember(t, n)) {
        out = m;
        return 1;
    }
    std::vector<const Member *> found;
    for (const Member &m : t.members)
        if (EndsWithPart(m.name, n)) found.push_back(&m);
    if (found.size() == 1) {
        out = found[0];
        return 1;
    }
    if (found.empty()) return 0;
    why = Quote(shown) + " is more than one member: " + prefix + found[0]->name + ", " + prefix +
          found[1]->name + (found.size() > 2 ? ", ..." : "") + ".";
    return -1;
}

// The names a member may be given by in scope, for the nearest-name hint; slot members
// with the slot number of slot ("so.3.", "so.0." when none was given).
std::vector<std::string> Spellings(FilterScope scope, const std::string &slot) {
    std::vector<std::string> out;
    auto add = [&out](const MemberTable &t, const std::string &prefix) {
        for (const Member &m : t.members) {
            out.push_back(prefix + m.name);
            // "0" of "h_t.0" is no name anyone means.
            const std::string last = LastPart(m.name);
            if (last[0] < '0' || last[0] > '9') out.push_back(prefix + last);
        }
    };
    const RecordKind &k = *scope.kind;
    if (k.slots != nullptr) {
        add(*k.slots->slot, "");
        add(*k.slots->slot, slot);
    } else {
        add(*k.members, "");
    }
    if (scope.joined != nullptr) add(*scope.joined->members, Prefix(*scope.joined));
    return out;
}

// "so[3].cost" and "SO.3.Cost" as the tables spell them: "so.3.cost".
std::string Dotted(const std::string &name) { return DottedName(Lower(name)); }

bool Resolve(FilterScope scope, const std::string &written, MemberRef &ref, std::string &why) {
    std::string n = Dotted(written);
    const Member *m = nullptr;
    int r = 0;
    ref = MemberRef{};
    const RecordKind &k = *scope.kind;
    const SlotRows *slots = k.slots;
    const std::string joined = scope.joined != nullptr ? Prefix(*scope.joined) : "";
    if (scope.joined != nullptr && !joined.empty() && n.rfind(joined, 0) == 0) {
        r = FindIn(*scope.joined->members, n.substr(joined.size()), written, m, why, joined);
        ref.joined = scope.joined;
    } else {
        const std::string own = Prefix(k);
        if (!own.empty() && n.rfind(own, 0) == 0) n = n.substr(own.size());
        if (slots != nullptr && n.rfind(slots->prefix, 0) != 0) {
            // A slot member without a slot number: any of the slots. The record's own
            // members are not reached this way; "name" is an item's name here.
            r = FindIn(*slots->slot, n, written, m, why);
            ref.slots = slots;
        } else {
            r = FindIn(*k.members, n, written, m, why);
        }
    }
    if (r < 0) return false;
    if (r == 0) {
        why = "No member " + Quote(written) + " in these records";
        // The slot number written, kept in the names offered.
        std::string slot;
        if (slots != nullptr) {
            const std::string &p = slots->prefix;
            const size_t at = p.size();
            slot = p + "0.";
            const size_t digits = n.rfind(p, 0) == 0 ? n.find_first_not_of("0123456789", at) : 0;
            if (digits > at && digits != std::string::npos && n[digits] == '.') {
                slot = n.substr(0, digits + 1);
                // A slot past the last: no spelling of the member would help.
                if (digits - at > 2 || std::stoi(n.substr(at, digits - at)) >= slots->count) {
                    why += "; the slots are " + p + "0 to " + p + std::to_string(slots->count - 1) +
                           ".";
                    return false;
                }
            }
        }
        const std::string near = Nearest(n, Spellings(scope, slot));
        why += near.empty() ? "." : "; nearest is " + Quote(near) + ".";
        return false;
    }
    ref.m = m;
    return true;
}

// A decimal number with an optional minus sign and nothing else; false when it is none
// or does not fit 64 bits.
bool Decimal(const std::string &s, int64_t &v) {
    if (!s.empty() && s[0] == '+') return false;
    const NumberRead r = ReadNumber(s.c_str());
    if (!r.digits || !r.fits || r.end != s.c_str() + s.size()) return false;
    v = r.value;
    return true;
}

std::string Trimmed(const char *name) {
    std::string s = name;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The value of one alternative for a number, code or bit member.
bool Value(const Member &m, const std::string &written, const std::string &alt, int64_t &v,
           std::string &why) {
    const std::string what = LastPart(m.name);
    if (m.kind == MEMBER_CODE || m.kind == MEMBER_BITS) {
        if (m.kind == MEMBER_CODE ? MemberCodeByName(m, alt, v) : MemberBitByName(m, alt, v))
            return true;
        if (!Decimal(alt, v)) {
            // The names it might have meant, for the nearest-name hint.
            std::vector<std::string> names;
            for (int k = 0; k < m.ncodes; k++)
                if (!Trimmed(m.codes[k]).empty()) names.push_back(Trimmed(m.codes[k]));
            for (int k = 0; k < m.nbits; k++) names.push_back(m.bits[k].name);
            if (m.zero_name != nullptr) names.push_back(m.zero_name);
            why = "No " + what + " named " + Quote(alt);
            const std::string near = Nearest(alt, names);
            why += near.empty() ? "." : "; nearest is " + Quote(near) + ".";
            return false;
        }
    } else if (!Decimal(alt, v)) {
        why = Quote(alt) + " is not a number, which " + Quote(written) + " holds.";
        return false;
    }
    const int64_t lo = m.kind == MEMBER_BITS ? 0 : MemberMin(m);
    const int64_t hi =
        m.kind == MEMBER_BITS ? int64_t{UINT32_MAX} >> (32 - 8 * m.width) : MemberMax(m);
    if (v < lo || v > hi) {
        why = Quote(written) + " cannot hold " + alt + " (" + std::to_string(lo) + " to " +
              std::to_string(hi) + ").";
        return false;
    }
    return true;
}

const char *OpsOf(MemberKind k) {
    switch (k) {
        case MEMBER_TEXT: return "a text: use = != or ~";
        case MEMBER_BITS: return "a set of bits: use ~ (has every bit) or !~ (has none)";
        case MEMBER_CODE: return "a code: use = != < <= > or >=";
        case MEMBER_NUMBER: break;
    }
    return "a number: use = != < <= > or >=";
}

bool OpFits(MemberKind k, CondOp op) {
    switch (k) {
        case MEMBER_TEXT: return op == COND_EQ || op == COND_NE || op == COND_HAS;
        case MEMBER_BITS: return op == COND_HAS || op == COND_HASNT;
        case MEMBER_NUMBER:
        case MEMBER_CODE: break;
    }
    return op != COND_HAS && op != COND_HASNT;
}

// Splits the value part into its alternatives: pieces joined by '|', each bare or in
// double quotes.
bool Alternatives(const std::string &v, std::vector<std::string> &alts, std::string &why) {
    size_t i = 0;
    for (;;) {
        std::string alt;
        if (i < v.size() && v[i] == '"') {
            const size_t end = v.find('"', i + 1);
            if (end == std::string::npos) {
                why = "A double quote is not closed: " + v + ".";
                return false;
            }
            alt = v.substr(i + 1, end - i - 1);
            i = end + 1;
            if (i < v.size() && v[i] != '|') {
                why = "Put '|' between the alternatives of " + v + ".";
                return false;
            }
        } else {
            const size_t end = v.find('|', i);
            alt = v.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? v.size() : end;
            if (alt.empty() || alt.find('"') != std::string::npos) {
                why = alt.empty() ? "A value is missing in " + Quote(v) + "."
                                  : "Quote a whole value, not part of it: " + v + ".";
                return false;
            }
        }
        alts.push_back(alt);
        if (i >= v.size()) return true;
        i++;  // the '|'
    }
}

bool ParseCondition(FilterScope scope, const std::string &cond, Condition &c, std::string &why) {
    const size_t at = cond.find_first_of("=!<>~");
    if (at == std::string::npos || at == 0) {
        why = at == 0 ? "A member name is missing before " + cond + "."
                      : Quote(cond) + " has no operator (= != < <= > >= ~ !~).";
        return false;
    }
    const std::string name = cond.substr(0, at);
    static constexpr struct {
        const char *text;
        CondOp op;
    } ops[] = {{"!=", COND_NE}, {"!~", COND_HASNT}, {"<=", COND_LE}, {">=", COND_GE},
               {"=", COND_EQ},  {"<", COND_LT},     {">", COND_GT},  {"~", COND_HAS}};
    size_t oplen = 0;
    for (const auto &o : ops) {
        const size_t n = std::strlen(o.text);
        if (cond.compare(at, n, o.text) == 0) {
            c.op = o.op;
            oplen = n;
            break;
        }
    }
    if (oplen == 0) {
        why = Quote(cond) + " has no operator (= != < <= > >= ~ !~).";
        return false;
    }
    if (!Resolve(scope, name, c.ref, why)) return false;
    const Member &m = *c.ref.m;
    if (!OpFits(m.kind, c.op)) {
        why = Quote(name) + " is " + OpsOf(m.kind) + ".";
        return false;
    }
    const std::string value = cond.substr(at + oplen);
    if (value.empty()) {
        why = "A value is missing after " + cond + ".";
        return false;
    }
    std::vector<std::string> alts;
    if (!Alternatives(value, alts, why)) return false;
    for (const std::string &alt : alts) {
        if (m.kind == MEMBER_TEXT) {
            c.texts.push_back(Folded(alt));
            continue;
        }
        int64_t v = 0;
        if (!Value(m, name, alt, v, why)) return false;
        if (m.kind == MEMBER_BITS)
            c.bits |= static_cast<uint32_t>(v);
        else
            c.nums.push_back(v);
    }
    return true;
}

// Splits a filter into its conditions at blanks outside double quotes.
bool Conditions(const std::string &text, std::vector<std::string> &out, std::string &why) {
    std::string cur;
    bool quoted = false;
    for (char ch : text) {
        if (ch == '"') quoted = !quoted;
        if (ch == ' ' && !quoted) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (quoted) {
        why = "A double quote is not closed: " + cur + ".";
        return false;
    }
    if (!cur.empty()) out.push_back(cur);
    return true;
}

// The folded text of a text member (up to its NUL) into buf; its length.
size_t FoldedText(const Member &m, const unsigned char *img, unsigned char *buf) {
    const unsigned char *fold = FoldTable();
    const unsigned char *p = img + m.off;
    size_t n = 0;
    while (n < m.width && p[n] != 0) {
        buf[n] = fold[p[n]];
        n++;
    }
    return n;
}

bool Contains(const unsigned char *t, size_t n, const std::string &pat) {
    if (pat.size() > n) return false;
    if (pat.empty()) return true;
    for (size_t at = 0; at + pat.size() <= n; at++)
        if (std::memcmp(t + at, pat.data(), pat.size()) == 0) return true;
    return false;
}

bool HoldsAt(const Condition &c, const unsigned char *img) {
    const Member &m = *c.ref.m;
    if (m.kind == MEMBER_TEXT) {
        unsigned char buf[256];
        const size_t n = FoldedText(m, img, buf);
        auto same = [&](const std::string &s) {
            return s.size() == n && std::memcmp(buf, s.data(), n) == 0;
        };
        switch (c.op) {
            case COND_EQ: return std::any_of(c.texts.begin(), c.texts.end(), same);
            case COND_NE: return std::none_of(c.texts.begin(), c.texts.end(), same);
            default:
                return std::any_of(c.texts.begin(), c.texts.end(),
                                   [&](const std::string &s) { return Contains(buf, n, s); });
        }
    }
    const int64_t v = MemberGet(m, img);
    if (m.kind == MEMBER_BITS) {
        const uint32_t have = static_cast<uint32_t>(v);
        // Naming only the empty set (Non-Wearable) asks whether no bit at all is set.
        if (c.bits == 0) return c.op == COND_HAS ? have == 0 : have != 0;
        return c.op == COND_HAS ? (have & c.bits) == c.bits : (have & c.bits) == 0;
    }
    switch (c.op) {
        case COND_NE: return std::find(c.nums.begin(), c.nums.end(), v) == c.nums.end();
        case COND_EQ: return std::find(c.nums.begin(), c.nums.end(), v) != c.nums.end();
        default: break;
    }
    for (int64_t x : c.nums) {
        const bool ok = c.op == COND_LT   ? v < x
                        : c.op == COND_LE ? v <= x
                        : c.op == COND_GT ? v > x
                                          : v >= x;
        if (ok) return true;
    }
    return false;
}

const unsigned char *Slot(const SlotRows &rows, const unsigned char *rec, int s) {
    return rec + rows.base + rows.size * static_cast<uint32_t>(s);
}

uint64_t TextPrefix(const Member &m, const unsigned char *img) {
    unsigned char buf[256];
    const size_t n = FoldedText(m, img, buf);
    uint64_t k = 0;
    for (size_t i = 0; i < 8; i++) k = (k << 8) | (i < n ? buf[i] : 0);
    return k;
}

// The ascending key of one member's value, before the direction is applied.
uint64_t RawKey(const Member &m, const unsigned char *img) {
    if (m.kind == MEMBER_TEXT) return TextPrefix(m, img);
    return static_cast<uint64_t>(MemberGet(m, img)) ^ (uint64_t{1} << 63);
}

}  // namespace

bool ParseFilter(FilterScope scope, const std::string &text, Filter &f, std::string &why) {
    std::vector<std::string> parts;
    if (!Conditions(text, parts, why)) return false;
    Filter out;
    for (const std::string &p : parts) {
        Condition c;
        if (!ParseCondition(scope, p, c, why)) return false;
        if (c.ref.joined) out.joined = c.ref.joined;
        out.conds.push_back(std::move(c));
    }
    f = std::move(out);
    return true;
}

bool FilterHolds(const Filter &f, const unsigned char *rec, const unsigned char *joined) {
    for (const Condition &c : f.conds) {
        if (c.ref.joined) {
            if (joined == nullptr || !HoldsAt(c, joined)) return false;
        } else if (const SlotRows *rows = c.ref.slots) {
            bool any = false;
            for (int s = 0; s < rows->count && !any; s++) any = HoldsAt(c, Slot(*rows, rec, s));
            if (!any) return false;
        } else if (!HoldsAt(c, rec)) {
            return false;
        }
    }
    return true;
}

bool ParseSort(FilterScope scope, const std::string &text, SortOrder &o, std::string &why) {
    size_t b = text.find_first_not_of(' ');
    const size_t e = text.find_last_not_of(' ');
    if (b == std::string::npos) {
        why = "A member name is missing.";
        return false;
    }
    std::string name = text.substr(b, e - b + 1);
    SortOrder out;
    if (name[0] == '-' || name[0] == '+') {
        out.descending = name[0] == '-';
        name = name.substr(1);
    }
    if (name.empty() || name.find_first_of(" =!<>~\"") != std::string::npos) {
        why = "Sort by one member name, with '-' before it for largest first.";
        return false;
    }
    if (!Resolve(scope, name, out.ref, why)) return false;
    o = out;
    return true;
}

uint64_t SortKey(const SortOrder &o, const unsigned char *rec, const unsigned char *joined) {
    const Member &m = *o.ref.m;
    uint64_t k = 0;
    if (o.ref.joined) {
        if (joined == nullptr) return UINT64_MAX;
        k = RawKey(m, joined);
    } else if (const SlotRows *rows = o.ref.slots) {
        for (int s = 0; s < rows->count; s++) k = std::max(k, RawKey(m, Slot(*rows, rec, s)));
    } else {
        k = RawKey(m, rec);
    }
    return o.descending ? ~k : k;
}

bool ParseMember(FilterScope scope, const std::string &name, MemberRef &ref, std::string &why) {
    const size_t b = name.find_first_not_of(' ');
    if (b == std::string::npos) {
        why = "A member name is missing.";
        return false;
    }
    const std::string n = name.substr(b, name.find_last_not_of(' ') - b + 1);
    if (n.find_first_of(" =!<>~\"") != std::string::npos) {
        why = Quote(n) + " is not a member name.";
        return false;
    }
    return Resolve(scope, n, ref, why);
}

int MemberValues(const MemberRef &ref, const unsigned char *rec, const unsigned char *joined,
                 int64_t *out) {
    const Member &m = *ref.m;
    if (ref.joined) {
        if (joined == nullptr) return 0;
        out[0] = MemberGet(m, joined);
        return 1;
    }
    const SlotRows *rows = ref.slots;
    if (rows == nullptr) {
        out[0] = MemberGet(m, rec);
        return 1;
    }
    int n = 0;
    for (int s = 0; s < rows->count; s++) {
        const unsigned char *slot = Slot(*rows, rec, s);
        if (!SlotIsEmpty(slot, rows->size)) out[n++] = MemberGet(m, slot);
    }
    return n;
}

bool SortNeedsText(const SortOrder &o) {
    return o.ref.m->kind == MEMBER_TEXT && o.ref.m->width > 8;
}

std::string SortText(const SortOrder &o, const unsigned char *rec, const unsigned char *joined) {
    const Member &m = *o.ref.m;
    unsigned char buf[256];
    if (o.ref.joined) {
        if (joined == nullptr) return {};
        return std::string(reinterpret_cast<char *>(buf), FoldedText(m, joined, buf));
    }
    const SlotRows *rows = o.ref.slots;
    if (rows == nullptr) return std::string(reinterpret_cast<char *>(buf), FoldedText(m, rec, buf));
    std::string best;
    for (int s = 0; s < rows->count; s++) {
        std::string t(reinterpret_cast<char *>(buf), FoldedText(m, Slot(*rows, rec, s), buf));
        if (s == 0 || t > best) best = t;
    }
    return best;
}

unsigned char FoldLetter(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
    if (c < 0x80) return c;
    // Code page 437 from 0x80 to 0xA5: the plain letter of each accented letter, 0 for a
    // byte that stays (the AE ligature folds to its lower case, 0x91).
    // clang-format off
    static constexpr unsigned char plain[0xA6 - 0x80] = {
        'c', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'a', 'a',  // 0x80
        'e', 0,   0x91, 'o', 'o', 'o', 'u', 'u', 'y', 'o', 'u', 0,  0,   0,   0,   0,    // 0x90
        'a', 'i', 'o', 'u', 'n', 'n',                                                    // 0xA0
    };
    // clang-format on
    if (c < 0xA6 && plain[c - 0x80] != 0) return plain[c - 0x80];
    return c;
}
