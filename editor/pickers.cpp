// The five code and flag pickers of the item record form: one pop-up list, driven by each
// picker's own table of labels and by what its entries give back.
#include <cstring>
#include <iterator>

#include "editor/qeledit.h"
#include "editor/select.h"
#include "screen/scr.h"

namespace {

const FIELDS affect_fields[] = {
    {"Blind          ", 5, 42, 0x1},      {"Invisible      ", 6, 42, 0x2},
    {"Weak           ", 7, 42, 0x10},     {"Curse          ", 8, 42, 0x20},
    {"Poison         ", 9, 42, 0x40},     {"Detect Invis   ", 10, 42, 0x80},
    {"Detect Evil    ", 11, 42, 0x100},   {"Detect Good    ", 12, 42, 0x200},
    {"Detect Magic   ", 13, 42, 0x400},   {"Protection Evil", 14, 42, 0x800},
    {"Protection Good", 15, 42, 0x1000},  {"Sneak          ", 16, 42, 0x2000},
    {"Sacntuaray     ", 17, 42, 0x20000},
};

const FIELDS special_fields[] = {
    {"Magic          ", 5, 42, 0x1},    {"Light          ", 6, 42, 0x2},
    {"Evil           ", 7, 42, 0x4},    {"Good           ", 8, 42, 0x8},
    {"Cursed         ", 9, 42, 0x10},   {"Flaming        ", 10, 42, 0x20},
    {"Glowing        ", 11, 42, 0x40},  {"Humming        ", 12, 42, 0x80},
    {"Invisible      ", 13, 42, 0x100}, {"Dark           ", 14, 42, 0x200},
    {"Ego            ", 15, 42, 0x400}, {"Hate           ", 16, 42, 0x800},
};

// The entries give back their position plus one (object type codes 1 to 23).
const FIELDS type_fields[] = {
    {"Wand           ", 5, 43},  {"Staff          ", 6, 43},  {"Rod            ", 7, 43},
    {"Scroll         ", 8, 43},  {"1 Handed Weapon", 9, 43},  {"Armor          ", 10, 43},
    {"Drink          ", 11, 43}, {"Container      ", 12, 43}, {"Food           ", 13, 43},
    {"Key            ", 14, 43}, {"Potion         ", 15, 43}, {"Cloths         ", 16, 43},
    {"Treasure       ", 17, 43}, {"Trash          ", 18, 43}, {"Light          ", 5, 60},
    {"Gold           ", 6, 60},  {"Boat           ", 7, 60},  {"Bow            ", 8, 60},
    {"Missile        ", 9, 60},  {"Crossbow       ", 10, 60}, {"Bolt           ", 11, 60},
    {"2 Handed Weapon", 12, 60}, {"Arrow          ", 13, 60},
};

const FIELDS wear_fields[] = {
    {"Non-Wearable   ", 5, 43, 0x0},    {"Takeable       ", 6, 43, 0x1},
    {"Head           ", 7, 43, 0x2},    {"Neck           ", 8, 43, 0x4},
    {"Finger         ", 9, 43, 0x8},    {"Hand           ", 10, 43, 0x10},
    {"Wrist          ", 11, 43, 0x20},  {"Chest          ", 12, 43, 0x40},
    {"Waist          ", 13, 43, 0x80},  {"Legs           ", 14, 43, 0x100},
    {"Feet           ", 15, 43, 0x200}, {"Arms           ", 16, 43, 0x400},
    {"Hold           ", 17, 43, 0x800}, {"Wield          ", 18, 43, 0x1000},
    {"Shield         ", 5, 60, 0x2000}, {"Back           ", 6, 60, 0x4000},
    {"Body           ", 7, 60, 0x8000},
};

// The entries give back their position (apply codes 0 to 17).
const FIELDS apply_fields[] = {
    {"None           ", 5, 43},  {"Power          ", 6, 43},  {"Knowledge      ", 7, 43},
    {"Wisdom         ", 8, 43},  {"Agility        ", 9, 43},  {"Speed          ", 10, 43},
    {"Luck           ", 11, 43}, {"Looks          ", 12, 43}, {"Body           ", 13, 43},
    {"Mana           ", 14, 43}, {"Move (N/A)     ", 15, 43}, {"Armor          ", 16, 43},
    {"Hit Roll       ", 17, 43}, {"Damage Roll    ", 18, 43}, {"Age (N/A)      ", 5, 60},
    {"Sex (N/A)      ", 6, 60},  {"Level (N/A)    ", 7, 60},  {"Exp   (N/A)    ", 8, 60},
};

enum PickerGives { GIVES_BIT, GIVES_INDEX, GIVES_INDEX_PLUS_1 };

// What sets one picker apart from the others.
struct PickerKind {
    const FIELDS *table;
    int last;   // the highest index Down reaches: the table's last entry
    int right;  // the window's right column
    PickerGives gives;
};

constexpr int WIN_TOP = 4, WIN_LEFT = 40, WIN_BOTTOM = 19;

template <size_t N>
constexpr PickerKind MakePicker(const FIELDS (&t)[N], int right, PickerGives gives) {
    return {t, static_cast<int>(N) - 1, right, gives};
}

const PickerKind affect_picker = MakePicker(affect_fields, 60, GIVES_BIT);
const PickerKind special_picker = MakePicker(special_fields, 60, GIVES_BIT);
const PickerKind type_picker = MakePicker(type_fields, 77, GIVES_INDEX_PLUS_1);
const PickerKind wear_picker = MakePicker(wear_fields, 77, GIVES_BIT);
const PickerKind apply_picker = MakePicker(apply_fields, 77, GIVES_INDEX);

static_assert(std::size(affect_fields) == 13 && std::size(special_fields) == 12 &&
              std::size(type_fields) == 23 && std::size(wear_fields) == 17 &&
              std::size(apply_fields) == 18);

// Sets attribute attr over an entry's highlight span: its label and the cell to its right.
void PutSpan(const FIELDS &f, int attr) {
    ScrPutAttr(attr, f.xp, f.yp, f.xp, f.yp + static_cast<int>(std::strlen(f.title)));
}

void MarkEntry(Selection &s, bool on) { PutSpan(s.places[s.cur], on ? 0x78 : 0x07); }

const SelectKey picker_keys[] = {
    {KEY_ENTER, false, SelectLeave},
    {KEY_ESC, false, SelectLeave},
};

const char *const picker_help[] = {
    "Up/Down      move to the entry above or below",
    "Left/Right   move to the other column",
    "PgUp/PgDn    previous or next column, then the first or last entry",
    "Home/End     first or last entry",
    "Enter        choose the highlighted entry",
    "Esc          close the list without choosing",
    "F1 or ?      this help",
    nullptr,
};

// Runs one picker until Enter or Esc and returns the value of the chosen entry (Esc: 0,
// with *chosen false). The screen is put back exactly as it was; when the save stack
// cannot take it, a copy held here serves.
int32_t RunPicker(const PickerKind &p, bool *chosen) {
    static unsigned char spare[SCR_BYTES];
    const bool pushed = ScrPush() == 0;
    if (!pushed) std::memcpy(spare, ScrImage(), SCR_BYTES);

    ScrClear(WIN_TOP, WIN_LEFT, WIN_BOTTOM, static_cast<unsigned char>(p.right));
    ScrPutAttr(6, WIN_TOP, WIN_LEFT, WIN_BOTTOM, p.right);
    ScrPutBox(WIN_TOP, WIN_LEFT, WIN_BOTTOM, p.right, 1);
    for (int n = 0; n <= p.last; n++)
        scrputs(p.table[n].title, 7, static_cast<unsigned char>(p.table[n].xp),
                static_cast<unsigned char>(p.table[n].yp));

    Selection s;
    s.count = p.last + 1;
    s.places = p.table;
    s.mark = MarkEntry;
    SelectKeys(s, picker_keys);
    s.help = picker_help;
    const int key = Select(s);
    const auto i = static_cast<int>(s.cur);

    if (pushed)
        ScrPop(1);
    else
        ScrPutWindow(spare, 0, 0, SCR_ROWS - 1, SCR_COLS - 1, 0, 0);
    const bool picked = key == KEY_ENTER;
    if (chosen != nullptr) *chosen = picked;
    if (!picked) return 0;
    switch (p.gives) {
        case GIVES_BIT: return p.table[i].bit;
        case GIVES_INDEX: return i;
        case GIVES_INDEX_PLUS_1: break;
    }
    return i + 1;
}

}  // namespace

int32_t Affect(bool *chosen) { return RunPicker(affect_picker, chosen); }
int32_t SpecialAffect(bool *chosen) { return RunPicker(special_picker, chosen); }
int16_t ItemType(bool *chosen) { return static_cast<int16_t>(RunPicker(type_picker, chosen)); }
int32_t WearFlag(bool *chosen) { return RunPicker(wear_picker, chosen); }
int16_t ApplyType(bool *chosen) { return static_cast<int16_t>(RunPicker(apply_picker, chosen)); }
