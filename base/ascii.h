// Case conversion as the whole system does it: only the letters A-Z and a-z
// are ever converted; every other byte value keeps its value.
#pragma once

#include <cstdint>
#include <string_view>

namespace kirvo {

inline char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// lower_ascii on all 8 bytes of a word at once, bytes from 0x80 up included.
inline std::uint64_t lower_word(std::uint64_t x) {
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const std::uint64_t low7 = x & ~high;
    const std::uint64_t from_a = (low7 + 0x3F3F3F3F3F3F3F3FULL) & high;  // low7 >= 'A'
    const std::uint64_t past_z = (low7 + 0x2525252525252525ULL) & high;  // low7 > 'Z'
    const std::uint64_t upper = from_a & ~past_z & ~(x & high);
    return x | (upper >> 2);
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

}  // namespace kirvo
