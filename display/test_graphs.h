// Test fixtures: the sums whose graphs the tests know by heart.
#pragma once

#include <cstdint>

#include "display/draw_graph.h"
#include "records/histories.h"

namespace kirvo_test {

// The attributes of the ten colour slots when no option c changes them.
inline constexpr std::uint8_t default_colors[kirvo::color_slots] = {0x07, 0x0F, 0x09, 0x0A, 0x02,
                                                                    0x0B, 0x09, 0x03, 0x09, 0x02};

// totals 3,600 in every column; uses[0] 3,600, uses[1] 1,800, uses[2] 1,
// uses[3] 2,400, uses[37] 7,200: bar heights 38, 19, 0, 26 and 38.
inline kirvo::histories busy_sum() {
    kirvo::histories h;
    for (int k = 0; k < kirvo::day_columns; ++k) h.totals[k] = 3600;
    h.uses[0] = 3600;
    h.uses[1] = 1800;
    h.uses[2] = 1;
    h.uses[3] = 2400;
    h.uses[37] = 7200;
    return h;
}

// The picture of busy_sum() as UTF-8 text, 24-hour labels in its last row;
// `hours_12` is that row with 12-hour labels.
inline const char* const busy_picture[kirvo::picture_rows] = {
    "    ╔════════════════════════════════════════════════════════════════════════╗",
    "    ║█           │           │           │█          │           │           ║",
    "    ║█           │           │           │█          │           │           ║",
    "    ║█           │           │           │█          │           │           ║",
    " 80%║█───────────│───────────│───────────│█──────────│───────────│───────────║",
    "    ║█           │           │           │█          │           │           ║",
    "    ║█           │           │           │█          │           │           ║",
    "    ║█  █        │           │           │█          │           │           ║",
    " 60%║█──█────────│───────────│───────────│█──────────│───────────│───────────║",
    "    ║█  █        │           │           │█          │           │           ║",
    "    ║█▄ █        │           │           │█          │           │           ║",
    "    ║██ █        │           │           │█          │           │           ║",
    " 40%║██─█────────│───────────│───────────│█──────────│───────────│───────────║",
    "    ║██ █        │           │           │█          │           │           ║",
    "    ║██ █        │           │           │█          │           │           ║",
    "    ║██ █        │           │           │█          │           │           ║",
    " 20%║██─█────────│───────────│───────────│█──────────│───────────│───────────║",
    "    ║██ █        │           │           │█          │           │           ║",
    "    ║██ █        │           │           │█          │           │           ║",
    "    ║██ █        │           │           │█          │           │           ║",
    "    ╚════════════════════════════════════════════════════════════════════════╝",
    "     0  ∙  2  ∙  4  ∙  6  ∙  8  ∙  10 ∙  12 ∙  14 ∙  16 ∙  18 ∙  20 ∙  22 ∙   ",
};

inline const char* const hours_12 =
    "     12 ∙  2  ∙  4  ∙  6  ∙  8  ∙  10 ∙  12 ∙  2  ∙  4  ∙  6  ∙  8  ∙  10 ∙   ";

}  // namespace kirvo_test
