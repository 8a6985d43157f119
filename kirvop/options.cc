#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "kirvop/settings.h"

namespace kirvo {
namespace {

// Appends what fits of `text` to the title; the rest is dropped.
void append_title(settings& s, std::string_view text) {
    const std::size_t used = std::strlen(s.title);
    const std::size_t room = title_field_size - 1 - used;
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(s.title + used, text.data(), n);
    s.title[used + n] = '\0';
}

// One hexadecimal number as the C library's formatted input reads "%x":
// leading white space, an optional sign, an optional 0x or 0X prefix (which
// alone reads as 0), then hex digits. Unlike the C library it reads every
// digit: `fits` tells whether the magnitude fits in 32 bits, and only then is
// `value` the number, a negative one as its 32-bit two's complement. Moves `p`
// behind what was read; false, with `p` unchanged, when no number is there.
bool read_hex(const char*& p, std::uint32_t& value, bool& fits) {
    const char* q = p;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r')) ++q;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    bool digits = false;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
        q += 2;
        digits = true;
    }
    std::uint64_t magnitude = 0;
    fits = true;
    for (;; ++q) {
        const char c = lower_ascii(*q);
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            break;
        }
        digits = true;
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
        if (magnitude > 0xFFFFFFFFu) {
            fits = false;
            magnitude = 0x100000000u;  // stays out of range, never wraps
        }
    }
    if (!digits) return false;
    const auto low = static_cast<std::uint32_t>(magnitude);
    value = negative ? 0u - low : low;
    p = q;
    return true;
}

void take_color(settings& s, const char* arg, const streams& io) {
    const char* p = arg + 2;
    std::uint32_t slot = 0;
    std::uint32_t attribute = 0;
    bool slot_fits = false;
    bool attribute_fits = false;
    if (!read_hex(p, slot, slot_fits) || *p++ != '=' || !read_hex(p, attribute, attribute_fits)) {
        tell(io, "KIRVO: Illegal format in %s\n", arg);
        return;
    }
    // Both are compared as signed 32-bit numbers, so a negative attribute
    // passes and stores its low 8 bits (-1 stores FF). A number too wide for
    // 32 bits is out of range whatever its low bits are.
    const auto signed_slot = static_cast<std::int32_t>(slot);
    const auto signed_attribute = static_cast<std::int32_t>(attribute);
    if (slot_fits && attribute_fits && signed_slot >= 0 && signed_slot <= 9 &&
        signed_attribute <= 0xFF) {
        s.colors[signed_slot] = static_cast<std::uint8_t>(attribute & 0xFF);
    } else {
        tell(io, "KIRVO: Illegal value in %s\n", arg);
    }
}

}  // namespace

void take_options(settings& s, int argc, char* const* argv, const streams& io) {
    char param = 0;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        param = upper_ascii(param);
        if (arg[0] == '/') param = lower_ascii(arg[1]);
        const char* value = arg[0] == '/' && arg[1] != '\0' ? arg + 2 : arg + std::strlen(arg);

        switch (param) {
            case 't':
                append_title(s, value);
                break;
            case 'T':
                append_title(s, " ");
                append_title(s, arg);
                break;
            case 'c':
                take_color(s, arg, io);
                break;
            case 'd':
                s.ages = cut_off(s.datep, s.timep, read_number(value));
                s.days_argument = arg;
                break;
            case 'h':
                s.histfile = value;
                break;
            case 'i':
                s.incfile = value;
                break;
            case 's':
                s.searchfile = value;
                break;
            case 'u':
                s.usefile = value;
                break;
            case 'l':
                if (s.logs < max_logs) {
                    s.logfile[s.logs++] = value;
                } else {
                    tell(io, "KIRVO: %s exceeds log limit\n", value);
                }
                break;
            case 'm':
                s.military = 1;
                break;
            case 'v':
                if (value[0] == '\0') {
                    s.volume = -1;
                } else {
                    const std::int32_t n = read_number(value);
                    s.volume = n < 0 ? 0 : n;
                }
                break;
            default:
                tell(io, "KIRVO: Unknown switch: %s\n", arg);
                break;
        }
        if (param == 't' || param == 'T') {
            for (char& c : s.title) {
                if (c == '_') c = ' ';
            }
        }
    }
}

}  // namespace kirvo
