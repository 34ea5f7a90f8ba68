// The JSON reader as its two users read it. The input is one text:
// - read token by token, a text it takes is printed back (strings as the journal quotes
//   them) and read again to the same tokens; every number it takes is a whole number text
//   for strtod, and a number printed from that value reads back equal;
// - as qeltool load reads its input: the length of the first value found by the line
//   splitter is where the reader ends that value, and its fields come only from a text the
//   reader takes whole;
// - as the journal reads a line: an entry or outcome it takes, written back as a journal
//   line, is read again to the same entry.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/journal.h"
#include "data/json.h"
#include "tools/input.h"

static void Fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "json: %s: [%s]\n", what, text.c_str());
    std::abort();
}

struct Token {
    JsonKind kind;
    std::string text;
    bool operator==(const Token &o) const { return kind == o.kind && text == o.text; }
};

// The tokens of text up to JSON_END or JSON_ERROR (the last token); at, the offset just
// past the first value's last token.
static std::vector<Token> Tokens(const std::string &text, size_t &at) {
    JsonReader r(text.data(), text.size());
    std::vector<Token> out;
    at = 0;
    for (;;) {
        const JsonKind k = r.Next();
        // Text is the token's only for these three kinds.
        const bool has_text = k == JSON_KEY || k == JSON_STRING || k == JSON_NUMBER;
        out.push_back({k, has_text ? std::string(r.Text()) : std::string()});
        if (k == JSON_ERROR) {
            if (r.Where() > text.size()) Fail("a fault past the end of the text", text);
            return out;
        }
        if (k == JSON_END) return out;
        if (r.Depth() == 0) at = r.At();
    }
}

static std::string Printed(const std::vector<Token> &ts) {
    std::string s;
    bool first = true;  // no ',' before the first member or element of a container
    for (const Token &t : ts) {
        const bool closing = t.kind == JSON_OBJECT_END || t.kind == JSON_ARRAY_END;
        if (!first && !closing && t.kind != JSON_END && !s.empty() && s.back() != ':') s += ',';
        first = false;
        switch (t.kind) {
            case JSON_OBJECT: s += '{'; break;
            case JSON_ARRAY: s += '['; break;
            case JSON_OBJECT_END: s += '}'; break;
            case JSON_ARRAY_END: s += ']'; break;
            case JSON_KEY:
                JsonQuote(s, t.text);
                s += ':';
                break;
            case JSON_STRING: JsonQuote(s, t.text); break;
            case JSON_NUMBER: s += t.text; break;
            case JSON_TRUE: s += "true"; break;
            case JSON_FALSE: s += "false"; break;
            case JSON_NULL: s += "null"; break;
            case JSON_END:
            case JSON_ERROR: break;
        }
        if (t.kind == JSON_OBJECT || t.kind == JSON_ARRAY) first = true;
    }
    return s;
}

static void CheckNumber(const std::string &t, const std::string &text) {
    char *end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) Fail("a number strtod does not read whole", text);
    if (!std::isfinite(d)) return;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    JsonReader r(buf, std::strlen(buf));
    if (r.Next() != JSON_NUMBER || r.Next() != JSON_END)
        Fail(("a printed number is refused: " + std::string(buf)).c_str(), text);
    if (std::strtod(buf, nullptr) != d) Fail("a printed number reads back another", text);
}

// The first value of text as load's splitter finds it, read through a descriptor as load
// reads standard input; how far the blanks before it go in lead.
static size_t Extent(const std::string &text, size_t &lead, bool &found) {
    const int fd = ::memfd_create("json", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    ::lseek(fd, 0, SEEK_SET);
    // One stream for every input, its buffer kept: a fresh one clears a megabyte each time.
    static InStream in;
    in.fd = fd;
    in.pos = in.end = 0;
    in.eof = false;
    in.err = 0;
    in.line = 1;
    found = JsonNext(in);
    lead = in.pos;
    const size_t n = found ? JsonExtent(in) : 0;
    ::close(fd);
    return n;
}

static std::string EntryLine(const JournalEntry &e) {
    std::string s = "{\"id\":" + std::to_string(e.id) + ",\"time\":";
    JsonQuote(s, e.time);
    s += ",\"user\":";
    JsonQuote(s, e.user);
    s += ",\"file\":";
    JsonQuote(s, e.file);
    s += ",\"kind\":";
    JsonQuote(s, e.kind);
    s += ",\"dev\":" + std::to_string(e.dev) + ",\"ino\":" + std::to_string(e.ino) +
         ",\"record\":" + std::to_string(e.record) + ",\"undoes\":" + std::to_string(e.undoes) +
         ",\"before\":\"" + HexOf(e.before.data(), e.before.size()) + "\",\"after\":\"" +
         HexOf(e.after.data(), e.after.size()) + "\",\"confirm\":" + (e.confirm ? "1" : "0");
    if (e.through) s += ",\"through\":" + std::to_string(e.through);
    return s + "}";
}

static std::string OutcomeLine(const JournalEntry &e) {
    std::string s = "{\"outcome_of\":" + std::to_string(e.id) +
                    ",\"through\":" + std::to_string(e.through) + ",\"outcome\":";
    JsonQuote(s, e.outcome);
    s += ",\"reason\":";
    JsonQuote(s, e.reason);
    return s + "}";
}

// An outcome line says only which entries it is for and what became of them.
static bool SameOutcome(const JournalEntry &a, const JournalEntry &b) {
    return a.id == b.id && a.through == b.through && a.outcome == b.outcome && a.reason == b.reason;
}

static bool SameEntry(const JournalEntry &a, const JournalEntry &b) {
    return a.id == b.id && a.time == b.time && a.user == b.user && a.file == b.file &&
           a.kind == b.kind && a.dev == b.dev && a.ino == b.ino && a.record == b.record &&
           a.before == b.before && a.after == b.after && a.undoes == b.undoes &&
           a.outcome == b.outcome && a.reason == b.reason && a.confirm == b.confirm &&
           a.through == b.through;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    size_t end = 0;
    const std::vector<Token> ts = Tokens(text, end);
    const bool whole = ts.back().kind == JSON_END;
    if (whole) {
        const std::string printed = Printed(ts);
        size_t end2 = 0;
        if (Tokens(printed, end2) != ts) Fail("the printed text reads otherwise", text);
        for (const Token &t : ts)
            if (t.kind == JSON_NUMBER) CheckNumber(t.text, text);
    }

    // Load: an object the reader takes whole ends where the splitter says it ends.
    size_t lead = 0;
    bool found = false;
    const size_t n = Extent(text, lead, found);
    if (whole && ts[0].kind == JSON_OBJECT) {
        if (!found || n == 0 || n == UNIT_TOO_LONG || lead + n != end)
            Fail("the splitter ends the object elsewhere", text);
    }
    if (found && n > 0 && n != UNIT_TOO_LONG) {
        std::vector<Field> fields;
        std::string why;
        int64_t bad_line = 0;
        if (JsonFields(text.data() + lead, n, fields, why, bad_line)) {
            size_t end3 = 0;
            const std::vector<Token> unit = Tokens(text.substr(lead, n), end3);
            if (unit.back().kind != JSON_END || unit[0].kind != JSON_OBJECT)
                Fail("fields from a text that is not one object", text);
        } else if (why.empty()) {
            Fail("an object refused without a reason", text);
        }
    }

    // The journal: what it takes it writes back to the same.
    JournalEntry e, again;
    std::string why;
    const int kind = JournalParse(text, e, why, nullptr);
    if (kind == JOURNAL_LINE_BAD && why.empty()) Fail("a line refused without a reason", text);
    if (kind == JOURNAL_LINE_ENTRY || kind == JOURNAL_LINE_OUTCOME) {
        if (!whole) Fail("a journal line the reader refuses", text);
        const std::string line = kind == JOURNAL_LINE_ENTRY ? EntryLine(e) : OutcomeLine(e);
        if (JournalParse(line, again, why, nullptr) != kind)
            Fail(("a line written back is refused: " + why).c_str(), line);
        if (!(kind == JOURNAL_LINE_ENTRY ? SameEntry(e, again) : SameOutcome(e, again)))
            Fail("a line written back reads otherwise", line);
    }
    return 0;
}
