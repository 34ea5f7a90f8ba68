// The game's name tables and the lookups that keep any stored code inside them.
#include "data/names.h"

#include <cstdio>
#include <cstring>

// clang-format off
const char *const class_names[6] = {
    "", "Warrior", "Thief    ", "Monk    ", "Mage    ", "Cleric  ",
};

// The stored type code is the index, so an entry put in the middle would rename the codes after
// it. Code 0 is a real entry and gives an empty string, not "[0]".
const char *const item_types[24] = {
    "",          "Wand",   "Staff",    "Rod",      "Scroll",          "1 Handed Weapon",
    "Armor",     "Drink",  "Container", "Food",    "Key",             "Potion",
    "Cloths",    "Treasure", "Trash",  "Light",    "Gold",            "Boat",
    "Bow",       "Missile", "Crossbow", "Bolt",    "2 Handed Weapon", "Arrow",
};

const char *const apply_type[19] = {
    "none", "Power", "Knowledge", "Wisdom", "Agility", "Speed",  "Luck",
    "Looks", "Body", "Mana",      "Move",   "Armor",   "To Hit", "To Damage",
    "Age",  "Sex",   "Gold",      "Level",  "Exp",
};

// The bits have gaps (no 0x4 or 0x8, and 0x20000 follows 0x2000), so a name goes with its bit
// field and not with its position: 0x10 stands at index 2.
const BitName affect_bits[13] = {
    {0x1, "Blind"},          {0x2, "Invisible"},       {0x10, "Weak"},
    {0x20, "Curse"},         {0x40, "Poison"},         {0x80, "Detect Invis"},
    {0x100, "Detect Evil"},  {0x200, "Detect Good"},   {0x400, "Detect Magic"},
    {0x800, "Protection Evil"}, {0x1000, "Protection Good"}, {0x2000, "Sneak"},
    {0x20000, "Sacntuaray"},
};

const BitName special_bits[12] = {
    {0x1, "Magic"},     {0x2, "Light"},     {0x4, "Evil"},      {0x8, "Good"},
    {0x10, "Cursed"},   {0x20, "Flaming"},  {0x40, "Glowing"},  {0x80, "Humming"},
    {0x100, "Invisible"}, {0x200, "Dark"},  {0x400, "Ego"},     {0x800, "Hate"},
};

const BitName wear_bits[16] = {
    {0x1, "Takeable"}, {0x2, "Head"},    {0x4, "Neck"},    {0x8, "Finger"},
    {0x10, "Hand"},    {0x20, "Wrist"},  {0x40, "Chest"},  {0x80, "Waist"},
    {0x100, "Legs"},   {0x200, "Feet"},  {0x400, "Arms"},  {0x800, "Hold"},
    {0x1000, "Wield"}, {0x2000, "Shield"}, {0x4000, "Back"}, {0x8000, "Body"},
};

// With no Gold entry here, the indexes part from apply_type at 16: Level in this table, Gold in
// that one.
const char *const apply_choices[18] = {
    "None",  "Power", "Knowledge",  "Wisdom",   "Agility",     "Speed",
    "Luck",  "Looks", "Body",       "Mana",     "Move (N/A)",  "Armor",
    "Hit Roll", "Damage Roll", "Age (N/A)", "Sex (N/A)", "Level (N/A)", "Exp   (N/A)",
};
// clang-format on

// The name at code, or the code's number in brackets when the table has no such entry;
// the comparison is done before any indexing, so negative codes are safe too.
static const char *Lookup(const char *const *table, int n, int code, char *buf) {
    // A known code returns the table's own string and leaves buf untouched, so callers must use
    // the returned pointer.
    if (code >= 0 && code < n) return table[code];
    // The longest result for a 32-bit int, "[-2147483648]", is 13 characters and a NUL, which fits
    // the 16 bytes.
    std::snprintf(buf, 16, "[%d]", code);
    return buf;
}

const char *ClassName(int code, char *buf) { return Lookup(class_names, 6, code, buf); }

const char *ItemTypeName(int code, char *buf) { return Lookup(item_types, 24, code, buf); }

const char *ApplyName(int code, char *buf) { return Lookup(apply_type, 19, code, buf); }

void TextCopy(char *out, const char *member, int w) {
    // A negative width would become a huge size_t below; taken as 0 it gives an empty string.
    if (w < 0) w = 0;
    const void *nul = std::memchr(member, 0, static_cast<size_t>(w));
    // A 25-byte member holding "Bob" and a NUL gives n = 3; one filled to its last byte gives n =
    // 25, and the NUL then lands in out[25].
    size_t n =
        nul ? static_cast<size_t>(static_cast<const char *>(nul) - member) : static_cast<size_t>(w);
    std::memcpy(out, member, n);
    out[n] = 0;
}
