// Test helpers: the byte images of old and new increments records, spelled
// out byte by byte here so that the tests do not lean on the encoder under
// test, and the seconds value of a calendar date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/histories.h"
#include "records/stamps.h"

namespace kirvo_test {

// Seconds since 1970-01-01 00:00:00 of a wall-clock time; `m` counts from 1.
inline std::int32_t secs(int y, int m, int d, int hh, int mm, int ss) {
    return static_cast<std::int32_t>(kirvo::days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60 +
                                     ss);
}

// The seconds of all 72 day columns together.
inline std::int64_t column_sum(const std::int32_t (&columns)[kirvo::day_columns]) {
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

// The whole 584-byte records of a history file's bytes, in file order.
inline std::vector<kirvo::histories> history_records(const std::string& bytes) {
    std::vector<kirvo::histories> out;
    for (std::size_t at = 0; at + kirvo::histories_size <= bytes.size();
         at += kirvo::histories_size) {
        out.push_back(
            kirvo::decode_histories(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at));
    }
    return out;
}

// A history record in one line: firsts, lasts, and busy/observed of every
// column that is not 0, so that two records compare at a glance.
inline std::string describe(const kirvo::histories& h) {
    std::string s = "firsts " + std::to_string(h.firsts) + " lasts " + std::to_string(h.lasts);
    for (int k = 0; k < kirvo::day_columns; ++k) {
        if (h.uses[k] != 0 || h.totals[k] != 0) {
            s += " [" + std::to_string(k) + "] " + std::to_string(h.uses[k]) + "/" +
                 std::to_string(h.totals[k]);
        }
    }
    return s;
}

// The file image of one history record; two records are the same when their
// images are.
inline std::string history_bytes(const kirvo::histories& h) {
    std::uint8_t b[kirvo::histories_size];
    kirvo::encode_histories(h, b);
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace kirvo_test
