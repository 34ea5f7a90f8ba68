// qeltool dump: every field of every whole record of one file, as JSON Lines (one
// object a record, nested as the record is) or as CSV with a header row (items: one row
// per slot). Texts come out in UTF-8, codes with their names, bit sets with the names of
// their named bits; bits without a name show only in the number.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/journal.h"
#include "data/names.h"
#include "data/records.h"
#include "tools/tool.h"

namespace {

// One value of a row: a number, a text, no value (a code without a name), or a list of
// names. Keys are paths: "stats.power", "h_t.0"; a numeric part is an array index.
struct Col {
    std::string key;
    enum Kind { NUM, STR, NIL, LIST } kind;
    int64_t num = 0;
    std::string str;
    std::vector<const char *> list;
};

using Row = std::vector<Col>;

void Num(Row &row, const std::string &key, int64_t v) { row.push_back({key, Col::NUM, v, {}, {}}); }

void Text(Row &row, const std::string &key, const char *member, int w) {
    Col c{key, Col::STR, 0, {}, {}};
    Cp437ToUtf8(member, w, c.str);
    row.push_back(c);
}

// A code's name without the blanks the tables carry for the screen; nothing for a code
// outside the table.
void Name(Row &row, const std::string &key, const char *const *table, int n, int code) {
    if (code < 0 || code >= n) {
        row.push_back({key, Col::NIL, 0, {}, {}});
        return;
    }
    std::string s = table[code];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    row.push_back({key, Col::STR, 0, s, {}});
}

void Bits(Row &row, const std::string &key, const BitName *names, int n, int32_t v,
          const char *zero = nullptr) {
    Col c{key, Col::LIST, 0, {}, {}};
    if (v == 0 && zero) c.list.push_back(zero);
    for (int i = 0; i < n; i++)
        if (v & names[i].bit) c.list.push_back(names[i].name);
    row.push_back(c);
}

void Abilities(Row &row, const std::string &p, const char_abilitys &a) {
    Num(row, p + "power", a.power);
    Num(row, p + "know", a.know);
    Num(row, p + "wisdom", a.wisdom);
    Num(row, p + "agility", a.agility);
    Num(row, p + "speed", a.speed);
    Num(row, p + "luck", a.luck);
    Num(row, p + "look", a.look);
}

void UserRow(Row &row, int64_t k, const char_file_data &r) {
    Num(row, "index", k);
    Num(row, "npc_nr", r.npc_nr);
    Text(row, "name", r.name, sizeof r.name);
    Text(row, "title", r.title, sizeof r.title);
    Num(row, "affected", r.affected);
    Abilities(row, "stats.", r.stats);
    Abilities(row, "temp_stats.", r.temp_stats);
    const char_points &d = r.data;
    Num(row, "data.body", d.body);
    Num(row, "data.max_body", d.max_body);
    Num(row, "data.mana", d.mana);
    Num(row, "data.max_mana", d.max_mana);
    Num(row, "data.level", d.level);
    Num(row, "data.class", d.class_);
    Name(row, "data.class_name", class_names, 6, d.class_);
    Num(row, "data.race", d.race);
    Num(row, "data.sex", d.sex);
    Num(row, "data.age", d.age);
    Num(row, "data.gold", d.gold);
    Num(row, "data.exp", d.exp);
    Num(row, "data.armor", d.armor);
    Num(row, "data.hit_roll", d.hit_roll);
    Num(row, "data.dam_roll", d.dam_roll);
    Num(row, "data.weight", d.weight);
    Num(row, "data.height", d.height);
    Num(row, "data.alignment", d.alignment);
    Num(row, "weight_can_carry", r.weight_can_carry);
    Num(row, "weight_carried", r.weight_carried);
    Num(row, "h_t.0", r.h_t[0]);
    Num(row, "h_t.1", r.h_t[1]);
    Num(row, "npc_actbit", r.npc_actbit);
    Num(row, "npc_nmw", r.npc_nmw);
    Num(row, "was_in_room", r.was_in_room);
    Num(row, "in_room", r.in_room);
    Num(row, "position", r.position);
    Num(row, "normal_pos", r.normal_pos);
    Text(row, "last_on", r.last_on, sizeof r.last_on);
    Num(row, "kickum", r.kickum);
}

void SlotRow(Row &row, const std::string &p, const obj_file_data &o) {
    Num(row, p + "item_nr", o.item_nr);
    Text(row, p + "name", o.name, sizeof o.name);
    Num(row, p + "affect_bit", o.affect_bit);
    Bits(row, p + "affect_bit_names", affect_bits, 13, o.affect_bit);
    Num(row, p + "spec_flag", o.spec_flag);
    Bits(row, p + "spec_flag_names", special_bits, 12, o.spec_flag);
    Num(row, p + "obj_type", o.obj_type);
    Name(row, p + "obj_type_name", item_types, 24, o.obj_type);
    for (int n = 0; n < 4; n++) Num(row, p + "values." + std::to_string(n), o.values[n]);
    Num(row, p + "weight", o.weight);
    Num(row, p + "wear_flag", o.wear_flag);
    Bits(row, p + "wear_flag_names", wear_bits, 16, o.wear_flag, "Non-Wearable");
    Num(row, p + "cost", o.cost);
    Num(row, p + "worn_out", o.worn_out);
    for (int a = 0; a < 2; a++) {
        std::string q = p + "affects." + std::to_string(a) + ".";
        Num(row, q + "apply", o.affects[a].apply);
        Name(row, q + "apply_name", apply_type, 19, o.affects[a].apply);
        Num(row, q + "modifier", o.affects[a].modifier);
    }
}

void BankRow(Row &row, int64_t k, const bank_info &b) {
    Num(row, "index", k);
    Num(row, "balance", b.balance);
    Num(row, "loan", b.loan);
    Num(row, "life", b.life);
    Num(row, "life_level", b.life_level);
    Num(row, "life_s_level", b.life_s_level);
    Text(row, "combo", b.combo, sizeof b.combo);
    Text(row, "date", b.date, sizeof b.date);
}

void JsonString(std::string &out, const std::string &s) { JsonQuote(out, s); }

void JsonValue(std::string &out, const Col &c) {
    switch (c.kind) {
        case Col::NUM: out += std::to_string(c.num); break;
        case Col::STR: JsonString(out, c.str); break;
        case Col::NIL: out += "null"; break;
        case Col::LIST:
            out += '[';
            for (size_t i = 0; i < c.list.size(); i++) {
                if (i) out += ',';
                JsonString(out, c.list[i]);
            }
            out += ']';
            break;
    }
}

std::vector<std::string> Split(const std::string &key) {
    std::vector<std::string> parts;
    size_t i = 0;
    for (;;) {
        size_t j = key.find('.', i);
        parts.push_back(key.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) return parts;
        i = j + 1;
    }
}

bool IsIndex(const std::string &part) { return !part.empty() && part[0] >= '0' && part[0] <= '9'; }

// One JSON object per row: the dotted keys become nested objects, numeric parts arrays.
void JsonLine(std::string &out, const Row &row) {
    struct Level {
        std::string name;
        bool array;
        bool first;
    };
    std::vector<Level> open = {{"", false, true}};
    out += '{';
    auto item = [&](Level &lv, const std::string &name) {
        if (!lv.first) out += ',';
        lv.first = false;
        if (!lv.array) {
            JsonString(out, name);
            out += ':';
        }
    };
    for (const Col &c : row) {
        std::vector<std::string> parts = Split(c.key);
        size_t common = 0;
        while (common + 1 < open.size() && common + 1 < parts.size() &&
               open[common + 1].name == parts[common])
            common++;
        while (open.size() > common + 1) {
            out += open.back().array ? ']' : '}';
            open.pop_back();
        }
        for (size_t i = common; i + 1 < parts.size(); i++) {
            item(open.back(), parts[i]);
            bool array = IsIndex(parts[i + 1]);
            out += array ? '[' : '{';
            open.push_back({parts[i], array, true});
        }
        item(open.back(), parts.back());
        JsonValue(out, c);
    }
    while (open.size() > 1) {
        out += open.back().array ? ']' : '}';
        open.pop_back();
    }
    out += "}\n";
}

// A CSV column name: "values.2" becomes "values[2]".
std::string CsvName(const std::string &key) {
    std::vector<std::string> parts = Split(key);
    std::string s;
    for (const std::string &p : parts) {
        if (IsIndex(p)) {
            s += "[" + p + "]";
        } else {
            if (!s.empty()) s += '.';
            s += p;
        }
    }
    return s;
}

void CsvField(std::string &out, const std::string &s) {
    bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                 (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void CsvLine(std::string &out, const Row &row, bool header) {
    for (size_t i = 0; i < row.size(); i++) {
        if (i) out += ',';
        const Col &c = row[i];
        if (header) {
            CsvField(out, CsvName(c.key));
            continue;
        }
        switch (c.kind) {
            case Col::NUM: out += std::to_string(c.num); break;
            case Col::STR: CsvField(out, c.str); break;
            case Col::NIL: break;
            case Col::LIST: {
                std::string s;
                for (size_t j = 0; j < c.list.size(); j++) {
                    if (j) s += '|';
                    s += c.list[j];
                }
                CsvField(out, s);
                break;
            }
        }
    }
    out += "\r\n";
}

struct Printer {
    bool csv;
    bool header_done = false;
    std::string out;
    bool failed = false;

    void Emit(const Row &row) {
        if (csv) {
            if (!header_done) CsvLine(out, row, true);
            header_done = true;
            CsvLine(out, row, false);
        } else {
            JsonLine(out, row);
        }
        if (out.size() > (1 << 20)) Flush();
    }
    void Flush() {
        if (!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
            failed = true;
        out.clear();
    }
};

std::string Shown(const DbFile &f, const char *game, const char *dir) {
    std::string p =
        f.path[0] ? f.path : (dir && *dir ? std::string(dir) + "/" : std::string()) + game;
    for (char &c : p)
        if (c == '\\') c = '/';
    if (p.rfind("./", 0) == 0) p.erase(0, 2);
    return p;
}

}  // namespace

int DumpFile(DumpWhat what, const char *dir, bool csv) {
    const char *game = what == DUMP_USERS   ? USERS_FILE
                       : what == DUMP_ITEMS ? ITEMS_FILE
                                            : BANK_FILE;
    int64_t size = what == DUMP_USERS   ? sizeof(char_file_data)
                   : what == DUMP_ITEMS ? sizeof(player_save_objects)
                                        : sizeof(bank_info);
    DbFile f;
    int rc = DbOpenReadOnly(f, game, size, dir);
    std::string file = Shown(f, game, dir);
    int64_t count = 0;
    if (rc == DB_OK) rc = DbCount(f, count);
    if (rc != DB_OK) {
        std::fprintf(stderr, "qeltool: dump: %s: %s\n", file.c_str(), DbMessage(rc, f.err));
        DbClose(f);
        return EXIT_TROUBLE;
    }
    Printer pr;
    pr.csv = csv;
    constexpr int64_t chunk = 1024;
    std::vector<unsigned char> buf(static_cast<size_t>(chunk * size));
    Row row;
    for (int64_t k = 0; k < count;) {
        int64_t got = 0;
        rc = DbReadRange(f, k, chunk, buf.data(), got);
        for (int64_t i = 0; i < got; i++) {
            const unsigned char *img = buf.data() + i * size;
            row.clear();
            if (what == DUMP_USERS) {
                char_file_data r;
                DecodeChar(img, r);
                UserRow(row, k + i, r);
                pr.Emit(row);
            } else if (what == DUMP_BANK) {
                bank_info b;
                DecodeBank(img, b);
                BankRow(row, k + i, b);
                pr.Emit(row);
            } else {
                player_save_objects p;
                DecodeItems(img, p);
                if (csv) {
                    for (int s = 0; s < OBJ_SLOTS; s++) {
                        row.clear();
                        Num(row, "index", k + i);
                        Text(row, "owner", p.name, sizeof p.name);
                        Num(row, "slot", s);
                        SlotRow(row, "", p.so[s]);
                        pr.Emit(row);
                    }
                } else {
                    Num(row, "index", k + i);
                    Text(row, "name", p.name, sizeof p.name);
                    for (int s = 0; s < OBJ_SLOTS; s++)
                        SlotRow(row, "so." + std::to_string(s) + ".", p.so[s]);
                    pr.Emit(row);
                }
            }
        }
        k += got;
        if (rc != DB_OK || got == 0) {
            pr.Flush();
            std::fprintf(stderr, "qeltool: dump: %s: %s\n", file.c_str(),
                         DbMessage(rc != DB_OK ? rc : DB_SHORT_READ, f.err));
            DbClose(f);
            return EXIT_TROUBLE;
        }
    }
    struct stat st;
    if (::fstat(f.fd, &st) == 0 && st.st_size > count * size)
        std::fprintf(stderr,
                     "qeltool: dump: %s: the partial record at the end (%" PRId64
                     " bytes) is not shown\n",
                     file.c_str(), static_cast<int64_t>(st.st_size) - count * size);
    DbClose(f);
    pr.Flush();
    if (pr.failed || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "qeltool: dump: cannot write the output\n");
        return EXIT_TROUBLE;
    }
    return EXIT_DONE;
}
