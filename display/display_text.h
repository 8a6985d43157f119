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
// A command cut off by the end of the file is dropped. The repeats of one
// file add at most max_repeated_glyphs characters: reading stops at the
// repeat that would pass it, so a small file cannot take memory without
// bound (three bytes may ask for 255 characters).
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

// The most characters the repeats of one display file add: 524 screens of
// 80 x 25, far beyond any graph or screen a board shows.
inline constexpr std::size_t max_repeated_glyphs = std::size_t{1} << 20;

// A display file read as items.
struct display_reads {
    std::vector<display_items> items;  // in the order the file gives them
    bool cut = false;                  // a repeat would have passed max_repeated_glyphs
    std::size_t offset = 0;            // where reading stopped: that repeat, or the file's end
};

// The items of the display file `bytes`, up to the end or to the repeat that
// would pass max_repeated_glyphs.
display_reads read_display(std::string_view bytes);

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

// The text of the display file `bytes` (or of what read_display read of
// it) for a terminal.
std::string display_to_text(const display_reads& file, const display_modes& modes);
std::string display_to_text(std::string_view bytes, const display_modes& modes);

// The colour codes of a board: each writes every cell's code page 437 byte
// as it is, every line end as CR LF, drops stray controls, and writes an
// attribute only where it differs from the one before (the first always).
enum class board_codes {
    // ANSI: attributes as bold/colour SGR sequences, 0x0C as ESC[2J, cursor
    // commands as their ANSI sequences, a final ESC[0m when any attribute was
    // set.
    ansi,
    // Pipe codes: an attribute as |FF, the foreground 00..15 in PC colour
    // order, then |BB, the background 16..23 in the same order (24..31 with
    // the blink bit), as there is no code that resets; 0x0C as |CL; cursor
    // commands dropped; a final |07|16 when any attribute was set. A
    // character | that a digit or a letter follows gets the codes of the
    // attribute in force between them, so that it never reads as a code.
    pipe,
    // Ctrl-A codes (0x01 and a letter): an attribute as ^AN (normal), ^AH
    // when bit 3 is set, the foreground's letter (K B G C R M Y W for PC
    // colours 0..7), the background's digit in ANSI order (0 black, 1 red, 2
    // green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white) and ^AI when bit 7
    // is set; 0x0C as ^AL; cursor commands dropped; a final ^AN when any
    // attribute was set. A byte 0x80..0xFF never follows 0x01 directly (it
    // would move the cursor): every 0x01 written is followed by its letter.
    ctrl_a,
};

// The display file with a board's colour codes.
std::string display_to_board(const display_reads& file, board_codes codes);

// The display file as an ANSI file: display_to_board with board_codes::ansi.
std::string display_to_ansi(std::string_view bytes);

// The display file as one HTML page in UTF-8 that needs nothing else: the
// glyphs in a <pre> block in a monospace font with a line height of one
// cell, so box-drawing characters meet; each attribute as CSS classes of the
// PC palette; blink as a CSS animation. Cursor commands and strays are
// dropped, 0x0C is a line end as in plain text. The font's size follows the
// window's width, so that the widest line (at least 40 characters) and the
// margin fit any window, from 360 pixels on, and no frame is cut. `title` (any bytes, shown as UTF-8 where
// valid) names the page; `caption`, when not empty, stands under the graph.
std::string display_to_html(const display_reads& file, std::string_view title,
                            std::string_view caption = {});
std::string display_to_html(std::string_view bytes, std::string_view title);

// The text of the file's first line, its blanks at both ends dropped, as
// UTF-8: the title line of a graph. Empty when the first line shows none.
std::string display_title(const display_reads& file);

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
