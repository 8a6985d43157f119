// The log scan: reads every named log from where the previous run stopped,
// opens and closes sessions by the search strings, and fills this run's
// busy columns (h.uses) and observed columns (h.totals).
//
// A log's observed period in a run runs from a session carried in, or else,
// when the log goes on behind its last counted line and the run reads a new
// stamped line, from that counted line's stamp; otherwise from the run's
// first stamp. It ends at the start of a session still open, or else at the
// run's last stamp. Only stamps that can bound a period (is_plausible_stamp)
// do: others are passed over. So runs that follow one another observe, taken
// together, what one run over the same lines observes, whenever cron runs.
// Each column then keeps at most as many busy seconds of the log as the
// period gave it: a log is never busier than observed.
//
// Each log is read to the end of the file (with an increments file, to
// 4 GiB - 1 at most) as one chunk of chunk_scan.h; when 8 MiB or more are
// unread, as several chunks at once by one thread per processor the process
// may run on and at most 8, four chunks per thread, each thread taking the
// next chunk left; the summaries put together give exactly the summary of
// one. At progress level -1 one thread prints the sessions in order. The
// memory used does not grow with the log: one 64 KiB buffer per thread.
#pragma once

#include <cstdint>

#include "base/streams.h"
#include "records/histories.h"
#include "records/increments.h"
#include "records/stamps.h"
#include "scan/line_reader.h"
#include "scan/search_strings.h"
#include "store/increments_file.h"

namespace kirvo {

// What the scan takes from a run: the logs in the order named, the cut-off,
// the clock's one reading and the progress level.
struct scan_inputs {
    const char* logfile[max_logs] = {};  // the first `logs` are named
    std::int32_t logs = 0;
    std::int32_t ages = 0;  // the cut-off: nothing at or before it counts
    dates datep;
    times timep;
    std::int32_t volume = 1;
};

// The largest log that can be resumed: offsets are stored in 32 bits.
inline constexpr std::int64_t max_log_size = 0xFFFFFFFF;

// Positions `log` (opened at its start, `size` bytes long) where the scan of a
// found record is to begin: behind the line at increment.lastpos when that
// line still carries the stamp `last` (unchecked when `last` is empty and
// lastpos is not 0), otherwise at the start of the log, which was cut or
// replaced meanwhile. True only in the first case: the log goes on behind
// the very line whose stamp the record holds.
bool resume_log(line_readers& log, std::int64_t size, const increments& increment);

// How the scan of the logs ended: ok, or the failure and the index of the log
// at which it stopped.
struct scan_results {
    file_status status = file_status::ok;  // cannot_open, cannot_read or too_large
    int log = -1;
};

// Scans the logs of `s` in the order named. `inc` is the open increments
// file, or null when it is switched off (every log is then read from its
// start with no session open). Progress goes to io.out at the level
// s.volume. The scan stops at the first log that cannot be opened, whose size
// cannot be told, that is too large to resume (only with `inc`), or whose
// reading fails; the records of the logs before it are written back.
// `keyed` holds the keyed strings (chunk_scan.h); without them no line is
// keyed.
scan_results scan_logs(const scan_inputs& s, const string_lists& start_strings,
                       const string_lists& end_strings, increments_files* inc, histories& h,
                       const streams& io, const keyed_string_lists* keyed = nullptr);

}  // namespace kirvo
