// Record codecs. A record's image is a run of little-endian integers and bytes in file
// order with no gaps, and the packed structs lay their members out at the same offsets
// (checked in records.h), so each record type is described by a short table of runs:
// n members of the same width. Texts and int8 members are runs of width 1.
#include <cstring>

#include "data/dbfile.h"
#include "data/records.h"

namespace {

struct Run {
    int width;  // bytes per member: 1, 2 or 4
    int count;  // members in the run
};

constexpr Run char_runs[] = {
    {2, 1},   // npc_nr
    {1, 50},  // name, title
    {4, 1},   // affected
    {2, 14},  // stats, temp_stats
    {2, 4},   // body, max_body, mana, max_mana
    {1, 5},   // level, class, race, sex, age
    {4, 2},   // gold, exp
    {2, 4},   // armor, hit_roll, dam_roll, weight
    {1, 1},   // height
    {2, 6},   // alignment, weight_can_carry, weight_carried, h_t[2], npc_actbit
    {1, 1},   // npc_nmw
    {2, 2},   // was_in_room, in_room
    {1, 13},  // position, normal_pos, last_on, kickum
};

constexpr Run slot_runs[] = {
    {2, 1},   // item_nr
    {1, 60},  // name
    {4, 2},   // affect_bit, spec_flag
    {1, 1},   // obj_type
    {2, 5},   // values[4], weight
    {4, 2},   // wear_flag, cost
    {1, 1},   // worn_out
    {1, 1},   // affects[0].apply
    {2, 1},   // affects[0].modifier
    {1, 1},   // affects[1].apply
    {2, 1},   // affects[1].modifier
};

constexpr Run owner_runs[] = {
    {1, 25},  // name, then the 19 slots
};

constexpr Run bank_runs[] = {
    {4, 3},   // balance, loan, life
    {1, 13},  // life_level, life_s_level, combo, date
};

template <size_t N>
constexpr int Bytes(const Run (&runs)[N]) {
    int n = 0;
    for (const Run &r : runs) n += r.width * r.count;
    return n;
}

static_assert(Bytes(char_runs) == sizeof(char_file_data));
static_assert(Bytes(slot_runs) == sizeof(obj_file_data));
static_assert(Bytes(owner_runs) == offsetof(player_save_objects, so));
static_assert(Bytes(bank_runs) == sizeof(bank_info));

// Turns the little-endian image into host integers at the same offsets in rec.
template <size_t N>
size_t DecodeRuns(const Run (&runs)[N], const unsigned char *img, unsigned char *rec) {
    size_t pos = 0;
    for (const Run &r : runs) {
        const size_t n = static_cast<size_t>(r.count);
        if (r.width == 1) {  // bytes have no order: the run is copied as it stands
            std::memcpy(rec + pos, img + pos, n);
            pos += n;
        } else if (r.width == 2) {
            for (size_t i = 0; i < n; i++, pos += 2) {
                const auto v = static_cast<uint16_t>(img[pos] | img[pos + 1] << 8);
                std::memcpy(rec + pos, &v, 2);
            }
        } else {
            for (size_t i = 0; i < n; i++, pos += 4) {
                const uint32_t v = img[pos] | img[pos + 1] << 8 | img[pos + 2] << 16 |
                                   static_cast<uint32_t>(img[pos + 3]) << 24;
                std::memcpy(rec + pos, &v, 4);
            }
        }
    }
    return pos;
}

// Turns the host integers of rec into their little-endian image.
template <size_t N>
size_t EncodeRuns(const Run (&runs)[N], const unsigned char *rec, unsigned char *img) {
    size_t pos = 0;
    for (const Run &r : runs) {
        const size_t n = static_cast<size_t>(r.count);
        if (r.width == 1) {
            std::memcpy(img + pos, rec + pos, n);
            pos += n;
        } else if (r.width == 2) {
            for (size_t i = 0; i < n; i++, pos += 2) {
                uint16_t v;
                std::memcpy(&v, rec + pos, 2);
                img[pos] = static_cast<unsigned char>(v);
                img[pos + 1] = static_cast<unsigned char>(v >> 8);
            }
        } else {
            for (size_t i = 0; i < n; i++, pos += 4) {
                uint32_t v;
                std::memcpy(&v, rec + pos, 4);
                img[pos] = static_cast<unsigned char>(v);
                img[pos + 1] = static_cast<unsigned char>(v >> 8);
                img[pos + 2] = static_cast<unsigned char>(v >> 16);
                img[pos + 3] = static_cast<unsigned char>(v >> 24);
            }
        }
    }
    return pos;
}

template <class R>
unsigned char *Raw(R &r) {
    return reinterpret_cast<unsigned char *>(&r);
}

template <class R>
const unsigned char *Raw(const R &r) {
    return reinterpret_cast<const unsigned char *>(&r);
}

}  // namespace

void DecodeChar(const unsigned char *img, char_file_data &r) { DecodeRuns(char_runs, img, Raw(r)); }

void EncodeChar(const char_file_data &r, unsigned char *img) { EncodeRuns(char_runs, Raw(r), img); }

void DecodeItems(const unsigned char *img, player_save_objects &r) {
    size_t pos = DecodeRuns(owner_runs, img, Raw(r));
    for (int s = 0; s < OBJ_SLOTS; s++, pos += sizeof(obj_file_data))
        DecodeRuns(slot_runs, img + pos, Raw(r) + pos);
}

void EncodeItems(const player_save_objects &r, unsigned char *img) {
    size_t pos = EncodeRuns(owner_runs, Raw(r), img);
    for (int s = 0; s < OBJ_SLOTS; s++, pos += sizeof(obj_file_data))
        EncodeRuns(slot_runs, Raw(r) + pos, img + pos);
}

void DecodeBank(const unsigned char *img, bank_info &r) { DecodeRuns(bank_runs, img, Raw(r)); }

void EncodeBank(const bank_info &r, unsigned char *img) { EncodeRuns(bank_runs, Raw(r), img); }
