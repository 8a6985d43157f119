// The increments converter: rewrites an increments file of one of the two
// older layouts into the current layout (records/increments.h).
//
// Old layout 1, one record: lastpos (4), slen (4), slen name bytes.
// Old layout 2, one record: lastpos (4), online (4), start (16), slen (4),
// slen name bytes.
// All numbers are signed 32-bit little-endian; records lie back to back from
// offset 0 with no header, gap or trailer. Nothing in an old file tells its
// layout; the caller names it.
//
// Every new record is the 44-byte increments header followed by the old name
// bytes as stored. `last` is always 16 zero bytes; layout 1 gives `online` 0
// and `start` 16 zero bytes; layout 2 carries `online` and all 16 bytes of
// `start` unchanged. No value is changed on the way.
//
// Nothing here prints or exits: each function tells its caller what happened
// and `main` turns that into the message and the exit code.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kirvo {

inline constexpr std::string_view daxolt_banner = "DAXOLTP 1.1 11/10/92\n\n";
inline constexpr std::string_view daxolt_usage = "Usage:  DAXOLT old.INC new.INC [1 | 2]\n\n";

inline constexpr std::int32_t default_layout = 2;

enum class convert_status {
    ok,
    too_few_arguments,  // fewer than two paths on the command line
    bad_layout,         // the layout argument read as a number other than 1 or 2
    cannot_open_old,    // missing, no access, a folder, or held exclusively elsewhere
    cannot_open_new,    // no access, or held by another open (the old file's included)
    cannot_read_old,    // a read or the size query of the old file failed
    bad_record,         // an old record's slen lies outside 0..max_name_bytes
    cannot_write,       // emptying, a write to, the sync or the close of the new file failed
};

// What the command line asks for. The paths point into argv.
struct daxolt_args {
    const char* old_path = nullptr;
    const char* new_path = nullptr;
    std::int32_t layout = default_layout;
};

// Reads argv[1] (old path), argv[2] (new path) and the optional argv[3]
// (layout, read as the C library's atoi reads it; default 2). Arguments after
// the third are ignored. Returns too_few_arguments when argc < 3, bad_layout
// when the number read is not 1 or 2 (`out.layout` then holds that number),
// otherwise ok.
convert_status read_arguments(int argc, const char* const* argv, daxolt_args& out);

// Opens the old file read-only and takes a shared flock without waiting: other
// readers may hold it too, but a process holding it exclusively makes the
// open fail. Never creates the file, never waits in the open, and refuses
// anything but a regular file (a folder, a device, a FIFO). Returns the
// descriptor, or -1 with nothing left open.
int open_old(const char* path);

// Opens the new file write-only, creating it (mode 0666 less the umask) when
// missing, and takes an exclusive flock without waiting. The open fails, and
// the file is left exactly as it was, when any other open file description
// holds a lock on it, the old file's own shared lock included, so the old
// file given again as the new one is refused; a FIFO is refused without
// waiting for a reader; a file this open made whose hold fails otherwise is
// removed again. `created` tells whether this open made the file. Returns
// the descriptor, or -1 with nothing left open.
int open_new(const char* path, bool& created);

// Empties a regular new file once its lock is held, so that no bytes of its
// earlier contents remain behind the converted records. A device or pipe has
// no size to set and is left alone. Returns false when the size change fails.
bool empty_new(int new_fd);

// Converts the records of the old file `old_fd` (positioned at the first
// record), read up to the size it has now, into `out`, in order. The working
// record is zeroed once; each old record's fields are read over the previous
// one's. Ends with ok at the end of the old file, also when the file ends
// inside a record (that record is left out). Ends with bad_record at an slen
// below 0 or above max_name_bytes, with cannot_read_old when a read or the
// size query fails. `layout` must be 1 or 2.
convert_status convert_old_file(int old_fd, std::int32_t layout, std::vector<std::uint8_t>& out);

// convert_old_file, then all of its records written to `new_fd` at its
// current offset; nothing is written unless every old record converted.
// cannot_write when a write fails.
convert_status convert_increments(int old_fd, int new_fd, std::int32_t layout);

// The whole conversion of one run, all or nothing: opens the old file, then
// the new file (a FIFO is refused without waiting), converts in memory, and
// only then empties the new file, writes the conversion and syncs it (a
// regular file, and its folder when the run created it). A run that fails
// before it writes (a bad record, a failed read) leaves the new file as it
// was and removes one it created; one that fails while writing leaves it
// empty; one killed meanwhile leaves it as it was, empty, or holding the
// whole conversion. Both files are closed on every path.
convert_status convert_files(const daxolt_args& args);

}  // namespace kirvo
