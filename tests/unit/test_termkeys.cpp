// The key decoder with the key strings of terminal database entries added: every key
// string of every installed terminal type decodes to its key, the fixed table's sequences
// keep decoding as before on the common types, and Esc, Alt and pastes still work.
#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "screen/keydec.h"
#include "screen/term.h"

namespace {

// The keys bytes give, each byte arriving at time 0, settled after the delay.
std::vector<int> DecodeWith(const KeyDecString *keys, int n, const std::string &bytes) {
    KeyDec d;
    KeyDecInit(d, 50, true);
    for (int i = 0; i < n; i++) {
        const std::string seq(reinterpret_cast<const char *>(keys[i].seq),
                              static_cast<size_t>(keys[i].len));
        KeyDecAddString(d, seq.c_str(), keys[i].key);
    }
    KeyOut out{};
    std::vector<int> got;
    for (unsigned char b : bytes) {
        KeyDecFeed(d, b, 0, out);
        got.insert(got.end(), out.key, out.key + out.n);
        out.n = 0;
    }
    KeyDecTick(d, 100, out);
    got.insert(got.end(), out.key, out.key + out.n);
    return got;
}

std::string Seq(const KeyDecString &k) {
    return std::string(reinterpret_cast<const char *>(k.seq), static_cast<size_t>(k.len));
}

std::string Shown(const std::string &s) {
    std::string o;
    char buf[8];
    for (unsigned char c : s) {
        if (c == 0x1B) {
            o += "\\E";
        } else if (c < 0x20 || c >= 0x7F) {
            snprintf(buf, sizeof buf, "\\x%02X", c);
            o += buf;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o;
}

// The names of the installed terminal types.
std::vector<std::string> InstalledTypes() {
    std::set<std::string> names;
    for (const char *root : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
        DIR *top = opendir(root);
        if (top == nullptr) continue;
        while (dirent *e = readdir(top)) {
            if (e->d_name[0] == '.') continue;
            const std::string sub = std::string(root) + "/" + e->d_name;
            DIR *dir = opendir(sub.c_str());
            if (dir == nullptr) continue;
            while (dirent *f = readdir(dir))
                if (f->d_name[0] != '.') names.insert(f->d_name);
            closedir(dir);
        }
        closedir(top);
    }
    return {names.begin(), names.end()};
}

}  // namespace

TEST(TermKeys, EveryInstalledTerminalsKeyStringsDecodeToTheirKeys) {
    const auto types = InstalledTypes();
    int entries = 0;
    std::string wrong;
    int nwrong = 0;
    for (const std::string &type : types) {
        KeyDecString keys[KEYDEC_MAX_STRINGS];
        const int n = TermEntryKeys(type.c_str(), keys, KEYDEC_MAX_STRINGS);
        if (n < 0) continue;  // unknown here, or no cursor addressing
        entries++;
        for (int i = 0; i < n; i++) {
            const std::string s = Seq(keys[i]);
            const auto first = static_cast<unsigned char>(s[0]);
            if (first >= 0x20 && first < 0x7F) continue;  // never taken: it would be typing
            // Where two keys of one entry send the same string, the first keeps it.
            int want = keys[i].key;
            for (int j = 0; j < i; j++)
                if (Seq(keys[j]) == s) {
                    want = keys[j].key;
                    break;
                }
            const auto got = DecodeWith(keys, n, s);
            if (got.size() == 1 && got[0] == want) continue;
            if (++nwrong <= 20) {
                char buf[160];
                snprintf(buf, sizeof buf, "%s: %s gives %zu keys (%04X), wants %04X\n",
                         type.c_str(), Shown(s).c_str(), got.size(), got.empty() ? 0 : got[0],
                         want);
                wrong += buf;
            }
        }
    }
    // ncurses-term installs well over a thousand types; a handful means it is missing.
    EXPECT_GT(entries, 500) << "terminal types with cursor addressing found";
    EXPECT_EQ(nwrong, 0) << wrong;
}

TEST(TermKeys, CommonTypesKeepTheFixedTable) {
    // What the terminals of these types send in either keypad mode, and its key as the
    // fixed table alone gives it.
    const char *sequences[] = {
        "\x1b[A",  "\x1b[B",   "\x1b[C",    "\x1b[D",    "\x1bOA",   "\x1bOB",   "\x1bOC",
        "\x1bOD",  "\x1b[H",   "\x1b[F",    "\x1bOH",    "\x1bOF",   "\x1b[1~",  "\x1b[4~",
        "\x1b[2~", "\x1b[3~",  "\x1b[5~",   "\x1b[6~",   "\x1bOP",   "\x1bOQ",   "\x1bOR",
        "\x1bOS",  "\x1b[15~", "\x1b[17~",  "\x1b[18~",  "\x1b[19~", "\x1b[20~", "\x1b[21~",
        "\x1b[[A", "\x1b[[E",  "\x1b[1;5A", "\x1b[1;2B", "\x1b[Z",   "\x7f",     "\x08",
        "\r",      "\x1bOM",   "\x1b[11~",  "\x1b[7~",   "\x1b[8~",  "q",        "\x1b",
    };
    for (const char *type :
         {"xterm-256color", "xterm", "screen", "screen-256color", "tmux-256color", "linux", "vt220",
          "rxvt-unicode-256color", "putty", "konsole", "gnome"}) {
        KeyDecString keys[KEYDEC_MAX_STRINGS];
        const int n = TermEntryKeys(type, keys, KEYDEC_MAX_STRINGS);
        ASSERT_GE(n, 0) << type;
        for (const char *s : sequences) {
            bool own = false;  // the entry's own string: that one wins
            for (int i = 0; i < n; i++) own = own || Seq(keys[i]) == s;
            if (own) continue;
            EXPECT_EQ(DecodeWith(keys, n, s), DecodeWith(nullptr, 0, s)) << type << " " << Shown(s);
        }
    }
}

TEST(TermKeys, EntryStringsBeforeTheFixedTableAndTypingUntouched) {
    struct Case {
        const char *type;
        const char *name;
        std::string bytes;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"vt100", "F5 (the fixed table: keypad 4)", "\x1bOt", {0x3F00}},
        {"vt100", "F10 (the fixed table: keypad 8)", "\x1bOx", {0x4400}},
        {"cons25", "PgDn", "\x1b[G", {0x5100}},
        {"cons25", "F1 (the fixed table: a mouse report)", "\x1b[M", {0x3B00}},
        {"cons25", "Delete (the fixed table: Backspace)", "\x7f", {0x5300}},
        {"cons25", "Up of the fixed table", "\x1b[A", {0x4800}},
        {"vt100", "a lone Esc", "\x1b", {0x011B}},
        {"vt100", "Esc Esc", "\x1b\x1b", {0x011B, 0x011B}},
        {"vt100", "Alt+X", "\x1bx", {0x2D00}},
        {"cons25", "three keys in one read", "\x1b[G\x1b[Hq", {0x5100, 0x4700, 0x1071}},
        {"cons25", "pasted text stays text", "\x1b[200~\x7f\x1b[201~", {0x0E08 | KEYDEC_PASTED}},
        {"cons25", "typing", "Ok", {0x184F, 0x256B}},
    };
    for (const Case &k : cases) {
        KeyDecString keys[KEYDEC_MAX_STRINGS];
        const int n = TermEntryKeys(k.type, keys, KEYDEC_MAX_STRINGS);
        ASSERT_GT(n, 0) << k.type;
        EXPECT_EQ(DecodeWith(keys, n, k.bytes), k.want) << k.type << ": " << k.name;
    }
}
