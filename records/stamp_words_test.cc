// stamp_to_secs, whose common stamp is read a word at a time (the time of
// day tested and read as one word, the month found by a hash of its
// letters), against the plain model of fuzz/fuzz_support.h: every field read
// by the C library's atoi, the month by comparing names, the calendar by
// timegm. Random stamps meet the same model in stamps_test.cc.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "records/stamps.h"
#include "testing/models.h"

namespace kirvo {
namespace {

void expect_as_the_model(const std::string& stamp, std::int32_t year) {
    ASSERT_EQ(stamp_to_secs(stamp, year), kirvo_model::model_stamp(stamp, year))
        << '"' << stamp << "\" " << year;
}

TEST(StampWords, AgreeWithTheModelForEveryByteAtEveryPlace) {
    const char* const stamps[] = {"03 Feb 10:00:00", "29 Feb 23:59:59", "31 dec 00:00:00",
                                  "00 JAN 99:99:99"};
    for (const char* base : stamps) {
        for (std::size_t place = 0; place < 15; ++place) {
            for (int v = 0; v < 256; ++v) {
                std::string stamp = base;
                stamp[place] = static_cast<char>(v);
                for (const std::int32_t year : {1969, 1970, 1996, 2038, 2039}) {
                    expect_as_the_model(stamp, year);
                }
            }
        }
    }
}

TEST(StampWords, AgreeWithTheModelOnEveryTimeOfTwoDigitFields) {
    for (int hour = 0; hour < 100; ++hour) {
        for (int minute = 0; minute < 100; ++minute) {
            for (const int second : {0, 7, 59, 60, 99}) {
                char stamp[16];
                std::snprintf(stamp, sizeof stamp, "28 Feb %02d:%02d:%02d", hour, minute, second);
                expect_as_the_model(stamp, 2000);
            }
        }
    }
}

TEST(StampWords, AgreeWithTheModelOnEveryThreeLetters) {
    std::string letters;
    for (char c = 'a'; c <= 'z'; ++c) letters += {c, static_cast<char>(c - 'a' + 'A')};
    letters += "@[`{\xE1\xC1";  // the neighbours of the letters, and with the top bit set
    std::string stamp = "15 xxx 12:00:00";
    for (const char a : letters) {
        for (const char b : letters) {
            for (const char c : letters) {
                stamp[3] = a;
                stamp[4] = b;
                stamp[5] = c;
                expect_as_the_model(stamp, 1993);
            }
        }
    }
}

}  // namespace
}  // namespace kirvo
