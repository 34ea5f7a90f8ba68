// The jobs that share a large piece of work (data/jobs.h).
#include "data/jobs.h"

#include <pthread.h>
#include <sched.h>

#include <vector>

int JobCount() {
    cpu_set_t set;
    // Counts the processors in this process's affinity mask, not the machine's; a failed call
    // gives one job.
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return n < 1 ? 1 : n > 4 ? 4 : n;
}

namespace {

// pthread_create passes a single pointer, so job and index travel together; job is borrowed from
// RunJobs' caller, which waits for the joins.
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
    // Sized once and never grown, since running threads hold pointers to its elements; slot 0
    // stays unused.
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
        // A refused job runs here only when its turn comes, after job 0 and the joins before it.
        if (started[static_cast<size_t>(i)])
            pthread_join(threads[static_cast<size_t>(i)], nullptr);
        else
            job(i);
    }
}
