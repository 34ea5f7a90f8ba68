// One member row is all it takes: a member added to a scratch copy of the player table,
// with one form line, is shown and ruled by the form, set, dump and history alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/changes.h"
#include "data/members.h"
#include "editor/form.h"
#include "editor/qeledit.h"
#include "harness.h"
#include "keyviews.h"
#include "tools/dump.h"
#include "tools/rules.h"
#include "tools/view.h"

using namespace qeltest;

namespace {

// The player table with its last text one byte shorter and a "mood" member in that byte:
// a number from 0 to 9 shown on a form as "Mood".
MemberTable ScratchTable() {
    MemberTable t = UserMembers();
    for (Member &m : t.members)
        if (m.name == "last_on") m.width--;
    Member mood;
    mood.name = "mood";
    mood.off = FindMember(t, "kickum")->off - 1;
    mood.width = 1;
    mood.is_signed = true;
    mood.kind = MEMBER_NUMBER;
    mood.label = "Mood";
    mood.cells = 11;
    mood.rule = RULE_RANGE;
    mood.lo = 0;
    mood.hi = 9;
    t.members.insert(t.members.end() - 1, mood);
    return t;
}

constexpr FormLine lines[] = {{4, 3, "data.gold"}, {5, 3, "mood"}};
constexpr FormLook look = {.value_offset = 13,
                           .label_pad = 0,
                           .label_attr = 7,
                           .mark_cells = 11,
                           .type_cells = 23,
                           .input_length = 15,
                           .every_key = false,
                           .put_back = false,
                           .noun = "value",
                           .help = {"Enter  type", "Q  keep", "Esc  leave", "M  members"}};

TEST(OneRow, AScratchMemberIsShownAndRuledEverywhere) {
    const MemberTable t = ScratchTable();
    const Member &mood = *FindMember(t, "mood");
    std::vector<unsigned char> img(t.recsize, 0);
    MemberSet(mood, img.data(), 3);

    // The form: its label and value, a typed value stored, one out of range refused.
    ResetScreen();
    ScriptViews(std::vector<int>{KEY_DOWN, KEY_ENTER} + Typed("12") +
                std::vector<int>{KEY_ENTER, KEY_ENTER} + Typed("7") +
                std::vector<int>{KEY_ENTER, 'q'});
    std::vector<unsigned char> edited = img;
    EXPECT_TRUE(RunForm(MakeForm<2>(t, lines, look), edited.data()));
    EXPECT_EQ(ViewKeysLeft(), 0u);
    const auto &first = Views()[0];
    EXPECT_EQ(VText(first, 5, 3, 16), "Mood         3");
    const auto &refused = Views()[Views().size() - 4];  // at the Enter after "12"
    EXPECT_EQ(VText(refused, 22, 2, 13), "Mood: 0 to 9");
    EXPECT_EQ(VText(refused, 5, 16, 17), "3 ");
    EXPECT_EQ(MemberGet(mood, edited.data()), 7);
    EXPECT_EQ(VText(Views().back(), 5, 16, 17), "7 ");

    // set: the rule from the row, the change line with its label's member name.
    const View view = MakeView(t, false);
    const Column *col = nullptr;
    for (const Column &c : view.cols)
        if (c.key == "mood") col = &c;
    ASSERT_NE(col, nullptr);
    for (auto [value, error] : std::vector<std::pair<std::string, std::string>>{
             {"5", ""}, {"10", "mood: 10 is out of range (0 to 9)"}}) {
        RecordEdit e;
        e.check_unchanged = true;
        e.Start(t, img.data());
        Given g;
        g.text = value;
        e.Give(*col, g);
        e.Finish();
        EXPECT_EQ(e.errors,
                  error.empty() ? std::vector<std::string>{} : std::vector<std::string>{error});
        EXPECT_EQ(e.ChangeLines(), error.empty() ? std::vector<std::string>{"mood: 3 -> 5"}
                                                 : std::vector<std::string>{});
    }

    // dump: its own key with its value, in JSON and in CSV.
    std::string json, csv;
    DumpViewRecord(view, false, 0, img.data(), json);
    EXPECT_NE(json.find(",\"mood\":3,\"kickum\":0,\"rev\":\""), std::string::npos) << json;
    DumpViewRecord(MakeView(t, true), true, 0, img.data(), csv);
    EXPECT_NE(csv.find(",3,0,"), std::string::npos) << csv;
    EXPECT_NE(CsvHeader(MakeView(t, true)).find(",mood,kickum"), std::string::npos);

    // history: the change between two images as its lines show it.
    EXPECT_EQ(ChangeTextLines(ChangesBetween(t, img.data(), edited.data()), SCRIPT_SPELLING),
              std::vector<std::string>{"mood: 3 -> 7"});
}

}  // namespace
