// Walking a file's records in runs on several processors (tools/pieces.h).
#include "tools/pieces.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

// Plans how a file's records are split into runs and walks them in rounds. Within a round, jobs
// read and process runs in any order; then the calling thread finishes them in file order before
// the next round starts.
FilePlan PlanRuns(int64_t count, int64_t size, const PieceSizes &sizes) {
    FilePlan p;
    p.jobs = count * size >= (16 << 20) ? JobCount() : 1;
    p.runs = p.jobs > 1 ? 4 * p.jobs : 1;
    // A record larger than the piece size still makes a run of one, so the walk moves forward.
    p.per = std::max<int64_t>(1, (p.jobs > 1 ? sizes.several_jobs : sizes.one_job) / size);
    p.read = sizes.read > 0 ? std::clamp<int64_t>(sizes.read / size, 1, p.per) : p.per;
    return p;
}

int WalkFile(const DbFile &f, int64_t count, const FilePlan &plan,
             const std::function<void(int, int64_t, const unsigned char *, int64_t)> &each,
             const std::function<void(int)> &done, int &err) {
    struct Run {
        int64_t want = 0, got = 0;
        int rc = DB_OK, err = 0;
    };
    // Room for one read a job, not a run: each piece is done with before the next is read.
    // Allocated, never cleared, so only the pages a read reaches are ever touched.
    const size_t room = static_cast<size_t>(plan.read * f.recsize);
    std::vector<std::unique_ptr<unsigned char[]>> bufs(static_cast<size_t>(plan.jobs));
    std::vector<Run> runs(static_cast<size_t>(plan.runs));
    for (int64_t k = 0; k < count;) {
        std::atomic<int> next{0};
        auto walk = [&](int j, std::unique_ptr<unsigned char[]> &buf) {
            Run &r = runs[static_cast<size_t>(j)];
            const int64_t first = k + j * plan.per;
            r.got = 0;
            r.rc = DB_OK;
            r.want = first < count ? std::min(plan.per, count - first) : 0;
            if (r.want > 0 && !buf) buf.reset(new unsigned char[room]);
            DbFile fj = f;  // the same descriptor; failures are noted apart
            while (r.got < r.want) {
                int64_t got = 0;
                r.rc = DbReadRange(fj, first + r.got, std::min(plan.read, r.want - r.got),
                                   buf.get(), got);
                if (got > 0) each(j, first + r.got, buf.get(), got);
                r.got += got;
                if (r.rc != DB_OK || got == 0) break;
            }
            r.err = fj.err;
        };
        RunJobs(plan.jobs, [&](int job) {
            for (int j; (j = next.fetch_add(1)) < plan.runs;)
                walk(j, bufs[static_cast<size_t>(job)]);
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
