// Writing a whole buffer to a file descriptor.
#include "screen/fdio.h"

#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, const void *p, size_t n) {
    const char *s = static_cast<const char *>(p);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, s + done, n - done);
        // An interrupted call wrote nothing, so done stays as it is.
        if (w < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, and retrying it could loop for ever.
        if (w <= 0) return w < 0 ? errno : EIO;
        done += static_cast<size_t>(w);
    }
    return 0;
}
