// Access to the game's record files: open an existing file (never create one), count its
// whole records, read and write record k at k x size. Every call returns a result code
// (DB_OK or a failure) and checks what the system returned. The system calls go through
// the table of data/sysio.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

enum DbResult {
    DB_OK = 0,
    DB_NOT_FOUND = 1,        // the file (or the player directory) does not exist
    DB_OPEN_FAILED = 2,      // it exists but cannot be opened for reading and writing
    DB_NO_RECORD = 3,        // no whole record at that index (beyond the end, or partial)
    DB_READ_FAILED = 4,      // the read failed
    DB_SHORT_READ = 5,       // the read ended before the whole record arrived
    DB_WRITE_FAILED = 6,     // the write failed, or wrote only part of the record
    DB_SYNC_FAILED = 7,      // the record was written but could not be flushed to disk
    DB_STAT_FAILED = 8,      // the file's length could not be learnt
    DB_CLOSE_FAILED = 9,     // closing the file failed
    DB_NOT_OPEN = 10,        // the handle holds no open file
    DB_NOT_REGULAR = 11,     // a FIFO, device or socket stands where the file should be
    DB_PARTLY_WRITTEN = 12,  // the write failed part-way and the old bytes could not be put
                             // back: the record is now partly written
};

struct DbFile {
    int fd = -1;
    int64_t recsize = 0;
    int err = 0;            // errno of the last failure, for messages
    char path[4096] = {};   // the path that was opened
    bool writable = false;  // opened for reading and writing
    dev_t dev = 0;          // the device and inode of the file opened, to notice when the
    ino_t ino = 0;          // path comes to name another file
};

// A file's path as every message shows it: '/' between the names (a game path's
// backslashes turned), without a leading "./". The programs make it safe for a terminal
// (control characters and bytes that are no UTF-8 made visible) before they show it.
std::string ShownPath(const char *path);

// Opens the existing file at a game path relative to dir (nullptr: the current directory)
// for reading and writing, finding directory and file names case-insensitively when the
// exact name is absent. Never creates anything.
int DbOpen(DbFile &f, const char *game_path, int64_t recsize, const char *dir = nullptr);
// Opens the same way, read-only (for tools that must not write).
int DbOpenReadOnly(DbFile &f, const char *game_path, int64_t recsize, const char *dir = nullptr);
// The entry named comp in directory base, exactly or else ignoring ASCII case, the way
// DbOpen finds each part of a game path; out receives its path. False when there is none.
bool DbFindEntry(const std::string &base, const std::string &comp, std::string &out);
// Number of whole records in the file now (a trailing partial record does not count).
int DbCount(DbFile &f, int64_t &count);
// Reads whole record k into buf (recsize bytes).
int DbRead(DbFile &f, int64_t k, void *buf);
// Reads up to n whole records from index k into buf with one read; got receives how many.
int DbReadRange(DbFile &f, int64_t k, int64_t n, void *buf, int64_t &got);
// Reads up to n whole records from index k into buf without asking the file's length
// first: the read's own count tells where the file ends, so a known-good position costs
// one system call. got receives how many whole records arrived (0 past the end).
int DbReadSome(DbFile &f, int64_t k, int64_t n, void *buf, int64_t &got);
// Writes buf as record k without flushing it, for a save that has just read the record
// whole (old: the bytes it read, put back when the write fails part-way). No length is
// asked first, so the write follows the read as closely as the mapping allows. The write
// cannot lengthen the file: it stores into a shared mapping of the record's pages, and a
// record that the file no longer holds whole when it is stored (the file was cut under
// the write) is DB_NO_RECORD, with whatever part of it reached the file put back. Where
// the file cannot be mapped, the length is asked and the record written with pwrite.
int DbPut(DbFile &f, int64_t k, const void *buf, const void *old);
// DbPut of count consecutive records from k with one mapping (old: as many records).
// whole (when given) receives how many of the records, from k on, reached the file whole:
// on DB_NO_RECORD the ones before that count are written, the rest are not in the file.
int DbPutRange(DbFile &f, int64_t k, int64_t count, const void *buf, const void *old,
               int64_t *whole = nullptr);
// Flushes what was written to the file to disk.
int DbSync(DbFile &f);
// Learns whether f.path still names the file f holds open: same is false when the path now
// names another file (another device or inode) or the open file was unlinked. DB_NOT_FOUND
// when the path names nothing now.
int DbSameFile(DbFile &f, bool &same);
// Opens the file f.path names now, the way f was opened, in place of the one f holds.
int DbReopen(DbFile &f);
// Closes the file; closing a handle that is not open is DB_OK.
int DbClose(DbFile &f);
// A short text for a result code, with the failure's reason ("No space left on device").
const char *DbMessage(int code, int err);
