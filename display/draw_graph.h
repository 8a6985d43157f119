// The graph display file: a 22 x 78 bar graph of a histories record, written
// as AVATAR attribute commands (0x16 0x01 attr) and code page 437 characters.
//
// File layout, in this order:
//   0x0C 0x0B
//   title line   0x16 0x01 colors[1], 3 blanks, max(0, 39 - L/2) blanks, the
//                L bytes of the title, 0x0D 0x0A
//   22 rows      per row 78 characters, each preceded by 0x16 0x01 attr only
//                when its attribute differs from the one set last (0 before
//                the first row; the title line does not count), then 0x0D 0x0A
//   closing      0x16 0x01 colors[9], 28 blanks, 0x01 (no line end)
//
// Picture geometry: day column k is drawn in picture column 5 + k; rows 1..19
// hold the bars, growing up from row 19 in half rows; rows 0 and 20 are the
// frame's top and bottom; row 21 holds the hour labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_status.h"
#include "records/histories.h"

namespace kirvo {

inline constexpr int color_slots = 10;
inline constexpr int picture_rows = 22;
inline constexpr int picture_columns = 78;

// The tallest bar, in half rows: 19 full blocks in rows 1..19.
inline constexpr std::int32_t max_bar_height = 38;

// Colour slots: which element of the graph each entry of `colors` paints.
inline constexpr int slot_blank = 0;         // every cell no other element covers
inline constexpr int slot_title = 1;         // the title line
inline constexpr int slot_frame = 2;         // the double-line frame
inline constexpr int slot_percent = 3;       // the percentage labels
inline constexpr int slot_percent_line = 4;  // the horizontal lines at every 20 percent
inline constexpr int slot_hour = 5;          // the hour numbers
inline constexpr int slot_dot = 6;           // the dots of the odd hours
inline constexpr int slot_hour_line = 7;     // the vertical lines at every fourth hour
inline constexpr int slot_bar = 8;           // the bars
inline constexpr int slot_closing = 9;       // the closing line

// The picture before it is written: a code page 437 character and an
// attribute byte per cell, [row][column], row 0 at the top.
struct graph_pictures {
    std::uint8_t out[picture_rows][picture_columns];
    std::uint8_t color[picture_rows][picture_columns];
};

// Bar height in half rows for one day column: uses * 39 / totals truncated
// toward zero, formed in 64 bits so no product overflows, kept within
// 0..38. totals 0 gives 0 without dividing; a negative share gives 0.
std::int32_t bar_height(std::int32_t uses, std::int32_t totals);

// Paints the picture of `h` (only uses and totals are read): blanks, frame,
// percentage labels and lines, hour labels and the lines at every fourth
// hour, then the bars over everything they reach. `military` nonzero labels
// the hours 0..22, zero labels them 12, 2, ..., 10 twice.
graph_pictures paint_picture(const histories& h, const std::uint8_t (&colors)[color_slots],
                             std::int32_t military);

// The whole display file for `h`: the bytes 0x0C 0x0B, the title line, the 22
// rows of the picture and the closing line that ends with 0x01. The title is
// written as given; the caller keeps it to 71 characters. Pure: touches no
// file.
std::string paint_graph(const histories& h, const std::uint8_t (&colors)[color_slots],
                        std::int32_t military, std::string_view title);

// Replaces the display file `usefile` by `bytes`, whole: a reader sees the
// old graph or the new one, never an empty or partial file. Opens it
// read/write without truncating, takes flock(LOCK_EX | LOCK_NB), and only
// then writes the new graph beside it under a name no other run shares
// (synced, with the old file's permission bits, and its owner and group
// where the run may set them) and renames it over the file, or over the file
// a symbolic link names; so a file held by another process stays as it was
// and the call fails at once with cannot_open instead of waiting. A file
// that already holds `bytes` is not written. A missing file appears whole
// (mode 0666 less the umask). Reads the umask by setting it back: no other
// thread may create files meanwhile. A device or pipe (/dev/null, /dev/full), a file with more than
// one name (hard links), or a file whose folder takes no new file, is emptied
// and written in place. A failed write, sync,
// rename or close gives cannot_write. Every file is closed on every path.
file_status write_display_file(const char* usefile, std::string_view bytes);

// paint_graph, then write_display_file.
file_status draw_graph(const histories& h, const std::uint8_t (&colors)[color_slots],
                       std::int32_t military, const char* usefile, std::string_view title);

}  // namespace kirvo
