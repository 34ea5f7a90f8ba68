// The lookups of the game's name tables, safe for any stored code.
#include "data/names.h"

#include <cstddef>
#include <cstdio>

// The name at code, or the code's number in brackets when the table has no such entry;
// the comparison is done before any indexing, so negative codes are safe too.
template <size_t N>
static const char *Lookup(const char *const (&table)[N], int code, char *buf) {
    if (code >= 0 && static_cast<size_t>(code) < N) return table[code];
    std::snprintf(buf, 16, "[%d]", code);
    return buf;
}

const char *ClassName(int code, char *buf) { return Lookup(class_names, code, buf); }

const char *ItemTypeName(int code, char *buf) { return Lookup(item_types, code, buf); }

const char *ApplyName(int code, char *buf) { return Lookup(apply_type, code, buf); }
