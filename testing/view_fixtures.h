// Test fixtures: history and increments record images spelled out field by
// field, so that the view's tests do not lean on the encoders.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "testing/test_records.h"

namespace kirvo_test {

// The columns of a history record.
inline constexpr int record_columns = 72;

// One column's values for history_record.
struct column_values {
    int column;
    std::int32_t uses;
    std::int32_t totals;
};

// A 584-byte history record: firsts, lasts, 72 uses, 72 totals; the columns
// not named hold 0.
inline std::string history_record(std::int32_t firsts, std::int32_t lasts,
                                  std::initializer_list<column_values> columns) {
    std::int32_t uses[record_columns] = {};
    std::int32_t totals[record_columns] = {};
    for (const column_values& c : columns) {
        uses[c.column] = c.uses;
        totals[c.column] = c.totals;
    }
    std::string s = le32(firsts) + le32(lasts);
    for (const std::int32_t u : uses) s += le32(u);
    for (const std::int32_t t : totals) s += le32(t);
    return s;
}

// An increments record with a stamp in `last`; `name` is stored as given,
// its NUL included when wanted.
inline std::string increments_record(std::int32_t lastpos, const std::string& last,
                                     std::int32_t online, const std::string& start,
                                     const std::string& name) {
    return le32(lastpos) + field16(last) + le32(online) + field16(start) +
           le32(static_cast<std::int32_t>(name.size())) + name;
}

// Three runs as kirvop stores them: 1 November (10:00-12:00, columns 30 and
// 31), 10 November (08:00-09:00, columns 24 and 26) and 12 November 2026
// (23:00-23:59:59, column 71), for windows of the history.
inline std::string three_runs() {
    return history_record(secs(2026, 11, 1, 10, 0, 0), secs(2026, 11, 1, 12, 0, 0),
                          {{30, 1200, 1200}, {31, 600, 1200}}) +
           history_record(secs(2026, 11, 10, 8, 0, 0), secs(2026, 11, 10, 9, 0, 0),
                          {{24, 300, 1200}, {26, 1200, 1200}}) +
           history_record(secs(2026, 11, 12, 23, 0, 0), secs(2026, 11, 12, 23, 59, 59),
                          {{71, 1199, 1199}});
}

}  // namespace kirvo_test
