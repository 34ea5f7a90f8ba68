// Code page 437 texts as UTF-8, with the glyphs the editor's screen shows for every byte,
// so that a dump reads as the screen does (0x01-0x1F and 0x7F are the screen's symbols).
#include "screen/cp437.h"

#include <cstdint>
#include <string>

#include "tools/tool.h"

void Cp437ToUtf8(const char *member, int w, std::string &out) {
    for (int i = 0; i < w && member[i]; i++) {
        const char32_t u = Cp437ToUnicode(static_cast<unsigned char>(member[i]));
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
}
