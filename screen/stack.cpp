// The screen save stack (whole-screen copies on the heap) and window image files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/scr.h"

namespace {

unsigned char *BufPtAr[SCR_STACK_MAX];
int BufIdx = -1;  // index of the top image; -1 when the stack is empty

}  // namespace

int ScrPush() {
    if (BufIdx >= SCR_STACK_MAX - 1) return 1;
    auto *block = static_cast<unsigned char *>(std::malloc(SCR_BYTES));
    if (block == nullptr) return 2;
    std::memcpy(block, ScrImage(), SCR_BYTES);
    BufPtAr[++BufIdx] = block;
    return 0;
}

int ScrPop(int Remove) {
    if (BufIdx < 0) return 3;
    std::memcpy(ScrImage(), BufPtAr[BufIdx], SCR_BYTES);
    if (Remove != 0) {
        std::free(BufPtAr[BufIdx]);
        BufPtAr[BufIdx] = nullptr;
        BufIdx--;
    }
    return 0;
}

int ScrDepth() { return BufIdx + 1; }

int ScrReadWindow(unsigned char *Buffer, const char *FileName) {
    if (Buffer == nullptr || FileName == nullptr) return 1;
    std::FILE *f = std::fopen(FileName, "rb");
    if (f == nullptr) return 1;
    const size_t got = std::fread(Buffer, 1, SCR_BYTES, f);
    if (got < static_cast<size_t>(SCR_BYTES)) {
        std::fclose(f);
        return 2;
    }
    if (std::fclose(f) != 0) return 3;
    return 0;
}

void ScrPutWindow(const unsigned char *Buffer, int ssrow, int sscol, int serow, int secol, int trow,
                  int tcol) {
    if (Buffer == nullptr) return;
    unsigned char *img = ScrImage();
    // The columns j (counted from sscol) whose source and target cells both lie inside the
    // row, worked out once: each row is then one copy.
    int j0 = 0;
    int j1 = secol - sscol;
    if (j0 < -sscol) j0 = -sscol;
    if (j0 < -tcol) j0 = -tcol;
    if (j1 > SCR_COLS - 1 - sscol) j1 = SCR_COLS - 1 - sscol;
    if (j1 > SCR_COLS - 1 - tcol) j1 = SCR_COLS - 1 - tcol;
    if (j1 < j0) return;
    const auto bytes = static_cast<size_t>(j1 - j0 + 1) * 2;
    for (int i = 0; i <= serow - ssrow; i++) {
        const int sr = ssrow + i;
        const int tr = trow + i;
        if (sr < 0 || sr >= SCR_ROWS || tr < 0 || tr >= SCR_ROWS) continue;
        std::memmove(img + tr * SCR_COLS * 2 + (tcol + j0) * 2,
                     Buffer + sr * SCR_COLS * 2 + (sscol + j0) * 2, bytes);
    }
}
