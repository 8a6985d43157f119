/*
 * Decodes a display file in one pass from left to right. The loop in display_to_text chooses a
 * branch by the byte at its index and moves on by exactly the bytes that branch used up. The
 * helpers share one state: the text so far, the current attribute and whether the last line holds
 * characters. The attribute is tracked in both modes, but escape sequences are written in colour
 * mode only. A command cut short ends the loop, yet the closing reset and line end are still
 * added.
 */
#include "preview/display_text.h"

namespace kirvo {

namespace {

// Code page 437, bytes 0x80..0xFF.
constexpr char32_t cp437_upper[128] = {
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',  // 80
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',  // 88
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',  // 90
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',  // 98
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',  // A0
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',  // A8
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',  // B0
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',  // B8
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',  // C0
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',  // C8
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',  // D0
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',  // D8
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',  // E0
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',  // E8
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',  // F0
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',  // F8
};

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) as ANSI colour
// numbers (red 1, green 2, yellow 3, blue 4, ...).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t avatar_command = 0x16;
constexpr std::uint8_t avatar_repeat = 0x19;

// This goes by value alone, so it also holds for 0x0A, 0x16 and 0x19. The main loop must therefore
// take those bytes before it falls back to put_char.
bool is_stray_control(std::uint8_t byte) {
    return byte < 0x20 || byte == 0x7F;
}

// The text being built and the attribute the terminal was last given.
struct renderings {
    display_modes modes;
    std::string out;
    std::uint8_t attr = 0x07;   // light grey on black until the file sets one
    bool attr_shown = false;    // no SGR yet: the terminal's own colours
    bool at_line_start = true;  // no character since the last line end
};

// A control byte that means nothing here: dropped, or shown as its picture.
void put_stray(renderings& r, std::uint8_t byte) {
    // Leaving before at_line_start changes matters: a dropped byte shows nothing, so it must not
    // earn a closing line end.
    if (!r.modes.controls) return;
    append_utf8(r.out, byte == 0x7F ? U'\u2421' : static_cast<char32_t>(0x2400 + byte));
    r.at_line_start = false;
}

// One byte as a character: its glyph, or a stray control.
void put_char(renderings& r, std::uint8_t byte) {
    // Strays are split off first because cp437_to_unicode gives 0 for them, which append_utf8
    // would write as a raw NUL.
    if (is_stray_control(byte)) {
        put_stray(r, byte);
    } else {
        append_utf8(r.out, cp437_to_unicode(byte));
        r.at_line_start = false;
    }
}

// at_line_start stays as it is, since it records characters written and not where the cursor
// stands.
void put_escape(renderings& r, std::string_view sequence) {
    if (r.modes.colour) r.out += sequence;
}

// A repeated attribute costs no second SGR.
void set_attribute(renderings& r, std::uint8_t attr) {
    // The comparison needs the old attribute, so it comes before the update. attr_shown lets a
    // first 0x07 through although it equals the initial value.
    if (r.modes.colour && (!r.attr_shown || attr != r.attr)) r.out += attribute_to_sgr(attr);
    r.attr = attr;
    r.attr_shown = true;
}

void put_line_end(renderings& r) {
    r.out.push_back('\n');
    r.at_line_start = true;
}

// The 0x16 command at bytes[i]; returns how many bytes it takes, 0 when the
// file ends inside it.
std::size_t put_command(renderings& r, std::string_view bytes, std::size_t i) {
    // Counts the 0x16 itself, so it is at least 1 and each length check below covers the whole
    // command.
    const std::size_t left = bytes.size() - i;
    if (left < 2) return 0;
    const auto command = static_cast<std::uint8_t>(bytes[i + 1]);
    switch (command) {
        case 0x01:
            if (left < 3) return 0;
            set_attribute(r, static_cast<std::uint8_t>(bytes[i + 2]));
            return 3;
        case 0x02:
            // With 0x0F current this gives 0x8F. Blinking lasts until an attribute command sets a
            // value without bit 7.
            set_attribute(r, static_cast<std::uint8_t>(r.attr | 0x80));
            return 2;
        case 0x03:
            put_escape(r, "\x1b[A");
            return 2;
        case 0x04:
            put_escape(r, "\x1b[B");
            return 2;
        case 0x05:
            put_escape(r, "\x1b[D");
            return 2;
        case 0x06:
            put_escape(r, "\x1b[C");
            return 2;
        case 0x07:
            put_escape(r, "\x1b[K");
            return 2;
        case 0x08:
            if (left < 4) return 0;
            // The casts matter where char is signed: row 200 would otherwise be printed as -56.
            put_escape(r, "\x1b[" + std::to_string(static_cast<std::uint8_t>(bytes[i + 2])) + ";" +
                              std::to_string(static_cast<std::uint8_t>(bytes[i + 3])) + "H");
            return 4;
        default:
            // A command beyond level 0: its arguments are unknown, so only the
            // two bytes that name it are taken.
            if (r.modes.controls) {
                put_stray(r, avatar_command);
                put_char(r, command);
            }
            return 2;
    }
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) {
    // The table starts at 0x80, so 0xC9 reads entry 0x49, which is U+2554.
    if (byte >= 0x80) return cp437_upper[byte - 0x80];
    if (is_stray_control(byte)) return 0;
    return byte;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+2554 takes this branch and becomes E2 95 94.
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

// The leading 0 clears blink and brightness left by an earlier attribute. For example, 0x1E gives
// ESC[0;93;44m and 0x8F gives ESC[0;97;40;5m.
std::string attribute_to_sgr(std::uint8_t attr) {
    const int foreground = ((attr & 0x08) != 0 ? 90 : 30) + ansi_colour[attr & 0x07];
    const int background = 40 + ansi_colour[(attr >> 4) & 0x07];
    std::string sgr = "\x1b[0;" + std::to_string(foreground) + ";" + std::to_string(background);
    if ((attr & 0x80) != 0) sgr += ";5";
    sgr += "m";
    return sgr;
}

std::string display_to_text(std::string_view bytes, const display_modes& modes) {
    renderings r;
    r.modes = modes;
    // Three bytes is the longest UTF-8 form of a character here. Repeats and escapes can need
    // more, and the string then grows.
    r.out.reserve(bytes.size() * 3);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        // Tested before the lone line feed, so the pair makes one line end. A carriage return
        // without a line feed ends up in put_char.
        if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            put_line_end(r);
            i += 2;
        } else if (byte == '\n') {
            put_line_end(r);
            i += 1;
        } else if (byte == '\f') {
            if (modes.colour) {
                r.out += "\x1b[2J\x1b[H";
                // The cleared screen holds no characters, so a file ending here gets no added line
                // end.
                r.at_line_start = true;
            } else if (!r.at_line_start) {
                put_line_end(r);
            }
            i += 1;
        } else if (byte == avatar_command) {
            const std::size_t taken = put_command(r, bytes, i);
            if (taken == 0) break;
            i += taken;
        } else if (byte == avatar_repeat) {
            if (bytes.size() - i < 3) break;
            const auto ch = static_cast<std::uint8_t>(bytes[i + 1]);
            const auto count = static_cast<std::uint8_t>(bytes[i + 2]);
            // put_char does not interpret the byte, so a repeated 0x16 starts no command. A count
            // of 0 shows nothing but still uses up three bytes.
            for (int k = 0; k < count; ++k) put_char(r, ch);
            i += 3;
        } else {
            put_char(r, byte);
            i += 1;
        }
    }
    // Tests the text and not attr_shown, so colour output without any attribute is reset too,
    // while empty output stays empty.
    if (modes.colour && !r.out.empty()) r.out += "\x1b[0m";
    if (!r.at_line_start) put_line_end(r);
    return r.out;
}

}  // namespace kirvo
