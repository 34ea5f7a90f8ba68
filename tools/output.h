// The output buffer the commands write their lines through: large writes, one loop over
// partial writes, a failure kept until it is asked about.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Output through one reused buffer written to a file descriptor in large pieces.
struct OutBuf {
    int fd = 1;
    std::vector<char> buf;
    size_t used = 0;
    bool failed = false;

    explicit OutBuf(int to = 1, size_t size = 1 << 20) : fd(to), buf(size) {}
    // Makes room for n more bytes, writing out what the buffer holds when needed.
    char *Room(size_t n) {
        if (used + n > buf.size()) {
            Flush();
            if (n > buf.size()) buf.resize(n);
        }
        return buf.data() + used;
    }
    void Put(const char *s, size_t n) {
        std::memcpy(Room(n), s, n);
        used += n;
    }
    void Put(const std::string &s) { Put(s.data(), s.size()); }
    void Num(int64_t v) {
        char *p = Room(24);
        used = static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - buf.data());
    }
    // Writes what is buffered; false (and failed set) when the write fails.
    bool Flush();
    // Writes what is buffered, then the n bytes at s as they are (a large block is not
    // copied first); false (and failed set) when a write fails.
    bool Send(const char *s, size_t n);
};
