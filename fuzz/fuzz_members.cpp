// Member tables: the input is a record image of each record kind (cut or padded with zeros
// to its size, in a buffer of exactly that size). Every number read back is within its
// width's range and stores back as the same bytes; storing another value changes that
// member's bytes only and reads back as its low bits; a text's spelling stays within its
// member.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "data/members.h"

namespace {

// The input's bytes from at on as a number, wrapping around the input (0 for none).
int64_t Draw(const uint8_t *data, size_t size, size_t at) {
    uint64_t u = 0;
    for (size_t i = 0; i < 8 && size > 0; i++) u = u << 8 | data[(at + i) % size];
    return static_cast<int64_t>(u);
}

// What a member of that width and signedness holds of v: its low bits, sign-extended.
int64_t LowBits(const Member &m, int64_t v) {
    const int shift = 64 - 8 * m.width;
    const uint64_t low = static_cast<uint64_t>(v) << shift;
    return m.is_signed ? static_cast<int64_t>(low) >> shift : static_cast<int64_t>(low >> shift);
}

void AppendAll(std::string &out, const char *p, size_t n) { out.append(p, n); }
const ValueSpelling AS_STORED = {NAMES_AFTER, AppendAll};

void Check(const MemberTable &t, const uint8_t *data, size_t size) {
    const size_t n = t.recsize;
    std::unique_ptr<unsigned char[]> img(new unsigned char[n]), out(new unsigned char[n]);
    std::memset(img.get(), 0, n);
    if (size > 0) std::memcpy(img.get(), data, size < n ? size : n);
    std::memcpy(out.get(), img.get(), n);
    for (const Member &m : t.members) {
        if (m.off + m.width > n) std::abort();
        if (m.kind == MEMBER_TEXT) {
            // Spelled as stored: the bytes up to the NUL, never past the member.
            const std::string s = MemberValueText(m, img.get(), AS_STORED);
            if (s.size() > m.width || s.find('\0') != std::string::npos) std::abort();
            if (std::memcmp(s.data(), img.get() + m.off, s.size()) != 0) std::abort();
            if (s.size() < m.width && img[m.off + s.size()] != 0) std::abort();
            MemberValueText(m, img.get(), SCREEN_SPELLING);
            continue;
        }
        // The bytes a store may reach by mistake: a few on either side of the member.
        const size_t from = m.off < 4 ? 0 : m.off - 4;
        const size_t to = m.off + m.width + 4 > n ? n : m.off + m.width + 4;
        const int64_t v = MemberGet(m, img.get());
        if (v < MemberMin(m) || v > MemberMax(m)) std::abort();
        MemberSet(m, out.get(), v);
        if (std::memcmp(out.get() + from, img.get() + from, to - from) != 0) std::abort();
        MemberValueText(m, img.get(), AS_STORED);
        const int64_t w = Draw(data, size, m.off);
        MemberSet(m, out.get(), w);
        if (MemberGet(m, out.get()) != LowBits(m, w)) std::abort();
        if (std::memcmp(out.get() + from, img.get() + from, m.off - from) != 0 ||
            std::memcmp(out.get() + m.off + m.width, img.get() + m.off + m.width,
                        to - m.off - m.width) != 0)
            std::abort();
        if (MemberDiffers(m, out.get(), img.get()) != (LowBits(m, w) != v)) std::abort();
        std::memcpy(out.get() + m.off, img.get() + m.off, m.width);
    }
    if (std::memcmp(out.get(), img.get(), n) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const MemberTable *t : {&UserMembers(), &ItemMembers(), &BankMembers(), &SlotMembers()})
        Check(*t, data, size);
    return 0;
}
