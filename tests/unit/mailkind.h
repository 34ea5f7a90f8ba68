// A fourth kind of record, described the way the game's three are, for the tests that show
// a new kind reaching the editor's list and every qeltool command: mail records of a count
// and a note, named by their note, in player/mail.dat.
#pragma once

#include "data/kinds.h"
#include "data/members.h"

namespace qeltest {

// The mail records' members: a count (0 to 99) and a note of up to 3 letters.
inline const MemberTable &MailTable() {
    static const MemberTable mail = [] {
        MemberTable t;
        t.word = "mail";
        t.recsize = 6;
        t.game_path = "player\\mail.dat";
        Member count;
        count.name = "count";
        count.off = 0;
        count.width = 2;
        count.is_signed = true;
        count.kind = MEMBER_NUMBER;
        count.rule = RULE_RANGE;
        count.lo = 0;
        count.hi = 99;
        Member note = count;
        note.name = "note";
        note.off = 2;
        note.width = 4;
        note.kind = MEMBER_TEXT;
        note.rule = RULE_TEXT;
        note.lo = 0;
        note.hi = 3;
        t.members = {count, note};
        return t;
    }();
    return mail;
}

// The mail kind: named by its note, listed as "note (count letters)", with a blank before
// the note on the first page only, as the items list sets its owners off.
inline const RecordKind &MailKind() {
    static const RecordKind kind = [] {
        const MemberTable &t = MailTable();
        RecordKind k;
        k.members = &t;
        k.naming = &t.members[1];
        k.line.first = " %s (%d letters)";
        k.line.redraw = "%s (%d letters)";
        k.line.shows = {&t.members[1], &t.members[0]};
        return k;
    }();
    return kind;
}

}  // namespace qeltest
