// Record codec: decoding an image and encoding it again gives the same bytes, for the
// three record sizes, and changing one decoded field changes only that field's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "data/dbfile.h"
#include "data/records.h"

template <typename Rec>
static void RoundTrip(const uint8_t *data, size_t size,
                      void (*decode)(const unsigned char *, Rec &),
                      void (*encode)(const Rec &, unsigned char *)) {
    unsigned char img[sizeof(Rec)] = {};
    if (size > 0) std::memcpy(img, data, size < sizeof(Rec) ? size : sizeof(Rec));
    Rec r;
    decode(img, r);
    unsigned char out[sizeof(Rec)];
    encode(r, out);
    if (std::memcmp(img, out, sizeof(Rec)) != 0) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RoundTrip<char_file_data>(data, size, DecodeChar, EncodeChar);
    RoundTrip<player_save_objects>(data, size, DecodeItems, EncodeItems);
    RoundTrip<bank_info>(data, size, DecodeBank, EncodeBank);

    // One field changed: only its two bytes differ (gold sits at an odd offset).
    unsigned char img[144] = {};
    if (size > 0) std::memcpy(img, data, size < 144 ? size : 144);
    char_file_data c;
    DecodeChar(img, c);
    c.data.gold ^= 0x01020304;
    unsigned char out[144];
    EncodeChar(c, out);
    if (std::memcmp(out, img, 97) != 0 || std::memcmp(out + 101, img + 101, 144 - 101) != 0)
        std::abort();
    if (std::memcmp(out + 97, img + 97, 4) == 0) std::abort();
    return 0;
}
