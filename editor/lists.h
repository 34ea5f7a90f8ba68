// The record picker list: one list loop over the records of a kind, which each menu
// command runs with what its Enter opens.
#pragma once

#include <cstdint>

#include "data/dbfile.h"
#include "data/kinds.h"

// What a menu command's list does beyond what its kind says: the message for a file that
// is not there, and the screen Enter opens.
struct ListHook {
    const RecordKind *kind;               // the kind listed (its records, or listed_by's for them)
    const char *missing;                  // shown when the listed file cannot be found
    void (*enter)(DbFile &f, int64_t k);  // opens record k; f is the list's file
};

// Runs the record picker list of hook's kind until Q or Esc.
void RunList(const ListHook &hook);
