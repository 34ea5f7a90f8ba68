// Record codecs, read off the member tables: a record's image is its members in file
// order with no gaps, each number little-endian, and the packed structs lay their members
// out at the same offsets (checked in records.h), so each member is turned between its
// image and its host integer where it stands. A member's width is written once, on its row.
#include <cstring>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/records.h"

namespace {

// Turns the little-endian image into host integers at the same offsets in rec.
void Decode(const MemberTable &t, const unsigned char *img, unsigned char *rec) {
    for (const Member &m : t.members) {
        const unsigned char *p = img + m.off;
        if (m.kind == MEMBER_TEXT || m.width == 1) {
            std::memcpy(rec + m.off, p, m.width);
        } else if (m.width == 2) {
            const uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
            std::memcpy(rec + m.off, &v, 2);
        } else {
            const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                               static_cast<uint32_t>(p[2]) << 16 |
                               static_cast<uint32_t>(p[3]) << 24;
            std::memcpy(rec + m.off, &v, 4);
        }
    }
}

// Turns the host integers of rec into their little-endian image.
void Encode(const MemberTable &t, const unsigned char *rec, unsigned char *img) {
    for (const Member &m : t.members) {
        unsigned char *p = img + m.off;
        if (m.kind == MEMBER_TEXT || m.width == 1) {
            std::memcpy(p, rec + m.off, m.width);
            continue;
        }
        uint32_t u;
        if (m.width == 2) {
            uint16_t v;
            std::memcpy(&v, rec + m.off, 2);
            u = v;
        } else {
            std::memcpy(&u, rec + m.off, 4);
        }
        for (int b = 0; b < m.width; b++) p[b] = static_cast<unsigned char>(u >> (8 * b));
    }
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

void DecodeChar(const unsigned char *img, char_file_data &r) { Decode(UserMembers(), img, Raw(r)); }

void EncodeChar(const char_file_data &r, unsigned char *img) { Encode(UserMembers(), Raw(r), img); }

void DecodeItems(const unsigned char *img, player_save_objects &r) {
    Decode(ItemMembers(), img, Raw(r));
}

void EncodeItems(const player_save_objects &r, unsigned char *img) {
    Encode(ItemMembers(), Raw(r), img);
}

void DecodeBank(const unsigned char *img, bank_info &r) { Decode(BankMembers(), img, Raw(r)); }

void EncodeBank(const bank_info &r, unsigned char *img) { Encode(BankMembers(), Raw(r), img); }
