// What a test's stand-in system calls need to tell the record files from the edit journal
// (both go through the one table, and a fake written for the record files passes the
// journal's calls on untouched), and a journal entry planted the way a save writes it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "data/journal.h"
#include "harness.h"

namespace qeltest {

// Whether fd is open on the journal, its id note, its folder or a folder above it that
// the journal made: anything below the tests' state folder, where no test data set is.
inline bool OfJournal(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const std::string home = StateHomeDir();
    return !home.empty() && std::strncmp(path, home.c_str(), home.size()) == 0 &&
           (path[home.size()] == '\0' || path[home.size()] == '/');
}

// Appends e as a save appends its entries (the journal opened and locked, the entry added
// and flushed, the journal closed); e.id and e.time are filled in. 0, or an errno with why.
inline int AppendEntry(JournalEntry &e, std::string &why) {
    Journal j;
    std::string holder;
    int err = JournalOpen(j, nullptr, holder, why);
    if (!err) err = JournalAdd(j, &e, 1, why);
    JournalClose(j);
    return err;
}

}  // namespace qeltest
