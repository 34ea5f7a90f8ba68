// The descriptions of the game's three kinds of record, each built once from its member
// table.
#include "data/kinds.h"

namespace {

const Member &Named(const MemberTable &t, const char *name) { return *FindMember(t, name); }

RecordKind BuildUsers() {
    const MemberTable &t = UserMembers();
    RecordKind k;
    k.members = &t;
    k.naming = &Named(t, "name");
    k.line.first = k.line.redraw = "%s [%s] Lvl %d Class %s";
    k.line.shows = {&Named(t, "name"), &Named(t, "title"), &Named(t, "data.level"),
                    &Named(t, "data.class")};
    return k;
}

RecordKind BuildItems() {
    const MemberTable &t = ItemMembers();
    // The slots fill the record after the owner's name.
    static const SlotRows slots{&SlotMembers(),
                                static_cast<int>((t.recsize - SLOT_BASE) / SLOT_SIZE),
                                SLOT_BASE,
                                SLOT_SIZE,
                                &Named(t, "name"),
                                "owner",
                                "so."};
    RecordKind k;
    k.members = &t;
    k.naming = slots.owner;
    k.slots = &slots;
    // The first page sets the owner's name off by a blank, as the list always has; a page
    // drawn after a scroll does not.
    k.line.first = " %s";
    k.line.redraw = "%s";
    k.line.shows = {slots.owner};
    return k;
}

RecordKind BuildBank() {
    RecordKind k;
    k.members = &BankMembers();
    k.prefix = "bank.";
    k.listed_by = &UsersKind();
    k.naming = UsersKind().naming;
    return k;
}

}  // namespace

const RecordKind &UsersKind() {
    static const RecordKind k = BuildUsers();
    return k;
}

const RecordKind &ItemsKind() {
    static const RecordKind k = BuildItems();
    return k;
}

const RecordKind &BankKind() {
    static const RecordKind k = BuildBank();
    return k;
}

const std::vector<const RecordKind *> &GameKinds() {
    static const std::vector<const RecordKind *> kinds = {&UsersKind(), &ItemsKind(), &BankKind()};
    return kinds;
}
