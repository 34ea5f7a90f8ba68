// Name tables of the game's codes and bits: classes, object types, apply codes and the
// affect, special and wear flag bits. Lookups are safe for any stored code.
#pragma once

#include <cstdint>

// Class names by class code 0-5, trailing blanks as stored ("class" is a reserved word).
extern const char *const class_names[6];
// Object type names by code 0-23.
extern const char *const item_types[24];
// Apply names by apply code 0-18, as the item form shows them.
extern const char *const apply_type[19];

struct BitName {
    int32_t bit;
    const char *name;
};
// Named affect bits (13), special bits (12) and wear flag bits (16, without Non-Wearable),
// each list in bit order.
extern const BitName affect_bits[13];
extern const BitName special_bits[12];
extern const BitName wear_bits[16];
// The name of a wear flag with no bit set.
constexpr const char *NON_WEARABLE = "Non-Wearable";
// The entries of the item form's apply list by the code each gives (0-17): the list's own
// labels, which say which applies the game does not use.
extern const char *const apply_choices[18];

// Name of a class code; for a code outside the table, its number in brackets ("[7]"),
// written into buf (at least 16 bytes) and returned.
const char *ClassName(int code, char *buf);
// Name of an object type code; for a code outside the table, "[n]" in buf.
const char *ItemTypeName(int code, char *buf);
// Name of an apply code; for a code outside the table, "[n]" in buf.
const char *ApplyName(int code, char *buf);

// Copies a text member of width w into out (at least w + 1 bytes), NUL-terminated: the
// text up to its NUL, or all w bytes when it has none, never what follows the member.
void TextCopy(char *out, const char *member, int w);
