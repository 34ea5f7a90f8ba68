// Walking a file's records in runs, several at the same time on a large file, with what
// each run makes handed on in file order: the one loop of dump, check and stats.
#pragma once

#include <cstdint>
#include <functional>

#include "data/dbfile.h"
#include "data/jobs.h"

// How a command walks a file, in bytes of records: a run when one job does the work and
// when several do, and what is read at a time within a run (0: the whole run at once).
struct PieceSizes {
    int64_t one_job;
    int64_t several_jobs;
    int64_t read;
};

// The runs of a walk over count records of size bytes.
struct FilePlan {
    int jobs;      // jobs at work at the same time
    int runs;      // runs in a round; a run's number is below it
    int64_t per;   // records in a run
    int64_t read;  // records read at a time
};

// The plan for count records of size bytes: a file of 16 MiB or more is worked on by up to
// JobCount() jobs, with four runs a job in each round, so that a job that falls behind
// holds up the round by one short run at the most; a smaller file by one job, one run a
// round.
FilePlan PlanRuns(int64_t count, int64_t size, const PieceSizes &sizes);

// Walks records [0, count) of f by the plan. Each round's runs are taken by whichever job
// is free; for every piece of records read, each(run, first, recs, n) is called on that
// job's thread (n records read into recs, the first of them record first); then, on the
// calling thread and in file order, done(run) for each run of the round. Returns DB_OK, or
// the result of the first read that failed (DB_SHORT_READ when the file ended early) with
// err set; every run before it, and the records read of the run it ended, are done first.
int WalkFile(
    const DbFile &f, int64_t count, const FilePlan &plan,
    const std::function<void(int run, int64_t first, const unsigned char *recs, int64_t n)> &each,
    const std::function<void(int run)> &done, int &err);
