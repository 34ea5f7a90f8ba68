// The member tables of the three record types, built once from the record layouts.
#include "data/members.h"

#include <cstring>

#include "data/dbfile.h"
#include "data/records.h"

namespace {

struct Builder {
    MemberTable t;
    std::string prefix;
    uint32_t base = 0;

    Member &Add(const char *name, size_t off, size_t width, bool is_signed, MemberKind kind) {
        Member m;
        m.name = prefix + name;
        m.off = static_cast<uint32_t>(base + off);
        m.width = static_cast<uint8_t>(width);
        m.is_signed = is_signed;
        m.kind = kind;
        t.members.push_back(m);
        return t.members.back();
    }
    Member &Num(const char *name, size_t off, size_t width) {
        return Add(name, off, width, true, MEMBER_NUMBER);
    }
    Member &Text(const char *name, size_t off, size_t width) {
        return Add(name, off, width, false, MEMBER_TEXT);
    }
    void Code(const char *name, size_t off, size_t width, const char *const *codes, int n) {
        Member &m = Add(name, off, width, true, MEMBER_CODE);
        m.codes = codes;
        m.ncodes = n;
    }
    void Bits(const char *name, size_t off, size_t width, const BitName *bits, int n,
              const char *zero = nullptr) {
        Member &m = Add(name, off, width, true, MEMBER_BITS);
        m.bits = bits;
        m.nbits = n;
        m.zero_name = zero;
    }
};

// Every number of the records is signed, as the game declares them.
#define NUM(b, name, S, f) b.Num(name, offsetof(S, f), sizeof(S::f))

void Abilities(Builder &b, const char *prefix, size_t at) {
    const std::string keep = b.prefix;
    const uint32_t keep_base = b.base;
    b.prefix += prefix;
    b.base += static_cast<uint32_t>(at);
    NUM(b, "power", char_abilitys, power);
    NUM(b, "know", char_abilitys, know);
    NUM(b, "wisdom", char_abilitys, wisdom);
    NUM(b, "agility", char_abilitys, agility);
    NUM(b, "speed", char_abilitys, speed);
    NUM(b, "luck", char_abilitys, luck);
    NUM(b, "look", char_abilitys, look);
    b.prefix = keep;
    b.base = keep_base;
}

MemberTable BuildUsers() {
    Builder b;
    b.t.type = REC_USERS;
    b.t.recsize = sizeof(char_file_data);
    b.t.game_path = USERS_FILE;
    using C = char_file_data;
    NUM(b, "npc_nr", C, npc_nr).identity = true;
    b.Text("name", offsetof(C, name), sizeof(C::name)).identity = true;
    b.Text("title", offsetof(C, title), sizeof(C::title));
    NUM(b, "affected", C, affected);
    Abilities(b, "stats.", offsetof(C, stats));
    Abilities(b, "temp_stats.", offsetof(C, temp_stats));
    b.prefix = "data.";
    b.base = offsetof(C, data);
    using P = char_points;
    NUM(b, "body", P, body);
    NUM(b, "max_body", P, max_body);
    NUM(b, "mana", P, mana);
    NUM(b, "max_mana", P, max_mana);
    NUM(b, "level", P, level);
    b.Code("class", offsetof(P, class_), sizeof(P::class_), class_names, 6);
    NUM(b, "race", P, race);
    NUM(b, "sex", P, sex);
    NUM(b, "age", P, age);
    NUM(b, "gold", P, gold);
    NUM(b, "exp", P, exp);
    NUM(b, "armor", P, armor);
    NUM(b, "hit_roll", P, hit_roll);
    NUM(b, "dam_roll", P, dam_roll);
    NUM(b, "weight", P, weight);
    NUM(b, "height", P, height);
    NUM(b, "alignment", P, alignment);
    b.prefix.clear();
    b.base = 0;
    NUM(b, "weight_can_carry", C, weight_can_carry);
    NUM(b, "weight_carried", C, weight_carried);
    b.Num("h_t.0", offsetof(C, h_t), sizeof(int16_t));
    b.Num("h_t.1", offsetof(C, h_t) + sizeof(int16_t), sizeof(int16_t));
    NUM(b, "npc_actbit", C, npc_actbit);
    NUM(b, "npc_nmw", C, npc_nmw);
    NUM(b, "was_in_room", C, was_in_room);
    NUM(b, "in_room", C, in_room);
    NUM(b, "position", C, position);
    NUM(b, "normal_pos", C, normal_pos);
    b.Text("last_on", offsetof(C, last_on), sizeof(C::last_on));
    NUM(b, "kickum", C, kickum);
    return b.t;
}

void Slot(Builder &b) {
    using O = obj_file_data;
    NUM(b, "item_nr", O, item_nr);
    b.Text("name", offsetof(O, name), sizeof(O::name));
    b.Bits("affect_bit", offsetof(O, affect_bit), sizeof(O::affect_bit), affect_bits, 13);
    b.Bits("spec_flag", offsetof(O, spec_flag), sizeof(O::spec_flag), special_bits, 12);
    b.Code("obj_type", offsetof(O, obj_type), sizeof(O::obj_type), item_types, 24);
    for (int n = 0; n < 4; n++) {
        const std::string name = "values." + std::to_string(n);
        b.Num(name.c_str(), offsetof(O, values) + 2 * static_cast<size_t>(n), 2);
    }
    NUM(b, "weight", O, weight);
    b.Bits("wear_flag", offsetof(O, wear_flag), sizeof(O::wear_flag), wear_bits, 16,
           "Non-Wearable");
    NUM(b, "cost", O, cost);
    NUM(b, "worn_out", O, worn_out);
    for (int a = 0; a < 2; a++) {
        const size_t at = offsetof(O, affects) + sizeof(affect_type) * static_cast<size_t>(a);
        const std::string p = "affects." + std::to_string(a) + ".";
        b.Code((p + "apply").c_str(), at + offsetof(affect_type, apply), 1, apply_type, 19);
        b.Num((p + "modifier").c_str(), at + offsetof(affect_type, modifier), 2);
    }
}

MemberTable BuildSlot() {
    Builder b;
    b.t.type = REC_ITEMS;
    b.t.recsize = sizeof(obj_file_data);
    b.t.game_path = ITEMS_FILE;
    Slot(b);
    return b.t;
}

MemberTable BuildItems() {
    Builder b;
    b.t.type = REC_ITEMS;
    b.t.recsize = sizeof(player_save_objects);
    b.t.game_path = ITEMS_FILE;
    b.Text("name", offsetof(player_save_objects, name), sizeof(player_save_objects::name))
        .identity = true;
    for (int s = 0; s < OBJ_SLOTS; s++) {
        b.prefix = "so." + std::to_string(s) + ".";
        b.base = static_cast<uint32_t>(offsetof(player_save_objects, so) +
                                       sizeof(obj_file_data) * static_cast<size_t>(s));
        Slot(b);
    }
    return b.t;
}

MemberTable BuildBank() {
    Builder b;
    b.t.type = REC_BANK;
    b.t.recsize = sizeof(bank_info);
    b.t.game_path = BANK_FILE;
    using B = bank_info;
    NUM(b, "balance", B, balance);
    NUM(b, "loan", B, loan);
    NUM(b, "life", B, life);
    NUM(b, "life_level", B, life_level);
    NUM(b, "life_s_level", B, life_s_level);
    b.Text("combo", offsetof(B, combo), sizeof(B::combo));
    b.Text("date", offsetof(B, date), sizeof(B::date));
    return b.t;
}

#undef NUM

}  // namespace

static_assert(sizeof(obj_file_data) == SLOT_SIZE);
static_assert(offsetof(player_save_objects, so) == SLOT_BASE);

const MemberTable &UserMembers() {
    static const MemberTable t = BuildUsers();
    return t;
}

const MemberTable &ItemMembers() {
    static const MemberTable t = BuildItems();
    return t;
}

const MemberTable &BankMembers() {
    static const MemberTable t = BuildBank();
    return t;
}

const MemberTable &SlotMembers() {
    static const MemberTable t = BuildSlot();
    return t;
}

const MemberTable &MembersOf(RecordType t) {
    switch (t) {
        case REC_USERS: return UserMembers();
        case REC_ITEMS: return ItemMembers();
        case REC_BANK: break;
    }
    return BankMembers();
}

const Member *FindMember(const MemberTable &t, const std::string &name) {
    for (const Member &m : t.members)
        if (m.name == name) return &m;
    return nullptr;
}

void MemberSet(const Member &m, unsigned char *img, int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < m.width; i++) {
        img[m.off + static_cast<uint32_t>(i)] = static_cast<unsigned char>(u & 0xFF);
        u >>= 8;
    }
}

int64_t MemberMin(const Member &m) {
    if (!m.is_signed || m.width > 4) return 0;
    return -(int64_t{1} << (8 * m.width - 1));
}

int64_t MemberMax(const Member &m) {
    if (m.width > 4) return 0;
    if (!m.is_signed) return (int64_t{1} << (8 * m.width)) - 1;
    return (int64_t{1} << (8 * m.width - 1)) - 1;
}

bool MemberDiffers(const Member &m, const unsigned char *a, const unsigned char *b) {
    return std::memcmp(a + m.off, b + m.off, m.width) != 0;
}
