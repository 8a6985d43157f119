// Test helpers over history records: the whole records of a file's bytes,
// one record's file image, and a record in one line for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/histories.h"

namespace kirvo_test {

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
