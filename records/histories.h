// The histories record: one run's activity in 72 day columns of 20 minutes.
//
// It is the run's accumulator, the record of the history file and the input of
// the graph. On file it is 584 bytes, every field a signed 32-bit
// little-endian integer, with no header, gap or trailer:
//
//   offset  width  field
//        0      4  firsts       start (seconds value) of the earliest observed period, 0 if none
//        4      4  lasts        end of the latest observed period, 0 if none; read by the ageing
//        8    288  uses[72]     per column: seconds during which a session was in progress
//      296    288  totals[72]   per column: seconds that the logs read covered, busy or not
//
// Element k of uses lies at 8 + 4k, element k of totals at 296 + 4k.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kirvo {

inline constexpr int day_columns = 72;
inline constexpr int column_seconds = 1200;
// A run reads at most this many logs, so a record's observed seconds in one
// column are at most this many times the column's seconds of its days.
inline constexpr int max_logs = 16;

struct histories {
    std::int32_t firsts = 0;
    std::int32_t lasts = 0;
    std::int32_t uses[day_columns] = {};
    std::int32_t totals[day_columns] = {};
};

inline constexpr std::size_t histories_firsts_offset = 0;
inline constexpr std::size_t histories_lasts_offset = 4;
inline constexpr std::size_t histories_uses_offset = 8;
inline constexpr std::size_t histories_totals_offset = histories_uses_offset + 4 * day_columns;
inline constexpr std::size_t histories_size = histories_totals_offset + 4 * day_columns;
static_assert(histories_uses_offset == 8 && histories_totals_offset == 296);
static_assert(histories_size == 584, "a histories record is 584 bytes on file");

// Writes the 584-byte file image of `h` to `out`.
void encode_histories(const histories& h, std::uint8_t* out);

// Reads a record from a 584-byte file image.
histories decode_histories(const std::uint8_t* in);

// Adds the uses and totals of `from` into `to`, column by column, with 32-bit
// wrap. firsts and lasts are left alone.
void add_columns(histories& to, const histories& from);

// add_columns of the record in the 584-byte file image `in`, read straight
// from the image: a sum over a long history file decodes no record whole.
void add_encoded_columns(histories& to, const std::uint8_t* in);

}  // namespace kirvo
