// The log scan: reads every named log from where the previous run stopped,
// opens and closes sessions by the search strings, and fills this run's
// busy columns (h.uses) and observed columns (h.totals).
#pragma once

#include <cstdint>
#include <vector>

#include "graph/increments_file.h"
#include "graph/line_reader.h"
#include "graph/search_strings.h"
#include "graph/settings.h"
#include "records/histories.h"
#include "records/increments.h"

namespace kirvo {

// Positions `log` (opened at its start) where the scan of a found record is to
// begin: behind the line at increment.lastpos when that line still carries
// the stamp `last` (or unchecked when `last` is empty), otherwise at the
// start of the log, which was cut or replaced meanwhile.
void resume_log(line_readers& log, const increments& increment);

// Scans the logs of `s` in the order named. `inc` is the open increments
// file, or null when it is switched off (every log is then read from its
// start with no session open). Progress goes to io.out at the level
// s.volume. Returns -1 when every log was scanned, otherwise the index of
// the first log that could not be opened; the scan stops there.
int scan_logs(const settings& s, const string_lists& start_strings,
              const string_lists& end_strings, increments_files* inc, histories& h,
              const streams& io);

}  // namespace kirvo
