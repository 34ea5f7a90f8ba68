// Record layouts of the game's three data files: the player file, the player items file
// and the bank file. The structs mirror the on-disk bytes; the file codec turns them into
// and out of their little-endian images whatever the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The seven ability scores.
struct char_abilitys {
    // The order of these members is the order on disk, two bytes each.
    int16_t power;
    int16_t know;
    int16_t wisdom;
    int16_t agility;
    int16_t speed;
    int16_t luck;
    int16_t look;
};

// Points, level, class, money and body values of a player.
struct char_points {
    int16_t body;
    int16_t max_body;
    int16_t mana;
    int16_t max_mana;
    // Five single bytes, at offsets 8 to 12, put gold at the odd offset 13. Without the packing
    // the compiler would pad it to 16 and the later members would move too.
    int8_t level;
    int8_t class_;  // the class code ("class" is a reserved word)
    int8_t race;
    int8_t sex;
    int8_t age;
    // Unaligned in the packed struct, so copy the value out rather than take an int32_t pointer or
    // reference to it.
    int32_t gold;
    int32_t exp;
    int16_t armor;
    int16_t hit_roll;
    int16_t dam_roll;
    int16_t weight;
    int8_t height;
    int16_t alignment;
};

// One player character: a record of "player/users.dat".
struct char_file_data {
    int16_t npc_nr;
    // Fixed width: a name of 25 characters leaves no room for a NUL, so read it with a bound, as
    // TextCopy does.
    char name[25];
    char title[25];
    int32_t affected;
    // Both ability sets share one 14-byte layout, at 56 and 70, and data follows at 84.
    char_abilitys stats;
    char_abilitys temp_stats;
    char_points data;
    int16_t weight_can_carry;
    int16_t weight_carried;
    int16_t h_t[2];
    int16_t npc_actbit;
    int8_t npc_nmw;
    int16_t was_in_room;
    int16_t in_room;
    int8_t position;
    int8_t normal_pos;
    // Ten bytes from 133 to 142; kickum at 143 is the last byte of the 144.
    char last_on[10];
    int8_t kickum;
};

// One apply pair of an item.
struct affect_type {
    // One byte, which leaves modifier unaligned at offset 1 and makes the pair 3 bytes rather than
    // 4.
    int8_t apply;
    int16_t modifier;
};

// One item slot of an owner record.
struct obj_file_data {
    int16_t item_nr;
    char name[60];
    int32_t affect_bit;
    int32_t spec_flag;
    int8_t obj_type;
    int16_t values[4];
    int16_t weight;
    int32_t wear_flag;
    int32_t cost;
    int8_t worn_out;
    // The two pairs start at 90 and 93 and end the slot at 96 bytes.
    affect_type affects[2];
};

// Part of the file format: another count changes the size of an owner record, and existing files
// would be split at the wrong places.
constexpr int OBJ_SLOTS = 19;

// One owner record of "player/items.dun": the owner's name and 19 item slots.
struct player_save_objects {
    char name[25];
    // Slot i starts at 25 + 96 * i within the record, so slot 1 is at 121.
    obj_file_data so[OBJ_SLOTS];
};

// One bank account: a record of "player/bank.dat", at the player's record index.
struct bank_info {
    // The record holds no owner name, so its index is what ties it to a player; moving records in
    // one file without the other would hand accounts to other players.
    int32_t balance;
    int32_t loan;
    int32_t life;
    int8_t life_level;
    int8_t life_s_level;
    char combo[2];
    char date[9];
};

#pragma pack(pop)

// These sizes are the strides of the records on disk. A member added, widened or padded stops the
// build here instead of shifting the records read after the first.
static_assert(sizeof(char_abilitys) == 14);
static_assert(sizeof(char_points) == 32);
static_assert(sizeof(char_file_data) == 144);
static_assert(sizeof(affect_type) == 3);
static_assert(sizeof(obj_file_data) == 96);
// 25 bytes of name and 19 slots of 96 bytes: 25 + 1824 = 1849.
static_assert(sizeof(player_save_objects) == 1849);
static_assert(sizeof(bank_info) == 25);

// Sizes alone would miss two members of equal width changing places, such as body and max_body;
// the offsets catch that.
static_assert(offsetof(char_file_data, affected) == 52);
static_assert(offsetof(char_file_data, stats) == 56);
static_assert(offsetof(char_file_data, temp_stats) == 70);
static_assert(offsetof(char_file_data, data) == 84);
// Nested members are checked from the start of the player record: data at 84 plus level at 8 gives
// 92.
static_assert(offsetof(char_file_data, data) + offsetof(char_points, level) == 92);
static_assert(offsetof(char_file_data, data) + offsetof(char_points, gold) == 97);
static_assert(offsetof(char_file_data, data) + offsetof(char_points, exp) == 101);
static_assert(offsetof(char_file_data, data) + offsetof(char_points, alignment) == 114);
static_assert(offsetof(char_file_data, weight_can_carry) == 116);
static_assert(offsetof(char_file_data, h_t) == 120);
static_assert(offsetof(char_file_data, npc_nmw) == 126);
static_assert(offsetof(char_file_data, was_in_room) == 127);
static_assert(offsetof(char_file_data, position) == 131);
static_assert(offsetof(char_file_data, last_on) == 133);
static_assert(offsetof(char_file_data, kickum) == 143);
static_assert(offsetof(obj_file_data, affect_bit) == 62);
static_assert(offsetof(obj_file_data, obj_type) == 70);
static_assert(offsetof(obj_file_data, values) == 71);
static_assert(offsetof(obj_file_data, weight) == 79);
static_assert(offsetof(obj_file_data, wear_flag) == 81);
static_assert(offsetof(obj_file_data, cost) == 85);
static_assert(offsetof(obj_file_data, worn_out) == 89);
static_assert(offsetof(obj_file_data, affects) == 90);
static_assert(offsetof(player_save_objects, so) == 25);
static_assert(offsetof(bank_info, life_level) == 12);
static_assert(offsetof(bank_info, combo) == 14);
static_assert(offsetof(bank_info, date) == 16);

// Every member offset the file formats fix.
static_assert(offsetof(char_abilitys, power) == 0);
static_assert(offsetof(char_abilitys, know) == 2);
static_assert(offsetof(char_abilitys, wisdom) == 4);
static_assert(offsetof(char_abilitys, agility) == 6);
static_assert(offsetof(char_abilitys, speed) == 8);
static_assert(offsetof(char_abilitys, luck) == 10);
static_assert(offsetof(char_abilitys, look) == 12);
static_assert(offsetof(char_points, body) == 0);
static_assert(offsetof(char_points, max_body) == 2);
static_assert(offsetof(char_points, mana) == 4);
static_assert(offsetof(char_points, max_mana) == 6);
static_assert(offsetof(char_points, level) == 8);
static_assert(offsetof(char_points, class_) == 9);
static_assert(offsetof(char_points, race) == 10);
static_assert(offsetof(char_points, sex) == 11);
static_assert(offsetof(char_points, age) == 12);
static_assert(offsetof(char_points, gold) == 13);
static_assert(offsetof(char_points, exp) == 17);
static_assert(offsetof(char_points, armor) == 21);
static_assert(offsetof(char_points, hit_roll) == 23);
static_assert(offsetof(char_points, dam_roll) == 25);
static_assert(offsetof(char_points, weight) == 27);
static_assert(offsetof(char_points, height) == 29);
static_assert(offsetof(char_points, alignment) == 30);
static_assert(offsetof(char_file_data, npc_nr) == 0);
static_assert(offsetof(char_file_data, name) == 2);
static_assert(offsetof(char_file_data, title) == 27);
static_assert(offsetof(char_file_data, weight_carried) == 118);
static_assert(offsetof(char_file_data, npc_actbit) == 124);
static_assert(offsetof(char_file_data, in_room) == 129);
static_assert(offsetof(char_file_data, normal_pos) == 132);
static_assert(offsetof(affect_type, apply) == 0);
static_assert(offsetof(affect_type, modifier) == 1);
static_assert(offsetof(obj_file_data, item_nr) == 0);
static_assert(offsetof(obj_file_data, name) == 2);
static_assert(offsetof(obj_file_data, spec_flag) == 66);
// The second apply pair: 90 + 3 = 93.
static_assert(offsetof(obj_file_data, affects) + sizeof(affect_type) == 93);
static_assert(offsetof(player_save_objects, name) == 0);
// The last slot, index 18: 25 + 18 * 96 = 1753, and its 96 bytes end at 1849, the end of the
// record.
static_assert(offsetof(player_save_objects, so) + 18 * sizeof(obj_file_data) == 1753);
static_assert(offsetof(bank_info, balance) == 0);
static_assert(offsetof(bank_info, loan) == 4);
static_assert(offsetof(bank_info, life) == 8);
static_assert(offsetof(bank_info, life_s_level) == 13);
