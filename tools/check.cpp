// qeltool check: reads the three files read-only and reports, one line each, what the
// editor would trip over: partial records, npc_nr not matching the index, texts without
// their NUL, codes outside the name tables, players without a bank account.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/records.h"
#include "tools/tool.h"

namespace {

struct Checker {
    const char *dir;
    int64_t found = 0;
    bool trouble = false;

    // The path to show for a file: as opened, or as it was looked for.
    std::string Shown(const DbFile &f, const char *game) const {
        std::string p =
            f.path[0] ? f.path : (dir && *dir ? std::string(dir) + "/" : std::string()) + game;
        for (char &c : p)
            if (c == '\\') c = '/';
        if (p.rfind("./", 0) == 0) p.erase(0, 2);
        return p;
    }

    void Report(const std::string &file, int64_t k, int slot, const std::string &what) {
        found++;
        if (slot >= 0)
            std::printf("%s: record %" PRId64 " slot %d: %s\n", file.c_str(), k, slot,
                        what.c_str());
        else
            std::printf("%s: record %" PRId64 ": %s\n", file.c_str(), k, what.c_str());
    }

    void Cannot(const std::string &file, int code, int err) {
        trouble = true;
        std::fprintf(stderr, "qeltool: check: %s: %s\n", file.c_str(), DbMessage(code, err));
    }

    static bool HasNul(const char *t, size_t w) { return std::memchr(t, 0, w) != nullptr; }

    static std::string Fmt(const char *fmt, int64_t a, int64_t b = 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, fmt, a, b);
        return buf;
    }

    // Walks every whole record of one file, calling each(file, k, image); returns the
    // number of whole records, or -1 when the file cannot be read; file receives the
    // name to show.
    template <class Each>
    int64_t Walk(const char *game, int64_t size, Each each, std::string &file) {
        DbFile f;
        int rc = DbOpenReadOnly(f, game, size, dir);
        file = Shown(f, game);
        if (rc != DB_OK) {
            Cannot(file, rc, f.err);
            return -1;
        }
        int64_t count = 0;
        rc = DbCount(f, count);
        if (rc != DB_OK) {
            Cannot(file, rc, f.err);
            DbClose(f);
            return -1;
        }
        constexpr int64_t chunk = 4096;
        std::vector<unsigned char> buf(static_cast<size_t>(chunk * size));
        for (int64_t k = 0; k < count;) {
            int64_t got = 0;
            rc = DbReadRange(f, k, chunk, buf.data(), got);
            for (int64_t i = 0; i < got; i++) each(file, k + i, buf.data() + i * size);
            k += got;
            if (rc != DB_OK || got == 0) {
                Cannot(file, rc != DB_OK ? rc : DB_SHORT_READ, f.err);
                DbClose(f);
                return -1;
            }
        }
        int64_t rest = FileLength(f) - count * size;
        if (rest > 0)
            Report(file, count, -1,
                   Fmt("partial record of %" PRId64 " bytes at the end: the length is not a "
                       "whole number of %" PRId64 "-byte records",
                       rest, size));
        DbClose(f);
        return count;
    }

    static int64_t FileLength(const DbFile &f) {
        struct stat st;
        return ::fstat(f.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    }
};

void CheckText(Checker &c, const std::string &file, int64_t k, int slot, const char *name,
               const char *t, size_t w) {
    if (!Checker::HasNul(t, w))
        c.Report(file, k, slot,
                 std::string(name) + " has no NUL within its " + std::to_string(w) + " bytes");
}

}  // namespace

int CheckFiles(const char *dir) {
    Checker c{dir};
    std::string users_file, items_file, bank_file;
    int64_t players = c.Walk(
        USERS_FILE, sizeof(char_file_data),
        [&](const std::string &file, int64_t k, const unsigned char *img) {
            char_file_data r;
            DecodeChar(img, r);
            // Past index 32767 the 16-bit npc_nr cannot hold the index; say so, as the
            // editor's write-back position comes from it.
            std::string why = k > INT16_MAX ? " (16 bits cannot hold the index)" : "";
            if (r.npc_nr < 0)
                c.Report(file, k, -1,
                         Checker::Fmt("npc_nr %" PRId64 " is negative", r.npc_nr) + why);
            else if (r.npc_nr != k)
                c.Report(
                    file, k, -1,
                    Checker::Fmt("npc_nr %" PRId64 " differs from the record's index", r.npc_nr) +
                        why);
            CheckText(c, file, k, -1, "name", r.name, sizeof r.name);
            CheckText(c, file, k, -1, "title", r.title, sizeof r.title);
            if (r.data.class_ < 0 || r.data.class_ > 5)
                c.Report(file, k, -1,
                         Checker::Fmt("class code %" PRId64 " is outside the class table (0-5)",
                                      r.data.class_));
        },
        users_file);
    c.Walk(
        ITEMS_FILE, sizeof(player_save_objects),
        [&](const std::string &file, int64_t k, const unsigned char *img) {
            player_save_objects r;
            DecodeItems(img, r);
            CheckText(c, file, k, -1, "owner name", r.name, sizeof r.name);
            for (int s = 0; s < OBJ_SLOTS; s++) {
                const obj_file_data &o = r.so[s];
                CheckText(c, file, k, s, "name", o.name, sizeof o.name);
                if (o.obj_type < 0 || o.obj_type > 23)
                    c.Report(file, k, s,
                             Checker::Fmt("object type %" PRId64
                                          " is outside the object type table (0-23)",
                                          o.obj_type));
                for (int a = 0; a < 2; a++) {
                    int apply = o.affects[a].apply;
                    if (apply < 0 || apply > 18)
                        c.Report(file, k, s,
                                 Checker::Fmt("apply code %" PRId64 " of affects[%" PRId64
                                              "] is outside the apply table (0-18)",
                                              apply, a));
                }
            }
        },
        items_file);
    int64_t accounts = c.Walk(
        BANK_FILE, sizeof(bank_info), [](const std::string &, int64_t, const unsigned char *) {},
        bank_file);
    if (players >= 0 && accounts >= 0 && accounts < players)
        c.Report(bank_file, accounts, -1,
                 Checker::Fmt("missing: the bank file has %" PRId64
                              " accounts, fewer than the %" PRId64 " players of the player file",
                              accounts, players));
    if (c.trouble) return EXIT_TROUBLE;
    if (c.found) {
        std::fprintf(stderr, "qeltool: check: %" PRId64 " inconsistenc%s found\n", c.found,
                     c.found == 1 ? "y" : "ies");
        return EXIT_FOUND;
    }
    return EXIT_DONE;
}
