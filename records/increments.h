// The increments record: where a log was last read and which session was open.
//
// A record of the increments file is this 44-byte header followed by the
// log's name. All numbers are 32-bit little-endian, lastpos unsigned (so it
// serves logs up to 4 GiB - 1), the others signed:
//
//   offset  width  field
//        0      4  lastpos  byte offset in the log of the last stamped line read
//        4     16  last     that line's stamp, lower-cased, NUL-padded; all NUL until one is read
//       20      4  online   the number of sessions open; 0 when none is (older
//                           writers stored 1; any nonzero value is open)
//       24     16  start    stamp of the line at which the log became busy
//       40      4  slen     bytes of the name that follows, its terminating NUL included
//       44   slen  name     the log's name as named on the command line
//
// Records lie back to back from offset 0 with no file header, gap or trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kirvo {

inline constexpr std::size_t stamp_field_size = 16;

struct increments {
    std::uint32_t lastpos = 0;
    char last[stamp_field_size] = {};
    std::int32_t online = 0;
    char start[stamp_field_size] = {};
    std::int32_t slen = 0;
};

inline constexpr std::size_t increments_lastpos_offset = 0;
inline constexpr std::size_t increments_last_offset = 4;
inline constexpr std::size_t increments_online_offset = increments_last_offset + stamp_field_size;
inline constexpr std::size_t increments_start_offset = increments_online_offset + 4;
inline constexpr std::size_t increments_slen_offset = increments_start_offset + stamp_field_size;
inline constexpr std::size_t increments_size = increments_slen_offset + 4;
static_assert(increments_online_offset == 20 && increments_start_offset == 24);
static_assert(increments_slen_offset == 40);
static_assert(increments_size == 44, "an increments header is 44 bytes on file");

// Stored names longer than this (or an slen below 0) mark a damaged record.
inline constexpr std::int32_t max_name_bytes = 4096;

// Writes the 44-byte file image of `rec` to `out`. Stamp fields go out as
// all 16 bytes, exactly as held.
void encode_increments(const increments& rec, std::uint8_t* out);

// Reads a header from a 44-byte file image; the stamp fields keep all 16 bytes.
increments decode_increments(const std::uint8_t* in);

// The text of a stored stamp field: up to its first NUL, and never more than
// its first 15 bytes, so a field without a NUL is never read past its end.
std::string_view field_text(const char (&field)[stamp_field_size]);

// One record of an increments file image, located by `read_increments_record`.
struct increments_records {
    increments header;
    std::string_view name;  // the stored name up to its first NUL, within slen bytes
    std::size_t size = 0;   // 44 + slen: the bytes the record takes in the file
};

// Reads the record that begins `data` (`avail` bytes from there to the end of
// the file). Returns false when the bytes do not hold a whole record: a header
// or name cut short, or an slen below 0 or above max_name_bytes. Such a place
// is the file's damaged tail.
bool read_increments_record(const std::uint8_t* data, std::size_t avail, increments_records& out);

}  // namespace kirvo
