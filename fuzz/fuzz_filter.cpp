// The filter and order language of the record lists and dump: the first input byte picks
// the scope, the rest is the text, read as a filter and as an order. A filter that is
// taken, printed back (each member by its table name, each value as the parser holds it)
// and read again is the same filter; so is an order. A refused text leaves the filter as
// it was and says why. The filter and the order are then tried on records made of the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/filter.h"
#include "data/kinds.h"

static void Fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "filter: %s: [%s]\n", what, text.c_str());
    std::abort();
}

static std::string NameOf(const MemberRef &r) {
    std::string n = r.joined && r.joined->prefix ? r.joined->prefix : "";
    return n += r.m->name;
}

static std::string Printed(const Filter &f) {
    static const char *const ops[] = {"=", "!=", "<", "<=", ">", ">=", "~", "!~"};
    std::string s;
    for (const Condition &c : f.conds) {
        if (!s.empty()) s += ' ';
        s += NameOf(c.ref) + ops[c.op];
        std::string alts;
        for (const std::string &t : c.texts) {
            if (!alts.empty()) alts += '|';
            alts += '"';
            alts += t;
            alts += '"';
        }
        for (int64_t v : c.nums) {
            if (!alts.empty()) alts += '|';
            alts += std::to_string(v);
        }
        if (c.ref.m->kind == MEMBER_BITS) alts = std::to_string(c.bits);
        s += alts;
    }
    return s;
}

static bool SameRef(const MemberRef &a, const MemberRef &b) {
    return a.m == b.m && a.slots == b.slots && a.joined == b.joined;
}

static bool SameFilter(const Filter &a, const Filter &b) {
    if (a.conds.size() != b.conds.size() || a.joined != b.joined) return false;
    for (size_t i = 0; i < a.conds.size(); i++) {
        const Condition &x = a.conds[i], &y = b.conds[i];
        if (!SameRef(x.ref, y.ref) || x.op != y.op || x.nums != y.nums || x.bits != y.bits ||
            x.texts != y.texts)
            return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // Each game kind's records alone, and the bank list's players with their accounts.
    const FilterScope scopes[] = {RecordScope(UsersKind()), RecordScope(ItemsKind()),
                                  RecordScope(BankKind()), ListScope(BankKind())};
    const FilterScope scope = scopes[data[0] % 4];
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    Filter f;
    f.joined = &UsersKind();  // a mark that a refused text must leave in place
    std::string why;
    if (!ParseFilter(scope, text, f, why)) {
        if (f.joined != &UsersKind() || !f.conds.empty())
            Fail("a refused filter changed the filter", text);
        if (why.empty()) Fail("a filter refused without a reason", text);
    } else {
        const std::string printed = Printed(f);
        Filter again;
        if (!ParseFilter(scope, printed, again, why))
            Fail(("the printed filter is refused: " + why).c_str(), text + "] -> [" + printed);
        if (!SameFilter(f, again)) Fail("the printed filter differs", text + "] -> [" + printed);

        // The filter on records made of the input bytes, with and without an account.
        const MemberTable &t = *scope.kind->members;
        std::vector<unsigned char> rec(t.recsize), bank(BankMembers().recsize);
        for (size_t i = 0; i < rec.size(); i++) rec[i] = data[i % size];
        for (size_t i = 0; i < bank.size(); i++) bank[i] = data[(i * 7) % size];
        if (!FilterHolds(f, rec.data(), bank.data()) && f.conds.empty())
            Fail("a filter without conditions refuses a record", text);
        // A player without an account passes no condition on the account.
        if (f.joined && FilterHolds(f, rec.data(), nullptr))
            Fail("a condition on the account holds without one", text);
    }

    SortOrder o;
    if (ParseSort(scope, text, o, why)) {
        std::string printed = o.descending ? "-" : "";
        printed += NameOf(o.ref);
        SortOrder again;
        if (!ParseSort(scope, printed, again, why) || !SameRef(o.ref, again.ref) ||
            o.descending != again.descending)
            Fail("the printed order differs", text + "] -> [" + printed);
        std::vector<unsigned char> rec(4096);  // past the largest record
        for (size_t i = 0; i < rec.size(); i++) rec[i] = data[i % size];
        SortKey(o, rec.data(), rec.data());
        if (SortNeedsText(o)) SortText(o, rec.data(), rec.data());
    }
    return 0;
}
