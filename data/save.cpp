// The save of one edited record: re-read, three-way merge by members, journal, write.
#include "data/save.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "data/journal.h"

std::string AbsolutePath(const char *path) {
    char buf[PATH_MAX];
    if (::realpath(path, buf)) return buf;
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    std::string p = path;
    if (p.rfind("./", 0) == 0) p.erase(0, 2);
    return std::string(cwd) + "/" + p;
}

int SaveRecord(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
               const unsigned char *edited, const SaveOptions &opt, SaveReport &rep) {
    rep = SaveReport{};
    const size_t n = t.recsize;
    auto fail = [&](int result, int db) {
        rep.db = db;
        rep.err = f.err;
        return result;
    };
    // The file the path names now is the one the game uses: a file renamed over the old
    // one (a save by rename, a restored backup) takes the edit; the old one is gone.
    bool same = true;
    int rc = DbSameFile(f, same);
    if (rc != DB_OK) return fail(SAVE_FILE_FAILED, rc);
    if (!same) {
        rc = DbReopen(f);
        if (rc != DB_OK) return fail(SAVE_FILE_FAILED, rc);
        rep.replaced = true;
    }
    if (std::memcmp(read, edited, n) == 0) return SAVE_NOTHING;

    rep.now.resize(n);
    rc = DbRead(f, k, rep.now.data());
    if (rc == DB_NO_RECORD) {
        DbCount(f, rep.count);
        return fail(SAVE_NO_RECORD, rc);
    }
    if (rc != DB_OK) return fail(SAVE_FILE_FAILED, rc);

    // Member by member: the operator's changes over the file's present record.
    const unsigned char *now = rep.now.data();
    rep.out.assign(now, now + n);
    for (const Member &m : t.members) {
        const bool mine = MemberDiffers(m, read, edited);
        const bool theirs = MemberDiffers(m, read, now);
        if (theirs && !mine) rep.merged = true;
        if (!mine) continue;
        if (theirs && MemberDiffers(m, edited, now)) rep.conflicts.push_back(&m);
        std::memcpy(rep.out.data() + m.off, edited + m.off, m.width);
    }
    if (!rep.conflicts.empty() && !opt.force) return SAVE_CONFLICT;
    if (std::memcmp(rep.out.data(), now, n) == 0) return SAVE_NOTHING;

    JournalEntry e;
    e.file = AbsolutePath(f.path);
    e.kind = t.word;
    e.dev = static_cast<uint64_t>(f.dev);
    e.ino = static_cast<uint64_t>(f.ino);
    e.record = k;
    e.before = rep.now;
    e.after = rep.out;
    e.undoes = opt.undoes;
    std::string why;
    if (JournalAppend(e, why) != 0) {
        if (!opt.no_journal) {
            rep.journal_why = why;
            return SAVE_NO_JOURNAL;
        }
    } else {
        rep.journal_id = e.id;
    }

    rc = DbWrite(f, k, rep.out.data());
    if (rc == DB_OK) return SAVE_WRITTEN;
    const int result = rc == DB_PARTLY_WRITTEN ? SAVE_PARTLY_WRITTEN : SAVE_FILE_FAILED;
    // The entry must not claim a write that did not happen; a flush failure left the
    // bytes in the file, so that entry stands.
    if (rep.journal_id != 0 && rc != DB_SYNC_FAILED) {
        const char *outcome =
            rc == DB_PARTLY_WRITTEN ? JOURNAL_PARTLY_WRITTEN : JOURNAL_NOT_WRITTEN;
        JournalMark(rep.journal_id, outcome, DbMessage(rc, f.err), why);
    }
    return fail(result, rc);
}
