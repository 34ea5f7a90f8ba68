// File access for the game's record files. Records are read and written with positioned
// calls at k x size in 64 bits; every call is checked and looped until the whole record
// has moved, and only whole records inside the file's present length are ever touched.
#include "data/dbfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "data/sysio.h"

namespace {

int Fail(DbFile &f, int code, int err) {
    f.err = err;
    return code;
}

// Finds the entry of directory base named comp, exactly or else ignoring ASCII case
// (data copied from DOS often has upper-case names). Of several case-insensitive matches
// the one that sorts first wins, so the choice does not depend on directory order.
// Returns 0, ENOENT when there is no such entry, or why base could not be searched
// (EACCES for a directory without search or read permission).
std::string Join(const std::string &base, const std::string &name) {
    return base == "/" ? "/" + name : base + "/" + name;
}

int FindEntry(const std::string &base, const std::string &comp, std::string &out) {
    std::string exact = Join(base, comp);
    struct stat st;
    if (Sys().stat(exact.c_str(), &st) == 0) {
        out = exact;
        return 0;
    }
    if (errno != ENOENT) return errno;
    DIR *d = Sys().opendir(base.c_str());
    if (!d) return errno;
    std::string best;
    while (struct dirent *e = Sys().readdir(d)) {
        if (::strcasecmp(e->d_name, comp.c_str()) != 0) continue;
        if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
    }
    Sys().closedir(d);
    if (best.empty()) return ENOENT;
    out = Join(base, best);
    return 0;
}

// Turns a game path with DOS separators into the path of an existing file below dir;
// returns 0 or the errno of the component that could not be found or searched.
int Resolve(const char *game_path, const char *dir, std::string &out) {
    std::string p = game_path;
    for (char &c : p)
        if (c == '\\') c = '/';
    std::string base;
    size_t i = 0;
    if (!p.empty() && p[0] == '/') {
        base = "/";
        i = 1;
    } else {
        base = (dir && *dir) ? dir : ".";
        while (base.size() > 1 && base.back() == '/') base.pop_back();
    }
    std::vector<std::string> comps;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        if (j > i) comps.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    if (comps.empty()) return ENOENT;
    for (const std::string &c : comps) {
        std::string next;
        const int err = FindEntry(base, c, next);
        if (err) return err;
        base = next;
    }
    out = base;
    return 0;
}

// Opens path itself (already resolved) into f.
int OpenPath(DbFile &f, const std::string &path, int64_t recsize, int flags) {
    if (path.size() >= sizeof f.path) return Fail(f, DB_OPEN_FAILED, ENAMETOOLONG);
    // A FIFO or device is refused before it is opened, since opening some devices acts
    // on them; the check after the open covers a swap in between.
    struct stat st;
    if (Sys().stat(path.c_str(), &st) != 0)
        return Fail(f, errno == ENOENT ? DB_NOT_FOUND : DB_OPEN_FAILED, errno);
    if (S_ISDIR(st.st_mode)) return Fail(f, DB_OPEN_FAILED, EISDIR);
    if (!S_ISREG(st.st_mode)) return Fail(f, DB_NOT_REGULAR, 0);
    // O_NONBLOCK keeps a FIFO or device from hanging the open; it is cleared again once
    // the entry is known to be a regular file.
    int fd;
    do {
        fd = Sys().open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(f, errno == ENOENT ? DB_NOT_FOUND : DB_OPEN_FAILED, errno);
    if (Sys().fstat(fd, &st) != 0) {
        int e = errno;
        Sys().close(fd);
        return Fail(f, DB_OPEN_FAILED, e);
    }
    if (!S_ISREG(st.st_mode)) {
        Sys().close(fd);
        if (S_ISDIR(st.st_mode)) return Fail(f, DB_OPEN_FAILED, EISDIR);
        return Fail(f, DB_NOT_REGULAR, 0);
    }
    int fl = Sys().fcntl(fd, F_GETFL, 0);
    if (fl < 0 || Sys().fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        int e = errno;
        Sys().close(fd);
        return Fail(f, DB_OPEN_FAILED, e);
    }
    f.fd = fd;
    f.recsize = recsize;
    f.writable = (flags & O_ACCMODE) == O_RDWR;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    std::memcpy(f.path, path.c_str(), path.size() + 1);
    return DB_OK;
}

int Open(DbFile &f, const char *game_path, int64_t recsize, const char *dir, int flags) {
    if (f.fd >= 0) DbClose(f);
    f = DbFile{};
    if (recsize <= 0 || !game_path) return Fail(f, DB_OPEN_FAILED, EINVAL);
    std::string path;
    const int err = Resolve(game_path, dir, path);
    if (err == ENOENT) return Fail(f, DB_NOT_FOUND, ENOENT);
    if (err) return Fail(f, DB_OPEN_FAILED, err);
    return OpenPath(f, path, recsize, flags);
}

// Reads n bytes at off, looping over partial reads and interruptions; done receives
// how many bytes arrived.
int ReadAll(DbFile &f, unsigned char *buf, size_t n, int64_t off, size_t &done) {
    done = 0;
    while (done < n) {
        ssize_t r = Sys().pread(f.fd, buf + done, n - done,
                                static_cast<off_t>(off + static_cast<int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Fail(f, DB_READ_FAILED, errno);
        }
        if (r == 0) return Fail(f, DB_SHORT_READ, 0);
        done += static_cast<size_t>(r);
    }
    return DB_OK;
}

// Writes n bytes at off, looping over partial writes and interruptions; done receives
// how many bytes reached the file.
int WriteAt(DbFile &f, const unsigned char *buf, size_t n, int64_t off, size_t &done) {
    done = 0;
    while (done < n) {
        ssize_t r = Sys().pwrite(f.fd, buf + done, n - done,
                                 static_cast<off_t>(off + static_cast<int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Fail(f, DB_WRITE_FAILED, errno);
        }
        if (r == 0) return Fail(f, DB_WRITE_FAILED, EIO);  // no progress: give up, do not spin
        done += static_cast<size_t>(r);
    }
    return DB_OK;
}

// ---- The write through a mapping ----
// A pwrite at k x size lengthens a file that the game has just cut to k x size; a store
// into a shared mapping cannot change the file's length: a page wholly past the end
// faults (SIGBUS), and bytes stored past the end in the page that holds it never become
// part of the file. The fault is caught around the store alone, per thread; a fault that
// is not ours goes to the handler that was there before.

int64_t PageSize() {
    static const int64_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<int64_t>(p) : int64_t{4096};
    }();
    return page;
}

// What the handler needs of the store in progress on its thread.
struct StoreGuard {
    sigjmp_buf jump;
    const char *lo = nullptr;  // the mapping: faults inside it are ours
    const char *hi = nullptr;
    volatile sig_atomic_t armed = 0;
    volatile size_t done = 0;  // bytes stored before the piece being stored
};

// Initial-exec TLS: the handler reads it without calling into the dynamic loader.
__attribute__((tls_model("initial-exec"))) thread_local StoreGuard *t_guard = nullptr;

std::mutex g_bus_mu;
int g_bus_users = 0;             // stores in progress that need the handler
struct sigaction g_bus_prev {};  // the handler before ours

void OnBus(int sig, siginfo_t *si, void *ctx) {
    StoreGuard *g = t_guard;
    if (g && g->armed && si && si->si_code > 0) {
        const char *a = static_cast<const char *>(si->si_addr);
        if (a >= g->lo && a < g->hi) {
            g->armed = 0;
            siglongjmp(g->jump, 1);
        }
    }
    // Not a store of ours: as the program would have had it without us.
    const struct sigaction &p = g_bus_prev;
    if (p.sa_flags & SA_SIGINFO) {
        if (p.sa_sigaction) p.sa_sigaction(sig, si, ctx);
        return;
    }
    if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
        p.sa_handler(sig);
        return;
    }
    if (p.sa_handler == SIG_IGN && si && si->si_code <= 0) return;
    // The default action: a fault comes again on return, a signal sent is sent again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGBUS, &dfl, nullptr);
    if (!si || si->si_code <= 0) ::raise(sig);
}

// Our SIGBUS handler, in place while any thread stores; the one before it put back when
// the last store ends.
class BusCatch {
  public:
    BusCatch() {
        std::lock_guard<std::mutex> lock(g_bus_mu);
        if (g_bus_users == 0) {
            struct sigaction sa {};
            sa.sa_sigaction = OnBus;
            sa.sa_flags = SA_SIGINFO | SA_NODEFER;
            sigemptyset(&sa.sa_mask);
            if (::sigaction(SIGBUS, &sa, &g_bus_prev) != 0) {
                err_ = errno;
                return;
            }
        }
        g_bus_users++;
        ok_ = true;
    }
    ~BusCatch() {
        if (!ok_) return;
        std::lock_guard<std::mutex> lock(g_bus_mu);
        if (--g_bus_users == 0) ::sigaction(SIGBUS, &g_bus_prev, nullptr);
    }
    BusCatch(const BusCatch &) = delete;
    BusCatch &operator=(const BusCatch &) = delete;
    bool ok() const { return ok_; }
    int err() const { return err_; }

  private:
    bool ok_ = false;
    int err_ = 0;
};

// Stores the bytes of src that differ from ref (the bytes the caller last read there) at
// dst, the file's bytes from off, in pieces that never cross a page: when a store faults,
// its page is past the file's end, so g.done bytes (the pieces before it) were stored and
// none of the piece that faulted. Bytes the same as ref are not stored at all, so another
// program's write to another member of the record in the meantime stays as it wrote it.
// False after a fault.
bool GuardedStore(StoreGuard &g, int fd, unsigned char *dst, const unsigned char *src,
                  const unsigned char *ref, size_t n, int64_t off) {
    g.done = 0;
    t_guard = &g;
    if (sigsetjmp(g.jump, 0) != 0) {
        t_guard = nullptr;
        return false;
    }
    g.armed = 1;
    const int64_t page = PageSize();
    while (g.done < n) {
        const size_t at = g.done;
        const int64_t pos = off + static_cast<int64_t>(at);
        const size_t piece = std::min(static_cast<size_t>(page - pos % page), n - at);
        for (size_t i = at; i < at + piece;) {
            if (src[i] == ref[i]) {
                i++;
                continue;
            }
            size_t j = i + 1;
            while (j < at + piece && src[j] != ref[j]) j++;
            Sys().store(fd, dst + i, src + i, j - i,
                        static_cast<off_t>(off + static_cast<int64_t>(i)));
            i = j;
        }
        g.done = at + piece;
    }
    g.armed = 0;
    t_guard = nullptr;
    return true;
}

// The mapping fails this way on a file system that cannot map files.
bool Unmappable(int err) {
    return err == ENODEV || err == EINVAL || err == EOPNOTSUPP || err == EACCES || err == EPERM;
}

// Where the file cannot be mapped: the length is asked and only the records inside it are
// written. A cut between that look and the write is not seen; this write can lengthen the
// file in that window, which the mapping closes.
int PutByWrite(DbFile &f, int64_t k, int64_t count, const unsigned char *buf,
               const unsigned char *old, int64_t &whole) {
    int64_t size = 0;
    if (Sys().fstat_size(f.fd, &size) != 0) return Fail(f, DB_STAT_FAILED, errno);
    const int64_t off = k * f.recsize;
    const int64_t fit = std::max<int64_t>(0, std::min(count, (size - off) / f.recsize));
    if (fit == 0) return Fail(f, DB_NO_RECORD, 0);
    const size_t n = static_cast<size_t>(f.recsize * fit);
    size_t done;
    const int rc = WriteAt(f, buf, n, off, done);
    if (rc != DB_OK) {
        if (done > 0) {
            const int err = f.err;
            size_t back;
            const int undo = WriteAt(f, old, done, off, back);
            f.err = err;
            if (undo != DB_OK) return DB_PARTLY_WRITTEN;
        }
        return rc;
    }
    whole = fit;
    return fit == count ? DB_OK : Fail(f, DB_NO_RECORD, 0);
}

// The mapping the last write went through, kept for the next: the runs of a batch, and an
// editor's saves of one file, reuse it instead of mapping and unmapping each time. It is of
// the file (device and inode), which it holds open until it is dropped: when its file is
// closed, when another part of a file is written, or when the calls are replaced.
struct MapCache {
    void *m = nullptr;
    size_t len = 0;
    int64_t base = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};
std::mutex g_map_mu;
MapCache g_map;
// The least a mapping covers: a whole batch of records close together takes one or two.
constexpr int64_t MAP_WINDOW = 64 * 1024;

void DropMap() {
    if (g_map.m) Sys().munmap(g_map.m, g_map.len);
    g_map = MapCache{};
}

// The kept mapping goes by the calls that made it when they are replaced; the next write
// maps through the new ones.
void ForgetMap() {
    std::lock_guard<std::mutex> lock(g_map_mu);
    DropMap();
}
[[maybe_unused]] const bool g_forget_registered = (SysOnReplace(ForgetMap), true);

// The write of count records from k through a shared mapping of their pages; unmappable is
// set (and nothing done) when the file system cannot map the file.
int PutMapped(DbFile &f, int64_t k, int64_t count, const unsigned char *buf,
              const unsigned char *old, int64_t &whole, bool &unmappable) {
    const int64_t page = PageSize();
    const int64_t off = k * f.recsize;
    const size_t n = static_cast<size_t>(f.recsize * count);
    const int64_t end = off + static_cast<int64_t>(n);
    std::lock_guard<std::mutex> lock(g_map_mu);
    // Only a handle opened for writing, of a known file, takes the mapping kept. A run of a
    // batch keeps a window mapped for the runs after it; one record maps just the pages
    // that hold it and unmaps them once stored, which costs a single save less.
    const bool known = f.writable && f.ino != 0;
    const bool keep = known && count > 1;
    const bool reuse = known && g_map.m && g_map.dev == f.dev && g_map.ino == f.ino &&
                       g_map.base <= off && end <= g_map.base + static_cast<int64_t>(g_map.len);
    MapCache map = g_map;
    if (!reuse) {
        if (keep) DropMap();
        const int64_t base = keep ? off / MAP_WINDOW * MAP_WINDOW : off - off % page;
        const int64_t last = (end + page - 1) / page * page;
        const size_t len =
            static_cast<size_t>((keep ? std::max(base + MAP_WINDOW, last) : last) - base);
        void *m = Sys().mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd,
                             static_cast<off_t>(base));
        if (m == MAP_FAILED) {
            if (Unmappable(errno)) {
                unmappable = true;
                return DB_OK;
            }
            return Fail(f, DB_WRITE_FAILED, errno);
        }
        map = MapCache{m, len, base, f.dev, f.ino};
        if (keep) g_map = map;
    }
    // Unmaps the pages mapped for this write alone.
    auto unmap = [&] {
        if (!reuse && !keep) Sys().munmap(map.m, map.len);
    };
    void *m = map.m;
    const size_t len = map.len;
    unsigned char *dst = static_cast<unsigned char *>(m) + (off - map.base);
    int rc = DB_OK;
    {
        BusCatch bus;
        if (!bus.ok()) {
            const int e = bus.err();
            unmap();
            return Fail(f, DB_WRITE_FAILED, e);
        }
        StoreGuard g;
        g.lo = static_cast<const char *>(m);
        g.hi = g.lo + len;
        const size_t stored = GuardedStore(g, f.fd, dst, buf, old, n, off) ? n : g.done;
        // The length after the store tells what reached the file: bytes stored past the end
        // (in the last page, where a store does not fault) are not in it.
        int64_t size = 0;
        size_t in_file = 0;
        if (Sys().fstat_size(f.fd, &size) != 0) {
            rc = Fail(f, DB_STAT_FAILED, errno);
            in_file = 0;
        } else if (size > off) {
            in_file = std::min(stored, static_cast<size_t>(size - off));
        }
        whole = static_cast<int64_t>(in_file) / f.recsize;
        // A record that reached the file in part has its old bytes put back there; after a
        // failed look at the length, every stored byte is.
        const size_t good = rc == DB_OK ? static_cast<size_t>(whole * f.recsize) : 0;
        const size_t undo_end = rc == DB_OK ? in_file : stored;
        if (undo_end > good) {
            StoreGuard u;
            u.lo = g.lo;
            u.hi = g.hi;
            // A fault here means those bytes are past the end now: not in the file either.
            GuardedStore(u, f.fd, dst + good, old + good, buf + good, undo_end - good,
                         off + static_cast<int64_t>(good));
        }
        if (rc == DB_OK && whole < count) {
            // A store that faulted inside a file still long enough found no room for the
            // page (a hole on a full file system), a page that could not be read, or a cut
            // written back at once: either way it is not written. The fault gives no
            // reason; a file system without free blocks is told as such.
            if (size < off + static_cast<int64_t>(n)) {
                rc = Fail(f, DB_NO_RECORD, 0);
            } else {
                struct statvfs vs;
                const bool full = Sys().fstatvfs(f.fd, &vs) == 0 && vs.f_bavail == 0;
                rc = Fail(f, DB_WRITE_FAILED, full ? ENOSPC : EIO);
            }
        }
    }
    unmap();
    return rc;
}

}  // namespace

int DbOpen(DbFile &f, const char *game_path, int64_t recsize, const char *dir) {
    return Open(f, game_path, recsize, dir, O_RDWR);
}

int DbOpenReadOnly(DbFile &f, const char *game_path, int64_t recsize, const char *dir) {
    return Open(f, game_path, recsize, dir, O_RDONLY);
}

int DbCount(DbFile &f, int64_t &count) {
    count = 0;
    if (f.fd < 0 || f.recsize <= 0) return Fail(f, DB_NOT_OPEN, EBADF);
    int64_t size = 0;
    if (Sys().fstat_size(f.fd, &size) != 0) return Fail(f, DB_STAT_FAILED, errno);
    if (size < 0) return Fail(f, DB_STAT_FAILED, EINVAL);
    count = size / f.recsize;
    return DB_OK;
}

int DbRead(DbFile &f, int64_t k, void *buf) {
    int64_t count;
    int rc = DbCount(f, count);
    if (rc != DB_OK) return rc;
    if (k < 0 || k >= count) return Fail(f, DB_NO_RECORD, 0);
    size_t done;
    return ReadAll(f, static_cast<unsigned char *>(buf), static_cast<size_t>(f.recsize),
                   k * f.recsize, done);
}

int DbReadRange(DbFile &f, int64_t k, int64_t n, void *buf, int64_t &got) {
    got = 0;
    int64_t count;
    int rc = DbCount(f, count);
    if (rc != DB_OK) return rc;
    if (k < 0) return Fail(f, DB_NO_RECORD, 0);
    if (n <= 0 || k >= count) return DB_OK;
    int64_t want = n < count - k ? n : count - k;
    if (static_cast<uint64_t>(want) > SIZE_MAX / static_cast<uint64_t>(f.recsize))
        return Fail(f, DB_READ_FAILED, EOVERFLOW);
    size_t done;
    rc = ReadAll(f, static_cast<unsigned char *>(buf), static_cast<size_t>(want * f.recsize),
                 k * f.recsize, done);
    // Whole records that arrived before a shortened file ended the read are still good.
    got = static_cast<int64_t>(done) / f.recsize;
    return rc;
}

int DbReadSome(DbFile &f, int64_t k, int64_t n, void *buf, int64_t &got) {
    got = 0;
    if (f.fd < 0 || f.recsize <= 0) return Fail(f, DB_NOT_OPEN, EBADF);
    if (k < 0) return Fail(f, DB_NO_RECORD, 0);
    if (n <= 0) return DB_OK;
    if (static_cast<uint64_t>(n) > SIZE_MAX / static_cast<uint64_t>(f.recsize))
        return Fail(f, DB_READ_FAILED, EOVERFLOW);
    size_t done;
    const int rc = ReadAll(f, static_cast<unsigned char *>(buf), static_cast<size_t>(n * f.recsize),
                           k * f.recsize, done);
    got = static_cast<int64_t>(done) / f.recsize;
    // Reaching the end of the file is how this read learns the length, not a failure.
    return rc == DB_SHORT_READ ? DB_OK : rc;
}

int DbPut(DbFile &f, int64_t k, const void *buf, const void *old) {
    return DbPutRange(f, k, 1, buf, old);
}

int DbPutRange(DbFile &f, int64_t k, int64_t count, const void *buf, const void *old,
               int64_t *whole) {
    int64_t ignored = 0;
    int64_t &got = whole ? *whole : ignored;
    got = 0;
    if (f.fd < 0 || f.recsize <= 0) return Fail(f, DB_NOT_OPEN, EBADF);
    if (k < 0 || count < 1) return Fail(f, DB_NO_RECORD, 0);
    const auto *b = static_cast<const unsigned char *>(buf);
    const auto *o = static_cast<const unsigned char *>(old);
    bool unmappable = false;
    const int rc = PutMapped(f, k, count, b, o, got, unmappable);
    if (!unmappable) return rc;
    return PutByWrite(f, k, count, b, o, got);
}

int DbSync(DbFile &f) {
    if (f.fd < 0) return Fail(f, DB_NOT_OPEN, EBADF);
    int s;
    do {
        s = Sys().fsync(f.fd);
    } while (s != 0 && errno == EINTR);
    if (s != 0) return Fail(f, DB_SYNC_FAILED, errno);
    return DB_OK;
}

int DbSameFile(DbFile &f, bool &same) {
    same = true;
    if (f.fd < 0) return Fail(f, DB_NOT_OPEN, EBADF);
    struct stat open_st, path_st;
    if (Sys().fstat(f.fd, &open_st) != 0) return Fail(f, DB_STAT_FAILED, errno);
    if (Sys().stat(f.path, &path_st) != 0)
        return Fail(f, errno == ENOENT ? DB_NOT_FOUND : DB_STAT_FAILED, errno);
    same = open_st.st_nlink > 0 && path_st.st_dev == f.dev && path_st.st_ino == f.ino;
    return DB_OK;
}

int DbReopen(DbFile &f) {
    DbFile neu;
    const std::string path = f.path;
    const int rc = OpenPath(neu, path, f.recsize, f.writable ? O_RDWR : O_RDONLY);
    if (rc != DB_OK) {
        f.err = neu.err;
        return rc;
    }
    DbClose(f);
    f = neu;
    return DB_OK;
}

int DbClose(DbFile &f) {
    if (f.fd < 0) return DB_OK;
    {
        std::lock_guard<std::mutex> lock(g_map_mu);
        if (g_map.m && g_map.dev == f.dev && g_map.ino == f.ino) DropMap();
    }
    int r = Sys().close(f.fd);
    f.fd = -1;
    if (r != 0 && errno != EINTR) return Fail(f, DB_CLOSE_FAILED, errno);
    return DB_OK;
}

const char *DbMessage(int code, int err) {
    static char buf[160];
    const char *what;
    switch (code) {
        case DB_OK: what = "Done"; break;
        case DB_NOT_FOUND: what = "File not found"; break;
        case DB_OPEN_FAILED: what = "Cannot open the file"; break;
        case DB_NO_RECORD: what = "No such record"; break;
        case DB_READ_FAILED: what = "Read failed"; break;
        case DB_SHORT_READ: what = "File ended inside the record"; break;
        case DB_WRITE_FAILED: what = "Write failed"; break;
        case DB_SYNC_FAILED: what = "Flush to disk failed"; break;
        case DB_STAT_FAILED: what = "Cannot learn the file's length"; break;
        case DB_CLOSE_FAILED: what = "Close failed"; break;
        case DB_NOT_OPEN: what = "File not open"; break;
        case DB_NOT_REGULAR: what = "Not a regular file"; break;
        case DB_PARTLY_WRITTEN: what = "Write failed; record partly written"; break;
        default: std::snprintf(buf, sizeof buf, "Unknown result %d", code); return buf;
    }
    if (err == 0 || code == DB_OK) return what;
    std::snprintf(buf, sizeof buf, "%s: %s", what, std::strerror(err));
    return buf;
}

bool DbFindEntry(const std::string &base, const std::string &comp, std::string &out) {
    return FindEntry(base, comp, out) == 0;
}

std::string ShownPath(const char *path) {
    std::string p = path;
    for (char &c : p)
        if (c == '\\') c = '/';
    if (p.rfind("./", 0) == 0) p.erase(0, 2);
    return p;
}
