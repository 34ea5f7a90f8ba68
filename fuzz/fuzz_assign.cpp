// The assignment language of qeltool set: the first input byte picks the kind of record,
// the rest is its MEMBER=VALUE assignments, one a line, given to an empty record of that
// kind as set gives them. When they are taken, the values as set prints them are taken
// back: the edited record given its own values again is unchanged, with no fault, and the
// same values given to the record as it was make the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screen/cp437.h"
#include "tools/edit.h"
#include "tools/kinds.h"
#include "tools/rules.h"
#include "tools/tool.h"

static void Fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "assign: %s: %s\n", what, detail.c_str());
    std::abort();
}

// "name=value" for member m as it stands in img, in set's own spelling.
static std::string Assignment(const Member &m, const unsigned char *img) {
    std::string a = m.name + "=";
    if (m.kind == MEMBER_TEXT)
        Cp437ToUtf8(reinterpret_cast<const char *>(img + m.off), m.width, a);
    else
        a += std::to_string(MemberGet(m, img));
    return a;
}

static bool Edit(const ToolKind &kind, const std::vector<unsigned char> &from,
                 const std::vector<std::string> &assigns, RecordEdit &e,
                 std::vector<std::string> &errors) {
    e.check_unchanged = true;
    e.Start(*kind.members, from.data());
    errors.clear();
    GiveAssignments(kind, assigns, e, errors);
    e.Finish();
    errors.insert(errors.end(), e.errors.begin(), e.errors.end());
    return errors.empty();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const KindTable &kinds = Kinds();
    const ToolKind &kind = kinds[data[0] % kinds.size()];
    const MemberTable &table = *kind.members;
    std::vector<std::string> assigns;
    std::string line;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == '\n') {
            assigns.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    if (!line.empty()) assigns.push_back(line);

    const std::vector<unsigned char> empty(table.recsize, 0);
    RecordEdit e;
    std::vector<std::string> errors;
    if (!Edit(kind, empty, assigns, e, errors) || !e.Changed()) return 0;

    // Every member the assignments changed, in set's spelling of its new value.
    std::vector<std::string> again;
    for (const Member &m : table.members) {
        if (std::memcmp(e.img.data() + m.off, empty.data() + m.off, m.width) == 0) continue;
        if (RuleOf(table, m).kind == RULE_FOLLOWS) continue;  // set with its leader
        again.push_back(Assignment(m, e.img.data()));
    }
    std::string shown;
    for (const std::string &a : again) shown += a + "\n";

    RecordEdit same;
    if (!Edit(kind, e.img, again, same, errors))
        Fail("its own values refused", errors[0] + "\n" + shown);
    if (same.Changed()) Fail("its own values change the record", shown);
    RecordEdit replay;
    if (!Edit(kind, empty, again, replay, errors))
        Fail("the values it printed refused", errors[0] + "\n" + shown);
    if (replay.img != e.img) Fail("the values it printed make other bytes", shown);
    return 0;
}
