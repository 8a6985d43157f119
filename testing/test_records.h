// Test helpers: the byte images of old and new increments records, spelled
// out byte by byte here so that the tests do not lean on the encoder under
// test, and the seconds value of a calendar date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kirvo_test {

// Seconds since 1970-01-01 00:00:00 of a wall-clock time; `m` counts from 1.
// The days are counted one year and one month at a time, so the value does
// not lean on the calendar under test.
inline std::int32_t secs(int y, int m, int d, int hh, int mm, int ss) {
    const auto leap = [](int year) {
        return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    };
    const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t days = 0;
    for (int year = 1970; year < y; ++year) days += leap(year) ? 366 : 365;
    for (int year = y; year < 1970; ++year) days -= leap(year) ? 366 : 365;
    for (int month = 1; month < m; ++month) days += month_days[month - 1] + (month == 2 && leap(y));
    days += d - 1;
    return static_cast<std::int32_t>(days * 86400 + hh * 3600 + mm * 60 + ss);
}

// The seconds of all columns together.
template <std::size_t columns_count>
std::int64_t column_sum(const std::int32_t (&columns)[columns_count]) {
    std::int64_t total = 0;
    for (const std::int32_t v : columns) total += v;
    return total;
}

inline std::string le32(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(u >> (8 * i));
    return s;
}

// `stamp` is padded with NULs or cut to the 16 bytes of a stamp field.
inline std::string field16(const std::string& stamp) {
    std::string s = stamp;
    s.resize(16, '\0');
    return s;
}

// `name` is stored as given: a terminating NUL is part of it when wanted.
inline std::string layout1_record(std::int32_t lastpos, const std::string& name) {
    return le32(lastpos) + le32(static_cast<std::int32_t>(name.size())) + name;
}

inline std::string layout2_record(std::int32_t lastpos, std::int32_t online,
                                  const std::string& start, const std::string& name) {
    return le32(lastpos) + le32(online) + field16(start) +
           le32(static_cast<std::int32_t>(name.size())) + name;
}

// A record of the current layout with `last` empty, as the converter writes it.
inline std::string new_record(std::int32_t lastpos, std::int32_t online, const std::string& start,
                              const std::string& name) {
    return le32(lastpos) + std::string(16, '\0') + le32(online) + field16(start) +
           le32(static_cast<std::int32_t>(name.size())) + name;
}

}  // namespace kirvo_test
