// The rule tables of scripted changes and the parsing of given values.
#include "tools/rules.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

struct RuleRow {
    const char *name;  // dotted member name (item slots: without "so.N.")
    RuleKind kind;
    int64_t lo, hi;
    const char *also;  // RULE_RANGE: a member that takes the same value; RULE_FOLLOWS:
                       // the member followed
};

// The player form's rules. Every member not listed is one the editor never changes.
// clang-format off
constexpr RuleRow user_rules[] = {
    {"name",             RULE_TEXT,   0, 0,       nullptr},
    {"title",            RULE_TEXT,   0, 0,       nullptr},
    {"data.class",       RULE_RANGE,  1, 5,       nullptr},
    {"data.level",       RULE_RANGE,  1, 126,     nullptr},
    {"data.exp",         RULE_RANGE,  0, 999999,  nullptr},
    {"data.alignment",   RULE_RANGE, -1000, 1000, nullptr},
    {"data.gold",        RULE_RANGE,  0, 8999999, nullptr},
    {"stats.power",      RULE_RANGE,  2, 100,     "temp_stats.power"},
    {"stats.know",       RULE_RANGE,  2, 100,     "temp_stats.know"},
    {"stats.wisdom",     RULE_RANGE,  2, 100,     "temp_stats.wisdom"},
    {"stats.speed",      RULE_RANGE,  2, 100,     "temp_stats.speed"},
    {"stats.agility",    RULE_RANGE,  2, 100,     "temp_stats.agility"},
    {"stats.luck",       RULE_RANGE,  2, 100,     "temp_stats.luck"},
    {"stats.look",       RULE_RANGE,  2, 100,     nullptr},
    {"data.body",        RULE_RANGE,  2, 999,     nullptr},
    {"data.max_body",    RULE_RANGE,  2, 999,     nullptr},
    {"data.mana",        RULE_RANGE,  2, 999,     nullptr},
    {"data.max_mana",    RULE_RANGE,  2, 999,     nullptr},
    {"affected",         RULE_ZERO,   0, 0,       nullptr},
    {"h_t.0",            RULE_RANGE,  2, 400,     nullptr},
    {"h_t.1",            RULE_RANGE,  2, 400,     nullptr},
    {"temp_stats.power",   RULE_FOLLOWS, 0, 0, "stats.power"},
    {"temp_stats.know",    RULE_FOLLOWS, 0, 0, "stats.know"},
    {"temp_stats.wisdom",  RULE_FOLLOWS, 0, 0, "stats.wisdom"},
    {"temp_stats.speed",   RULE_FOLLOWS, 0, 0, "stats.speed"},
    {"temp_stats.agility", RULE_FOLLOWS, 0, 0, "stats.agility"},
    {"temp_stats.luck",    RULE_FOLLOWS, 0, 0, "stats.luck"},
};

// The item form's members: numbers and bit sets in their own range, codes within their
// name tables. item_nr and the owner's name are never changed by the editor.
constexpr int64_t OWN = INT64_MIN;  // lo: the member's own range
constexpr RuleRow slot_rules[] = {
    {"name",               RULE_TEXT,  0,   0, nullptr},
    {"affect_bit",         RULE_RANGE, OWN, 0, nullptr},
    {"spec_flag",          RULE_RANGE, OWN, 0, nullptr},
    {"obj_type",           RULE_RANGE, 0,  23, nullptr},
    {"values.0",           RULE_RANGE, OWN, 0, nullptr},
    {"values.1",           RULE_RANGE, OWN, 0, nullptr},
    {"values.2",           RULE_RANGE, OWN, 0, nullptr},
    {"values.3",           RULE_RANGE, OWN, 0, nullptr},
    {"weight",             RULE_RANGE, OWN, 0, nullptr},
    {"wear_flag",          RULE_RANGE, OWN, 0, nullptr},
    {"cost",               RULE_RANGE, OWN, 0, nullptr},
    {"worn_out",           RULE_RANGE, OWN, 0, nullptr},
    {"affects.0.apply",    RULE_RANGE, 0,  18, nullptr},
    {"affects.0.modifier", RULE_RANGE, OWN, 0, nullptr},
    {"affects.1.apply",    RULE_RANGE, 0,  18, nullptr},
    {"affects.1.modifier", RULE_RANGE, OWN, 0, nullptr},
};

// The bank form's members, each in its own range; combo and date are never changed.
constexpr RuleRow bank_rules[] = {
    {"balance",      RULE_RANGE, OWN, 0, nullptr},
    {"loan",         RULE_RANGE, OWN, 0, nullptr},
    {"life",         RULE_RANGE, OWN, 0, nullptr},
    {"life_level",   RULE_RANGE, OWN, 0, nullptr},
    {"life_s_level", RULE_RANGE, OWN, 0, nullptr},
};
// clang-format on

// The member's name as the rule tables write it: item slot members without "so.N.".
std::string RuleName(RecordType t, const Member &m) {
    if (t != REC_ITEMS) return m.name;
    if (m.name.rfind("so.", 0) != 0) return "";  // the owner's name: not a slot member
    const size_t dot = m.name.find('.', 3);
    return m.name.substr(dot + 1);
}

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

bool ParseNumber(const std::string &s, int64_t &v, bool hex_too) {
    const char *p = s.c_str();
    while (*p == ' ') p++;
    const char *q = p;
    if (*q == '+' || *q == '-') q++;
    int base = 10;
    if (hex_too && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) base = 16;
    if (!(*q >= '0' && *q <= '9')) return false;
    char *end;
    errno = 0;
    long long n = std::strtoll(p, &end, base);
    while (*end == ' ') end++;
    if (*end || errno) return false;
    v = n;
    return true;
}

bool CodeByName(const Member &m, const std::string &s, int64_t &v) {
    for (int k = 0; k < m.ncodes; k++) {
        std::string n = m.codes[k];
        while (!n.empty() && n.back() == ' ') n.pop_back();
        if (!n.empty() && ::strcasecmp(n.c_str(), s.c_str()) == 0) {
            v = k;
            return true;
        }
    }
    return false;
}

bool BitByName(const Member &m, const std::string &s, int64_t &v) {
    if (m.zero_name && ::strcasecmp(m.zero_name, s.c_str()) == 0) {
        v = 0;
        return true;
    }
    for (int k = 0; k < m.nbits; k++)
        if (::strcasecmp(m.bits[k].name, s.c_str()) == 0) {
            v = m.bits[k].bit;
            return true;
        }
    return false;
}

const char *BitsWord(const Member &m) {
    return m.name.find("affect_bit") != std::string::npos  ? "an affect bit"
           : m.name.find("spec_flag") != std::string::npos ? "a special bit"
                                                           : "a wear flag bit";
}

const char *CodeWord(const Member &m) {
    return m.name.find("class") != std::string::npos      ? "a class"
           : m.name.find("obj_type") != std::string::npos ? "an object type"
                                                          : "an apply";
}

// A bit set from names and numbers, each part on its own.
bool ParseBits(const Member &m, const std::vector<std::string> &parts, int64_t &v,
               std::string &why) {
    uint64_t bits = 0;
    for (const std::string &p : parts) {
        int64_t b;
        if (!BitByName(m, p, b) && !ParseNumber(p, b, true)) {
            why = Quoted(p) + " is not " + BitsWord(m) + " name or a number";
            return false;
        }
        if (b < MemberMin(m) || b > static_cast<int64_t>(UINT32_MAX)) {
            why = Quoted(p) + " does not fit its " + std::to_string(8 * m.width) + " bits";
            return false;
        }
        bits |= static_cast<uint64_t>(b) & 0xFFFFFFFFu;
    }
    // The value as the member holds it, signed as dump prints it.
    v = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
}

std::vector<std::string> SplitBar(const std::string &s) {
    std::vector<std::string> parts;
    size_t i = 0;
    for (;;) {
        size_t j = s.find('|', i);
        std::string p = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
        while (!p.empty() && p.front() == ' ') p.erase(0, 1);
        while (!p.empty() && p.back() == ' ') p.pop_back();
        parts.push_back(p);
        if (j == std::string::npos) return parts;
        i = j + 1;
    }
}

// The text of a text member up to its NUL (all of it when it has none).
std::string Stored(const Member &m, const unsigned char *img) {
    const char *p = reinterpret_cast<const char *>(img + m.off);
    size_t n = 0;
    while (n < m.width && p[n]) n++;
    return std::string(p, n);
}

void StoreText(const Member &m, unsigned char *img, const std::string &t) {
    std::memcpy(img + m.off, t.data(), t.size());
    img[m.off + t.size()] = 0;  // the bytes after the NUL keep what they held
}

std::string Utf8(const std::string &cp437) {
    std::string s;
    const Utf8Glyph *g = Cp437Glyphs();
    for (unsigned char c : cp437) s.append(g[c].b, g[c].n);
    return s;
}

}  // namespace

namespace {

// The rule of m looked up in the rule rows by its name.
Rule FindRule(RecordType t, const Member &m);

}  // namespace

Rule RuleOf(RecordType t, const Member &m) {
    // Each table's rules are looked up once: a load asks for them for every member of
    // every line.
    static const std::vector<Rule> rules[3] = {
        [] {
            std::vector<Rule> v;
            for (const Member &x : UserMembers().members) v.push_back(FindRule(REC_USERS, x));
            return v;
        }(),
        [] {
            std::vector<Rule> v;
            for (const Member &x : ItemMembers().members) v.push_back(FindRule(REC_ITEMS, x));
            return v;
        }(),
        [] {
            std::vector<Rule> v;
            for (const Member &x : BankMembers().members) v.push_back(FindRule(REC_BANK, x));
            return v;
        }(),
    };
    const std::vector<Member> &ms = MembersOf(t).members;
    if (&m >= ms.data() && &m < ms.data() + ms.size())
        return rules[t][static_cast<size_t>(&m - ms.data())];
    return FindRule(t, m);
}

namespace {

Rule FindRule(RecordType t, const Member &m) {
    const MemberTable &table = MembersOf(t);
    const std::string name = RuleName(t, m);
    const RuleRow *rows = t == REC_USERS ? user_rules : t == REC_ITEMS ? slot_rules : bank_rules;
    const size_t n = t == REC_USERS   ? std::size(user_rules)
                     : t == REC_ITEMS ? std::size(slot_rules)
                                      : std::size(bank_rules);
    Rule r{RULE_FIXED};
    for (size_t i = 0; i < n; i++) {
        if (name != rows[i].name) continue;
        r.kind = rows[i].kind;
        r.lo = rows[i].lo;
        r.hi = rows[i].hi;
        if (r.lo == OWN) {
            r.lo = MemberMin(m);
            r.hi = MemberMax(m);
        }
        if (rows[i].also) {
            const Member *o = FindMember(table, rows[i].also);
            (r.kind == RULE_FOLLOWS ? r.leader : r.also) = o;
        }
        if (r.kind == RULE_TEXT) r.hi = m.width - 1;
        break;
    }
    return r;
}

}  // namespace

std::string RangeText(const Rule &r) {
    switch (r.kind) {
        case RULE_RANGE: return std::to_string(r.lo) + " to " + std::to_string(r.hi);
        case RULE_ZERO: return "only 0";
        case RULE_TEXT: return "at most " + std::to_string(r.hi) + " characters";
        case RULE_FIXED: return "not changed";
        case RULE_FOLLOWS: break;
    }
    return "as " + (r.leader ? r.leader->name : std::string("its leader"));
}

bool ParseGiven(const Member &m, const Given &g, int64_t &num, std::string &text,
                std::string &why) {
    if (m.kind == MEMBER_TEXT) {
        if (g.kind != Given::TEXT) {
            why = "expects a text";
            return false;
        }
        return Utf8ToCp437(g.text, text, why);
    }
    if (g.kind == Given::LIST && m.kind == MEMBER_BITS) return ParseBits(m, g.names, num, why);
    if (g.kind != Given::TEXT && g.kind != Given::NUMBER) {
        why = "expects a number";
        return false;
    }
    if (ParseNumber(g.text, num, m.kind == MEMBER_BITS)) return true;
    if (m.kind == MEMBER_CODE && g.kind == Given::TEXT) {
        if (CodeByName(m, g.text, num)) return true;
        why = Quoted(g.text) + " is not " + CodeWord(m) + " name or a number";
        return false;
    }
    if (m.kind == MEMBER_BITS && g.kind == Given::TEXT && !g.text.empty())
        return ParseBits(m, SplitBar(g.text), num, why);
    why = Quoted(g.text) + " is not a whole number";
    return false;
}

std::string DerivedText(const Member &m, int64_t v) {
    if (m.kind == MEMBER_CODE) {
        if (v < 0 || v >= m.ncodes) return "";
        std::string n = m.codes[v];
        while (!n.empty() && n.back() == ' ') n.pop_back();
        return n;
    }
    std::string s;
    if (v == 0 && m.zero_name) s = m.zero_name;
    for (int k = 0; k < m.nbits; k++)
        if (v & m.bits[k].bit) {
            if (!s.empty()) s += '|';
            s += m.bits[k].name;
        }
    return s;
}

std::string ShowValue(const Member &m, const unsigned char *img) {
    if (m.kind == MEMBER_TEXT) {
        std::string s = "\"";
        for (char c : Utf8(Stored(m, img))) {
            if (c == '"' || c == '\\') s += '\\';
            s += c;
        }
        return s + "\"";
    }
    const int64_t v = MemberGet(m, img);
    std::string s = std::to_string(v);
    if (m.kind == MEMBER_CODE || m.kind == MEMBER_BITS) {
        const std::string d = DerivedText(m, v);
        if (!d.empty()) s += " (" + d + ")";
    }
    return s;
}

const Column *FindColumn(RecordType t, const std::string &key) {
    struct Index {
        std::unordered_map<std::string, const Column *> by_key;
        explicit Index(const View &v) {
            for (const Column &c : v.cols) by_key[c.key] = &c;
        }
    };
    static const Index idx[3] = {Index(ViewOf(REC_USERS, false)), Index(ViewOf(REC_ITEMS, false)),
                                 Index(ViewOf(REC_BANK, false))};
    auto it = idx[t].by_key.find(key);
    return it == idx[t].by_key.end() ? nullptr : it->second;
}

void RecordEdit::Start(RecordType t, const unsigned char *image) {
    type = t;
    table = &MembersOf(t);
    file.assign(image, image + table->recsize);
    img = file;
    errors.clear();
    later_.clear();
}

void RecordEdit::Error(const Member &m, const std::string &why) {
    errors.push_back(m.name + ": " + why);
}

void RecordEdit::Give(const Column &c, const Given &g) {
    if (c.kind != COL_MEMBER) {
        later_.push_back({&c, g});
        return;
    }
    const Member &m = *c.m;
    const Rule r = RuleOf(type, m);
    if (r.kind == RULE_FOLLOWS) {
        later_.push_back({&c, g});
        return;
    }
    int64_t v = 0;
    std::string text, why;
    if (!ParseGiven(m, g, v, text, why)) {
        Error(m, why);
        return;
    }
    const bool same =
        m.kind == MEMBER_TEXT ? text == Stored(m, file.data()) : v == MemberGet(m, file.data());
    if (same && !check_unchanged) return;
    switch (r.kind) {
        case RULE_FIXED:
            if (same) return;
            Error(m, "cannot be changed (the editor never changes it)");
            return;
        case RULE_ZERO:
            if (v != 0) {
                Error(m, std::to_string(v) + " cannot be stored: only 0 (the form can only " +
                             "reset it)");
                return;
            }
            break;
        case RULE_TEXT:
            if (static_cast<int64_t>(text.size()) > r.hi) {
                Error(m, std::to_string(text.size()) + " characters, more than the " +
                             std::to_string(r.hi) + " it holds");
                return;
            }
            StoreText(m, img.data(), text);
            return;
        case RULE_RANGE:
            if (v < r.lo || v > r.hi) {
                Error(m, std::to_string(v) + " is out of range (" + RangeText(r) + ")");
                return;
            }
            break;
        case RULE_FOLLOWS: return;
    }
    MemberSet(m, img.data(), v);
    if (r.also) MemberSet(*r.also, img.data(), v);
}

void RecordEdit::Finish() {
    for (const Later &l : later_) {
        const Member &m = *l.c->m;
        if (l.c->kind == COL_MEMBER) {
            // A follower: as the file holds it (left as dumped) or as its leader made it.
            int64_t v = 0;
            std::string text, why;
            const Rule r = RuleOf(type, m);
            if (!ParseGiven(m, l.g, v, text, why)) {
                Error(m, why);
            } else if (v != MemberGet(m, file.data()) && v != MemberGet(m, img.data())) {
                Error(m, "takes the value of " + r.leader->name + "; change " + r.leader->name +
                             " instead");
            }
            continue;
        }
        // A name derived from a code or bits: as dumped from the file, or naming the new
        // value; never a second way to set it.
        std::string given;
        if (l.g.kind == Given::NIL) {
            given.clear();
        } else if (l.g.kind == Given::LIST) {
            for (const std::string &n : l.g.names) {
                if (!given.empty()) given += '|';
                given += n;
            }
        } else if (l.g.kind == Given::TEXT) {
            given = l.g.text;
        } else {
            errors.push_back(l.c->key + ": expects " +
                             (l.c->kind == COL_NAME ? "a name" : "a list of names"));
            continue;
        }
        const std::string was = DerivedText(m, MemberGet(m, file.data()));
        const std::string now = DerivedText(m, MemberGet(m, img.data()));
        if (given != was && given != now)
            errors.push_back(l.c->key + ": '" + given + "' does not match " + m.name + " (" +
                             ShowValue(m, img.data()) + "); change " + m.name + " instead");
    }
    later_.clear();
}

bool RecordEdit::Changed() const { return img != file; }

std::vector<std::string> RecordEdit::ChangeLines() const {
    std::vector<std::string> lines;
    for (const Member &m : table->members)
        if (MemberDiffers(m, file.data(), img.data()))
            lines.push_back(m.name + ": " + ShowValue(m, file.data()) + " -> " +
                            ShowValue(m, img.data()));
    return lines;
}
