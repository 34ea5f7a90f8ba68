// What the editor tells the operator after a save, as a table from the save's result to
// the help line's texts and what becomes of the form; the questions and the drawing stay
// with the save's dialogue (SaveIfChanged).
#pragma once

#include <cstdint>
#include <string>

#include "data/save.h"

// A save as its notice sees it, beside the save's report.
struct SaveNoticeCase {
    int result = SAVE_NOTHING;  // the last try's SaveResult (a question answered N ends there)
    bool replaced = false;      // some try found the file replaced
    bool redone = false;        // some try wrote into a file then renamed over
    bool changed = false;       // the edit differs from the record as read
    std::string file;           // the file as messages show it ("player/users.dat")
    int64_t k = 0;              // the record
};

// What the dialogue does with a save's result.
struct SaveNotice {
    // What SaveIfChanged returns: DB_OK, SAVE_KEPT_OPEN (the form stays open with the
    // operator's values; nothing written), or the failure's DbResult.
    int code = 0;
    // The edit reached the file: it is watched, to be written again into a file renamed
    // over the one written.
    bool keep_edit = false;
    // Said on the help line with the next key, once the screen beneath is back ("": none).
    std::string notice;
    // The record failed: "FILE #k <failed>" with why (DbMessage of failed_code), shown at
    // once and waiting for a key (nullptr: no such failure).
    const char *failed = nullptr;
    int failed_code = 0;
    // Shown at once in the failure's colour after the failure, waiting for a key ("": none).
    std::string message;
};

// The notice of a save (c) with report rep.
SaveNotice SaveNoticeOf(const SaveNoticeCase &c, const SaveReport &rep);
