/*
 * Holds the line reader to two references: a table of results written out by hand, and a plain
 * model that splits the same bytes in memory. Both sides are reduced to pairs of byte offset and
 * text, so one comparison checks where a line begins as well as what it holds. The table is run
 * against the model too, since the random and exhaustive tests have no other reference. The last
 * tests cover seeking and refused opens.
 */
#include "scan/line_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/models.h"
#include "testing/program_runner.h"

namespace kirvo {
namespace {

using read_lines = std::vector<std::pair<std::int64_t, std::string>>;

// The text rules spelled out plainly (fuzz/fuzz_support.h), as a model to
// hold the reader to; with whole lines, a final piece that is neither a full
// piece nor ended by a line feed is still being written.
read_lines model_lines(const std::string& bytes, line_ends ends = line_ends::any_piece) {
    read_lines out;
    for (const kirvo_model::model_lines& line : kirvo_model::split_model_lines(bytes, 0)) {
        out.emplace_back(line.offset, line.text);
    }
    // Only the last piece can be short and lack a line feed. Of 600 characters without one, the
    // pieces are 511 and 89: the 89 are removed, while a last piece of 511 stays, as it is already
    // full. back() needs a piece that is not empty.
    if (ends == line_ends::whole_lines && !out.empty()) {
        const std::string& last = out.back().second;
        if (last.size() < max_line_chars && last.back() != '\n') out.pop_back();
    }
    return out;
}

read_lines reader_lines(const std::string& path, line_ends ends = line_ends::any_piece) {
    read_lines out;
    line_readers r;
    EXPECT_TRUE(open_line_reader(r, path.c_str(), ends));
    // Each line is copied out before the next read, which ends the validity of line.text; the
    // length is passed because the text is not taken as a C string.
    lines line;
    while (read_line(r, line)) out.emplace_back(line.offset, std::string(line.text, line.length));
    // read_line returns false for a failed read as well as for the end of the text; without this
    // check a read error would pass as a shorter file.
    EXPECT_FALSE(r.failed);
    close_line_reader(r);
    return out;
}

TEST(LineReader, LinesAndTheirOffsets) {
    constexpr line_ends any = line_ends::any_piece;
    constexpr line_ends whole = line_ends::whole_lines;
    struct cases {
        const char* name;
        line_ends ends;
        // A std::string, so that the rows with NUL bytes can be built with an explicit length;
        // from a plain literal they would stop at the first NUL.
        std::string bytes;
        read_lines expected;
    } const table[] = {
        {"CRLF", any, "ab\r\ncd\r\n", {{0, "ab\n"}, {4, "cd\n"}}},
        {"last line without line feed", any, "ab\ncd", {{0, "ab\n"}, {3, "cd"}}},
        {"CR inside a line is dropped", any, "a\rb\n", {{0, "ab\n"}}},
        {"0x1A ends the text",
         any,
         "ab\ncd\x1a"
         "ef\n",
         {{0, "ab\n"}, {3, "cd"}}},
        {"NUL bytes are dropped", any, std::string("\0\0\0ab\n", 6), {{0, "ab\n"}}},
        {"blank line", any, "\n\r\n", {{0, "\n"}, {1, "\n"}}},
        {"only dropped bytes", any, std::string("\r\0\r", 3), {}},
        {"511 characters then CRLF",
         any,
         std::string(511, 'x') + "\r\n",
         {{0, std::string(511, 'x')}, {511, "\n"}}},
        {"510 characters then CRLF",
         any,
         std::string(510, 'x') + "\r\n",
         {{0, std::string(510, 'x') + "\n"}}},
        {"600 characters",
         any,
         std::string(600, 'y') + "\n",
         {{0, std::string(511, 'y')}, {511, std::string(89, 'y') + "\n"}}},
        {"whole lines: a last line without line feed is not read", whole, "ab\ncd", {{0, "ab\n"}}},
        {"whole lines: nor one before 0x1A",
         whole,
         "ab\ncd\x1a"
         "ef\n",
         {{0, "ab\n"}}},
        {"whole lines: a CR is not a line end", whole, "ab\ncd\r", {{0, "ab\n"}}},
        {"whole lines: dropped bytes behind the last line",
         whole,
         std::string("ab\n\r\0", 5),
         {{0, "ab\n"}}},
        {"whole lines: a full piece of 511 is read",
         whole,
         std::string(511, 'x'),
         {{0, std::string(511, 'x')}}},
        {"whole lines: of 600 characters the short rest waits",
         whole,
         std::string(600, 'y'),
         {{0, std::string(511, 'y')}}},
    };
    kirvo_test::scratch_dirs dir;
    for (const auto& c : table) {
        kirvo_test::write_file(dir.file("log"), c.bytes);
        EXPECT_EQ(reader_lines(dir.file("log"), c.ends), c.expected) << c.name;
        // A mistake in the model shows up here by the row's name, rather than as a puzzling
        // mismatch in the later tests.
        EXPECT_EQ(model_lines(c.bytes, c.ends), c.expected) << c.name << " (model)";
    }
}

TEST(LineReader, AgreesWithTheModelOnRandomText) {
    // The seed is fixed and the engine's output is used through % alone, so a failing round number
    // stands for the same text on the next run.
    std::mt19937 rng(1993);
    // The line feed stands twice, so about two bytes in nine end a line and most lines stay short.
    const char alphabet[] = {'a', 'b', ' ', ':', '\n', '\n', '\r', '\0', 'Z'};
    kirvo_test::scratch_dirs dir;
    // Rounds 0 to 19 ask for fewer than 3000 bytes, rounds 20 to 39 for 261444 to 262843, on
    // either side of 256 KiB. Bulk appends can overshoot the size.
    for (int round = 0; round < 40; ++round) {
        // Sizes of many buffers, so that lines cross the refills.
        const std::size_t size = round < 20 ? rng() % 3000 : 256 * 1024 - 700 + rng() % 1400;
        std::string bytes;
        const int flavour = round % 4;  // long lines, many CRs, NUL runs, plain CRLF
        while (bytes.size() < size) {
            // Runs of 400 to 799 characters fall on both sides of the cut at 511.
            if (flavour == 0 && rng() % 50 == 0) bytes.append(400 + rng() % 400, 'L');
            if (flavour == 2 && rng() % 100 == 0) bytes.append(rng() % 2000, '\0');
            if (flavour == 3) {
                bytes.append(rng() % 80, 'c');
                bytes.append("\r\n");
                continue;
            }
            bytes.push_back(alphabet[rng() % sizeof alphabet]);
        }
        // Round 39 is a large one, so the middle byte exists; reader and model must both stop
        // there and ignore the second half.
        if (round == 39) bytes[bytes.size() / 2] = '\x1a';
        kirvo_test::write_file(dir.file("log"), bytes);
        for (const line_ends ends : {line_ends::any_piece, line_ends::whole_lines}) {
            ASSERT_EQ(reader_lines(dir.file("log"), ends), model_lines(bytes, ends))
                << "round " << round;
        }
    }
}

TEST(LineReader, AgreesWithTheModelOnEveryShortText) {
    // Every text of up to six bytes from those the rules tell apart, alone
    // and behind 509 to 512 characters, where a piece is cut at 511.
    const char alphabet[] = {'a', '\n', '\r', '\0', '\x1a'};
    std::vector<std::string> texts = {""};
    // Grows the texts by length: begin to end spans those of the previous length, and each gets
    // every byte of the alphabet appended. That makes 19531 texts with the empty one. Indexes are
    // used because push_back can move the elements.
    for (std::size_t begin = 0, length = 1; length <= 6; ++length) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (const char c : alphabet) texts.push_back(texts[i] + c);
        }
        begin = end;
    }
    kirvo_test::scratch_dirs dir;
    for (const std::size_t lead : {0, 509, 510, 511, 512}) {
        for (const std::string& tail : texts) {
            // Behind a lead only the 156 tails of up to three bytes are tried, which keeps the
            // number of files down. They suffice to cross the cut: 510 characters and a line feed
            // make one full piece, 511 and a line feed make two.
            if (lead > 0 && tail.size() > 3) continue;
            const std::string bytes = std::string(lead, 'L') + tail;
            kirvo_test::write_file(dir.file("log"), bytes);
            for (const line_ends ends : {line_ends::any_piece, line_ends::whole_lines}) {
                ASSERT_EQ(reader_lines(dir.file("log"), ends), model_lines(bytes, ends))
                    << testing::PrintToString(bytes);
            }
        }
    }
}

TEST(LineReader, SeekReadsTheSameLineAgain) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    kirvo_test::scratch_dirs dir;
    kirvo_test::write_file(dir.file("log"), bytes);
    const read_lines all = reader_lines(dir.file("log"));
    line_readers r;
    ASSERT_TRUE(open_line_reader(r, dir.file("log").c_str(), line_ends::whole_lines));
    EXPECT_EQ(line_reader_size(r), static_cast<std::int64_t>(bytes.size()));
    // One reader jumps far ahead, back to the fourth line, to the start and then to the last line,
    // so bytes buffered for one place must not be served at another.
    for (std::size_t k : {std::size_t{15000}, std::size_t{3}, std::size_t{0}, all.size() - 1}) {
        seek_line_reader(r, all[k].first);
        lines line;
        ASSERT_TRUE(read_line(r, line));
        EXPECT_EQ(line.offset, all[k].first);
        EXPECT_EQ(std::string(line.text, line.length), all[k].second);
        EXPECT_EQ(next_line_offset(r), k + 1 < all.size() ? all[k + 1].first : line_reader_size(r));
    }
    seek_line_reader(r, line_reader_size(r));
    lines line;
    EXPECT_FALSE(read_line(r, line));
    close_line_reader(r);
}

TEST(LineReader, MissingFileIsNotOpened) {
    line_readers r;
    EXPECT_FALSE(open_line_reader(r, "/nonexistent/log", line_ends::any_piece));
    EXPECT_FALSE(open_line_reader(r, "", line_ends::any_piece));
}

}  // namespace
}  // namespace kirvo
