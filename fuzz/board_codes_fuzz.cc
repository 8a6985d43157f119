// A display file of arbitrary bytes in a board's codes, held to the cells
// the file shows: its pipe codes and its Ctrl-A codes, read back by plain
// readers of those codes, hold every cell of the file, character and
// colours, row by row, and its clear screens, and nothing a board would read
// as another code. The cells of the file come from a plain reader of the
// AVATAR rules here, which shares nothing with the one under test.
//
// Input: the display file's bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display/display_text.h"
#include "display/test_board_cells.h"
#include "fuzz/fuzz_support.h"

namespace {

using kirvo_fuzz::check;
using kirvo_test::board_screens;

bool is_control(std::uint8_t byte) {
    return byte < 0x20 || byte == 0x7F;
}

// The screen the display file draws, by the AVATAR level-0 rules: CR LF or
// LF a new row, 0x0C a clear screen, 0x16 0x01 a the attribute a, 0x16 0x02
// blink on, 0x16 0x03..0x07 cursor commands, 0x16 0x08 r c the cursor to r,
// c, 0x16 and any other byte two characters (a control one shows nothing),
// 0x19 ch n the character ch n times (repeats adding at most
// max_repeated_glyphs in all), every other control byte nothing. A command
// cut by the end of the file ends the screen.
board_screens model_screen(std::string_view bytes) {
    board_screens s;
    std::uint8_t attr = 0x07;
    std::size_t repeated = 0;
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const auto show = [&](std::uint8_t ch) {
        if (!is_control(ch)) kirvo_test::put_cell(s, ch, attr);
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t byte = at(i);
        const std::size_t left = bytes.size() - i;
        if (byte == '\r' && left >= 2 && at(i + 1) == '\n') {
            s.rows.emplace_back();
            i += 2;
        } else if (byte == '\n') {
            s.rows.emplace_back();
            i += 1;
        } else if (byte == 0x0C) {
            kirvo_test::note_clear(s);
            i += 1;
        } else if (byte == 0x16) {
            if (left < 2) break;
            const std::uint8_t command = at(i + 1);
            if (command == 0x01) {
                if (left < 3) break;
                attr = at(i + 2);
                i += 3;
            } else if (command == 0x02) {
                attr |= 0x80;
                i += 2;
            } else if (command >= 0x03 && command <= 0x07) {
                i += 2;
            } else if (command == 0x08) {
                if (left < 4) break;
                i += 4;
            } else {
                show(command);
                i += 2;
            }
        } else if (byte == 0x19) {
            if (left < 3) break;
            const std::uint8_t count = at(i + 2);
            if (repeated + count > kirvo::max_repeated_glyphs) break;
            repeated += count;
            for (int k = 0; k < count; ++k) show(at(i + 1));
            i += 3;
        } else {
            show(byte);
            i += 1;
        }
    }
    return s;
}

void check_screen(const board_screens& got, const board_screens& model, const char* codes) {
    check(got.faults.empty(), codes);
    check(got.clears == model.clears, "every clear screen of the file, and no other");
    check(got.rows == model.rows, "every cell of the file, with its colours, row by row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const board_screens model = model_screen(bytes);
    const kirvo::display_reads file = kirvo::read_display(bytes);
    check_screen(
        kirvo_test::read_pipe_codes(kirvo::display_to_board(file, kirvo::board_codes::pipe)), model,
        "pipe codes that a board reads as nothing else");
    check_screen(
        kirvo_test::read_ctrl_a_codes(kirvo::display_to_board(file, kirvo::board_codes::ctrl_a)),
        model, "Ctrl-A codes that a board reads as nothing else");
    return 0;
}
