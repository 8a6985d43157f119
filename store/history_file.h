// The history file: whole 584-byte histories records, oldest first, one per
// run. A record whose lasts lies before the cut-off is dropped by compacting
// the file in place; every other record is summed with this run's record.
//
// The file is opened read/write (created empty when missing) and held with
// flock(LOCK_EX | LOCK_NB) taken right after the open: an open that meets
// another holder fails at once instead of waiting. A piece shorter than 584
// bytes at the end is never read as a record. Records are read in blocks of
// up to 64 KiB, never past the size the file had when it was opened; records
// that a compaction moves are written in pieces of up to 1 MiB.
#pragma once

#include <cstdint>
#include <vector>

#include "base/file_status.h"
#include "records/histories.h"
#include "records/journal.h"

namespace kirvo {

struct history_files {
    int fd = -1;
    bool created = false;   // this run's open made the file
    std::int64_t size = 0;  // bytes when opened: records are read up to here only
};

// cannot_open when the file cannot be opened or created, is not a regular
// file (a folder, a device, a FIFO), or another process holds it. Never
// waits. cannot_read when its size cannot be found; the file is closed then.
file_status open_history_file(const char* path, history_files& f);

// Adds the uses and totals of every record whose lasts is not before `ages`
// into `h`. Reads only. cannot_read when a read fails with an error (not the
// end of the file); bad_record at a whole record whose firsts is greater than
// its lasts (never true of a record this system writes: the file is not a
// history file). `h` is unchanged on failure.
file_status sum_history_file(const history_files& f, std::int32_t ages, histories& h);

// What store_history_file with the same `ages` will change, as the sum
// finds it.
struct history_changes {
    // The first byte it writes: the first dropped record's, or where the new
    // record goes when none is dropped.
    std::int64_t first_change = 0;
    // The end of the dropped records that lie one after the other from
    // first_change on (first_change when none is dropped).
    std::int64_t dropped_end = 0;
    bool one_block = true;  // no record behind dropped_end is dropped
};

// sum_history_file that also gives what the store will change.
file_status sum_history_file(const history_files& f, std::int32_t ages, histories& h,
                             history_changes& c);

// The ranges of the file's bytes before the store (`c` from the sum, with
// the same `ages`) that a journal needs to put the file back: saved, the
// bytes the store overwrites, the dropped bytes it cuts away and a short
// piece at the end that it cuts away; copied, the kept records that it cuts
// away, which it moved to `c.dropped_end - c.first_change` bytes lower when
// the dropped records lie together. Otherwise everything from first_change
// to the end is saved. Ascending and apart; none when the store only
// appends.
std::vector<journal_ranges> history_journal_ranges(const history_files& f,
                                                   const history_changes& c);

// Compacts the file: records whose lasts is before `ages` are dropped, the
// others move up in order, `h_new` goes behind them, and the file is cut when
// two or more records were dropped (so a short piece at the end is cut away
// then, overwritten when none was dropped, and left behind `h_new` when one
// was). A retained record already in its place is not written. Before a cut
// the file is synced: while it is shorter than before, the moved records
// are durable (a journal copies the cut-away records back from them).
// `c` is what the sum with the same `ages` found: the records before
// c.first_change are all retained and stay where they are, so they are not
// read again (a run that drops nothing reads a long history once, not
// twice). cannot_read or cannot_write when a read, write or size change
// fails.
file_status store_history_file(const history_files& f, std::int32_t ages, const histories& h_new,
                               const history_changes& c);

// Releases the file and its hold. cannot_write when the close fails.
file_status close_history_file(history_files& f);

}  // namespace kirvo
