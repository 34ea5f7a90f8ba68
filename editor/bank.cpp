// The bank account form: the five shown members of one player's account, each edited
// through the line input under its member's rule, and the Enter action of the bank picker
// list.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/dbfile.h"
#include "data/kinds.h"
#include "data/members.h"
#include "editor/form.h"
#include "editor/memberwin.h"
#include "editor/qeledit.h"
#include "editor/watching.h"
#include "screen/scr.h"

namespace {

constexpr FormLine lines[] = {
    {5, 4, "balance"}, {6, 4, "loan"}, {7, 4, "life"}, {8, 4, "life_s_level"}, {9, 4, "life_level"},
};

// Labels in columns 4 to 18 and highlighted to column 22, values from column 24.
constexpr FormLook look = {
    .value_offset = 20,
    .label_pad = 15,
    .label_attr = ATTR_ROW,
    .mark_cells = 19,
    .type_cells = 16,
    .input_length = 10,
    .every_key = false,
    .put_back = false,
    .noun = "value",
    .help = {"Enter        type a new value (Esc, Enter or an arrow ends it)",
             "Q            save the account and go back to the list",
             "Esc          go back to the list without saving",
             "M            every member of the account, with its value"}};

}  // namespace

std::string EditAccount(int64_t account) {
    DbFile f;
    const int opened = DbOpen(f, BANK_FILE, BANK_RECSIZE);
    if (opened == DB_NOT_FOUND) {
        scrputs("ERROR! BANK.DAT missing please tell sysop!", ATTR_ERROR, 5, 4);
        ScrDelay(5000);
        return "";
    }
    if (opened != DB_OK) {
        char msg[160];
        char path[32];
        std::snprintf(msg, sizeof msg, "ERROR! %s: %s", ShownPath(BANK_FILE, path, sizeof path),
                      DbMessage(opened, f.err));
        ShowMessage(msg, 5, 4);
        return "";
    }
    unsigned char img[BANK_RECSIZE];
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
        return "";
    }
    unsigned char out[BANK_RECSIZE];
    std::memcpy(out, img, sizeof out);
    const Form form = MakeForm<5>(BankMembers(), lines, look);
    ShowRecordPlace(f, account);
    FileListener listener(f, RecordChanged, nullptr, account, &BankMembers(), img);
    std::string notice;
    const auto members = [&out] {
        ShowMembers("Members: bank account", MemberLines(BankMembers(), out));
    };
    // A save given up while another program held the journal leaves the form open.
    while (RunForm(form, out, members, img) &&
           SaveIfChanged(f, BankMembers(), account, img, out, notice) == SAVE_KEPT_OPEN)
        ShowSaveNotice(notice);
    const int crc = DbClose(f);
    if (crc != DB_OK) ShowFailure(f.path, crc, f.err);
    return notice;
}

void BankEnter(DbFile &, int64_t plynum) {
    if (!PushScreen()) return;
    DisplayPlayerEdit();
    const std::string notice = EditAccount(plynum);
    ScrPop(1);
    ShowSaveNotice(notice);
}
