#include "records/stamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/models.h"

namespace kirvo {
namespace {

// Seconds of a wall-clock time through the calendar that the tests below
// check day by day; `m` counts from 1.
std::int32_t secs(int y, int m, int d, int hh, int mm, int ss) {
    return static_cast<std::int32_t>(days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss);
}

TEST(ReadNumber, ReadsAsTheCLibraryAtoiDoes) {
    const char* const table[] = {"03 Feb",
                                 " 9:00",
                                 "00:30",
                                 "",
                                 "-5",
                                 "+7x",
                                 "\t\n\v\f\r 12",
                                 "x1",
                                 "- 3",
                                 "+-3",
                                 "0012",
                                 "2147483647",
                                 "-2147483648",
                                 "2147483648",
                                 "4294967297",
                                 "99999999999999999999",
                                 "-99999999999999999999",
                                 "9223372036854775807",
                                 "9223372036854775808"};
    for (const char* text : table) {
        // glibc's atoi is strtol cut to int, overflow included.
        const auto expected = static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
        EXPECT_EQ(read_number(text), expected) << '"' << text << '"';
    }
}

TEST(ReadNumber, NeverReadsPastItsText) {
    const std::string text = "12345";
    EXPECT_EQ(read_number(std::string_view(text).substr(0, 2)), 12);
    EXPECT_EQ(read_number(std::string_view()), 0);
}

TEST(Calendar, DaysFromCivilReferenceValues) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2015, 8, 9), 16656);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(2038, 1, 19), 24855);
}

TEST(Calendar, DaysFromCivilCountsEveryDayFrom1970To2040) {
    const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t expected = 0;
    for (int y = 1970; y < 2040; ++y) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        for (int m = 1; m <= 12; ++m) {
            const int n = month_days[m - 1] + (m == 2 && leap ? 1 : 0);
            for (int d = 1; d <= n; ++d) {
                ASSERT_EQ(days_from_civil(y, m, d), expected) << y << '-' << m << '-' << d;
                ++expected;
            }
        }
    }
}

// civil_from_days undoes days_from_civil over four centuries each side of
// 1970, leap days and century years included.
TEST(Calendar, CivilFromDaysIsTheInverse) {
    for (std::int64_t days = -146097 * 4; days <= 146097 * 4; ++days) {
        const civil_dates d = civil_from_days(days);
        ASSERT_TRUE(d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31) << days;
        ASSERT_EQ(days_from_civil(d.year, d.month, d.day), days) << days;
    }
}

TEST(Calendar, SecsToTextReadsAsTheClock) {
    struct cases {
        std::int32_t secs;
        const char* text;
    };
    const cases table[] = {
        {0, "1970-01-01 00:00:00"},
        {-1, "1969-12-31 23:59:59"},
        {728697000, "1993-02-02 23:50:00"},
        {757381800, "1993-12-31 23:50:00"},
        {951782400, "2000-02-29 00:00:00"},
        {2147483647, "2038-01-19 03:14:07"},
        {-2147483647 - 1, "1901-12-13 20:45:52"},
    };
    for (const cases& c : table) EXPECT_EQ(secs_to_text(c.secs), c.text) << c.secs;
}

TEST(Calendar, FieldsCarryOverAndTheRangeGivesMinusOne) {
    struct cases {
        std::int32_t year, month_index, day, hour, minute, second;
        std::int32_t expected;
    } const table[] = {
        {1993, 1, 2, 23, 50, 0, 728697000},
        {1993, 1, 2, 23, 49, 60, 728697000},   // seconds carry into minutes
        {1993, 1, 2, 22, 110, 0, 728697000},   // minutes into hours
        {1993, 1, 1, 47, 50, 0, 728697000},    // hours into days
        {1993, 1, 3, -1, 50, 0, 728697000},    // negative hours borrow a day
        {1993, 0, 33, 23, 50, 0, 728697000},   // 33 January is 2 February
        {1992, 13, 2, 23, 50, 0, 728697000},   // month index 13 is February of the next year
        {1994, -11, 2, 23, 50, 0, 728697000},  // negative month index borrows a year
        {1993, 2, 0, 0, 0, 0, secs(1993, 2, 28, 0, 0, 0)},  // day 0: last of the month before
        {1992, 2, 0, 0, 0, 0, secs(1992, 2, 29, 0, 0, 0)},  // leap year
        {1970, 0, 1, 0, 0, 0, -1},                          // 0 is not greater than zero
        {1970, 0, 1, 0, 0, 1, 1},
        {1969, 11, 31, 23, 59, 59, -1},      // year before the range
        {2039, 0, 1, 0, 0, 0, -1},           // year after the range
        {2038, 0, 19, 3, 14, 7, INT32_MAX},  // the last second that fits
        {2038, 0, 19, 3, 14, 8, -1},         // one more does not fit 32 bits
        {1970, 0, 0, 0, 0, 0, -1},           // day 0 reaches back into 1969
    };
    for (const auto& c : table) {
        EXPECT_EQ(civil_to_secs(c.year, c.month_index, c.day, c.hour, c.minute, c.second),
                  c.expected)
            << c.year << ' ' << c.month_index << ' ' << c.day << ' ' << c.hour << ':' << c.minute
            << ':' << c.second;
    }
}

TEST(StampToSecs, ReadsTheFixedOffsets) {
    const std::int32_t feb2 = 728697000;  // 1993-02-02 23:50:00
    struct cases {
        const char* stamp;
        std::int32_t year;
        std::int32_t expected;
    } const table[] = {
        {"02 Feb 23:50:00", 1993, feb2},
        {"02 FEB 23:50:00", 1993, feb2},
        {"02 feb 23:50:00", 1993, feb2},
        {" 2 Feb 23:50:00", 1993, feb2},  // a blank and one digit
        {"01 Jan 00:00:00", 1993, static_cast<std::int32_t>(days_from_civil(1993, 1, 1) * 86400)},
        {"01 JAN 00:00:00", 1993, static_cast<std::int32_t>(days_from_civil(1993, 1, 1) * 86400)},
        {"01 Xyz 00:00:00", 1993, static_cast<std::int32_t>(days_from_civil(1994, 1, 1) * 86400)},
        {"29 Feb 12:00:00", 1993,
         static_cast<std::int32_t>(days_from_civil(1993, 3, 1) * 86400 + 43200)},
        {"29 Feb 12:00:00", 1996,
         static_cast<std::int32_t>(days_from_civil(1996, 2, 29) * 86400 + 43200)},
        {"03 Feb", 1993, static_cast<std::int32_t>(days_from_civil(1993, 2, 3) * 86400)},  // short
        {"03 Feb 10", 1993, static_cast<std::int32_t>(days_from_civil(1993, 2, 3) * 86400 + 36000)},
        {"", 1993,
         static_cast<std::int32_t>(days_from_civil(1993, 12, 31) * 86400)},  // day 0 of "month 12"
        {"02 Feb 23:50:00", 1969, -1},
    };
    for (const auto& c : table) {
        EXPECT_EQ(stamp_to_secs(c.stamp, c.year), c.expected) << '"' << c.stamp << "\" " << c.year;
    }
}

TEST(IsPlausibleStamp, MonthNamesThatConvertOnly) {
    struct cases {
        const char* stamp;
        std::int32_t year;
        bool plausible;
    } const table[] = {
        {"02 Feb 23:50:00", 1993, true},
        {"02 FEB 23:50:00", 1993, true},
        {"2x Jun 10:00:00", 1993, true},   // noise in the day: still a date in June
        {"99 Dec 10:00:00", 1993, true},   // carried into the next year, but a date
        {"02 Xyz 10:00:00", 1993, false},  // no month: read as January of 1994
        {"02 Ja  10:00:00", 1993, false},
        {"123456789:00:00", 1993, false},  // month "456", and too far to convert
        {"01 Jan 00:00:00", 1970, false},  // second 0 is the failure value
        {"01 Feb 10:00:00", 2038, false},  // beyond 32 bits
        {"18 Jan 10:00:00", 2038, true},
        {"02 Feb", 1993, true},  // short: the missing time reads as 0
        {"", 1993, false},
    };
    stamp_days cache;
    for (const auto& c : table) {
        std::int32_t secs = 0;
        EXPECT_EQ(is_plausible_stamp(c.stamp, c.year), c.plausible) << '"' << c.stamp << '"';
        EXPECT_EQ(is_plausible_stamp(c.stamp, c.year, cache, secs), c.plausible)
            << '"' << c.stamp << '"';
        EXPECT_EQ(secs, stamp_to_secs(c.stamp, c.year)) << '"' << c.stamp << '"';
    }
}

// Against the model: a month of the twelve names and a stamp that converts.
// Stamps of a few days, bent now and then, so that the cache serves most.
TEST(IsPlausibleStamp, AgreesWithTheModelWithAndWithoutTheCache) {
    const std::string bytes = "0123456789 :+-\tFebMARxyz\x80";
    const char* const bases[] = {"03 Feb 10:00:00", "31 Dec 23:59:59", "19 Jan 03:14:07",
                                 "01 Jan 00:00:00", "29 feb 12:00:00"};
    const std::int32_t years[] = {1969, 1970, 1993, 2038, 2039};
    std::mt19937 rng(31);
    stamp_days cache;
    for (int round = 0; round < 100000; ++round) {
        std::string stamp = bases[rng() % std::size(bases)];
        if (rng() % 8 == 0) stamp.resize(rng() % 16);
        for (int k = static_cast<int>(rng() % 3); k > 0 && !stamp.empty(); --k) {
            stamp[rng() % stamp.size()] = bytes[rng() % bytes.size()];
        }
        const std::int32_t year = years[rng() % std::size(years)];
        const std::string month = kirvo_model::lowered(stamp.size() >= 6 ? stamp.substr(3, 3) : "");
        bool named = false;
        for (const char* name :
             {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}) {
            named = named || month == name;
        }
        const std::int32_t model_secs = kirvo_model::model_stamp(stamp, year);
        const bool expected = named && model_secs != -1;
        ASSERT_EQ(is_plausible_stamp(stamp, year), expected) << '"' << stamp << "\" " << year;
        std::int32_t secs = 0;
        ASSERT_EQ(is_plausible_stamp(stamp, year, cache, secs), expected)
            << '"' << stamp << "\" " << year;
        ASSERT_EQ(secs, model_secs) << '"' << stamp << "\" " << year;
    }
}

TEST(DateToSecs, IgnoresHundredths) {
    dates d;
    d.da_year = 1993;
    d.da_mon = 2;
    d.da_day = 2;
    times t;
    t.ti_hour = 23;
    t.ti_min = 50;
    t.ti_sec = 0;
    t.ti_hund = 99;
    EXPECT_EQ(date_to_secs(d, t), 728697000);
    d.da_year = 2039;
    EXPECT_EQ(date_to_secs(d, t), -1);
}

struct column_cases {
    const char* name;
    std::int32_t ages;
    const char* start;
    const char* end;
    std::int32_t year;
    std::int32_t starts;
    std::int32_t ends;
    std::int32_t every;                              // added to all 72 columns
    std::vector<std::pair<int, std::int32_t>> more;  // added on top, per column
    std::int32_t now = INT32_MAX;                    // the clock; far ahead unless a case sets it
};

TEST(StampsToColumns, SpreadsPairsOverTheDayColumns) {
    const std::int32_t end_1030 = secs(1993, 2, 3, 10, 30, 0);
    const column_cases table[] = {
        {"worked example across midnight",
         0,
         "02 Feb 23:50:00",
         "03 Feb 00:30:00",
         1993,
         728697000,
         728699400,
         0,
         {{71, 600}, {0, 1200}, {1, 600}}},
        {"start read in the year before",
         0,
         "31 Dec 23:50:00",
         "01 Jan 00:20:00",
         1994,
         757381800,
         757383600,
         0,
         {{71, 600}, {0, 1200}}},
        {"start an hour after its end counts one second",
         0,
         "10 Mar 12:00:00",
         "10 Mar 11:00:00",
         1993,
         731761199,
         731761200,
         0,
         {{32, 1}}},
        {"later by 7,775,999 seconds: one second",
         0,
         "01 Apr 09:59:59",
         "01 Jan 10:00:00",
         1994,
         secs(1994, 1, 1, 9, 59, 59),
         secs(1994, 1, 1, 10, 0, 0),
         0,
         {{29, 1}}},
        {"later by 7,776,000 seconds: the year before",
         0,
         "01 Apr 10:00:00",
         "01 Jan 10:00:00",
         1994,
         secs(1993, 4, 1, 10, 0, 0),
         secs(1994, 1, 1, 10, 0, 0),
         275 * 1200,
         {}},
        {"end at the cut-off counts nothing",
         end_1030,
         "03 Feb 10:00:00",
         "03 Feb 10:30:00",
         1993,
         0,
         0,
         0,
         {}},
        {"end one second after the cut-off",
         end_1030 - 1,
         "03 Feb 10:00:00",
         "03 Feb 10:30:00",
         1993,
         end_1030 - 1,
         end_1030,
         0,
         {{31, 1}}},
        {"start equal to end",
         0,
         "03 Feb 10:00:00",
         "03 Feb 10:00:00",
         1993,
         secs(1993, 2, 3, 10, 0, 0),
         secs(1993, 2, 3, 10, 0, 0),
         0,
         {}},
        {"two whole days and a half hour",
         0,
         "01 Feb 10:00:00",
         "03 Feb 10:30:00",
         1993,
         secs(1993, 2, 1, 10, 0, 0),
         end_1030,
         2400,
         {{30, 1200}, {31, 600}}},
        {"exactly one day",
         0,
         "01 Feb 10:00:00",
         "02 Feb 10:00:00",
         1993,
         secs(1993, 2, 1, 10, 0, 0),
         secs(1993, 2, 2, 10, 0, 0),
         1200,
         {}},
        {"unrecognised start month still after the end counts nothing",
         0,
         "01 Xyz 10:00:00",
         "01 Jan 05:00:00",
         1994,
         secs(1994, 1, 1, 5, 0, 0),
         secs(1994, 1, 1, 5, 0, 0),
         0,
         {}},
        {"end on a column boundary",
         0,
         "03 Feb 10:05:00",
         "03 Feb 10:20:00",
         1993,
         secs(1993, 2, 3, 10, 5, 0),
         secs(1993, 2, 3, 10, 20, 0),
         0,
         {{30, 900}}},
        {"December stamps read in January",
         0,
         "30 Dec 10:00:00",
         "30 Dec 10:20:00",
         1994,
         secs(1994, 12, 30, 10, 0, 0),
         secs(1994, 12, 30, 10, 20, 0),
         0,
         {{30, 1200}}},
        {"a pair ending more than a day after the clock is read in the year before",
         0,
         "30 Dec 10:00:00",
         "30 Dec 10:20:00",
         1994,
         secs(1993, 12, 30, 10, 0, 0),
         secs(1993, 12, 30, 10, 20, 0),
         0,
         {{30, 1200}},
         secs(1994, 1, 5, 12, 0, 0)},
        {"an end exactly a day after the clock stays in the clock's year",
         0,
         "06 Jan 11:40:00",
         "06 Jan 12:00:00",
         1994,
         secs(1994, 1, 6, 11, 40, 0),
         secs(1994, 1, 6, 12, 0, 0),
         0,
         {{35, 1200}},
         secs(1994, 1, 5, 12, 0, 0)},
        {"an end a day and a second after the clock moves the pair",
         0,
         "06 Jan 11:40:00",
         "06 Jan 12:00:01",
         1994,
         secs(1993, 1, 6, 11, 40, 0),
         secs(1993, 1, 6, 12, 0, 1),
         0,
         {{35, 1200}, {36, 1}},
         secs(1994, 1, 5, 12, 0, 0)},
        {"a moved pair still rolls its start back a further year",
         0,
         "01 Nov 10:00:00",
         "10 Jan 10:00:00",
         1994,
         secs(1992, 11, 1, 10, 0, 0),
         secs(1993, 1, 10, 10, 0, 0),
         70 * 1200,
         {},
         secs(1994, 1, 5, 12, 0, 0)},
        {"an end stamp that does not convert counts nothing",
         INT32_MIN,
         "03 Feb 10:00:00",
         "123456789:00:00",
         1993,
         0,
         0,
         0,
         {}},
        {"a start stamp that does not convert counts nothing",
         0,
         "123456789:00:00",
         "03 Feb 10:30:00",
         1993,
         0,
         0,
         0,
         {}},
        {"a start re-read before 1970 counts nothing",
         0,
         "01 Dec 10:00:00",
         "01 Jan 10:00:00",
         1970,
         0,
         0,
         0,
         {}},
    };
    for (const auto& c : table) {
        std::int32_t columns[day_columns];
        for (auto& v : columns) v = 7;  // never cleared: only added to
        std::int32_t starts = -9;
        std::int32_t ends = -9;
        stamps_to_columns(c.ages, c.start, c.end, c.year, c.now, starts, ends, columns);
        EXPECT_EQ(starts, c.starts) << c.name;
        EXPECT_EQ(ends, c.ends) << c.name;
        std::int32_t expected[day_columns];
        for (auto& v : expected) v = 7 + c.every;
        for (const auto& [k, add] : c.more) expected[k] += add;
        std::int64_t gained = 0;
        for (int k = 0; k < day_columns; ++k) {
            EXPECT_EQ(columns[k], expected[k]) << c.name << ", column " << k;
            gained += columns[k] - 7;
        }
        EXPECT_EQ(gained, static_cast<std::int64_t>(ends) - starts) << c.name;
    }
}

TEST(StampsToColumns, ResultsDoNotDependOnTheTimeZone) {
    const char* zones[] = {"UTC0", "America/New_York", "Europe/Berlin", "EST5EDT,M3.2.0,M11.1.0"};
    std::vector<std::int32_t> first;
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        std::int32_t columns[day_columns] = {};
        std::int32_t starts = 0;
        std::int32_t ends = 0;
        // Across the spring-forward night of both zones with daylight saving.
        stamps_to_columns(0, "08 Mar 01:30:00", "31 Mar 03:30:00", 2026, INT32_MAX, starts, ends,
                          columns);
        std::vector<std::int32_t> got = {starts, ends, stamp_to_secs("08 Mar 02:30:00", 2026)};
        got.insert(got.end(), columns, columns + day_columns);
        if (first.empty()) {
            first = got;
            EXPECT_EQ(starts, secs(2026, 3, 8, 1, 30, 0));
            EXPECT_EQ(ends - starts, 23 * 86400 + 7200);
        } else {
            EXPECT_EQ(got, first) << zone;
        }
    }
    unsetenv("TZ");
    tzset();
}

TEST(Calendar, MonthsOfTheYearAgreeWithTheGeneralCalendar) {
    // Months 0..11 take a path of their own; every other month index and
    // every day count carry over as the general calendar does.
    for (std::int32_t year = 1970; year <= 2038; ++year) {
        for (std::int32_t month = -13; month <= 25; ++month) {
            for (const std::int32_t day : {-40, -1, 0, 1, 15, 28, 29, 30, 31, 32, 400}) {
                const std::int64_t y = year + (month < 0 ? (month - 11) / 12 : month / 12);
                const std::int64_t m = month - (y - year) * 12;
                const std::int64_t secs = (days_from_civil(y, m + 1, 1) + day - 1) * 86400 + 3723;
                const std::int32_t expected =
                    secs > 0 && secs <= INT32_MAX ? static_cast<std::int32_t>(secs) : -1;
                ASSERT_EQ(civil_to_secs(year, month, day, 1, 2, 3), expected)
                    << year << ' ' << month << ' ' << day;
            }
        }
    }
}

TEST(StampToSecs, AgreesWithTheGeneralNumberReaderAndTheModelOnRandomStamps) {
    // Two models: one reads every field with read_number and finds the month
    // by comparing the names letter by letter, the general path of the code;
    // the other shares nothing with the code (fuzz/fuzz_support.h: atoi and
    // timegm).
    const auto model = [](std::string_view stamp, std::int32_t year) {
        const auto field = [&](std::size_t at) {
            return at < stamp.size() ? read_number(stamp.substr(at)) : 0;
        };
        int month = 12;
        const char* names = "janfebmaraprmayjunjulaugsepoctnovdec";
        for (int i = 0; i < 12 && stamp.size() >= 6 && month == 12; ++i) {
            bool same = true;
            for (int j = 0; j < 3; ++j) {
                const char c = stamp[static_cast<std::size_t>(3 + j)];
                same = same && (c >= 'A' && c <= 'Z' ? c + 32 : c) == names[3 * i + j];
            }
            if (same) month = i;
        }
        return civil_to_secs(year, month, field(0), field(7), field(10), field(13));
    };
    const std::string bytes = "0123456789 :+-\t\nFebMARxyz\x80";
    std::mt19937 rng(15);
    for (int round = 0; round < 200000; ++round) {
        std::string stamp = "03 Feb 10:00:00";
        if (round % 4 == 0) stamp.resize(rng() % 17, '7');
        for (int k = static_cast<int>(rng() % 4); k > 0 && !stamp.empty(); --k) {
            stamp[rng() % stamp.size()] = bytes[rng() % bytes.size()];
        }
        const std::int32_t year = 1968 + static_cast<std::int32_t>(rng() % 74);
        ASSERT_EQ(stamp_to_secs(stamp, year), model(stamp, year)) << '"' << stamp << "\" " << year;
        ASSERT_EQ(stamp_to_secs(stamp, year), kirvo_model::model_stamp(stamp, year))
            << '"' << stamp << "\" " << year;
    }
}

// The day cache against the plain conversion and the model that shares
// nothing with the code: stamps drawn from a few days, months, times and
// years, so that most conversions find their day cached, and some of them
// bent out of the common shape (a one-digit day, a month that is no name, a
// time of odd width, a year outside the tables, a day past the month's end).
TEST(StampToSecs, TheDayCacheGivesThePlainValue) {
    const char* const days[] = {"03", "3 ", " 3", "00", "31", "29", "30", "+3", "3a"};
    const char* const months[] = {"Feb", "feb", "FEB", "Jan", "Dec", "Xyz", "fEb"};
    const char* const clocks[] = {"10:00:00", "23:59:59", "1:00:00 ", "10:0:00 ",
                                  "99:99:99", "00:00:00", "03:14:07", "12:34:5x"};
    const std::int32_t years[] = {1969, 1970, 2000, 2024, 2038, 2039};
    std::mt19937 rng(19);
    const auto draw = [&](const auto& items) { return items[rng() % std::size(items)]; };
    const auto stamp_of = [&] {
        std::string stamp = std::string(draw(days)) + " " + draw(months) + " " + draw(clocks);
        if (rng() % 16 == 0) stamp.resize(rng() % 16);
        return stamp;
    };
    stamp_days cache;
    std::int32_t year = 2024;
    std::string stamp = stamp_of();
    for (int round = 0; round < 100000; ++round) {
        // Mostly the same day again with another time; now and then a new
        // stamp or a new year.
        if (rng() % 4 == 0) stamp = stamp_of();
        if (stamp.size() == 15) std::memcpy(&stamp[7], draw(clocks), 8);
        if (rng() % 8 == 0) year = draw(years);
        const std::int32_t plain = stamp_to_secs(stamp, year);
        ASSERT_EQ(stamp_to_secs(stamp, year, cache), plain) << '"' << stamp << "\" " << year;
        ASSERT_EQ(plain, kirvo_model::model_stamp(stamp, year)) << '"' << stamp << "\" " << year;
    }
    // Pairs: the columns and the period counted are those of the plain
    // conversion, the cache carried from pair to pair as a scan carries it.
    for (int round = 0; round < 20000; ++round) {
        const std::string start = stamp_of();
        const std::string end = rng() % 2 == 0 ? start.substr(0, 7) + draw(clocks) : stamp_of();
        year = draw(years);
        // The clock anywhere from 1970 to 2038, the cut-off up to 31 years
        // before it.
        const auto now = static_cast<std::int32_t>(rng() % 2147483647u);
        const std::int32_t ages =
            rng() % 2 == 0
                ? 0
                : static_cast<std::int32_t>(now - static_cast<std::int64_t>(rng() % 999999999));
        std::int32_t columns[day_columns] = {};
        std::int32_t cached_columns[day_columns] = {};
        std::int32_t starts = 0, ends = 0, cached_starts = 0, cached_ends = 0;
        stamps_to_columns(ages, start, end, year, now, starts, ends, columns);
        stamps_to_columns(ages, start, end, year, now, cached_starts, cached_ends, cached_columns,
                          cache);
        ASSERT_EQ(cached_starts, starts) << start << " - " << end << ' ' << year << ' ' << now;
        ASSERT_EQ(cached_ends, ends) << start << " - " << end << ' ' << year << ' ' << now;
        ASSERT_TRUE(std::equal(columns, columns + day_columns, cached_columns))
            << start << " - " << end;
    }
}

// The common stamp text of a seconds value from 1970 on.
std::string stamp_at(std::int64_t secs) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const civil_dates date = civil_from_days(secs / 86400);
    const std::int64_t t = secs % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%02d %s %02d:%02d:%02d", date.day, names[date.month - 1],
                  static_cast<int>(t / 3600), static_cast<int>(t / 60 % 60),
                  static_cast<int>(t % 60));
    return text;
}

// Pairs against the model that counts each column's seconds on its own:
// mostly sessions of a few seconds to a few hours, within a column, across
// one or a few column bounds, across midnight and the year's end, and now
// and then days or months long, cut by the cut-off, or moved by the clock.
TEST(StampsToColumns, AgreeWithTheModelOnRandomPairs) {
    std::mt19937 rng(23);
    const std::int64_t lengths[] = {0, 1, 7, 59, 600, 1199, 1200, 1201, 2400, 3600, 86399, 86400};
    for (int round = 0; round < 200000; ++round) {
        const std::int32_t year = 1990 + static_cast<std::int32_t>(rng() % 20);
        const std::int64_t year_start = days_from_civil(year, 1, 1) * 86400;
        // Column bounds and midnight now and then, else any second.
        std::int64_t from = year_start + static_cast<std::int64_t>(rng() % (366 * 86400));
        if (rng() % 4 == 0) from -= from % 1200;
        if (rng() % 8 == 0)
            from = year_start + 365 * 86400 - static_cast<std::int64_t>(rng() % 4000);
        std::int64_t length = rng() % 2 == 0 ? static_cast<std::int64_t>(rng() % 4000)
                                             : lengths[rng() % std::size(lengths)];
        if (rng() % 16 == 0) length = static_cast<std::int64_t>(rng() % (120 * 86400));
        if (rng() % 32 == 0) length = -static_cast<std::int64_t>(rng() % (100 * 86400));
        std::string start = stamp_at(from);
        const std::string end = stamp_at(from + length);
        if (rng() % 64 == 0) start[rng() % start.size()] = "x9:"[rng() % 3];
        const std::int64_t end_secs = from + length;
        const std::int32_t now = static_cast<std::int32_t>(
            rng() % 8 == 0 ? end_secs - 86400 - static_cast<std::int64_t>(rng() % 3)
                           : end_secs + static_cast<std::int64_t>(rng() % 999999));
        const std::int32_t ages =
            rng() % 2 == 0
                ? 0
                : static_cast<std::int32_t>(
                      end_secs - static_cast<std::int64_t>(rng() % (std::abs(length) + 4)));
        std::int32_t columns[day_columns];
        std::int32_t expected[day_columns];
        for (int k = 0; k < day_columns; ++k) {
            columns[k] = static_cast<std::int32_t>(rng());
            expected[k] = columns[k];
        }
        std::int32_t starts = -9;
        std::int32_t ends = -9;
        stamps_to_columns(ages, start, end, year, now, starts, ends, columns);
        const kirvo_model::model_spreads m = kirvo_model::model_spread(ages, start, end, year, now);
        const std::string pair = start + " - " + end + " " + std::to_string(year) + " now " +
                                 std::to_string(now) + " ages " + std::to_string(ages);
        ASSERT_EQ(starts, m.starts) << pair;
        ASSERT_EQ(ends, m.ends) << pair;
        for (int k = 0; k < day_columns; ++k) {
            expected[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(expected[k]) +
                                                    static_cast<std::uint32_t>(m.gains[k]));
        }
        ASSERT_TRUE(std::equal(columns, columns + day_columns, expected)) << pair;
    }
}

// Stamp fields as a scan keeps them (lower-cased, NUL-padded, now and then
// cut or bent) give what their texts give through the plain conversion, the
// cache carried from pair to pair; a day cache never serves a stamp with a
// NUL in it.
TEST(StampsToColumns, FieldsGiveWhatTheirTextsGive) {
    std::mt19937 rng(29);
    stamp_days cache;
    const auto field_of = [&](const std::string& text, char(&field)[stamp_field_size]) {
        std::memset(field, 0, stamp_field_size);
        std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 15));
        for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (rng() % 16 == 0) field[rng() % stamp_field_size] = '\0';
        if (rng() % 16 == 0) field[rng() % 15] = "9 :x+Z"[rng() % 6];
        if (rng() % 4 == 0) field[15] = 'q';  // never read: the text is at most 15
    };
    for (int round = 0; round < 200000; ++round) {
        const std::int32_t year =
            rng() % 64 == 0 ? 2039 : 1990 + static_cast<std::int32_t>(rng() % 3);
        const std::int64_t year_start = days_from_civil(year, 1, 1) * 86400;
        const std::int64_t from = year_start + static_cast<std::int64_t>(rng() % (5 * 86400)) +
                                  (rng() % 8 == 0 ? 364 * 86400 : 0);
        const std::int64_t length =
            rng() % 8 == 0 ? static_cast<std::int64_t>(rng() % (200 * 86400)) - 100 * 86400
                           : static_cast<std::int64_t>(rng() % 5000);
        char start[stamp_field_size];
        char end[stamp_field_size];
        field_of(stamp_at(from), start);
        // The end also as a line holds it: in its case, now and then cut or bent.
        std::string end_text = stamp_at(std::max<std::int64_t>(from + length, 0));
        field_of(end_text, end);
        if (rng() % 2 == 0) {
            for (char& c : end_text)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (rng() % 16 == 0) end_text.resize(rng() % 16);
        if (rng() % 16 == 0 && !end_text.empty())
            end_text[rng() % end_text.size()] = "9 :x+\0"[rng() % 6];
        const std::int32_t now = static_cast<std::int32_t>(
            from + length +
            (rng() % 8 == 0 ? -86400 - static_cast<std::int64_t>(rng() % 3)
                            : static_cast<std::int64_t>(rng() % 999999)));
        const std::int32_t ages =
            rng() % 2 == 0
                ? 0
                : static_cast<std::int32_t>(from + static_cast<std::int64_t>(rng() % 3000));
        std::int32_t columns[day_columns];
        std::int32_t expected[day_columns];
        for (int k = 0; k < day_columns; ++k)
            columns[k] = expected[k] = static_cast<std::int32_t>(rng());
        std::int32_t starts = -9, ends = -9, plain_starts = -9, plain_ends = -9;
        fields_to_columns(ages, start, end, year, now, starts, ends, columns, cache);
        stamps_to_columns(ages, field_text(start), field_text(end), year, now, plain_starts,
                          plain_ends, expected);
        const std::string pair = std::string(field_text(start)) + " - " +
                                 std::string(field_text(end)) + " " + std::to_string(year);
        ASSERT_EQ(starts, plain_starts) << pair;
        ASSERT_EQ(ends, plain_ends) << pair;
        ASSERT_TRUE(std::equal(columns, columns + day_columns, expected)) << pair;

        fields_to_columns(ages, start, end_text, year, now, starts, ends, columns, cache);
        stamps_to_columns(ages, field_text(start), end_text, year, now, plain_starts, plain_ends,
                          expected);
        ASSERT_EQ(starts, plain_starts) << pair << " / " << end_text;
        ASSERT_EQ(ends, plain_ends) << pair << " / " << end_text;
        ASSERT_TRUE(std::equal(columns, columns + day_columns, expected))
            << pair << " / " << end_text;
    }
    // An empty cache, a stamp of NULs and a year outside the tables.
    stamp_days empty;
    const std::string nuls("\0\0\0\0\0\0 10:00:00", 15);
    EXPECT_EQ(stamp_to_secs(nuls, 0, empty), -1);
    EXPECT_EQ(stamp_to_secs(nuls, 0), -1);
}

}  // namespace
}  // namespace kirvo
