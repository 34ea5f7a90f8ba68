// Helpers the forms share: reading typed numbers and running the line input on a value.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "editor/qeledit.h"
#include "screen/scr.h"

int64_t ParseNumber(const char *text, bool *ok) {
    bool fits = true;
    const char *p = text;
    // The blanks that atol skips, taken byte by byte so the locale plays no part.
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    // Accumulate the magnitude as unsigned so that 14 or more digits cannot overflow;
    // the limit is one further for a negative number.
    const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t mag = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        const auto d = static_cast<uint64_t>(*p - '0');
        if (mag > (limit - d) / 10) {
            fits = false;
            mag = limit;
        } else if (fits) {
            mag = mag * 10 + d;
        }
    }
    if (ok != nullptr) *ok = fits;
    if (neg) return mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
    return static_cast<int64_t>(mag);
}

bool TypeValue(char *buff, int row, int col, int cells, int length) {
    // The line input stores a NUL in the last byte of the field as soon as the first
    // character is typed and touches nothing before that, so a mark there tells the two
    // cases apart whatever the buffer held.
    ScrPutAttr(120, row, col, row, col + cells - 1);
    const char old = buff[length - 1];
    buff[length - 1] = '\x01';
    ScrGets(buff, 120, row, col, length, 0);
    ScrPutAttr(7, row, col, row, col + cells - 1);
    // Every cell the input could have written is blanked, so that the value the form
    // draws next shows no typed character beside it ("4888811    777").
    for (int c = col; c < col + length - 1; c++)
        scrputs(" ", 7, static_cast<unsigned char>(row), static_cast<unsigned char>(c));
    if (buff[length - 1] == '\0') return true;
    buff[length - 1] = old;
    return false;
}

bool PushScreen() {
    if (ScrPush() == 0) return true;
    ShowMessage("Cannot save the screen (out of memory): the record was not opened.", 22, 2);
    return false;
}

bool OpenRecord(DbFile &f, int64_t k, unsigned char *img) {
    if (!PushScreen()) return false;
    const int rc = DbRead(f, k, img);
    if (rc == DB_OK) return true;
    ShowRecordFailure(f, k, "cannot be read", rc);
    ScrPop(1);
    return false;
}

void CloseRecord(DbFile &f, int64_t k, const unsigned char *read, const unsigned char *edited) {
    SaveIfChanged(f, k, read, edited, static_cast<size_t>(f.recsize));
    ScrPop(1);
}

void ShowRecordFailure(const DbFile &f, int64_t k, const char *what, int code) {
    char text[sizeof f.path + 64];
    std::snprintf(text, sizeof text, "%s #%" PRId64 " %s", f.path, k, what);
    ShowFailure(text, code, f.err);
}

int SaveIfChanged(DbFile &f, int64_t k, const unsigned char *read, const unsigned char *edited,
                  size_t size) {
    if (std::memcmp(read, edited, size) == 0) return DB_OK;
    const int rc = DbWrite(f, k, edited);
    if (rc != DB_OK) ShowRecordFailure(f, k, "NOT SAVED", rc);
    return rc;
}
