// The save of edited records: journal first, then the last read and the write, the flush,
// the check that the path still names the file written, and the confirmation.
#include "data/save.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "data/changes.h"
#include "data/watch.h"

namespace {

// Last reads that may find the record changed again before the save calls it unsettled.
constexpr int LAST_READS = 5;
// Files renamed over the one written, one after the other, before the save gives up.
constexpr int REDOS = 8;
// Neighbouring records that have their last read and their write together, at most.
constexpr size_t RUN = 16;

int64_t NowNs() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Holds the signals that end or stop a program from the journal entry to its
// confirmation; letting them go delivers what came meanwhile.
struct SignalHold {
    sigset_t old;
    bool on = false;
    void Hold() {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) sigaddset(&s, sig);
        on = sigprocmask(SIG_BLOCK, &s, &old) == 0;
    }
    ~SignalHold() {
        if (on) sigprocmask(SIG_SETMASK, &old, nullptr);
    }
};

// What the save knows of one item while it works on it.
struct Work {
    SaveItem *it = nullptr;
    std::vector<unsigned char> last;  // the last read
    JournalEntry e;
    bool done = false;                 // its result is final for this round
    std::vector<unsigned char> guard;  // see OnlyOthersChanged
};

// Whether record image `now` became `last` by changes to members the edit (it.read ->
// it.edited) leaves alone and that are not part of who the record is. guard is the bytes
// of those it must not find changed, made on first use.
bool OnlyOthersChanged(const MemberTable &t, const SaveItem &it, const unsigned char *now,
                       const unsigned char *last, std::vector<unsigned char> &guard) {
    if (guard.empty()) {
        guard.assign(t.recsize, 0);
        for (const Member &m : t.members)
            if (m.identity || MemberDiffers(m, it.read, it.edited))
                std::memset(guard.data() + m.off, 1, std::min<size_t>(m.width, t.recsize - m.off));
    }
    for (size_t i = 0; i < t.recsize; i++)
        if (guard[i] && now[i] != last[i]) return false;
    return true;
}

// The bytes of t's records that some member holds (1), once a table and thread.
const std::vector<unsigned char> &Covered(const MemberTable &t) {
    thread_local const MemberTable *of = nullptr;
    thread_local std::vector<unsigned char> covered;
    if (of != &t) {
        covered.assign(t.recsize, 0);
        for (const Member &m : t.members)
            std::memset(covered.data() + m.off, 1, std::min<size_t>(m.width, t.recsize - m.off));
        of = &t;
    }
    return covered;
}

const Member *NameMember(const MemberTable &t) {
    for (const Member &m : t.members)
        if (m.identity && m.kind == MEMBER_TEXT) return &m;
    return nullptr;
}

// The outcome a SaveAgain leaves to the write it followed: "not saved" where the edit is
// known not to be in the new file; "replaced" where it is, or where the players moved and
// the new file may hold it at another index.
const char *AgainOutcome(const SaveItem &it) {
    const bool kept = it.rep.rewritten || it.result == SAVE_NOTHING ||
                      (it.result == SAVE_CONFLICT && !it.rep.identity.empty());
    return kept ? JOURNAL_REPLACED : JOURNAL_NOT_SAVED;
}

}  // namespace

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

void RecordRev(const unsigned char *img, size_t n, char *out) {
    // Eight bytes at a time, each word mixed in by a multiply and a shift: fast enough for
    // dump's pace, and any changed byte changes the digest but by a rare chance.
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, img + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, img + i, n - i);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
    static const char digits[] = "0123456789abcdef";
    for (size_t d = 0; d < REV_DIGITS; d++) out[d] = digits[(h >> (4 * (REV_DIGITS - 1 - d))) & 15];
}

void MergeRecord(const MemberTable &t, int64_t k, const unsigned char *read,
                 const unsigned char *edited, const unsigned char *now,
                 std::vector<unsigned char> &out, std::vector<const Member *> &conflicts,
                 bool &merged, std::string &identity) {
    out.assign(now, now + t.recsize);
    conflicts.clear();
    merged = false;
    identity.clear();
    if (std::memcmp(read, now, t.recsize) == 0) {
        // Nobody else changed the record (the usual case, met by every record of a load):
        // the operator's members, which are the bytes of any member that differ, are
        // taken as they are, with no member looked at one by one.
        const std::vector<unsigned char> &covered = Covered(t);
        for (size_t i = 0; i < t.recsize; i++)
            if (covered[i]) out[i] = edited[i];
        return;
    }
    bool other = false;
    for (const Member &m : t.members) {
        const bool mine = MemberDiffers(m, read, edited);
        const bool theirs = MemberDiffers(m, read, now);
        if (m.identity && theirs) other = true;
        if (theirs && !mine) merged = true;
        if (!mine) continue;
        if (theirs && MemberDiffers(m, edited, now)) conflicts.push_back(&m);
        std::memcpy(out.data() + m.off, edited + m.off, m.width);
    }
    if (!other) return;
    // Another player at this index (records shifted, a new file): named by the name, and
    // by the other identity members when the name alone does not tell them apart.
    const Member *name = NameMember(t);
    auto who = [&](const unsigned char *img) {
        std::string s = name ? MemberValueText(*name, img, SCREEN_SPELLING) : "";
        if (name && !MemberDiffers(*name, read, now))
            for (const Member &m : t.members)
                if (m.identity && &m != name && MemberDiffers(m, read, now))
                    s += " (" + m.name + " " + MemberValueText(m, img, SCREEN_SPELLING) + ")";
        return s;
    };
    identity = "Record #" + std::to_string(k) + " is now " + who(now) + ", not " + who(read);
}

void SaveRecords(DbFile &f, const MemberTable &t, SaveItem *items, size_t n,
                 const SaveOptions &opt) {
    const size_t size = t.recsize;
    std::vector<Work> work;
    for (size_t i = 0; i < n; i++) {
        items[i].rep = SaveReport{};
        items[i].result = SAVE_NOTHING;
        items[i].rep.again = items[i].again_of != 0 || items[i].again_ms != 0;
        items[i].rep.again_ms = items[i].again_ms;
    }
    auto fail_all = [&](int result, int db) {
        for (size_t i = 0; i < n; i++) {
            items[i].result = result;
            items[i].rep.db = db;
            items[i].rep.err = f.err;
        }
    };
    // The file the path names now is the one the game uses: a file renamed over the old
    // one (a save by rename, a restored backup) takes the edit; the old one is gone.
    auto follow = [&]() {
        bool same = true;
        int rc = DbSameFile(f, same);
        if (rc == DB_OK && !same) {
            rc = DbReopen(f);
            if (rc == DB_OK)
                for (size_t i = 0; i < n; i++) items[i].rep.replaced = true;
        }
        return rc;
    };
    int rc = follow();
    if (rc != DB_OK) return fail_all(SAVE_FILE_FAILED, rc);
    for (size_t i = 0; i < n; i++)
        if (std::memcmp(items[i].read, items[i].edited, size) != 0) {
            work.emplace_back();
            work.back().it = &items[i];
        }
    if (work.empty()) return;

    // The journal stays locked until the batch is confirmed: no other saver of ours reads
    // or writes a record between our last read and our write.
    Journal j;
    std::string why, holder;
    const int jerr = JournalOpen(j, opt.wait, holder, why);
    if (jerr == EWOULDBLOCK) {
        for (Work &w : work) {
            w.it->result = SAVE_LOCKED;
            w.it->rep.holder = holder;
            w.it->rep.journal_why = why;
        }
        return;
    }
    if (jerr != 0 && !opt.no_journal) {
        for (Work &w : work) {
            w.it->result = SAVE_NO_JOURNAL;
            w.it->rep.journal_why = why;
        }
        return;
    }
    bool journaled = jerr == 0;
    SignalHold hold;
    if (opt.hold_signals) hold.Hold();
    const std::string file = AbsolutePath(f.path);

    // An outcome line; false (outcome_why) when it could not be appended.
    std::string outcome_why;
    auto outcome = [&](const std::vector<int64_t> &ids, const char *what, const std::string &r,
                       bool flush = true) {
        if (!journaled || ids.empty()) return true;
        return JournalOutcome(j, ids.data(), ids.size(), what, r, outcome_why, flush) == 0;
    };
    auto give_up = [&](Work &w, const std::string &reason) {
        if (w.it->rep.journal_id) outcome({w.it->rep.journal_id}, JOURNAL_NOT_WRITTEN, reason);
        w.it->rep.journal_id = 0;
    };
    // Merges item w against its record now (rep.now); false when nothing is to be written.
    auto decide = [&](Work &w) {
        SaveReport &rep = w.it->rep;
        MergeRecord(t, w.it->k, w.it->read, w.it->edited, rep.now.data(), rep.out, rep.conflicts,
                    rep.merged, rep.identity);
        rep.unsettled = false;
        if ((!rep.conflicts.empty() && !opt.force) ||
            (!rep.identity.empty() && !opt.other_record)) {
            w.it->result = SAVE_CONFLICT;
            return false;
        }
        if (rep.out == rep.now) {
            w.it->result = SAVE_NOTHING;
            return false;
        }
        return true;
    };
    auto entry = [&](Work &w) {
        w.e = JournalEntry{};
        w.e.file = file;
        w.e.kind = t.word;
        w.e.dev = static_cast<uint64_t>(f.dev);
        w.e.ino = static_cast<uint64_t>(f.ino);
        w.e.record = w.it->k;
        w.e.before = w.it->rep.now;
        w.e.after = w.it->rep.out;
        w.e.undoes = opt.undoes;
    };
    // Appends the entries of ws; false when the journal refused them and must be had.
    auto journal = [&](std::vector<Work *> &ws) {
        if (!journaled || ws.empty()) return true;
        std::vector<JournalEntry> es(ws.size());
        for (size_t i = 0; i < ws.size(); i++) {
            entry(*ws[i]);
            es[i] = std::move(ws[i]->e);
        }
        std::string w;
        if (JournalAdd(j, es.data(), es.size(), w) != 0) {
            if (!opt.no_journal) {
                for (Work *x : ws) {
                    x->it->result = SAVE_NO_JOURNAL;
                    x->it->rep.journal_why = w;
                }
                return false;
            }
            journaled = false;
            return true;
        }
        for (size_t i = 0; i < ws.size(); i++) ws[i]->it->rep.journal_id = es[i].id;
        return true;
    };

    bool finished = false;
    for (int round = 0; round <= REDOS && !finished; round++) {
        // The merge read of every record, then the batch's entries, together. A batch of
        // records close together is read with one call.
        std::vector<Work *> todo;
        int64_t lo = INT64_MAX, hi = -1, in_span = 0;
        for (Work &w : work) {
            lo = std::min(lo, w.it->k);
            hi = std::max(hi, w.it->k);
        }
        std::vector<unsigned char> span;
        if (work.size() > 1 && hi - lo < 4 * static_cast<int64_t>(work.size())) {
            span.resize(static_cast<size_t>(hi - lo + 1) * size);
            if (DbReadRange(f, lo, hi - lo + 1, span.data(), in_span) != DB_OK) in_span = 0;
        }
        for (Work &w : work) {
            SaveReport &rep = w.it->rep;
            rep.now.resize(size);
            rep.journal_id = 0;
            w.done = false;
            if (w.it->k - lo < in_span) {
                const unsigned char *p = span.data() + static_cast<size_t>(w.it->k - lo) * size;
                rep.now.assign(p, p + size);
                if (decide(w)) todo.push_back(&w);
                continue;
            }
            rc = DbRead(f, w.it->k, rep.now.data());
            if (rc != DB_OK) {
                // A file cut while it was read holds the record no more than one cut before.
                const bool gone = rc == DB_NO_RECORD || rc == DB_SHORT_READ;
                w.it->result = gone ? SAVE_NO_RECORD : SAVE_FILE_FAILED;
                rep.db = gone ? DB_NO_RECORD : rc;
                rep.err = f.err;
                if (gone) DbCount(f, rep.count);
                continue;
            }
            if (decide(w)) todo.push_back(&w);
        }
        if (!journal(todo)) break;

        // Each record: the last read, and the write at once when it still holds what
        // its entry was merged against. A run of neighbouring records has its last read
        // and its write together, one call each; a run that finds any of them changed
        // goes record by record.
        std::vector<Work *> written;
        // What a write's result (put, after a window of window ns) makes of its record.
        auto put_done = [&](Work &w, int put, int64_t window) {
            SaveReport &rep = w.it->rep;
            rep.window_ns = window;
            if (put == DB_OK) {
                w.it->result = SAVE_WRITTEN;
                written.push_back(&w);
                return;
            }
            if (put == DB_NO_RECORD) {
                // The file was cut under the write: told as a cut found at the last read.
                w.it->result = SAVE_NO_RECORD;
                rep.db = DB_NO_RECORD;
                rep.err = 0;
                DbCount(f, rep.count);
                give_up(w, "the file was cut under the write; the record is no longer in it");
                return;
            }
            const bool partly = put == DB_PARTLY_WRITTEN;
            w.it->result = partly ? SAVE_PARTLY_WRITTEN : SAVE_FILE_FAILED;
            rep.db = put;
            rep.err = f.err;
            if (rep.journal_id)
                outcome({rep.journal_id}, partly ? JOURNAL_PARTLY_WRITTEN : JOURNAL_NOT_WRITTEN,
                        DbMessage(put, f.err));
        };
        std::vector<unsigned char> run_last, run_out;
        std::vector<bool> in_run(todo.size(), false);
        for (size_t i = 0; i < todo.size();) {
            size_t end = i + 1;
            while (end < todo.size() && end - i < RUN &&
                   todo[end]->it->k == todo[end - 1]->it->k + 1)
                end++;
            const size_t n_run = end - i;
            if (n_run > 1) {
                const int64_t k0 = todo[i]->it->k;
                run_last.resize(n_run * size);
                run_out.resize(n_run * size);
                int64_t got = 0;
                const int64_t t0 = NowNs();
                rc = DbReadSome(f, k0, static_cast<int64_t>(n_run), run_last.data(), got);
                bool same = rc == DB_OK && got == static_cast<int64_t>(n_run);
                for (size_t r = 0; same && r < n_run; r++)
                    same = std::memcmp(run_last.data() + r * size, todo[i + r]->it->rep.now.data(),
                                       size) == 0;
                if (same) {
                    for (size_t r = 0; r < n_run; r++)
                        std::memcpy(run_out.data() + r * size, todo[i + r]->it->rep.out.data(),
                                    size);
                    int64_t whole = 0;
                    rc = DbPutRange(f, k0, static_cast<int64_t>(n_run), run_out.data(),
                                    run_last.data(), &whole);
                    const int64_t window = NowNs() - t0;
                    // Put back whole when it failed before any record reached the file: each
                    // record then goes on its own. The records before a cut or a failure
                    // part-way are written; the rest have the write's result.
                    if (rc == DB_OK || rc == DB_PARTLY_WRITTEN || rc == DB_NO_RECORD || whole > 0)
                        for (size_t r = 0; r < n_run; r++) {
                            in_run[i + r] = true;
                            put_done(*todo[i + r], static_cast<int64_t>(r) < whole ? DB_OK : rc,
                                     window);
                        }
                }
            }
            i = end;
        }
        for (size_t i = 0; i < todo.size(); i++) {
            if (in_run[i]) continue;
            Work *w = todo[i];
            SaveReport &rep = w->it->rep;
            w->last.resize(size);
            for (int tries = 0;; tries++) {
                int64_t got = 0;
                const int64_t t0 = NowNs();
                rc = DbReadSome(f, w->it->k, 1, w->last.data(), got);
                if (rc == DB_OK && got == 1 && w->last == rep.now) {
                    rc = DbPut(f, w->it->k, rep.out.data(), w->last.data());
                    put_done(*w, rc, NowNs() - t0);
                    break;
                }
                if (rc != DB_OK || got != 1) {
                    const bool gone = rc == DB_OK || rc == DB_SHORT_READ;
                    w->it->result = gone ? SAVE_NO_RECORD : SAVE_FILE_FAILED;
                    rep.db = gone ? DB_NO_RECORD : rc;
                    rep.err = f.err;
                    if (gone) DbCount(f, rep.count);
                    give_up(*w, DbMessage(rep.db, rep.err));
                    break;
                }
                // Changed since the entry was merged. When another program changed only
                // members the edit leaves alone, and not who the record is, the entry still
                // tells the save's own members truly: merged at once and written, with no
                // new entry (a new flush for each would let a game that writes the record
                // more often than a flush starve the save).
                if (OnlyOthersChanged(t, *w->it, rep.now.data(), w->last.data(), w->guard)) {
                    rep.now = w->last;
                    for (const Member &m : t.members)
                        if (MemberDiffers(m, w->it->read, w->it->edited))
                            std::memcpy(w->last.data() + m.off, w->it->edited + m.off, m.width);
                    rep.out.swap(w->last);
                    rep.merged = true;
                    rc = DbPut(f, w->it->k, rep.out.data(), rep.now.data());
                    put_done(*w, rc, NowNs() - t0);
                    break;
                }
                // Another change to the edit's members or to who the record is: merged and
                // journaled again.
                rep.now = w->last;
                if (tries + 1 >= LAST_READS) {
                    give_up(*w, "the record kept changing under the save");
                    w->it->result = SAVE_CONFLICT;
                    rep.unsettled = true;
                    break;
                }
                const int64_t old = rep.journal_id;
                if (!decide(*w)) {
                    give_up(*w, "another program changed the record meanwhile");
                    break;
                }
                std::vector<Work *> one{w};
                if (!journal(one)) {
                    if (old) outcome({old}, JOURNAL_NOT_WRITTEN, "the journal cannot be written");
                    break;
                }
                if (old)
                    outcome({old}, JOURNAL_NOT_WRITTEN,
                            "the record changed meanwhile; merged again as entry #" +
                                std::to_string(rep.journal_id));
            }
        }
        if (written.empty()) break;
        const int sync = DbSync(f);
        const int sync_err = f.err;
        // The path must still name the file written: bytes that went only into a file
        // another was renamed over are not saved.
        bool same = true;
        rc = DbSameFile(f, same);
        if (rc == DB_OK && !same) {
            std::vector<int64_t> ids;
            for (Work *w : written) {
                if (w->it->rep.journal_id) ids.push_back(w->it->rep.journal_id);
                w->it->rep.redone = true;
            }
            outcome(ids, JOURNAL_NOT_WRITTEN,
                    "went into a file that another was renamed over meanwhile; the save is done "
                    "again in the new file");
            rc = DbReopen(f);
            for (Work &w : work) w.it->rep.replaced = true;
            if (rc != DB_OK) {
                for (Work *w : written) {
                    w->it->result = SAVE_FILE_FAILED;
                    w->it->rep.db = rc;
                    w->it->rep.err = f.err;
                    w->it->rep.journal_id = 0;
                }
                break;
            }
            if (round == REDOS)
                for (Work *w : written) {
                    w->it->result = SAVE_FILE_FAILED;
                    w->it->rep.db = DB_WRITE_FAILED;
                    w->it->rep.err = ESTALE;
                    w->it->rep.journal_id = 0;
                }
            continue;
        }
        std::vector<int64_t> ids;
        for (Work *w : written) {
            if (w->it->rep.journal_id) ids.push_back(w->it->rep.journal_id);
            if (sync != DB_OK) {
                w->it->result = SAVE_UNFLUSHED;
                w->it->rep.db = DB_SYNC_FAILED;
                w->it->rep.err = sync_err;
            }
        }
        const bool told = sync == DB_OK ? outcome(ids, JOURNAL_WRITTEN, "", false)
                                        : outcome(ids, JOURNAL_UNFLUSHED, std::strerror(sync_err));
        if (!told)
            for (Work *w : written) w->it->rep.confirm_why = outcome_why;
        finished = true;
    }
    // What became of the writes that a new file renamed over came after, told with this
    // save's confirmation under the same lock; a new file that holds the edit leaves the
    // write's entry true. Items told alike share a line where their ids run on.
    std::vector<std::pair<std::string, std::string>> told;  // outcome and reason
    std::vector<std::vector<int64_t>> ids;
    for (size_t i = 0; i < n; i++) {
        SaveItem &it = items[i];
        if (!it.rep.again) continue;
        it.rep.rewritten = it.result == SAVE_WRITTEN || it.result == SAVE_UNFLUSHED;
        if (!it.again_of) continue;
        if (it.result == SAVE_NOTHING) {
            it.again_of = 0;
            continue;
        }
        const std::pair<std::string, std::string> o{AgainOutcome(it),
                                                    SaveAgainText(it.rep, it.result)};
        size_t g = 0;
        while (g < told.size() && told[g] != o) g++;
        if (g == told.size()) {
            told.push_back(o);
            ids.emplace_back();
        }
        ids[g].push_back(it.again_of);
    }
    for (size_t g = 0; g < told.size(); g++) {
        std::sort(ids[g].begin(), ids[g].end());
        if (!outcome(ids[g], told[g].first.c_str(), told[g].second)) continue;
        for (size_t i = 0; i < n; i++)
            if (std::binary_search(ids[g].begin(), ids[g].end(), items[i].again_of))
                items[i].again_of = 0;  // told
    }
    JournalClose(j);
}

void KeepSavedEdit(const DbFile &f, const SaveItem &item, SavedEdit &e) {
    const size_t size = static_cast<size_t>(f.recsize);
    e.k = item.k;
    e.read.assign(item.read, item.read + size);
    e.edited.assign(item.edited, item.edited + size);
    e.dev = f.dev;
    e.ino = f.ino;
    e.journal_id = item.rep.journal_id;
    e.written_ms = WatchNowMs();
}

void KeepSavedEdit(const DbFile &f, int64_t k, const unsigned char *read,
                   const unsigned char *edited, const SaveReport &rep, SavedEdit &e) {
    SaveItem it;
    it.k = k;
    it.read = read;
    it.edited = edited;
    it.rep.journal_id = rep.journal_id;
    KeepSavedEdit(f, it, e);
}

void SaveAgainAll(DbFile &f, const MemberTable &t, SavedEdit *es, SaveItem *items, size_t n,
                  const SaveOptions &opt) {
    const int64_t now_ms = WatchNowMs();
    for (size_t i = 0; i < n; i++) {
        items[i] = SaveItem{};
        items[i].k = es[i].k;
        items[i].read = es[i].read.data();
        items[i].edited = es[i].edited.data();
    }
    bool same = true;
    int rc = DbSameFile(f, same);
    if (rc == DB_OK && !same) rc = DbReopen(f);
    // Edits whose file the path still names are where they were written; the others are
    // saved again, together.
    std::vector<SaveItem> batch;
    std::vector<size_t> at;
    for (size_t i = 0; i < n; i++) {
        if (rc == DB_OK && f.dev == es[i].dev && f.ino == es[i].ino) continue;
        items[i].again_of = es[i].journal_id;
        items[i].again_ms = std::max<int64_t>(now_ms - es[i].written_ms, 1);
        at.push_back(i);
        batch.push_back(items[i]);
    }
    if (batch.empty()) return;
    if (rc == DB_OK) {
        SaveRecords(f, t, batch.data(), batch.size(), opt);
    } else {
        for (SaveItem &b : batch) {
            b.result = SAVE_FILE_FAILED;
            b.rep.db = rc;
            b.rep.err = f.err;
            b.rep.again = true;
            b.rep.again_ms = b.again_ms;
        }
    }
    const int64_t done_ms = WatchNowMs();
    for (size_t b = 0; b < batch.size(); b++) {
        SaveItem &it = items[at[b]];
        it = std::move(batch[b]);
        SavedEdit &e = es[at[b]];
        // Where the save could not tell the journal (it failed before the journal was had),
        // the entry is told on its own: its edit is not where the entry says.
        // A path that names nothing for the moment is no verdict yet: the caller looks again.
        const bool gone = it.result == SAVE_FILE_FAILED && it.rep.db == DB_NOT_FOUND;
        if (it.again_of && it.result != SAVE_LOCKED && it.result != SAVE_NO_JOURNAL &&
            it.result != SAVE_NOTHING && !gone) {
            std::string why;
            JournalMark(it.again_of, AgainOutcome(it), SaveAgainText(it.rep, it.result).c_str(),
                        why);
        }
        if (it.result == SAVE_WRITTEN || it.result == SAVE_UNFLUSHED || it.result == SAVE_NOTHING) {
            // The new file holds the edit now: it is the one watched from here on.
            e.dev = f.dev;
            e.ino = f.ino;
            if (it.rep.journal_id) e.journal_id = it.rep.journal_id;
            e.written_ms = done_ms;
        }
    }
}

int SaveAgain(DbFile &f, const MemberTable &t, SavedEdit &e, const SaveOptions &opt,
              SaveReport &rep) {
    SaveItem it;
    SaveAgainAll(f, t, &e, &it, 1, opt);
    rep = std::move(it.rep);
    return it.result;
}

std::string SaveAgainText(const SaveReport &rep, int result) {
    if (!rep.again) return "";
    std::string s = "the game replaced the file " + std::to_string(rep.again_ms) + " ms later";
    if (rep.rewritten) return s + " and the edit was written again into the new file";
    switch (result) {
        case SAVE_NOTHING: return s + " with a file that holds the edit";
        case SAVE_CONFLICT:
            if (!rep.identity.empty())
                return s + "; " + rep.identity +
                       ": not written again (the new file may hold it at another index)";
            if (rep.unsettled) return s + " and kept changing the record in the new file";
            return s + " and changed " + ChangedNames(rep.conflicts) + " in the new file";
        case SAVE_NO_RECORD: return s + " with one that does not hold the record";
        case SAVE_NO_JOURNAL:
            return s + "; the journal cannot be written (" + rep.journal_why + ")";
        case SAVE_LOCKED:
            return s + "; the journal is locked by " +
                   (rep.holder.empty() ? std::string("another program") : rep.holder);
        case SAVE_PARTLY_WRITTEN:
            return s + "; the write into the new file failed part-way (" +
                   DbMessage(rep.db, rep.err) + ")";
        default: return s + "; " + DbMessage(rep.db, rep.err);
    }
}

int SaveRecord(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
               const unsigned char *edited, const SaveOptions &opt, SaveReport &rep) {
    SaveItem it;
    it.k = k;
    it.read = read;
    it.edited = edited;
    SaveRecords(f, t, &it, 1, opt);
    rep = std::move(it.rep);
    return it.result;
}
