// The scan of one chunk of a log's text: a function from bytes to a summary.
//
// A chunk is a run of bytes of one log that begins where a line (or a piece
// of one) begins. Its lines are read by the text rules of line_reader.h,
// whole lines only, and each stamped line moves the session state on, as
// the log scan does it. The whole unread part of a log is one chunk; a large
// one may be cut, right behind line feeds, into several chunks scanned at
// once and their summaries put together in file order (log_scan.cc).
//
// The first chunk of a log is scanned with the session state known: the one
// carried in by the increments file. A chunk after it does not know whether
// a session is open at its start, so up to its first line that matches an
// end string it only notes that line and the first start line before it;
// from that line on its state no longer depends on where it began, and it is
// scanned as a first chunk would be. Putting a summary behind the one before
// it closes the session open there (or the one opened by the noted start
// line) at that end line.
//
// Per line only what the line needs is done: line ends and the bytes that
// need the byte-by-byte path (NUL, 0x1A, a CR not before a line feed, other
// control bytes) are found for a whole window at once, and only a line whose
// message head can begin a search string is compared with the lists. The
// stamp is taken only from the lines up to the first that can bound an
// observed period, from lines that change the state, and from the last
// stamped lines, which are found by walking back from the end of each run
// of lines. scan_text_plainly is the plain model
// the fast path is tested against: every byte on its own, every line whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "records/histories.h"
#include "records/increments.h"
#include "scan/line_reader.h"
#include "scan/search_strings.h"

namespace kirvo {

// What every chunk of a run is scanned by.
struct scan_rules {
    const string_lists* start_strings = nullptr;
    const string_lists* end_strings = nullptr;
    head_tables heads;
    std::int32_t ages = 0;  // the cut-off
    std::int32_t year = 1970;
    std::int32_t now = 0;  // the clock's reading as a seconds value
    // At progress level -1 a chunk with a known state prints the lines that
    // open and close sessions here, with the elapsed seconds.
    std::int32_t volume = 1;
    std::FILE* out = nullptr;
};

// The state and summary of one chunk's scan.
struct chunk_scans {
    const scan_rules* rules = nullptr;
    // False until the chunk's first end line, for a chunk scanned without
    // knowing whether a session is open at its start.
    bool known = true;
    // From the start (known) or from the first end line on: the session.
    std::int32_t online = 0;
    char start[stamp_field_size] = {};
    bool started = false;  // a session opened, so `start` is this chunk's own
    // The chunk's first and last stamped lines that can bound an observed
    // period (is_plausible_stamp in the year of the rules), and its last
    // stamped line of any kind with its offset: where a later run resumes.
    bool has_first = false;
    char first[stamp_field_size] = {};
    bool has_last_bound = false;
    char last_bound[stamp_field_size] = {};
    bool has_last = false;
    char last[stamp_field_size] = {};
    std::uint32_t lastpos = 0;
    // Only while the state was not known: the first end line, and the first
    // start line before it.
    bool has_end = false;
    char end_stamp[stamp_field_size] = {};
    bool has_opening = false;
    char opening[stamp_field_size] = {};
    // The sessions closed from where the state was known, and their seconds.
    std::int64_t sessions = 0;
    std::int32_t uses[day_columns] = {};
    bool text_ended = false;  // a 0x1A was met: no text follows it
    bool failed = false;      // a read of the chunk's bytes failed
    std::int64_t offset = 0;  // file offset of the next byte to come
    // The piece being gathered byte by byte, which began at piece_offset;
    // piece_offset equals offset when no piece is under way.
    std::int64_t piece_offset = 0;
    std::size_t piece_length = 0;
    char piece[max_line_chars + 1] = {};
    // The line being examined, as the text rules make it.
    char line[max_line_chars + 1] = {};
};

// Begins the scan of a chunk at file offset `offset`. With `known` the
// session state is `online` and `start`; otherwise it is found at the
// chunk's first end line.
void begin_chunk(chunk_scans& c, const scan_rules& rules, std::int64_t offset, bool known,
                 std::int32_t online, const char (&start)[stamp_field_size]);

// Scans the next `n` bytes of the chunk. Bytes behind a 0x1A are ignored.
// A final piece that has not ended when the chunk ends is never counted.
void scan_bytes(chunk_scans& c, const char* bytes, std::size_t n);

// The model: the same summary, reached one byte and one whole line at a time.
void scan_text_plainly(chunk_scans& c, std::string_view bytes);

// Puts the summary `next` of the chunk that follows behind `c`. `c` must be
// the summary of everything before `next`, beginning with a known state, and
// must not have met a 0x1A.
void append_chunk(chunk_scans& c, const chunk_scans& next);

// A line takes part in the scan when it has at least 15 characters, a day
// number above 0 at offset 2 (read as atoi reads it), and ":" at offsets 11
// and 14.
bool is_stamped(const char* text, std::size_t length);

// The up to 15 characters from offset 2 of a line, lower-cased and
// NUL-padded to 16 bytes.
void take_stamp(const char* text, std::size_t length, char (&field)[stamp_field_size]);

}  // namespace kirvo
