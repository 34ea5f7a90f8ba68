// JSON and CSV input for qeltool load.
#include "tools/input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

bool InStream::Want(size_t n) {
    while (end - pos < n && !eof) {
        if (buf.empty()) buf.resize(1 << 20);
        if (pos > 0) {
            std::memmove(buf.data(), buf.data() + pos, end - pos);
            end -= pos;
            pos = 0;
        }
        if (end == buf.size()) buf.resize(buf.size() * 2);
        ssize_t r = ::read(fd, buf.data() + end, buf.size() - end);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) err = errno;
        if (r <= 0) {
            eof = true;
            break;
        }
        end += static_cast<size_t>(r);
    }
    return end - pos >= n;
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

size_t JsonExtent(InStream &in) {
    int depth = 0;
    bool str = false, esc = false;
    for (size_t i = 0;;) {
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
                if (--depth <= 0) return i + 1;
            } else if (depth == 0 && (c == '\n' || c == ' ' || c == ',')) {
                return i;  // a bare value at the top: not an object, reported by the parser
            }
        }
    }
}

namespace {

struct JsonParser {
    const char *p, *end, *start;
    std::vector<Field> &out;
    std::string path;
    std::string why;
    const char *bad = nullptr;

    bool Fail(const char *at, const std::string &w) {
        if (!bad) {
            bad = at;
            why = w;
        }
        return false;
    }
    void Blank() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
    }
    static void Utf8(std::string &s, uint32_t u) {
        if (u < 0x80) {
            s += static_cast<char>(u);
        } else if (u < 0x800) {
            s += static_cast<char>(0xC0 | (u >> 6));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            s += static_cast<char>(0xE0 | (u >> 12));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (u >> 18));
            s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    bool Hex4(uint32_t &u) {
        if (end - p < 4) return Fail(p, "a \\u escape needs four hex digits");
        u = 0;
        for (int i = 0; i < 4; i++) {
            const char c = *p++;
            u <<= 4;
            if (c >= '0' && c <= '9')
                u |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                u |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                u |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return Fail(p - 1, "a \\u escape needs four hex digits");
        }
        return true;
    }
    bool String(std::string &s) {
        s.clear();
        const char *open = p++;
        while (p < end && *p != '"') {
            const char c = *p++;
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail(p - 1, "a control character inside a string");
            if (c != '\\') {
                s += c;
                continue;
            }
            if (p >= end) break;
            const char e = *p++;
            switch (e) {
                case '"': s += '"'; break;
                case '\\': s += '\\'; break;
                case '/': s += '/'; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': {
                    uint32_t u = 0;
                    if (!Hex4(u)) return false;
                    if (u >= 0xD800 && u < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                        p += 2;
                        uint32_t lo = 0;
                        if (!Hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF) return Fail(p, "a broken surrogate pair");
                        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (u >= 0xD800 && u < 0xE000) {
                        return Fail(p, "a broken surrogate pair");
                    }
                    Utf8(s, u);
                    break;
                }
                default: return Fail(p - 1, "an unknown escape in a string");
            }
        }
        if (p >= end) return Fail(open, "a string without its closing quote");
        p++;
        return true;
    }
    bool Number(Given &g) {
        const char *s = p;
        if (*p == '-') p++;
        while (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' ||
                           *p == '+' || *p == '-'))
            p++;
        g.kind = Given::NUMBER;
        g.text.assign(s, p);
        return true;
    }
    void Leaf(Given &&g) { out.push_back({path, std::move(g)}); }
    bool Value() {
        Blank();
        if (p >= end) return Fail(p, "a value is missing");
        const char c = *p;
        if (c == '{') return Object();
        if (c == '[') return Array();
        Given g;
        if (c == '"') {
            if (!String(g.text)) return false;
            g.kind = Given::TEXT;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            Number(g);
        } else if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
            p += 4;
            g.kind = Given::NIL;
        } else if (end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
            p += 4;
            g.kind = Given::OTHER;
        } else if (end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
            p += 5;
            g.kind = Given::OTHER;
        } else {
            return Fail(p, "not a JSON value");
        }
        Leaf(std::move(g));
        return true;
    }
    bool Object() {
        p++;
        Blank();
        if (p < end && *p == '}') {
            p++;
            return true;
        }
        const size_t keep = path.size();
        std::string key;
        for (;;) {
            Blank();
            if (p >= end || *p != '"') return Fail(p, "a key is missing");
            if (!String(key)) return false;
            Blank();
            if (p >= end || *p != ':') return Fail(p, "':' is missing after a key");
            p++;
            if (keep) path += '.';
            path += key;
            if (!Value()) return false;
            path.resize(keep);
            const int more = After('}');
            if (more <= 0) return more == 0;
        }
    }
    // After a member or an element: 1 when a ',' leads to another, 0 at the closing
    // bracket, -1 (and the fault noted) otherwise.
    int After(char close) {
        Blank();
        if (p < end && (*p == ',' || *p == close)) return *p++ == ',' ? 1 : 0;
        Fail(p, std::string("',' or '") + close + "' is missing");
        return -1;
    }
    bool Array() {
        const bool names = path.size() >= 6 && path.compare(path.size() - 6, 6, "_names") == 0;
        p++;
        Blank();
        Given list;
        list.kind = Given::LIST;
        const size_t keep = path.size();
        for (int n = 0;; n++) {
            Blank();
            if (p < end && *p == ']' && n == 0) {
                p++;
                break;
            }
            if (names) {
                if (p >= end || *p != '"') return Fail(p, "a list of names holds only texts");
                std::string s;
                if (!String(s)) return false;
                list.names.push_back(s);
            } else {
                path += '.';
                path += std::to_string(n);
                if (!Value()) return false;
                path.resize(keep);
            }
            const int more = After(']');
            if (more < 0) return false;
            if (more == 0) break;
        }
        if (names) Leaf(std::move(list));
        return true;
    }
};

}  // namespace

bool JsonFields(const char *p, size_t n, std::vector<Field> &out, std::string &why,
                int64_t &bad_line) {
    out.clear();
    JsonParser j{p, p + n, p, out, {}, {}, nullptr};
    bool ok;
    if (n == 0 || *p != '{') {
        ok = j.Fail(p, "not a JSON object");
    } else {
        ok = j.Object();
        j.Blank();
        if (ok && j.p != j.end) ok = j.Fail(j.p, "more after the object");
    }
    if (ok) return true;
    why = j.why;
    bad_line = 0;
    for (const char *q = p; q < j.bad && q < p + n; q++)
        if (*q == '\n') bad_line++;
    return false;
}

size_t CsvExtent(InStream &in, int64_t &lines) {
    lines = 0;
    bool quoted = false;
    for (size_t i = 0;;) {
        if (!in.Want(i + 1)) return quoted ? 0 : i;
        const char *b = in.Here();
        for (const size_t n = in.Avail(); i < n; i++) {
            const char c = b[i];
            if (c == '"') quoted = !quoted;
            if (c == '\n') {
                lines++;
                if (!quoted) return i + 1;
            }
        }
    }
}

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
            if (p < end && *p != ',') return false;
        } else {
            while (p < end && *p != ',') {
                if (*p == '"') return false;
                f += *p++;
            }
        }
        out.push_back(f);
        if (p >= end) return true;
        p++;  // the comma
    }
}
