// Record codecs, read off the member tables: a record's image is its members in file
// order with no gaps, each number little-endian, and the packed structs lay their members
// out at the same offsets (checked in records.h), so each member is turned between its
// image and its host integer where it stands. A member's width is written once, on its row;
// the codec reads the rows once, into runs of members of one width.
#include <cstring>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/records.h"

namespace {

// Members of one width that follow each other, from the member table: bytes (texts and
// one-byte numbers) are copied as a run, wider numbers turned one by one.
struct Run {
    uint32_t off, bytes;
    uint8_t width;  // 1, 2 or 4
};

std::vector<Run> RunsOf(const MemberTable &t) {
    std::vector<Run> runs;
    for (const Member &m : t.members) {
        const uint8_t w = m.kind == MEMBER_TEXT ? 1 : m.width;
        if (!runs.empty() && runs.back().width == w && runs.back().off + runs.back().bytes == m.off)
            runs.back().bytes += m.width;
        else
            runs.push_back({m.off, m.width, w});
    }
    return runs;
}

// The runs of the table that table() returns, made once.
template <const MemberTable &(*table)()>
const std::vector<Run> &RunsOf() {
    static const std::vector<Run> runs = RunsOf(table());
    return runs;
}

// Turns the little-endian image into host integers at the same offsets in rec.
void Decode(const std::vector<Run> &runs, const unsigned char *img, unsigned char *rec) {
    for (const Run &r : runs) {
        const unsigned char *p = img + r.off, *end = p + r.bytes;
        unsigned char *q = rec + r.off;
        if (r.width == 1) {
            std::memcpy(q, p, r.bytes);
        } else if (r.width == 2) {
            for (; p < end; p += 2, q += 2) {
                const uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
                std::memcpy(q, &v, 2);
            }
        } else {
            for (; p < end; p += 4, q += 4) {
                const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                   static_cast<uint32_t>(p[2]) << 16 |
                                   static_cast<uint32_t>(p[3]) << 24;
                std::memcpy(q, &v, 4);
            }
        }
    }
}

// Turns the host integers of rec into their little-endian image.
void Encode(const std::vector<Run> &runs, const unsigned char *rec, unsigned char *img) {
    for (const Run &r : runs) {
        const unsigned char *q = rec + r.off, *end = q + r.bytes;
        unsigned char *p = img + r.off;
        if (r.width == 1) {
            std::memcpy(p, q, r.bytes);
            continue;
        }
        for (; q < end; q += r.width, p += r.width) {
            uint32_t u;
            if (r.width == 2) {
                uint16_t v;
                std::memcpy(&v, q, 2);
                u = v;
            } else {
                std::memcpy(&u, q, 4);
            }
            for (int b = 0; b < r.width; b++) p[b] = static_cast<unsigned char>(u >> (8 * b));
        }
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

void DecodeChar(const unsigned char *img, char_file_data &r) {
    Decode(RunsOf<UserMembers>(), img, Raw(r));
}

void EncodeChar(const char_file_data &r, unsigned char *img) {
    Encode(RunsOf<UserMembers>(), Raw(r), img);
}

void DecodeItems(const unsigned char *img, player_save_objects &r) {
    Decode(RunsOf<ItemMembers>(), img, Raw(r));
}

void EncodeItems(const player_save_objects &r, unsigned char *img) {
    Encode(RunsOf<ItemMembers>(), Raw(r), img);
}

void DecodeBank(const unsigned char *img, bank_info &r) {
    Decode(RunsOf<BankMembers>(), img, Raw(r));
}

void EncodeBank(const bank_info &r, unsigned char *img) {
    Encode(RunsOf<BankMembers>(), Raw(r), img);
}
