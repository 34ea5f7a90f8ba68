// The jobs that share a large piece of work, each on a thread of its own: the file walks
// of qeltool and the sort of the figures' values use the same few.
#pragma once

#include <functional>

// How many jobs a command splits the work on a large file into: the processors this
// process may use, at most four.
int JobCount();
// Runs job(0) to job(n-1) at the same time, each on a thread of its own (job 0 on the
// calling thread, and so is any job whose thread the system refuses), and returns when
// all of them are done.
void RunJobs(int n, const std::function<void(int)> &job);
