// The line reader over arbitrary bytes held to the plain text rules: the
// same lines with the same offsets, none longer than 511 characters, the
// next offset always the bytes consumed so far, and a seek to any offset
// reading what the rules read from there.
//
// A reader of whole lines (as a log's resume line is read) must in addition leave
// out a final piece shorter than 511 characters without a line feed.
//
// Input: a flag byte, two 16-bit values (a filler size in bytes,
// and an offset to resume at), then the text. With the flag's lowest bit set
// the file is that much filler (lines of 510 letters) and then the text
// twice, so that lines of every shape meet the end of the bytes the reader
// holds at a time, wherever its buffer ends. Bit 4 asks for whole lines,
// bits 1-3 for the lines read before the seek to the offset.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "scan/line_reader.h"

namespace {

using kirvo_fuzz::check;
using kirvo_model::model_lines;

// Reads to the end and checks every line against `model`, which must be
// what the rules read from where `r` stands.
void check_lines_to_end(kirvo::line_readers& r, const std::vector<model_lines>& model,
                        std::size_t first) {
    kirvo::lines line;
    std::size_t i = first;
    while (kirvo::read_line(r, line)) {
        check(i < model.size(), "no line beyond those of the text rules");
        check(line.length <= kirvo::max_line_chars, "no line is longer than 511 characters");
        check(line.offset == model[i].offset, "a line's offset is where its reading began");
        check(std::string_view(line.text, line.length) == model[i].text,
              "a line holds the characters the text rules give");
        check(kirvo::next_line_offset(r) == model[i].next,
              "the next offset is the bytes consumed so far");
        ++i;
    }
    check(i == model.size(), "every line of the text rules is read");
    check(!kirvo::read_line(r, line), "the end of the text stays the end");
}

// The lines of the text rules from `at`; with `whole`, without a last piece
// that is shorter than 511 characters and has no line feed.
std::vector<model_lines> rules_from(std::string_view bytes, std::size_t at, bool whole) {
    std::vector<model_lines> lines = kirvo_model::split_model_lines(bytes, at);
    if (whole && !lines.empty() && lines.back().text.size() < 511 &&
        lines.back().text.back() != '\n') {
        lines.pop_back();
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const std::uint8_t flags = kirvo_fuzz::take_byte(in);
    const std::size_t grow_to =
        static_cast<std::size_t>(kirvo_fuzz::take_byte(in) | kirvo_fuzz::take_byte(in) << 8);
    const std::size_t resume_at =
        static_cast<std::size_t>(kirvo_fuzz::take_byte(in) | kirvo_fuzz::take_byte(in) << 8);
    const std::string_view payload = kirvo_fuzz::take_rest(in);

    std::string bytes;
    if ((flags & 1) != 0) {
        const std::string filler = std::string(510, 'x') + "\n";
        while (bytes.size() < grow_to) bytes += filler;
        bytes.resize(grow_to);
        bytes += payload;
    }
    bytes += payload;
    const std::string path = kirvo_fuzz::scratch_file("log.txt");
    kirvo_fuzz::put_file(path, bytes);
    const bool whole = (flags & 16) != 0;
    const std::vector<model_lines> model = rules_from(bytes, 0, whole);

    kirvo::line_readers r;
    check(kirvo::open_line_reader(
              r, path.c_str(), whole ? kirvo::line_ends::whole_lines : kirvo::line_ends::any_piece),
          "a regular file opens");
    check(kirvo::line_reader_size(r) == static_cast<std::int64_t>(bytes.size()),
          "the size is the file's size");
    check_lines_to_end(r, model, 0);

    // Resume at the offsets of some lines: the same lines from there on. A
    // grown file costs a pass per resume, so it gets one, at a line the
    // input picks.
    const bool grown = (flags & 1) != 0;
    const std::size_t tries = std::min<std::size_t>(model.size(), grown ? 1 : 12);
    for (std::size_t t = 0; t < tries; ++t) {
        const std::size_t i = grown ? resume_at * model.size() / 65536 : t * model.size() / tries;
        kirvo::seek_line_reader(r, model[i].offset);
        check(kirvo::next_line_offset(r) == model[i].offset, "a seek goes to its offset");
        check_lines_to_end(r, model, i);
    }

    // Resume at any byte, after reading a few lines: what the rules read
    // from that byte (where only a 0x1A behind it ends the text).
    const std::size_t at =
        grown ? resume_at * (bytes.size() + 2) / 65536 : resume_at % (bytes.size() + 2);
    kirvo::seek_line_reader(r, 0);
    kirvo::lines line;
    for (int k = 0; k < (flags >> 1 & 7) && kirvo::read_line(r, line); ++k) {
    }
    kirvo::seek_line_reader(r, static_cast<std::int64_t>(at));
    check_lines_to_end(r, rules_from(bytes, at, whole), 0);
    check(!r.failed, "reading a regular file does not fail");
    kirvo::close_line_reader(r);
    return 0;
}
