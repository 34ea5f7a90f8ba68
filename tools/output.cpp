// The output buffer of the commands.
#include "tools/output.h"

#include "screen/fdio.h"

// Writes out buffered bytes, keeping any failure noted, and sends blocks too large for the room
// left directly after them.
bool OutBuf::Flush() {
    if (WriteAll(fd, buf.data(), used) != 0) failed = true;
    used = 0;
    return !failed;
}

bool OutBuf::Send(const char *s, size_t n) {
    if (n < buf.size() - used) {
        Put(s, n);
        return !failed;
    }
    Flush();
    if (WriteAll(fd, s, n) != 0) failed = true;
    return !failed;
}
