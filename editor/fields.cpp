// What the forms share for typed values: reading a typed number, running the line input
// on a value.
#include <cstdint>

#include "data/number.h"
#include "editor/qeledit.h"
#include "screen/scr.h"

int64_t ParseNumber(const char *text, bool *ok) {
    const char *p = text;
    // The blanks that atol skips, taken byte by byte so the locale plays no part.
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
    const NumberRead r = ReadNumber(p);
    if (ok != nullptr) *ok = r.fits;
    return r.value;
}

bool TypeValue(char *buff, int row, int col, int cells, int length) {
    ScrPutAttr(ATTR_BAR, row, col, row, col + cells - 1);
    bool typed = false;
    ScrGets(buff, ATTR_BAR, row, col, length, 0, &typed);
    ScrPutAttr(ATTR_TEXT, row, col, row, col + cells - 1);
    // Every cell the input could have written is blanked, so that the value the form
    // draws next shows no typed character beside it ("4888811    777").
    ScrClear(static_cast<unsigned char>(row), static_cast<unsigned char>(col),
             static_cast<unsigned char>(row), static_cast<unsigned char>(col + length - 2));
    return typed;
}
