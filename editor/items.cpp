// The item slot list of one owner record and the item record form of one slot, with the
// Enter action of the item picker list that reads the owner record and writes it back.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "data/dbfile.h"
#include "data/kinds.h"
#include "data/members.h"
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

// The slot's name member, looked up once.
const Member &NameMember() {
    static const Member &m = *FindMember(SlotMembers(), "name");
    return m;
}

// A slot's name up to its NUL, never past the member.
std::string SlotName(const unsigned char *slot) { return MemberText(NameMember(), slot); }

// Writes the name of one slot of the owner record image.
void PutSlotName(const unsigned char *img, int slot, int row, unsigned char attr) {
    scrputs(SlotName(SlotImage(img, slot)).c_str(), attr, static_cast<unsigned char>(row),
            NAME_COL);
}

// Writes the 16 names from slot top_list on, on rows 4 to 19.
void PutSlotNames(const unsigned char *img, int top_list, unsigned char attr) {
    for (int r = LIST_TOP; r <= LIST_BOTTOM; r++)
        PutSlotName(img, top_list + r - LIST_TOP, r, attr);
}

// Clears the list area and shows it again from top_list, after a scroll.
void RedrawSlots(const unsigned char *img, int top_list) {
    ScrClear(LIST_TOP, 1, LIST_BOTTOM, 78);
    PutSlotNames(img, top_list, ATTR_TEXT);
}

}  // namespace

void ItemsEnter(DbFile &f, int64_t plynum) {
    unsigned char img[ITEMS_RECSIZE];
    if (!OpenRecord(f, plynum, img)) return;
    unsigned char out[ITEMS_RECSIZE];
    std::memcpy(out, img, sizeof out);
    DisplayPlayerEdit();
    const std::string where = ShowRecordPlace(f, plynum);
    FileListener listener(f, RecordChanged, nullptr, plynum, &ItemMembers(), img);
    // Esc asks before dropping edits against the record as read, also when the slot list
    // is open again after a save that was not made.
    for (;;) {
        if (!EditPlayerItems(out, where, img)) {
            ScrPop(1);  // left without saving: the file is not touched
            return;
        }
        if (CloseRecord(f, ItemMembers(), plynum, img, out)) return;  // else still open
    }
}

namespace {

struct SlotList : SelectContext {
    unsigned char *img = nullptr;           // the owner record being edited
    unsigned char opened[ITEMS_RECSIZE]{};  // the record as the list found it
    std::string where;                      // the owner record's place on the border
    // The image of the highlighted slot: the entry, whatever row it is drawn on.
    unsigned char *Slot(const Selection &s) const {
        return SlotImage(img, static_cast<int>(s.cur));
    }
};

void MarkSlot(Selection &s, bool on) {
    const int row = LIST_TOP + static_cast<int>(s.cur - s.top);
    ScrPutAttr(on ? ATTR_BAR : ATTR_ROW, row, 2, row, 77);
}

void ScrollSlots(Selection &s, int64_t) {
    RedrawSlots(SelectState<SlotList>(s).img, static_cast<int>(s.top));
}

SelectAction EnterSlot(Selection &s) {
    auto &l = SelectState<SlotList>(s);
    if (!PushScreen()) return SEL_STAY;
    // The form is drawn on a fresh frame; the record's place on its border stays.
    char where[SCR_COLS + 1];
    std::snprintf(where, sizeof where, "%.60s%sslot %d ", l.where.c_str(),
                  l.where.empty() ? " " : "", static_cast<int>(s.cur));
    DisplayPlayerEdit();
    ShowWhere(where);
    EditTheItem(l.img, static_cast<int>(s.cur));
    ScrPop(1);
    return SEL_STAY;
}

SelectAction EscSlots(Selection &s) {
    const auto &l = SelectState<SlotList>(s);
    return LeaveUnsaved(std::memcmp(l.img, l.opened, sizeof l.opened) != 0);
}

// ---- c, v and Del: copying a slot to the clipboard, pasting it, emptying a slot ----

// The slot's name as the questions and notices show it: up to its NUL, without trailing
// blanks, a long one cut so that the whole question still fits the help line.
std::string SlotLabel(const unsigned char *slot) {
    constexpr size_t most = 40;
    std::string name = SlotName(slot);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > most) name.replace(most - 3, std::string::npos, "...");
    return name;
}

// "slot 5 (Torch)", or "slot 5" for a slot without a name.
void SlotWhat(const unsigned char *o, int slot, char *out, size_t n) {
    const std::string name = SlotLabel(o);
    if (!name.empty())
        std::snprintf(out, n, "slot %d (%s)", slot, name.c_str());
    else
        std::snprintf(out, n, "slot %d", slot);
}

// Draws the highlighted slot's line again after its bytes changed; the highlight goes back
// on it before the next key.
void RedrawSlot(Selection &s) {
    const auto &l = SelectState<SlotList>(s);
    const int row = LIST_TOP + static_cast<int>(s.cur - s.top);
    ScrClear(static_cast<unsigned char>(row), 1, static_cast<unsigned char>(row), 78);
    PutSlotName(l.img, static_cast<int>(s.cur), row, ATTR_ROW);
}

SelectAction CopySlot(Selection &s) {
    const auto &l = SelectState<SlotList>(s);
    const unsigned char *o = l.Slot(s);
    SlotClipboard &clip = ItemClipboard();
    std::memcpy(clip.slot, o, SLOT_SIZE);
    clip.held = true;
    char text[SCR_COLS + 1];
    const std::string name = SlotLabel(o);
    const int slot = static_cast<int>(s.cur);
    if (!name.empty())
        std::snprintf(text, sizeof text, "Copied slot %d: %s", slot, name.c_str());
    else
        std::snprintf(text, sizeof text, "Copied slot %d%s", slot,
                      SlotIsEmpty(o, SLOT_SIZE) ? " (an empty slot)" : " (no name)");
    ShowNotice(text);
    return SEL_STAY;
}

SelectAction PasteSlot(Selection &s) {
    auto &l = SelectState<SlotList>(s);
    unsigned char *o = l.Slot(s);
    const SlotClipboard &clip = ItemClipboard();
    if (!clip.held) {
        ShowNotice("Nothing copied yet: press C on a slot to copy it first.");
        return SEL_STAY;
    }
    char what[SCR_COLS + 1], text[2 * SCR_COLS];
    SlotWhat(o, static_cast<int>(s.cur), what, sizeof what);
    if (!SlotIsEmpty(o, SLOT_SIZE)) {
        std::snprintf(text, sizeof text, "Replace %s? (Y/N)", what);
        if (!AskYesNo(text)) return SEL_STAY;
    }
    std::memcpy(o, clip.slot, SLOT_SIZE);
    RedrawSlot(s);
    const std::string name = SlotLabel(o);
    std::snprintf(text, sizeof text, "Pasted into slot %d%s%s", static_cast<int>(s.cur),
                  name.empty() ? "" : ": ", name.c_str());
    ShowNotice(text);
    return SEL_STAY;
}

SelectAction EmptySlot(Selection &s) {
    auto &l = SelectState<SlotList>(s);
    unsigned char *o = l.Slot(s);
    char what[SCR_COLS + 1], text[2 * SCR_COLS];
    SlotWhat(o, static_cast<int>(s.cur), what, sizeof what);
    if (SlotIsEmpty(o, SLOT_SIZE)) {
        std::snprintf(text, sizeof text, "Slot %d is empty already.", static_cast<int>(s.cur));
        ShowNotice(text);
        return SEL_STAY;
    }
    std::snprintf(text, sizeof text, "Empty %s? (Y/N)", what);
    if (!AskYesNo(text)) return SEL_STAY;
    std::memset(o, 0, SLOT_SIZE);
    RedrawSlot(s);
    std::snprintf(text, sizeof text, "Emptied slot %d.", static_cast<int>(s.cur));
    ShowNotice(text);
    return SEL_STAY;
}

SelectAction MembersOfSlot(Selection &s) {
    const auto &l = SelectState<SlotList>(s);
    ShowSlotMembers(l.img, static_cast<int>(s.cur));
    return SEL_STAY;
}

const SelectKey slot_keys[] = {
    {KEY_ENTER, false, EnterSlot, "Enter        edit the highlighted slot"},
    {'c', true, CopySlot, "C            copy the highlighted slot"},
    {'v', true, PasteSlot, "V            paste the copied slot over the highlighted one"},
    {KEY_DEL, false, EmptySlot, "Del          empty the highlighted slot"},
    {'q', true, SelectLeave, "Q            save the owner's items and go back to the list"},
    {KEY_ESC, false, EscSlots, "Esc          go back to the list without saving"},
    {'m', true, MembersOfSlot, "M            the owner's name and every member of the slot"},
};

}  // namespace

SlotClipboard &ItemClipboard() {
    static SlotClipboard clip;
    return clip;
}

bool EditPlayerItems(unsigned char *img, const std::string &where, const unsigned char *opened) {
    SlotList l;
    l.img = img;
    l.where = where;
    std::memcpy(l.opened, opened ? opened : img, sizeof l.opened);
    PutSlotNames(img, 0, ATTR_ROW);
    Selection s;
    s.count = OBJ_SLOTS;
    s.rows = LIST_BOTTOM - LIST_TOP + 1;
    s.mark = MarkSlot;
    s.scroll = ScrollSlots;
    SelectKeys(s, slot_keys);
    s.noun = "slot";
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

// Values from column 16 (typed up to column 38, 23 characters); a typed name fits its
// member.
constexpr FormLook look = {.value_offset = 13,
                           .label_pad = 11,
                           .label_attr = ATTR_ROW,
                           .mark_cells = 11,
                           .type_cells = 23,
                           .input_length = 24,
                           .every_key = true,
                           .put_back = true,
                           .noun = "line",
                           .help = {"Enter        type a new value, or choose one from a list",
                                    "Q            keep the changes and go back to the slots",
                                    "Esc          put the slot back as it was and go back",
                                    "M            the owner's name and every member of the slot"}};

}  // namespace

void EditTheItem(unsigned char *img, int num) {
    RunForm(MakeForm<16>(SlotMembers(), lines, look), SlotImage(img, num),
            [img, num] { ShowSlotMembers(img, num); });
}
