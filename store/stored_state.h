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
// The means is a rollback journal (records/journal.h has its layout), a
// file named as the increments file with ".jnl" appended, or as the history
// file when the run keeps no increments file. Only the holder of the file a
// journal lies beside writes or removes it.
//
// Invariants:
//  - A journal puts back only files this run holds, and only when each is
//    the very file it was written for: the same inode number (version 1),
//    or, for a journal of version 0, the name it holds resolves to the file
//    held. Nothing a journal says makes a run open, create, cut or write any
//    other file; it restores a file to at most its current size plus the
//    bytes it holds for that file and, when the file is shorter than its
//    size before, the bytes it copies back from sources inside it. A journal is trusted only when its owner
//    is the run's user or the owner of the files, and when it is writable by
//    no one who cannot write them.
//  - No byte of either stored file is read before every journal beside them
//    is put back or refused.
//  - A journal that is refused (another file's, a later version's, or
//    anything but a regular file at its name) is left where it is, and the
//    run changes nothing.
//  - A journal is created new (O_EXCL, never through a link) with no wider
//    permission bits than the stored files', and every removal of one is
//    followed by a sync of its folder.
//
// The state machine of one run:
//
//   open:    hold the increments file (or end: nothing changed), hold the
//            history file (a failure is kept for the commit);
//            for the journal beside each held file:
//              none                -> go on
//              not a regular file  -> end, not_regular, nothing changed
//              cut short           -> remove it, sync the folder, go on
//              unknown version     -> end, unknown_version, kept
//              other files'        -> end, foreign, kept
//              whole and ours      -> put back (signals held): into a
//                                     file shorter than its size before,
//                                     copy the copied ranges back from
//                                     within it, sync it, set its size,
//                                     sync it;
//                                     write the saved ranges, cut to the
//                                     sizes, sync each file, remove it,
//                                     sync the folder
//            then read the increments file.
//   commit:  the history file unusable (not held, unreadable, not a history
//            file) -> nothing changes, the sum is this run's record alone;
//            else, with the signals held:
//              only an append of this run's record -> write, sync (a
//                failure cuts the file back);
//              otherwise -> write the journal (new, synced, folder synced),
//                change the increments file, sync it, compact and append to
//                the history file (syncing the moved records before a cut),
//                sync it, sync the folders of created
//                files, remove the journal (the commit point), sync its
//                folder. A failure puts the journal back at once; should that
//                fail too, the journal stays for the next run.
//   close:   release the holds; files this run created are removed when it
//            did not commit.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/file_status.h"
#include "records/histories.h"
#include "store/history_file.h"
#include "store/increments_file.h"

namespace kirvo {

struct stored_states {
    const char* incfile = "";   // "" when the run keeps no increments file
    const char* histfile = "";  // "" when the run keeps no history file
    increments_files inc;
    history_files hist;                       // held from the open until the commit
    file_status hist_held = file_status::ok;  // how holding the history file ended
    std::string journal;                      // the name of the journal last used
    bool committed = false;
};

// How a step ended, and the file it concerns (the name for the message).
struct stored_results {
    file_status status = file_status::ok;
    const char* file = "";
};

// Takes the names, holds the increments file (creating it when missing;
// never waits) and the history file, puts back or refuses the journals
// beside them, and reads the increments file for the logs `logs` (the
// names the scan will look up). cannot_open (the increments
// file), too_large, cannot_read, bad_record (an slen outside 0..4096), or a
// journal refused (not_regular, foreign, unknown_version) or not put back
// (cannot_write), each named by the journal's name, end the run: nothing is
// held then, and a file this call created is removed. A history file that
// cannot be held is no failure here: the commit reports it.
stored_results open_stored_state(stored_states& st, const char* incfile, const char* histfile,
                                 std::span<const char* const> logs);

// The increments image the log scan looks up and writes back to; nullptr
// when the run keeps no increments file.
increments_files* stored_increments(stored_states& st);

// Sum, commit, store, or put everything back. Adds the history file's
// retained records (those whose lasts is not before `ages`) into `h`; then
// changes the increments file to its image and the history file by dropping
// records older than `ages` and appending this run's record (the value of
// `h` at the call), as one transaction, synced before it returns ok.
//
// On any failure both files are as before the run, `h` is this run's record
// alone and the result names the file and what failed: cannot_open,
// cannot_read or bad_record when the history file could not be held, read
// or was not a history file (nothing was written), cannot_write when a
// write, sync or removal failed (and was put back). The history file is
// released on return; the increments file stays held.
stored_results commit_stored_state(stored_states& st, std::int32_t ages, histories& h);

// Releases both files. When the run did not commit, a file that its open
// created is removed first.
void close_stored_state(stored_states& st);

}  // namespace kirvo
