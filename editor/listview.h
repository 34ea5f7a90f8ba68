// The entries of a record list under a filter or an order: which records it lists, in
// which order, collected by reading the file in large pieces with progress and Esc.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/filter.h"

// A listed record with its sort key: 12 bytes, the most a sorted list keeps per record.
struct SortEntry {
    uint32_t hi, lo;  // the key, most significant half first
    uint32_t rec;
};
static_assert(sizeof(SortEntry) == 12);

// What a list shows when a filter or an order is on.
struct ListView {
    bool on = false;             // false: every record, in file order
    std::string filter_text;     // as typed ("" none)
    std::string sort_text;       // as typed ("" file order)
    Filter filter;               // parsed from filter_text
    SortOrder order;             // parsed from sort_text when ordered
    bool ordered = false;        // an order is on: entries are in sorted
    std::vector<uint32_t> recs;  // no order: the records that pass, in file order
    int64_t tested = 0;          // records tested so far; later ones when reached
    // An order: the records that pass. Those before lazy_end are put in their order as
    // they are asked for, in place: parts maps where each part of them starts to whether
    // it is in order yet; every entry of a part comes after those of the parts before.
    // Records reached later follow in file order.
    mutable std::vector<SortEntry> sorted;
    mutable std::map<size_t, bool> parts;
    size_t lazy_end = 0;

    int64_t Size() const {
        return ordered ? static_cast<int64_t>(sorted.size()) : static_cast<int64_t>(recs.size());
    }
    // The record of entry i (for an order, first putting the entries round it in order).
    int64_t Rec(int64_t i) const;
    // Orders the sorted entries by key, ties by record number, as they are asked for.
    void SortLater();
    // Puts entry i of sorted in its place, and the few round it.
    void Settle(size_t i) const;
};

// How a collection ended.
enum CollectResult { COLLECT_DONE, COLLECT_STOPPED, COLLECT_FAILED };

// Tests records from to to-1 of f (recsize bytes each) against v.filter and appends those
// that pass to v.recs, or with their keys to v.sorted when v.ordered, reading at least
// 1 MiB at a time (and the accounts of bank.dat at the same index when the filter or
// order needs them). When it takes longer than a quarter second the help line shows
// "what" with the progress, and Esc stops it. scanned receives how many records were
// tested; a failure to read is shown.
CollectResult CollectView(DbFile &f, int64_t recsize, ListView &v, int64_t from, int64_t to,
                          const char *what, int64_t &scanned);
// What a read over records does with each record a filter passes: its number, its image
// and the joined kind's record at its index (nullptr: none).
using RecordVisit =
    std::function<void(int64_t rec, const unsigned char *img, const unsigned char *joined)>;
// What a read hands on instead when every record passes and none is joined: n records
// one after another from record first on, as read.
using PieceVisit = std::function<void(int64_t first, const unsigned char *recs, int64_t n)>;
// Reads records from to to-1 of f (recsize bytes each) at least 1 MiB at a time, with the
// records of joined's file at the same index (nullptr: none), and hands each that filter
// passes to each; or, with whole given, a filter without conditions and no joined kind,
// each piece read to whole. Progress and Esc, scanned and failures as CollectView.
CollectResult ReadFiltered(DbFile &f, int64_t recsize, const Filter &filter,
                           const RecordKind *joined, int64_t from, int64_t to, const char *what,
                           int64_t &scanned, const RecordVisit &each,
                           const PieceVisit *whole = nullptr);
// Puts v.sorted in its order: by key, texts longer than the key by the whole text (each
// such record read again), ties in file order; orders by a number as they are asked for.
// False when Esc stopped it (the help line shows the progress after a quarter second).
bool SortView(DbFile &f, int64_t recsize, ListView &v);
// Shows the progress of long work on the help line ("Filtering: 45% of 1000000 records -
// Esc stops") and reads the keys typed meanwhile: true when one of them was Esc.
bool ShowProgress(const std::string &what, int64_t done, int64_t total);
// Sorts entries, which come in file order, by key, equal keys keeping file order; in
// place, with a work area of at most 768 KiB.
void SortEntries(std::vector<SortEntry> &e);
// The entry of v that lists record rec, or -1.
int64_t ViewFind(const ListView &v, int64_t rec);
