/*
 * Turns the command-line words into settings in one pass from left to right. Each word that begins
 * with a slash picks a switch by its letter, and the text behind the letter is its value. The
 * letter is remembered across words, so that a title may go on over several of them. Bad words are
 * reported through tell and skipped, and the pass goes on. The clock in the settings must be set
 * beforehand, because the day limit is counted back from it.
 */
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string_view>

#include "graph/settings.h"
#include "records/ascii.h"

namespace kirvo {
namespace {


// Appends what fits of `text` to the title; the rest is dropped.
void append_title(settings& s, std::string_view text) {
    // The title is kept terminated within its field, so used is at most title_field_size - 1 and
    // room cannot wrap below zero.
    const std::size_t used = std::strlen(s.title);
    const std::size_t room = title_field_size - 1 - used;
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(s.title + used, text.data(), n);
    s.title[used + n] = '\0';
}

void copy_name(char (&field)[name_field_size], const char* text) {
    std::strncpy(field, text, name_field_size - 1);
    // strncpy writes no terminator when the text fills the field, so the last byte is set by hand;
    // a longer name is cut.
    field[name_field_size - 1] = '\0';
}

void take_color(settings& s, const char* arg, const streams& io) {
    unsigned int slot = 0;
    unsigned int attribute = 0;
    // Both numbers are hexadecimal: "/c1=1F" sets slot 1 to 0x1F, while "/cA=1F" gives slot 10 and
    // is refused below.
    if (std::sscanf(arg + 2, "%x=%x", &slot, &attribute) < 2) {
        tell(io, "KIRVO: Illegal format in %s\n", arg);
        return;
    }
    // Both are compared as the signed numbers they were read into, so a
    // negative attribute passes and stores its low 8 bits (-1 stores FF).
    const auto signed_slot = static_cast<int>(slot);
    const auto signed_attribute = static_cast<int>(attribute);
    if (signed_slot >= 0 && signed_slot <= 9 && signed_attribute <= 0xFF) {
        s.colors[signed_slot] = static_cast<std::uint8_t>(attribute & 0xFF);
    } else {
        tell(io, "KIRVO: Illegal value in %s\n", arg);
    }
}

}  // namespace

void tell(const streams& io, const char* format, ...) {
    // Flushed before and after, so that messages and normal output keep their order when both
    // streams end up in the same place.
    std::fflush(io.out);
    va_list args;
    va_start(args, format);
    std::vfprintf(io.err, format, args);
    va_end(args);
    std::fflush(io.err);
}

std::int32_t cut_off(const dates& datep, const times& timep, std::int32_t days) {
    // Worked out in 64 bits, because a large or negative day count can leave the 32-bit range; the
    // result is then held at the nearest limit.
    const std::int64_t ages = static_cast<std::int64_t>(date_to_secs(datep, timep)) -
                              static_cast<std::int64_t>(days) * day_seconds;
    if (ages < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (ages > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(ages);
}

void take_options(settings& s, int argc, char* const* argv, const streams& io) {
    char param = 0;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        // A remembered letter is upper case and a fresh one lower case. After "/tMY" the word
        // "GRAPH" therefore arrives as 'T' and is added with a blank, while a bare word after "/l"
        // arrives as 'L' and is reported as unknown.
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
                break;
            case 'h':
                copy_name(s.histfile, value);
                break;
            case 'i':
                copy_name(s.incfile, value);
                break;
            case 's':
                copy_name(s.searchfile, value);
                break;
            case 'u':
                copy_name(s.usefile, value);
                break;
            case 'l':
                if (s.logs < max_logs) {
                    // The pointer into argv is stored, so the arguments must outlive the settings.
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
                    // Negative numbers become 0, which leaves -1 to the bare "/v" alone.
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
