// The output columns of each file, built once from the member tables.
#include "tools/view.h"

namespace {

// "values.2" as a CSV header shows it: "values[2]".
std::string CsvName(const std::string &key) {
    std::string s;
    size_t i = 0;
    // Runs once per dotted part, so "so.3.values.0" gives "so[3].values[0]". The <= lets an empty
    // part after a trailing dot through as well; the last part sets i to size + 1, which ends the
    // loop.
    while (i <= key.size()) {
        size_t j = key.find('.', i);
        if (j == std::string::npos) j = key.size();
        std::string p = key.substr(i, j - i);
        if (IsIndexPart(p)) {
            s += "[" + p + "]";
        } else {
            if (!s.empty()) s += '.';
            s += p;
        }
        i = j + 1;
    }
    return s;
}

// The column keeps m itself, not a copy, so the member table must outlive the view.
void Add(View &v, ColumnKind kind, const Member *m, const std::string &key) {
    v.cols.push_back({kind, m, key, CsvName(key)});
}

// The members of a table, each code followed by its name and each bit set by its names.
void AddMembers(View &v, const MemberTable &t) {
    for (const Member &m : t.members) {
        Add(v, COL_MEMBER, &m, m.name);
        if (m.kind == MEMBER_CODE) Add(v, COL_NAME, &m, m.name + "_name");
        if (m.kind == MEMBER_BITS) Add(v, COL_NAMES, &m, m.name + "_names");
    }
}

}  // namespace

View MakeView(const MemberTable &t, bool csv, const SlotRows *rows) {
    View v;
    v.rows = csv ? rows : nullptr;
    v.table = v.rows ? v.rows->slot : &t;
    Add(v, COL_INDEX, nullptr, "index");
    if (v.rows) {
        Add(v, COL_MEMBER, v.rows->owner, v.rows->owner_key);
        Add(v, COL_SLOT, nullptr, "slot");
    }
    AddMembers(v, *v.table);
    return v;
}
