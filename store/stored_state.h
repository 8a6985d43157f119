// The stored state of a run: its increments file and its history file, which
// change together or not at all.
//
// Every change to the two files, the order of their writes and syncs, and
// every putting back goes through this module; callers only open, commit and
// close. A run killed at any instant, or meeting any one failing system call
// on these files, leaves them as they were before it or as a complete run
// leaves them, and the next run goes on from there. SIGINT, SIGTERM and
// SIGHUP are held back while the files change, so a run they end leaves the
// files whole on the disk; a SIGKILL or a power loss leaves the journal.
//
// The means is a rollback journal, a file named as the history file with
// ".jnl" appended (the increments file's name when the run keeps no history
// file), written and removed only by the holder of that file. Before either
// file changes, the journal receives the bytes and sizes that will be
// overwritten, and is synced with its folder; then the files change and are
// synced; removing the journal is the commit. The next run that holds the
// increments file or the history file finds a whole journal and writes its
// bytes back (into the files it names, whatever this run's options), or
// finds a journal that was cut short (the files had not changed yet) and
// removes it.
//
// Journal layout, every number little-endian:
//   offset  width  field
//        0      4  magic "KJNL"
//        4      4  parts: bit 0 the increments file, bit 1 the history file
//        8      8  increments file: size before the run
//       16      8  increments file: offset of the first saved byte
//       24      8  history file: size before the run
//       32      8  history file: offset of the first saved byte
//       40      4  i: bytes of the increments file's name (0 without that part)
//       44      4  h: bytes of the history file's name (0 without that part)
//       48  i + h  the two names, as given on the command line
//  48+i+h     ...  the increments file's bytes from its first saved byte to
//                  its size before, then the history file's likewise
//      end      8  FNV-1a 64-bit hash of every byte before it
#pragma once

#include <cstdint>
#include <string>

#include "base/file_status.h"
#include "records/histories.h"
#include "store/increments_file.h"

namespace kirvo {

struct stored_states {
    const char* incfile = "";   // "" when the run keeps no increments file
    const char* histfile = "";  // "" when the run keeps no history file
    increments_files inc;
    std::string journal;  // the name of the journal last used
    bool committed = false;
};

// How a step ended, and the file it concerns (the name for the message).
struct stored_results {
    file_status status = file_status::ok;
    const char* file = "";
};

// Takes the names, then opens and holds the increments file (creating it
// when missing; never waits), writes back a journal a run left behind before
// its commit, and reads the file. cannot_open, cannot_read, bad_record
// (an slen outside 0..4096) or a journal that could not be written back
// (named by its own name) end the run: nothing is held then, and a file this
// call created is removed.
stored_results open_stored_state(stored_states& st, const char* incfile, const char* histfile);

// The increments image the log scan looks up and writes back to; nullptr
// when the run keeps no increments file.
increments_files* stored_increments(stored_states& st);

// Sum, commit, store, or put everything back. Opens and holds the history
// file (never waits), writes back a journal left beside it, and adds its
// retained records (those whose lasts is not before `ages`) into `h`; then
// changes the increments file to its image and the history file by dropping
// records older than `ages` and appending this run's record (the value of
// `h` at the call), as one transaction, synced before it returns ok.
//
// On any failure both files are as before the run and the result names the
// file and what failed. When the history file could not be opened, read or
// was not a history file (bad_record), `h` is this run's record alone.
// The history file is closed on return; the increments file stays held.
stored_results commit_stored_state(stored_states& st, std::int32_t ages, histories& h);

// Releases the increments file. When the run did not commit, a file that its
// open created is removed first.
void close_stored_state(stored_states& st);

}  // namespace kirvo
