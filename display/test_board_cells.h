// Test support: the screens that a board's colour codes draw, read back as
// cells by plain readers that share nothing with the writers, and the cells
// of a painted graph display file taken from its picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display/draw_graph.h"

namespace kirvo_test {

struct board_cells {
    std::uint8_t ch = 0;    // the code page 437 byte
    std::uint8_t attr = 0;  // the PC attribute in force when it was written
    bool operator==(const board_cells&) const = default;
};

struct board_screens {
    std::vector<std::vector<board_cells>> rows = {{}};  // one row per CR LF, and the last
    int clears = 0;                                     // clear screens seen
    bool clear_first = false;                           // a clear screen came before any cell
    std::string faults;                                 // what the codes did that no board accepts
};

inline void put_cell(board_screens& s, std::uint8_t ch, std::uint8_t attr) {
    s.rows.back().push_back({ch, attr});
}

inline void note_clear(board_screens& s) {
    if (s.clears++ == 0) s.clear_first = s.rows.size() == 1 && s.rows[0].empty();
}

// The byte at bytes[i] that is no code: CR LF ends a row (i moves past the
// LF), any other control byte is a fault, every other byte a cell.
inline void put_text(board_screens& s, std::string_view bytes, std::size_t& i, std::uint8_t attr) {
    const char c = bytes[i];
    if (bytes.substr(i, 2) == "\r\n") {
        s.rows.emplace_back();
        i += 1;
    } else if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) {
        s.faults += "a control byte " + std::to_string(static_cast<unsigned char>(c)) + "; ";
    } else {
        put_cell(s, static_cast<std::uint8_t>(c), attr);
    }
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Renegade-style pipe codes: | and two decimal digits sets the foreground
// (00..15) or the background (16..23, 24..31 with blink), |CL clears the
// screen, every other byte is a character; CR LF ends a row. The attribute
// starts as light grey on black.
inline board_screens read_pipe_codes(std::string_view bytes) {
    board_screens s;
    std::uint8_t attr = 0x07;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '|' && i + 2 < bytes.size() && is_digit(bytes[i + 1]) && is_digit(bytes[i + 2])) {
            const int n = (bytes[i + 1] - '0') * 10 + (bytes[i + 2] - '0');
            if (n < 16) {
                attr = static_cast<std::uint8_t>((attr & 0xF0) | n);
            } else if (n < 32) {
                const int background = (n - 16) % 8;
                const int blink = n >= 24 ? 0x80 : 0;
                attr = static_cast<std::uint8_t>((attr & 0x0F) | (background << 4) | blink);
            } else {
                s.faults += "code |" + std::to_string(n) + " is no colour; ";
            }
            i += 2;
        } else if (bytes.substr(i, 3) == "|CL") {
            note_clear(s);
            i += 2;
        } else {
            put_text(s, bytes, i, attr);
        }
    }
    return s;
}

// Ctrl-A codes: 0x01 and a letter. N normal (light grey on black), H high
// intensity, I blink, K B G C R M Y W the foreground's low three bits (PC
// colours 0..7), 0..7 the background in ANSI order, L clear screen, A a
// character 0x01. A byte 0x80..0xFF behind 0x01 would move the cursor: a
// fault, as is any other letter.
inline board_screens read_ctrl_a_codes(std::string_view bytes) {
    board_screens s;
    static constexpr std::string_view foreground = "KBGCRMYW";
    static constexpr int pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::uint8_t attr = 0x07;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x01') {
            if (i + 1 == bytes.size()) {
                s.faults += "0x01 at the end; ";
                break;
            }
            const char code = bytes[++i];
            const std::size_t letter = foreground.find(code);
            if (code == 'N') {
                attr = 0x07;
            } else if (code == 'H') {
                attr |= 0x08;
            } else if (code == 'I') {
                attr |= 0x80;
            } else if (letter != std::string_view::npos) {
                attr = static_cast<std::uint8_t>((attr & 0xF8) | letter);
            } else if (code >= '0' && code <= '7') {
                attr = static_cast<std::uint8_t>((attr & 0x8F) | (pc_of_ansi[code - '0'] << 4));
            } else if (code == 'L') {
                note_clear(s);
            } else if (code == 'A') {
                put_cell(s, 0x01, attr);
            } else {
                s.faults +=
                    "0x01 before byte " + std::to_string(static_cast<unsigned char>(code)) + "; ";
            }
        } else {
            put_text(s, bytes, i, attr);
        }
    }
    return s;
}

// The rows of cells of a display file that paint_graph wrote, taken from its
// picture: the title line, the 22 rows, the closing line of 28 blanks.
inline std::vector<std::vector<board_cells>> graph_cells(
    const kirvo::histories& h, const std::uint8_t (&colors)[kirvo::color_slots],
    std::int32_t military, const std::string& title) {
    std::vector<std::vector<board_cells>> rows;
    std::vector<board_cells> title_row(3 + 39 - title.size() / 2, {' ', colors[kirvo::slot_title]});
    for (const char c : title) {
        title_row.push_back({static_cast<std::uint8_t>(c), colors[kirvo::slot_title]});
    }
    rows.push_back(title_row);
    const kirvo::graph_pictures p = kirvo::paint_picture(h, colors, military);
    for (int row = 0; row < kirvo::picture_rows; ++row) {
        std::vector<board_cells> cells;
        for (int column = 0; column < kirvo::picture_columns; ++column) {
            cells.push_back({p.out[row][column], p.color[row][column]});
        }
        rows.push_back(cells);
    }
    rows.push_back(std::vector<board_cells>(28, {' ', colors[kirvo::slot_closing]}));
    return rows;
}

}  // namespace kirvo_test
