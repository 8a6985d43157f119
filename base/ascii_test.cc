// lower_word against the case rule spelled out byte by byte (the models of
// fuzz/fuzz_support.h), on every byte value at every place and on random
// words.
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "testing/models.h"

namespace kirvo {
namespace {

std::uint64_t lowered_word(std::uint64_t x) {
    char bytes[8];
    std::memcpy(bytes, &x, 8);
    const std::string lower = kirvo_model::lowered(std::string_view(bytes, 8));
    std::uint64_t y;
    std::memcpy(&y, lower.data(), 8);
    return y;
}

TEST(LowerWord, AgreesWithTheByteRuleForEveryByteBesideEveryOther) {
    // Every value at each of the eight places, the seven others all set to
    // each value in turn: a carry or a borrow between bytes would show.
    for (int place = 0; place < 8; ++place) {
        for (std::uint64_t v = 0; v < 256; ++v) {
            for (std::uint64_t other = 0; other < 256; ++other) {
                const std::uint64_t x =
                    (0x0101010101010101ULL * other & ~(std::uint64_t{0xFF} << (8 * place))) |
                    v << (8 * place);
                ASSERT_EQ(lower_word(x), lowered_word(x)) << std::hex << x;
            }
        }
    }
}

TEST(LowerWord, AgreesWithTheByteRuleOnRandomWords) {
    // Half the words from the bytes at the edges of the letters, both cases
    // and with the top bit set.
    const unsigned char edges[] = {'@',  'A',  'M',  'Z',  '[',  '`',  'a',  'z',  '{',
                                   0xC0, 0xC1, 0xDA, 0xDB, 0xE1, 0xFA, 0x00, 0x7F, 0xFF};
    std::mt19937_64 rng(1993);
    for (int round = 0; round < 1000000; ++round) {
        std::uint64_t x = rng();
        if (round % 2 == 0) {
            for (int b = 0; b < 8; ++b) {
                x = (x & ~(std::uint64_t{0xFF} << (8 * b))) |
                    std::uint64_t{edges[rng() % sizeof edges]} << (8 * b);
            }
        }
        ASSERT_EQ(lower_word(x), lowered_word(x)) << std::hex << x;
    }
}

}  // namespace
}  // namespace kirvo
