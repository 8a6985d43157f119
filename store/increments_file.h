// The increments file: one resume record per log name, kept from run to run.
//
// The file is opened read/write (created empty when missing) and held with
// flock(LOCK_EX | LOCK_NB) taken right after the open: an open that meets
// another holder fails at once instead of waiting, so two runs never use the
// same file. It is read once, as a stream in 64 KiB pieces and never past
// the size it had then, to check every record and to find the records of the
// logs the run names; the run then holds those records alone (at most 16)
// and the records it appends, never the file's bytes, so its memory does not
// grow with the file. Lookups and write-backs work on what it holds, and
// reach the file only when the run commits them (store/stored_state.h owns
// that commit): changed headers rewritten in place, new records appended. A
// run that fails before it therefore leaves the file exactly as it found it.
//
// Callers that hold no file (the scan's tests) may instead fill `image` and
// `before` with a file's bytes: lookups and write-backs then work on `image`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_status.h"
#include "records/increments.h"

namespace kirvo {

// The largest increments file a run reads: 1 GiB, some 20 million records
// of logs with names of a dozen characters. Larger ones are refused.
inline constexpr std::int64_t max_increments_file_bytes = std::int64_t{1} << 30;

// The record of one log the run names, as the file holds it.
struct known_records {
    std::string name;                           // the name the run gave
    bool found = false;                         // the file holds a record of that name
    std::int64_t incpos = 0;                    // where its header lies
    std::uint8_t stored[increments_size] = {};  // the header as stored
    std::uint8_t now[increments_size] = {};     // as this run leaves it
};

struct increments_files {
    int fd = -1;
    bool created = false;              // this run's open made the file
    bool streamed = false;             // read from the file: `known` and `appended` hold the change
    std::int64_t size = 0;             // the file's size when it was read
    std::int64_t tail = 0;             // where its whole records end: new records go here
    std::vector<known_records> known;  // one per name given to the read
    std::vector<std::uint8_t> appended;  // the records this run adds, to go at `tail`
    std::vector<std::uint8_t> before;    // without a file: the bytes at the start
    std::vector<std::uint8_t> image;     // without a file: the bytes as this run leaves them
};

// Where the lookup of one log ended.
struct lookups {
    bool found = false;
    std::size_t incpos = 0;  // offset of the found record, or of the damaged tail / end
};

// A range of the file's bytes before the run that the commit overwrites or
// cuts away.
struct increments_ranges {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// Opens and holds the file and reads it for the logs `names`. cannot_open
// when it cannot be opened, is not a regular file (a folder, a device, a
// FIFO) or another process holds it; never waits; cannot_read when reading
// it fails. The file is closed again on failure.
file_status open_increments_file(const char* path, increments_files& f,
                                 std::span<const char* const> names);

// The two halves of open_increments_file. hold_increments_file opens and
// holds the file (creating it when missing); read_increments_file then reads
// it up to the size it has at that moment, finds the first record of each of
// `names` (A-Z and a-z taken as equal) and checks every record:
// bad_record when a whole header holds an slen outside 0..4096 (the file is
// not an increments file), too_large when it is larger than
// max_increments_file_bytes (nothing is read then), cannot_read when a read
// or the size query fails.
// read_increments_file leaves the file open on failure.
file_status hold_increments_file(const char* path, increments_files& f);
file_status read_increments_file(increments_files& f, std::span<const char* const> names);

// True when the commit would change the file.
bool increments_change(const increments_files& f);

// The ranges of the file's bytes that the commit overwrites or cuts away, in
// order and apart: each changed header, and from the end of the whole
// records to the file's end when records are appended there.
std::vector<increments_ranges> changed_increments(const increments_files& f);

// Looks `name` up: the first record whose name equals it, A-Z and a-z taken
// as equal, among the file's records and then those this run appended. On a
// hit `increment` is the record's header as this run leaves it. The search
// stops at the end of the file or at a damaged tail (a header or name cut
// short, or a stored slen outside 0..4096), as if the file ended there. With
// a file, `name` must be one of the names given to the read.
lookups lookup_increments(const increments_files& f, std::string_view name, increments& increment);

// Stores `increment` for the log: over the found record's header, or as a new
// record (slen = name length + 1) behind the whole records, where a damaged
// tail is replaced.
void write_back_increments(increments_files& f, const lookups& at, increments increment,
                           std::string_view name);

// Writes the changed headers in place and the appended records behind the
// whole records, and cuts away a damaged tail longer than those; bytes that
// do not change are not written. cannot_write when a write or size change
// fails.
file_status commit_increments_file(increments_files& f);

// Releases the file and its hold. cannot_write when the close fails.
file_status close_increments_file(increments_files& f);

}  // namespace kirvo
