// The system's own calls behind the table, and the table in use.
#include "data/sysio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

// Forwards each system call through a table of function pointers, so that the calls in use can be
// swapped while the program runs. Callers reach the table through Sys(), which starts as a copy of
// real_io; SysSetIo runs the functions registered with SysOnReplace, goes back to real_io and lays
// the given calls over it. The table and the hooks are plain globals without a lock, so a swap
// must not run alongside other threads' calls.
ssize_t RealPread(int fd, void *buf, size_t n, off_t off) { return ::pread(fd, buf, n, off); }
ssize_t RealPwrite(int fd, const void *buf, size_t n, off_t off) {
    return ::pwrite(fd, buf, n, off);
}
int RealFsync(int fd) { return ::fsync(fd); }
// Leaves *size untouched on failure, with errno as fstat set it.
int RealFstatSize(int fd, int64_t *size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *size = static_cast<int64_t>(st.st_size);
    return 0;
}
void *RealMmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    return ::mmap(addr, len, prot, flags, fd, off);
}
int RealMunmap(void *addr, size_t len) { return ::munmap(addr, len); }
// The descriptor and offset go unused here; they tell a replacement which bytes of the file the
// copy stands for. The two ranges must not overlap, as memcpy requires.
void RealStore(int, void *dst, const void *src, size_t n, off_t) { std::memcpy(dst, src, n); }
int RealOpen(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealOpenat(int dfd, const char *name, int flags, mode_t mode) {
    return ::openat(dfd, name, flags, mode);
}
ssize_t RealRead(int fd, void *buf, size_t n) { return ::read(fd, buf, n); }
ssize_t RealWrite(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }
int RealFtruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int RealFlock(int fd, int op) { return ::flock(fd, op); }
// The int argument limits this to commands that take an int or nothing; one that takes a pointer,
// such as F_SETLK, does not fit.
int RealFcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
off_t RealLseek(int fd, off_t off, int whence) { return ::lseek(fd, off, whence); }
int RealClose(int fd) { return ::close(fd); }
int RealStat(const char *path, struct stat *st) { return ::stat(path, st); }
int RealFstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int RealFstatat(int dfd, const char *name, struct stat *st, int flags) {
    return ::fstatat(dfd, name, st, flags);
}
int RealFstatvfs(int fd, struct statvfs *st) { return ::fstatvfs(fd, st); }
int RealMkdirat(int dfd, const char *name, mode_t mode) { return ::mkdirat(dfd, name, mode); }
ssize_t RealReadlinkat(int dfd, const char *name, char *buf, size_t n) {
    return ::readlinkat(dfd, name, buf, n);
}
int RealFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
DIR *RealOpendir(const char *path) { return ::opendir(path); }
struct dirent *RealReaddir(DIR *d) {
    return ::readdir(d);
}
int RealClosedir(DIR *d) { return ::closedir(d); }
int RealInotifyInit1(int flags) { return ::inotify_init1(flags); }
int RealInotifyAddWatch(int fd, const char *path, uint32_t mask) {
    return ::inotify_add_watch(fd, path, mask);
}
int RealPoll(struct pollfd *fds, nfds_t n, int timeout_ms) { return ::poll(fds, n, timeout_ms); }

// Filled by position, so the order must be that of SysIo's members. The compiler catches a swap
// only where the types differ: RealFsync and RealClose could change places unnoticed.
constexpr SysIo real_io = {RealPread,   RealPwrite,     RealFsync,        RealFstatSize,
                           RealMmap,    RealMunmap,     RealStore,        RealOpen,
                           RealOpenat,  RealRead,       RealWrite,        RealFtruncate,
                           RealFlock,   RealFcntl,      RealLseek,        RealClose,
                           RealStat,    RealFstat,      RealFstatat,      RealFstatvfs,
                           RealMkdirat, RealReadlinkat, RealFchmod,       RealOpendir,
                           RealReaddir, RealClosedir,   RealInotifyInit1, RealInotifyAddWatch,
                           RealPoll};

SysIo g_io = real_io;

constexpr int MAX_HOOKS = 4;
void (*g_hooks[MAX_HOOKS])() = {};

// Both arguments must have exactly the same pointer type, or F cannot be deduced. A null from
// leaves to as it was.
template <typename F>
void Take(F &to, F from) {
    if (from) to = from;
}

}  // namespace

// Refers to the live table, so a kept reference sees later swaps, while a copied function pointer
// does not.
const SysIo &Sys() { return g_io; }

void SysOnReplace(void (*fn)()) {
    // Slots fill from the front and are never emptied, so a function registered twice meets its
    // own slot before a free one and runs once per swap. MAX_HOOKS must cover every distinct
    // function registered.
    for (auto &h : g_hooks)
        if (!h || h == fn) {
            h = fn;
            return;
        }
}

void SysSetIo(const SysIo *p) {
    // Runs while g_io still holds the old calls, so that a mapping is unmapped through the table
    // that made it. Hooks stay registered and run at every swap, so they must cope with having
    // nothing to release.
    for (auto *h : g_hooks)
        if (h) h();
    // Without this reset, calls from an earlier table would linger: after one that sets only
    // pread, then one that sets only pwrite, pread is the system's again. It also means p must not
    // point at g_io itself, whose calls are overwritten here.
    g_io = real_io;
    if (!p) return;
    // The pointers are copied, so *p need not outlive the call. A member added to SysIo needs its
    // own line here, or its replacement is ignored.
    Take(g_io.pread, p->pread);
    Take(g_io.pwrite, p->pwrite);
    Take(g_io.fsync, p->fsync);
    Take(g_io.fstat_size, p->fstat_size);
    Take(g_io.mmap, p->mmap);
    Take(g_io.munmap, p->munmap);
    Take(g_io.store, p->store);
    Take(g_io.open, p->open);
    Take(g_io.openat, p->openat);
    Take(g_io.read, p->read);
    Take(g_io.write, p->write);
    Take(g_io.ftruncate, p->ftruncate);
    Take(g_io.flock, p->flock);
    Take(g_io.fcntl, p->fcntl);
    Take(g_io.lseek, p->lseek);
    Take(g_io.close, p->close);
    Take(g_io.stat, p->stat);
    Take(g_io.fstat, p->fstat);
    Take(g_io.fstatat, p->fstatat);
    Take(g_io.fstatvfs, p->fstatvfs);
    Take(g_io.mkdirat, p->mkdirat);
    Take(g_io.readlinkat, p->readlinkat);
    Take(g_io.fchmod, p->fchmod);
    Take(g_io.opendir, p->opendir);
    Take(g_io.readdir, p->readdir);
    Take(g_io.closedir, p->closedir);
    Take(g_io.inotify_init1, p->inotify_init1);
    Take(g_io.inotify_add_watch, p->inotify_add_watch);
    Take(g_io.poll, p->poll);
}
