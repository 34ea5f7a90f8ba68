// The rule tables of scripted changes and the parsing of given values.
#include "tools/rules.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "data/journal.h"
#include "data/number.h"
#include "screen/cp437.h"
#include "tools/kinds.h"

namespace {

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

// Spaces are skipped on both sides, and anything else after the digits makes the text no number,
// so " 12 " reads as 12 and "12x" is refused. v is written only on success.
bool ParseNumber(const std::string &s, int64_t &v, bool hex_too) {
    const char *p = s.c_str();
    while (*p == ' ') p++;
    const NumberRead r = ReadNumber(p, hex_too);
    const char *end = r.end;
    while (*end == ' ') end++;
    if (!r.digits || !r.fits || *end) return false;
    v = r.value;
    return true;
}

// The test is for a substring, so a member name with a prefix before "affect_bit" gets the same
// word. Any name that matches neither test is called a wear flag bit, so a new kind of bit set
// needs its own case here.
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
    // With no parts the loop does not run and the value is 0, so an empty JSON list clears the
    // whole set.
    uint64_t bits = 0;
    for (const std::string &p : parts) {
        int64_t b;
        if (!MemberBitByName(m, p, b) && !ParseNumber(p, b, true)) {
            why = Quoted(p) + " is not " + BitsWord(m) + " name or a number";
            return false;
        }
        // The upper limit is that of an unsigned 32-bit number while the lower one comes from the
        // member, so a set with its top bit on can be given in signed or unsigned form.
        if (b < MemberMin(m) || b > static_cast<int64_t>(UINT32_MAX)) {
            why = Quoted(p) + " does not fit its " + std::to_string(8 * m.width) + " bits";
            return false;
        }
        // The mask keeps the two's complement pattern of a negative part: -2 adds 0xFFFFFFFE, and
        // the cast after the loop turns that back into -2. Likewise 4294967295 ends up as -1.
        bits |= static_cast<uint64_t>(b) & 0xFFFFFFFFu;
    }
    // The value as the member holds it, signed as dump prints it.
    v = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
}

// Empty parts are kept and the result has at least one part: "A | B" gives "A" and "B", while "A|"
// gives "A" and an empty part for the caller to judge.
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
    // The width bounds the scan because a text that fills its member has no NUL to stop at.
    size_t n = 0;
    while (n < m.width && p[n]) n++;
    return std::string(p, n);
}

void JsonText(std::string &out, const char *p, size_t n) {
    std::string s;
    Cp437ToUtf8(p, static_cast<int>(n), s);
    JsonQuote(out, s);
}

}  // namespace

// These two have external linkage only because the header declares them extern first; a
// namespace-scope const is otherwise private to its source file.
const ValueSpelling SCRIPT_SPELLING = {NAMES_AFTER, JsonText};
const ValueSpelling JSON_SPELLING = {NAMES_NONE, JsonText};

// A text member fills text and the other kinds fill num. The rule's range is not checked here:
// RecordEdit::Give does that after parsing, while Finish only compares the value with the images.
bool ParseGiven(const Member &m, const Given &g, int64_t &num, std::string &text,
                std::string &why) {
    if (m.kind == MEMBER_TEXT) {
        if (g.kind != Given::TEXT) {
            // A JSON number is not taken for its digits: a text is written in quotes.
            why = g.kind == Given::NUMBER ? "expects a text, not the number " + g.text +
                                                " (a text is written in quotes)"
                                          : "expects a text";
            return false;
        }
        return Utf8ToCp437(g.text, text, why);
    }
    if (g.kind == Given::LIST && m.kind == MEMBER_BITS) return ParseBits(m, g.names, num, why);
    if (g.kind != Given::TEXT && g.kind != Given::NUMBER) {
        why = "expects a number";
        return false;
    }
    if (g.quoted) {
        // In JSON a number is a JSON number, as dump prints it; a string can only be a
        // code's name or bits' names.
        int64_t v;
        // The parsed value is thrown away; only whether the text is a number matters. So a quoted
        // "4" is refused even for a code, with a hint to drop the quotes, while a quoted "Mage"
        // goes on to the name lookup.
        const bool digits = ParseNumber(g.text, v, m.kind == MEMBER_BITS);
        if (!digits && m.kind == MEMBER_CODE) {
            if (MemberCodeByName(m, g.text, num)) return true;
            why = Quoted(g.text) + " is not " + CodeWord(m) + " name";
            return false;
        }
        if (!digits && m.kind == MEMBER_BITS && !g.text.empty())
            return ParseBits(m, SplitBar(g.text), num, why);
        why = "expects a number, not the text " + Quoted(g.text) +
              (digits ? " (a JSON number is written without quotes)" : "");
        return false;
    }
    if (ParseNumber(g.text, num, m.kind == MEMBER_BITS)) return true;
    if (m.kind == MEMBER_CODE && g.kind == Given::TEXT) {
        if (MemberCodeByName(m, g.text, num)) return true;
        why = Quoted(g.text) + " is not " + CodeWord(m) + " name or a number";
        return false;
    }
    // An empty text is kept out because SplitBar would turn it into one empty part, and the
    // message would then speak of a bit name.
    if (m.kind == MEMBER_BITS && g.kind == Given::TEXT && !g.text.empty())
        return ParseBits(m, SplitBar(g.text), num, why);
    why = Quoted(g.text) + " is not a whole number";
    return false;
}

const Column *FindColumn(const ToolKind &k, const std::string &key) {
    auto it = k.by_key.find(key);
    return it == k.by_key.end() ? nullptr : it->second;
}

// Only the table's address is kept, so the table must outlive the edit; the image is copied,
// recsize bytes of it. check_unchanged is not reset and stays as the caller set it.
void RecordEdit::Start(const MemberTable &t, const unsigned char *image) {
    table = &t;
    file.assign(image, image + table->recsize);
    img = file;
    errors.clear();
    later_.clear();
}

void RecordEdit::Error(const Member &m, const std::string &why) {
    errors.push_back(m.name + ": " + why);
}

// Problems are collected in errors and the member is left as it was, so one pass can report
// several. Derived columns and followers wait in later_, since the member they depend on may be
// given after them. The column is held by address there and must live until Finish.
void RecordEdit::Give(const Column &c, const Given &g) {
    if (c.kind != COL_MEMBER) {
        later_.push_back({&c, g});
        return;
    }
    const Member &m = *c.m;
    const Rule r = RuleOf(*table, m);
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
    // The comparison is with the file's image, not the new one. A value that already breaks its
    // rule in the file can thus be given back unchanged, unless check_unchanged is set.
    const bool same =
        m.kind == MEMBER_TEXT ? text == Stored(m, file.data()) : v == MemberGet(m, file.data());
    if (same && !check_unchanged) return;
    switch (r.kind) {
        case RULE_FIXED:
            if (same) return;
            Error(m, "cannot be changed (the editor never changes it)");
            return;
        case RULE_ZERO:
            if (!RuleAllows(r, v)) {
                Error(m, std::to_string(v) + " cannot be stored: only 0 (the form can only " +
                             "reset it)");
                return;
            }
            break;
        case RULE_TEXT:
            // The size is taken after the conversion to code page 437, where a character is one
            // byte, so an accented letter that takes two bytes in UTF-8 counts once.
            if (static_cast<int64_t>(text.size()) > r.hi) {
                Error(m, std::to_string(text.size()) + " characters, more than the " +
                             std::to_string(r.hi) + " it holds");
                return;
            }
            StoreText(m, img.data(), text);
            return;
        case RULE_RANGE:
            if (!RuleAllows(r, v)) {
                Error(m, std::to_string(v) + " is out of range (" + RangeText(r) + ")");
                return;
            }
            break;
        case RULE_FOLLOWS: return;
    }
    // Only the zero and range rules get here, with a value their rule allows; the other cases have
    // returned.
    StoreByRule(r, m, img.data(), v);
}

// This must run after the last Give, because it compares the waiting values with the finished new
// image as well as the file's. It only adds errors and never writes to img.
void RecordEdit::Finish() {
    for (const Later &l : later_) {
        const Member &m = *l.c->m;
        if (l.c->kind == COL_MEMBER) {
            // A follower: as the file holds it (left as dumped) or as its leader made it.
            int64_t v = 0;
            std::string text, why;
            const Rule r = RuleOf(*table, m);
            if (!ParseGiven(m, l.g, v, text, why)) {
                Error(m, why);
            } else if (v != MemberGet(m, file.data()) && v != MemberGet(m, img.data())) {
                const std::string leader = r.leader ? r.leader->name : "the member it follows";
                Error(m, "takes the value of " + leader + "; change " + leader + " instead");
            }
            continue;
        }
        // A name derived from a code or bits: as dumped from the file, or naming the new
        // value; never a second way to set it.
        std::string given;
        // Null and an empty list both become the empty string, so either can stand for a member
        // without names.
        if (l.g.kind == Given::NIL) {
            given.clear();
        } else if (l.g.kind == Given::LIST) {
            // The names are joined without spaces and compared as one string, so their order and
            // spelling must match what MemberNames gives.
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
        // Both the old and the new names are accepted, so a dumped record with only its number
        // edited still loads. If the file's class is Mage and the script sets another class
        // number, a name column still saying Mage passes, but a third class name is an error.
        const std::string was = MemberNames(m, MemberGet(m, file.data()));
        const std::string now = MemberNames(m, MemberGet(m, img.data()));
        if (given != was && given != now)
            errors.push_back(l.c->key + ": '" + given + "' does not match " + m.name + " (" +
                             ShowValue(m, img.data()) + "); change " + m.name + " instead");
    }
    // Emptying the list keeps a second call from reporting the same errors again; errors itself is
    // kept for the caller.
    later_.clear();
}

// The whole records are compared byte by byte, without regard to where members begin and end.
bool RecordEdit::Changed() const { return img != file; }

std::vector<std::string> RecordEdit::ChangeLines() const {
    return ChangeTextLines(Changes(), SCRIPT_SPELLING);
}

ChangeList RecordEdit::Changes() const { return ChangesBetween(*table, file.data(), img.data()); }
