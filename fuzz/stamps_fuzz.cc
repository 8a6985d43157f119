// The stamp arithmetic held to a model built on the C library: fields read
// by strtol (what glibc's atoi is), the calendar by timegm, and the columns
// by counting, per column, the seconds of the period that fall into it.
//
// Input: five lines, "year", "cut-off", "start stamp", "end stamp" and
// "year month day hour minute second" of a clock reading, whose seconds
// value is the `now` of the pair; numbers are decimal, missing ones 0. A sixth line's bytes, if
// any, seed the columns the pair is added to, so that the 32-bit wrap is exercised too.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "records/stamps.h"

namespace {

using kirvo_fuzz::check;

constexpr std::int64_t day = 86400;
constexpr std::int64_t column = 1200;

std::int64_t number_of(std::string_view text) {
    return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Seconds t < x (counted from any fixed origin) whose time of day lies in
// column k; the difference of two such counts is what the column gains.
std::int64_t seconds_in_column_before(std::int64_t x, int k) {
    const std::int64_t days = floor_div(x, day);
    const std::int64_t into = x - days * day - k * column;
    return days * column + (into < 0 ? 0 : into > column ? column : into);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    // A clock gives years of this order; beyond them year - 1 has no meaning.
    std::int64_t year = number_of(kirvo_fuzz::take_until(in, '\n'));
    if (year < -1000000 || year > 1000000) year = 1993;
    const auto y = static_cast<std::int32_t>(year);
    const auto ages = static_cast<std::int32_t>(number_of(kirvo_fuzz::take_until(in, '\n')));
    const std::string_view start = kirvo_fuzz::take_until(in, '\n');
    const std::string_view end = kirvo_fuzz::take_until(in, '\n');
    const std::string clock(kirvo_fuzz::take_until(in, '\n'));
    const std::string_view seed = kirvo_fuzz::take_rest(in);

    const std::int32_t start_secs = kirvo::stamp_to_secs(start, y);
    check(start_secs == kirvo_model::model_stamp(start, year),
          "stamp_to_secs equals the timegm model");
    check(kirvo::stamp_to_secs(end, y) == kirvo_model::model_stamp(end, year),
          "stamp_to_secs equals the timegm model");
    // Through the day cache, which is carried from input to input as a
    // scan carries it from line to line: the same values.
    static kirvo::stamp_days days;
    check(kirvo::stamp_to_secs(start, y, days) == start_secs,
          "the cached conversion equals the plain one");
    check(kirvo::stamp_to_secs(end, y, days) == kirvo::stamp_to_secs(end, y),
          "the cached conversion equals the plain one");

    // The clock reading, each field cut to its record's width.
    long f[6] = {};
    const char* p = clock.c_str();
    for (long& v : f) v = std::strtol(p, const_cast<char**>(&p), 10);
    kirvo::dates datep;
    datep.da_year = static_cast<std::int32_t>(f[0]);
    datep.da_mon = static_cast<std::int8_t>(f[1]);
    datep.da_day = static_cast<std::int8_t>(f[2]);
    kirvo::times timep;
    timep.ti_hour = static_cast<std::uint8_t>(f[3]);
    timep.ti_min = static_cast<std::uint8_t>(f[4]);
    timep.ti_sec = static_cast<std::uint8_t>(f[5]);
    const std::int32_t now = kirvo::date_to_secs(datep, timep);
    check(now == kirvo_model::model_civil(datep.da_year, datep.da_mon - 1, datep.da_day,
                                          timep.ti_hour, timep.ti_min, timep.ti_sec),
          "date_to_secs equals the timegm model");

    std::int32_t columns[kirvo::day_columns];
    std::uint32_t expected[kirvo::day_columns];
    for (int k = 0; k < kirvo::day_columns; ++k) {
        std::uint32_t v = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t at = 4 * static_cast<std::size_t>(k) + b;
            v |= static_cast<std::uint32_t>(at < seed.size() ? static_cast<std::uint8_t>(seed[at])
                                                             : 0)
                 << (8 * b);
        }
        columns[k] = static_cast<std::int32_t>(v);
        expected[k] = v;
    }
    std::int32_t starts = 12345;
    std::int32_t ends = 54321;
    kirvo::stamps_to_columns(ages, start, end, y, now, starts, ends, columns);

    // The pair as the rules read it: in the year before when its end would
    // lie more than a day after now; then a start after its end by 90 days
    // or more is taken from one year earlier still, by less it becomes the
    // one second before the end; one still after its end counts nothing, nor
    // does a pair with a stamp that does not convert, nor anything at or
    // before the cut-off.
    std::int64_t pair_year = year;
    std::int64_t s = kirvo_model::model_stamp(start, pair_year);
    std::int64_t e = kirvo_model::model_stamp(end, pair_year);
    if (e > static_cast<std::int64_t>(now) + day) {
        --pair_year;
        s = kirvo_model::model_stamp(start, pair_year);
        e = kirvo_model::model_stamp(end, pair_year);
    }
    if (s > e) {
        s = s - e >= 7776000 ? kirvo_model::model_stamp(start, pair_year - 1) : e - 1;
        if (s > e) s = e;
    }
    if (s == -1 || e == -1 || e <= ages) {
        s = 0;
        e = 0;
    } else if (s < ages) {
        s = ages;
    }
    check(starts == s && ends == e, "starts and ends are the period the rules give");
    std::uint32_t gained = 0;
    std::uint32_t counted = 0;
    for (int k = 0; k < kirvo::day_columns; ++k) {
        if (e != 0 || s != 0) {
            expected[k] += static_cast<std::uint32_t>(seconds_in_column_before(e, k) -
                                                      seconds_in_column_before(s, k));
        }
        check(static_cast<std::uint32_t>(columns[k]) == expected[k],
              "each column gains the seconds of the period that fall into it");
        gained += static_cast<std::uint32_t>(columns[k]);
        counted += expected[k];
    }
    check(gained == counted, "the columns gain ends - starts in all");
    return 0;
}
