// The graph writer's display file read back as text, the way show_display
// prints it: a busy sum in both clock styles, and in colour.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "display/display_text.h"
#include "display/draw_graph.h"
#include "display/test_graphs.h"
#include "testing/program_runner.h"

namespace kirvo {
namespace {

using kirvo_test::busy_picture;
using kirvo_test::busy_sum;
using kirvo_test::default_colors;
using kirvo_test::hours_12;

// The picture's rows 0 to 20 as lines; the hour row follows by clock style.
std::string busy_rows() {
    std::string rows;
    for (int row = 0; row < picture_rows - 1; ++row) rows += std::string(busy_picture[row]) + "\n";
    return rows;
}

// The whole plain text: the title line after 3 + 33 blanks, the picture, and
// the closing line's 28 blanks (its 0x01 is for the board, not shown).
std::string busy_text(std::int32_t military) {
    const std::string hours = military != 0 ? busy_picture[picture_rows - 1] : hours_12;
    return std::string(36, ' ') + "SYSTEM KIRVO\n" + busy_rows() + hours + "\n" +
           std::string(28, ' ') + "\n";
}

TEST(GraphText, BusySumReadsAsItsPicture) {
    for (const std::int32_t military : {1, 0}) {
        SCOPED_TRACE(military);
        const std::string bytes = paint_graph(busy_sum(), default_colors, military, "SYSTEM KIRVO");
        EXPECT_EQ(display_to_text(bytes, display_modes{false, false}), busy_text(military));
    }
}

// Drops the decoder's ESC [ ... letter sequences.
std::string without_escapes(const std::string& text) {
    std::string rest;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            rest.push_back(text[i]);
            continue;
        }
        while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    }
    return rest;
}

TEST(GraphText, BusySumInColour) {
    const std::string bytes = paint_graph(busy_sum(), default_colors, 1, "SYSTEM KIRVO");
    const std::string text = display_to_text(bytes, display_modes{true, false});
    EXPECT_EQ(without_escapes(text), busy_text(1));

    const std::string grey = "\x1b[0;37;40m";
    const std::string white = "\x1b[0;97;40m";
    const std::string light_blue = "\x1b[0;94;40m";
    const std::string cyan = "\x1b[0;36;40m";
    const std::string green = "\x1b[0;32;40m";
    const std::string light_green = "\x1b[0;92;40m";
    const std::string light_cyan = "\x1b[0;96;40m";
    EXPECT_TRUE(text.starts_with(white + std::string(36, ' ') + "SYSTEM KIRVO\n" + grey + "    " +
                                 light_blue + "╔═"))
        << text.substr(0, 120);
    // Row 1: the bar in column 5 shares the frame's colour, so no sequence
    // stands between them.
    const std::string blanks(11, ' ');
    EXPECT_NE(text.find("╗\n" + grey + "    " + light_blue + "║█" + grey + blanks + cyan + "│" +
                        grey + blanks + cyan + "│"),
              std::string::npos);
    // Row 4 with its label and the 20-percent line under the bar.
    EXPECT_NE(text.find("\n" + grey + " " + light_green + "80%" + light_blue + "║█" + green +
                        "───────────" + cyan + "│" + green + "───"),
              std::string::npos);
    // The hour row, then the closing line and the reset.
    EXPECT_NE(text.find("\n" + grey + "     " + light_cyan + "0" + grey + "  " + light_blue + "∙" +
                        grey + "  " + light_cyan + "2"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(green + std::string(28, ' ') + "\x1b[0m\n"));
}

// The file draw_graph writes, shown by the program itself.
TEST(GraphText, ShowDisplayPrintsTheWrittenGraph) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    for (const std::int32_t military : {1, 0}) {
        SCOPED_TRACE(military);
        ASSERT_EQ(draw_graph(busy_sum(), default_colors, military, path.c_str(), "SYSTEM KIRVO"),
                  file_status::ok);
        const kirvo_test::program_results got =
            kirvo_test::run_program({SHOW_DISPLAY_PATH, path}, dirs.path);
        EXPECT_EQ(got.exit_code, 0);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.out, busy_text(military));
    }
}

}  // namespace
}  // namespace kirvo
