// The chunked log scan over arbitrary text: the fast scan fed in pieces of
// any size gives the summary of the plain byte-by-byte scan, for a chunk
// with a known session state and for one without; and the text cut right
// behind line feeds into chunks, each scanned on its own and the summaries
// put together in file order, gives the summary of one chunk.
//
// Input: a flag byte (bit 0 a session open at the start, bit 1 the short
// search strings s, e and both instead of the built-in ones), a byte for the
// clock's year (1990 + b % 50), up to eight 16-bit cut positions (a count
// byte first; each cut goes behind the next line feed at or after it), a
// byte that sets the size of the pieces fed to the fast scan, then the text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "records/stamps.h"
#include "scan/chunk_scan.h"
#include "scan/search_strings.h"

namespace {

using kirvo_fuzz::check;

bool same_field(const char (&a)[kirvo::stamp_field_size],
                const char (&b)[kirvo::stamp_field_size]) {
    return std::memcmp(a, b, kirvo::stamp_field_size) == 0;
}

// Everything a summary says.
bool same_summary(const kirvo::chunk_scans& a, const kirvo::chunk_scans& b) {
    return a.known == b.known && a.online == b.online && same_field(a.start, b.start) &&
           a.has_first == b.has_first && same_field(a.first, b.first) &&
           a.has_last_bound == b.has_last_bound && same_field(a.last_bound, b.last_bound) &&
           a.has_last == b.has_last && same_field(a.last, b.last) && a.lastpos == b.lastpos &&
           a.has_end == b.has_end && same_field(a.end_stamp, b.end_stamp) &&
           a.has_opening == b.has_opening && same_field(a.opening, b.opening) &&
           a.sessions == b.sessions && std::memcmp(a.uses, b.uses, sizeof a.uses) == 0 &&
           a.text_ended == b.text_ended && a.offset == b.offset &&
           a.piece_offset == b.piece_offset && a.piece_length == b.piece_length &&
           std::memcmp(a.piece, b.piece, a.piece_length) == 0;
}

void scan_in_pieces(kirvo::chunk_scans& c, std::string_view text, std::size_t step) {
    for (std::size_t at = 0; at < text.size(); at += step) {
        const std::size_t n = std::min(step, text.size() - at);
        // Exactly the piece's bytes on the heap: a read past them is caught.
        const std::unique_ptr<char[]> piece(new char[n]);
        std::memcpy(piece.get(), text.data() + at, n);
        kirvo::scan_bytes(c, piece.get(), n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const std::uint8_t flags = kirvo_fuzz::take_byte(in);
    const std::int32_t year = 1990 + kirvo_fuzz::take_byte(in) % 50;
    std::vector<std::size_t> cuts(kirvo_fuzz::take_byte(in) % 9);
    for (std::size_t& c : cuts) {
        c = kirvo_fuzz::take_byte(in) | static_cast<std::size_t>(kirvo_fuzz::take_byte(in)) << 8;
    }
    const std::uint8_t step_byte = kirvo_fuzz::take_byte(in);
    const std::size_t step = step_byte < 128 ? 1 + step_byte : 1 + (step_byte - 127) * 1024;
    const std::string_view text = kirvo_fuzz::take_rest(in);

    kirvo::string_lists start_strings;
    kirvo::string_lists end_strings;
    if ((flags & 2) != 0) {
        for (const char* t : {"s", "both"}) kirvo::append_strings(start_strings, t);
        for (const char* t : {"e", "both"}) kirvo::append_strings(end_strings, t);
    } else {
        for (std::string_view t : kirvo::search_strings) {
            kirvo::append_strings(t[0] == '+' ? start_strings : end_strings, t.substr(1));
        }
    }
    kirvo::scan_rules rules;
    rules.start_strings = &start_strings;
    rules.end_strings = &end_strings;
    rules.heads = kirvo::make_head_table(start_strings, end_strings);
    rules.year = year;
    rules.now = kirvo::civil_to_secs(year, 6, 1, 0, 0, 0);
    rules.volume = 0;

    const std::int32_t online = flags & 1;
    const char open_start[kirvo::stamp_field_size] = "01 feb 09:00:00";
    const char no_start[kirvo::stamp_field_size] = {};
    const char(&start)[kirvo::stamp_field_size] = online != 0 ? open_start : no_start;

    for (const bool known : {true, false}) {
        kirvo::chunk_scans fast;
        kirvo::chunk_scans plain;
        kirvo::begin_chunk(fast, rules, 1000, known, online, start);
        kirvo::begin_chunk(plain, rules, 1000, known, online, start);
        scan_in_pieces(fast, text, step);
        kirvo::scan_text_plainly(plain, text);
        check(same_summary(fast, plain), "the fast scan gives the plain scan's summary");
    }

    kirvo::chunk_scans whole;
    kirvo::begin_chunk(whole, rules, 0, true, online, start);
    scan_in_pieces(whole, text, step);
    std::vector<std::size_t> bounds = {0, text.size()};
    for (const std::size_t c : cuts) {
        const std::size_t lf = text.find('\n', std::min(c, text.size()));
        if (lf != std::string_view::npos) bounds.push_back(lf + 1);
    }
    std::sort(bounds.begin(), bounds.end());
    kirvo::chunk_scans joined;
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
        kirvo::chunk_scans part;
        kirvo::begin_chunk(part, rules, static_cast<std::int64_t>(bounds[j]), j == 0, online,
                           start);
        scan_in_pieces(part, text.substr(bounds[j], bounds[j + 1] - bounds[j]), step);
        if (j == 0) {
            joined = part;
        } else if (!joined.text_ended) {
            kirvo::append_chunk(joined, part);
        }
    }
    check(same_summary(joined, whole), "chunks put together give the summary of one chunk");
    return 0;
}
