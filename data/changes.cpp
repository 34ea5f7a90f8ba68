// The change list of a record and its text and JSON writers.
#include "data/changes.h"

#include "data/journal.h"

ChangeList ChangesBetween(const MemberTable &t, const unsigned char *was,
                          const unsigned char *now) {
    ChangeList c{was, now, {}};
    // The images agree on [from, next): a loaded record mostly differs in a member or two,
    // so most members are passed over without a look at their bytes.
    const size_t n = t.recsize;
    // next is the first differing byte at or after from, or n when the rest agrees.
    size_t from = 0, next = SameBytes(was, now, n);
    for (const Member &m : t.members) {
        // Scan again only when the known difference lies before this member, or the member starts
        // before the stretch scanned. With 4-byte members at 0, 4 and 8 and only byte 5 different,
        // next is 5: the first is passed over, the second is listed, and the third starts a new
        // scan at 8. A member's offset must not exceed recsize, as n - from is unsigned.
        if (m.off < from || next < m.off) {
            from = m.off;
            next = from + SameBytes(was + from, now + from, n - from);
        }
        // Here next is at or past m.off, so the member differs exactly when next falls before its
        // end.
        if (next < m.off + static_cast<size_t>(m.width)) c.members.push_back(&m);
    }
    return c;
}

void PutChangeText(std::string &out, const ChangeList &c, const ValueSpelling &sp,
                   std::string_view lead, bool tell_tail) {
    for (const Member *m : c.members) {
        const std::string was = MemberValueText(*m, c.was, sp),
                          now = MemberValueText(*m, c.now, sp);
        out += lead;
        out += m->name;
        out += ": ";
        out += was;
        out += " -> ";
        out += now;
        // Members are listed by their bytes, so two equal spellings can still stand for a real
        // change.
        if (tell_tail && was == now) out += " (the bytes after the text differ)";
        out += '\n';
    }
}

std::vector<std::string> ChangeTextLines(const ChangeList &c, const ValueSpelling &sp) {
    std::vector<std::string> lines;
    for (const Member *m : c.members) {
        std::string line;
        // A list of one member yields exactly one line, whose closing line end pop_back then
        // removes.
        PutChangeText(line, ChangeList{c.was, c.now, {m}}, sp);
        line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

namespace {

// "old":2,"old_name":"Thief": a member's value, and for a code or bit set its names.
void PutJsonValue(std::string &out, const char *key, const Member &m, const unsigned char *img,
                  const ValueSpelling &sp) {
    out += '"';
    out += key;
    out += "\":";
    out += MemberValueText(m, img, sp);
    // Other kinds end with the bare value and get no "_name" key.
    if (m.kind != MEMBER_CODE && m.kind != MEMBER_BITS) return;
    out += ",\"";
    out += key;
    out += "_name\":";
    const std::string names = MemberNames(m, MemberGet(m, img));
    if (names.empty())
        out += "null";
    else
        JsonQuote(out, names);
}

}  // namespace

void PutChangeJson(std::string &out, const ChangeList &c, const ValueSpelling &sp) {
    out += '[';
    bool first = true;
    for (const Member *m : c.members) {
        // The comma goes before each object but the first, so an empty list comes out as [].
        out += first ? "{\"member\":" : ",{\"member\":";
        first = false;
        JsonQuote(out, m->name);
        out += ',';
        PutJsonValue(out, "old", *m, c.was, sp);
        out += ',';
        PutJsonValue(out, "new", *m, c.now, sp);
        out += '}';
    }
    out += ']';
}

std::string ConflictLine(const Member &m, const unsigned char *mine, const unsigned char *file,
                         const ValueSpelling &sp, bool labels) {
    return (labels ? MemberLabel(m) : m.name) + ": yours " + MemberValueText(m, mine, sp) +
           ", file " + MemberValueText(m, file, sp);
}

std::string ChangedNames(const std::vector<const Member *> &members, bool labels) {
    std::string s;
    for (const Member *m : members) {
        // A non-empty s means a name came before, so no separator leads or trails.
        if (!s.empty()) s += ", ";
        s += labels ? MemberLabel(*m) : m->name;
    }
    return s;
}
