// The table of record kinds and the lookups every command makes in it.
#include "tools/kinds.h"

#include <vector>

#include "data/dbfile.h"
#include "tools/check.h"
#include "tools/sample.h"
#include "tools/tool.h"
#include "tools/view.h"

// Joins each kind's description with what the tool adds to it and answers lookups by word and by
// member table. MakeKind builds the two views first and then indexes the JSON columns by key, as
// the index holds pointers into them. Build assembles the table, Kinds keeps the one copy, and
// lookups without a table of their own hand out pointers into that copy. NamingOf finds which
// table holds a record's name, and NameOfRecord then reads it from there.
ToolKind MakeKind(const RecordKind &kind, const KindExtras &extras) {
    const MemberTable &t = *kind.members;
    ToolKind k{&kind, &t, extras, MakeView(t, false), MakeView(t, true, kind.slots), {}};
    // The key index points into the view's columns, which stay where they are when the
    // kind is moved.
    for (const Column &c : k.json.cols) k.by_key[c.key] = &c;
    return k;
}

namespace {

KindTable Build() {
    KindExtras users, items, bank;
    users.one_record = "a player record";
    users.check = CheckUsers;
    users.records = "players";
    users.file = "player file";
    users.sample = SampleUser;
    items.one_record = "an owner record";
    items.check = CheckItems;
    items.sample = SampleItems;
    items.table = "owners";
    items.slot_table = "slots";
    bank.one_record = "a bank account";
    bank.one_each_of = "users";
    bank.records = "accounts";
    bank.file = "bank file";
    bank.sample = SampleAccount;
    KindTable k;
    // Room for all three is taken first, so no push_back has to move the kinds already in the
    // table.
    k.reserve(3);
    k.push_back(MakeKind(UsersKind(), users));
    k.push_back(MakeKind(ItemsKind(), items));
    k.push_back(MakeKind(BankKind(), bank));
    return k;
}

}  // namespace

const KindTable &Kinds() {
    static const KindTable kinds = Build();
    return kinds;
}

const ToolKind *KindByWord(const std::string &word, const KindTable &kinds) {
    for (const ToolKind &k : kinds)
        if (word == k.members->word) return &k;
    return nullptr;
}

Naming NamingOf(const ToolKind &k) { return {*ListedKind(*k.kind).members, k.kind->naming}; }

Naming NamingOf(const MemberTable &t, const KindTable &kinds) {
    for (const ToolKind &k : kinds)
        if (k.members == &t) return NamingOf(k);
    return {t, nullptr};
}

bool NameOfRecord(const Naming &n, const MemberTable &t, int64_t k, const unsigned char *img,
                  DbFile *by, std::string &out) {
    if (n.member == nullptr) return false;
    // Tables are compared by address: t has to be the very table n refers to, not an equal copy.
    if (&n.table == &t) {
        out = MemberValueText(*n.member, img, SCREEN_SPELLING);
        return true;
    }
    std::vector<unsigned char> rec(n.table.recsize);
    if (by == nullptr || DbRead(*by, k, rec.data()) != DB_OK) return false;
    out = MemberValueText(*n.member, rec.data(), SCREEN_SPELLING);
    return true;
}

std::string KindWords(const KindTable &kinds) {
    std::string s;
    for (size_t i = 0; i < kinds.size(); i++) {
        // With three kinds, i = 1 puts ", " before its word and i = 2, the last, puts " or ".
        if (i) s += i + 1 == kinds.size() ? " or " : ", ";
        s += kinds[i].members->word;
    }
    return s;
}
