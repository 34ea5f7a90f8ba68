// Name tables of the game's codes and bits: classes, object types, apply codes and the
// affect, special and wear flag bits, each sized by its entries (the member table takes
// its counts and code ranges from them). Lookups are safe for any stored code.
#pragma once

#include <cstdint>

struct BitName {
    int32_t bit;
    const char *name;
};

// clang-format off
// Class names by class code, trailing blanks as stored ("class" is a reserved word).
inline constexpr const char *const class_names[] = {
    "", "Warrior", "Thief    ", "Monk    ", "Mage    ", "Cleric  ",
};

// Object type names by code.
inline constexpr const char *const item_types[] = {
    "",          "Wand",   "Staff",    "Rod",      "Scroll",          "1 Handed Weapon",
    "Armor",     "Drink",  "Container", "Food",    "Key",             "Potion",
    "Cloths",    "Treasure", "Trash",  "Light",    "Gold",            "Boat",
    "Bow",       "Missile", "Crossbow", "Bolt",    "2 Handed Weapon", "Arrow",
};

// Apply names by apply code, as the item form shows them.
inline constexpr const char *const apply_type[] = {
    "none", "Power", "Knowledge", "Wisdom", "Agility", "Speed",  "Luck",
    "Looks", "Body", "Mana",      "Move",   "Armor",   "To Hit", "To Damage",
    "Age",  "Sex",   "Gold",      "Level",  "Exp",
};

// Named affect bits, special bits and wear flag bits (without Non-Wearable), each list
// in bit order.
inline constexpr BitName affect_bits[] = {
    {0x1, "Blind"},          {0x2, "Invisible"},       {0x10, "Weak"},
    {0x20, "Curse"},         {0x40, "Poison"},         {0x80, "Detect Invis"},
    {0x100, "Detect Evil"},  {0x200, "Detect Good"},   {0x400, "Detect Magic"},
    {0x800, "Protection Evil"}, {0x1000, "Protection Good"}, {0x2000, "Sneak"},
    {0x20000, "Sacntuaray"},
};

inline constexpr BitName special_bits[] = {
    {0x1, "Magic"},     {0x2, "Light"},     {0x4, "Evil"},      {0x8, "Good"},
    {0x10, "Cursed"},   {0x20, "Flaming"},  {0x40, "Glowing"},  {0x80, "Humming"},
    {0x100, "Invisible"}, {0x200, "Dark"},  {0x400, "Ego"},     {0x800, "Hate"},
};

inline constexpr BitName wear_bits[] = {
    {0x1, "Takeable"}, {0x2, "Head"},    {0x4, "Neck"},    {0x8, "Finger"},
    {0x10, "Hand"},    {0x20, "Wrist"},  {0x40, "Chest"},  {0x80, "Waist"},
    {0x100, "Legs"},   {0x200, "Feet"},  {0x400, "Arms"},  {0x800, "Hold"},
    {0x1000, "Wield"}, {0x2000, "Shield"}, {0x4000, "Back"}, {0x8000, "Body"},
};

// The entries of the item form's apply list by the code each gives: the list's own
// labels, which say which applies the game does not use.
inline constexpr const char *const apply_choices[] = {
    "None",  "Power", "Knowledge",  "Wisdom",   "Agility",     "Speed",
    "Luck",  "Looks", "Body",       "Mana",     "Move (N/A)",  "Armor",
    "Hit Roll", "Damage Roll", "Age (N/A)", "Sex (N/A)", "Level (N/A)", "Exp   (N/A)",
};
// clang-format on

// The name of a wear flag with no bit set.
constexpr const char *NON_WEARABLE = "Non-Wearable";

// Name of a class code; for a code outside the table, its number in brackets ("[7]"),
// written into buf (at least 16 bytes) and returned.
const char *ClassName(int code, char *buf);
// Name of an object type code; for a code outside the table, "[n]" in buf.
const char *ItemTypeName(int code, char *buf);
// Name of an apply code; for a code outside the table, "[n]" in buf.
const char *ApplyName(int code, char *buf);
