// The two guards of kirvop's command line: --check reports what a run would
// use and warn about without opening any stored file, and --strict turns
// every warning of a run into its end, before a stored file or log is
// opened. Both count anywhere among the arguments, as --help does, and are
// taken out before the option loop sees the rest.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/streams.h"
#include "kirvop/settings.h"

namespace kirvo {

// The exit code of a check that found something to fix, and of a strict run
// ended by a warning.
inline constexpr int warned_exit_code = 2;

struct run_modes {
    bool check = false;   // --check: report, touch nothing
    bool strict = false;  // --strict: every warning ends the run
};

// Finds "--check" and "--strict" (whole arguments) among argv[0..argc-1]
// and puts every other argument, in order, into `rest`.
run_modes take_modes(int argc, char* const* argv, std::vector<char*>& rest);

// Warnings of one step gathered in memory instead of printed, so that a
// check or a strict run can tell whether there were any.
struct captures {
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* file = nullptr;
};

// Begins gathering: the returned streams write progress to io.out and
// messages into `c`. Falls back to io itself when memory cannot be had.
streams begin_capture(captures& c, const streams& io);

// Ends gathering and returns what was told.
std::string end_capture(captures& c);

// Under --strict, the warning that option d was given without a number
// (the cut-off would be the start-up time, dropping every record).
void tell_strict_days(const settings& s, const streams& io);

// The --check report on io.out, behind the banner: each log (found and its
// size, or missing), the search file, the increments, history and display
// files (whether each exists and could be written), the cut-off, the title,
// the colours changed, the 24-hour flag; then `warnings`, every warning the
// run would give. The search file, when named, is read for its warnings;
// no other file is opened, and none is created, written or held. Returns
// 0 when there is no warning and every named input exists, else 2.
int report_check(const settings& s, std::string warnings, const streams& io);

}  // namespace kirvo
