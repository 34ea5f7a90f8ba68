// The table of record kinds and the lookups every command makes in it.
#include "tools/kinds.h"

RecordKind MakeKind(const MemberTable &t) {
    RecordKind k{&t, MakeView(t, false), MakeView(t, true), {}};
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
    KindTable k;
    k.reserve(3);
    for (const MemberTable *t : {&UserMembers(), &ItemMembers(), &BankMembers()})
        k.push_back(MakeKind(*t));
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

std::string KindWords(const KindTable &kinds) {
    std::string s;
    for (size_t i = 0; i < kinds.size(); i++) {
        if (i) s += i + 1 == kinds.size() ? " or " : ", ";
        s += kinds[i].members->word;
    }
    return s;
}

const RecordKind *KindOfEntry(const JournalEntry &e, const KindTable &kinds) {
    if (!e.kind.empty()) {
        const RecordKind *k = KindByWord(e.kind, kinds);
        return k && k->members->recsize == e.before.size() ? k : nullptr;
    }
    for (const RecordKind &k : kinds)
        if (e.before.size() == k.members->recsize) return &k;
    return nullptr;
}
