// The maps of a window of log text: where its line feeds are, and where the
// bytes are that only the byte-by-byte path of the scan reads right.
//
// One bit per byte, 64 to a word, bit i of word w for byte 64 * w + i. An
// odd byte is every control byte 0x00..0x1F but a line feed and a CR right
// before a line feed: NUL, 0x1A, a lone CR, a tab... Each map has a zero
// word behind the window's last word, so that a search for the next bit
// can read one word past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kirvo {

// Line ends and odd bytes are mapped for this many bytes at a time, which
// stay in the first-level cache while their lines are looked at.
inline constexpr std::size_t window_size = 16 * 1024;
inline constexpr std::size_t window_words = window_size / 64;

struct window_maps {
    std::uint64_t lf[window_words + 1];
    std::uint64_t odd[window_words + 1];
    bool any_odd;  // the window holds an odd byte
};

// The ways the maps can be made: the widest vectors the processor has, or
// each narrower way, so that a test can hold every one to the plain model.
enum class map_ways { best, vectors_512, vectors_256, vectors_128 };

// Whether this processor can make the maps in that way.
bool can_map(map_ways way);

// Maps p[0..n), 1 <= n <= window_size, reading no byte outside it. A CR at
// the window's end is a lone one here. `way` must be one can_map allows.
void map_window(const char* p, std::size_t n, window_maps& m, map_ways way = map_ways::best);

}  // namespace kirvo
