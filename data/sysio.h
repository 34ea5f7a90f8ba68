// The system calls of everything in data/: the record files, the edit journal and its
// folder, and the watch on the files. Every call goes through one table, so that a test can
// make the Nth call fail, write only part of its bytes, or stop the program there and
// look at what reached the disk, as a database's own I/O layer lets its tests do.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>

// The calls, each with the system call's arguments and result (-1 with errno on failure).
// The first seven come first, in this order, so that a table written with them alone
// leaves the rest to the system.
struct SysIo {
    ssize_t (*pread)(int fd, void *buf, size_t n, off_t off);
    ssize_t (*pwrite)(int fd, const void *buf, size_t n, off_t off);
    int (*fsync)(int fd);
    int (*fstat_size)(int fd, int64_t *size);  // 0 and the length, or -1 with errno
    // A record file's write goes through a shared mapping of the pages that hold the
    // records: a store past the file's end faults instead of lengthening the file.
    void *(*mmap)(void *addr, size_t len, int prot, int flags, int fd, off_t off);
    int (*munmap)(void *addr, size_t len);
    // Copies n bytes into the mapping at dst, the bytes of the file at off; never crosses a
    // page. It runs with the fault of a store past the file's end caught.
    void (*store)(int fd, void *dst, const void *src, size_t n, off_t off);

    int (*open)(const char *path, int flags, mode_t mode) = nullptr;
    int (*openat)(int dfd, const char *name, int flags, mode_t mode) = nullptr;
    ssize_t (*read)(int fd, void *buf, size_t n) = nullptr;
    ssize_t (*write)(int fd, const void *buf, size_t n) = nullptr;
    int (*ftruncate)(int fd, off_t size) = nullptr;
    int (*flock)(int fd, int op) = nullptr;
    int (*fcntl)(int fd, int cmd, int arg) = nullptr;
    off_t (*lseek)(int fd, off_t off, int whence) = nullptr;
    int (*close)(int fd) = nullptr;
    // What a path, an open file or a name in a folder is; the rename checks ask both the
    // path and the open file.
    int (*stat)(const char *path, struct stat *st) = nullptr;
    int (*fstat)(int fd, struct stat *st) = nullptr;
    int (*fstatat)(int dfd, const char *name, struct stat *st, int flags) = nullptr;
    int (*fstatvfs)(int fd, struct statvfs *st) = nullptr;
    int (*mkdirat)(int dfd, const char *name, mode_t mode) = nullptr;
    ssize_t (*readlinkat)(int dfd, const char *name, char *buf, size_t n) = nullptr;
    int (*fchmod)(int fd, mode_t mode) = nullptr;
    DIR *(*opendir)(const char *path) = nullptr;
    struct dirent *(*readdir)(DIR *d) = nullptr;
    int (*closedir)(DIR *d) = nullptr;
    int (*inotify_init1)(int flags) = nullptr;
    int (*inotify_add_watch)(int fd, const char *path, uint32_t mask) = nullptr;
    int (*poll)(struct pollfd *fds, nfds_t n, int timeout_ms) = nullptr;
};

// The calls in use: the system's, or those a test installed.
const SysIo &Sys();

// Installs io, each call it leaves empty taken from the system (nullptr puts back the
// system's calls everywhere). What was made through the calls before (the record file's
// kept mapping) is let go through them first.
void SysSetIo(const SysIo *io);

// Runs fn before the calls are replaced, so that a module lets go of what it made through
// the calls in use (at most a few modules ask).
void SysOnReplace(void (*fn)());
