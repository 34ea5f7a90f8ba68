// Whole numbers read from text.
#include "data/number.h"

namespace {

int DigitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

}  // namespace

NumberRead ReadNumber(const char *text, bool hex_too) {
    NumberRead r;
    const char *p = text;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    int base = 10;
    if (hex_too && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) {
        base = 16;
        p += 2;
    }
    // The magnitude is gathered unsigned so that no count of digits can overflow; the limit
    // is one further for a negative number.
    const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    const auto ubase = static_cast<uint64_t>(base);
    uint64_t mag = 0;
    for (int d; (d = DigitValue(*p, base)) >= 0; p++) {
        r.digits = true;
        const auto ud = static_cast<uint64_t>(d);
        if (mag > (limit - ud) / ubase) {
            r.fits = false;
            mag = limit;
        } else if (r.fits) {
            mag = mag * ubase + ud;
        }
    }
    r.end = p;
    if (neg)
        r.value = mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
    else
        r.value = static_cast<int64_t>(mag);
    return r;
}
