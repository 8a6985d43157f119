// A window of the history: the records of a history file whose lasts is not
// before a cut-off (the test kirvop's option d makes of every record), summed
// beside the sum of every record, for a graph, a report or metrics of the
// last day, week or month while the file keeps more. Nothing here touches a
// file.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "records/histories.h"
#include "records/stamps.h"

namespace kirvo {

// The sums of some records of a history file, exact in 64 bits.
struct history_sums {
    std::int64_t uses[day_columns] = {};
    std::int64_t totals[day_columns] = {};
    std::int32_t firsts = 0;  // the earliest firsts of the records that observed anything; 0: none
    std::int32_t lasts = 0;   // the latest lasts of those records; 0: none
    std::int64_t records = 0;
};

// No cut-off: every record is in the window.
inline constexpr std::int32_t no_cut_off = std::numeric_limits<std::int32_t>::min();

struct history_windows {
    std::int32_t ages = no_cut_off;  // a record is in the window when its lasts is not before it
    history_sums whole;              // every record of the file
    history_sums window;             // the records in the window
};

// Whether the record `h` lies in the window of cut-off `ages`: its lasts is
// not before it, as kirvop keeps a record under option d.
bool in_window(const histories& h, std::int32_t ages);

// Adds the record `h` to w.whole, and to w.window when it lies in the window.
void add_to_window(history_windows& w, const histories& h);

// The sum as kirvop forms it for its graph: each column cut to 32 bits,
// which is the sum with kirvop's 32-bit wrap. firsts and lasts as summed.
histories graph_sum(const history_sums& s);

// The cut-off of a window given as a date "YYYY-MM-DD": the first second of
// that day. False, with `ages` unchanged, for anything else (a date that does
// not exist, a year outside 1970..2037).
bool read_since(std::string_view text, std::int32_t& ages);

// A number of days "N" for a window: 1..99999 decimal digits and nothing
// else. False otherwise.
bool read_days(std::string_view text, std::int32_t& days);

// The window a viewer's command line asks for: --days N (N days back from
// the clock, as kirvop's option d counts) or --since YYYY-MM-DD; the last
// one given counts. Neither: every record.
struct window_choices {
    std::int32_t days = 0;  // 0: not given
    std::string since;      // the date as given; empty: not given
    std::int32_t since_ages = no_cut_off;
};

enum class window_options {
    other,  // argv[a] is no window option
    taken,  // `w` holds it; `a` is at its last argument
    bad,    // `complaint` says what is wrong with it
};

// Takes "--days N", "--days=N", "--since DATE" or "--since=DATE" at argv[a].
window_options take_window_option(int argc, char* const* argv, int& a, window_choices& w,
                                  std::string& complaint);

// Whether a window was asked for at all.
bool window_given(const window_choices& w);

// The cut-off of the window at the clock reading `datep`, `timep`;
// no_cut_off when none was asked for.
std::int32_t window_cut_off(const window_choices& w, const dates& datep, const times& timep);

// The window in words: "the last 7 days", "the last day", "since
// 2026-11-01" or "all of the history".
std::string window_words(const window_choices& w);

// The period a sum covers, for people: "2026-11-09 00:00 to 2026-11-12
// 23:59" (minutes cut), or "nothing observed" when it covers none.
std::string period_text(const history_sums& s);

}  // namespace kirvo
