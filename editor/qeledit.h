// QELEDIT: the editor's screens: the main menu, the record picker lists, the player,
// item and bank forms, the item slot list and the code and flag pickers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/dbfile.h"
#include "data/members.h"
#include "screen/scr.h"

// ---- Main menu (menu.cpp) ------------------------------------------------------------

// Draws the complete main menu screen and puts the cursor after "Command:".
void DisplayMain();
// Clears the screen, draws the menu and runs the command loop until Q; returns the exit
// code (0). The terminal backend, if any, is set up by the caller.
int RunMenu();

// ---- Record picker lists (lists.cpp) --------------------------------------------------

// Draws the common list frame below the title rows, with its help line and F1_HELP on the
// help box's bottom border.
void DisplayPlayerEdit();
// The help box's bottom border names the key that lists a screen's keys.
constexpr const char *F1_HELP = " F1 Help ";
// The three menu commands: the player, item and bank picker lists.
void PlayerEdit();
void ItemsEdit();
void EditBank();

// The help line and what stands on it: notices, questions, prompts, failures.
#include "editor/dialogs.h"

// ---- Player record form (player.cpp) ------------------------------------------------

// Enter action of the player picker list on record plynum of the open player file.
void PlayerEnter(DbFile &f, int64_t plynum);

// ---- Bank account form (bank.cpp) ---------------------------------------------------

// Runs the bank account form on the account at index account; reads and writes it back.
// Returns the notice of what was saved ("" when nothing was).
std::string EditAccount(int64_t account);
// Enter action of the bank picker list on player plynum.
void BankEnter(DbFile &f, int64_t plynum);

// ---- Item slot list and item record form (items.cpp) -------------------------------

// Runs the item slot list on the owner record image img until Q (true: save it) or Esc
// (false: leave it unsaved, after asking when anything changed against opened, the record
// as read; nullptr: img as the list found it); where is the record's place on the border,
// which the item form shows with its slot.
bool EditPlayerItems(unsigned char *img, const std::string &where = "",
                     const unsigned char *opened = nullptr);
// Runs the item record form on slot num of the owner record image until Q, or Esc, which
// puts the slot back as the form found it (asking first when it changed).
void EditTheItem(unsigned char *img, int num);
// Enter action of the item picker list on owner record plynum of the open items file.
void ItemsEnter(DbFile &f, int64_t plynum);
// The slot that c copied in the item slot list, all its bytes, for v to paste over a slot
// of this owner or another; it lasts as long as the editor runs.
struct SlotClipboard {
    bool held = false;  // nothing copied yet
    unsigned char slot[SLOT_SIZE] = {};
};
// The editor's one slot clipboard.
SlotClipboard &ItemClipboard();

// ---- Code and flag pickers (pickers.cpp) --------------------------------------------

// Each picker pops up its list over the right half of the screen, returns when an entry is
// chosen with Enter or the list is closed with Esc, and leaves the screen and the save
// stack as it found them. chosen (when given) tells which: after Esc it is false and the
// result is 0.
// The affect bit chosen (one bit; Sacntuaray is 0x20000).
int32_t Affect(bool *chosen = nullptr);
// The special bit chosen (one bit).
int32_t SpecialAffect(bool *chosen = nullptr);
// The object type code chosen, 1 to 23.
int16_t ItemType(bool *chosen = nullptr);
// The wear flag bit chosen, or 0 for Non-Wearable.
int32_t WearFlag(bool *chosen = nullptr);
// The apply code chosen, 0 to 17 (the picker's own wording, not the form's names).
int16_t ApplyType(bool *chosen = nullptr);

// ---- Typed values (fields.cpp) -------------------------------------------------------

// One labelled position of a form or picker.
struct FIELDS {
    const char *title;
    int xp;  // row
    int yp;  // column
    int32_t bit = 0;
};

// The typed text read as a signed decimal number the way atol does (blanks, one sign,
// digits up to the first other character; none gives 0), without overflow: ok is false when
// the number does not fit 64 bits, and the value then saturates.
int64_t ParseNumber(const char *text, bool *ok = nullptr);
// Runs the line input (mode 0, attribute ATTR_BAR) on buff for a field of length-1 cells at
// (row, col), with the value area of `cells` cells from col highlighted meanwhile and back
// in ATTR_TEXT after, and the field's cells blanked after for the value to be drawn
// again; true when at least one character was typed (buff then holds the
// typed text, length-1 characters and a NUL), false when the input ended first and buff
// is as it was.
bool TypeValue(char *buff, int row, int col, int cells, int length);

// ---- Opening and saving a record (saving.cpp) -----------------------------------------

// Saves the list screen and reads record k of f whole into img (recsize bytes): true when
// the record may be opened. On failure it says why, puts the list back and returns false;
// a record that did not arrive whole is never shown or written back.
bool OpenRecord(DbFile &f, int64_t k, unsigned char *img);
// Writes the edited image back when it changed (SaveIfChanged), puts the list back and
// shows there what was saved. False when the save was given up while waiting for the
// edit journal, or refused without a journal that cannot be written: the form stays open
// with its changes (and the list is not put back).
bool CloseRecord(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
                 const unsigned char *edited);
// Saves the screen before a nested screen opens; when it cannot be saved, says so and
// returns false, so that the closing restore never takes away a screen beneath.
bool PushScreen();

// Shows that record k of f failed (what: "cannot be read", "NOT SAVED") and why.
void ShowRecordFailure(const DbFile &f, int64_t k, const char *what, int code);
// Saves the edited image of record k when it differs from the image that was read, so that
// merely looking at a record never undoes what the game wrote to it meanwhile: re-read,
// merged with another program's changes, journaled (SaveRecord). A conflict or an
// unwritable journal is put to the operator as a Y/N question (the journal's reason on the
// help line with it), a failure is shown, and notice receives what was saved, for
// ShowSaveNotice. While another program holds the edit journal the help line says so
// after a quarter of a second and Esc gives up. Returns DB_OK, SAVE_KEPT_OPEN when the
// wait was given up or saving without the journal was refused with N or Esc (nothing
// written; notice says so), or the failure.
constexpr int SAVE_KEPT_OPEN = -1;
int SaveIfChanged(DbFile &f, const MemberTable &t, int64_t k, const unsigned char *read,
                  const unsigned char *edited, std::string &notice);
struct SaveReport;
// Puts a save's conflict (rep) to the operator as a save asks it: what differs over the help
// box's top line, the Y/N question on the help line. True for Y (write the operator's values).
bool AskWriteYours(const SaveReport &rep);
struct SavedEdit;
struct SaveItem;
// SaveAgainAll with the editor's wait for a held edit journal: after a quarter of a second
// the help line names who holds it, and Esc gives up.
void SaveAgainWaiting(DbFile &f, const MemberTable &t, SavedEdit *es, SaveItem *items, size_t n);
// Shows the notice of the last save on the help line until the next key; called once the
// screen beneath the form is back, so that the restore does not take the notice away.
void ShowSaveNotice(const std::string &notice);
