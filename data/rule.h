// The rule by which a member may be changed, as its row in the member table gives it: the
// one check and store behind the editor's forms and qeltool's scripted changes, so that a
// value one refuses the other refuses too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/members.h"

// A member's rule with the members it names found in its table.
struct Rule {
    RuleKind kind;
    int64_t lo = 0, hi = 0;
    const Member *also = nullptr;    // RULE_RANGE: a member that takes the same value
    const Member *leader = nullptr;  // RULE_FOLLOWS: the member it follows
};

// The rule of member m of table t.
Rule RuleOf(const MemberTable &t, const Member &m);
// The rule's range as text: "1 to 126", "only 0".
std::string RangeText(const Rule &r);
// True when number v may be stored by the rule: from lo to hi (RULE_RANGE), or 0
// (RULE_ZERO); never for a text, a fixed member or a follower.
bool RuleAllows(const Rule &r, int64_t v);
// Stores number v in m of img, and in the member the rule sets to the same value.
void StoreByRule(const Rule &r, const Member &m, unsigned char *img, int64_t v);
// Stores text t (at most the rule's length, code page 437) in text member m of img: its
// bytes and one NUL; the bytes after the NUL keep what they held.
void StoreText(const Member &m, unsigned char *img, std::string_view t);
