// qeltool check: reads the file of every kind read-only and reports, one line each, what
// the editor would trip over: partial records, npc_nr not matching the index, texts
// without their NUL, codes outside the name tables, players without a bank account. What
// is looked at in each kind's records is the kind's own (its entry in the kinds table);
// the members come from the member tables, and only they are read from each record image.
#include "tools/check.h"

#include <sys/stat.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "tools/kinds.h"
#include "tools/output.h"
#include "tools/pieces.h"
#include "tools/tool.h"

namespace {

// True when the w bytes at p hold a NUL.
inline bool HasNul(const unsigned char *p, size_t w) { return std::memchr(p, 0, w) != nullptr; }

}  // namespace

// The report lines of a run of records, kept apart so that runs checked at the same time
// print in file order.
struct CheckFindings {
    std::string text;
    int64_t found = 0;

    void Put(const char *s) { text.append(s); }
    void Num(int64_t v) {
        char b[24];
        text.append(b, static_cast<size_t>(std::to_chars(b, b + sizeof b, v).ptr - b));
    }
    // Starts the line of one finding: "<file>: record K[ slot S]: ".
    void Begin(const std::string &file, int64_t k, int slot) {
        found++;
        text.append(file);
        Put(": record ");
        Num(k);
        if (slot >= 0) {
            Put(" slot ");
            Num(slot);
        }
        Put(": ");
    }
    void Report(const std::string &file, int64_t k, int slot, const char *what,
                const char *what2 = "") {
        Begin(file, k, slot);
        Put(what);
        Put(what2);
        Put("\n");
    }
    void Text(const std::string &file, int64_t k, int slot, const char *label, const Member &m,
              const unsigned char *img) {
        if (HasNul(img + m.off, m.width)) return;
        Begin(file, k, slot);
        Put(label);
        Put(" has no NUL within its ");
        Num(m.width);
        Put(" bytes\n");
    }
    // A code member outside its name table: "<what> N<more> is outside the <table> (0-M)".
    void Code(const std::string &file, int64_t k, int slot, const Member &m,
              const unsigned char *img, const char *what, const char *more, const char *table) {
        const int64_t v = MemberGet(m, img);
        if (v >= 0 && v < m.ncodes) return;
        Begin(file, k, slot);
        Put(what);
        Put(" ");
        Num(v);
        Put(more);
        Put(" is outside the ");
        Put(table);
        Put(" (0-");
        Num(m.ncodes - 1);
        Put(")\n");
    }
};

namespace {

struct Checker {
    const char *dir;
    int64_t found = 0;
    bool trouble = false;
    OutBuf out{1, 1 << 16};

    // Prints the findings and empties them.
    void Take(CheckFindings &f) {
        out.Put(f.text);
        found += f.found;
        f.text.clear();
        f.found = 0;
    }

    void Cannot(const std::string &file, int code, int err) {
        trouble = true;
        out.Flush();
        std::fprintf(stderr, "qeltool: check: %s: %s\n", file.c_str(), DbMessage(code, err));
    }

    // Walks every whole record of one file, calling each(k, image, findings); returns the
    // number of whole records, or -1 when the file cannot be read; file receives the name
    // to show. A large file is walked in runs of records, several at the same time
    // (tools/pieces.h); their findings print in file order.
    int64_t Walk(const MemberTable &t, const RecordCheck &each, std::string &file) {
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
        // About 1 MiB a run, read in pieces of 256 KiB, so that a piece is still in the
        // cache when it is checked; the runs' findings print in file order.
        const FilePlan plan = PlanRuns(count, size, {1 << 20, 1 << 20, 256 << 10});
        std::vector<CheckFindings> runs(static_cast<size_t>(plan.runs));
        int err = 0;
        rc = WalkFile(
            f, count, plan,
            [&](int run, int64_t first, const unsigned char *recs, int64_t n) {
                CheckFindings &into = runs[static_cast<size_t>(run)];
                if (each)
                    for (int64_t i = 0; i < n; i++) each(first + i, recs + i * size, into);
            },
            [&](int run) { Take(runs[static_cast<size_t>(run)]); }, err);
        if (rc != DB_OK) {
            Cannot(file, rc, err);
            DbClose(f);
            return -1;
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
            CheckFindings end;
            end.Report(file, count, -1, buf2);
            Take(end);
        }
        DbClose(f);
        return count;
    }
};

const Member &M(const MemberTable &t, const char *name) { return *FindMember(t, name); }

// What a number member holds when v is stored in it: v's low bits, read back as the
// member reads them (sign-extended when signed).
int64_t Held(const Member &m, int64_t v) {
    const int bits = 8 * m.width;
    if (bits >= 64) return v;
    const uint64_t u = static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1);
    const uint64_t top = uint64_t{1} << (bits - 1);
    return m.is_signed && (u & top) ? static_cast<int64_t>(u) - static_cast<int64_t>(top << 1)
                                    : static_cast<int64_t>(u);
}

}  // namespace

RecordCheck CheckUsers(const std::string &file) {
    const MemberTable &ut = UserMembers();
    const Member &npc_nr = M(ut, "npc_nr"), &name = M(ut, "name"), &title = M(ut, "title");
    const Member &cls = M(ut, "data.class");
    return [&npc_nr, &name, &title, &cls, &file](int64_t k, const unsigned char *img,
                                                 CheckFindings &f) {
        // The game stores a record's index in npc_nr as far as its bits reach: past
        // index 32767 the 16-bit member holds the low 16 bits, which is sound.
        const int64_t nr = MemberGet(npc_nr, img);
        const int64_t held = Held(npc_nr, k);
        if (nr != held) {
            f.Begin(file, k, -1);
            f.Put("npc_nr ");
            f.Num(nr);
            if (held == k) {
                f.Put(nr < 0 ? " is negative\n" : " differs from the record's index\n");
            } else {
                f.Put(" differs from the record's index, whose low ");
                f.Num(8 * npc_nr.width);
                f.Put(" bits are ");
                f.Num(held);
                f.Put("\n");
            }
        }
        f.Text(file, k, -1, "name", name, img);
        f.Text(file, k, -1, "title", title, img);
        f.Code(file, k, -1, cls, img, "class code", "", "class table");
    };
}

RecordCheck CheckItems(const std::string &file) {
    const MemberTable &it = ItemMembers(), &st = SlotMembers();
    const Member &owner = M(it, "name"), &slot_name = M(st, "name"), &type = M(st, "obj_type");
    const Member *apply[2] = {&M(st, "affects.0.apply"), &M(st, "affects.1.apply")};
    bool byte_codes = true;
    for (const Member *m : {&type, apply[0], apply[1]})
        if (m->width != 1 || !m->is_signed || m->ncodes > 128) byte_codes = false;
    // A one-byte signed code holds a code of its table when its byte, read unsigned, is
    // below the table's size (negative codes read as 128 and more).
    const uint32_t type_off = type.off, apply0_off = apply[0]->off, apply1_off = apply[1]->off;
    const unsigned type_n = static_cast<unsigned>(type.ncodes);
    const unsigned apply_n = apply[0]->ncodes == apply[1]->ncodes
                                 ? static_cast<unsigned>(apply[0]->ncodes)
                                 : 0;  // tables differ: every slot takes the long way
    const uint32_t name_off = slot_name.off;
    const size_t name_w = slot_name.width;
    return [=, &file](int64_t k, const unsigned char *img, CheckFindings &f) {
        f.Text(file, k, -1, "owner name", owner, img);
        for (int s = 0; s < OBJ_SLOTS; s++) {
            const unsigned char *o = SlotImage(img, s);
            // Most slots are sound: tested on the few bytes that say so, and only a slot
            // that fails is looked at member by member for its report lines.
            if (byte_codes && o[type_off] < type_n && o[apply0_off] < apply_n &&
                o[apply1_off] < apply_n && HasNul(o + name_off, name_w))
                continue;
            f.Text(file, k, s, "name", slot_name, o);
            f.Code(file, k, s, type, o, "object type", "", "object type table");
            f.Code(file, k, s, *apply[0], o, "apply code", " of affects[0]", "apply table");
            f.Code(file, k, s, *apply[1], o, "apply code", " of affects[1]", "apply table");
        }
    };
}

int CheckFiles(const char *dir, const KindTable &kinds) {
    Checker c{dir};
    // Each kind's file in the table's order, with its count of whole records (-1: unread)
    // and the name it is shown by.
    std::vector<int64_t> counts;
    std::vector<std::string> files(kinds.size());
    for (size_t i = 0; i < kinds.size(); i++) {
        const ToolKind &k = kinds[i];
        const RecordCheck each = k.extras.check ? k.extras.check(files[i]) : RecordCheck();
        counts.push_back(c.Walk(*k.members, each, files[i]));
    }
    for (size_t i = 0; i < kinds.size(); i++) {
        const KindExtras &x = kinds[i].extras;
        if (!x.one_each_of) continue;
        const ToolKind *of = KindByWord(x.one_each_of, kinds);
        const int64_t has = counts[i],
                      needs = of ? counts[static_cast<size_t>(of - kinds.data())] : -1;
        if (has < 0 || needs < 0 || has >= needs) continue;
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "missing: the %s has %" PRId64 " %s, fewer than the %" PRId64 " %s of the %s",
                      x.file, has, x.records, needs, of->extras.records, of->extras.file);
        CheckFindings missing;
        missing.Report(files[i], has, -1, buf);
        c.Take(missing);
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
