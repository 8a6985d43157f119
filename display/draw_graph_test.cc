/*
 * Checks the bar graph from the height of one bar up to the file on disk. The painted bytes go
 * through read_display, a strict parser that turns them back into characters and attributes per
 * cell, which are then compared with pictures drawn as UTF-8 text, with maps of slot digits, or
 * with what paint_picture gives for the same input. Bar heights and single bars are tested
 * directly on bar_height and paint_picture. The file tests work in scratch folders and look at
 * what a second process would notice: contents, locks, inode numbers, permissions and left-over
 * files. Several also compare the lowest free descriptor before and after a call, so that
 * measurement must sit right around the call, with no other open or close between.
 */
#include "display/draw_graph.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "display/test_graphs.h"
#include "testing/program_runner.h"

namespace kirvo {
namespace {

using kirvo_test::busy_picture;
using kirvo_test::busy_sum;
using kirvo_test::default_colors;
using kirvo_test::hours_12;

// Slot i painted with attribute 0x10 + i, so every cell's attribute names the
// slot that painted it.
constexpr std::uint8_t slot_colors[color_slots] = {0x10, 0x11, 0x12, 0x13, 0x14,
                                                   0x15, 0x16, 0x17, 0x18, 0x19};

// Colour choices at the edges: every slot alike, every slot 0, and bytes
// that are also AVATAR command bytes.
constexpr std::uint8_t all_equal[color_slots] = {0x1E, 0x1E, 0x1E, 0x1E, 0x1E,
                                                 0x1E, 0x1E, 0x1E, 0x1E, 0x1E};
// With each slot 0 the picture needs no attribute command at all, because the writer's current
// attribute also starts at 0.
constexpr std::uint8_t all_zero[color_slots] = {};
// An attribute of 0x16 gives the bytes 0x16 0x01 0x16, so a reader has to take the third byte as
// data and not as the start of another command. The 0x0D and 0x0A entries do the same for the line
// ends.
constexpr std::uint8_t command_bytes[color_slots] = {0x16, 0x01, 0x16, 0x01, 0x0D,
                                                     0x0A, 0x16, 0x01, 0x0D, 0x0A};

// The default colours with the blanks' slot 0: the picture then opens with
// cells that need no command.
struct color_choices {
    // The array sits in a struct because a function, and so the lambda below, cannot return a bare
    // array.
    std::uint8_t slots[color_slots];
};
// Copied from default_colors rather than spelled out, so a change to the defaults carries over and
// slot_blank stays the one difference forced here.
constexpr color_choices blanks_zero = [] {
    color_choices c{};
    for (int i = 0; i < color_slots; ++i) c.slots[i] = default_colors[i];
    c.slots[slot_blank] = 0;
    return c;
}();

// The code page 437 characters of the picture, as the texts below show them.
struct glyphs {
    // A UTF-8 sequence of several bytes that stands for the single byte in cp437, so a text row is
    // longer in bytes than the 78 cells it shows.
    const char* utf8;
    std::uint8_t cp437;
};
// Holds only the characters outside ASCII. Blanks, digits and the percent sign have the same code
// in both encodings and pass through to_cp437 unchanged. A new character in paint_picture needs an
// entry here before the texts can show it.
constexpr glyphs picture_glyphs[] = {
    {"╔", 0xC9}, {"╗", 0xBB}, {"╚", 0xC8}, {"╝", 0xBC}, {"═", 0xCD}, {"║", 0xBA},
    {"─", 0xC4}, {"│", 0xB3}, {"█", 0xDB}, {"▄", 0xDC}, {"∙", 0xF9},
};

// Converts by longest step possible at the front of the text: one ASCII byte, or one whole glyph
// from picture_glyphs. The result has one byte per cell and can be compared with a row read by
// read_display.
std::string to_cp437(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        if (static_cast<unsigned char>(text[0]) < 0x80) {
            out.push_back(text[0]);
            text.remove_prefix(1);
            continue;
        }
        bool known = false;
        for (const glyphs& g : picture_glyphs) {
            if (text.starts_with(g.utf8)) {
                out.push_back(static_cast<char>(g.cp437));
                text.remove_prefix(std::strlen(g.utf8));
                known = true;
                break;
            }
        }
        // Nothing was removed from the text, so going on would loop forever on the same bytes.
        // ADD_FAILURE marks the test as failed without ending it, hence the explicit return of
        // what was converted so far.
        if (!known) {
            ADD_FAILURE() << "no code page 437 glyph for " << text;
            return out;
        }
    }
    return out;
}

// The picture of a sum whose uses are all 0, 24-hour labels.
const char* const idle_picture[picture_rows] = {
    "    ╔════════════════════════════════════════════════════════════════════════╗",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    " 80%║────────────│───────────│───────────│───────────│───────────│───────────║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    " 60%║────────────│───────────│───────────│───────────│───────────│───────────║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    " 40%║────────────│───────────│───────────│───────────│───────────│───────────║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    " 20%║────────────│───────────│───────────│───────────│───────────│───────────║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    "    ║            │           │           │           │           │           ║",
    "    ╚════════════════════════════════════════════════════════════════════════╝",
    "     0  ∙  2  ∙  4  ∙  6  ∙  8  ∙  10 ∙  12 ∙  14 ∙  16 ∙  18 ∙  20 ∙  22 ∙   ",
};

// Slot that paints each cell of the idle picture, 24-hour labels in row 21.
const char* const idle_slots[picture_rows] = {
    "000022222222222222222222222222222222222222222222222222222222222222222222222222",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "033324444444444447444444444447444444444447444444444447444444444447444444444442",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "033324444444444447444444444447444444444447444444444447444444444447444444444442",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "033324444444444447444444444447444444444447444444444447444444444447444444444442",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "033324444444444447444444444447444444444447444444444447444444444447444444444442",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000020000000000007000000000007000000000007000000000007000000000007000000000002",
    "000022222222222222222222222222222222222222222222222222222222222222222222222222",
    "000005006005006005006005006005006005506005506005506005506005506005506005506000",
};
// Differs from the last row of idle_slots only where the label width differs. In 12-hour style
// hours 0, 10, 12 and 22 read 12, 10, 12 and 10 and take two cells; hour 14 reads 2 and takes one,
// where 24-hour style needs two.
const char* const hour_slots_12 =
    "000005506005006005006005006005006005506005506005006005006005006005006005506000";

// A display file read back cell by cell, attributes tracked the way a
// terminal tracks them.
struct displays {
    std::string prefix;  // the bytes before the title line
    // Kept apart from attrs, since the picture's attribute tracking starts at 0 whatever the title
    // line set.
    std::uint8_t title_attr = 0;
    std::string title_line;  // between the title's attribute and its CR LF
    // One byte per cell, as in graph_pictures, with the commands taken out. After a successful
    // read each string here and in attrs has picture_columns bytes; after a failed one they may
    // stop short.
    std::string rows[picture_rows];
    std::string attrs[picture_rows];
    int commands = 0;     // attribute commands within the picture
    std::string closing;  // everything after the last row's CR LF
};

// Parses `bytes` strictly in the layout of a display file; any byte out of
// place makes it fail.
::testing::AssertionResult read_display(std::string_view bytes, displays& d) {
    // Five bytes are the least that hold the prefix, the two command bytes and the attribute, so
    // the size test comes first and guards the indexing up to bytes[4]. The prefix itself is
    // stored, not checked; callers compare it.
    if (bytes.size() < 5 || bytes[2] != '\x16' || bytes[3] != '\x01') {
        return ::testing::AssertionFailure() << "no title attribute";
    }
    d.prefix = std::string(bytes.substr(0, 2));
    d.title_attr = static_cast<std::uint8_t>(bytes[4]);
    std::size_t pos = 5;
    // The search starts behind the attribute byte, so an attribute of 0x0D or 0x0A cannot be taken
    // for part of the line end. The first CR LF ends the title, so a title containing one would be
    // cut there.
    const std::size_t title_end = bytes.find("\r\n", pos);
    if (title_end == std::string_view::npos) {
        return ::testing::AssertionFailure() << "title line has no CR LF";
    }
    d.title_line = std::string(bytes.substr(pos, title_end - pos));
    pos = title_end + 2;

    // Has to start at the same value as curcolor in paint_graph. Otherwise leading cells that are
    // written without a command would be read with the wrong attribute.
    char cur = 0;
    for (int row = 0; row < picture_rows; ++row) {
        for (int column = 0; column < picture_columns; ++column) {
            // A loop and not a single test, so two commands in a row are still parsed and both
            // counted. The comparison of commands with attribute_changes then shows the
            // superfluous one. Taking 0x16 as a command is unambiguous here because paint_picture
            // puts no such character in a cell.
            while (pos < bytes.size() && bytes[pos] == '\x16') {
                // The attribute at pos + 2 must lie within the file before it is read, so a
                // command cut off at the end fails instead of reading past it.
                if (pos + 2 >= bytes.size() || bytes[pos + 1] != '\x01') {
                    return ::testing::AssertionFailure() << "bad command at byte " << pos;
                }
                cur = bytes[pos + 2];
                ++d.commands;
                pos += 3;
            }
            if (pos >= bytes.size()) {
                return ::testing::AssertionFailure() << "file ends in row " << row;
            }
            d.rows[row].push_back(bytes[pos++]);
            d.attrs[row].push_back(cur);
        }
        // pos is at most bytes.size() at this point, which substr accepts. At the very end it
        // returns an empty view, and the comparison fails as it should.
        if (bytes.substr(pos, 2) != "\r\n") {
            return ::testing::AssertionFailure() << "row " << row << " has no CR LF after 78 cells";
        }
        pos += 2;
    }
    // Takes the rest unexamined. Tests compare it as a whole with closing_line, so extra bytes
    // after the final 0x01 show up as a difference.
    d.closing = std::string(bytes.substr(pos));
    return ::testing::AssertionSuccess();
}

// 32 bytes in total: 3 for the command, 28 blanks and the final 0x01. The size sums in the tests
// below count on this number.
std::string closing_line(std::uint8_t attr) {
    return std::string("\x16\x01", 2) + static_cast<char>(attr) + std::string(28, ' ') + '\x01';
}

std::string attribute_command(std::uint8_t attr) {
    return std::string("\x16\x01", 2) + static_cast<char>(attr);
}

// Cells whose attribute differs from the cell before, in writing order,
// starting from attribute 0: the fewest commands that can paint `p`.
int attribute_changes(const graph_pictures& p) {
    // Works on the picture before it is written, so it gives a count that does not depend on the
    // writing loop of paint_graph. Cells are compared across row ends too: the last cell of one
    // row and the first of the next need no command between them when their attributes match.
    int changes = 0;
    std::uint8_t cur = 0;
    for (int row = 0; row < picture_rows; ++row) {
        for (int column = 0; column < picture_columns; ++column) {
            if (p.color[row][column] != cur) ++changes;
            cur = p.color[row][column];
        }
    }
    return changes;
}

// The sizes agree for both clock styles because a label is a single run of one attribute, whether
// it has one digit or two, and is followed by a blank either way.
TEST(PaintGraph, IdleSumWithDefaultColoursIs2816BytesWith323Commands) {
    for (const std::int32_t military : {1, 0}) {
        SCOPED_TRACE(military);
        const std::string bytes =
            paint_graph(histories{}, default_colors, military, "SYSTEM KIRVO");
        EXPECT_EQ(bytes.size(), 2816u);
        displays d;
        ASSERT_TRUE(read_display(bytes, d));
        EXPECT_EQ(d.commands, 323);
        EXPECT_EQ(d.prefix, "\x0C\x0B");
        EXPECT_EQ(d.title_attr, 0x0F);
        // The title has 12 characters, so half of it is 6 and 39 - 6 = 33 centring blanks follow
        // the three fixed ones.
        EXPECT_EQ(d.title_line, std::string(3 + 33, ' ') + "SYSTEM KIRVO");
        for (int row = 0; row < picture_rows; ++row) {
            // The hour labels in row 21 are the only cells that depend on the clock style, so the
            // other rows share one expected text.
            const char* expected = row == 21 && military == 0 ? hours_12 : idle_picture[row];
            EXPECT_EQ(d.rows[row], to_cp437(expected)) << "row " << row;
        }
        EXPECT_EQ(d.closing, closing_line(0x02));
    }
}

// slot_colors gives each slot its own attribute, so a layer painted with the wrong slot or in the
// wrong order shows even where the character would be right.
TEST(PaintGraph, EveryCellCarriesTheAttributeOfTheSlotThatPaintedIt) {
    for (const std::int32_t military : {1, 0}) {
        SCOPED_TRACE(military);
        displays d;
        ASSERT_TRUE(read_display(paint_graph(histories{}, slot_colors, military, "T"), d));
        EXPECT_EQ(d.title_attr, 0x11);
        EXPECT_EQ(d.closing, closing_line(0x19));
        for (int row = 0; row < picture_rows; ++row) {
            const char* slots = row == 21 && military == 0 ? hour_slots_12 : idle_slots[row];
            std::string seen;
            // Turns attributes 0x10..0x19 back into the digits '0'..'9' used by the slot maps, for
            // example 0x17 into '7' for a fourth-hour line.
            for (const char a : d.attrs[row]) seen.push_back(static_cast<char>('0' + (a - 0x10)));
            EXPECT_EQ(seen, slots) << "row " << row;
        }
    }
}

TEST(PaintGraph, BusySumReadsAsItsPictureInBothClockStyles) {
    for (const std::int32_t military : {1, 0}) {
        SCOPED_TRACE(military);
        displays d;
        ASSERT_TRUE(
            read_display(paint_graph(busy_sum(), slot_colors, military, "SYSTEM KIRVO"), d));
        for (int row = 0; row < picture_rows; ++row) {
            const char* expected = row == 21 && military == 0 ? hours_12 : busy_picture[row];
            EXPECT_EQ(d.rows[row], to_cp437(expected)) << "row " << row;
            const char* slots = row == 21 && military == 0 ? hour_slots_12 : idle_slots[row];
            for (int column = 0; column < picture_columns; ++column) {
                const auto ch = static_cast<std::uint8_t>(d.rows[row][column]);
                // Bars are painted last and are the only source of the two block characters. A
                // block must therefore carry the bar's attribute, and any other cell must keep the
                // slot it has in the idle picture.
                const int slot = ch == 0xDB || ch == 0xDC ? slot_bar : slots[column] - '0';
                EXPECT_EQ(d.attrs[row][column], 0x10 + slot)
                    << "row " << row << " column " << column;
            }
        }
    }
}

// Counts alone could agree by chance, so the attributes read back are also compared cell by cell
// with paint_picture. Choices where slots share a value matter here: a change of slot without a
// change of attribute must not produce a command.
TEST(PaintGraph, WritesAnAttributeCommandOnlyWhereTheAttributeChanges) {
    struct cases {
        const char* name;
        // A reference to the whole array, since paint_graph takes an array of exactly color_slots
        // entries and a pointer would not bind to it.
        const std::uint8_t (&colors)[color_slots];
    };
    const cases table[] = {
        {"defaults", default_colors},
        {"one per slot", slot_colors},
        {"blanks 0", blanks_zero.slots},
        {"all equal", all_equal},
        {"all 0", all_zero},
        {"command bytes as attributes", command_bytes},
    };
    for (const cases& c : table) {
        SCOPED_TRACE(c.name);
        const histories h = busy_sum();
        const graph_pictures p = paint_picture(h, c.colors, 1);
        displays d;
        ASSERT_TRUE(read_display(paint_graph(h, c.colors, 1, "SYSTEM KIRVO"), d));
        EXPECT_EQ(d.commands, attribute_changes(p));
        for (int row = 0; row < picture_rows; ++row) {
            // Built with an explicit length because the attributes may be 0, which would end a C
            // string early.
            EXPECT_EQ(d.attrs[row],
                      std::string(reinterpret_cast<const char*>(p.color[row]), picture_columns))
                << "row " << row;
        }
        EXPECT_EQ(d.closing, closing_line(c.colors[slot_closing]));
    }
}

TEST(PaintGraph, PictureCommandCountsAtTheEdgesOfTheColourChoice) {
    const std::string title_line = std::string(3 + 39, ' ') + "\r\n";
    // With an empty title this is 2 + 3 + 42 + 2 = 49, the offset of the first byte after the
    // title line.
    const std::size_t picture_start = 2 + 3 + title_line.size();

    // All slots equal: one command, before the first cell.
    std::string bytes = paint_graph(busy_sum(), all_equal, 1, "");
    displays d;
    ASSERT_TRUE(read_display(bytes, d));
    EXPECT_EQ(d.commands, 1);
    // Four bytes are compared: the three of the command and the blank in the first cell.
    EXPECT_EQ(bytes.substr(picture_start, 4), attribute_command(0x1E) + ' ');

    // All slots 0: the attribute never differs from the starting 0.
    displays plain;
    // The title and closing lines still carry their own commands. They are not counted, because
    // read_display counts only within the picture.
    ASSERT_TRUE(read_display(paint_graph(busy_sum(), all_zero, 1, ""), plain));
    EXPECT_EQ(plain.commands, 0);

    // Blanks 0: row 0 opens with four blanks and no command; the first
    // command comes with the corner at column 4.
    bytes = paint_graph(histories{}, blanks_zero.slots, 1, "");
    // Eight bytes: four blanks, the three command bytes with the frame's default colour 0x09, and
    // the corner character.
    EXPECT_EQ(bytes.substr(picture_start, 8), "    " + attribute_command(0x09) + "\xC9");
}

TEST(PaintGraph, CentresTheTitleAfterThreeBlanks) {
    struct cases {
        std::string title;
        std::size_t blanks;
    };
    // The halving truncates, so lengths 12 and 13 both get 39 - 6 = 33 centring blanks, 36 with
    // the fixed three. At 77 characters half is 38 and one centring blank remains; from 78 on half
    // reaches 39 and none is left.
    const cases table[] = {
        {"", 42},
        {"A", 42},
        {"AB", 41},
        {"SYSTEM KIRVO", 36},
        {"SYSTEM KIRVO!", 36},
        {std::string(71, 'x'), 7},
        {std::string(77, 'x'), 4},
        {std::string(78, 'x'), 3},  // no centring left; only the three blanks
        {std::string(90, 'x'), 3},
    };
    for (const cases& c : table) {
        SCOPED_TRACE(c.title.size());
        const std::string bytes = paint_graph(histories{}, default_colors, 1, c.title);
        displays d;
        ASSERT_TRUE(read_display(bytes, d));
        EXPECT_EQ(d.title_attr, 0x0F);
        EXPECT_EQ(d.title_line, std::string(c.blanks, ' ') + c.title);
        // The length the layout gives: prefix, title line, 22 rows of 80
        // bytes, 3 bytes per command, closing line.
        EXPECT_EQ(bytes.size(), 2 + 3 + c.blanks + c.title.size() + 2 + 22 * 80 +
                                    3 * static_cast<std::size_t>(d.commands) + 32);
    }
}

TEST(BarHeight, IsUsesTimes39OverTotalsCappedAt38) {
    struct cases {
        std::int32_t uses;
        std::int32_t totals;
        std::int32_t height;
    };
    // Division truncates: 1800 * 39 / 3600 is 19.5 and gives 19. For a full hour 3508 is the
    // smallest value that reaches 38, since 3507 * 39 / 3600 is still just below it. The rows with
    // negative results check that the clamp works on the 64-bit value, before it is narrowed.
    const cases table[] = {
        {0, 3600, 0},
        {1, 3600, 0},  // a second in an hour shows nothing
        {100, 3900, 1},
        {1800, 3600, 19},
        {3500, 3600, 37},
        {3508, 3600, 38},
        {3600, 3600, 38},  // 39 is cut to 38
        {7200, 3600, 38},
        {500, 0, 0},  // no observed time: no bar, no division
        {0, 0, 0},
        {-3600, 3600, 0},    // a sum that wrapped negative: no bar
        {-110127365, 1, 0},  // * 39 is -2^32 + 61: narrowed unclamped it reads 61
        {2000000000, -1, 0},
        {2000000000, 2100000000, 37},  // uses * 39 is beyond 32 bits
        {2147483647, 2147483647, 38},
        // The shares the README names: the 20 % line (height 7) from 7/39 on,
        // a full bar (38) from 38/39 on.
        {6999, 39000, 6},
        {7000, 39000, 7},
        {37999, 39000, 37},
        {38000, 39000, 38},
    };
    for (const cases& c : table) {
        EXPECT_EQ(bar_height(c.uses, c.totals), c.height) << c.uses << " / " << c.totals;
    }
}

// Rows 1..19 of picture column `column`, top first: ' ' blank, '-' percent
// line, '|' fourth-hour line, '#' full block, '_' lower half block.
std::string column_sketch(const graph_pictures& p, int column) {
    // Character i of the result is row i + 1, so the bar's foot in row 19 is the last character.
    // Percentage lines fall in rows 4, 8, 12 and 16, that is at indexes 3, 7, 11 and 15.
    std::string s;
    for (int row = 1; row <= 19; ++row) {
        switch (p.out[row][column]) {
            case 0x20:
                s += ' ';
                break;
            case 0xC4:
                s += '-';
                break;
            case 0xB3:
                s += '|';
                break;
            case 0xDB:
                s += '#';
                break;
            case 0xDC:
                s += '_';
                break;
            default:
                // An unexpected character becomes a mark that no expected sketch contains, so the
                // comparison fails and still shows the row.
                s += '?';
                break;
        }
    }
    return s;
}

TEST(PaintPicture, DrawsOneBarInItsColumnAndNowhereElse) {
    struct cases {
        int k;  // day column
        std::int32_t uses;
        std::int32_t totals;
        const char* sketch;  // rows 1..19
    };
    // A height is drawn as pairs of half rows from row 19 up. Height 7 gives three full blocks in
    // rows 19, 18 and 17 and a half block in row 16, which replaces the 20% line there. In the
    // 04:00 column, 10 / 39 gives height 10: five full blocks, with the line untouched in the 14
    // rows above.
    const cases table[] = {
        {1, 1, 3600, "   -   -   -   -   "},        // height 0
        {1, 100, 3900, "   -   -   -   -  _"},      // height 1: one half block in row 19
        {1, 200, 3900, "   -   -   -   -  #"},      // height 2
        {1, 7, 39, "   -   -   -   _###"},          // height 7 reaches the 20% line
        {1, 1800, 3600, "   -   - _#########"},     // height 19: blocks 11..19, half in 10
        {1, 3500, 3600, "_##################"},     // height 37
        {1, 3508, 3600, "###################"},     // height 38
        {1, 3600, 3600, "###################"},     // uses equal to totals
        {1, 9000, 3600, "###################"},     // uses beyond totals
        {1, 500, 0, "   -   -   -   -   "},         // totals 0
        {1, -3600, 3600, "   -   -   -   -   "},    // negative height
        {1, -110127365, 1, "   -   -   -   -   "},  // far below 32 bits
        {0, 3600, 3600, "###################"},     // first column, beside the frame
        {71, 3600, 3600, "###################"},    // last column, beside the frame
        {12, 10, 39, "||||||||||||||#####"},        // over the 04:00 line: above stays
        {24, 10, 39, "||||||||||||||#####"},        // 08:00
        {36, 19, 39, "|||||||||_#########"},        // 12:00, with a half block
        {48, 31, 39, "|||_###############"},        // 16:00, through the 80% crossing
        {60, 3600, 3600, "###################"},    // 20:00, the whole line
    };
    // The reference for cells outside the bar. It uses the same colours and clock style as the
    // pictures below, so any difference must come from the bar.
    const graph_pictures idle = paint_picture(histories{}, slot_colors, 1);
    for (const cases& c : table) {
        SCOPED_TRACE(::testing::Message()
                     << "k " << c.k << " uses " << c.uses << " totals " << c.totals);
        histories h;
        h.uses[c.k] = c.uses;
        h.totals[c.k] = c.totals;
        const graph_pictures p = paint_picture(h, slot_colors, 1);
        const int bar_column = 5 + c.k;
        EXPECT_EQ(column_sketch(p, bar_column), c.sketch);
        for (int row = 0; row < picture_rows; ++row) {
            for (int column = 0; column < picture_columns; ++column) {
                // Bar cells are found by character over the whole picture, so a block in a
                // neighbouring column or on the frame fails as well. The sketch above has already
                // fixed how far the bar reaches in its own column.
                const bool bar = p.out[row][column] == 0xDB || p.out[row][column] == 0xDC;
                if (bar) {
                    EXPECT_EQ(column, bar_column) << "row " << row;
                    EXPECT_EQ(p.color[row][column], slot_colors[slot_bar]);
                } else {
                    EXPECT_EQ(p.out[row][column], idle.out[row][column])
                        << "row " << row << " column " << column;
                    EXPECT_EQ(p.color[row][column], idle.color[row][column])
                        << "row " << row << " column " << column;
                }
            }
        }
    }
}

TEST(PaintPicture, ReadsOnlyUsesAndTotals) {
    histories h = busy_sum();
    const graph_pictures before = paint_picture(h, default_colors, 1);
    h.firsts = 123456789;
    h.lasts = -1;
    const graph_pictures after = paint_picture(h, default_colors, 1);
    // Comparing raw memory is valid because graph_pictures consists of two byte arrays and has no
    // padding between them.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// The lowest free descriptor: it moves when a call leaves one open.
int lowest_free_fd() {
    // open returns the lowest number not in use, and closing it frees the number again, so the
    // measurement itself changes nothing.
    const int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

TEST(WriteDisplayFile, CreatesAMissingFileAndReleasesIt) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    const int free_fd = lowest_free_fd();
    EXPECT_EQ(write_display_file(path.c_str(), "graph\x01"), file_status::ok);
    EXPECT_EQ(lowest_free_fd(), free_fd);
    EXPECT_EQ(kirvo_test::read_file(path), "graph\x01");
    // Nothing holds the lock any more.
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The lock belongs to an open of the file, not to the process, so a hold left behind by the
    // call would conflict even here. LOCK_NB turns that into a failure instead of a test that
    // waits.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST(WriteDisplayFile, EmptiesALongerExistingFile) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    // Longer than any graph with this title can be: even a command before each of the 1716 cells
    // gives 6995 bytes. Old bytes that survived would therefore show behind the new ones.
    kirvo_test::write_file(path, std::string(10000, 'x'));
    const std::string bytes = paint_graph(busy_sum(), default_colors, 1, "SYSTEM KIRVO");
    EXPECT_EQ(write_display_file(path.c_str(), bytes), file_status::ok);
    const std::string stored = kirvo_test::read_file(path);
    EXPECT_EQ(stored, bytes);
    // back() on an empty string is undefined, so the test has to stop here if nothing was stored.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back(), '\x01');
}

TEST(WriteDisplayFile, LeavesAFileHeldByAnotherOpenAlone) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    kirvo_test::write_file(path, "held graph");
    const int holder = open(path.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    // flock treats separate opens as separate holders even within one process, so this descriptor
    // can play the part of another program.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    // Measured while holder is open, and compared before it is closed; closing it first would
    // itself lower the number.
    const int free_fd = lowest_free_fd();
    EXPECT_EQ(write_display_file(path.c_str(), "new"), file_status::cannot_open);
    EXPECT_EQ(lowest_free_fd(), free_fd);
    EXPECT_EQ(kirvo_test::read_file(path), "held graph");

    // This is the only descriptor for that open, so closing it releases the lock and the same call
    // can now succeed.
    close(holder);
    EXPECT_EQ(write_display_file(path.c_str(), "new"), file_status::ok);
    EXPECT_EQ(kirvo_test::read_file(path), "new");
}

TEST(WriteDisplayFile, ReportsPathsItCannotOpenOrWrite) {
    kirvo_test::scratch_dirs dirs;
    struct cases {
        std::string path;
        file_status status;
    };
    // The cases fail at different steps. The empty name is refused before any system call, a
    // missing folder cannot take the new file, and a folder cannot be opened for writing.
    // /dev/full opens normally and refuses only the bytes, hence the other status.
    const cases table[] = {
        {"", file_status::cannot_open},
        {dirs.file("missing/KIRVO.BBS"), file_status::cannot_open},
        {dirs.path, file_status::cannot_open},  // a folder
        {"/dev/full", file_status::cannot_write},
        {"/dev/null", file_status::ok},  // a device is written, not emptied
    };
    const std::string bytes = paint_graph(histories{}, default_colors, 1, "SYSTEM KIRVO");
    for (const cases& c : table) {
        SCOPED_TRACE(c.path);
        const int free_fd = lowest_free_fd();
        EXPECT_EQ(write_display_file(c.path.c_str(), bytes), c.status);
        EXPECT_EQ(lowest_free_fd(), free_fd);
    }
    EXPECT_FALSE(kirvo_test::file_exists(dirs.file("missing")));
}

// Tells a replaced file from one that was kept: a rename puts a new inode under the name, while
// writing in place or not at all keeps the old one. Gives 0 when the path cannot be examined.
ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The old graph stays whole for a reader that has it open, the new one takes
// its place under the name (through a symbolic link, which stays a link),
// keeps the old file's permissions, and leaves no other file in the folder.
TEST(WriteDisplayFile, ReplacesTheFileWholeBehindALink) {
    kirvo_test::scratch_dirs dirs;
    const std::string target = dirs.file("graphs.bbs");
    const std::string link = dirs.file("KIRVO.BBS");
    kirvo_test::write_file(target, "old graph\x01");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // The link text is relative and is resolved from the link's own folder, so it does not depend
    // on where the test runs.
    ASSERT_EQ(::symlink("graphs.bbs", link.c_str()), 0);
    // Opened before the write, so it refers to the old inode, which lives on after the rename
    // until this descriptor is closed.
    const int reader = open(link.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    EXPECT_EQ(write_display_file(link.c_str(), "new graph\x01"), file_status::ok);

    char seen[32] = {};
    // "old graph" and the final 0x01 make 10 bytes. The buffer is larger and zeroed, so a longer
    // file would show in the count and the text is terminated for the comparison.
    EXPECT_EQ(pread(reader, seen, sizeof seen, 0), 10);
    EXPECT_STREQ(seen, "old graph\x01");
    close(reader);
    struct stat st;
    // lstat examines the link itself; stat would follow it and could not tell whether it had been
    // replaced by a regular file.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(kirvo_test::read_file(target), "new graph\x01");
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // mkostemp creates its file with mode 0600, so 0640 here shows that the old permissions were
    // carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dirs.path)) {
        (void)e;
        ++entries;
    }
    // The link and its target. A temporary file left beside the target would be a third entry.
    EXPECT_EQ(entries, 2);
}

TEST(WriteDisplayFile, KeepsASecondNameOfTheFile) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    const std::string other = dirs.file("WEB.BBS");
    kirvo_test::write_file(path, "old graph\x01");
    // The second name raises the link count to 2, which sends write_display_file down its in-place
    // path. A rename would move only one name to the new bytes and leave the other on the old
    // ones.
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    EXPECT_EQ(write_display_file(path.c_str(), "new graph\x01"), file_status::ok);
    EXPECT_EQ(kirvo_test::read_file(path), "new graph\x01");
    EXPECT_EQ(kirvo_test::read_file(other), "new graph\x01");
}

TEST(WriteDisplayFile, LeavesAFileThatHoldsTheGraphAlone) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    const std::string bytes = paint_graph(busy_sum(), default_colors, 1, "SYSTEM KIRVO");
    kirvo_test::write_file(path, bytes);
    const ino_t before = inode_of(path);
    EXPECT_EQ(write_display_file(path.c_str(), bytes), file_status::ok);
    EXPECT_EQ(inode_of(path), before);
    EXPECT_EQ(write_display_file(path.c_str(), bytes + "x"), file_status::ok);
    // The one added byte makes the sizes differ, so the file is replaced. The new file is created
    // while the old one still exists, so the two cannot have the same inode number.
    EXPECT_NE(inode_of(path), before);
    EXPECT_EQ(kirvo_test::read_file(path), bytes + "x");
}

TEST(DrawGraph, WritesThePaintedFile) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    EXPECT_EQ(draw_graph(busy_sum(), default_colors, 0, path.c_str(), "SYSTEM KIRVO"),
              file_status::ok);
    EXPECT_EQ(kirvo_test::read_file(path),
              paint_graph(busy_sum(), default_colors, 0, "SYSTEM KIRVO"));
    // The status of the write has to come through draw_graph unchanged.
    EXPECT_EQ(draw_graph(busy_sum(), default_colors, 0, "/dev/full", "SYSTEM KIRVO"),
              file_status::cannot_write);
}

}  // namespace
}  // namespace kirvo
