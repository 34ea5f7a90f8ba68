// The player record form: 21 labelled values of one player record, each edited through
// the line input under its own rule, and the Enter action of the player picker list that
// reads the record and writes it back.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "data/dbfile.h"
#include "data/names.h"
#include "data/records.h"
#include "editor/memberwin.h"
#include "editor/qeledit.h"
#include "editor/select.h"
#include "screen/scr.h"

namespace {

constexpr int FIELD_COUNT = 21;
constexpr int VALUE_OFFSET = 13;  // a value stands 13 columns right of its label
constexpr int LABEL_CELLS = 11;   // highlight of a label
constexpr int VALUE_CELLS = 23;   // highlight of a value while it is typed
constexpr int INPUT_LENGTH = 15;  // line input buffer: 14 characters and the NUL
constexpr int ATTR_TEXT = 7;
constexpr int ATTR_BAR = 120;

constexpr FIELDS fields[FIELD_COUNT] = {
    {"Name", 4, 3},       {"Title", 5, 3},     {"Class", 6, 3},     {"Level", 7, 3},
    {"Exp", 8, 3},        {"Alignment", 9, 3}, {"Gold", 10, 3},     {"Power", 11, 3},
    {"Knowledge", 12, 3}, {"Wisdom", 13, 3},   {"Speed", 14, 3},    {"Agility", 15, 3},
    {"Luck", 16, 3},      {"Looks", 17, 3},    {"Body", 18, 3},     {"Max Body", 6, 40},
    {"Mana", 7, 40},      {"Max Mana", 8, 40}, {"Affected", 9, 40}, {"Hunger", 10, 40},
    {"Thirst", 11, 40},
};

enum RuleKind { TEXT, CLASS, NUMBER, RESET };

// How entry n of the form shows its value and what a typed text does to it.
struct Rule {
    RuleKind kind;
    const char *fmt;                             // display format of a number
    int64_t lo, hi;                              // accepted range of a number, both included
    char *(*text)(char_file_data &ch);           // TEXT: the member
    int64_t (*get)(const char_file_data &ch);    // NUMBER, RESET, CLASS
    void (*set)(char_file_data &ch, int64_t v);  // NUMBER: store an accepted value
};

// The edits of Power to Luck go to the current and the temporary scores alike; Looks has
// no temporary twin that the form changes.
constexpr Rule rules[FIELD_COUNT] = {
    {TEXT, nullptr, 0, 0, [](char_file_data &c) { return c.name; }, nullptr, nullptr},
    {TEXT, nullptr, 0, 0, [](char_file_data &c) { return c.title; }, nullptr, nullptr},
    {CLASS, nullptr, 1, 5, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.class_; },
     [](char_file_data &c, int64_t v) { c.data.class_ = static_cast<int8_t>(v); }},
    {NUMBER, "%-3d", 1, 126, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.level; },
     [](char_file_data &c, int64_t v) { c.data.level = static_cast<int8_t>(v); }},
    {NUMBER, "%-9ld", 0, 999999, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.exp; },
     [](char_file_data &c, int64_t v) { c.data.exp = static_cast<int32_t>(v); }},
    {NUMBER, "%-4d", -1000, 1000, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.alignment; },
     [](char_file_data &c, int64_t v) { c.data.alignment = static_cast<int16_t>(v); }},
    {NUMBER, "%-9ld", 0, 8999999, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.gold; },
     [](char_file_data &c, int64_t v) { c.data.gold = static_cast<int32_t>(v); }},
    {NUMBER, "%-3d", 2, 100, nullptr,
     [](const char_file_data &c) -> int64_t { return c.stats.power; },
     [](char_file_data &c, int64_t v) {
         c.stats.power = c.temp_stats.power = static_cast<int16_t>(v);
     }},
    {NUMBER, "%-3d", 2, 100, nullptr,
     [](const char_file_data &c) -> int64_t { return c.stats.know; },
     [](char_file_data &c, int64_t v) {
         c.stats.know = c.temp_stats.know = static_cast<int16_t>(v);
     }},
    {NUMBER, "%-3d", 2, 100, nullptr,
     [](const char_file_data &c) -> int64_t { return c.stats.wisdom; },
     [](char_file_data &c, int64_t v) {
         c.stats.wisdom = c.temp_stats.wisdom = static_cast<int16_t>(v);
     }},
    {NUMBER, "%-3d", 2, 100, nullptr,
     [](const char_file_data &c) -> int64_t { return c.stats.speed; },
     [](char_file_data &c, int64_t v) {
         c.stats.speed = c.temp_stats.speed = static_cast<int16_t>(v);
     }},
    {NUMBER, "%-3d", 2, 100, nullptr,
     [](const char_file_data &c) -> int64_t { return c.stats.agility; },
     [](char_file_data &c, int64_t v) {
         c.stats.agility = c.temp_stats.agility = static_cast<int16_t>(v);
     }},
    {NUMBER, "%-3d", 2, 100, nullptr,
     [](const char_file_data &c) -> int64_t { return c.stats.luck; },
     [](char_file_data &c, int64_t v) {
         c.stats.luck = c.temp_stats.luck = static_cast<int16_t>(v);
     }},
    {NUMBER, "%-3d", 2, 100, nullptr,
     [](const char_file_data &c) -> int64_t { return c.stats.look; },
     [](char_file_data &c, int64_t v) { c.stats.look = static_cast<int16_t>(v); }},
    {NUMBER, "%-3d", 2, 999, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.body; },
     [](char_file_data &c, int64_t v) { c.data.body = static_cast<int16_t>(v); }},
    {NUMBER, "%-3d", 2, 999, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.max_body; },
     [](char_file_data &c, int64_t v) { c.data.max_body = static_cast<int16_t>(v); }},
    {NUMBER, "%-3d", 2, 999, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.mana; },
     [](char_file_data &c, int64_t v) { c.data.mana = static_cast<int16_t>(v); }},
    {NUMBER, "%-3d", 2, 999, nullptr,
     [](const char_file_data &c) -> int64_t { return c.data.max_mana; },
     [](char_file_data &c, int64_t v) { c.data.max_mana = static_cast<int16_t>(v); }},
    {RESET, "%-9ld", 0, 0, nullptr, [](const char_file_data &c) -> int64_t { return c.affected; },
     [](char_file_data &c, int64_t v) { c.affected = static_cast<int32_t>(v); }},
    {NUMBER, "%-3d", 2, 400, nullptr, [](const char_file_data &c) -> int64_t { return c.h_t[0]; },
     [](char_file_data &c, int64_t v) { c.h_t[0] = static_cast<int16_t>(v); }},
    {NUMBER, "%-3d", 2, 400, nullptr, [](const char_file_data &c) -> int64_t { return c.h_t[1]; },
     [](char_file_data &c, int64_t v) { c.h_t[1] = static_cast<int16_t>(v); }},
};

// Formats a number with an entry's format: "%-9ld" takes a long, the others an int.
void FormatNumber(char *buff, const char *fmt, int64_t v) {
    if (std::strstr(fmt, "ld") != nullptr)
        std::snprintf(buff, 80, fmt, static_cast<long>(v));
    else
        std::snprintf(buff, 80, fmt, static_cast<int>(v));
}

// Cells a value is drawn over, at least: a text member without its NUL, the longest class
// name, the longest 32-bit number. Padding to these widths wipes what a longer value drawn
// before left behind ("-1000" followed by "100" would otherwise show as "100 0").
constexpr int TEXT_CELLS = sizeof(char_file_data::name);
constexpr int CLASS_CELLS = 9;
constexpr int NUMBER_CELLS = 11;

void DrawValues(char_file_data &ch, char *buff) {
    for (int n = 0; n < FIELD_COUNT; n++) {
        const Rule &r = rules[n];
        const auto row = static_cast<unsigned char>(fields[n].xp);
        const auto col = static_cast<unsigned char>(fields[n].yp + VALUE_OFFSET);
        char text[32];
        char shown[40];
        if (r.kind == TEXT) {
            // A text that fills its member without a NUL is shown up to the member's end.
            TextCopy(text, r.text(ch), sizeof ch.name);
            std::snprintf(shown, sizeof shown, "%-*s", TEXT_CELLS, text);
            scrputs(shown, ATTR_TEXT, row, col);
        } else if (r.kind == CLASS) {
            std::snprintf(shown, sizeof shown, "%-*s", CLASS_CELLS,
                          ClassName(static_cast<int>(r.get(ch)), text));
            scrputs(shown, ATTR_TEXT, row, col);
        } else {
            FormatNumber(buff, r.fmt, r.get(ch));
            std::snprintf(shown, sizeof shown, "%-*s", NUMBER_CELLS, buff);
            scrputs(shown, ATTR_TEXT, row, col);
        }
    }
}

// Length of a text without its trailing blanks.
size_t TrimmedLength(const char *s) {
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') n--;
    return n;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The class code whose name, trailing blanks aside and case ignored, is the typed text;
// codes 1 to 5 in this order; 0 when none matches.
int MatchClass(const char *typed) {
    const size_t n = TrimmedLength(typed);
    for (int code = 1; code <= 5; code++) {
        const char *name = class_names[code];
        if (TrimmedLength(name) != n) continue;
        size_t i = 0;
        while (i < n && Lower(name[i]) == Lower(typed[i])) i++;
        if (i == n) return code;
    }
    return 0;
}

// Applies entry n's rule to the typed text in buff.
void ApplyRule(char_file_data &ch, int n, const char *buff) {
    const Rule &r = rules[n];
    switch (r.kind) {
        case TEXT: {
            // A plain string copy: the text and one NUL; what follows keeps its bytes.
            char *member = r.text(ch);
            size_t len = std::strlen(buff);
            if (len > sizeof ch.name - 1) len = sizeof ch.name - 1;
            std::memcpy(member, buff, len);
            member[len] = '\0';
            break;
        }
        case CLASS: {
            const int code = MatchClass(buff);
            if (code != 0) r.set(ch, code);
            break;
        }
        case NUMBER: {
            bool fits = true;
            const int64_t v = ParseNumber(buff, &fits);
            if (fits && v >= r.lo && v <= r.hi) r.set(ch, v);
            break;
        }
        case RESET: r.set(ch, 0); break;
    }
}

void Highlight(int n, int attr) {
    ScrPutAttr(attr, fields[n].xp, fields[n].yp, fields[n].xp, fields[n].yp + LABEL_CELLS - 1);
}

struct PlayerForm {
    char_file_data *ch;
    char_file_data opened;  // the record as the form found it
    char *buff;
};

void MarkLabel(Selection &s, bool on) {
    Highlight(static_cast<int>(s.cur), on ? ATTR_BAR : ATTR_TEXT);
}

SelectAction EnterValue(Selection &s) {
    auto &f = *static_cast<PlayerForm *>(s.ctx);
    const int i = static_cast<int>(s.cur);
    const int row = fields[i].xp;
    const int col = fields[i].yp + VALUE_OFFSET;
    const bool typed = TypeValue(f.buff, row, col, VALUE_CELLS, INPUT_LENGTH);
    // An input ended before anything was typed leaves the value alone; only Affected is
    // reset by any input at all.
    if (typed || rules[i].kind == RESET) ApplyRule(*f.ch, i, f.buff);
    DrawValues(*f.ch, f.buff);
    return SEL_STAY;
}

SelectAction EscForm(Selection &s) {
    const auto &f = *static_cast<PlayerForm *>(s.ctx);
    return LeaveUnsaved(std::memcmp(f.ch, &f.opened, sizeof f.opened) != 0);
}

SelectAction MembersOfForm(Selection &s) {
    const auto &f = *static_cast<PlayerForm *>(s.ctx);
    unsigned char img[sizeof(char_file_data)];
    EncodeChar(*f.ch, img);
    ShowMembers("Members: player", MemberLines(UserMembers(), img));
    return SEL_STAY;
}

const SelectKey form_keys[] = {
    {KEY_ENTER, false, EnterValue},
    {KEY_ESC, false, EscForm},
    {'q', true, SelectLeave},
    {'m', true, MembersOfForm},
};

const char *const form_help[] = {
    "Up/Down      move to the value above or below",
    "Left/Right   move to the other column",
    "PgUp/PgDn    other column, then the first or last value",
    "Home/End     first or last value",
    "Enter        type a new value (Esc, Enter or an arrow ends it)",
    "Q            save the player and go back to the list",
    "Esc          go back to the list without saving",
    "M            every member of the player, with its value",
    "F1 or ?      this help",
    nullptr,
};

}  // namespace

bool EditPlayer(char_file_data &ch) {
    char buff[80] = {};
    for (int n = 0; n < FIELD_COUNT; n++)
        scrputs(fields[n].title, ATTR_TEXT, static_cast<unsigned char>(fields[n].xp),
                static_cast<unsigned char>(fields[n].yp));
    DrawValues(ch, buff);
    PlayerForm form{&ch, ch, buff};
    Selection s;
    s.count = FIELD_COUNT;
    s.places = fields;
    s.mark = MarkLabel;
    SelectKeys(s, form_keys);
    s.help = form_help;
    s.ctx = &form;
    return Select(s) != KEY_ESC;
}

void PlayerEnter(DbFile &f, int64_t plynum) {
    unsigned char img[sizeof(char_file_data)];
    if (!OpenRecord(f, plynum, img)) return;
    char_file_data ch;
    DecodeChar(img, ch);
    DisplayPlayerEdit();
    ShowRecordPlace(f, plynum);
    if (!EditPlayer(ch)) {
        ScrPop(1);  // left without saving: the file is not touched
        return;
    }
    // Written back where it was read (not at its npc_nr, which may point at another
    // player), and only when something changed.
    unsigned char out[sizeof(char_file_data)];
    EncodeChar(ch, out);
    CloseRecord(f, UserMembers(), plynum, img, out);
}
