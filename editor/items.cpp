// The item slot list of one owner record and the item record form of one slot, with the
// Enter action of the item picker list that reads the owner record and writes it back.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "data/dbfile.h"
#include "data/names.h"
#include "data/records.h"
#include "editor/form.h"
#include "editor/memberwin.h"
#include "editor/qeledit.h"
#include "editor/select.h"
#include "editor/watching.h"
#include "screen/scr.h"

namespace {

constexpr int NAME_COL = 4;  // slot names are written from this column
constexpr int LIST_TOP = 4;  // first and last row of the slot list
constexpr int LIST_BOTTOM = 19;

constexpr int NAME_WIDTH = sizeof(obj_file_data::name);

// Writes the name of one slot, up to its NUL and never past the member.
void PutSlotName(const player_save_objects &si, int slot, int row, unsigned char attr) {
    char name[NAME_WIDTH + 1];
    TextCopy(name, si.so[slot].name, NAME_WIDTH);
    scrputs(name, attr, static_cast<unsigned char>(row), NAME_COL);
}

// Writes the 16 names from slot top_list on, on rows 4 to 19.
void PutSlotNames(const player_save_objects &si, int top_list, unsigned char attr) {
    for (int r = LIST_TOP; r <= LIST_BOTTOM; r++) PutSlotName(si, top_list + r - LIST_TOP, r, attr);
}

// Clears the list area and shows it again from top_list, after a scroll.
void RedrawSlots(const player_save_objects &si, int top_list) {
    ScrClear(LIST_TOP, 1, LIST_BOTTOM, 78);
    PutSlotNames(si, top_list, 7);
}

}  // namespace

void ItemsEnter(DbFile &f, int64_t plynum) {
    unsigned char img[sizeof(player_save_objects)];
    if (!OpenRecord(f, plynum, img)) return;
    player_save_objects si;
    DecodeItems(img, si);
    DisplayPlayerEdit();
    const std::string where = ShowRecordPlace(f, plynum);
    FileListener listener(f, RecordChanged, nullptr, plynum, &ItemMembers(), img);
    // Esc asks before dropping edits against the record as read, also when the slot list
    // is open again after a save that was not made.
    const player_save_objects read = si;
    for (;;) {
        if (!EditPlayerItems(si, where, &read)) {
            ScrPop(1);  // left without saving: the file is not touched
            return;
        }
        unsigned char out[sizeof(player_save_objects)];
        EncodeItems(si, out);
        if (CloseRecord(f, ItemMembers(), plynum, img, out)) return;  // else still open
    }
}

namespace {

struct SlotList {
    player_save_objects *si;
    player_save_objects opened;  // the record as the list found it
    std::string where;           // the owner record's place on the border
};

void MarkSlot(Selection &s, bool on) {
    const int row = LIST_TOP + static_cast<int>(s.cur - s.top);
    ScrPutAttr(on ? 120 : 8, row, 2, row, 77);
}

void ScrollSlots(Selection &s, int64_t) {
    RedrawSlots(*static_cast<SlotList *>(s.ctx)->si, static_cast<int>(s.top));
}

SelectAction EnterSlot(Selection &s) {
    auto &l = *static_cast<SlotList *>(s.ctx);
    if (!PushScreen()) return SEL_STAY;
    // The form is drawn on a fresh frame; the record's place on its border stays.
    char where[SCR_COLS + 1];
    std::snprintf(where, sizeof where, "%.60s%sslot %d ", l.where.c_str(),
                  l.where.empty() ? " " : "", static_cast<int>(s.cur));
    DisplayPlayerEdit();
    ShowWhere(where);
    EditTheItem(*l.si, static_cast<int>(s.cur));
    ScrPop(1);
    return SEL_STAY;
}

SelectAction EscSlots(Selection &s) {
    const auto &l = *static_cast<SlotList *>(s.ctx);
    return LeaveUnsaved(std::memcmp(l.si, &l.opened, sizeof l.opened) != 0);
}

// ---- c, v and Del: copying a slot to the clipboard, pasting it, emptying a slot ----

// True when every byte of the slot is zero, as the unused slots of a fresh file are.
bool SlotEmpty(const obj_file_data &o) {
    unsigned char b[sizeof o];
    std::memcpy(b, &o, sizeof b);
    return std::all_of(std::begin(b), std::end(b), [](unsigned char c) { return c == 0; });
}

// The slot's name as the questions and notices show it: up to its NUL, without trailing
// blanks, a long one cut so that the whole question still fits the help line.
void SlotLabel(const obj_file_data &o, char *out) {
    constexpr size_t most = 40;
    char name[NAME_WIDTH + 1];
    TextCopy(name, o.name, NAME_WIDTH);
    size_t n = std::strlen(name);
    while (n > 0 && name[n - 1] == ' ') n--;
    if (n > most) {
        std::memcpy(name + most - 3, "...", 3);
        n = most;
    }
    name[n] = '\0';
    std::memcpy(out, name, n + 1);
}

// "slot 5 (Torch)", or "slot 5" for a slot without a name.
void SlotWhat(const obj_file_data &o, int slot, char *out, size_t n) {
    char name[NAME_WIDTH + 1];
    SlotLabel(o, name);
    if (name[0] != '\0')
        std::snprintf(out, n, "slot %d (%s)", slot, name);
    else
        std::snprintf(out, n, "slot %d", slot);
}

// Draws the highlighted slot's line again after its bytes changed; the highlight goes back
// on it before the next key.
void RedrawSlot(Selection &s) {
    const auto &l = *static_cast<SlotList *>(s.ctx);
    const int row = LIST_TOP + static_cast<int>(s.cur - s.top);
    ScrClear(static_cast<unsigned char>(row), 1, static_cast<unsigned char>(row), 78);
    PutSlotName(*l.si, static_cast<int>(s.cur), row, 8);
}

SelectAction CopySlot(Selection &s) {
    const auto &l = *static_cast<SlotList *>(s.ctx);
    const obj_file_data &o = l.si->so[s.cur];
    SlotClipboard &clip = ItemClipboard();
    clip.slot = o;
    clip.held = true;
    char name[NAME_WIDTH + 1], text[SCR_COLS + 1];
    SlotLabel(o, name);
    const int slot = static_cast<int>(s.cur);
    if (name[0] != '\0')
        std::snprintf(text, sizeof text, "Copied slot %d: %s", slot, name);
    else
        std::snprintf(text, sizeof text, "Copied slot %d%s", slot,
                      SlotEmpty(o) ? " (an empty slot)" : " (no name)");
    ShowNotice(text);
    return SEL_STAY;
}

SelectAction PasteSlot(Selection &s) {
    auto &l = *static_cast<SlotList *>(s.ctx);
    obj_file_data &o = l.si->so[s.cur];
    const SlotClipboard &clip = ItemClipboard();
    if (!clip.held) {
        ShowNotice("Nothing copied yet: press C on a slot to copy it first.");
        return SEL_STAY;
    }
    char what[SCR_COLS + 1], text[2 * SCR_COLS];
    SlotWhat(o, static_cast<int>(s.cur), what, sizeof what);
    if (!SlotEmpty(o)) {
        std::snprintf(text, sizeof text, "Replace %s? (Y/N)", what);
        if (!AskYesNo(text)) return SEL_STAY;
    }
    o = clip.slot;
    RedrawSlot(s);
    char name[NAME_WIDTH + 1];
    SlotLabel(o, name);
    std::snprintf(text, sizeof text, "Pasted into slot %d%s%s", static_cast<int>(s.cur),
                  name[0] != '\0' ? ": " : "", name);
    ShowNotice(text);
    return SEL_STAY;
}

SelectAction EmptySlot(Selection &s) {
    auto &l = *static_cast<SlotList *>(s.ctx);
    obj_file_data &o = l.si->so[s.cur];
    char what[SCR_COLS + 1], text[2 * SCR_COLS];
    SlotWhat(o, static_cast<int>(s.cur), what, sizeof what);
    if (SlotEmpty(o)) {
        std::snprintf(text, sizeof text, "Slot %d is empty already.", static_cast<int>(s.cur));
        ShowNotice(text);
        return SEL_STAY;
    }
    std::snprintf(text, sizeof text, "Empty %s? (Y/N)", what);
    if (!AskYesNo(text)) return SEL_STAY;
    std::memset(&o, 0, sizeof o);
    RedrawSlot(s);
    std::snprintf(text, sizeof text, "Emptied slot %d.", static_cast<int>(s.cur));
    ShowNotice(text);
    return SEL_STAY;
}

SelectAction MembersOfSlot(Selection &s) {
    const auto &l = *static_cast<SlotList *>(s.ctx);
    unsigned char img[sizeof(player_save_objects)];
    EncodeItems(*l.si, img);
    ShowSlotMembers(img, static_cast<int>(s.cur));
    return SEL_STAY;
}

const SelectKey slot_keys[] = {
    {KEY_ENTER, false, EnterSlot}, {KEY_ESC, false, EscSlots}, {'q', true, SelectLeave},
    {'c', true, CopySlot},         {'v', true, PasteSlot},     {KEY_DEL, false, EmptySlot},
    {'m', true, MembersOfSlot},
};

const char *const slot_help[] = {
    "Up/Down      move to the slot above or below",
    "PgUp/Home    first slot",
    "PgDn/End     last slot",
    "Enter        edit the highlighted slot",
    "C            copy the highlighted slot",
    "V            paste the copied slot over the highlighted one",
    "Del          empty the highlighted slot",
    "Q            save the owner's items and go back to the list",
    "Esc          go back to the list without saving",
    "M            the owner's name and every member of the slot",
    "F1 or ?      this help",
    nullptr,
};

}  // namespace

SlotClipboard &ItemClipboard() {
    static SlotClipboard clip;
    return clip;
}

bool EditPlayerItems(player_save_objects &si, const std::string &where,
                     const player_save_objects *opened) {
    SlotList l{&si, opened ? *opened : si, where};
    PutSlotNames(si, 0, 8);
    Selection s;
    s.count = OBJ_SLOTS;
    s.rows = LIST_BOTTOM - LIST_TOP + 1;
    s.mark = MarkSlot;
    s.scroll = ScrollSlots;
    SelectKeys(s, slot_keys);
    s.help = slot_help;
    s.ctx = &l;
    return Select(s) != KEY_ESC;
}

// ---- Item record form -----------------------------------------------------------------

namespace {

int32_t PickType(bool *chosen) { return ItemType(chosen); }
int32_t PickApply(bool *chosen) { return ApplyType(chosen); }

// The form's 16 lines over the members of one slot; the bit sets and codes are chosen from
// their pickers, the others typed.
constexpr FormLine lines[] = {
    {4, 3, "name"},
    {5, 3, "affect_bit", Affect},
    {6, 3, "spec_flag", SpecialAffect},
    {7, 3, "obj_type", PickType},
    {8, 3, "values.0"},
    {9, 3, "values.1"},
    {10, 3, "values.2"},
    {11, 3, "values.3"},
    {12, 3, "weight"},
    {13, 3, "wear_flag", WearFlag},
    {14, 3, "cost"},
    {15, 3, "worn_out"},
    {16, 3, "affects.0.apply", PickApply},
    {17, 3, "affects.0.modifier"},
    {18, 3, "affects.1.apply", PickApply},
    {19, 3, "affects.1.modifier"},
};

const char *const help[] = {
    "Up/Down      move to the line above or below",
    "PgUp/Home    first line",
    "PgDn/End     last line",
    "Enter        type a new value, or choose one from a list",
    "Q            keep the changes and go back to the slots",
    "Esc          put the slot back as it was and go back",
    "M            the owner's name and every member of the slot",
    "M            the owner's name and every member of the slot",
    "F1 or ?      this help",
    nullptr,
};

// Values from column 16 (typed up to column 38, 23 characters); a typed name fits its
// member.
constexpr FormLook look = {.value_offset = 13,
                           .label_pad = 11,
                           .label_attr = 8,
                           .mark_cells = 11,
                           .type_cells = 23,
                           .input_length = 24,
                           .every_key = true,
                           .put_back = true,
                           .help = help};
static_assert(look.input_length <= sizeof(obj_file_data::name));

}  // namespace

void EditTheItem(player_save_objects &si, int num) {
    unsigned char img[sizeof(player_save_objects)];
    EncodeItems(si, img);
    RunForm(MakeForm<16>(SlotMembers(), lines, look), img + SLOT_BASE + SLOT_SIZE * num,
            [&img, num] { ShowSlotMembers(img, num); });
    DecodeItems(img, si);
}
