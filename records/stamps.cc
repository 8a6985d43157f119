#include "records/stamps.h"

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/ascii.h"
#include "records/coding.h"

namespace kirvo {
namespace {

constexpr std::string_view month_names = "janfebmaraprmayjunjulaugsepoctnovdec";

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::string_view field_at(std::string_view stamp, std::size_t offset) {
    return offset < stamp.size() ? stamp.substr(offset) : std::string_view();
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A stamp field read as read_number reads it, with the common two digits
// followed by a non-digit (or the end) taken directly.
std::int32_t read_field(std::string_view stamp, std::size_t offset) {
    const std::string_view f = field_at(stamp, offset);
    if (f.size() >= 2 && is_digit(f[0]) && is_digit(f[1]) && (f.size() == 2 || !is_digit(f[2]))) {
        return (f[0] - '0') * 10 + (f[1] - '0');
    }
    return read_number(f);
}

// The three letters of a month name, lower-cased, as one number.
constexpr std::uint32_t month_key(char a, char b, char c) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16;
}

constexpr std::array<std::uint32_t, 12> month_keys = [] {
    std::array<std::uint32_t, 12> keys{};
    for (std::size_t i = 0; i < 12; ++i) {
        keys[i] = month_key(month_names[3 * i], month_names[3 * i + 1], month_names[3 * i + 2]);
    }
    return keys;
}();

// The month names' keys hashed into 16 slots, one name to a slot: slot
// (key * month_multiplier) >> 28 holds the month index, 12 where no name is.
constexpr std::uint32_t month_slot(std::uint32_t key, std::uint32_t multiplier) {
    return (key * multiplier) >> 28;
}

// The smallest odd multiplier that puts the twelve names in slots apart.
constexpr std::uint32_t month_multiplier = 26597;

constexpr bool months_apart() {
    std::uint32_t used = 0;
    for (const std::uint32_t key : month_keys) used |= 1u << month_slot(key, month_multiplier);
    return __builtin_popcount(used) == 12;
}
static_assert(months_apart(), "each month name has a slot of its own");

constexpr std::array<std::uint8_t, 16> month_slots = [] {
    std::array<std::uint8_t, 16> slots{};
    slots.fill(12);
    for (std::uint8_t i = 0; i < 12; ++i) slots[month_slot(month_keys[i], month_multiplier)] = i;
    return slots;
}();

int month_index(std::string_view stamp) {
    if (stamp.size() < 6) return 12;
    // Bit 0x20 set in each byte: the letters lower-cased. Every byte of a
    // month name is a letter, and a byte that so becomes a lower-case
    // letter was that letter in either case, so the test is exact.
    const std::uint32_t key = month_key(stamp[3], stamp[4], stamp[5]) | 0x202020;
    const std::uint8_t i = month_slots[month_slot(key, month_multiplier)];
    return i < 12 && month_keys[i] == key ? i : 12;
}

// The time of a stamp, "10:00:00" from its offset 7, when it is common:
// six digits, two by two, each pair followed by a non-digit but the last.
struct time_words {
    bool common = false;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// 0x80 in each byte of `x` that is a digit 0-9, 0 in every other.
constexpr std::uint64_t digit_bytes(std::uint64_t x) {
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const std::uint64_t low7 = x & ~high;
    const std::uint64_t from_0 = (low7 + 0x5050505050505050ULL) & high;  // low7 >= '0'
    const std::uint64_t past_9 = (low7 + 0x4646464646464646ULL) & high;  // low7 > '9'
    return from_0 & ~past_9 & ~(x & high);
}

time_words read_time_word(const char* t) {
    time_words time;
    if constexpr (std::endian::native != std::endian::little) {
        time.common = is_digit(t[0]) && is_digit(t[1]) && !is_digit(t[2]) && is_digit(t[3]) &&
                      is_digit(t[4]) && !is_digit(t[5]) && is_digit(t[6]) && is_digit(t[7]);
        time.hour = (t[0] - '0') * 10 + (t[1] - '0');
        time.minute = (t[3] - '0') * 10 + (t[4] - '0');
        time.second = (t[6] - '0') * 10 + (t[7] - '0');
        return time;
    }
    std::uint64_t w;
    std::memcpy(&w, t, 8);
    // Bytes 0, 1, 3, 4, 6 and 7 digits, bytes 2 and 5 not.
    time.common = digit_bytes(w) == 0x8080008080008080ULL;
    // Each digit pair as one byte: 10 times the first plus the second.
    const std::uint64_t digits = w & 0x0F0F000F0F000F0FULL;
    const std::uint64_t pairs = digits * 10 + (digits >> 8);
    time.hour = static_cast<int>(pairs & 0xFF);
    time.minute = static_cast<int>((pairs >> 24) & 0xFF);
    time.second = static_cast<int>((pairs >> 48) & 0xFF);
    return time;
}

constexpr bool is_leap(std::int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Whether each year 1970..2038 is a leap year.
constexpr std::array<bool, 69> leap_years = [] {
    std::array<bool, 69> leap{};
    for (std::int32_t y = 1970; y <= 2038; ++y)
        leap[static_cast<std::size_t>(y - 1970)] = is_leap(y);
    return leap;
}();

// Days from 1970-01-01 to 1 January of each year 1970..2038.
constexpr std::array<std::int32_t, 69> year_starts = [] {
    std::array<std::int32_t, 69> starts{};
    for (std::int32_t y = 1970; y < 2038; ++y) {
        starts[static_cast<std::size_t>(y - 1970 + 1)] =
            starts[static_cast<std::size_t>(y - 1970)] + (is_leap(y) ? 366 : 365);
    }
    return starts;
}();

// Days from 1970-01-01 to the first day of month `month_index` (0..11) of
// `year` (1970..2038), from a table rather than the general calendar.
std::int64_t days_to_month(std::int32_t year, std::int32_t month_index) {
    constexpr std::int32_t before_month[12] = {0,   31,  59,  90,  120, 151,
                                               181, 212, 243, 273, 304, 334};
    return year_starts[static_cast<std::size_t>(year - 1970)] + before_month[month_index] +
           (month_index >= 2 && leap_years[static_cast<std::size_t>(year - 1970)] ? 1 : 0);
}

// The seconds value of a time of day on the day `days` after 1970-01-01, or
// -1 when it is not greater than 0 or does not fit 32 bits.
std::int32_t secs_of_day(std::int64_t days, std::int32_t hour, std::int32_t minute,
                         std::int32_t second) {
    const std::int64_t secs = days * day_seconds + static_cast<std::int64_t>(hour) * 3600 +
                              static_cast<std::int64_t>(minute) * 60 + second;
    if (secs <= 0 || secs > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(secs);
}

// civil_to_secs for a year 1970..2038 and a month index 0..11.
std::int32_t secs_in_tables(std::int32_t year, std::int32_t month_index, std::int32_t day,
                            std::int32_t hour, std::int32_t minute, std::int32_t second) {
    return secs_of_day(days_to_month(year, month_index) + (static_cast<std::int64_t>(day) - 1),
                       hour, minute, second);
}

// Whether a word holds a NUL byte.
constexpr bool has_nul(std::uint64_t x) {
    return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}

// A stamp's bytes 0..5 as the cache keeps them: the 8 bytes from its start
// with the last two masked off, and bit 0x20 set in the month's three (the
// month is found with it set, so a stamp in either case finds its day). No
// such key has the last two bytes set, so the empty cache's key (~0) is
// never one.
constexpr std::uint64_t day_month_mask =
    std::endian::native == std::endian::little ? 0x0000FFFFFFFFFFFFULL : 0xFFFFFFFFFFFF0000ULL;
constexpr std::uint64_t month_fold =
    std::endian::native == std::endian::little ? 0x0000202020000000ULL : 0x0000002020200000ULL;

// Fills the cache with the day of the stamp at `t` in `year`, whose key is
// `day_month`: false when its day is not two digits followed by a non-digit,
// its month is no name, or the year lies outside the tables.
bool fill_day_cache(const char* t, std::int32_t year, std::uint64_t day_month, stamp_days& days) {
    const int month = month_index(std::string_view(t, 15));
    if (!is_digit(t[0]) || !is_digit(t[1]) || is_digit(t[2]) || month >= 12 || year < 1970 ||
        year > 2038) {
        return false;
    }
    const int day = (t[0] - '0') * 10 + (t[1] - '0');
    days.day_month = day_month;
    days.year = year;
    days.day_secs = (days_to_month(year, month) + (day - 1)) * day_seconds;
    return true;
}

// The seconds value of the 15 stamp bytes at `t` in `year` through the cache
// `days` (which it keeps up to date), as stamp_to_secs gives it, when they
// are a common stamp: "DD" two digits, a month name, a year of the tables,
// the time as read_time_word reads it. False for every other stamp, which
// the caller converts the plain way.
inline bool cached_secs(const char* t, std::int32_t year, stamp_days& days, std::int32_t& secs) {
    const time_words time = read_time_word(t + 7);
    if (!time.common) return false;
    std::uint64_t day_word;
    std::memcpy(&day_word, t, 8);
    const std::uint64_t day_month = (day_word & day_month_mask) | month_fold;
    if ((day_month != days.day_month || year != days.year) &&
        !fill_day_cache(t, year, day_month, days)) {
        return false;
    }
    const std::int64_t value = days.day_secs + static_cast<std::int64_t>(time.hour) * 3600 +
                               static_cast<std::int64_t>(time.minute) * 60 + time.second;
    secs = value <= 0 || value > std::numeric_limits<std::int32_t>::max()
               ? -1
               : static_cast<std::int32_t>(value);
    return true;
}

// cached_secs for a stamp field, whose text is its 15 bytes only when none
// of them is a NUL: bytes 0, 1, 3..5, 7, 8, 10, 11, 13 and 14 of a common
// stamp are digits or letters, so only 2, 6, 9 and 12 are tested.
inline bool cached_field_secs(const char (&field)[stamp_field_size], std::int32_t year,
                              stamp_days& days, std::int32_t& secs) {
    std::uint64_t middle;
    std::memcpy(&middle, field + 6, 8);
    return field[2] != '\0' && !has_nul(middle) && cached_secs(field, year, days, secs);
}

}  // namespace

std::int32_t read_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative magnitude so that the 64-bit minimum fits.
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (!overflow) {
            if (value < (min64 + digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 - digit;
            }
        }
    }
    std::int64_t result;
    if (overflow) {
        result = negative ? min64 : std::numeric_limits<std::int64_t>::max();
    } else if (negative) {
        result = value;
    } else {
        result = value == min64 ? std::numeric_limits<std::int64_t>::max() : -value;
    }
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(result)));
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2;
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t yoe = year - era * 400;                                          // [0, 399]
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
    return era * 146097 + doe - 719468;
}

civil_dates civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;                                    // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
    civil_dates date;
    date.day = static_cast<std::int32_t>(doy - (153 * mp + 2) / 5 + 1);  // [1, 31]
    date.month = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);   // [1, 12]
    date.year = yoe + era * 400 + (date.month <= 2);
    return date;
}

std::string secs_to_text(std::int32_t secs) {
    const std::int64_t days = floor_div(secs, day_seconds);
    const std::int64_t second_of_day = secs - days * day_seconds;  // [0, 86399]
    const civil_dates date = civil_from_days(days);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                  static_cast<int>(second_of_day % 60));
    return text;
}

std::int32_t civil_to_secs(std::int32_t year, std::int32_t month_index, std::int32_t day,
                           std::int32_t hour, std::int32_t minute, std::int32_t second) {
    if (year < 1970 || year > 2038) return -1;
    if (month_index >= 0 && month_index < 12) {
        return secs_in_tables(year, month_index, day, hour, minute, second);
    }
    // The first day of the month, from 1970-01-01.
    const std::int64_t y = static_cast<std::int64_t>(year) + floor_div(month_index, 12);
    const std::int64_t m = month_index - floor_div(month_index, 12) * 12;  // [0, 11]
    const std::int64_t first = days_from_civil(y, m + 1, 1);
    return secs_of_day(first + (static_cast<std::int64_t>(day) - 1), hour, minute, second);
}

std::int32_t stamp_to_secs(std::string_view stamp, std::int32_t year) {
    // The common stamp, "03 Feb 10:00:00": each field two digits that the
    // next byte ends, read without the general number reader; the time
    // "10:00:00" is tested and read as one word.
    if (stamp.size() == 15) {
        const char* t = stamp.data();
        const time_words time = read_time_word(t + 7);
        if (is_digit(t[0]) && is_digit(t[1]) && !is_digit(t[2]) && time.common) {
            const int day = (t[0] - '0') * 10 + (t[1] - '0');
            const int month = month_index(stamp);
            if (year >= 1970 && year <= 2038 && month < 12) {
                return secs_in_tables(year, month, day, time.hour, time.minute, time.second);
            }
            return civil_to_secs(year, month, day, time.hour, time.minute, time.second);
        }
    }
    return civil_to_secs(year, month_index(stamp), read_field(stamp, 0), read_field(stamp, 7),
                         read_field(stamp, 10), read_field(stamp, 13));
}

std::int32_t stamp_to_secs(std::string_view stamp, std::int32_t year, stamp_days& days) {
    std::int32_t secs;
    if (stamp.size() == 15 && cached_secs(stamp.data(), year, days, secs)) return secs;
    return stamp_to_secs(stamp, year);
}

bool is_plausible_stamp(std::string_view stamp, std::int32_t year) {
    const int month = month_index(stamp);
    if (month >= 12) return false;
    // The common stamp as stamp_to_secs reads it, its month already found.
    if (stamp.size() == 15 && year >= 1970 && year <= 2038) {
        const char* t = stamp.data();
        const time_words time = read_time_word(t + 7);
        if (is_digit(t[0]) && is_digit(t[1]) && !is_digit(t[2]) && time.common) {
            const int day = (t[0] - '0') * 10 + (t[1] - '0');
            return secs_in_tables(year, month, day, time.hour, time.minute, time.second) != -1;
        }
    }
    return stamp_to_secs(stamp, year) != -1;
}

bool is_plausible_stamp(std::string_view stamp, std::int32_t year, stamp_days& days,
                        std::int32_t& secs) {
    // The cache holds only days of the twelve names.
    if (stamp.size() == 15 && cached_secs(stamp.data(), year, days, secs)) return secs != -1;
    secs = stamp_to_secs(stamp, year);
    return is_plausible_stamp(stamp, year);
}

std::int32_t date_to_secs(const dates& datep, const times& timep) {
    return civil_to_secs(datep.da_year, datep.da_mon - 1, datep.da_day, timep.ti_hour, timep.ti_min,
                         timep.ti_sec);
}

void read_clock(dates& datep, times& timep) {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t secs = now.tv_sec;
    localtime_r(&secs, &local);
    datep.da_year = local.tm_year + 1900;
    datep.da_mon = static_cast<std::int8_t>(local.tm_mon + 1);
    datep.da_day = static_cast<std::int8_t>(local.tm_mday);
    timep.ti_hour = static_cast<std::uint8_t>(local.tm_hour);
    timep.ti_min = static_cast<std::uint8_t>(local.tm_min);
    timep.ti_sec = static_cast<std::uint8_t>(local.tm_sec);
    timep.ti_hund = static_cast<std::uint8_t>(now.tv_usec / 10000);
}

std::int32_t cut_off(const dates& datep, const times& timep, std::int32_t days) {
    const std::int64_t ages = static_cast<std::int64_t>(date_to_secs(datep, timep)) -
                              static_cast<std::int64_t>(days) * day_seconds;
    if (ages < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (ages > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(ages);
}

namespace {

// Converts through the cache when there is one.
std::int32_t secs_of_stamp(std::string_view stamp, std::int32_t year, stamp_days* days) {
    return days != nullptr ? stamp_to_secs(stamp, year, *days) : stamp_to_secs(stamp, year);
}

// A period of three columns or more, 0 <= starts <= ends, added to the
// columns: whole days to every column, the rest column by column.
void spread_columns(std::int32_t starts, std::int32_t ends, std::int32_t (&columns)[day_columns]) {
    const std::int64_t d0 = (static_cast<std::int64_t>(starts) / day_seconds) * day_seconds;
    const std::int64_t s = starts - d0;
    std::int64_t e = ends - d0;

    const std::int64_t n = (e - s) / day_seconds;
    const std::int64_t partial = n * column_seconds;
    if (partial != 0) {
        for (auto& column : columns) {
            column = add_wrapping(column, static_cast<std::int32_t>(partial));
        }
    }
    e -= n * day_seconds;

    for (std::int64_t i = s / column_seconds; i <= e / column_seconds; ++i) {
        const std::int64_t cs = i * column_seconds;
        const std::int64_t ce = cs + column_seconds;
        const std::int64_t add = std::min(ce, e) - std::max(cs, s);
        std::int64_t k = i % day_columns;
        if (k < 0) k += day_columns;
        columns[k] = add_wrapping(columns[k], static_cast<std::int32_t>(add));
    }
}

// The period from `starts` to `ends` (0 <= starts <= ends, both converted)
// added to the columns from the cut-off `ages` on; starts and ends become
// what was counted.
inline void spread_period(std::int32_t ages, std::int32_t& starts, std::int32_t& ends,
                          std::int32_t (&columns)[day_columns]) {
    if (ends <= ages) {
        starts = 0;
        ends = 0;
        return;
    }
    if (starts < ages) starts = ages;

    // Here 0 <= starts <= ends. The common session lies within one or two
    // columns (across midnight too): the columns are counted from 1970 on,
    // and a day is 72 of them, so a column's number modulo 72 is its place.
    const auto s32 = static_cast<std::uint32_t>(starts);
    const auto e32 = static_cast<std::uint32_t>(ends);
    const std::uint32_t first = s32 / column_seconds;
    const std::uint32_t last = e32 / column_seconds;
    if (last - first <= 1) {
        const std::uint32_t in_first = std::min(e32, (first + 1) * column_seconds) - s32;
        std::int32_t& a = columns[first % day_columns];
        a = add_wrapping(a, static_cast<std::int32_t>(in_first));
        std::int32_t& b = columns[last % day_columns];
        b = add_wrapping(b, static_cast<std::int32_t>(e32 - s32 - in_first));
        return;
    }
    spread_columns(starts, ends, columns);
}

// Whether a pair converted in the run's year is counted as it is: both
// convert, the start is not after the end, and the end lies no more than a
// day after the clock. Every other pair is read again by the rules.
bool is_plain_pair(std::int32_t starts, std::int32_t ends, std::int32_t now) {
    return starts != -1 && ends != -1 && starts <= ends &&
           static_cast<std::int64_t>(ends) <= static_cast<std::int64_t>(now) + day_seconds;
}

// stamps_to_columns for a pair that is_plain_pair does not pass, whose
// stamps read `starts` and `ends` in `year`.
void spread_read_again(std::int32_t ages, std::string_view start, std::string_view end,
                       std::int32_t year, std::int32_t now, std::int32_t& starts,
                       std::int32_t& ends, std::int32_t (&columns)[day_columns], stamp_days* days) {
    if (static_cast<std::int64_t>(ends) > static_cast<std::int64_t>(now) + day_seconds) {
        --year;
        starts = secs_of_stamp(start, year, days);
        ends = secs_of_stamp(end, year, days);
    }

    if (starts > ends && ends != -1) {
        if (static_cast<std::int64_t>(starts) - ends >= roll_back_seconds) {
            starts = secs_of_stamp(start, year - 1, days);
        } else {
            starts = ends - 1;
        }
        // Still after its end: taking whole days away from every column would
        // be a plainly wrong result, so such a pair counts nothing.
        if (starts > ends) starts = ends;
    }

    // A stamp that does not convert says nothing about when the pair was;
    // counting it from 1970 (or to the cut-off) would flood every column.
    if (starts == -1 || ends == -1) {
        starts = 0;
        ends = 0;
        return;
    }
    spread_period(ages, starts, ends, columns);
}

// stamps_to_columns, converting through the cache `days` when there is one.
void spread_stamps(std::int32_t ages, std::string_view start, std::string_view end,
                   std::int32_t year, std::int32_t now, std::int32_t& starts, std::int32_t& ends,
                   std::int32_t (&columns)[day_columns], stamp_days* days) {
    std::int32_t secs;
    if (days != nullptr) {
        starts = start.size() == 15 && cached_secs(start.data(), year, *days, secs)
                     ? secs
                     : stamp_to_secs(start, year);
        ends = end.size() == 15 && cached_secs(end.data(), year, *days, secs)
                   ? secs
                   : stamp_to_secs(end, year);
    } else {
        starts = stamp_to_secs(start, year);
        ends = stamp_to_secs(end, year);
    }
    if (is_plain_pair(starts, ends, now)) {
        spread_period(ages, starts, ends, columns);
    } else {
        spread_read_again(ages, start, end, year, now, starts, ends, columns, days);
    }
}

}  // namespace

void stamps_to_columns(std::int32_t ages, std::string_view start, std::string_view end,
                       std::int32_t year, std::int32_t now, std::int32_t& starts,
                       std::int32_t& ends, std::int32_t (&columns)[day_columns]) {
    spread_stamps(ages, start, end, year, now, starts, ends, columns, nullptr);
}

void stamps_to_columns(std::int32_t ages, std::string_view start, std::string_view end,
                       std::int32_t year, std::int32_t now, std::int32_t& starts,
                       std::int32_t& ends, std::int32_t (&columns)[day_columns], stamp_days& days) {
    spread_stamps(ages, start, end, year, now, starts, ends, columns, &days);
}

void fields_to_columns(std::int32_t ages, const char (&start)[stamp_field_size],
                       const char (&end)[stamp_field_size], std::int32_t year, std::int32_t now,
                       std::int32_t& starts, std::int32_t& ends,
                       std::int32_t (&columns)[day_columns], stamp_days& days) {
    // A field of a common stamp holds no NUL in its first 15 bytes, so its
    // text is those 15. When both convert, in order, and neither the clock
    // nor a start after its end asks for another reading, the rules leave
    // the pair as it is.
    if (cached_field_secs(start, year, days, starts) && cached_field_secs(end, year, days, ends) &&
        is_plain_pair(starts, ends, now)) {
        spread_period(ages, starts, ends, columns);
        return;
    }
    spread_stamps(ages, field_text(start), field_text(end), year, now, starts, ends, columns,
                  &days);
}

void fields_to_columns(std::int32_t ages, const char (&start)[stamp_field_size],
                       std::string_view end, std::int32_t year, std::int32_t now,
                       std::int32_t& starts, std::int32_t& ends,
                       std::int32_t (&columns)[day_columns], stamp_days& days) {
    if (cached_field_secs(start, year, days, starts) && end.size() == 15 &&
        cached_secs(end.data(), year, days, ends) && is_plain_pair(starts, ends, now)) {
        spread_period(ages, starts, ends, columns);
        return;
    }
    spread_stamps(ages, field_text(start), end, year, now, starts, ends, columns, &days);
}

}  // namespace kirvo
