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
#include <utility>

#include "data/changes.h"
#include "data/savebatch.h"
#include "data/watch.h"

namespace {

int64_t NowNs() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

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

// The line a SaveAgain leaves on the write it followed: "not saved" where the edit is known
// not to be in the new file; "replaced" where it is, or where the players moved and the new
// file may hold it at another index; with what happened, as the notices word it.
std::pair<std::string, std::string> AgainLine(const SaveItem &it) {
    const bool kept = it.rep.rewritten || it.result == SAVE_NOTHING ||
                      (it.result == SAVE_CONFLICT && !it.rep.identity.empty());
    return {kept ? JOURNAL_REPLACED : JOURNAL_NOT_SAVED, SaveAgainText(it.rep, it.result)};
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

void SaveSignalHold::Hold() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) sigaddset(&s, sig);
    on = sigprocmask(SIG_BLOCK, &s, &old) == 0;
}

SaveSignalHold::~SaveSignalHold() {
    if (on) sigprocmask(SIG_SETMASK, &old, nullptr);
}

SaveBatch::SaveBatch(DbFile &f_, const MemberTable &t_, SaveItem *items_, size_t n_,
                     const SaveOptions &opt_)
    : f(f_), t(t_), items(items_), n(n_), opt(opt_) {}

// The journal is let go before the signals are (hold is destroyed after this body): a
// signal held meanwhile ends the program with the journal closed.
SaveBatch::~SaveBatch() { JournalClose(j); }

namespace {

// An outcome line for the entries ids; false (b.outcome_why) when it could not be
// appended. Without a journal there is nothing to tell.
bool Outcome(SaveBatch &b, const std::vector<int64_t> &ids, const char *what,
             const std::string &reason, bool flush = true) {
    if (!b.journaled || ids.empty()) return true;
    return JournalOutcome(b.j, ids.data(), ids.size(), what, reason, b.outcome_why, flush) == 0;
}

// The item is not written after all: its entry, if any, is told so.
void GiveUp(SaveBatch &b, SaveWork &w, const std::string &reason) {
    if (w.it->rep.journal_id) Outcome(b, {w.it->rep.journal_id}, JOURNAL_NOT_WRITTEN, reason);
    w.it->rep.journal_id = 0;
}

// The entries of ws, as the journal lists them.
std::vector<int64_t> IdsOf(const std::vector<SaveWork *> &ws) {
    std::vector<int64_t> ids;
    for (const SaveWork *w : ws)
        if (w->it->rep.journal_id) ids.push_back(w->it->rep.journal_id);
    return ids;
}

// Merges item w against its record now (rep.now); false when nothing is to be written
// (the result says why).
bool Decide(SaveBatch &b, SaveWork &w) {
    SaveReport &rep = w.it->rep;
    MergeRecord(b.t, w.it->k, w.it->read, w.it->edited, rep.now.data(), rep.out, rep.conflicts,
                rep.merged, rep.identity);
    rep.unsettled = false;
    if ((!rep.conflicts.empty() && !b.opt.force) ||
        (!rep.identity.empty() && !b.opt.other_record)) {
        w.it->result = SAVE_CONFLICT;
        return false;
    }
    if (rep.out == rep.now) {
        w.it->result = SAVE_NOTHING;
        return false;
    }
    return true;
}

// The record of w could not be read whole (rc): gone when the file ends before it, which
// is told with the records the file holds.
void ReadFailed(SaveBatch &b, SaveWork &w, int rc, bool gone) {
    SaveReport &rep = w.it->rep;
    w.it->result = gone ? SAVE_NO_RECORD : SAVE_FILE_FAILED;
    rep.db = gone ? DB_NO_RECORD : rc;
    rep.err = b.f.err;
    if (gone) DbCount(b.f, rep.count);
}

// What a write's result (put, after a window of window ns) makes of its record.
void PutDone(SaveBatch &b, SaveWork &w, int put, int64_t window) {
    SaveReport &rep = w.it->rep;
    rep.window_ns = window;
    if (put == DB_OK) {
        w.it->result = SAVE_WRITTEN;
        b.written.push_back(&w);
        return;
    }
    if (put == DB_NO_RECORD) {
        // The file was cut under the write: told as a cut found at the last read.
        w.it->result = SAVE_NO_RECORD;
        rep.db = DB_NO_RECORD;
        rep.err = 0;
        DbCount(b.f, rep.count);
        GiveUp(b, w, "the file was cut under the write; the record is no longer in it");
        return;
    }
    const bool partly = put == DB_PARTLY_WRITTEN;
    w.it->result = partly ? SAVE_PARTLY_WRITTEN : SAVE_FILE_FAILED;
    rep.db = put;
    rep.err = b.f.err;
    if (rep.journal_id)
        Outcome(b, {rep.journal_id}, partly ? JOURNAL_PARTLY_WRITTEN : JOURNAL_NOT_WRITTEN,
                DbMessage(put, b.f.err));
}

// The run of n_run neighbouring records b.todo[i...]: one last read and, when none of
// them changed since the merge read, one write. False when they go one by one instead:
// one changed, or the write failed before any record reached the file. The records
// before a cut or a failure part-way are written; the rest have the write's result.
bool WriteRun(SaveBatch &b, size_t i, size_t n_run) {
    const size_t size = b.t.recsize;
    const int64_t k0 = b.todo[i]->it->k;
    std::vector<unsigned char> last(n_run * size), out(n_run * size);
    int64_t got = 0;
    const int64_t t0 = NowNs();
    int rc = DbReadSome(b.f, k0, static_cast<int64_t>(n_run), last.data(), got);
    if (rc != DB_OK || got != static_cast<int64_t>(n_run)) return false;
    for (size_t r = 0; r < n_run; r++) {
        const SaveReport &rep = b.todo[i + r]->it->rep;
        if (std::memcmp(last.data() + r * size, rep.now.data(), size) != 0) return false;
        std::memcpy(out.data() + r * size, rep.out.data(), size);
    }
    int64_t whole = 0;
    rc = DbPutRange(b.f, k0, static_cast<int64_t>(n_run), out.data(), last.data(), &whole);
    const int64_t window = NowNs() - t0;
    if (rc != DB_OK && rc != DB_PARTLY_WRITTEN && rc != DB_NO_RECORD && whole == 0) return false;
    for (size_t r = 0; r < n_run; r++)
        PutDone(b, *b.todo[i + r], static_cast<int64_t>(r) < whole ? DB_OK : rc, window);
    return true;
}

// w's edit's members or who its record is changed since its entry (rep.now holds the
// record now): merged again and journaled as a new entry, the old one told not written.
// False when it is not to be written after all.
bool Rejournal(SaveBatch &b, SaveWork &w) {
    const int64_t old = w.it->rep.journal_id;
    if (!Decide(b, w)) {
        GiveUp(b, w, "another program changed the record meanwhile");
        return false;
    }
    std::vector<SaveWork *> one{&w};
    if (!SaveJournal(b, one)) {
        if (old) Outcome(b, {old}, JOURNAL_NOT_WRITTEN, "the journal cannot be written");
        return false;
    }
    if (old)
        Outcome(b, {old}, JOURNAL_NOT_WRITTEN,
                "the record changed meanwhile; merged again as entry #" +
                    std::to_string(w.it->rep.journal_id));
    return true;
}

// The last read of w's record and its write, read again while it keeps changing.
void LastReadOne(SaveBatch &b, SaveWork &w) {
    SaveReport &rep = w.it->rep;
    w.last.resize(b.t.recsize);
    for (int tries = 0;; tries++) {
        int64_t got = 0;
        const int64_t t0 = NowNs();
        const int rc = DbReadSome(b.f, w.it->k, 1, w.last.data(), got);
        if (rc == DB_OK && got == 1 && w.last == rep.now)
            return PutDone(b, w, DbPut(b.f, w.it->k, rep.out.data(), w.last.data()), NowNs() - t0);
        if (rc != DB_OK || got != 1) {
            ReadFailed(b, w, rc, rc == DB_OK || rc == DB_SHORT_READ);
            return GiveUp(b, w, DbMessage(rep.db, rep.err));
        }
        // Changed since the entry was merged. When another program changed only members
        // the edit leaves alone, and not who the record is, the entry still tells the
        // save's own members truly: merged at once and written, with no new entry (a new
        // flush for each would let a game that writes the record more often than a flush
        // starve the save).
        if (OnlyOthersChanged(b.t, *w.it, rep.now.data(), w.last.data(), w.guard)) {
            rep.now = w.last;
            for (const Member &m : b.t.members)
                if (MemberDiffers(m, w.it->read, w.it->edited))
                    std::memcpy(w.last.data() + m.off, w.it->edited + m.off, m.width);
            rep.out.swap(w.last);
            rep.merged = true;
            return PutDone(b, w, DbPut(b.f, w.it->k, rep.out.data(), rep.now.data()), NowNs() - t0);
        }
        rep.now = w.last;
        if (tries + 1 >= SAVE_LAST_READS) {
            GiveUp(b, w, "the record kept changing under the save");
            w.it->result = SAVE_CONFLICT;
            rep.unsettled = true;
            return;
        }
        if (!Rejournal(b, w)) return;
    }
}

// Every item of b.written fails with db and err, its entry already told.
void FailWritten(SaveBatch &b, int db, int err) {
    for (SaveWork *w : b.written) {
        w->it->result = SAVE_FILE_FAILED;
        w->it->rep.db = db;
        w->it->rep.err = err;
        w->it->rep.journal_id = 0;
    }
}

}  // namespace

int SaveFollowPath(DbFile &f, bool &replaced) {
    replaced = false;
    bool same = true;
    int rc = DbSameFile(f, same);
    if (rc == DB_OK && !same) {
        rc = DbReopen(f);
        replaced = rc == DB_OK;
    }
    return rc;
}

bool SaveStart(SaveBatch &b) {
    for (size_t i = 0; i < b.n; i++) {
        SaveItem &it = b.items[i];
        it.rep = SaveReport{};
        it.result = SAVE_NOTHING;
        it.rep.again = it.again_of != 0 || it.again_ms != 0;
        it.rep.again_ms = it.again_ms;
    }
    // The file the path names now is the one the game uses: a file renamed over the old
    // one (a save by rename, a restored backup) takes the edit; the old one is gone.
    bool replaced = false;
    const int rc = SaveFollowPath(b.f, replaced);
    for (size_t i = 0; i < b.n; i++) {
        SaveItem &it = b.items[i];
        it.rep.replaced = replaced;
        if (rc != DB_OK) {
            it.result = SAVE_FILE_FAILED;
            it.rep.db = rc;
            it.rep.err = b.f.err;
        } else if (std::memcmp(it.read, it.edited, b.t.recsize) != 0) {
            b.work.emplace_back();
            b.work.back().it = &it;
        }
    }
    return !b.work.empty();
}

bool SaveLock(SaveBatch &b) {
    // The journal stays locked until the batch is confirmed: no other saver of ours reads
    // or writes a record between our last read and our write.
    std::string why, holder;
    const int jerr = JournalOpen(b.j, b.opt.wait, holder, why);
    if (jerr == EWOULDBLOCK || (jerr != 0 && !b.opt.no_journal)) {
        for (SaveWork &w : b.work) {
            w.it->result = jerr == EWOULDBLOCK ? SAVE_LOCKED : SAVE_NO_JOURNAL;
            if (jerr == EWOULDBLOCK) w.it->rep.holder = holder;
            w.it->rep.journal_why = why;
        }
        return false;
    }
    b.journaled = jerr == 0;
    if (b.opt.hold_signals) b.hold.Hold();
    b.file = AbsolutePath(b.f.path);
    return true;
}

void SaveMergeRead(SaveBatch &b) {
    const size_t size = b.t.recsize;
    b.todo.clear();
    // A batch of records close together is read with one call.
    int64_t lo = INT64_MAX, hi = -1, in_span = 0;
    for (const SaveWork &w : b.work) {
        lo = std::min(lo, w.it->k);
        hi = std::max(hi, w.it->k);
    }
    std::vector<unsigned char> span;
    if (b.work.size() > 1 && hi - lo < 4 * static_cast<int64_t>(b.work.size())) {
        span.resize(static_cast<size_t>(hi - lo + 1) * size);
        if (DbReadRange(b.f, lo, hi - lo + 1, span.data(), in_span) != DB_OK) in_span = 0;
    }
    for (SaveWork &w : b.work) {
        SaveReport &rep = w.it->rep;
        rep.now.resize(size);
        rep.journal_id = 0;
        if (w.it->k - lo < in_span) {
            const unsigned char *p = span.data() + static_cast<size_t>(w.it->k - lo) * size;
            rep.now.assign(p, p + size);
        } else if (const int rc = DbRead(b.f, w.it->k, rep.now.data()); rc != DB_OK) {
            // A file cut while it was read holds the record no more than one cut before.
            ReadFailed(b, w, rc, rc == DB_NO_RECORD || rc == DB_SHORT_READ);
            continue;
        }
        if (Decide(b, w)) b.todo.push_back(&w);
    }
}

bool SaveJournal(SaveBatch &b, std::vector<SaveWork *> &ws) {
    if (!b.journaled || ws.empty()) return true;
    std::vector<JournalEntry> es(ws.size());
    for (size_t i = 0; i < ws.size(); i++) {
        const SaveItem &it = *ws[i]->it;
        JournalEntry &e = es[i];
        e.file = b.file;
        e.kind = b.t.word;
        e.dev = static_cast<uint64_t>(b.f.dev);
        e.ino = static_cast<uint64_t>(b.f.ino);
        e.record = it.k;
        e.before = it.rep.now;
        e.after = it.rep.out;
        e.undoes = b.opt.undoes;
    }
    std::string why;
    if (JournalAdd(b.j, es.data(), es.size(), why) != 0) {
        if (!b.opt.no_journal) {
            for (SaveWork *w : ws) {
                w->it->result = SAVE_NO_JOURNAL;
                w->it->rep.journal_why = why;
            }
            return false;
        }
        b.journaled = false;
        return true;
    }
    for (size_t i = 0; i < ws.size(); i++) ws[i]->it->rep.journal_id = es[i].id;
    return true;
}

void SaveLastReadAndWrite(SaveBatch &b) {
    b.written.clear();
    std::vector<bool> in_run(b.todo.size(), false);
    for (size_t i = 0; i < b.todo.size();) {
        size_t end = i + 1;
        while (end < b.todo.size() && end - i < SAVE_RUN &&
               b.todo[end]->it->k == b.todo[end - 1]->it->k + 1)
            end++;
        if (end - i > 1 && WriteRun(b, i, end - i))
            std::fill(in_run.begin() + static_cast<std::ptrdiff_t>(i),
                      in_run.begin() + static_cast<std::ptrdiff_t>(end), true);
        i = end;
    }
    for (size_t i = 0; i < b.todo.size(); i++)
        if (!in_run[i]) LastReadOne(b, *b.todo[i]);
}

SaveFlushResult SaveFlushAndCheck(SaveBatch &b) {
    b.sync = DbSync(b.f);
    b.sync_err = b.f.err;
    // The path must still name the file written: bytes that went only into a file another
    // was renamed over are not saved.
    bool same = true;
    int rc = DbSameFile(b.f, same);
    if (rc != DB_OK || same) return SAVE_FLUSH_SAME;
    for (SaveWork *w : b.written) w->it->rep.redone = true;
    Outcome(b, IdsOf(b.written), JOURNAL_NOT_WRITTEN,
            "went into a file that another was renamed over meanwhile; the save is done again in "
            "the new file");
    rc = DbReopen(b.f);
    for (SaveWork &w : b.work) w.it->rep.replaced = true;
    if (rc != DB_OK) {
        FailWritten(b, rc, b.f.err);
        return SAVE_FLUSH_FAILED;
    }
    if (b.round == SAVE_REDOS) {
        FailWritten(b, DB_WRITE_FAILED, ESTALE);
        return SAVE_FLUSH_FAILED;
    }
    return SAVE_FLUSH_REPLACED;
}

void SaveConfirm(SaveBatch &b) {
    if (b.sync != DB_OK)
        for (SaveWork *w : b.written) {
            w->it->result = SAVE_UNFLUSHED;
            w->it->rep.db = DB_SYNC_FAILED;
            w->it->rep.err = b.sync_err;
        }
    const std::vector<int64_t> ids = IdsOf(b.written);
    const bool told = b.sync == DB_OK
                          ? Outcome(b, ids, JOURNAL_WRITTEN, "", false)
                          : Outcome(b, ids, JOURNAL_UNFLUSHED, std::strerror(b.sync_err));
    if (!told)
        for (SaveWork *w : b.written) w->it->rep.confirm_why = b.outcome_why;
}

void SaveTellAgain(SaveBatch &b) {
    // A new file that holds the edit leaves the write's entry true. Items told alike share
    // a line where their ids run on.
    std::vector<std::pair<std::string, std::string>> told;  // outcome and reason
    std::vector<std::vector<int64_t>> ids;
    for (size_t i = 0; i < b.n; i++) {
        SaveItem &it = b.items[i];
        if (!it.rep.again) continue;
        it.rep.rewritten = it.result == SAVE_WRITTEN || it.result == SAVE_UNFLUSHED;
        if (!it.again_of) continue;
        if (it.result == SAVE_NOTHING) {
            it.again_of = 0;
            continue;
        }
        const std::pair<std::string, std::string> o = AgainLine(it);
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
        if (!Outcome(b, ids[g], told[g].first.c_str(), told[g].second)) continue;
        for (size_t i = 0; i < b.n; i++)
            if (std::binary_search(ids[g].begin(), ids[g].end(), b.items[i].again_of))
                b.items[i].again_of = 0;  // told
    }
}

void SaveRecords(DbFile &f, const MemberTable &t, SaveItem *items, size_t n,
                 const SaveOptions &opt) {
    SaveBatch b(f, t, items, n, opt);
    if (!SaveStart(b) || !SaveLock(b)) return;
    for (b.round = 0; b.round <= SAVE_REDOS; b.round++) {
        SaveMergeRead(b);
        if (!SaveJournal(b, b.todo)) break;
        SaveLastReadAndWrite(b);
        if (b.written.empty()) break;
        const SaveFlushResult flushed = SaveFlushAndCheck(b);
        if (flushed == SAVE_FLUSH_SAME) SaveConfirm(b);
        if (flushed != SAVE_FLUSH_REPLACED) break;
    }
    // What became of the writes that a new file renamed over came after, told with this
    // save's confirmation under the same lock.
    SaveTellAgain(b);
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

namespace {

// The edits of es whose file the path no longer names (rc: the look at the path), made
// SaveAgain items of items; their places in es.
std::vector<size_t> MovedEdits(const DbFile &f, int rc, const SavedEdit *es, SaveItem *items,
                               size_t n) {
    const int64_t now_ms = WatchNowMs();
    std::vector<size_t> at;
    for (size_t i = 0; i < n; i++) {
        items[i] = SaveItem{};
        items[i].k = es[i].k;
        items[i].read = es[i].read.data();
        items[i].edited = es[i].edited.data();
        if (rc == DB_OK && f.dev == es[i].dev && f.ino == es[i].ino) continue;
        items[i].again_of = es[i].journal_id;
        items[i].again_ms = std::max<int64_t>(now_ms - es[i].written_ms, 1);
        at.push_back(i);
    }
    return at;
}

// What a SaveAgain item's save leaves to its kept edit e: the write it followed told where
// the save could not tell it, and e following the new file where that holds the edit now.
void AfterAgain(const DbFile &f, const SaveItem &it, SavedEdit &e, int64_t done_ms) {
    // The save could not tell the journal when it failed before the journal was had: the
    // entry is told on its own, its edit not being where the entry says. A path that names
    // nothing for the moment is no verdict yet: the caller looks again.
    const bool gone = it.result == SAVE_FILE_FAILED && it.rep.db == DB_NOT_FOUND;
    if (it.again_of && it.result != SAVE_LOCKED && it.result != SAVE_NO_JOURNAL &&
        it.result != SAVE_NOTHING && !gone) {
        const std::pair<std::string, std::string> line = AgainLine(it);
        std::string why;
        JournalMark(it.again_of, line.first.c_str(), line.second.c_str(), why);
    }
    if (it.result == SAVE_WRITTEN || it.result == SAVE_UNFLUSHED || it.result == SAVE_NOTHING) {
        // The new file holds the edit now: it is the one watched from here on.
        e.dev = f.dev;
        e.ino = f.ino;
        if (it.rep.journal_id) e.journal_id = it.rep.journal_id;
        e.written_ms = done_ms;
    }
}

}  // namespace

void SaveAgainAll(DbFile &f, const MemberTable &t, SavedEdit *es, SaveItem *items, size_t n,
                  const SaveOptions &opt) {
    bool replaced = false;
    const int rc = SaveFollowPath(f, replaced);
    // Edits whose file the path still names are where they were written; the others are
    // saved again, together.
    const std::vector<size_t> at = MovedEdits(f, rc, es, items, n);
    if (at.empty()) return;
    std::vector<SaveItem> batch;
    for (size_t i : at) batch.push_back(items[i]);
    if (rc == DB_OK) {
        SaveRecords(f, t, batch.data(), batch.size(), opt);
    } else {
        for (SaveItem &it : batch) {
            it.result = SAVE_FILE_FAILED;
            it.rep.db = rc;
            it.rep.err = f.err;
            it.rep.again = true;
            it.rep.again_ms = it.again_ms;
        }
    }
    const int64_t done_ms = WatchNowMs();
    for (size_t i = 0; i < at.size(); i++) {
        items[at[i]] = std::move(batch[i]);
        AfterAgain(f, items[at[i]], es[at[i]], done_ms);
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
