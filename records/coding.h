// Little-endian fixed-width encoding shared by every record file of the system.
// Values are assembled byte by byte with shifts, so the stored image never
// depends on the host's byte order or on how a compiler lays out a struct.
#pragma once

#include <cstdint>

namespace kirvo {

inline void put_le32(std::uint8_t* out, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(u);
    out[1] = static_cast<std::uint8_t>(u >> 8);
    out[2] = static_cast<std::uint8_t>(u >> 16);
    out[3] = static_cast<std::uint8_t>(u >> 24);
}

inline std::int32_t get_le32(const std::uint8_t* in) {
    const std::uint32_t u =
        static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
        (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
    return static_cast<std::int32_t>(u);
}

inline void put_le64(std::uint8_t* out, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

inline std::uint64_t get_le64(const std::uint8_t* in) {
    std::uint64_t u = 0;
    for (int k = 7; k >= 0; --k) u = (u << 8) | in[k];
    return u;
}

// Adds with the two's-complement wrap of a 32-bit counter. Column sums can
// exceed the range after years of history; they wrap instead of being
// undefined behaviour.
inline std::int32_t add_wrapping(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace kirvo
