// Whole numbers read from text: the one reader behind the editor's typed values and
// qeltool's given values, options and indexes.
#pragma once

#include <cstdint>
#include <string>

struct NumberRead {
    int64_t value = 0;           // saturated at the nearest end of 64 bits when it does not fit
    bool digits = false;         // at least one digit was read
    bool fits = true;            // the number fits 64 bits
    uint64_t magnitude = 0;      // the digits' value without the sign, saturated at 2^64 - 1
    bool magnitude_fits = true;  // the digits' value fits 64 bits without a sign
    const char *end = nullptr;   // the first byte after the number
};

// Reads one sign (optional) and the digits that follow at text, decimal or, with hex_too,
// hexadecimal after "0x" or "0X"; nothing is skipped before the sign.
NumberRead ReadNumber(const char *text, bool hex_too = false);
// The same for text that ends at end (or at its first NUL when end is nullptr), which need
// not be a string's end: a field inside a larger buffer.
NumberRead ReadNumber(const char *text, const char *end, bool hex_too = false);

// The whole of s as a number without a sign (decimal, or with hex_too hexadecimal after
// "0x") that fits v: nothing before or after it. False for anything else.
bool ReadWhole(const std::string &s, int64_t &v, bool hex_too = false);
bool ReadWhole(const std::string &s, uint64_t &v, bool hex_too = false);
// The whole of s as digits with at most one '.' among or before or after them ("10",
// "0.25", ".5", "5."), no sign: a count of seconds. False for anything else.
bool ReadDecimal(const std::string &s, double &v);
