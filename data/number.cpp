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

NumberRead ReadNumber(const char *text, bool hex_too) { return ReadNumber(text, nullptr, hex_too); }

NumberRead ReadNumber(const char *text, const char *end, bool hex_too) {
    NumberRead r;
    const char *p = text;
    // The byte at q, or NUL past the end: a NUL ends the number either way.
    auto at = [&](const char *q) { return end == nullptr || q < end ? *q : '\0'; };
    bool neg = false;
    if (at(p) == '+' || at(p) == '-') neg = *p++ == '-';
    int base = 10;
    if (hex_too && at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X') &&
        DigitValue(at(p + 2), 16) >= 0) {
        base = 16;
        p += 2;
    }
    // The magnitude is gathered unsigned so that no count of digits can overflow; the
    // signed limit is one further for a negative number.
    const auto ubase = static_cast<uint64_t>(base);
    uint64_t mag = 0;
    for (int d; (d = DigitValue(at(p), base)) >= 0; p++) {
        r.digits = true;
        const auto ud = static_cast<uint64_t>(d);
        if (mag > (UINT64_MAX - ud) / ubase) {
            r.magnitude_fits = false;
            mag = UINT64_MAX;
        } else if (r.magnitude_fits) {
            mag = mag * ubase + ud;
        }
    }
    r.end = p;
    r.magnitude = mag;
    const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (!r.magnitude_fits || mag > limit) {
        r.fits = false;
        mag = limit;
    }
    if (neg)
        r.value = mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
    else
        r.value = static_cast<int64_t>(mag);
    return r;
}

namespace {

// The number at the start of s when it has no sign and nothing follows it.
bool Whole(const std::string &s, bool hex_too, NumberRead &r) {
    if (s.empty() || s[0] == '+' || s[0] == '-') return false;
    r = ReadNumber(s.c_str(), hex_too);
    return r.digits && r.end == s.c_str() + s.size();
}

}  // namespace

bool ReadWhole(const std::string &s, int64_t &v, bool hex_too) {
    NumberRead r;
    if (!Whole(s, hex_too, r) || !r.fits) return false;
    v = r.value;
    return true;
}

bool ReadWhole(const std::string &s, uint64_t &v, bool hex_too) {
    NumberRead r;
    if (!Whole(s, hex_too, r) || !r.magnitude_fits) return false;
    v = r.magnitude;
    return true;
}

bool ReadDecimal(const std::string &s, double &v) {
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (whole.empty() && frac.empty()) return false;
    int64_t w = 0, f = 0;
    if (!whole.empty() && !ReadWhole(whole, w)) return false;
    // Digits past the 18th are far below any count of seconds that matters; those before
    // it always fit.
    if (!frac.empty() && !ReadWhole(frac.substr(0, 18), f)) return false;
    if (frac.size() > 18 && frac.find_first_not_of("0123456789", 18) != std::string::npos)
        return false;
    double scale = 1;
    for (size_t i = 0; i < frac.size() && i < 18; i++) scale *= 10;
    v = static_cast<double>(w) + static_cast<double>(f) / scale;
    return true;
}
