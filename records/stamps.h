// Time stamps, seconds values and the 72 day columns.
//
// A seconds value is a signed 32-bit count of seconds from 1970-01-01 00:00:00
// to a wall-clock date and time, counted as if the wall clock were UTC: every
// day has 86,400 seconds and no zone offset or daylight-saving hour is ever
// applied, whatever TZ says. -1 is the failure value.
//
// A stamp text is 15 characters, "03 Feb 00:30:00", read at fixed offsets:
// day at 0, month name at 3..5, hour at 7, minute at 10, second at 13. It has
// no year; the caller supplies one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/histories.h"
#include "records/increments.h"

namespace kirvo {

inline constexpr std::int32_t day_seconds = 86400;
// A stamp this much later than the one it is read against (90 days) is of
// the year before: the log went over a new year between them.
inline constexpr std::int32_t roll_back_seconds = 7776000;

// The clock's date as read at start-up.
struct dates {
    std::int32_t da_year = 1970;  // full year, such as 1993
    std::int8_t da_day = 1;       // 1..31
    std::int8_t da_mon = 1;       // 1..12
};

// The clock's time of day as read at start-up.
struct times {
    std::uint8_t ti_min = 0;
    std::uint8_t ti_hour = 0;
    std::uint8_t ti_hund = 0;
    std::uint8_t ti_sec = 0;
};

// Reads a decimal number the way the C library's atoi does on glibc: leading
// white space (space, \t, \n, \v, \f, \r), one optional sign, digits up to
// the first other character, no digits giving 0; out of range saturates at
// the 64-bit limits and is then cut to 32 bits. Never reads past `text`.
std::int32_t read_number(std::string_view text);

// Days from 1970-01-01 to the given proleptic Gregorian date; `month` 1..12.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// A proleptic Gregorian date; `month` 1..12, `day` 1..31.
struct civil_dates {
    std::int64_t year = 1970;
    std::int32_t month = 1;
    std::int32_t day = 1;
};

// The date `days` days after 1970-01-01 (before it when negative): the
// inverse of days_from_civil.
civil_dates civil_from_days(std::int64_t days);

// A seconds value as date and time of day, "YYYY-MM-DD HH:MM:SS", counted
// as the seconds values are, from 1970 with days of 86,400 seconds and no
// zone. Negative values give dates before 1970.
std::string secs_to_text(std::int32_t secs);

// Seconds value of a broken-down date and time, fields carried over as the C
// library's mktime normalises them (negative fields included): seconds into
// minutes, minutes into hours, hours into days, a month index (0 = January)
// outside 0..11 into the year, days beyond or before the month into the next
// or previous months. -1 when `year` lies outside 1970..2038, or when the
// result is not greater than 0 or does not fit 32 bits.
std::int32_t civil_to_secs(std::int32_t year, std::int32_t month_index, std::int32_t day,
                           std::int32_t hour, std::int32_t minute, std::int32_t second);

// Seconds value of a stamp text in `year`, or -1. An unrecognised month name
// is month index 12, that is January of the following year. Fields that lie
// beyond a stamp shorter than 15 characters read as empty.
std::int32_t stamp_to_secs(std::string_view stamp, std::int32_t year);

// The day value of the last common "DD Mon" a cached conversion read: most
// stamps of a log share their day with the stamp before them, and then only
// their time of day needs reading. Empty until the first.
struct stamp_days {
    std::uint64_t day_month = ~std::uint64_t{0};  // the stamp's bytes 0..5 as one word
    std::int32_t year = 0;
    std::int64_t day_secs = 0;  // from 1970-01-01 to the start of that day of that year
};

// stamp_to_secs(stamp, year), the same value for every stamp and year,
// through the cache `days` (which it keeps up to date).
std::int32_t stamp_to_secs(std::string_view stamp, std::int32_t year, stamp_days& days);

// Whether a stamp can bound a log's observed period: its month is one of the
// twelve names (either case) and it converts in `year`. A stamp with any
// other month, read as a later January, or one that does not convert, says
// nothing trustworthy about when the log was written.
bool is_plausible_stamp(std::string_view stamp, std::int32_t year);

// The same through the cache `days`, which it keeps up to date, giving
// also the stamp's seconds value in `year` (stamp_to_secs) in `secs`: a scan
// that tests a line's stamp needs not convert it again.
bool is_plausible_stamp(std::string_view stamp, std::int32_t year, stamp_days& days,
                        std::int32_t& secs);

// Seconds value of the clock reading; hundredths are ignored.
std::int32_t date_to_secs(const dates& datep, const times& timep);

// The one reading of the clock a program makes, in its main: the local
// wall-clock date and time of day.
void read_clock(dates& datep, times& timep);

// The cut-off `days` days before the clock reading, clamped to 32 bits:
// kirvop's option d, and the windows of the history that the viewers show.
std::int32_t cut_off(const dates& datep, const times& timep, std::int32_t days);

// Spreads the seconds from `start` to `end` (stamps read in `year`) over the
// 72 day columns, counting nothing at or before the cut-off `ages`. `now` is
// the clock's reading as a seconds value.
//
// Stamps carry no year, so a pair is placed in the most recent year that
// does not put it in the future: when `end` read in `year` lies more than a
// day after `now`, both stamps are read in the year before. A start later
// than its end by 90 days or more is then read one year earlier still; by
// less, the pair counts as the one second that ends at the end stamp. A pair
// with a stamp that does not convert (-1), or a start that still lies after
// its end (only an unrecognised month can do that), counts nothing.
// `starts` and `ends` receive the period that was counted (both 0 when
// nothing was: at or before the cut-off, or not convertible); the columns
// gain exactly ends - starts seconds, with 32-bit wrap.
void stamps_to_columns(std::int32_t ages, std::string_view start, std::string_view end,
                       std::int32_t year, std::int32_t now, std::int32_t& starts,
                       std::int32_t& ends, std::int32_t (&columns)[day_columns]);

// The same, with the stamps converted through the cache `days`.
void stamps_to_columns(std::int32_t ages, std::string_view start, std::string_view end,
                       std::int32_t year, std::int32_t now, std::int32_t& starts,
                       std::int32_t& ends, std::int32_t (&columns)[day_columns], stamp_days& days);

// The same for two stamp fields, each read as field_text reads it (up to its
// first NUL, at most 15 characters): what a scan closing a session passes.
// The common pair, two stamps of one cached day or two that convert in
// `year` without a second reading, takes a short path of its own.
void fields_to_columns(std::int32_t ages, const char (&start)[stamp_field_size],
                       const char (&end)[stamp_field_size], std::int32_t year, std::int32_t now,
                       std::int32_t& starts, std::int32_t& ends,
                       std::int32_t (&columns)[day_columns], stamp_days& days);

// The same for a start field and the text of the end stamp: a scan closing a
// session at a line passes the line's stamp text (its bytes from offset 2,
// at most 15, which hold no NUL) without taking a field of it first. Case
// does not change a stamp's value, so the text need not be lower-cased.
void fields_to_columns(std::int32_t ages, const char (&start)[stamp_field_size],
                       std::string_view end, std::int32_t year, std::int32_t now,
                       std::int32_t& starts, std::int32_t& ends,
                       std::int32_t (&columns)[day_columns], stamp_days& days);

}  // namespace kirvo
