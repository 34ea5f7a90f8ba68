// Whole numbers read from text: the one reader behind the editor's typed values and
// qeltool's given values.
#pragma once

#include <cstdint>

struct NumberRead {
    int64_t value = 0;          // saturated at the nearest end of 64 bits when it does not fit
    bool digits = false;        // at least one digit was read
    bool fits = true;           // the number fits 64 bits
    const char *end = nullptr;  // the first byte after the number
};

// Reads one sign (optional) and the digits that follow at text, decimal or, with hex_too,
// hexadecimal after "0x" or "0X"; nothing is skipped before the sign.
NumberRead ReadNumber(const char *text, bool hex_too = false);
