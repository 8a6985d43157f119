/*
 * Decodes the bytes of a display file with AVATAR commands into a flat list of items, and writes
 * such a list as terminal text, as a board's colour codes or as an HTML page. read_display is the
 * one decoder; the writers walk its items once, in order. Glyph items carry no colour, so each
 * writer that shows colour keeps the attribute in force itself, starting from light grey on black.
 * The functions at the end derive a title from the items and choose the terminal modes from the
 * environment values handed in.
 */
#include "display/display_text.h"

#include <algorithm>
#include <cstdio>

#include "base/ascii.h"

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

// ASCII stand-ins for bytes 0x80..0xFF, in the order of the table above.
constexpr char cp437_ascii_upper[129] =
    "CueaaaaceeeiiiAA"    // 80
    "EaAooouuyOUcLYPf"    // 90
    "aiounNao?--\?\?!<>"  // A0
    ".:#|++++++|+++++"    // B0
    "++++-++++++++=++"    // C0
    "+++++++++++#_||\""   // D0
    "aBGpSsmtFTOd8fen"    // E0
    "=+><()/~o..Vn2# ";   // F0

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) as ANSI colour
// numbers (red 1, green 2, yellow 3, blue 4, ...).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The 16 colours of the PC text palette, as CSS.
constexpr const char* pc_palette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// The command byte is followed by a byte that names the command and by up to two arguments; the
// repeat byte by a character and a count.
constexpr std::uint8_t avatar_command = 0x16;
constexpr std::uint8_t avatar_repeat = 0x19;
constexpr std::uint8_t default_attribute = 0x07;  // light grey on black until the file sets one

bool is_stray_control(std::uint8_t byte) {
    return byte < 0x20 || byte == 0x7F;
}

// Leaves row and column alone; read_command fills them in for cursor_to, the one item that uses
// them.
display_items item(display_ops op, std::uint8_t byte = 0) {
    display_items it;
    it.op = op;
    it.byte = byte;
    return it;
}

// Sorts a byte into glyph or stray, so a glyph item never holds a control byte. Line ends and form
// feeds must be handled before the call: a 0x0A that arrives here, as the character of a repeat
// for instance, becomes a stray and ends no line.
void push_char(std::vector<display_items>& items, std::uint8_t byte) {
    items.push_back(item(is_stray_control(byte) ? display_ops::stray : display_ops::glyph, byte));
}

// The 0x16 command at bytes[i]; returns how many bytes it takes, 0 when the
// file ends inside it. `attr` is the attribute in force, for blink on.
std::size_t read_command(std::vector<display_items>& items, std::string_view bytes, std::size_t i,
                         std::uint8_t& attr) {
    // Counts from the 0x16 itself, so the lengths tested and returned below include it. The caller
    // passes an i inside bytes, which keeps the subtraction from wrapping.
    const std::size_t left = bytes.size() - i;
    if (left < 2) return 0;
    const auto command = static_cast<std::uint8_t>(bytes[i + 1]);
    switch (command) {
        case 0x01:
            // Each length test comes before attr or items is touched, so a command cut off by the
            // end of the file leaves no trace.
            if (left < 3) return 0;
            attr = static_cast<std::uint8_t>(bytes[i + 2]);
            items.push_back(item(display_ops::attribute, attr));
            return 3;
        case 0x02:
            // Blink on becomes a full attribute, 0x1E turning into 0x9E, so the writers need no
            // case for it. It lasts until the next attribute command replaces the whole byte.
            attr = static_cast<std::uint8_t>(attr | 0x80);
            items.push_back(item(display_ops::attribute, attr));
            return 2;
        case 0x03:
            items.push_back(item(display_ops::cursor_up));
            return 2;
        case 0x04:
            items.push_back(item(display_ops::cursor_down));
            return 2;
        case 0x05:
            items.push_back(item(display_ops::cursor_left));
            return 2;
        case 0x06:
            items.push_back(item(display_ops::cursor_right));
            return 2;
        case 0x07:
            items.push_back(item(display_ops::clear_to_eol));
            return 2;
        case 0x08: {
            if (left < 4) return 0;
            display_items to = item(display_ops::cursor_to);
            // Both bytes are taken as they stand, 0 to 255, with no check against a screen size.
            to.row = static_cast<std::uint8_t>(bytes[i + 2]);
            to.column = static_cast<std::uint8_t>(bytes[i + 3]);
            items.push_back(to);
            return 4;
        }
        default:
            // A command beyond level 0: its arguments are unknown, so only the
            // two bytes that name it are taken.
            items.push_back(item(display_ops::stray, avatar_command));
            // The command byte is not read again as the start of something else: 0x16 0x16 gives
            // two strays, 0x16 0x0A gives two strays and no line end, and 0x16 followed by A gives
            // a stray and the glyph A.
            push_char(items, command);
            return 2;
    }
}

// Terminal text being built and the attribute the terminal was last given.
struct text_renderings {
    display_modes modes;
    std::string out;
    std::uint8_t attr = default_attribute;
    bool attr_shown = false;    // no SGR yet: the terminal's own colours
    bool at_line_start = true;  // no character since the last line end
};

// Shows a control byte only when the modes ask for it; otherwise it leaves neither text nor a
// change of at_line_start.
void put_text_stray(text_renderings& r, std::uint8_t byte) {
    if (!r.modes.controls) return;
    if (r.modes.ascii) {
        // Caret notation: 0x01 + 0x40 is 0x41, so it shows as ^A, and 0x1B shows as ^[. 0x7F would
        // leave ASCII by that sum and is written ^? instead.
        r.out.push_back('^');
        r.out.push_back(byte == 0x7F ? '?' : static_cast<char>(byte + 0x40));
    } else {
        // The Unicode control pictures follow the byte values from U+2400, so 0x07 becomes U+2407;
        // the one for 0x7F lies apart at U+2421.
        append_utf8(r.out, byte == 0x7F ? U'\u2421' : static_cast<char32_t>(0x2400 + byte));
    }
    r.at_line_start = false;
}

void put_text_glyph(text_renderings& r, std::uint8_t byte) {
    if (r.modes.ascii) {
        r.out.push_back(cp437_to_ascii(byte));
    } else {
        append_utf8(r.out, cp437_to_unicode(byte));
    }
    r.at_line_start = false;
}

// Does not touch at_line_start: a cursor command behind the last line end brings no extra line end
// at the close of the text.
void put_text_escape(text_renderings& r, std::string_view sequence) {
    if (r.modes.colour) r.out += sequence;
}

void put_text_line_end(text_renderings& r) {
    r.out.push_back('\n');
    r.at_line_start = true;
}

// The ANSI sequence of a cursor command; empty for every other item.
std::string cursor_sequence(const display_items& it) {
    switch (it.op) {
        case display_ops::cursor_up:
            return "\x1b[A";
        case display_ops::cursor_down:
            return "\x1b[B";
        case display_ops::cursor_left:
            return "\x1b[D";
        case display_ops::cursor_right:
            return "\x1b[C";
        case display_ops::clear_to_eol:
            return "\x1b[K";
        case display_ops::cursor_to:
            // Row comes before column, as in the file: row 2, column 3 gives ESC[2;3H.
            return "\x1b[" + std::to_string(it.row) + ";" + std::to_string(it.column) + "H";
        default:
            return "";
    }
}

// Appends `text` with & < > and " written as character references.
void append_html_escaped(std::string& out, std::string_view text) {
    // Going byte by byte is enough for UTF-8, because the bytes of a multi-byte character are 0x80
    // or above and match none of the four cases.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
}

// Does nothing when no span is open, so callers need not test first. Clearing the flag here keeps
// the tags paired.
void close_span(std::string& out, bool& span_open) {
    if (span_open) out += "</span>";
    span_open = false;
}

// The classes of an attribute. A black background is the page's own and
// gets no class: a span's background is taller than its line (the line
// height is one cell), and a black one would cover the lower ends of the
// letters in the line above.
std::string html_classes(std::uint8_t attr) {
    // For example, 0x9E gives "f14 b1 k": foreground 14, background 1 and blink. The rules for
    // these names are written by display_to_html and must change together with them.
    std::string classes = "f";
    classes += std::to_string(attr & 0x0F);
    const int background = (attr >> 4) & 7;
    if (background != 0) classes += " b" + std::to_string(background);
    if ((attr & 0x80) != 0) classes += " k";
    return classes;
}

// The pipe codes of an attribute: the foreground, then the background.
std::string attribute_to_pipe(std::uint8_t attr) {
    // Backgrounds are 16 to 23, and 24 to 31 with blink: 0x9E has background 1 and blink, so it
    // becomes |14|25. Both numbers always have two digits, so the text is six characters and fits
    // the buffer with its terminator.
    const int background = ((attr & 0x80) != 0 ? 24 : 16) + ((attr >> 4) & 0x07);
    char codes[8];
    std::snprintf(codes, sizeof codes, "|%02d|%02d", attr & 0x0F, background);
    return codes;
}

// The Ctrl-A codes of an attribute, from normal.
std::string attribute_to_ctrl_a(std::uint8_t attr) {
    static constexpr char foreground[] = "KBGCRMYW";  // PC colours 0..7
    // Starting from normal is needed because the codes for bright and blink only switch those on;
    // without it a dark colour after a bright one would stay bright. 0x9E gives N, H, Y, 4, I,
    // each behind its own 0x01.
    std::string codes = "\x01N";
    if ((attr & 0x08) != 0) codes += "\x01H";
    codes += '\x01';
    codes += foreground[attr & 0x07];
    codes += '\x01';
    // The foreground letters are in PC order, but the background digits use ANSI numbers: PC blue,
    // 1, is written as 4.
    codes += static_cast<char>('0' + ansi_colour[(attr >> 4) & 0x07]);
    if ((attr & 0x80) != 0) codes += "\x01I";
    return codes;
}

// An attribute in a board's codes; `last` for the one that ends the file,
// which ANSI and Ctrl-A write as a plain reset.
std::string attribute_to_board(std::uint8_t attr, board_codes codes, bool last = false) {
    switch (codes) {
        case board_codes::ansi:
            // The pipe case below has no separate reset, so the last attribute, 0x07, is written
            // out there as |07|16.
            return last ? "\x1b[0m" : attribute_to_ansi_art(attr);
        case board_codes::pipe:
            return attribute_to_pipe(attr);
        case board_codes::ctrl_a:
            return last ? "\x01N" : attribute_to_ctrl_a(attr);
    }
    return "";
}

bool is_ascii_alnum(std::uint8_t byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z');
}

// The widest line of the file, in characters.
std::size_t widest_line(const display_reads& file) {
    // Counts glyphs alone. Strays and cursor commands add no width, since the page shows neither,
    // and a clear screen starts a new count because the page starts a new line there.
    std::size_t widest = 0;
    std::size_t width = 0;
    for (const display_items& it : file.items) {
        if (it.op == display_ops::glyph) {
            widest = std::max(widest, ++width);
        } else if (it.op == display_ops::line_end || it.op == display_ops::clear_screen) {
            width = 0;
        }
    }
    return widest;
}

// What the window's width is divided by for the page's font size: the
// widest line (at least 40 characters), the padding of one character on
// each side, each character 0.62 of the font's size wide (the monospace
// fonts named are 0.60 or 0.61), so the widest line always fits the window.
std::string html_font_divisor(const display_reads& file) {
    // With a widest line of 80 characters, (80 + 2) * 62 is 5084, giving "50.84". An empty file
    // counts as 40 characters and gives "26.04".
    const std::size_t columns = std::max<std::size_t>(widest_line(file), 40) + 2;
    const std::size_t hundredths = columns * 62;
    // The two decimals are written one by one, so that the zero in 2604 hundredths is kept: 26,
    // then 0, then 4.
    return std::to_string(hundredths / 100) + "." + std::to_string(hundredths / 10 % 10) +
           std::to_string(hundredths % 10);
}

}  // namespace

// Each turn of the loop either moves i forward or leaves the loop. The attribute is followed only
// so that blink on can build on it; all else about colour is left to the writers.
display_reads read_display(std::string_view bytes) {
    display_reads file;
    std::vector<display_items>& items = file.items;
    // One item per byte is only an estimate: commands make fewer items, and repeats can make far
    // more and let the vector grow.
    items.reserve(bytes.size());
    std::uint8_t attr = default_attribute;
    // Runs over the whole file and is not reset between repeats, so many small repeats meet the
    // same bound as a few large ones.
    std::size_t repeated = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        // A carriage return counts as part of a line end only directly before a line feed;
        // elsewhere it falls through to push_char and becomes a stray.
        if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            items.push_back(item(display_ops::line_end));
            i += 2;
        } else if (byte == '\n') {
            items.push_back(item(display_ops::line_end));
            i += 1;
        } else if (byte == '\f') {
            items.push_back(item(display_ops::clear_screen));
            i += 1;
        } else if (byte == avatar_command) {
            const std::size_t taken = read_command(items, bytes, i, attr);
            // The file ends inside the command. The rest is dropped, but this is not a cut: offset
            // still becomes the size of the file.
            if (taken == 0) break;
            i += taken;
        } else if (byte == avatar_repeat) {
            if (bytes.size() - i < 3) break;
            const auto ch = static_cast<std::uint8_t>(bytes[i + 1]);
            const auto count = static_cast<std::uint8_t>(bytes[i + 2]);
            // Tested before any character is added, so a repeat is taken whole or not at all, and
            // i still points at its 0x19 when the loop ends.
            if (repeated + count > max_repeated_glyphs) {
                file.cut = true;
                break;
            }
            repeated += count;
            // A count of 0 adds nothing, yet its three bytes are consumed.
            for (int k = 0; k < count; ++k) push_char(items, ch);
            i += 3;
        } else {
            push_char(items, byte);
            i += 1;
        }
    }
    file.offset = file.cut ? i : bytes.size();
    return file;
}

char32_t cp437_to_unicode(std::uint8_t byte) {
    // 0xDB, for example, is entry 0x5B, the full block U+2588; the ASCII table below has # at the
    // same place.
    if (byte >= 0x80) return cp437_upper[byte - 0x80];
    // A control byte has no character here and gives 0. The writers do not meet this, because they
    // pass only the bytes of glyph items.
    if (is_stray_control(byte)) return 0;
    return byte;
}

char cp437_to_ascii(std::uint8_t byte) {
    if (byte >= 0x80) return cp437_ascii_upper[byte - 0x80];
    if (is_stray_control(byte)) return 0;
    return static_cast<char>(byte);
}

std::string attribute_to_sgr(std::uint8_t attr) {
    // Bright foregrounds use the codes 90 to 97: 0x1E gives ESC[0;93;44m. The leading 0 ends an
    // earlier blink, which the colour codes alone would leave on.
    const int foreground = ((attr & 0x08) != 0 ? 90 : 30) + ansi_colour[attr & 0x07];
    const int background = 40 + ansi_colour[(attr >> 4) & 0x07];
    std::string sgr = "\x1b[0;" + std::to_string(foreground) + ";" + std::to_string(background);
    if ((attr & 0x80) != 0) sgr += ";5";
    sgr += "m";
    return sgr;
}

std::string attribute_to_ansi_art(std::uint8_t attr) {
    std::string sgr = "\x1b[0;";
    // Brightness is written as bold with a dark colour code, unlike in attribute_to_sgr: 0x1E
    // gives ESC[0;1;33;44m.
    if ((attr & 0x08) != 0) sgr += "1;";
    sgr += std::to_string(30 + ansi_colour[attr & 0x07]) + ";" +
           std::to_string(40 + ansi_colour[(attr >> 4) & 0x07]);
    if ((attr & 0x80) != 0) sgr += ";5";
    sgr += "m";
    return sgr;
}

std::string display_to_text(std::string_view bytes, const display_modes& modes) {
    return display_to_text(read_display(bytes), modes);
}

std::string display_to_text(const display_reads& file, const display_modes& modes) {
    text_renderings r;
    r.modes = modes;
    // Three bytes per item is what a box-drawing character takes in UTF-8.
    r.out.reserve(file.items.size() * 3);
    for (const display_items& it : file.items) {
        switch (it.op) {
            case display_ops::glyph:
                put_text_glyph(r, it.byte);
                break;
            case display_ops::stray:
                put_text_stray(r, it.byte);
                break;
            case display_ops::line_end:
                put_text_line_end(r);
                break;
            case display_ops::clear_screen:
                // The erase sequence does not move the cursor, so the home sequence follows it.
                // Without clearing, a clear screen only ends a line already begun; at the start of
                // a line it adds nothing, so no empty line appears.
                if (modes.colour && modes.clear) {
                    r.out += "\x1b[2J\x1b[H";
                    r.at_line_start = true;
                } else if (!r.at_line_start) {
                    put_text_line_end(r);
                }
                break;
            case display_ops::attribute:
                // A repeated attribute costs no second SGR.
                if (modes.colour && (!r.attr_shown || it.byte != r.attr)) {
                    r.out += attribute_to_sgr(it.byte);
                }
                r.attr = it.byte;
                r.attr_shown = true;
                break;
            default:  // the cursor commands
                put_text_escape(r, cursor_sequence(it));
                break;
        }
    }
    // The reset goes before the closing line end, so the line after it starts in the terminal's
    // own colours. It is written whenever there is output, even if the file set no attribute; an
    // empty file stays empty.
    if (modes.colour && !r.out.empty()) r.out += "\x1b[0m";
    if (!r.at_line_start) put_text_line_end(r);
    return r.out;
}

std::string display_to_ansi(std::string_view bytes) {
    return display_to_board(read_display(bytes), board_codes::ansi);
}

// Glyphs go out as their code page 437 bytes, not as UTF-8.
std::string display_to_board(const display_reads& file, board_codes codes) {
    std::string out;
    out.reserve(file.items.size() * 2);
    bool attr_shown = false;
    std::uint8_t attr = default_attribute;
    // Where the output ended when it last wrote a character |: a digit or a
    // letter written right there would make a code of it.
    std::size_t bar_end = std::string::npos;
    for (const display_items& it : file.items) {
        switch (it.op) {
            case display_ops::glyph:
                // Comparing sizes catches whatever was written since the |. Items that write
                // nothing, such as strays and dropped cursor moves, leave the sizes equal, so the
                // check still holds across them. Repeating the attribute in force changes no
                // colour but separates the two: |5 becomes ||07|165.
                if (codes == board_codes::pipe && bar_end == out.size() &&
                    is_ascii_alnum(it.byte)) {
                    out += attribute_to_pipe(attr);
                }
                out.push_back(static_cast<char>(it.byte));
                if (it.byte == '|') bar_end = out.size();
                break;
            case display_ops::stray:
                // Strays are dropped in each format; a stray 0x01 passed on would itself begin a
                // Ctrl-A code.
                break;
            case display_ops::line_end:
                out += "\r\n";
                break;
            case display_ops::clear_screen:
                out += codes == board_codes::ansi   ? "\x1b[2J"
                       : codes == board_codes::pipe ? "|CL"
                                                    : "\x01L";
                break;
            case display_ops::attribute:
                // The first attribute is written even when it is 0x07, because the colours in
                // force on the board are not known at that point.
                if (!attr_shown || it.byte != attr) out += attribute_to_board(it.byte, codes);
                attr = it.byte;
                attr_shown = true;
                break;
            default:  // the cursor commands, which only ANSI writes
                if (codes == board_codes::ansi) out += cursor_sequence(it);
                break;
        }
    }
    // A file that sets no attribute gets no reset.
    if (attr_shown) out += attribute_to_board(default_attribute, codes, true);
    return out;
}

std::string display_to_html(std::string_view bytes, std::string_view title) {
    return display_to_html(read_display(bytes), title);
}

std::string display_to_html(const display_reads& file, std::string_view title,
                            std::string_view caption) {
    std::string out =
        "<!DOCTYPE html>\n"
        "<html>\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>";
    std::string clean_title;
    append_valid_utf8(clean_title, title);
    append_html_escaped(out, clean_title);
    out +=
        "</title>\n"
        "<style>\n"
        "body { margin: 0; background: #000000; }\n"
        "figure { margin: 0; }\n"
        "pre { margin: 0; padding: 1ch; background: #000000; color: #aaaaaa;\n"
        "      font-family: \"DejaVu Sans Mono\", \"Noto Sans Mono\", \"Liberation Mono\",\n"
        "                   Menlo, Consolas, monospace;\n"
        "      font-size: calc(100vw / " +
        html_font_divisor(file) +
        "); line-height: 1; letter-spacing: 0; }\n"
        "figcaption { padding: 0 1em 1em; color: #aaaaaa;\n"
        "             font-family: \"DejaVu Sans\", \"Noto Sans\", sans-serif;\n"
        "             font-size: max(12px, calc(100vw / 90)); }\n";
    for (int c = 0; c < 16; ++c) {
        out += ".f" + std::to_string(c) + " { color: " + pc_palette[c] + "; }\n";
    }
    for (int c = 0; c < 8; ++c) {
        out += ".b" + std::to_string(c) + " { background: " + pc_palette[c] + "; }\n";
    }
    out +=
        ".k { animation: blink 1s step-end infinite; }\n"
        "@keyframes blink { 50% { color: transparent; } }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<figure>\n"
        "<pre>";
    // A browser drops a line end that directly follows <pre>; a second one
    // keeps a file's leading empty line.
    const std::size_t pre_start = out.size();

    std::uint8_t attr = default_attribute;
    bool span_open = false;
    bool at_line_start = true;
    for (const display_items& it : file.items) {
        if (it.op == display_ops::glyph) {
            // A span is opened only once a glyph needs it, so attributes that follow each other
            // without text leave no empty spans.
            if (!span_open) {
                out += "<span class=\"" + html_classes(attr) + "\">";
                span_open = true;
            }
            std::string glyph;
            append_utf8(glyph, cp437_to_unicode(it.byte));
            append_html_escaped(out, glyph);
            at_line_start = false;
        } else if (it.op == display_ops::attribute) {
            // Only a change closes the span; the next glyph then opens one with the new attribute.
            // Setting the same attribute again lets the span run on.
            if (it.byte != attr) close_span(out, span_open);
            attr = it.byte;
        } else if (it.op == display_ops::line_end ||
                   (it.op == display_ops::clear_screen && !at_line_start)) {
            // Closed before the line end, so no span reaches over two lines; the next glyph
            // reopens one with the same attribute.
            close_span(out, span_open);
            // The size still equals pre_start only if nothing has been written since <pre>. A file
            // that begins with an empty line thus gets two line ends, of which the browser drops
            // one.
            if (out.size() == pre_start) out.push_back('\n');
            out.push_back('\n');
            at_line_start = true;
        }
    }
    close_span(out, span_open);
    // Ends an unfinished last line; a file that ended its last line itself gets no second line
    // end.
    if (!at_line_start) out.push_back('\n');
    out += "</pre>\n";
    if (!caption.empty()) {
        std::string clean_caption;
        append_valid_utf8(clean_caption, caption);
        out += "<figcaption>";
        append_html_escaped(out, clean_caption);
        out += "</figcaption>\n";
    }
    out +=
        "</figure>\n"
        "</body>\n"
        "</html>\n";
    return out;
}

// Takes the glyphs of the first line, without blanks at either end. A clear screen before any
// glyph is passed over; after one it ends the title as a line end does.
std::string display_title(const display_reads& file) {
    std::string text;
    for (const display_items& it : file.items) {
        if (it.op == display_ops::line_end) break;
        if (it.op == display_ops::clear_screen && !text.empty()) break;
        if (it.op == display_ops::glyph) append_utf8(text, cp437_to_unicode(it.byte));
    }
    const std::size_t first = text.find_first_not_of(' ');
    // A first line of blanks alone gives an empty title; later lines are not tried.
    if (first == std::string::npos) return "";
    // A first blank-free position exists here, so the search from the end finds one too: two
    // blanks, Hi and a blank give 3 + 1 - 2 = 2 characters from position 2.
    return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

bool is_utf8_codeset(std::string_view codeset) {
    // Dropping - and _ and lowering the letters makes UTF-8, utf8 and Utf_8 the same name.
    std::string letters;
    for (const char c : codeset) {
        if (c != '-' && c != '_') letters.push_back(lower_ascii(c));
    }
    return letters == "utf8";
}

display_modes default_modes(bool is_terminal, const char* no_color, const char* term,
                            const char* codeset) {
    display_modes modes;
    // Output that is not a terminal keeps the modes display_modes starts with, whatever the other
    // arguments say.
    if (!is_terminal) return modes;
    // A variable that is set but empty does not count as a request for no colour.
    const bool no_colour_asked = no_color != nullptr && no_color[0] != '\0';
    // The null test must come first, since a string_view cannot be built from a null pointer. A
    // missing or empty terminal name is treated like dumb.
    const bool dumb = term == nullptr || term[0] == '\0' || std::string_view(term) == "dumb";
    modes.colour = !no_colour_asked && !dumb;
    // An unknown codeset falls back to ASCII, which does not depend on the terminal reading UTF-8.
    modes.ascii = codeset == nullptr || !is_utf8_codeset(codeset);
    return modes;
}

}  // namespace kirvo
