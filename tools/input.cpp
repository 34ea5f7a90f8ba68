// JSON and CSV input for qeltool load.
#include "tools/input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "data/json.h"

// Cuts a descriptor's input into whole JSON values or CSV rows and turns each into fields. Want
// refills the buffer, and the extent functions scan ahead without moving pos, so the bytes they
// measured can then be split by JsonFields or CsvFields. JsonExtent expects pos on the first byte
// of a value, where JsonNext leaves it. Want may move or reallocate the bytes: a pointer from
// Here() holds just until the next Want, while an offset from pos stays right. ChangedValues is
// the shorter way for a line that differs from its dumped form only in values.
bool InStream::Want(size_t n) {
    while (end - pos < n && !eof) {
        if (buf.empty()) buf.resize(1 << 20);
        // Consumed bytes give up their room first, so the buffer doubles only when unread bytes
        // fill it.
        if (pos > 0) {
            std::memmove(buf.data(), buf.data() + pos, end - pos);
            end -= pos;
            pos = 0;
        }
        if (end == buf.size()) buf.resize(buf.size() * 2);
        ssize_t r = ::read(fd, buf.data() + end, buf.size() - end);
        if (r < 0 && errno == EINTR) continue;
        // A failed read ends the input just as a real end does; a nonzero err is what tells the
        // two apart.
        if (r < 0) err = errno;
        if (r <= 0) {
            eof = true;
            break;
        }
        end += static_cast<size_t>(r);
    }
    return end - pos >= n;
}

void InStream::SkipLine() {
    for (;;) {
        if (!Want(1)) return;
        const void *nl = std::memchr(Here(), '\n', Avail());
        if (nl) {
            pos = static_cast<size_t>(static_cast<const char *>(nl) - buf.data()) + 1;
            line++;
            return;
        }
        // With everything buffered dropped, the next Want starts again at the front, so a line of
        // any length is skipped without growing the buffer.
        pos = end;
    }
}

bool JsonNext(InStream &in) {
    for (;;) {
        if (!in.Want(1)) return false;
        const char c = in.buf[in.pos];
        if (c == '\n') {
            in.line++;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            return true;
        }
        in.pos++;
    }
}

// Counts open brackets outside strings until the first one closes: {"a":"}"} is 9 bytes long, as
// the brace in the string is passed over. The offset i and the string state carry on across
// refills, so no byte is scanned twice. Pairing is not checked: {] is a unit of 2 bytes, left to
// the parser to refuse.
size_t JsonExtent(InStream &in) {
    int depth = 0;
    bool str = false, esc = false;
    for (size_t i = 0;;) {
        if (i > InStream::MAX_UNIT) return UNIT_TOO_LONG;
        if (!in.Want(i + 1)) return 0;
        const char *b = in.Here();
        for (const size_t n = in.Avail(); i < n; i++) {
            const char c = b[i];
            if (str) {
                if (esc)
                    esc = false;
                else if (c == '\\')
                    esc = true;
                else if (c == '"')
                    str = false;
                continue;
            }
            if (c == '"') {
                str = true;
            } else if (c == '{' || c == '[') {
                depth++;
            } else if (c == '}' || c == ']') {
                // A closing bracket with nothing open takes depth to -1 and ends the unit too.
                if (--depth <= 0) return i + 1;
            } else if (depth == 0 && (c == '\n' || c == ' ' || c == ',')) {
                return i;  // a bare value at the top: not an object, reported by the parser
            }
        }
    }
}

namespace {

// A JSON value that is no container as a given value: a string as a text in quotes, a
// number by its digits, null, or anything else (true, false) as a value no member takes.
Given ScalarGiven(JsonKind k, const JsonReader &r) {
    Given g;
    g.text = r.Text();
    switch (k) {
        case JSON_STRING:
            g.kind = Given::TEXT;
            g.quoted = true;
            break;
        case JSON_NUMBER: g.kind = Given::NUMBER; break;
        case JSON_NULL:
            g.kind = Given::NIL;
            g.text.clear();
            break;
        default:
            g.kind = Given::OTHER;
            g.text.clear();
            break;
    }
    return g;
}

// A member given twice is a fault, as set refuses it, not a silent choice of one: true,
// with why naming it, when a key stands twice among fields.
bool GivenTwice(const std::vector<Field> &fields, std::string &why) {
    std::vector<const Field *> sorted;
    sorted.reserve(fields.size());
    for (const Field &f : fields) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(),
              [](const Field *a, const Field *b) { return a->key < b->key; });
    for (size_t i = 1; i < sorted.size(); i++)
        if (sorted[i]->key == sorted[i - 1]->key) {
            why = "'" + sorted[i]->key + "' is given twice";
            return true;
        }
    return false;
}

}  // namespace

bool JsonFields(const char *p, size_t n, std::vector<Field> &out, std::string &why,
                int64_t &bad_line) {
    out.clear();
    JsonReader r(p, n);
    std::string path;
    // Per open container: the length of path before its key, and for an array the next
    // element's number (-1: an object); a list of names collects into one field.
    struct Level {
        size_t keep;
        int64_t element;
    };
    std::vector<Level> levels;
    Given names;
    bool in_names = false;
    const char *fault = nullptr;
    auto fail = [&](size_t at, const std::string &w) {
        why = w;
        fault = p + at;
    };
    JsonKind k = r.Next();
    if (k != JSON_OBJECT) {
        fail(k == JSON_ERROR ? r.Where() : 0, k == JSON_ERROR ? r.Why() : "not a JSON object");
    } else {
        levels.push_back({0, -1});
        while (!fault) {
            k = r.Next();
            if (k == JSON_ERROR) {
                fail(r.Where(), r.Why());
                break;
            }
            if (k == JSON_END) break;
            if (in_names) {
                if (k == JSON_STRING) {
                    names.names.emplace_back(r.Text());
                } else if (k == JSON_ARRAY_END) {
                    in_names = false;
                    out.push_back({path, std::move(names)});
                    names = Given{};
                    path.resize(levels.back().keep);
                    levels.pop_back();
                } else {
                    fail(r.At(), "a list of names holds only texts");
                }
                continue;
            }
            if (k == JSON_OBJECT_END || k == JSON_ARRAY_END) {
                path.resize(levels.back().keep);
                levels.pop_back();
                continue;
            }
            Level &up = levels.back();
            if (k == JSON_KEY) {
                path.resize(up.keep);
                if (!path.empty()) path += '.';
                path += r.Text();
                continue;
            }
            if (up.element >= 0) {
                path.resize(up.keep);
                path += '.';
                path += std::to_string(up.element++);
            }
            if (k == JSON_OBJECT || k == JSON_ARRAY) {
                const bool list = k == JSON_ARRAY && path.size() >= 6 &&
                                  path.compare(path.size() - 6, 6, "_names") == 0;
                levels.push_back({path.size(), k == JSON_ARRAY ? 0 : -1});
                if (list) {
                    in_names = true;
                    names.kind = Given::LIST;
                }
                continue;
            }
            out.push_back({path, ScalarGiven(k, r)});
        }
    }
    if (!fault) {
        if (!GivenTwice(out, why)) return true;
        bad_line = 0;
        return false;
    }
    bad_line = 0;
    for (const char *q = p; q < fault && q < p + n; q++)
        if (*q == '\n') bad_line++;
    return false;
}

namespace {

// Reads the one value at the start of p into g (a list of names when names); false when it
// is none, or a container where a plain value belongs. len receives its length.
bool GivenAt(const char *p, size_t n, bool names, Given &g, size_t &len) {
    JsonReader r(p, n);
    JsonKind k = r.Next();
    g = Given{};
    if (names) {
        if (k != JSON_ARRAY) return false;
        g.kind = Given::LIST;
        while ((k = r.Next()) == JSON_STRING) g.names.emplace_back(r.Text());
        if (k != JSON_ARRAY_END) return false;
    } else if (k == JSON_STRING || k == JSON_NUMBER) {
        g.kind = k == JSON_STRING ? Given::TEXT : Given::NUMBER;
        g.quoted = k == JSON_STRING;
        g.text = r.Text();
    } else if (k == JSON_NULL) {
        g.kind = Given::NIL;
    } else if (k == JSON_TRUE || k == JSON_FALSE) {
        g.kind = Given::OTHER;
    } else {
        return false;
    }
    len = r.At();
    return true;
}

}  // namespace

// Walks both lines together, jumping from one difference to the next. Take {"a":5,"b":7} against
// {"a":12,"b":7}: they part at byte 5, the start of the first span, and 12 is read there. It is
// one byte longer than 5, so shift becomes 1 and the rest agrees to both ends. The spans must be
// in ascending order, since q only moves forward. When false is returned, out may already hold
// some values.
bool ChangedValues(std::string_view dumped, const std::vector<DumpSpan> &spans,
                   std::string_view given, std::vector<ColumnValue> &out) {
    out.clear();
    constexpr size_t SAME = std::string_view::npos;
    // The lines agree up to diff (SAME: to their ends); i in the dumped line is at
    // i + shift in the given one.
    size_t i = 0, diff = 0;
    ptrdiff_t shift = 0;
    auto look = [&] {
        const size_t g = static_cast<size_t>(static_cast<ptrdiff_t>(i) + shift);
        const size_t n = std::min(dumped.size() - i, given.size() - g);
        const size_t same = SameBytes(reinterpret_cast<const unsigned char *>(dumped.data()) + i,
                                      reinterpret_cast<const unsigned char *>(given.data()) + g, n);
        // Equal bytes up to n are not enough: if one line ends before the other, that end is the
        // difference.
        diff = same == n && dumped.size() - i == given.size() - g ? SAME : i + same;
    };
    look();
    // Moving on to the next span after each value means a difference right behind a value just
    // read falls in the fixed text and is refused.
    for (size_t q = 0; diff != SAME; q++) {
        while (q < spans.size() && spans[q].end < diff) q++;
        // A difference in the fixed text between the values (keys, commas, braces).
        if (q == spans.size() || diff < spans[q].start) return false;
        // Value q differs, or goes on where the dumped one ends: the given one is read
        // where it starts.
        const DumpSpan &v = spans[q];
        // The old shift still fits here, because the lines agree from i up to diff, which is not
        // before v.start.
        const size_t g = static_cast<size_t>(static_cast<ptrdiff_t>(v.start) + shift);
        ColumnValue cv{v.c, {}};
        size_t len;
        if (!GivenAt(given.data() + g, given.size() - g, v.c->kind == COL_NAMES, cv.value, len))
            return false;
        out.push_back(std::move(cv));
        shift = static_cast<ptrdiff_t>(g + len) - static_cast<ptrdiff_t>(v.end);
        i = v.end;
        look();
    }
    return true;
}

size_t CsvExtent(InStream &in, int64_t &lines) {
    lines = 0;
    bool quoted = false;
    for (size_t i = 0;;) {
        if (i > InStream::MAX_UNIT) return UNIT_TOO_LONG;
        if (!in.Want(i + 1)) return quoted ? 0 : i;
        const char *b = in.Here();
        for (const size_t n = in.Avail(); i < n; i++) {
            const char c = b[i];
            // A doubled quote flips the state twice and so leaves it as it was; no look at the
            // next byte is needed, even across a refill.
            if (c == '"') quoted = !quoted;
            if (c == '\n') {
                lines++;
                if (!quoted) return i + 1;
            }
        }
    }
}

// Each pass takes one field and the comma after it. The text "a""b",c gives a"b and c.
bool CsvFields(const char *p, size_t n, std::vector<std::string> &out) {
    out.clear();
    const char *end = p + n;
    std::string f;
    for (;;) {
        f.clear();
        if (p < end && *p == '"') {
            p++;
            for (;;) {
                if (p >= end) return false;
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        f += '"';
                        p += 2;
                        continue;
                    }
                    p++;
                    break;
                }
                f += *p++;
            }
            // After the closing quote only a comma or the end of the row may follow.
            if (p < end && *p != ',') return false;
        } else {
            while (p < end && *p != ',') {
                if (*p == '"') return false;
                f += *p++;
            }
        }
        out.push_back(f);
        // Tested before the comma is passed, so "a," yields a second, empty field, and an empty
        // row yields one empty field.
        if (p >= end) return true;
        p++;  // the comma
    }
}
