// Writing a whole buffer to a file descriptor: the one loop over partial writes and
// interruptions for the terminal's output (from a signal handler too: it makes only
// write(2) calls), qeltool's output and its sample files.
#pragma once

#include <cstddef>

// Writes all n bytes at p to fd, writing on after a partial write and after a signal
// interrupted it; returns 0, or the errno of the write that failed (EIO for one that
// wrote nothing).
int WriteAll(int fd, const void *p, size_t n);
