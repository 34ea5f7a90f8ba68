// Walking a file's records in runs on several processors (tools/pieces.h).
#include "tools/pieces.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

FilePlan PlanRuns(int64_t count, int64_t size, const PieceSizes &sizes) {
    FilePlan p;
    p.jobs = count * size >= (16 << 20) ? JobCount() : 1;
    p.runs = p.jobs > 1 ? 4 * p.jobs : 1;
    p.per = std::max<int64_t>(1, (p.jobs > 1 ? sizes.several_jobs : sizes.one_job) / size);
    p.read = sizes.read > 0 ? std::clamp<int64_t>(sizes.read / size, 1, p.per) : p.per;
    return p;
}

int WalkFile(const DbFile &f, int64_t count, const FilePlan &plan,
             const std::function<void(int, int64_t, const unsigned char *, int64_t)> &each,
             const std::function<void(int)> &done, int &err) {
    struct Run {
        // Room for one read: allocated, never cleared, so only the pages a read reaches
        // are ever touched.
        std::unique_ptr<unsigned char[]> buf;
        int64_t want = 0, got = 0;
        int rc = DB_OK, err = 0;
    };
    const size_t room = static_cast<size_t>(plan.read * f.recsize);
    std::vector<Run> runs(static_cast<size_t>(plan.runs));
    for (int64_t k = 0; k < count;) {
        std::atomic<int> next{0};
        auto walk = [&](int j) {
            Run &r = runs[static_cast<size_t>(j)];
            const int64_t first = k + j * plan.per;
            r.got = 0;
            r.rc = DB_OK;
            r.want = first < count ? std::min(plan.per, count - first) : 0;
            if (r.want > 0 && !r.buf) r.buf.reset(new unsigned char[room]);
            DbFile fj = f;  // the same descriptor; failures are noted apart
            while (r.got < r.want) {
                int64_t got = 0;
                r.rc = DbReadRange(fj, first + r.got, std::min(plan.read, r.want - r.got),
                                   r.buf.get(), got);
                if (got > 0) each(j, first + r.got, r.buf.get(), got);
                r.got += got;
                if (r.rc != DB_OK || got == 0) break;
            }
            r.err = fj.err;
        };
        RunJobs(plan.jobs, [&](int) {
            for (int j; (j = next.fetch_add(1)) < plan.runs;) walk(j);
        });
        for (int j = 0; j < plan.runs; j++) {
            const Run &r = runs[static_cast<size_t>(j)];
            if (r.want == 0) break;
            done(j);
            k += r.got;
            if (r.got < r.want) {
                err = r.err;
                return r.rc != DB_OK ? r.rc : DB_SHORT_READ;
            }
        }
    }
    return DB_OK;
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
