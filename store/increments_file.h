// The increments file: one resume record per log name, kept from run to run.
//
// The file is opened read/write (created empty when missing) and held with
// flock(LOCK_EX | LOCK_NB) taken right after the open: an open that meets
// another holder fails at once instead of waiting, so two runs never use the
// same file. Its bytes are read at the open, in pieces and never more than
// the size it had then; lookups and write-backs work on that image, and the
// image reaches the file only when the run commits it (store/stored_state.h
// owns that commit). A run that fails before it therefore leaves the file
// exactly as it found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/file_status.h"
#include "records/increments.h"

namespace kirvo {

// The largest increments file a run reads: 16 MiB, some 300,000 records of
// logs with names of a dozen characters. A run holds its bytes twice.
inline constexpr std::int64_t max_increments_file_bytes = std::int64_t{16} << 20;

struct increments_files {
    int fd = -1;
    bool created = false;              // this run's open made the file
    std::vector<std::uint8_t> before;  // the file's bytes when it was opened
    std::vector<std::uint8_t> image;   // the bytes as this run leaves them
};

// Where the lookup of one log ended.
struct lookups {
    bool found = false;
    std::size_t incpos = 0;  // offset of the found record, or of the damaged tail / end
};

// Opens and holds the file and reads its bytes. cannot_open when it cannot be
// opened, is not a regular file (a folder, a device, a FIFO) or another
// process holds it; never waits; cannot_read when reading it fails. The
// file is closed again on failure.
file_status open_increments_file(const char* path, increments_files& f);

// The two halves of open_increments_file. hold_increments_file opens and
// holds the file (creating it when missing); read_increments_file then reads
// its bytes up to the size it has at that moment and checks every record:
// bad_record when a whole header holds an slen outside 0..4096 (the file is
// not an increments file), too_large when it is larger than
// max_increments_file_bytes (nothing is read then), cannot_read when a read
// or the size query fails.
// read_increments_file leaves the file open on failure.
file_status hold_increments_file(const char* path, increments_files& f);
file_status read_increments_file(increments_files& f);

// The offset of the first byte in which the image differs from the bytes
// read at the open: the image's size when it only grew, and the size of both
// when nothing changed.
std::size_t first_increments_change(const increments_files& f);

// Looks `name` up from offset 0: the first record whose name equals it, A-Z
// and a-z taken as equal. On a hit `increment` is the record's header. The
// search stops at the end of the file or at a damaged tail (a header or name
// cut short, or a stored slen outside 0..4096), as if the file ended there.
lookups lookup_increments(const increments_files& f, std::string_view name, increments& increment);

// Stores `increment` for the log: over the found record's header, or as a new
// record (slen = name length + 1) at the end of the image, where a damaged
// tail is replaced.
void write_back_increments(increments_files& f, const lookups& at, increments increment,
                           std::string_view name);

// Writes the image to the file from its first change on and cuts the file to
// it; bytes that do not change are not written. cannot_write when a write or
// size change fails.
file_status commit_increments_file(increments_files& f);

// Releases the file and its hold. cannot_write when the close fails.
file_status close_increments_file(increments_files& f);

}  // namespace kirvo
