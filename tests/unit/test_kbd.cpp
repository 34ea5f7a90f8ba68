// The type-ahead queue and the timed pause.
#include <vector>

#include "harness.h"
#include "screen/keydec.h"

using namespace qeltest;

TEST(Keyboard, TypedAheadKeysComeOutInOrder) {
    ScriptKeys({});
    for (int k : {KEY_UP, 0x1E61, KEY_ENTER}) KbdPut(k);
    EXPECT_EQ(KbdReady(), 1);
    EXPECT_EQ(KbdReady(), 1);  // asking does not take the key
    EXPECT_EQ(KbdGetC(), KEY_UP);
    EXPECT_EQ(KbdGetC(), 0x1E61);
    EXPECT_EQ(KbdGetC(), KEY_ENTER);
    EXPECT_EQ(KbdReady(), 0);
}

TEST(Keyboard, PastedKeysNeverReachAScreen) {
    // Outside the line input a paste is dropped whole: neither KbdGetC nor KbdReady sees it.
    ScriptKeys({});
    for (int k : {'q' | KEYDEC_PASTED, KEY_ENTER | KEYDEC_PASTED}) KbdPut(k);
    EXPECT_EQ(KbdReady(), 0);
    for (int k : {'p' | KEYDEC_PASTED, KEY_DOWN, 'q' | KEYDEC_PASTED, int{'i'}}) KbdPut(k);
    EXPECT_EQ(KbdGetC(), KEY_DOWN);
    EXPECT_EQ(KbdGetC(), int{'i'});
    EXPECT_EQ(KbdReady(), 0);
}

TEST(Keyboard, FlushDropsWaitingKeysOnly) {
    ScriptKeys({});
    KbdFlush();  // nothing waiting: returns at once
    EXPECT_EQ(KbdReady(), 0);
    for (int k : {'a', 'b', 'c'}) KbdPut(k);
    KbdFlush();
    EXPECT_EQ(KbdReady(), 0);
    MoreKeys({KEY_ESC});
    EXPECT_EQ(KbdGetC(), KEY_ESC);  // the next key is a new one
}

TEST(Keyboard, ScriptedKeysAreTakenWhenTheQueueRunsEmpty) {
    ScriptKeys({'x', KEY_DOWN});
    KbdPut('w');
    EXPECT_EQ(KbdGetC(), 'w');
    EXPECT_EQ(KbdGetC(), 'x');
    EXPECT_EQ(KbdGetC(), KEY_DOWN);
    EXPECT_EQ(KbdReady(), 0);
}

TEST(Keyboard, TheQueueHoldsAGenerousPasteAndDropsTheOverflow) {
    ScriptKeys({});
    for (int i = 0; i < 1000; i++) KbdPut(0x100 + i);
    int got = 0;
    while (KbdReady() != 0) {
        EXPECT_EQ(KbdGetC(), 0x100 + got);
        got++;
    }
    EXPECT_EQ(got, KBD_QUEUE_SIZE);
    EXPECT_EQ(KBD_QUEUE_SIZE, 256);
}

TEST(Keyboard, KeyCodesKeepSixteenBits) {
    // Bits above the key code other than the paste mark are dropped.
    ScriptKeys({});
    KbdPut(0x42345);
    EXPECT_EQ(KbdGetC(), 0x2345);
}

TEST(Keyboard, DelayGoesThroughTheInstalledPause) {
    ScriptKeys({});
    ScrDelay(5000);
    ScrDelay(0);
    EXPECT_EQ(Delays(), (std::vector<int>{5000, 0}));
}

TEST(Keyboard, ANoticeGoesWithTheNextKey) {
    ResetScreen();
    scrputs("help line", 7, 22, 2);
    const auto before = Snapshot();
    ScrNotice("Saved.", 14, 22, 2, 20);
    EXPECT_EQ(Text(22, 2, 21), "Saved.              ");
    EXPECT_EQ(Attr(22, 2), 14);
    ScriptKeys({'x'});
    EXPECT_EQ(KbdGetC(), 'x');  // the key itself is handed out as usual
    EXPECT_EQ(Snapshot(), before);

    // A screen put back over the notice meanwhile is left as it is.
    ScrNotice("Saved.", 14, 22, 2, 20);
    scrputs("another screen", 7, 22, 2);
    const auto restored = Snapshot();
    ScriptKeys({'y'});
    KbdGetC();
    EXPECT_EQ(Snapshot(), restored);
}

TEST(Keyboard, TakeRemovesOneKeyAndLeavesTheOthersInOrder) {
    ScriptKeys({});
    for (int k : {int{'w'}, int{'w'}, int{'w'}}) KbdPut(k);
    for (int i = 0; i < 3; i++) KbdGetC();  // the queue's front is no longer its first cell
    for (int k : {KEY_ESC | KEYDEC_PASTED, int{'a'}, KEY_ESC, int{'b'}, KEY_ESC}) KbdPut(k);
    EXPECT_TRUE(KbdTake(KEY_ESC));  // the first Esc typed, not the pasted one
    EXPECT_EQ(KbdGetC(), 'a');
    EXPECT_EQ(KbdGetC(), 'b');
    EXPECT_FALSE(KbdTake('a'));
    EXPECT_TRUE(KbdTake(KEY_ESC));
    EXPECT_EQ(KbdReady(), 0);
    EXPECT_FALSE(KbdTake(KEY_ESC));

    // What the keyboard sent meanwhile is looked at too.
    ScriptKeys({'y', KEY_ESC, 'z'});
    TypeAhead();
    EXPECT_FALSE(KbdTake(KEY_ESC));  // only 'y' has come so far
    EXPECT_TRUE(KbdTake(KEY_ESC));
    EXPECT_EQ(KbdGetC(), 'y');
    EXPECT_EQ(KbdGetC(), 'z');
    TypeAhead(false);
}
