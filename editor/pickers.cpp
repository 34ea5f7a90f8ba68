// The five code and flag pickers of the item record form: one pop-up list, driven by each
// picker's own table of labels and by what its entries give back.
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "data/names.h"
#include "editor/qeledit.h"
#include "editor/select.h"
#include "screen/scr.h"

namespace {

enum PickerGives { GIVES_BIT, GIVES_INDEX, GIVES_INDEX_PLUS_1 };

// One entry of a picker: its name and the bit it gives (for the bit pickers).
struct Entry {
    const char *name;
    int32_t bit;
};

// What sets one picker apart from the others: its entries with their labels padded to 15
// cells, the first 14 in one column from row 5 and the rest in column 60 from row 5.
struct PickerKind {
    std::vector<std::array<char, 16>> labels;
    std::vector<FIELDS> table;
    int right;  // the window's right column
    PickerGives gives;
};

constexpr int WIN_TOP = 4, WIN_LEFT = 40, WIN_BOTTOM = 19;
constexpr int FIRST_ROW = 5, COLUMN_ROWS = 14, SECOND_COL = 60;

PickerKind Lay(const std::vector<Entry> &entries, int col, int right, PickerGives gives) {
    PickerKind p{{}, {}, right, gives};
    p.labels.resize(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        std::snprintf(p.labels[i].data(), p.labels[i].size(), "%-15s", entries[i].name);
        const int n = static_cast<int>(i);
        p.table.push_back({p.labels[i].data(), FIRST_ROW + n % COLUMN_ROWS,
                           n < COLUMN_ROWS ? col : SECOND_COL, entries[i].bit});
    }
    return p;  // the labels' storage moves with the vector: the titles stay valid
}

template <size_t N>
std::vector<Entry> Bits(const BitName (&bits)[N]) {
    std::vector<Entry> e;
    for (const BitName &b : bits) e.push_back({b.name, b.bit});
    return e;
}

template <size_t N>
std::vector<Entry> Names(const char *const (&names)[N], size_t from) {
    std::vector<Entry> e;
    for (size_t i = from; i < N; i++) e.push_back({names[i], 0});
    return e;
}

const PickerKind &AffectPicker() {
    static const PickerKind p = Lay(Bits(affect_bits), 42, 60, GIVES_BIT);
    return p;
}
const PickerKind &SpecialPicker() {
    static const PickerKind p = Lay(Bits(special_bits), 42, 60, GIVES_BIT);
    return p;
}
// The entries give back their position plus one (object type codes 1 to 23).
const PickerKind &TypePicker() {
    static const PickerKind p = Lay(Names(item_types, 1), 43, 77, GIVES_INDEX_PLUS_1);
    return p;
}
const PickerKind &WearPicker() {
    static const PickerKind p = [] {
        std::vector<Entry> e = {{NON_WEARABLE, 0}};
        for (const Entry &b : Bits(wear_bits)) e.push_back(b);
        return Lay(e, 43, 77, GIVES_BIT);
    }();
    return p;
}
// The entries give back their position (apply codes 0 to 17).
const PickerKind &ApplyPicker() {
    static const PickerKind p = Lay(Names(apply_choices, 0), 43, 77, GIVES_INDEX);
    return p;
}

// Every entry fits the window's two columns of 14 rows.
static_assert(std::size(item_types) - 1 <= 2 * COLUMN_ROWS &&
              std::size(wear_bits) + 1 <= 2 * COLUMN_ROWS &&
              std::size(apply_choices) <= 2 * COLUMN_ROWS);
static_assert(std::size(affect_bits) <= COLUMN_ROWS && std::size(special_bits) <= COLUMN_ROWS);

// Sets attribute attr over an entry's highlight span: its label and the cell to its right.
void PutSpan(const FIELDS &f, int attr) {
    ScrPutAttr(attr, f.xp, f.yp, f.xp, f.yp + static_cast<int>(std::strlen(f.title)));
}

void MarkEntry(Selection &s, bool on) { PutSpan(s.places[s.cur], on ? ATTR_BAR : ATTR_TEXT); }

const SelectKey picker_keys[] = {
    {KEY_ENTER, false, SelectLeave, "Enter        choose the highlighted entry"},
    {KEY_ESC, false, SelectLeave, "Esc          close the list without choosing"},
};

// Runs one picker until Enter or Esc and returns the value of the chosen entry (Esc: 0,
// with *chosen false). The screen is put back exactly as it was; when the save stack
// cannot take it, a copy held here serves.
int32_t RunPicker(const PickerKind &p, bool *chosen) {
    static unsigned char spare[SCR_BYTES];
    const bool pushed = ScrPush() == 0;
    if (!pushed) std::memcpy(spare, ScrImage(), SCR_BYTES);

    ScrClear(WIN_TOP, WIN_LEFT, WIN_BOTTOM, static_cast<unsigned char>(p.right));
    ScrPutAttr(ATTR_FRAME, WIN_TOP, WIN_LEFT, WIN_BOTTOM, p.right);
    ScrPutBox(WIN_TOP, WIN_LEFT, WIN_BOTTOM, p.right, 1);
    for (const FIELDS &f : p.table)
        scrputs(f.title, ATTR_TEXT, static_cast<unsigned char>(f.xp),
                static_cast<unsigned char>(f.yp));

    Selection s;
    s.count = static_cast<int64_t>(p.table.size());
    s.places = p.table.data();
    s.mark = MarkEntry;
    SelectKeys(s, picker_keys);
    s.noun = "entry";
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

int32_t Affect(bool *chosen) { return RunPicker(AffectPicker(), chosen); }
int32_t SpecialAffect(bool *chosen) { return RunPicker(SpecialPicker(), chosen); }
int16_t ItemType(bool *chosen) { return static_cast<int16_t>(RunPicker(TypePicker(), chosen)); }
int32_t WearFlag(bool *chosen) { return RunPicker(WearPicker(), chosen); }
int16_t ApplyType(bool *chosen) { return static_cast<int16_t>(RunPicker(ApplyPicker(), chosen)); }
