// qeltool stats: the records read in pieces of 1 MiB, the values of each member gathered
// from each piece; the figures and bars are those of data/stats.
#include "tools/stats.h"

#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "data/journal.h"
#include "data/stats.h"
#include "screen/cp437.h"
#include "tools/kinds.h"
#include "tools/pieces.h"
#include "tools/tool.h"

namespace {

// A text of code page 437 bytes (a code's name, a message) in UTF-8.
std::string Utf8(const std::string &cp) {
    std::string out;
    Cp437ToUtf8(cp.data(), static_cast<int>(cp.size()), out);
    return out;
}

// The name a member is printed by: its dotted name, under the joined kind's prefix.
std::string NameOf(const MemberRef &r) {
    return (r.joined != nullptr && r.joined->prefix != nullptr ? r.joined->prefix : "") + r.m->name;
}

std::string Json(const std::string &cp) {
    std::string out;
    JsonQuote(out, Utf8(cp));
    return out;
}

std::string Csv(const std::string &cp) {
    const std::string s = Utf8(cp);
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The figures of a number in each form; "" before them all in text when count is 0.
void PrintNumber(const StatsArgs &a, const std::string &head, const Figures &f) {
    const bool any = f.count > 0;
    const std::string min = std::to_string(f.min), max = std::to_string(f.max);
    const std::string mean = MeanText(f.sum, f.count), median = MedianText(f.median2);
    const std::string p10 = std::to_string(f.p10), p90 = std::to_string(f.p90);
    switch (a.format) {
        case STATS_TEXT:
            std::printf("%scount %lld  sum %s", head.c_str(), static_cast<long long>(f.count),
                        SumText(f.sum).c_str());
            if (any)
                std::printf("  min %s  max %s  mean %s  median %s  p10 %s  p90 %s", min.c_str(),
                            max.c_str(), mean.c_str(), median.c_str(), p10.c_str(), p90.c_str());
            std::printf("  distinct %lld\n", static_cast<long long>(f.distinct));
            break;
        case STATS_JSON: {
            auto v = [any](const std::string &s) { return any ? s : std::string("null"); };
            std::printf(
                "{%s\"count\":%lld,\"sum\":%s,\"min\":%s,\"max\":%s,\"mean\":%s,"
                "\"median\":%s,\"p10\":%s,\"p90\":%s,\"distinct\":%lld}\n",
                head.c_str(), static_cast<long long>(f.count), SumText(f.sum).c_str(),
                v(min).c_str(), v(max).c_str(), v(mean).c_str(), v(median).c_str(), v(p10).c_str(),
                v(p90).c_str(), static_cast<long long>(f.distinct));
            break;
        }
        case STATS_CSV:
            std::printf("%s,%lld,%s,%s,%s,%s,%s,%s,%s,%lld\n", head.c_str(),
                        static_cast<long long>(f.count), SumText(f.sum).c_str(),
                        any ? min.c_str() : "", any ? max.c_str() : "", any ? mean.c_str() : "",
                        any ? median.c_str() : "", any ? p10.c_str() : "", any ? p90.c_str() : "",
                        static_cast<long long>(f.distinct));
            break;
    }
}

// The counts per name of a code or bit set.
void PrintCounts(const StatsArgs &a, const std::string &head, const Member &m, const ValueSet &s) {
    const std::vector<NameCount> counts =
        m.kind == MEMBER_CODE ? CodeCounts(m, s) : BitCounts(m, s);
    const Figures f = FiguresOf(s);
    switch (a.format) {
        case STATS_TEXT:
            std::printf("%scount %lld  distinct %lld\n", head.c_str(),
                        static_cast<long long>(f.count), static_cast<long long>(f.distinct));
            for (const NameCount &c : counts)
                std::printf("  %s %lld\n", Utf8(c.name).c_str(), static_cast<long long>(c.count));
            break;
        case STATS_JSON: {
            std::string names;
            for (const NameCount &c : counts) {
                if (!names.empty()) names += ',';
                names += Json(c.name);
                names += ':';
                names += std::to_string(c.count);
            }
            std::printf("{%s\"count\":%lld,\"distinct\":%lld,\"counts\":{%s}}\n", head.c_str(),
                        static_cast<long long>(f.count), static_cast<long long>(f.distinct),
                        names.c_str());
            break;
        }
        case STATS_CSV:
            for (const NameCount &c : counts)
                std::printf("%s,%lld,,,,,,,,\n", (head + Csv(c.name)).c_str(),
                            static_cast<long long>(c.count));
            break;
    }
}

// The head of one line of figures: the member and the group (in CSV up to the name column).
std::string Head(const StatsArgs &a, const StatsQuery &q, const std::string *group) {
    const std::string member = NameOf(q.value);
    const std::string by = q.by.m != nullptr ? NameOf(q.by) : "";
    switch (a.format) {
        case STATS_TEXT: return group != nullptr ? "  " + Utf8(*group) + ": " : member + ": ";
        case STATS_JSON: {
            std::string h = "\"member\":" + Json(member) + ",";
            if (group != nullptr) h += "\"by\":" + Json(by) + ",\"group\":" + Json(*group) + ",";
            return h;
        }
        case STATS_CSV: break;
    }
    // The name column follows: a code's or bit's name, or empty before a number's figures.
    return Csv(member) + "," + Csv(by) + "," + (group != nullptr ? Csv(*group) : "") + ",";
}

void PrintSet(const StatsArgs &a, const StatsQuery &q, const std::string *group,
              const ValueSet &s) {
    const Member &m = *q.value.m;
    if (m.kind == MEMBER_NUMBER)
        PrintNumber(a, Head(a, q, group), FiguresOf(s));
    else
        PrintCounts(a, Head(a, q, group), m, s);
}

void PrintChart(const StatsArgs &a, const StatsGather &g) {
    constexpr int WIDTH = 78;
    const std::vector<ChartLine> lines = ChartLines(g, WIDTH);
    // The lines before the bars repeat the figures already printed, except over the
    // groups, where they head the columns.
    size_t i = 0;
    if (g.q.by.m == nullptr)
        while (i < lines.size() && lines[i].halves < 0) i++;
    for (; i < lines.size(); i++) {
        std::string text = Utf8(lines[i].text);
        if (lines[i].halves > 0) text += BarText(lines[i].halves, a.utf8);
        std::printf("  %s\n", text.c_str());
    }
}

// True when path names an existing directory.
bool IsDirectory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Value(const std::string &a, const std::string &name, std::string &v, size_t &i,
           const std::vector<std::string> &args, bool &matched, std::string &why) {
    matched = false;
    if (a == name) {
        matched = true;
        if (i + 1 >= args.size()) {
            why = name + " needs a value";
            return false;
        }
        v = args[++i];
        return true;
    }
    if (a.rfind(name + "=", 0) == 0) {
        matched = true;
        v = a.substr(name.size() + 1);
    }
    return true;
}

}  // namespace

std::string BarText(int halves, bool utf8) {
    if (halves <= 0) return "";
    std::string out;
    if (!utf8) return std::string(static_cast<size_t>((halves + 1) / 2), '#');
    for (int i = 0; i < halves / 2; i++) out += "\xE2\x96\x88";  // U+2588 full block
    if (halves % 2 != 0) out += "\xE2\x96\x8C";                  // U+258C left half block
    return out;
}

bool LocaleIsUtf8() {
    std::setlocale(LC_CTYPE, "");
    return CodesetIsUtf8();
}

bool ParseStatsArgs(const std::vector<std::string> &a, StatsArgs &s, std::string &why) {
    if (a.empty()) {
        why = "stats: which file? (" + KindWords() + ")";
        return false;
    }
    s.word = a[0];
    if (KindByWord(s.word) == nullptr) {
        why = "stats: '" + a[0] + "' is not " + KindWords();
        return false;
    }
    bool where = false;
    for (size_t i = 1; i < a.size(); i++) {
        std::string v;
        bool m = false;
        if (!Value(a[i], "--where", s.where, i, a, m, why)) return false;
        if (m) {
            where = true;
            continue;
        }
        if (!Value(a[i], "--by", s.by, i, a, m, why)) return false;
        if (m) {
            if (s.by.empty()) {
                why = "--by needs a member";
                return false;
            }
            continue;
        }
        if (!Value(a[i], "--format", v, i, a, m, why)) return false;
        if (m) {
            if (v == "text") {
                s.format = STATS_TEXT;
            } else if (v == "json") {
                s.format = STATS_JSON;
            } else if (v == "csv") {
                s.format = STATS_CSV;
            } else {
                why = "--format: '" + v + "' is not text, json or csv";
                return false;
            }
        } else if (a[i] == "--chart") {
            s.chart = true;
        } else if (a[i].rfind("--", 0) == 0) {
            why = "stats: unknown option '" + a[i] + "'";
            return false;
        } else {
            s.members.push_back(a[i]);
        }
    }
    if (where && s.where.empty()) {
        why = "--where needs a filter, such as --where 'level>=120 class=Mage'";
        return false;
    }
    // DIR: the last word, when it names a directory and a member comes before it.
    if (s.members.size() > 1 && IsDirectory(s.members.back())) {
        s.dir = s.members.back();
        s.members.pop_back();
    }
    if (s.members.empty()) {
        why = "stats: which members? (qeltool stats " + s.word + " MEMBER...)";
        return false;
    }
    if (s.chart && s.format != STATS_TEXT) {
        why = "--chart goes with the text format only";
        return false;
    }
    return true;
}

namespace {

// A fault of the command line, told with what it is about: EXIT_TROUBLE.
int Fault(const std::string &what, const std::string &cp) {
    std::fprintf(stderr, "qeltool: stats: %s%s\n", what.c_str(), Utf8(cp).c_str());
    return EXIT_TROUBLE;
}

// Reads the filter and every member named (with --by) for scope: EXIT_DONE, or the fault
// told. They are read before the file: a fault in them is the command line's, whatever
// the files.
int ReadQueries(const StatsArgs &s, FilterScope scope, Filter &filter,
                std::vector<StatsQuery> &queries) {
    if (!s.where.empty()) {
        std::string text, why;
        if (!Utf8ToCp437(s.where, text, why)) return Fault("--where: ", why);
        if (!ParseFilter(scope, text, filter, why)) return Fault("--where: ", why);
    }
    for (const std::string &name : s.members) {
        std::string text, why;
        StatsQuery q;
        if (!Utf8ToCp437(name, text, why) || !ParseStatsValue(scope, text, q.value, why))
            return Fault("", why);
        if (!s.by.empty() &&
            (!Utf8ToCp437(s.by, text, why) || !ParseStatsBy(scope, text, q.value, q.by, why)))
            return Fault("--by: ", why);
        queries.push_back(q);
    }
    return EXIT_DONE;
}

// Gathers the values of every query from the count records of f (size bytes each) that
// filter passes, into total. A large file is read in runs of 8 MiB by several jobs at
// once, in pieces of 1 MiB, the values gathered from each piece while it is in the cache.
// When every record gives each member one value, the values go straight to their record's
// place in sets sized once for the whole file; else each run gathers its own, taken in
// file order. A file cut meanwhile ends where the reading found its end. The result of
// the walk: DB_OK, DB_SHORT_READ, or a failure.
int GatherFile(DbFile &f, int64_t count, int64_t size, const Filter &filter, int jobs,
               std::vector<StatsGather> &total) {
    bool direct = filter.conds.empty();
    for (const StatsGather &g : total) direct = direct && g.OneValueARecord();
    const int64_t round = (count * size + 4 * jobs - 1) / (4 * jobs);
    const FilePlan plan =
        PlanRuns(count, size, {1 << 20, std::max<int64_t>(round, 1 << 20), 1 << 20});
    if (direct)
        for (StatsGather &g : total) g.all.vals.resize(static_cast<size_t>(count));
    std::vector<std::vector<StatsGather>> runs(static_cast<size_t>(direct ? 0 : plan.runs));
    for (std::vector<StatsGather> &r : runs)
        for (const StatsGather &g : total) r.emplace_back(g.q);
    // Where each run has read to; the records before `end` are the ones figured.
    std::vector<int64_t> reached(static_cast<size_t>(plan.runs), 0);
    int64_t end = 0;
    const int read = WalkFile(
        f, count, plan,
        [&](int run, int64_t first, const unsigned char *recs, int64_t n) {
            reached[static_cast<size_t>(run)] = first + n;
            if (direct) {
                for (StatsGather &g : total) g.PutRecords(recs, n, size, first);
                return;
            }
            std::vector<StatsGather> &into = runs[static_cast<size_t>(run)];
            if (filter.conds.empty()) {
                for (StatsGather &g : into) g.AddRecords(recs, n, size);
                return;
            }
            for (int64_t i = 0; i < n; i++) {
                const unsigned char *rec = recs + i * size;
                if (FilterHolds(filter, rec, nullptr))
                    for (StatsGather &g : into) g.Add(rec, nullptr);
            }
        },
        [&](int run) {
            end = std::max(end, reached[static_cast<size_t>(run)]);
            reached[static_cast<size_t>(run)] = 0;
            if (!direct)
                for (size_t k = 0; k < total.size(); k++)
                    total[k].Merge(runs[static_cast<size_t>(run)][k]);
        },
        f.err);
    if (direct)
        for (StatsGather &g : total) g.all.vals.resize(static_cast<size_t>(end));
    return read;
}

// Sorts and prints the figures of every query, each set's values let go once printed.
void PrintAll(const StatsArgs &s, std::vector<StatsGather> &total, int jobs) {
    if (s.format == STATS_CSV)
        std::printf("member,by,group,name,count,sum,min,max,mean,median,p10,p90,distinct\n");
    for (StatsGather &g : total) {
        g.Sort(jobs);
        if (g.q.by.m == nullptr) {
            PrintSet(s, g.q, nullptr, g.all);
        } else {
            if (s.format == STATS_TEXT)
                std::printf("%s by %s:\n", NameOf(g.q.value).c_str(), NameOf(g.q.by).c_str());
            for (const auto &[code, set] : g.groups) {
                const std::string group = CodeName(*g.q.by.m, code);
                PrintSet(s, g.q, &group, set);
            }
        }
        if (s.chart) PrintChart(s, g);
        g = StatsGather(g.q);  // its values are no longer needed
    }
}

}  // namespace

int RunStats(const StatsArgs &s) {
    const ToolKind &kind = *KindByWord(s.word);
    Filter filter;
    std::vector<StatsQuery> queries;
    if (ReadQueries(s, RecordScope(*kind.kind), filter, queries) != EXIT_DONE) return EXIT_TROUBLE;
    const MemberTable &table = *kind.members;
    const char *dir = s.dir.empty() ? nullptr : s.dir.c_str();
    DbFile f;
    int64_t count = 0;
    if (OpenFor(f, table, dir, true, "stats", count) != EXIT_DONE) return EXIT_TROUBLE;
    const std::string file = ShownPath(f, table.game_path, dir);
    std::vector<StatsGather> total;
    for (const StatsQuery &q : queries) total.emplace_back(q);
    const int jobs = JobCount();
    const int read = GatherFile(f, count, static_cast<int64_t>(table.recsize), filter, jobs, total);
    if (read != DB_OK && read != DB_SHORT_READ) {
        std::fprintf(stderr, "qeltool: stats: %s: %s\n", file.c_str(), DbMessage(read, f.err));
        DbClose(f);
        return EXIT_TROUBLE;
    }
    DbClose(f);
    PrintAll(s, total, jobs);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "qeltool: stats: cannot write the output\n");
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}
