// The chunked log scan over arbitrary text: the fast scan fed in pieces of
// any size gives the summary of the plain model (scan/scan_model.h), for a
// chunk with a known session state and for one without; and the text cut
// right behind line feeds into chunks, each scanned on its own and the
// summaries put together in file order (a chunk that cannot be put behind
// the ones before it scanned again behind them), gives the summary of one
// chunk; so do the chunks when one that meets a keyed line before its state
// is known is scanned on a guess from the start of the chunk before it, and
// put behind the ones before it where the guess holds.
//
// Input: a flag byte (bit 0 a session open at the start, bit 1 the short
// search strings s, e and both instead of the built-in ones, bit 2 no keyed
// strings, bit 3 the short keyed strings i, d, r and x (start, end,
// restart, and start and end) instead of the built-in ones, bits 4-5 three
// sessions carried instead of one, a stored last stamp), a byte for the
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
#include "scan/scan_model.h"
#include "scan/search_strings.h"

namespace {

using kirvo_fuzz::check;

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
        c = kirvo_fuzz::take_u16(in);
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
    kirvo::keyed_string_lists keyed;
    if ((flags & 8) != 0) {
        for (const char* t : {"i", "x"}) kirvo::append_strings(keyed.starts, t);
        for (const char* t : {"d", "x"}) kirvo::append_strings(keyed.ends, t);
        kirvo::append_strings(keyed.restarts, "r");
    } else if ((flags & 4) == 0) {
        for (std::string_view t : kirvo::keyed_search_strings) {
            kirvo::string_lists& list = t[0] == '+'   ? keyed.starts
                                        : t[0] == '-' ? keyed.ends
                                                      : keyed.restarts;
            kirvo::append_strings(list, t.substr(1));
        }
    }
    kirvo::scan_rules rules;
    rules.start_strings = &start_strings;
    rules.end_strings = &end_strings;
    rules.keyed = &keyed;
    rules.heads = kirvo::make_head_table(start_strings, end_strings);
    rules.year = year;
    rules.now = kirvo::civil_to_secs(year, 6, 1, 0, 0, 0);
    rules.volume = 0;

    const std::int32_t online = (flags & 1) * ((flags & 16) != 0 ? 3 : 1);
    const char open_start[kirvo::stamp_field_size] = "01 feb 09:00:00";
    const char no_start[kirvo::stamp_field_size] = {};
    const char(&start)[kirvo::stamp_field_size] = online != 0 ? open_start : no_start;
    const char stored[kirvo::stamp_field_size] = "01 feb 09:30:00";
    const char(&last)[kirvo::stamp_field_size] = (flags & 32) != 0 ? stored : no_start;

    for (const bool known : {true, false}) {
        kirvo::chunk_scans fast;
        kirvo::chunk_scans plain;
        kirvo::begin_chunk(fast, rules, 1000, known, online, start, last);
        kirvo::model_begin_chunk(plain, rules, 1000, known, online, start, last);
        scan_in_pieces(fast, text, step);
        kirvo::model_scan_bytes(plain, text);
        check(kirvo::same_summaries(fast, plain), "the fast scan gives the model's summary");
    }

    kirvo::chunk_scans whole;
    kirvo::begin_chunk(whole, rules, 0, true, online, start, last);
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
        kirvo::begin_chunk(part, rules, static_cast<std::int64_t>(bounds[j]), j == 0, online, start,
                           last);
        const std::string_view bytes = text.substr(bounds[j], bounds[j + 1] - bounds[j]);
        scan_in_pieces(part, bytes, step);
        if (j == 0) {
            joined = part;
        } else if (!joined.text_ended && !kirvo::append_chunk(joined, part)) {
            scan_in_pieces(joined, bytes, step);
        }
    }
    check(kirvo::same_summaries(joined, whole),
          "chunks put together give the summary of one chunk");

    kirvo::chunk_scans guessed;
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
        const std::string_view bytes = text.substr(bounds[j], bounds[j + 1] - bounds[j]);
        kirvo::chunk_scans part;
        kirvo::begin_chunk(part, rules, static_cast<std::int64_t>(bounds[j]), j == 0, online, start,
                           last);
        scan_in_pieces(part, bytes, step);
        if (j == 0) {
            guessed = part;
            continue;
        }
        if (guessed.text_ended) continue;
        if (part.keyed) {
            kirvo::chunk_scans guess;
            kirvo::begin_chunk(guess, rules, static_cast<std::int64_t>(bounds[j - 1]), true, 0,
                               no_start);
            scan_in_pieces(guess, text.substr(bounds[j - 1], bounds[j] - bounds[j - 1]), step);
            kirvo::chunk_scans next = guess;
            kirvo::empty_summary(next);
            scan_in_pieces(next, bytes, step);
            if (kirvo::same_state(guessed, guess)) {
                kirvo::append_guessed_chunk(guessed, next);
                continue;
            }
        } else if (kirvo::append_chunk(guessed, part)) {
            continue;
        }
        scan_in_pieces(guessed, bytes, step);
    }
    check(kirvo::same_summaries(guessed, whole),
          "chunks read on a guess put together give the summary of one chunk");
    return 0;
}
