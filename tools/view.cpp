// The output columns of each file, built once from the member tables, and the code page
// 437 conversions of texts.
#include "tools/view.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "screen/cp437.h"

namespace {

// "values.2" as a CSV header shows it: "values[2]".
std::string CsvName(const std::string &key) {
    std::string s;
    size_t i = 0;
    while (i <= key.size()) {
        size_t j = key.find('.', i);
        if (j == std::string::npos) j = key.size();
        std::string p = key.substr(i, j - i);
        if (IsIndexPart(p)) {
            s += "[" + p + "]";
        } else {
            if (!s.empty()) s += '.';
            s += p;
        }
        i = j + 1;
    }
    return s;
}

void Add(View &v, ColumnKind kind, const Member *m, const std::string &key) {
    v.cols.push_back({kind, m, key, CsvName(key)});
}

// The members of a table, each code followed by its name and each bit set by its names.
void AddMembers(View &v, const MemberTable &t) {
    for (const Member &m : t.members) {
        Add(v, COL_MEMBER, &m, m.name);
        if (m.kind == MEMBER_CODE) Add(v, COL_NAME, &m, m.name + "_name");
        if (m.kind == MEMBER_BITS) Add(v, COL_NAMES, &m, m.name + "_names");
    }
}

}  // namespace

View MakeView(const MemberTable &t, bool csv, const SlotRows *rows) {
    View v;
    v.rows = csv ? rows : nullptr;
    v.table = v.rows ? v.rows->slot : &t;
    Add(v, COL_INDEX, nullptr, "index");
    if (v.rows) {
        Add(v, COL_MEMBER, v.rows->owner, v.rows->owner_key);
        Add(v, COL_SLOT, nullptr, "slot");
    }
    AddMembers(v, *v.table);
    return v;
}

namespace {

struct Glyphs {
    Utf8Glyph g[256];
    Glyphs() {
        for (int c = 0; c < 256; c++) {
            const char32_t u = Cp437ToUnicode(static_cast<unsigned char>(c));
            Utf8Glyph &o = g[c];
            if (u < 0x80) {
                o.b[0] = static_cast<char>(u);
                o.n = 1;
            } else if (u < 0x800) {
                o.b[0] = static_cast<char>(0xC0 | (u >> 6));
                o.b[1] = static_cast<char>(0x80 | (u & 0x3F));
                o.n = 2;
            } else {
                o.b[0] = static_cast<char>(0xE0 | (u >> 12));
                o.b[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                o.b[2] = static_cast<char>(0x80 | (u & 0x3F));
                o.n = 3;
            }
        }
    }
};

}  // namespace

const Utf8Glyph *Cp437Glyphs() {
    static const Glyphs glyphs;
    return glyphs.g;
}

bool Utf8ToCp437(const std::string &in, std::string &out, std::string &why) {
    out.clear();
    Utf8Reader r;
    size_t start = 0;  // where the character being read began
    for (size_t i = 0; i < in.size(); i++) {
        const Utf8Step step = Utf8Feed(r, static_cast<unsigned char>(in[i]));
        if (step == UTF8_MORE) continue;
        if (step == UTF8_BAD) {
            why = "not UTF-8 text";
            return false;
        }
        const char32_t u = r.cp;
        const size_t n = i + 1 - start;
        const int b = UnicodeToCp437(u);
        if (b < 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(u));
            why = std::string("the character ") + hex +
                  ((u >= 0x20 && u < 0x7F) || u >= 0xA0 ? " '" + in.substr(start, n) + "'" : "") +
                  " is not in code page 437";
            return false;
        }
        out += static_cast<char>(b);
        start = i + 1;
    }
    if (r.need > 0) {
        why = "not UTF-8 text";  // the last character cut short
        return false;
    }
    return true;
}

namespace {

// Writes all n bytes at s to fd, looping over partial writes and interruptions.
bool WriteAll(int fd, const char *s, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, s + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

bool OutBuf::Flush() {
    if (!WriteAll(fd, buf.data(), used)) failed = true;
    used = 0;
    return !failed;
}

bool OutBuf::Send(const char *s, size_t n) {
    if (n < buf.size() - used) {
        Put(s, n);
        return !failed;
    }
    Flush();
    if (!WriteAll(fd, s, n)) failed = true;
    return !failed;
}

void Cp437ToUtf8(const char *member, int w, std::string &out) {
    const Utf8Glyph *g = Cp437Glyphs();
    for (int i = 0; i < w && member[i]; i++) {
        const unsigned char c = static_cast<unsigned char>(member[i]);
        out.append(g[c].b, g[c].n);
    }
}

int JobCount() {
    cpu_set_t set;
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return n < 1 ? 1 : n > 4 ? 4 : n;
}

namespace {

struct JobStart {
    const std::function<void(int)> *job;
    int i;
};

void *JobMain(void *arg) {
    const JobStart *s = static_cast<const JobStart *>(arg);
    (*s->job)(s->i);
    return nullptr;
}

}  // namespace

void RunJobs(int n, const std::function<void(int)> &job) {
    std::vector<pthread_t> threads(n > 1 ? static_cast<size_t>(n) : 0);
    std::vector<JobStart> starts(threads.size());
    std::vector<bool> started(threads.size(), false);
    for (int i = 1; i < n; i++) {
        starts[static_cast<size_t>(i)] = {&job, i};
        started[static_cast<size_t>(i)] =
            pthread_create(&threads[static_cast<size_t>(i)], nullptr, JobMain,
                           &starts[static_cast<size_t>(i)]) == 0;
    }
    if (n > 0) job(0);
    for (int i = 1; i < n; i++) {
        if (started[static_cast<size_t>(i)])
            pthread_join(threads[static_cast<size_t>(i)], nullptr);
        else
            job(i);
    }
}
