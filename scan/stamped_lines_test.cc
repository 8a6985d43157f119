// is_stamped and take_stamp against the plain models of fuzz/fuzz_support.h
// (the day read by the C library's atoi, the case rule byte by byte), on
// every byte value at every place a rule reads and on random lines. Each
// line lies in a buffer of its own length, so that a read past it shows
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "scan/chunk_scan.h"
#include "testing/models.h"

namespace kirvo {
namespace {

// The line's bytes in a buffer of exactly their length.
struct exact_lines {
    std::unique_ptr<char[]> bytes;
    std::size_t length;
    explicit exact_lines(const std::string& line)
        : bytes(new char[line.size() == 0 ? 1 : line.size()]), length(line.size()) {
        std::memcpy(bytes.get(), line.data(), line.size());
    }
};

void expect_as_the_models(const std::string& line) {
    const exact_lines l(line);
    ASSERT_EQ(is_stamped(l.bytes.get(), l.length), kirvo_model::model_is_stamped(line))
        << '"' << line << '"';
    char field[stamp_field_size];
    std::memset(field, 0x55, sizeof field);
    take_stamp(l.bytes.get(), l.length, field);
    ASSERT_EQ(std::string(field, stamp_field_size), kirvo_model::model_stamp_field(line))
        << '"' << line << '"';
}

TEST(StampedLines, AgreeWithTheModelsForEveryByteAtEveryPlace) {
    // Each byte value at each place of a stamped line, cut at every length.
    const std::string stamped = "+ 03 Feb 10:00:00 BINK Ring\n";
    for (std::size_t length = 0; length <= stamped.size(); ++length) {
        for (std::size_t place = 0; place < length; ++place) {
            for (int v = 0; v < 256; ++v) {
                std::string line = stamped.substr(0, length);
                line[place] = static_cast<char>(v);
                expect_as_the_models(line);
            }
        }
    }
}

TEST(StampedLines, AgreeWithTheModelsOnEveryDayField) {
    // Every three bytes at offsets 2..4 from those that the day's reading
    // tells apart, with and without the two colons, at the lengths around 15.
    const char day_bytes[] = {'0', '1', '9', ' ', '\t', '\n',  '+',
                              '-', ':', 'a', 'F', '\0', '\xB0'};
    const char colon_bytes[] = {':', ';', '\0'};
    for (const char a : day_bytes) {
        for (const char b : day_bytes) {
            for (const char c : day_bytes) {
                for (const char colon : colon_bytes) {
                    for (std::size_t length = 14; length <= 19; ++length) {
                        std::string line = "+ 03 Feb 10:00:00 BINK";
                        line[2] = a;
                        line[3] = b;
                        line[4] = c;
                        line[11] = colon;
                        line.resize(length);
                        expect_as_the_models(line);
                    }
                }
            }
        }
    }
}

TEST(StampedLines, AgreeWithTheModelsOnRandomLines) {
    const char alphabet[] = {'0', '1', '5', '9', ' ', ':',  '\t',
                             '+', '-', 'A', 'z', 'Q', '\0', '\xC1'};
    std::mt19937 rng(15);
    for (int round = 0; round < 300000; ++round) {
        std::string line = "+ 03 Feb 10:00:00 BINK Ring\n";
        line.resize(rng() % 30, 'x');
        for (int k = static_cast<int>(rng() % 6); k > 0 && !line.empty(); --k) {
            line[rng() % line.size()] = alphabet[rng() % sizeof alphabet];
        }
        expect_as_the_models(line);
    }
}

}  // namespace
}  // namespace kirvo
