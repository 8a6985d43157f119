// The display file with a board's colour codes, read back by plain readers
// of pipe codes and Ctrl-A codes into cells and compared with the cells the
// display file holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/display_text.h"
#include "display/test_board_cells.h"
#include "display/test_graphs.h"

namespace kirvo {
namespace {

using kirvo_test::board_cells;
using kirvo_test::board_screens;
using kirvo_test::graph_cells;
using kirvo_test::read_ctrl_a_codes;
using kirvo_test::read_pipe_codes;

// Every kind of attribute: bright and dark foregrounds, every background,
// blink, and an attribute that changes only its background.
constexpr std::uint8_t mixed_colors[color_slots] = {0x07, 0x9F, 0x19, 0x4A, 0xF2,
                                                    0x3B, 0x89, 0x73, 0x2E, 0x5C};

// Each value but pipe goes to the Ctrl-A reader, so ansi must not be passed here;
// WritesEachFormatsOwnCodes compares the ANSI output as text instead.
board_screens read_back(board_codes codes, const std::string& text) {
    return codes == board_codes::pipe ? read_pipe_codes(text) : read_ctrl_a_codes(text);
}

// Takes the graph through the full round trip: paint_graph makes the file's bytes, read_display
// the items, display_to_board the codes and read_back the cells. Two formats, two colour sets and
// two military values give eight runs.
TEST(DisplayToBoard, GraphReadsBackAsTheCellsOfItsPicture) {
    // Spelling out the array type makes &defaults and &mixed_colors pointers of one type, which
    // the braced list in the loop below needs.
    const std::uint8_t(&defaults)[color_slots] = kirvo_test::default_colors;
    for (const board_codes codes : {board_codes::pipe, board_codes::ctrl_a}) {
        for (const auto* colors : {&defaults, &mixed_colors}) {
            for (const std::int32_t military : {0, 1}) {
                const std::string title = "The Night Owl";
                const std::string bytes =
                    paint_graph(kirvo_test::busy_sum(), *colors, military, title);
                const board_screens s =
                    read_back(codes, display_to_board(read_display(bytes), codes));
                EXPECT_EQ(s.faults, "");
                EXPECT_EQ(s.clears, 1);
                EXPECT_TRUE(s.clear_first);
                // A failure prints the number of the format and the military value, but not which
                // colour set was in use.
                EXPECT_TRUE(s.rows == graph_cells(kirvo_test::busy_sum(), *colors, military, title))
                    << static_cast<int>(codes) << " " << military;
            }
        }
    }
}

// A display file of every construct the graph does not use: repeats, blink
// on, strays, a character | before digits and letters, text that looks like
// a code.
TEST(DisplayToBoard, EveryConstructReadsBackAsItsCells) {
    // The literals are split where a hex escape would otherwise swallow the next character: \x07
    // directly followed by 7 would be read as the single escape \x077.
    const std::string bytes =
        "\x16\x01\x1E"
        "|12\x19\xDB\x03|"
        "\x07"  // a stray between | and the digit
        "7\r\n"
        "\x16\x02"
        "A|\x16\x01\x4F"
        "3|CL|\r\n"
        "\x0C"
        "\x19|\x02"
        "a\x01\x16\x03x";
    const std::uint8_t blue = 0x1E;
    const std::uint8_t blink = 0x9E;
    const std::uint8_t red = 0x4F;
    // The stray 0x07 and 0x01 and the cursor-up leave no cell, the repeats stand as three 0xDB and
    // two |, and the last row has no line end behind it.
    const std::vector<std::vector<board_cells>> cells = {
        {{'|', blue},
         {'1', blue},
         {'2', blue},
         {0xDB, blue},
         {0xDB, blue},
         {0xDB, blue},
         {'|', blue},
         {'7', blue}},
        {{'A', blink}, {'|', blink}, {'3', red}, {'|', red}, {'C', red}, {'L', red}, {'|', red}},
        {{'|', red}, {'|', red}, {'a', red}, {'x', red}},
    };
    for (const board_codes codes : {board_codes::pipe, board_codes::ctrl_a}) {
        const std::string text = display_to_board(read_display(bytes), codes);
        const board_screens s = read_back(codes, text);
        EXPECT_EQ(s.faults, "") << static_cast<int>(codes);
        EXPECT_EQ(s.clears, 1) << static_cast<int>(codes);
        EXPECT_FALSE(s.clear_first);
        EXPECT_TRUE(s.rows == cells) << static_cast<int>(codes) << ": " << text;
    }
}

// Compares the exact output, which a round trip cannot do: there a superfluous code would still
// read back as the same cells.
TEST(DisplayToBoard, WritesEachFormatsOwnCodes) {
    struct cases {
        const char* name;
        board_codes codes;
        std::string bytes;
        std::string text;
    };
    // 0x1E is foreground 14 on background 1, so pipe writes 14 and 16 + 1 = 17; 0xC0 is foreground
    // 0 on background 4 with blink, so pipe writes 00 and 24 + 4 = 28. The closing reset appears
    // only where the file sets an attribute.
    const cases table[] = {
        {"pipe: foreground then background", board_codes::pipe,
         "\x16\x01\x1E"
         "a",
         "|14|17a|07|16"},
        {"pipe: blink", board_codes::pipe,
         "\x16\x01\xC0"
         "a",
         "|00|28a|07|16"},
        {"pipe: one code for a repeated attribute", board_codes::pipe,
         "\x16\x01\x07"
         "a\x16\x01\x07"
         "b",
         "|07|16ab|07|16"},
        {"pipe: clear screen, no attribute, no reset", board_codes::pipe,
         "\x0C"
         "ab\ncd",
         "|CLab\r\ncd"},
        {"pipe: | before a digit", board_codes::pipe, "|5", "||07|165"},
        {"pipe: | before a blank", board_codes::pipe, "| 5", "| 5"},
        {"pipe: | before a cursor move and a digit", board_codes::pipe,
         "|\x16\x08\x01\x02"
         "5",
         "||07|165"},
        {"pipe: cursor commands dropped", board_codes::pipe,
         "\x16\x03\x16\x08\x02\x03"
         "z",
         "z"},
        {"Ctrl-A: PC blue background is 4", board_codes::ctrl_a,
         "\x16\x01\x1E"
         "a",
         "\x01N\x01H\x01Y\x01"
         "4a\x01N"},
        {"Ctrl-A: blink and a dark foreground", board_codes::ctrl_a,
         "\x16\x01\xC0"
         "a",
         "\x01N\x01K\x01"
         "1\x01Ia\x01N"},
        {"Ctrl-A: a block right behind the codes", board_codes::ctrl_a, "\x16\x01\x07\xDB",
         "\x01N\x01W\x01"
         "0\xDB\x01N"},
        {"Ctrl-A: clear screen", board_codes::ctrl_a,
         "\x0C"
         "a",
         "\x01La"},
        {"ANSI as --ansi writes it", board_codes::ansi,
         "\x0C\x16\x01\x1E"
         "a\x16\x03",
         "\x1b[2J\x1b[0;1;33;44ma\x1b[A\x1b[0m"},
    };
    for (const cases& c : table) {
        EXPECT_EQ(display_to_board(read_display(c.bytes), c.codes), c.text) << c.name;
    }
}

// Repeats of one file add at most max_repeated_glyphs characters: reading
// stops at the repeat that would pass it, and says where.
TEST(ReadDisplay, BoundsWhatRepeatsAddUp) {
    // After the whole repeats of 255 there is room for 16 more characters: 1,048,560 + 16 is
    // accepted and 1,048,560 + 17 is not, so the two reads below sit on either side of the bound.
    const std::size_t repeats = max_repeated_glyphs / 255;  // 4,112, adding 1,048,560
    std::string bytes = "ab";
    for (std::size_t n = 0; n < repeats; ++n) bytes += "\x19x\xFF";
    const std::size_t bound_at = bytes.size();
    const display_reads within = read_display(bytes + "\x19y\x10" + "cd");
    EXPECT_FALSE(within.cut);
    EXPECT_EQ(within.items.size(), 2 + repeats * 255 + 16 + 2);
    EXPECT_EQ(within.offset, bound_at + 5);

    const display_reads past = read_display(bytes + "\x19y\x11" + "cd");
    EXPECT_TRUE(past.cut);
    // The offset is that of the refused repeat's 0x19. None of its 17 characters is added, nor the
    // cd behind it, so the last item is still an x.
    EXPECT_EQ(past.offset, bound_at);
    EXPECT_EQ(past.items.size(), 2 + repeats * 255);
    EXPECT_EQ(past.items.back().byte, 'x');
}

}  // namespace
}  // namespace kirvo
