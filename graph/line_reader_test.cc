/*
 * Checks the line reader against a fixed table of texts, against a byte-by-byte model on random
 * text, and after seeks. Reader and model both give a list of offsets and line texts, so a whole
 * file is compared in one step. The table is run through the model too, which is what lets the
 * random rounds rely on it. Texts go through a file named log in a scratch directory.
 */
#include "graph/line_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/program_runner.h"

namespace kirvo {
namespace {

using read_lines = std::vector<std::pair<std::int64_t, std::string>>;

// The text rules spelled out byte by byte, as a model to hold the reader to.
read_lines model_lines(const std::string& bytes) {
    read_lines out;
    std::size_t i = 0;
    // When there is no 0x1A, find gives npos, the largest size_t, and the minimum is then the full
    // size.
    const std::size_t end = std::min(bytes.find('\x1a'), bytes.size());
    while (i < end) {
        // Taken before any byte is dropped, so three NULs followed by "ab" give a line at offset
        // 0, not 3.
        const std::size_t offset = i;
        std::string line;
        // Dropped bytes do not count towards the limit. With 511 x and then CR LF, the first line
        // is full at offset 511, and the CR LF left over becomes a second line that holds just the
        // line feed.
        while (i < end && line.size() < max_line_chars) {
            const char c = bytes[i++];
            if (c == '\r' || c == '\0') continue;
            line.push_back(c);
            if (c == '\n') break;
        }
        // The line is empty only when dropped bytes ran up to the end of the text; a blank line
        // still has its line feed.
        if (!line.empty()) out.emplace_back(offset, line);
    }
    return out;
}

read_lines reader_lines(const std::string& path) {
    read_lines out;
    line_readers r;
    EXPECT_TRUE(open_line_reader(r, path.c_str()));
    lines line;
    while (read_line(r, line)) out.emplace_back(line.offset, std::string(line.text, line.length));
    close_line_reader(r);
    return out;
}

TEST(LineReader, LinesAndTheirOffsets) {
    struct cases {
        const char* name;
        std::string bytes;
        read_lines expected;
    } const table[] = {
        {"CRLF", "ab\r\ncd\r\n", {{0, "ab\n"}, {4, "cd\n"}}},
        {"last line without line feed", "ab\ncd", {{0, "ab\n"}, {3, "cd"}}},
        {"CR inside a line is dropped", "a\rb\n", {{0, "ab\n"}}},
        {"0x1A ends the text",
         "ab\ncd\x1a"
         "ef\n",
         {{0, "ab\n"}, {3, "cd"}}},
        {"NUL bytes are dropped", std::string("\0\0\0ab\n", 6), {{0, "ab\n"}}},
        {"blank line", "\n\r\n", {{0, "\n"}, {1, "\n"}}},
        {"only dropped bytes", std::string("\r\0\r", 3), {}},
        {"511 characters then CRLF",
         std::string(511, 'x') + "\r\n",
         {{0, std::string(511, 'x')}, {511, "\n"}}},
        {"510 characters then CRLF",
         std::string(510, 'x') + "\r\n",
         {{0, std::string(510, 'x') + "\n"}}},
        {"600 characters",
         std::string(600, 'y') + "\n",
         {{0, std::string(511, 'y')}, {511, std::string(89, 'y') + "\n"}}},
    };
    kirvo_test::scratch_dirs dir;
    for (const auto& c : table) {
        kirvo_test::write_file(dir.file("log"), c.bytes);
        EXPECT_EQ(reader_lines(dir.file("log")), c.expected) << c.name;
        EXPECT_EQ(model_lines(c.bytes), c.expected) << c.name << " (model)";
    }
}

TEST(LineReader, AgreesWithTheModelOnRandomText) {
    std::mt19937 rng(1993);
    // The line feed stands twice and so comes up in about 2 of 9 draws. A brace list adds no
    // closing NUL, so sizeof gives exactly the number of entries.
    const char alphabet[] = {'a', 'b', ' ', ':', '\n', '\n', '\r', '\0', 'Z'};
    kirvo_test::scratch_dirs dir;
    for (int round = 0; round < 40; ++round) {
        // Sizes around the reader's buffer so that lines cross its refills.
        const std::size_t size = round < 20 ? rng() % 3000 : 256 * 1024 - 700 + rng() % 1400;
        std::string bytes;
        const int flavour = round % 4;  // long lines, many CRs, NUL runs, plain CRLF
        while (bytes.size() < size) {
            // Runs of 400 to 799 characters fall on both sides of the 511-character limit.
            if (flavour == 0 && rng() % 50 == 0) bytes.append(400 + rng() % 400, 'L');
            if (flavour == 2 && rng() % 100 == 0) bytes.append(rng() % 2000, '\0');
            if (flavour == 3) {
                bytes.append(rng() % 80, 'c');
                bytes.append("\r\n");
                continue;
            }
            bytes.push_back(alphabet[rng() % sizeof alphabet]);
        }
        // One large text gets an end mark in its middle, where reader and model must both stop.
        if (round == 39) bytes[bytes.size() / 2] = '\x1a';
        kirvo_test::write_file(dir.file("log"), bytes);
        ASSERT_EQ(reader_lines(dir.file("log")), model_lines(bytes)) << "round " << round;
    }
}

TEST(LineReader, SeekReadsTheSameLineAgain) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    kirvo_test::scratch_dirs dir;
    kirvo_test::write_file(dir.file("log"), bytes);
    const read_lines all = reader_lines(dir.file("log"));
    line_readers r;
    ASSERT_TRUE(open_line_reader(r, dir.file("log").c_str()));
    EXPECT_EQ(line_reader_size(r), static_cast<std::int64_t>(bytes.size()));
    for (std::size_t k : {std::size_t{15000}, std::size_t{3}, std::size_t{0}, all.size() - 1}) {
        seek_line_reader(r, all[k].first);
        lines line;
        ASSERT_TRUE(read_line(r, line));
        EXPECT_EQ(line.offset, all[k].first);
        EXPECT_EQ(std::string(line.text, line.length), all[k].second);
        EXPECT_EQ(next_line_offset(r), k + 1 < all.size() ? all[k + 1].first : line_reader_size(r));
    }
    // The end of the file is a valid place to seek to; the next read there reports no line.
    seek_line_reader(r, line_reader_size(r));
    lines line;
    EXPECT_FALSE(read_line(r, line));
    close_line_reader(r);
}

TEST(LineReader, MissingFileIsNotOpened) {
    line_readers r;
    EXPECT_FALSE(open_line_reader(r, "/nonexistent/log"));
    EXPECT_FALSE(open_line_reader(r, ""));
}

}  // namespace
}  // namespace kirvo
