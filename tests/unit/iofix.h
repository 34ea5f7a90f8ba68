// What a test's stand-in system calls need to tell the record files from the edit journal
// (both go through the one table, and a fake written for the record files passes the
// journal's calls on untouched), and a journal entry planted the way a save writes it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

// Every entry of the journal, oldest first, with the outcome lines folded into their
// entries, read through the calls qeltool history reads it with; a missing journal is
// empty. Lines that are no entries are counted in bad. 0, or an errno with why.
inline int ReadJournal(std::vector<JournalEntry> &out, int &bad, std::string &why) {
    out.clear();
    bad = 0;
    int fd;
    const int err = JournalOpenRead(fd, why);
    if (err || fd < 0) return err;
    std::map<int64_t, size_t> at;  // entry id to its index in out
    JournalLines lines(fd);
    int r;
    JournalEntry e;
    std::string w;
    while ((r = lines.Next()) > 0) {
        if (lines.line.empty() && !lines.too_long) continue;
        const int kind =
            lines.too_long ? JOURNAL_LINE_BAD : JournalParse(lines.line, e, w, nullptr);
        if (kind == JOURNAL_LINE_OUTCOME) {
            bool found = false;
            for (int64_t id = e.id; id <= e.through && id - e.id < (int64_t{1} << 24); id++) {
                auto it = at.find(id);
                if (it == at.end()) continue;
                found = true;
                JournalFold(out[it->second], e);
            }
            if (!found) bad++;
        } else if (kind != JOURNAL_LINE_ENTRY || at.count(e.id)) {
            bad++;
        } else {
            at[e.id] = out.size();
            out.push_back(std::move(e));
        }
    }
    ::close(fd);
    if (r < 0) {
        why = "cannot read " + JournalPath() + ": " + std::strerror(lines.err);
        return lines.err;
    }
    return 0;
}

}  // namespace qeltest
