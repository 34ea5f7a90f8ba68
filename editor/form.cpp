// The one form routine behind the player, item and bank forms.
#include "editor/form.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/rule.h"
#include "editor/livecells.h"
#include "editor/qeledit.h"
#include "editor/select.h"
#include "screen/scr.h"

namespace {

struct Running : SelectContext {
    const Form &f;
    std::vector<const Member *> members;  // the member of each line
    unsigned char *img;
    std::vector<unsigned char> opened;  // the record as the form found it
    const std::function<void()> &show_members;
    std::vector<bool> flagged{};  // lines whose member both the operator and the game changed
};

// The forms running, the newest last: the game's writes go to the newest.
std::vector<Running *> g_running;

// A value as a form shows it: a text as stored, a code by its table's entry ("[n]" when
// the table has none), a number or bit set in decimal.
std::string Shown(const Member &m, const unsigned char *img) {
    if (m.kind == MEMBER_TEXT) {
        const char *p = reinterpret_cast<const char *>(img + m.off);
        return std::string(p, strnlen(p, m.width));
    }
    const int64_t v = MemberGet(m, img);
    if (m.kind != MEMBER_CODE) return std::to_string(v);
    if (v >= 0 && v < m.ncodes) return m.codes[v];
    char number[24];
    std::snprintf(number, sizeof number, "[%lld]", static_cast<long long>(v));
    return number;
}

// Draws the value of line n; returns how many cells its text takes.
int DrawValue(const Running &r, int n) {
    const FormLine &l = r.f.lines[n];
    const Member &m = *r.members[static_cast<size_t>(n)];
    const std::string value = Shown(m, r.img);
    char shown[SCR_COLS + 1];
    std::snprintf(shown, sizeof shown, "%-*s", m.cells, value.c_str());
    scrputs(shown, ATTR_TEXT, static_cast<unsigned char>(l.row),
            static_cast<unsigned char>(l.col + r.f.look.value_offset));
    return static_cast<int>(std::min(value.size(), std::strlen(shown)));
}

void DrawValues(const Running &r) {
    for (int n = 0; n < r.f.count; n++) DrawValue(r, n);
}

// Length of a text without its trailing blanks.
size_t TrimmedLength(const char *s, size_t n) {
    while (n > 0 && s[n - 1] == ' ') n--;
    return n;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The code in the rule's range whose name, trailing blanks aside and case ignored, is the
// typed text; -1 when none is.
int64_t MatchCode(const Member &m, const char *typed) {
    const size_t n = TrimmedLength(typed, std::strlen(typed));
    for (int64_t code = m.lo; code <= m.hi && code < m.ncodes; code++) {
        const char *name = m.codes[code];
        if (code < 0 || TrimmedLength(name, std::strlen(name)) != n) continue;
        size_t i = 0;
        while (i < n && Lower(name[i]) == Lower(typed[i])) i++;
        if (i == n) return code;
    }
    return -1;
}

// Stores v in m (and the member its rule sets too) when the rule allows it; else says on
// the help line which values the member takes.
void Store(const Running &r, const Member &m, int64_t v, bool fits) {
    const Rule rule = RuleOf(r.f.table, m);
    if (fits && RuleAllows(rule, v)) {
        StoreByRule(rule, m, r.img, v);
        return;
    }
    const std::string why = m.label + ": " + RangeText(rule);
    ShowNotice(why.c_str(), ATTR_ERROR);
}

// Applies the typed text in buff to the member of a line.
void ApplyTyped(const Running &r, const Member &m, const char *buff) {
    switch (m.rule) {
        case RULE_TEXT: {
            // What is typed past the text's length is cut off.
            size_t len = std::strlen(buff);
            if (len > static_cast<size_t>(m.hi)) len = static_cast<size_t>(m.hi);
            StoreText(m, r.img, std::string_view(buff, len));
            break;
        }
        case RULE_RANGE:
            if (m.kind == MEMBER_CODE) {
                const int64_t code = MatchCode(m, buff);
                if (code >= 0) MemberSet(m, r.img, code);
            } else {
                bool fits = true;
                const int64_t v = ParseNumber(buff, &fits);
                Store(r, m, v, fits);
            }
            break;
        case RULE_ZERO: MemberSet(m, r.img, 0); break;
        case RULE_FIXED:
        case RULE_FOLLOWS: break;
    }
}

void MarkLabel(Selection &s, bool on) {
    const auto &r = SelectState<Running>(s);
    const FormLine &l = r.f.lines[s.cur];
    // A label the game's write marked stays marked once the highlight leaves it.
    const int off = r.flagged[static_cast<size_t>(s.cur)] ? ATTR_ERROR : ATTR_TEXT;
    ScrPutAttr(on ? ATTR_BAR : off, l.row, l.col, l.row, l.col + r.f.look.mark_cells - 1);
    LiveRemark(l.row);
}

SelectAction EnterValue(Selection &s) {
    auto &r = SelectState<Running>(s);
    const FormLine &l = r.f.lines[s.cur];
    const Member &m = *r.members[static_cast<size_t>(s.cur)];
    if (l.pick) {
        bool chosen = false;
        const int32_t v = l.pick(&chosen);
        // A list closed with Esc leaves the member alone; a bit is toggled in its set.
        if (chosen) {
            const int64_t was = MemberGet(m, r.img);
            MemberSet(m, r.img, m.kind == MEMBER_BITS ? ((was & v) ? (was & ~v) : (was | v)) : v);
        }
    } else {
        char buff[SCR_COLS] = {};
        const bool typed = TypeValue(buff, l.row, l.col + r.f.look.value_offset,
                                     r.f.look.type_cells, r.f.look.input_length);
        // An input ended before anything was typed leaves the value alone; a member that
        // can only be reset is reset by any input at all.
        if (typed || m.rule == RULE_ZERO) ApplyTyped(r, m, buff);
    }
    if (!r.f.look.every_key) DrawValues(r);
    return SEL_STAY;
}

SelectAction EscForm(Selection &s) {
    auto &r = SelectState<Running>(s);
    const bool changed = std::memcmp(r.img, r.opened.data(), r.opened.size()) != 0;
    if (LeaveUnsaved(changed) == SEL_STAY) return SEL_STAY;
    if (r.f.look.put_back) std::memcpy(r.img, r.opened.data(), r.opened.size());
    return SEL_LEAVE;
}

SelectAction MembersOfForm(Selection &s) {
    const auto &r = SelectState<Running>(s);
    if (r.show_members) r.show_members();
    return SEL_STAY;
}

void Redraw(Selection &s) { DrawValues(SelectState<Running>(s)); }

}  // namespace

bool RunForm(const Form &f, unsigned char *img, const std::function<void()> &members,
             const unsigned char *opened) {
    const unsigned char *from = opened ? opened : img;
    Running r{{}, f, {}, img, std::vector<unsigned char>(from, from + f.table.recsize), members};
    r.flagged.assign(static_cast<size_t>(f.count), false);
    std::vector<FIELDS> places;
    for (int n = 0; n < f.count; n++) {
        const FormLine &l = f.lines[n];
        const Member *m = FindMember(f.table, l.member);
        if (m == nullptr) {
            std::fprintf(stderr, "form line %d: no member %s\n", n, l.member);
            std::abort();
        }
        r.members.push_back(m);
        places.push_back({m->label.c_str(), l.row, l.col});
        char label[SCR_COLS + 1];
        std::snprintf(label, sizeof label, "%-*s", f.look.label_pad, m->label.c_str());
        scrputs(label, static_cast<unsigned char>(f.look.label_attr),
                static_cast<unsigned char>(l.row), static_cast<unsigned char>(l.col));
    }
    DrawValues(r);
    Selection s;
    s.count = f.count;
    s.places = places.data();
    s.mark = MarkLabel;
    if (f.look.every_key) s.after = Redraw;
    // The form's keys, their lines in the help window from the form's look.
    const FormHelp &help = f.look.help;
    const SelectKey keys[] = {
        {KEY_ENTER, false, EnterValue, help.enter},
        {'q', true, SelectLeave, help.quit},
        {KEY_ESC, false, EscForm, help.esc},
        {'m', true, MembersOfForm, help.members},
    };
    SelectKeys(s, keys);
    s.noun = f.look.noun;
    s.ctx = &r;
    g_running.push_back(&r);
    const int key = Select(s);
    g_running.pop_back();
    LiveForget();  // what the form marked goes with it
    return key != KEY_ESC;
}

bool FormTakeGame(const MemberTable &t, unsigned char *read, const unsigned char *now) {
    if (g_running.empty() || &g_running.back()->f.table != &t) return false;
    Running &r = *g_running.back();
    std::string said;
    for (const Member &m : t.members) {
        const size_t off = m.off, w = m.width;
        if (std::memcmp(read + off, now + off, w) == 0) continue;
        int line = -1;
        for (int n = 0; n < r.f.count; n++)
            if (r.members[static_cast<size_t>(n)] == &m) line = n;
        const bool left = std::memcmp(r.img + off, read + off, w) == 0;
        const bool same = std::memcmp(r.img + off, now + off, w) == 0;
        if (left || same) {
            // The game's value is the file's: the save compares with it and finds no
            // conflict; Esc does not count it as the operator's change.
            std::memcpy(r.img + off, now + off, w);
            std::memcpy(read + off, now + off, w);
            std::memcpy(r.opened.data() + off, now + off, w);
            if (line < 0 || same) continue;
            const FormLine &l = r.f.lines[line];
            const int n = DrawValue(r, line);
            LiveMarkCells(l.row, l.col + r.f.look.value_offset, n);
            continue;
        }
        if (line < 0 || r.flagged[static_cast<size_t>(line)]) continue;
        r.flagged[static_cast<size_t>(line)] = true;
        const FormLine &l = r.f.lines[line];
        ScrPutAttr(ATTR_ERROR, l.row, l.col, l.row, l.col + r.f.look.mark_cells - 1);
        if (said.empty())
            said = "The game changed " + m.label + " to " + Shown(m, now) +
                   " meanwhile; saving asks which to keep.";
    }
    if (!said.empty()) ShowNotice(said.substr(0, HELP_WIDTH).c_str(), ATTR_ERROR);
    return true;
}
