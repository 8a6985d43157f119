/*
 * Encodes single characters as UTF-8 and filters byte strings down to printable text. At each
 * position the filter asks for the length of the sequence there and copies that many bytes, or on
 * 0 writes one U+FFFD through the encoder and moves on.
 */
#include "base/utf8.h"

namespace kirvo {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+2550 comes out as E2 95 90: its top 4 bits, then 6 and 6.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t printable_utf8_length(std::string_view bytes, std::size_t i) {
    // Read without a check, so `i` must be below bytes.size().
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t c = 0;
    // C0 and C1 could only begin overlong forms, and F5 to F7 only values past U+10FFFF, so none
    // of them counts as a lead.
    if (lead < 0x80) {
        length = 1, c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, c = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto cont = static_cast<unsigned char>(bytes[i + k]);
        if ((cont & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cont & 0x3F);
    }
    // Indexed by length: E0 80 AF decodes to 0x2F, below 0x800, and is refused.
    constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};  // below: an overlong form
    if (c < least[length] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return 0;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return 0;
    return length;
}

void append_valid_utf8(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = printable_utf8_length(bytes, i);
        if (n == 0) {
            append_utf8(out, U'\uFFFD');
            // One byte only, so a good character right after a broken lead is still found.
            i += 1;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
}

}  // namespace kirvo
