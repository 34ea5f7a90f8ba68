// The output columns of each file, built once from the member tables, and the code page
// 437 conversions of texts.
#include "tools/view.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "data/fdio.h"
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
    v.type = t.type;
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

bool OutBuf::Flush() {
    if (WriteAll(fd, buf.data(), used) != 0) failed = true;
    used = 0;
    return !failed;
}

bool OutBuf::Send(const char *s, size_t n) {
    if (n < buf.size() - used) {
        Put(s, n);
        return !failed;
    }
    Flush();
    if (WriteAll(fd, s, n) != 0) failed = true;
    return !failed;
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
