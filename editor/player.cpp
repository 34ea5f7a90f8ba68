// The player record form: 21 lines of one player record, each edited through the line
// input under its member's rule, and the Enter action of the player picker list that reads
// the record and writes it back.
#include <cstring>

#include "data/dbfile.h"
#include "data/members.h"
#include "editor/form.h"
#include "editor/memberwin.h"
#include "editor/qeledit.h"
#include "editor/watching.h"
#include "screen/scr.h"

namespace {

// The form's 21 lines: the first column from row 4, the second from row 6.
constexpr FormLine lines[] = {
    {4, 3, "name"},           {5, 3, "title"},        {6, 3, "data.class"},
    {7, 3, "data.level"},     {8, 3, "data.exp"},     {9, 3, "data.alignment"},
    {10, 3, "data.gold"},     {11, 3, "stats.power"}, {12, 3, "stats.know"},
    {13, 3, "stats.wisdom"},  {14, 3, "stats.speed"}, {15, 3, "stats.agility"},
    {16, 3, "stats.luck"},    {17, 3, "stats.look"},  {18, 3, "data.body"},
    {6, 40, "data.max_body"}, {7, 40, "data.mana"},   {8, 40, "data.max_mana"},
    {9, 40, "affected"},      {10, 40, "h_t.0"},      {11, 40, "h_t.1"},
};

constexpr FormLook look = {
    .value_offset = 13,
    .label_pad = 0,
    .label_attr = ATTR_TEXT,
    .mark_cells = 11,
    .type_cells = 23,
    .input_length = 15,
    .every_key = false,
    .put_back = false,
    .noun = "value",
    .help = {"Enter        type a new value (Esc, Enter or an arrow ends it)",
             "Q            save the player and go back to the list",
             "Esc          go back to the list without saving",
             "M            every member of the player, with its value"}};

bool EditImage(unsigned char *img, const unsigned char *opened = nullptr) {
    return RunForm(
        MakeForm<21>(UserMembers(), lines, look), img,
        [img] { ShowMembers("Members: player", MemberLines(UserMembers(), img)); }, opened);
}

}  // namespace

void PlayerEnter(DbFile &f, int64_t plynum) {
    unsigned char img[USER_RECSIZE];
    if (!OpenRecord(f, plynum, img)) return;
    unsigned char out[USER_RECSIZE];
    std::memcpy(out, img, sizeof out);
    DisplayPlayerEdit();
    ShowRecordPlace(f, plynum);
    FileListener listener(f, RecordChanged, nullptr, plynum, &UserMembers(), img);
    // Written back where it was read (not at its npc_nr, which may point at another
    // player), and only when something changed. A save given up while another program
    // held the journal leaves the form open with its values.
    for (;;) {
        if (!EditImage(out, img)) {
            ScrPop(1);  // left without saving: the file is not touched
            return;
        }
        if (CloseRecord(f, UserMembers(), plynum, img, out)) return;
    }
}
