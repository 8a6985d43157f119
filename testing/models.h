// Plain models for the tests and the fuzz targets: each rule of the fast
// code spelled out the simple way, sharing no function with what it checks,
// so that a test against a model can find a fault in either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo_model {

// The signed 32-bit little-endian number at `at` of `bytes`.
std::int32_t le32_at(std::string_view bytes, std::size_t at);

// The letters A-Z lowered, every other byte kept: the case rule spelled out
// plainly for the models.
std::string lowered(std::string_view text);

// glibc's atoi, which is strtol cut to int: a number as the stamp fields
// and the day of a stamped line are read, to its first NUL at the latest.
std::int32_t model_atoi(std::string_view text);

// The seconds value of a broken-down time by timegm (every field carried
// over as mktime does; `mon` from 0): -1 outside the years 1970..2038 and
// where the result is not above 0 or does not fit 32 bits.
std::int32_t model_civil(std::int64_t year, std::int64_t mon, std::int64_t mday, std::int64_t hour,
                         std::int64_t min, std::int64_t sec);

// A stamp text's seconds value in `year`: each field by model_atoi from its
// offset (0, 7, 10, 13; empty beyond the stamp), the month by comparing the
// lower-cased letters at 3..5 with the twelve names (none: 12), then
// model_civil.
std::int32_t model_stamp(std::string_view stamp, std::int64_t year);

// A pair of stamps spread over the 72 day columns of 20 minutes by the rules
// spelled out: both read in `year`, or both in the year before when the end
// would lie more than a day after `now`; a start after its end by 90 days
// or more is then read a year earlier still, by less it is the second
// before the end, and one still after it is the end. A stamp that does not
// convert, or an end at or before the cut-off `ages`, counts nothing (both
// 0); a start before the cut-off is the cut-off. Each column gains the
// seconds of the period whose time of day falls into it.
struct model_spreads {
    std::int64_t starts = 0;
    std::int64_t ends = 0;
    std::int64_t gains[72] = {};
};
model_spreads model_spread(std::int64_t ages, std::string_view start, std::string_view end,
                           std::int64_t year, std::int64_t now);

// Whether a line takes part in the scan: at least 15 characters, ':' at 11
// and 14, and the day from offset 2 read by model_atoi above 0.
bool model_is_stamped(std::string_view line);

// A line's stamp field: the up to 15 characters from its offset 2,
// lowered, NUL-padded to 16 bytes.
std::string model_stamp_field(std::string_view line);

// The text rules of a log or search file, spelled out plainly: CR and NUL
// bytes dropped, 0x1A ends the text, a line is the characters up to and
// including a line feed but at most 511, and each line carries the file
// offset at which its reading began. Reading starts at `from`, as if the
// file began there: only a 0x1A at or after it ends the text.
struct model_lines {
    std::int64_t offset = 0;
    std::string text;
    std::int64_t next = 0;  // offset at which the next line's reading begins
};
std::vector<model_lines> split_model_lines(std::string_view bytes, std::size_t from);

// The record chain of an increments file spelled out plainly: records from
// offset 0 while whole (a 44-byte header and slen name bytes, slen within
// 0..4096). `end` is where the chain stops (the file's end, or its damaged
// tail); `bad` tells that it stopped at an slen outside the range.
struct model_records {
    std::size_t at = 0;
    std::string name;  // up to its first NUL within slen
};
std::vector<model_records> walk_records(std::string_view bytes, std::size_t& end, bool& bad);

// The history step spelled out plainly over a history file's bytes: whole
// 584-byte records from offset 0; a record whose lasts lies before `ages`
// is dropped, every other one is kept in order and its columns summed
// (32-bit wrap) into those of this run's record `h_new`, which goes behind
// them. A short piece at the end stays behind h_new when exactly one record
// was dropped; otherwise it is overwritten or cut away.
struct model_histories {
    bool bad = false;               // a whole record has firsts > lasts
    std::int64_t first_change = 0;  // the first dropped record, or where h_new goes
    std::string after;              // the file after the step
    std::uint32_t uses[72] = {};    // the sum
    std::uint32_t totals[72] = {};
};
model_histories model_history_step(std::string_view file, std::int32_t ages,
                                   std::string_view h_new);

// The maps of a window of text spelled out plainly, one bit a byte and 64
// to a word: a line feed is itself; an odd byte is a byte 0x00..0x1F that is
// neither a line feed nor a CR with a line feed behind it in the window.
struct model_maps {
    std::vector<std::uint64_t> lf;
    std::vector<std::uint64_t> odd;
};
model_maps model_window_maps(std::string_view window);

}  // namespace kirvo_model
