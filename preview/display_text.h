// Turns a display file (AVATAR level-0 commands and code page 437 bytes) into
// UTF-8 text for a modern terminal, optionally with ANSI colours.
//
// What each byte of the file becomes:
//   0x20..0x7E          itself
//   0x80..0xFF          its code page 437 character, as UTF-8
//   0x0D 0x0A, 0x0A     a line end "\n"
//   0x0C                clear screen: colour ESC[2J ESC[H; plain a line end,
//                       unless no character was shown since the last one
//   0x16 0x01 a         attribute a: colour ESC[0;<fg>;<bg>[;5]m, plain nothing
//   0x16 0x02           blink on: the current attribute with bit 7 set
//   0x16 0x03..0x06     cursor up, down, left, right: colour ESC[A B D C
//   0x16 0x07           clear to the end of the line: colour ESC[K
//   0x16 0x08 r c       cursor to row r, column c: colour ESC[r;cH
//   0x16 x, other x     a command beyond level 0: both bytes taken as strays
//                       (with `controls`, 0x16 as its picture and x as a byte)
//   0x19 ch n           ch repeated n times (a control ch counts as a stray)
//   any other byte below 0x20, 0x7F, a lone 0x0D
//                       a stray control: dropped, or with `controls` shown as
//                       its control picture (U+2400 + byte, U+2421 for 0x7F)
// Plain mode ignores cursor commands. A command cut off by the end of the
// file is dropped. No byte of the file ever reaches the output raw unless it
// is a printable ASCII character, so the file cannot drive the terminal.
//
// Text whose last line holds characters ends with a line end, added when the
// file has none, so a shell prompt starts on a line of its own. Colour text
// ends by resetting the attributes (ESC[0m), before that added line end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo {

struct display_modes {
    bool colour = false;    // ANSI colour and cursor sequences; none at all when false
    bool controls = false;  // stray control bytes shown as control pictures, not dropped
};

// The Unicode character of a code page 437 byte 0x20..0x7E or 0x80..0xFF;
// 0 for the control bytes 0x00..0x1F and 0x7F, which have no glyph here.
char32_t cp437_to_unicode(std::uint8_t byte);

// Appends `c` (below U+10000 or not) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The SGR sequence for a text attribute: foreground in the low four bits
// (bit 3 bright, as 90..97), background in bits 4..6 (40..47), blink in bit 7.
std::string attribute_to_sgr(std::uint8_t attr);

// The text of the display file `bytes`.
std::string display_to_text(std::string_view bytes, const display_modes& modes);

}  // namespace kirvo
