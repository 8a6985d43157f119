// The graph display file: a 22 x 78 bar graph of a histories record, written
// as AVATAR attribute commands (0x16 0x01 attr) and code page 437 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "graph/file_status.h"
#include "records/histories.h"

namespace kirvo {

inline constexpr int color_slots = 10;

// The whole display file for `h` (only uses and totals are read): the bytes
// 0x0C 0x0B, the title line, the 22 rows of the picture and the closing line
// that ends with 0x01. Pure: touches no file.
std::string paint_graph(const histories& h, const std::uint8_t (&colors)[color_slots],
                        std::int32_t military, std::string_view title);

// Replaces the display file `usefile` by `bytes`. Opens it read/write without
// truncating (created when missing), takes flock(LOCK_EX | LOCK_NB) and only
// then empties it, so a file held by another process stays as it was and the
// call fails at once with cannot_open instead of waiting. A failed write,
// size change or close gives cannot_write.
file_status write_display_file(const char* usefile, std::string_view bytes);

// paint_graph, then write_display_file.
file_status draw_graph(const histories& h, const std::uint8_t (&colors)[color_slots],
                       std::int32_t military, const char* usefile, std::string_view title);

}  // namespace kirvo
