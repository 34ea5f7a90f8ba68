// The help line's one routine: a message, question, failure or notice takes the whole line
// to the help box's border, so nothing of the text before it stays beside it, and a text
// too long for it loses its paths' middles and then its end, never its reason or the
// answers a question offers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "data/dbfile.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"

using namespace qeltest;

namespace {

const std::string kDesigned =
    "<Enter> Edit Player <Up Arrow> Scroll up <Down Arrow> Scroll Down <Q> Quit";

std::string Padded(const std::string &s) { return s + std::string(76 - s.size(), ' '); }

// A text of n characters: "x" repeated.
std::string Xs(size_t n) { return std::string(n, 'x'); }

}  // namespace

TEST(HelpLine, LongTextsLosePathsFirstThenTheirEnd) {
    const std::string journal = "/home/sysop/.local/state/qeleditor/journal.jsonl";
    struct Case {
        std::string text;
        size_t keep;
        std::string fitted;
    } cases[] = {
        // fits: as it is, even a path
        {"Saved player/users.dat #1.", 0, "Saved player/users.dat #1."},
        {Xs(76), 0, Xs(76)},
        // a path gives up whole folders from its middle, as few as needed
        {"cannot open " + journal + ": Permission denied " + Xs(10), 0,
         "cannot open /home/sysop/.../journal.jsonl: Permission denied " + Xs(10)},
        {"cannot open " + journal + ": Permission denied " + Xs(24), 0,
         "cannot open /.../journal.jsonl: Permission denied " + Xs(24)},
        // down to ".../name", then the end goes
        {"cannot open " + journal + ": Permission denied " + Xs(40), 0,
         "cannot open .../journal.jsonl: Permission denied " + Xs(24) + "..."},
        // the longest path first; a short one stays when that is enough
        {"a/b.c " + journal + " " + Xs(40), 0, "a/b.c /home/sysop/.../journal.jsonl " + Xs(40)},
        // words with a '/' that are no path are never cut
        {"Input/output error " + Xs(60), 0, "Input/output error " + Xs(54) + "..."},
        // the kept tail stays whole; a full stop before it goes into the "..."
        {Xs(80) + " (Y/N)", 6, Xs(67) + "... (Y/N)"},
        {Xs(80) + ". Save without it? (Y/N)", 24, Xs(50) + "... Save without it? (Y/N)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FitHelpText(c.text, c.keep), c.fitted);
        EXPECT_LE(FitHelpText(c.text, c.keep).size(), 76u);
    }
}

TEST(HelpLine, TheReasonComesFirstWhenTheSubjectCannotShrinkEnough) {
    struct Case {
        const char *head, *subject, *reason, *tail;
        std::string fitted;
    } cases[] = {
        {"", "player/users.dat", "Permission denied", "", "player/users.dat: Permission denied"},
        {"Journal: ", "cannot make /proc/version/qeleditor", "Not a directory",
         ". Save without it? (Y/N)",
         "Journal: cannot make /.../qeleditor: Not a directory. Save without it? (Y/N)"},
        {"Journal: ", "cannot open /home/sysop/.local/state/qeleditor/journal.jsonl",
         "Permission denied", ". Save without it? (Y/N)",
         "Journal: Permission denied: cannot open .../journa... Save without it? (Y/N)"},
        {"", "the game's own very long description of the record that could not be saved",
         "Input/output error", "",
         "Input/output error: the game's own very long description of the record th..."},
        {"Journal: ", "/var/lib/qel is locked by qeltool (pid 12)", "", ". Save without it? (Y/N)",
         "Journal: /var/lib/qel is locked by qeltool (pid 12). Save without it? (Y/N)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(FitWithReason(c.head, c.subject, c.reason, c.tail), c.fitted);
    }
}

// Each way of showing something on the help line, over the list frame's designed help
// line: while it shows, the line holds its text and blanks to the border; after the key
// that ends it, the designed line is back.
TEST(HelpLine, MessagesTakeTheWholeLineAndPutItBack) {
    const std::string long_path = "player/" + std::string(90, 'd') + "/users.dat";
    struct Case {
        const char *what;
        std::function<void()> show;
        std::string line;  // the help line while it shows
        int attr;
    } cases[] = {
        {"a short message",
         [] { ShowMessage("#1 written, but the flush to disk failed: Input/output error", 22, 2); },
         "#1 written, but the flush to disk failed: Input/output error", 12},
        {"a failure that fits", [] { ShowFailure("player/users.dat", DB_WRITE_FAILED, 13); },
         "player/users.dat: Write failed: Permission denied. Press a key.", 12},
        {"a failure whose file name is long",
         [&] { ShowFailure(long_path.c_str(), DB_WRITE_FAILED, 13); },
         "player/.../users.dat: Write failed: Permission denied", 12},
        {"a long message", [] { ShowMessage(Xs(90).c_str(), 22, 2); }, Xs(73) + "...", 12},
        {"a question", [] { AskYesNo("Replace slot 3? (Y/N)"); }, "Replace slot 3? (Y/N)", 14},
        {"a long question", [] { AskYesNo((Xs(80) + "? (Y/N)").c_str()); }, Xs(67) + "... (Y/N)",
         14},
        {"a notice", [] { ShowNotice("Emptied slot 3.", 12); }, "Emptied slot 3.", 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        DisplayPlayerEdit();
        const auto before = Snapshot();
        ScriptViews({'y', 'x'});
        ExpectDry();
        try {
            c.show();
            KbdGetC();  // a notice stays until a key comes
            KbdGetC();
        } catch (const ScriptDry &) {
        }
        const auto &shown = Views().front();
        EXPECT_EQ(VText(shown, 22, 2, 77), Padded(c.line));
        EXPECT_TRUE(GridIs(shown, {22, 2, 22, 77}, {}, {std::string(1, AttrLetter(c.attr))}));
        EXPECT_TRUE(GridIs(shown, {21, 0, 23, 1}, {"\xC9\xCD", "\xBA ", "\xC8\xCD"}, {}));
        EXPECT_EQ(VText(shown, 22, 78, 79), " \xBA") << "the border stays";
        EXPECT_TRUE(GridIs(Views().back(), {22, 0, 22, 79}, {"\xBA " + kDesigned + "   \xBA"}, {}))
            << "put back";
        EXPECT_EQ(Snapshot(), before);
    }
}
