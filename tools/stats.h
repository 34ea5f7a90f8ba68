// qeltool stats: the figures of members over one file's records (those a filter passes),
// overall or per code of another member, as text (with the chart's bars), JSON Lines or CSV.
#pragma once

#include <string>
#include <vector>

// The output forms of stats.
enum StatsFormat { STATS_TEXT, STATS_JSON, STATS_CSV };

// What a stats command line asks for.
struct StatsArgs {
    std::string word;                  // the file's kind: users, items or bank
    std::vector<std::string> members;  // the members to figure, as filters name them
    std::string dir;                   // "" for the current directory
    std::string where;                 // a filter in UTF-8 ("" none)
    std::string by;                    // the code member to group by ("" none)
    StatsFormat format = STATS_TEXT;
    bool chart = false;  // text only: the chart window's bars after the figures
    bool utf8 = false;   // the bars in Unicode blocks, else '#'
};

// Reads stats' arguments (after the command word): false with why for a usage fault.
bool ParseStatsArgs(const std::vector<std::string> &a, StatsArgs &s, std::string &why);
// Prints the figures; EXIT_DONE, or EXIT_TROUBLE with the fault on stderr (a member name,
// the filter, a file that cannot be read).
int RunStats(const StatsArgs &s);
// The bar of `halves` half cells as the output shows it: full blocks and a left half block
// in UTF-8, else '#' for every cell begun.
std::string BarText(int halves, bool utf8);
// True when the locale's character set (LC_CTYPE, from the environment) is UTF-8.
bool LocaleIsUtf8();
