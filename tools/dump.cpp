// qeltool dump: not written yet.
#include <cstdio>

#include "tools/tool.h"

int DumpFile(DumpWhat, const char *, bool) {
    std::fprintf(stderr, "qeltool: dump: not available yet\n");
    return EXIT_TROUBLE;
}
