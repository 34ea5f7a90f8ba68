// The screen save stack and window images: push and pop limits, window files, window copies.
#include <string>
#include <vector>

#include "harness.h"

using namespace qeltest;

namespace {

// Tests the stack of saved screen images and the copying of window images. ScrPush saves the
// current image and ScrPop brings the newest one back, dropping it from the stack when its
// argument is nonzero; both return 0 on success, 1 for a full stack and 3 for an empty one.
// ScrReadWindow fills a caller's buffer from a file, and ScrPutWindow copies a rectangle of such a
// buffer to the screen. The screen state lives outside the fixture, so ResetScreen() runs both
// before and after each test.
struct Stack : ::testing::Test {
    void SetUp() override { ResetScreen(); }
    void TearDown() override { ResetScreen(); }
};

// A screen image whose every cell tells where it came from: character from the cell's
// position plus seed, attribute from the row.
std::vector<unsigned char> PatternImage(int seed) {
    std::vector<unsigned char> img(SCR_BYTES);
    for (int i = 0; i < SCR_ROWS * SCR_COLS; i++) {
        // The character is the low byte of the sum, so it repeats after 256 cells. Those cells lie
        // in different rows, and the attribute tells them apart. With seed 3, cell 81 gets
        // character 84 and attribute 4.
        img[i * 2] = static_cast<unsigned char>(i + seed);
        img[i * 2 + 1] = static_cast<unsigned char>(i / SCR_COLS + seed);
    }
    return img;
}

void ShowImage(const std::vector<unsigned char> &img) {
    // The whole vector is copied without a length check, so it must not be longer than SCR_BYTES.
    std::copy(img.begin(), img.end(), ScrImage());
}

}  // namespace

TEST_F(Stack, PushDrawPopRemoveRestoresTheScreenAndTheDepth) {
    ShowImage(PatternImage(3));
    const auto saved = Snapshot();
    ASSERT_EQ(ScrPush(), 0);
    EXPECT_EQ(ScrDepth(), 1);
    ScrClear(0, 0, 24, 79);
    scrputs("drawn over", 120, 5, 5);
    EXPECT_EQ(ScrPop(1), 0);
    EXPECT_EQ(Snapshot(), saved);
    EXPECT_EQ(ScrDepth(), 0);
}

TEST_F(Stack, PopWithoutRemoveKeepsTheTopImage) {
    ShowImage(PatternImage(1));
    const auto saved = Snapshot();
    ASSERT_EQ(ScrPush(), 0);
    // The two pops with 0 leave the image on the stack for the next round; the pop with 1 takes it
    // off, hence depth 0 after the loop.
    for (int remove : {0, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "Remove " << remove);
        // Clearing before each pop proves that this pop, not an earlier one, restored the screen.
        ScrClear(0, 0, 24, 79);
        EXPECT_EQ(ScrPop(remove), 0);
        EXPECT_EQ(Snapshot(), saved);
    }
    EXPECT_EQ(ScrDepth(), 0);
    // Nothing left: the next pop reports an empty stack and leaves the screen alone.
    scrputs("still here", 7, 0, 0);
    const auto before = Snapshot();
    EXPECT_EQ(ScrPop(1), 3);
    EXPECT_EQ(ScrPop(0), 3);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(ScrDepth(), 0);
}

TEST_F(Stack, TenImagesFitAndTheEleventhIsRefused) {
    for (int i = 0; i < SCR_STACK_MAX; i++) {
        ShowImage(PatternImage(i));
        EXPECT_EQ(ScrPush(), 0) << "push " << i + 1;
    }
    EXPECT_EQ(ScrDepth(), 10);
    // Seed 50 is not among the seeds 0 to 9 already pushed, so the refused image cannot be
    // mistaken for a saved one.
    ShowImage(PatternImage(50));
    EXPECT_EQ(ScrPush(), 1);
    EXPECT_EQ(ScrDepth(), 10);
    EXPECT_EQ(Snapshot(), PatternImage(50));  // a refused push leaves the screen alone
    // The images come back in reverse order, the tenth first.
    for (int i = SCR_STACK_MAX - 1; i >= 0; i--) {
        EXPECT_EQ(ScrPop(1), 0);
        EXPECT_EQ(Snapshot(), PatternImage(i)) << "image of push " << i + 1;
    }
    // Ten pops empty the stack, which shows that the refused push left nothing behind.
    EXPECT_EQ(ScrPop(1), 3);
}

TEST_F(Stack, PopLeavesTheCursorWhereItIs) {
    ScrSetCur(2, 3, 0);
    ASSERT_EQ(ScrPush(), 0);
    // The cursor moves after the push. If the push saved it, the pop would bring back 2,3 instead
    // of leaving 20,30.
    ScrSetCur(20, 30, 0);
    ASSERT_EQ(ScrPop(1), 0);
    int r = -1, c = -1;
    ScrGetCur(r, c, 0);
    EXPECT_EQ(r, 20);
    EXPECT_EQ(c, 30);
}

TEST_F(Stack, ReadWindowFiles) {
    TempDir dir;
    const auto image = PatternImage(9);
    struct Case {
        const char *name;
        int size;  // bytes in the file; -1 for no file
        int result;
    };
    // A full image is 25 * 80 * 2 = 4000 bytes. One byte less gives result 2; the 100 surplus
    // bytes of long.win are ignored and the result is 0.
    const Case cases[] = {
        {"missing.win", -1, 1}, {"empty.win", 0, 2},   {"short.win", 3999, 2},
        {"exact.win", 4000, 0}, {"long.win", 4100, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.size >= 0) {
            std::vector<unsigned char> bytes(image);
            // Resizing cuts the image short or pads it with 0x55, which differs from the buffer's
            // 0xEE, so surplus file bytes that reached the buffer would show.
            bytes.resize(static_cast<size_t>(k.size), 0x55);
            dir.Write(k.name, bytes);
        }
        // The 16 extra bytes must keep 0xEE; they reveal a read that runs past the image size.
        std::vector<unsigned char> buf(SCR_BYTES + 16, 0xEE);
        const auto screen = Snapshot();
        EXPECT_EQ(ScrReadWindow(buf.data(), k.name), k.result);
        // A short file still delivers its bytes: for short.win the first 3999 must be in the
        // buffer although the result is 2.
        const int arrived = k.size < 0 ? 0 : std::min(k.size, SCR_BYTES);
        for (int i = 0; i < static_cast<int>(buf.size()); i++) {
            const unsigned char want = i < arrived ? image[i] : 0xEE;
            if (buf[i] != want) {
                ADD_FAILURE() << "buffer byte " << i << " is " << int(buf[i]) << ", expected "
                              << int(want);
                break;
            }
        }
        EXPECT_EQ(Snapshot(), screen);  // the screen is not touched
    }
}

TEST_F(Stack, PutWindowCopiesRectangles) {
    const auto image = PatternImage(40);
    ScrPutWindow(image.data(), 0, 0, 24, 79, 0, 0);
    EXPECT_EQ(Snapshot(), image);

    struct Case {
        const char *name;
        int ssrow, sscol, serow, secol, trow, tcol;
    };
    // With the target at -2,-5, source cell 2,5 lands on screen cell 0,0, and 2 rows by 5 columns
    // are visible. With the source starting at -3,-3 and the target at 10,10, image cell 0,0 lands
    // on 13,13.
    const Case cases[] = {
        {"rows 5-6, columns 10-19 to the corner", 5, 10, 6, 19, 0, 0},
        {"one cell", 24, 79, 24, 79, 12, 40},
        {"target past the bottom-right corner", 0, 0, 3, 9, 23, 75},
        {"target past the top-left corner", 0, 0, 3, 9, -2, -5},
        {"source past the image", 20, 70, 30, 90, 0, 0},
        {"source before the image", -3, -3, 1, 1, 10, 10},
        {"stop before start", 5, 5, 4, 4, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ResetScreen();
        const auto before = Snapshot();
        ScrPutWindow(image.data(), k.ssrow, k.sscol, k.serow, k.secol, k.trow, k.tcol);
        const unsigned char *now = ScrImage();
        for (int r = 0; r < SCR_ROWS; r++)
            for (int c = 0; c < SCR_COLS; c++) {
                // Works backwards from the screen cell to its source. In the first case, screen
                // cell 1,9 comes from image cell 6,19, the last one copied.
                const int sr = r - k.trow + k.ssrow, sc = c - k.tcol + k.sscol;
                // The source must lie both in the requested rectangle and in the image. When the
                // stop is before the start, no cell meets the first condition.
                const bool copied = sr >= k.ssrow && sr <= k.serow && sc >= k.sscol &&
                                    sc <= k.secol && sr >= 0 && sr < SCR_ROWS && sc >= 0 &&
                                    sc < SCR_COLS;
                const int at = r * 160 + c * 2;
                const unsigned char wch = copied ? image[sr * 160 + sc * 2] : before[at];
                const unsigned char wat = copied ? image[sr * 160 + sc * 2 + 1] : before[at + 1];
                if (now[at] != wch || now[at + 1] != wat) {
                    ADD_FAILURE() << "cell " << r << "," << c
                                  << (copied ? " should be copied" : " should be unchanged");
                    // Leaves the whole test at the first wrong cell, so later cases are not run.
                    return;
                }
            }
    }
}
