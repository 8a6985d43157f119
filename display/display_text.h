// Turns a display file (AVATAR level-0 commands and code page 437 bytes) into
// text for a modern terminal, into an ANSI file for BBS software that speaks
// ANSI rather than AVATAR, and into a self-contained HTML page.
//
// The file is first read into display items, one per thing it asks for; each
// output is then made from the items alone. What each byte becomes:
//   0x20..0x7E          the glyph itself
//   0x80..0xFF          its code page 437 glyph
//   0x0D 0x0A, 0x0A     a line end
//   0x0C                clear screen
//   0x16 0x01 a         attribute a
//   0x16 0x02           blink on: the current attribute with bit 7 set
//   0x16 0x03..0x06     cursor up, down, left, right
//   0x16 0x07           clear to the end of the line
//   0x16 0x08 r c       cursor to row r, column c
//   0x16 x, other x     a command beyond level 0: both bytes taken as strays
//                       (0x16 as a stray, x as a glyph or a stray)
//   0x19 ch n           ch repeated n times (a control ch counts as a stray)
//   any other byte below 0x20, 0x7F, a lone 0x0D
//                       a stray control
// A command cut off by the end of the file is dropped.
//
// Terminal text (display_to_text): glyphs as UTF-8, or as ASCII stand-ins;
// colour as SGR sequences only when asked; 0x0C clears the screen only when
// asked and is otherwise a line end (none when no glyph was shown since the
// last one); cursor commands only in colour; strays dropped, or shown as
// control pictures (^X in ASCII). No byte of the file ever reaches the
// output raw unless it is a printable ASCII character, so the file cannot
// drive the terminal. Text whose last line holds characters ends with a line
// end, added when the file has none, so a shell prompt starts on a line of
// its own; colour text resets the attributes (ESC[0m) before that line end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace kirvo {

struct display_modes {
    bool colour = false;    // ANSI colour and cursor sequences; none at all when false
    bool controls = false;  // stray control bytes shown as control pictures, not dropped
    bool clear = false;     // 0x0C clears the screen (in colour); otherwise it is a line end
    bool ascii = false;     // ASCII stand-ins for every glyph outside ASCII
};

enum class display_ops : std::uint8_t {
    glyph,  // byte: a code page 437 byte 0x20..0x7E or 0x80..0xFF
    stray,  // byte: a control byte that means nothing here
    line_end,
    clear_screen,
    attribute,  // byte: the attribute now in force
    cursor_up,
    cursor_down,
    cursor_left,
    cursor_right,
    clear_to_eol,
    cursor_to,  // row, column as the file gives them
};

struct display_items {
    display_ops op = display_ops::glyph;
    std::uint8_t byte = 0;
    std::uint8_t row = 0;
    std::uint8_t column = 0;
};

// The items of the display file `bytes`, in the order the file gives them.
std::vector<display_items> read_display(std::string_view bytes);

// The Unicode character of a code page 437 byte 0x20..0x7E or 0x80..0xFF;
// 0 for the control bytes 0x00..0x1F and 0x7F, which have no glyph here.
char32_t cp437_to_unicode(std::uint8_t byte);

// A printable ASCII character that stands for a code page 437 byte on a
// terminal that cannot show its glyph: box drawing as + - = |, blocks as #
// and _, letters without their accents. 0 for the control bytes.
char cp437_to_ascii(std::uint8_t byte);

// The SGR sequence for a text attribute: foreground in the low four bits
// (bit 3 bright, as 90..97), background in bits 4..6 (40..47), blink in bit 7.
std::string attribute_to_sgr(std::uint8_t attr);

// The SGR sequence for a text attribute as ANSI art files write it: bright
// foreground as bold (1) over 30..37, background 40..47, blink 5.
std::string attribute_to_ansi_art(std::uint8_t attr);

// The text of the display file `bytes` for a terminal.
std::string display_to_text(std::string_view bytes, const display_modes& modes);

// The display file as an ANSI file: code page 437 bytes as they are, every
// line end CR LF, attributes as bold/colour SGR sequences, 0x0C as ESC[2J,
// cursor commands as their ANSI sequences, stray controls dropped, and a
// final ESC[0m when any attribute was set.
std::string display_to_ansi(std::string_view bytes);

// The display file as one HTML page in UTF-8 that needs nothing else: the
// glyphs in a <pre> block in a monospace font with a line height of one
// cell, so box-drawing characters meet; each attribute as CSS classes of the
// PC palette; blink as a CSS animation. Cursor commands and strays are
// dropped, 0x0C is a line end as in plain text. `title` (any bytes, shown as
// UTF-8 where valid) names the page.
std::string display_to_html(std::string_view bytes, std::string_view title);

// Whether a character set name given by nl_langinfo(CODESET) is UTF-8.
bool is_utf8_codeset(std::string_view codeset);

// The terminal modes for standard output when no option chose them: colour
// on a terminal unless NO_COLOR is set to a non-empty value or TERM is unset,
// empty or "dumb"; ASCII stand-ins on a terminal whose locale character set
// is not UTF-8. Off the terminal (a pipe, a file), plain UTF-8. A null
// pointer is an unset variable.
display_modes default_modes(bool is_terminal, const char* no_color, const char* term,
                            const char* codeset);

}  // namespace kirvo
