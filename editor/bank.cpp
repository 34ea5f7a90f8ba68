// The bank account form: the five shown members of one player's account, each edited
// through the line input, and the Enter action of the bank picker list.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "data/dbfile.h"
#include "data/records.h"
#include "editor/memberwin.h"
#include "editor/qeledit.h"
#include "editor/select.h"
#include "screen/scr.h"

namespace {

constexpr int FIELD_COUNT = 5;
constexpr int VALUE_COL = 24;
constexpr int LABEL_CELLS = 19;   // columns 4 to 22, whatever the label's length
constexpr int VALUE_CELLS = 16;   // columns 24 to 39 while a value is typed
constexpr int INPUT_LENGTH = 10;  // line input buffer: 9 characters and the NUL
constexpr int ATTR_LABEL = 8;
constexpr int ATTR_TEXT = 7;
constexpr int ATTR_BAR = 120;
constexpr int ATTR_ERROR = 12;

constexpr FIELDS fields[FIELD_COUNT] = {
    {"Balance        ", 5, 4}, {"Loan           ", 6, 4}, {"Life Insurance ", 7, 4},
    {"Level Bought   ", 8, 4}, {"Pay Off Level  ", 9, 4},
};

// The member behind each field: amounts are 32 bits, levels 8 bits, both signed.
struct Member {
    bool level;
    int64_t (*get)(const bank_info &b);
    void (*set)(bank_info &b, int64_t v);
};

// No range applies: a typed number keeps the low bits that fit its member.
constexpr Member members[FIELD_COUNT] = {
    {false, [](const bank_info &b) -> int64_t { return b.balance; },
     [](bank_info &b, int64_t v) { b.balance = static_cast<int32_t>(static_cast<uint32_t>(v)); }},
    {false, [](const bank_info &b) -> int64_t { return b.loan; },
     [](bank_info &b, int64_t v) { b.loan = static_cast<int32_t>(static_cast<uint32_t>(v)); }},
    {false, [](const bank_info &b) -> int64_t { return b.life; },
     [](bank_info &b, int64_t v) { b.life = static_cast<int32_t>(static_cast<uint32_t>(v)); }},
    {true, [](const bank_info &b) -> int64_t { return b.life_s_level; },
     [](bank_info &b, int64_t v) {
         b.life_s_level = static_cast<int8_t>(static_cast<uint8_t>(v));
     }},
    {true, [](const bank_info &b) -> int64_t { return b.life_level; },
     [](bank_info &b, int64_t v) { b.life_level = static_cast<int8_t>(static_cast<uint8_t>(v)); }},
};

void DrawValues(const bank_info &cash, char *buff) {
    for (int n = 0; n < FIELD_COUNT; n++) {
        const int64_t v = members[n].get(cash);
        if (members[n].level)
            std::snprintf(buff, 80, "%-3d", static_cast<int>(v));
        else
            std::snprintf(buff, 80, "%-9ld", static_cast<long>(v));
        // Padded to the longest 32-bit number so no digit of a longer old value stays.
        char shown[40];
        std::snprintf(shown, sizeof shown, "%-11s", buff);
        scrputs(shown, ATTR_TEXT, static_cast<unsigned char>(fields[n].xp), VALUE_COL);
    }
}

void Highlight(int n, int attr) {
    ScrPutAttr(attr, fields[n].xp, fields[n].yp, fields[n].xp, fields[n].yp + LABEL_CELLS - 1);
}

struct BankForm {
    bank_info *cash;
    bank_info opened;  // the account as the form found it
    char *buff;
};

void MarkLabel(Selection &s, bool on) {
    Highlight(static_cast<int>(s.cur), on ? ATTR_BAR : ATTR_TEXT);
}

SelectAction EnterValue(Selection &s) {
    auto &f = *static_cast<BankForm *>(s.ctx);
    const int i = static_cast<int>(s.cur);
    const bool typed = TypeValue(f.buff, fields[i].xp, VALUE_COL, VALUE_CELLS, INPUT_LENGTH);
    // An input ended before anything was typed leaves the value as it was.
    if (typed) members[i].set(*f.cash, ParseNumber(f.buff));
    DrawValues(*f.cash, f.buff);
    return SEL_STAY;
}

SelectAction EscForm(Selection &s) {
    const auto &f = *static_cast<BankForm *>(s.ctx);
    return LeaveUnsaved(std::memcmp(f.cash, &f.opened, sizeof f.opened) != 0);
}

SelectAction MembersOfForm(Selection &s) {
    const auto &f = *static_cast<BankForm *>(s.ctx);
    unsigned char img[sizeof(bank_info)];
    EncodeBank(*f.cash, img);
    ShowMembers("Members: bank account", MemberLines(BankMembers(), img));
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
    "PgUp/Home    first value",
    "PgDn/End     last value",
    "Enter        type a new value (Esc, Enter or an arrow ends it)",
    "Q            save the account and go back to the list",
    "Esc          go back to the list without saving",
    "M            every member of the account, with its value",
    "F1 or ?      this help",
    nullptr,
};

}  // namespace

void EditAccount(int64_t account) {
    DbFile f;
    const int opened = DbOpen(f, BANK_FILE, sizeof(bank_info));
    if (opened == DB_NOT_FOUND) {
        scrputs("ERROR! BANK.DAT missing please tell sysop!", ATTR_ERROR, 5, 4);
        ScrDelay(5000);
        return;
    }
    if (opened != DB_OK) {
        char msg[160];
        char path[32];
        std::snprintf(msg, sizeof msg, "ERROR! %s: %s", ShownPath(BANK_FILE, path, sizeof path),
                      DbMessage(opened, f.err));
        ShowMessage(msg, 5, 4);
        return;
    }
    unsigned char img[sizeof(bank_info)];
    const int rc = DbRead(f, account, img);
    if (rc != DB_OK) {
        // No account at this index (the bank file is shorter than the player file) or
        // an unreadable one: nothing is shown for editing and nothing is written.
        char msg[sizeof f.path + 160];
        char path[sizeof f.path];
        ShownPath(f.path, path, sizeof path);
        if (rc == DB_NO_RECORD)
            std::snprintf(msg, sizeof msg, "No bank account for player %" PRId64 " in %s.", account,
                          path);
        else
            std::snprintf(msg, sizeof msg, "Account %" PRId64 " in %s: %s", account, path,
                          DbMessage(rc, f.err));
        ShowMessage(msg, 5, 4);
        DbClose(f);
        return;
    }
    bank_info cash;
    DecodeBank(img, cash);
    char buff[80] = {};
    for (int n = 0; n < FIELD_COUNT; n++)
        scrputs(fields[n].title, ATTR_LABEL, static_cast<unsigned char>(fields[n].xp),
                static_cast<unsigned char>(fields[n].yp));
    DrawValues(cash, buff);
    ShowRecordPlace(f, account);
    BankForm form{&cash, cash, buff};
    Selection s;
    s.count = FIELD_COUNT;
    s.places = fields;
    s.mark = MarkLabel;
    SelectKeys(s, form_keys);
    s.help = form_help;
    s.ctx = &form;
    if (Select(s) != KEY_ESC) {
        unsigned char out[sizeof(bank_info)];
        EncodeBank(cash, out);
        SaveIfChanged(f, BankMembers(), account, img, out);
    }
    const int crc = DbClose(f);
    if (crc != DB_OK) ShowFailure(f.path, crc, f.err);
}

void BankEnter(DbFile &, int64_t plynum) {
    if (!PushScreen()) return;
    DisplayPlayerEdit();
    EditAccount(plynum);
    ScrPop(1);
    ShowSaveNotice();
}
