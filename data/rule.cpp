// The rule of a member: its check and its store.
#include "data/rule.h"

#include <cstring>

// Resolves a member's table row into a Rule, which then words the range, checks a number and
// steers its store; the stores check nothing themselves, so RuleAllows comes first for numbers.
Rule RuleOf(const MemberTable &t, const Member &m) {
    Rule r{m.rule};
    r.lo = m.lo;
    r.hi = m.hi;
    r.also = RuleMember(t, m.also);
    r.leader = RuleMember(t, m.leader);
    return r;
}

std::string RangeText(const Rule &r) {
    switch (r.kind) {
        case RULE_RANGE: return std::to_string(r.lo) + " to " + std::to_string(r.hi);
        case RULE_ZERO: return "only 0";
        case RULE_TEXT: return "at most " + std::to_string(r.hi) + " characters";
        case RULE_FIXED: return "not changed";
        case RULE_FOLLOWS: break;
    }
    // Only a follower gets here; a null leader still yields a phrase.
    return "as " + (r.leader ? r.leader->name : std::string("its leader"));
}

bool RuleAllows(const Rule &r, int64_t v) {
    switch (r.kind) {
        case RULE_RANGE: return v >= r.lo && v <= r.hi;
        case RULE_ZERO: return v == 0;
        case RULE_TEXT:
        case RULE_FIXED:
        case RULE_FOLLOWS: break;
    }
    return false;
}

void StoreByRule(const Rule &r, const Member &m, unsigned char *img, int64_t v) {
    MemberSet(m, img, v);
    // This second member gets v with no check against its own row.
    if (r.also) MemberSet(*r.also, img, v);
}

void StoreText(const Member &m, unsigned char *img, std::string_view t) {
    // Takes t.size() + 1 bytes in all: five characters at offset 10 fill 10 to 14, the NUL 15.
    std::memcpy(img + m.off, t.data(), t.size());
    img[m.off + t.size()] = 0;
}
