// The table of record kinds and the lookups every command makes in it.
#include "tools/kinds.h"

#include "data/records.h"
#include "tools/check.h"
#include "tools/sample.h"
#include "tools/view.h"

RecordKind MakeKind(const MemberTable &t, const KindExtras &extras) {
    RecordKind k{&t, extras, MakeView(t, false), MakeView(t, true, extras.rows), {}};
    // The key index points into the view's columns, which stay where they are when the
    // kind is moved.
    for (const Column &c : k.json.cols) k.by_key[c.key] = &c;
    return k;
}

const View &ViewOf(RecordType t, bool csv) {
    const RecordKind &k = KindOf(t);
    return csv ? k.csv : k.json;
}

namespace {

KindTable Build() {
    static const SlotRows slots{
        &SlotMembers(), OBJ_SLOTS, SLOT_BASE, SLOT_SIZE, &ItemMembers().members[0], "owner", "so."};
    KindExtras users, items, bank;
    users.where = SCOPE_USERS;
    users.one_record = "a player record";
    users.check = CheckUsers;
    users.records = "players";
    users.file = "player file";
    users.sample = SampleUser;
    items.rows = &slots;
    items.one_record = "an owner record";
    items.where = SCOPE_ITEMS;
    items.check = CheckItems;
    items.sample = SampleItems;
    bank.where = SCOPE_BANK;
    bank.named_by = "users";
    bank.one_record = "a bank account";
    bank.one_each_of = "users";
    bank.records = "accounts";
    bank.file = "bank file";
    bank.sample = SampleAccount;
    KindTable k;
    k.reserve(3);
    k.push_back(MakeKind(UserMembers(), users));
    k.push_back(MakeKind(ItemMembers(), items));
    k.push_back(MakeKind(BankMembers(), bank));
    return k;
}

}  // namespace

const KindTable &Kinds() {
    static const KindTable kinds = Build();
    return kinds;
}

const RecordKind *KindByWord(const std::string &word, const KindTable &kinds) {
    for (const RecordKind &k : kinds)
        if (word == k.members->word) return &k;
    return nullptr;
}

const RecordKind &KindOf(RecordType t, const KindTable &kinds) {
    for (const RecordKind &k : kinds)
        if (k.members->type == t) return k;
    return kinds.front();
}

const MemberTable &NameTable(const RecordKind &k, const KindTable &kinds) {
    const RecordKind *by = k.extras.named_by ? KindByWord(k.extras.named_by, kinds) : nullptr;
    return by ? *by->members : *k.members;
}

const MemberTable &NameTable(const MemberTable &t, const KindTable &kinds) {
    for (const RecordKind &k : kinds)
        if (k.members == &t) return NameTable(k, kinds);
    return t;
}

std::string KindWords(const KindTable &kinds) {
    std::string s;
    for (size_t i = 0; i < kinds.size(); i++) {
        if (i) s += i + 1 == kinds.size() ? " or " : ", ";
        s += kinds[i].members->word;
    }
    return s;
}
