// qeltool check: reads the three files read-only and reports, one line each, what the
// editor would trip over: partial records, npc_nr not matching the index, texts without
// their NUL, codes outside the name tables, players without a bank account. The members
// it looks at come from the member tables; only they are read from each record image.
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
    OutBuf out{1, 1 << 16};

    void Report(const std::string &file, int64_t k, int slot, const char *what,
                const char *what2 = "") {
        found++;
        out.Put(file);
        out.Put(": record ", 9);
        out.Num(k);
        if (slot >= 0) {
            out.Put(" slot ", 6);
            out.Num(slot);
        }
        out.Put(": ", 2);
        out.Put(what, std::strlen(what));
        out.Put(what2, std::strlen(what2));
        out.Put("\n", 1);
    }

    void Cannot(const std::string &file, int code, int err) {
        trouble = true;
        out.Flush();
        std::fprintf(stderr, "qeltool: check: %s: %s\n", file.c_str(), DbMessage(code, err));
    }

    // Walks every whole record of one file, calling each(k, image); returns the number of
    // whole records, or -1 when the file cannot be read; file receives the name to show.
    template <class Each>
    int64_t Walk(const MemberTable &t, Each each, std::string &file) {
        const int64_t size = static_cast<int64_t>(t.recsize);
        DbFile f;
        int rc = DbOpenReadOnly(f, t.game_path, size, dir);
        file = ShownPath(f, t.game_path, dir);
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
        // About 256 KiB at a time, so that a chunk is still in the cache when it is read.
        const int64_t chunk = std::max<int64_t>(1, (256 << 10) / size);
        std::vector<unsigned char> buf(static_cast<size_t>(chunk * size));
        for (int64_t k = 0; k < count;) {
            int64_t got = 0;
            rc = DbReadRange(f, k, chunk, buf.data(), got);
            for (int64_t i = 0; i < got; i++) each(k + i, buf.data() + i * size);
            k += got;
            if (rc != DB_OK || got == 0) {
                Cannot(file, rc != DB_OK ? rc : DB_SHORT_READ, f.err);
                DbClose(f);
                return -1;
            }
        }
        struct stat st;
        int64_t rest = ::fstat(f.fd, &st) == 0 ? st.st_size - count * size : 0;
        if (rest > 0) {
            char buf2[160];
            std::snprintf(buf2, sizeof buf2,
                          "partial record of %" PRId64
                          " bytes at the end: the length is not a whole number of %" PRId64
                          "-byte records",
                          rest, size);
            Report(file, count, -1, buf2);
        }
        DbClose(f);
        return count;
    }

    void Text(const std::string &file, int64_t k, int slot, const char *label, const Member &m,
              const unsigned char *img) {
        if (std::memchr(img + m.off, 0, m.width)) return;
        char buf[80];
        std::snprintf(buf, sizeof buf, "%s has no NUL within its %d bytes", label, m.width);
        Report(file, k, slot, buf);
    }

    // A code member outside its name table: "<what> N<more> is outside the <table> (0-M)".
    void Code(const std::string &file, int64_t k, int slot, const Member &m,
              const unsigned char *img, const char *what, const char *more, const char *table) {
        const int64_t v = MemberGet(m, img);
        if (v >= 0 && v < m.ncodes) return;
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s %" PRId64 "%s is outside the %s (0-%d)", what, v, more,
                      table, m.ncodes - 1);
        Report(file, k, slot, buf);
    }
};

const Member &M(const MemberTable &t, const char *name) { return *FindMember(t, name); }

}  // namespace

int CheckFiles(const char *dir) {
    Checker c{dir};
    const MemberTable &ut = UserMembers();
    const Member &npc_nr = M(ut, "npc_nr"), &name = M(ut, "name"), &title = M(ut, "title");
    const Member &cls = M(ut, "data.class");
    std::string users_file, items_file, bank_file;
    int64_t players = c.Walk(
        ut,
        [&](int64_t k, const unsigned char *img) {
            const int64_t nr = MemberGet(npc_nr, img);
            if (nr != k) {
                // Past index 32767 the 16-bit npc_nr cannot hold the index; say so, as the
                // editor's write-back position comes from it.
                const char *why = k > INT16_MAX ? " (16 bits cannot hold the index)" : "";
                char buf[96];
                std::snprintf(buf, sizeof buf,
                              nr < 0 ? "npc_nr %" PRId64 " is negative"
                                     : "npc_nr %" PRId64 " differs from the record's index",
                              nr);
                c.Report(users_file, k, -1, buf, why);
            }
            c.Text(users_file, k, -1, "name", name, img);
            c.Text(users_file, k, -1, "title", title, img);
            c.Code(users_file, k, -1, cls, img, "class code", "", "class table");
        },
        users_file);
    const MemberTable &it = ItemMembers(), &st = SlotMembers();
    const Member &owner = M(it, "name"), &slot_name = M(st, "name"), &type = M(st, "obj_type");
    const Member *apply[2] = {&M(st, "affects.0.apply"), &M(st, "affects.1.apply")};
    c.Walk(
        it,
        [&](int64_t k, const unsigned char *img) {
            c.Text(items_file, k, -1, "owner name", owner, img);
            for (int s = 0; s < OBJ_SLOTS; s++) {
                const unsigned char *o = img + SLOT_BASE + SLOT_SIZE * static_cast<uint32_t>(s);
                c.Text(items_file, k, s, "name", slot_name, o);
                c.Code(items_file, k, s, type, o, "object type", "", "object type table");
                c.Code(items_file, k, s, *apply[0], o, "apply code", " of affects[0]",
                       "apply table");
                c.Code(items_file, k, s, *apply[1], o, "apply code", " of affects[1]",
                       "apply table");
            }
        },
        items_file);
    int64_t accounts = c.Walk(
        BankMembers(), [](int64_t, const unsigned char *) {}, bank_file);
    if (players >= 0 && accounts >= 0 && accounts < players) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "missing: the bank file has %" PRId64 " accounts, fewer than the %" PRId64
                      " players of the player file",
                      accounts, players);
        c.Report(bank_file, accounts, -1, buf);
    }
    c.out.Flush();
    if (c.trouble) return EXIT_TROUBLE;
    if (c.found) {
        std::fprintf(stderr, "qeltool: check: %" PRId64 " inconsistenc%s found\n", c.found,
                     c.found == 1 ? "y" : "ies");
        return EXIT_FOUND;
    }
    return EXIT_DONE;
}
