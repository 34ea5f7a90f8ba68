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
#include "editor/memberwin.h"
#include "editor/qeledit.h"
#include "editor/select.h"
#include "screen/scr.h"

namespace {

constexpr int NAME_COL = 4;  // slot names are written from this column
constexpr int LIST_TOP = 4;  // first and last row of the slot list
constexpr int LIST_BOTTOM = 19;
constexpr int LAST_SLOT = OBJ_SLOTS - 1;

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
    ShowRecordPlace(f, plynum);
    if (!EditPlayerItems(si)) {
        ScrPop(1);  // left without saving: the file is not touched
        return;
    }

    unsigned char out[sizeof(player_save_objects)];
    EncodeItems(si, out);
    CloseRecord(f, ItemMembers(), plynum, img, out);
}

namespace {

struct SlotList {
    player_save_objects *si;
    player_save_objects opened;  // the record as the list found it
    char where[SCR_COLS + 1];    // the owner record's place on the border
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
    std::snprintf(where, sizeof where, "%.60s%sslot %d ", l.where, l.where[0] != '\0' ? "" : " ",
                  static_cast<int>(s.cur));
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

bool EditPlayerItems(player_save_objects &si) {
    SlotList l{&si, si, {}};
    std::snprintf(l.where, sizeof l.where, "%s", WhereShown());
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

// How a line of the form shows its member and what Enter does with it.
enum LineKind {
    LINE_TEXT,    // the name: typed, copied whole
    LINE_NUMBER,  // typed, the low bits that fit the member kept
    LINE_BITS,    // a bit picker's result toggled in the member
    LINE_TYPE,    // the object type picker's code stored
    LINE_APPLY,   // the apply picker's code stored
};

struct ItemLine {
    LineKind kind;
    size_t off;                     // the member's offset within the slot
    int width;                      // the member's width in bytes
    int pad;                        // numbers: the width they are shown left-justified in
    int32_t (*pick)(bool *chosen);  // pickers: the picker that Enter opens
};

int32_t PickType(bool *chosen) { return ItemType(chosen); }
int32_t PickApply(bool *chosen) { return ApplyType(chosen); }

constexpr size_t A0 = offsetof(obj_file_data, affects);
constexpr size_t A1 = A0 + sizeof(affect_type);
constexpr size_t MOD = offsetof(affect_type, modifier);
constexpr size_t VAL = offsetof(obj_file_data, values);

const FIELDS fields[16] = {
    {"Name       ", 4, 3},  {"Affect Bit ", 5, 3},  {"Special    ", 6, 3},  {"Obj Type   ", 7, 3},
    {"Values 1   ", 8, 3},  {"Values 2   ", 9, 3},  {"Values 3   ", 10, 3}, {"Values 4   ", 11, 3},
    {"Weight     ", 12, 3}, {"Wear Flag  ", 13, 3}, {"Cost       ", 14, 3}, {"Worn Out   ", 15, 3},
    {"Apply 1    ", 16, 3}, {"Modifier 1 ", 17, 3}, {"Apply 2    ", 18, 3}, {"Modifier 2 ", 19, 3},
};

// One rule per line of fields, in the same order.
const ItemLine lines[16] = {
    {LINE_TEXT, offsetof(obj_file_data, name), NAME_WIDTH, 0, nullptr},
    {LINE_BITS, offsetof(obj_file_data, affect_bit), 4, 9, Affect},
    {LINE_BITS, offsetof(obj_file_data, spec_flag), 4, 9, SpecialAffect},
    {LINE_TYPE, offsetof(obj_file_data, obj_type), 1, 0, PickType},
    {LINE_NUMBER, VAL + 0, 2, 3, nullptr},
    {LINE_NUMBER, VAL + 2, 2, 3, nullptr},
    {LINE_NUMBER, VAL + 4, 2, 3, nullptr},
    {LINE_NUMBER, VAL + 6, 2, 3, nullptr},
    {LINE_NUMBER, offsetof(obj_file_data, weight), 2, 5, nullptr},
    {LINE_BITS, offsetof(obj_file_data, wear_flag), 4, 9, WearFlag},
    {LINE_NUMBER, offsetof(obj_file_data, cost), 4, 9, nullptr},
    {LINE_NUMBER, offsetof(obj_file_data, worn_out), 1, 4, nullptr},
    {LINE_APPLY, A0 + offsetof(affect_type, apply), 1, 0, PickApply},
    {LINE_NUMBER, A0 + MOD, 2, 3, nullptr},
    {LINE_APPLY, A1 + offsetof(affect_type, apply), 1, 0, PickApply},
    {LINE_NUMBER, A1 + MOD, 2, 3, nullptr},
};

constexpr int LAST_LINE = 15;
constexpr int VALUE_COL = 16;
constexpr int INPUT_LEN = 24;  // 23 characters and the NUL
constexpr int BUFF_LEN = 80;

// The member of a numeric line, widened with its sign.
int32_t GetMember(const obj_file_data &o, const ItemLine &l) {
    const auto *p = reinterpret_cast<const unsigned char *>(&o) + l.off;
    if (l.width == 1) {
        int8_t v;
        std::memcpy(&v, p, 1);
        return v;
    }
    if (l.width == 2) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Stores the low bits of v that fit the member of a numeric line.
void SetMember(obj_file_data &o, const ItemLine &l, int64_t v) {
    auto *p = reinterpret_cast<unsigned char *>(&o) + l.off;
    if (l.width == 1) {
        const auto b = static_cast<int8_t>(v);
        std::memcpy(p, &b, 1);
    } else if (l.width == 2) {
        const auto h = static_cast<int16_t>(v);
        std::memcpy(p, &h, 2);
    } else {
        const auto w = static_cast<int32_t>(v);
        std::memcpy(p, &w, 4);
    }
}

// Cells a value is drawn over, at least: the whole name member, the longest type name,
// the longest apply name, the longest number. Padding to these widths wipes what a longer
// value drawn before left behind ("Arrow" over "1 Handed Weapon" would otherwise show as
// "Arrowded Weapon").
constexpr int TYPE_CELLS = 15;
constexpr int APPLY_CELLS = 9;
constexpr int NUMBER_CELLS = 11;

// Writes every value from column 16 of its row, over what was shown before.
void PutValues(const obj_file_data &o, char *buff) {
    char text[BUFF_LEN];
    for (int n = 0; n <= LAST_LINE; n++) {
        const ItemLine &l = lines[n];
        const auto row = static_cast<unsigned char>(fields[n].xp);
        switch (l.kind) {
            case LINE_TEXT: {
                char name[NAME_WIDTH + 1];
                TextCopy(name, o.name, NAME_WIDTH);
                std::snprintf(text, sizeof text, "%-*s", NAME_WIDTH, name);
                scrputs(text, 7, row, VALUE_COL);
                break;
            }
            case LINE_TYPE: {
                char name[BUFF_LEN];
                std::snprintf(text, sizeof text, "%-*s", TYPE_CELLS,
                              ItemTypeName(GetMember(o, l), name));
                scrputs(text, 7, row, VALUE_COL);
                break;
            }
            case LINE_APPLY: {
                char name[BUFF_LEN];
                std::snprintf(buff, BUFF_LEN, "%-*s", APPLY_CELLS,
                              ApplyName(GetMember(o, l), name));
                scrputs(buff, 7, row, VALUE_COL);
                break;
            }
            case LINE_NUMBER:
            case LINE_BITS:
                // The widest pad is a few cells; the clamp also shows the compiler that the
                // number always fits the buffer.
                std::snprintf(buff, BUFF_LEN, "%-*ld", std::clamp(l.pad, NUMBER_CELLS, 20),
                              static_cast<long>(GetMember(o, l)));
                scrputs(buff, 7, row, VALUE_COL);
                break;
        }
    }
}

// Runs the line input on the value field of line n and stores what was typed. An input
// that ends before anything is typed leaves the member as it was.
void TypeLine(obj_file_data &o, int n, char *buff) {
    const int row = fields[n].xp;
    const bool typed = TypeValue(buff, row, VALUE_COL, 38 - VALUE_COL + 1, INPUT_LEN);
    if (!typed) return;
    const ItemLine &l = lines[n];
    if (l.kind == LINE_TEXT)
        std::memcpy(o.name, buff, INPUT_LEN);  // the typed text, its blanks and the NUL
    else
        SetMember(o, l, ParseNumber(buff));
}

// Enter on line n: type a value, or choose one from the line's picker.
void EditLine(obj_file_data &o, int n, char *buff) {
    const ItemLine &l = lines[n];
    switch (l.kind) {
        case LINE_TEXT:
        case LINE_NUMBER: TypeLine(o, n, buff); break;
        case LINE_BITS: {
            bool chosen = false;
            const int32_t b = l.pick(&chosen);
            const int32_t f = GetMember(o, l);
            if (chosen) SetMember(o, l, (f & b) ? (f & ~b) : (f | b));
            break;
        }
        case LINE_TYPE:
        case LINE_APPLY: {
            bool chosen = false;
            const int32_t v = l.pick(&chosen);
            if (chosen) SetMember(o, l, v);  // a list closed with Esc leaves the member alone
            break;
        }
    }
}

static_assert(INPUT_LEN <= NAME_WIDTH, "a typed name fits the name member");

}  // namespace

namespace {

struct ItemForm {
    obj_file_data *o;
    obj_file_data opened;  // the slot as the form found it
    char *buff;
    const player_save_objects *si;  // the owner record the slot belongs to
    int num;                        // and the slot's number
};

void MarkLine(Selection &s, bool on) {
    const int row = fields[s.cur].xp;
    ScrPutAttr(on ? 120 : 7, row, 3, row, 13);
}

SelectAction EnterLine(Selection &s) {
    auto &f = *static_cast<ItemForm *>(s.ctx);
    EditLine(*f.o, static_cast<int>(s.cur), f.buff);
    return SEL_STAY;
}

// Esc puts the slot back as it was when the form opened, after asking when it changed.
SelectAction EscItem(Selection &s) {
    auto &f = *static_cast<ItemForm *>(s.ctx);
    if (LeaveUnsaved(std::memcmp(f.o, &f.opened, sizeof f.opened) != 0) == SEL_STAY)
        return SEL_STAY;
    std::memcpy(f.o, &f.opened, sizeof f.opened);
    return SEL_LEAVE;
}

void RewriteValues(Selection &s) {
    auto &f = *static_cast<ItemForm *>(s.ctx);
    PutValues(*f.o, f.buff);
}

SelectAction MembersOfItem(Selection &s) {
    const auto &f = *static_cast<ItemForm *>(s.ctx);
    unsigned char img[sizeof(player_save_objects)];
    EncodeItems(*f.si, img);
    ShowSlotMembers(img, f.num);
    return SEL_STAY;
}

const SelectKey item_keys[] = {
    {KEY_ENTER, false, EnterLine},
    {KEY_ESC, false, EscItem},
    {'q', true, SelectLeave},
    {'m', true, MembersOfItem},
};

const char *const item_help[] = {
    "Up/Down      move to the line above or below",
    "PgUp/Home    first line",
    "PgDn/End     last line",
    "Enter        type a new value, or choose one from a list",
    "Q            keep the changes and go back to the slots",
    "Esc          put the slot back as it was and go back",
    "M            the owner's name and every member of the slot",
    "F1 or ?      this help",
    nullptr,
};

}  // namespace

void EditTheItem(player_save_objects &si, int num) {
    obj_file_data &o = si.so[num];
    char buff[BUFF_LEN] = {};
    for (const FIELDS &f : fields)
        scrputs(f.title, 8, static_cast<unsigned char>(f.xp), static_cast<unsigned char>(f.yp));
    PutValues(o, buff);
    ItemForm form{&o, o, buff, &si, num};
    Selection s;
    s.count = LAST_LINE + 1;
    s.places = fields;
    s.mark = MarkLine;
    s.after = RewriteValues;
    SelectKeys(s, item_keys);
    s.help = item_help;
    s.ctx = &form;
    Select(s);
}
