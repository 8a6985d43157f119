#include "scan/window_maps.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/models.h"

namespace kirvo {
namespace {

const map_ways every_way[] = {map_ways::best, map_ways::vectors_512, map_ways::vectors_256,
                              map_ways::vectors_128};

// Holds the maps of `window` made in `way` to the plain model, word by word,
// with the zero word behind and the flag for any odd byte.
void expect_model_maps(const std::string& window, map_ways way) {
    window_maps m;
    map_window(window.data(), window.size(), m, way);
    const kirvo_model::model_maps model = kirvo_model::model_window_maps(window);
    bool any_odd = false;
    for (std::size_t w = 0; w < model.lf.size(); ++w) {
        ASSERT_EQ(m.lf[w], model.lf[w]) << "word " << w << " of " << window.size() << " bytes";
        ASSERT_EQ(m.odd[w], model.odd[w]) << "word " << w << " of " << window.size() << " bytes";
        any_odd = any_odd || model.odd[w] != 0;
    }
    EXPECT_EQ(m.lf[model.lf.size()], 0u);
    EXPECT_EQ(m.odd[model.odd.size()], 0u);
    EXPECT_EQ(m.any_odd, any_odd);
}

// Every way the processor can take makes the maps the model makes: on text
// of log lines with CR LF ends, lone CRs, NULs, 0x1A, tabs and bytes above
// 0x7F, at sizes around the word and window ends, where a CR's line feed
// lies in the next word or beyond the window.
TEST(WindowMaps, EveryWayMapsWhatTheModelMaps) {
    std::mt19937 rng(19);
    const char alphabet[] = {'\n', '\r', '\0', 0x1A,   '\t',   0x1F,   ' ',
                             'a',  'Z',  ':',  '\x7F', '\x80', '\xFF', '\x0B'};
    std::vector<std::size_t> sizes = {1,          2, 63, 64, 65, 127, 128, 129, window_size - 1,
                                      window_size};
    for (int k = 0; k < 200; ++k) sizes.push_back(1 + rng() % window_size);
    int ways_tried = 0;
    for (const map_ways way : every_way) {
        if (!can_map(way)) continue;
        ++ways_tried;
        for (const std::size_t size : sizes) {
            std::string window(size, 'x');
            for (char& c : window) {
                const unsigned r = rng() % 64;
                c = r < sizeof alphabet ? alphabet[r] : static_cast<char>('a' + r % 26);
            }
            expect_model_maps(window, way);
            // A CR as the last byte of a word, its line feed the next
            // word's first byte, and as the window's last byte.
            for (std::size_t at = 63; at < size; at += 64) window[at] = '\r';
            if (size >= 2) window[size - 1] = '\r';
            for (std::size_t at = 64; at < size - 1; at += 128) window[at] = '\n';
            expect_model_maps(window, way);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GE(ways_tried, 2);  // the best way and the plain vectors at least
}

// Every byte value at every offset of a word, alone in a word of letters.
TEST(WindowMaps, EveryByteAtEveryOffset) {
    for (const map_ways way : every_way) {
        if (!can_map(way)) continue;
        for (int b = 0; b < 256; ++b) {
            for (std::size_t at = 0; at < 130; ++at) {
                std::string window(130, 'q');
                window[at] = static_cast<char>(b);
                expect_model_maps(window, way);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace kirvo
