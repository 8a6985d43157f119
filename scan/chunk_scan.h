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
// of lines. scan/scan_model.h holds the plain model
// the fast path is tested against, which shares none of its functions.
//
// Keyed lines. A stamped line whose message part is "[", 1 to 10 digits,
// "] " and a text is keyed (a mailer that runs several sessions at once
// writes the id of the process of each): the digits are its key, and only
// the text behind "] " is tested, against the keyed strings alone (plain
// lines against the plain lists alone). With no keyed strings at all no
// line is keyed. The state of a log is the set of its open keys, the plain
// key (the one session of plain lines) and a number of carried sessions of
// unknown keys (what the increments record's `online` says was open);
// `online` is their total, and the log is busy while it is not 0:
//   - a keyed start opens its key unless it is open (or max_open_keys are);
//   - a keyed end closes its key if open, else one carried session;
//   - a keyed restart closes every session at the stamp of the stamped line
//     before it (the stored `last` for the run's first stamped line);
//   - before all that, a keyed line closes every open key that has written
//     no line for lost_end_seconds at the stamp of that key's last line, and
//     every carried session at the stored `last` when it lies that long
//     after the stored `last` or the stored `start` (runs every hour move
//     `last` on each time: the busy stretch's start is what shows that a
//     carried session's end was lost);
//   - a plain end is tested while the plain key is open or a session is
//     carried and closes both; a plain start is tested while neither is open
//     and opens the plain key. A log of plain lines behaves as it always has.
// Each stretch from `online` leaving 0 to its return to 0 counts as one
// session. A chunk scanned without a known state that meets a keyed line
// cannot be put together with the one before it: it is marked `keyed`, and
// its bytes are scanned again behind the summary of what came before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "records/histories.h"
#include "records/increments.h"
#include "records/stamps.h"
#include "scan/line_reader.h"
#include "scan/search_strings.h"

namespace kirvo {

// At most this many keys of one log are open at once; a keyed start beyond
// them is passed over (a mailer runs a few sessions at once, not dozens).
inline constexpr std::uint32_t max_open_keys = 64;
// A key that has written no line for this long, by the stamps, lost its end
// line: 12 hours, far longer than any session, far shorter than a day.
inline constexpr std::int32_t lost_end_seconds = 12 * 3600;

// An open key and the stamp of its last line, with that stamp's seconds
// value in the run's year (-1 when it does not convert).
struct open_keys {
    std::uint64_t key = 0;
    char last[stamp_field_size] = {};
    std::int32_t last_secs = -1;
};

// What every chunk of a run is scanned by.
struct scan_rules {
    const string_lists* start_strings = nullptr;
    const string_lists* end_strings = nullptr;
    // The keyed strings; none (null, or all three lists empty): no line is keyed.
    const keyed_string_lists* keyed = nullptr;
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
    bool keyed_lines = false;  // the rules hold keyed strings
    // The first bytes of the keyed strings: a text behind a key that begins
    // with another matches none.
    bool keyed_firsts[256] = {};
    // False until the chunk's first end line, for a chunk scanned without
    // knowing whether a session is open at its start.
    bool known = true;
    // From the start (known) or from the first end line on: the sessions
    // open, their total, and where the busy stretch began.
    std::int32_t online = 0;
    bool plain = false;        // the plain key is open
    std::int32_t carried = 0;  // as stored: nonzero is one open session or more
    std::uint32_t keys = 0;    // open keys, in the order they opened
    open_keys key[max_open_keys] = {};
    // A lower and an upper bound of the seconds values of the open keys'
    // last lines, of those that convert (none: the empty range). No key is
    // lost at a line within lost_end_seconds of the lower bound and less
    // than 90 days before the upper one, so the keys are not walked then.
    // They are made exact whenever the keys are walked.
    std::int32_t keys_low = INT32_MAX;
    std::int32_t keys_high = INT32_MIN;
    char start[stamp_field_size] = {};
    bool started = false;  // a busy stretch began, so `start` is this chunk's own
    // The stored stamp of the line read last by the run before, and its
    // value; the value of the stored start of the carried sessions.
    char stored_last[stamp_field_size] = {};
    std::int32_t stored_last_secs = -1;
    std::int32_t stored_start_secs = -1;
    // The day of the stamp converted last, which most stamps share.
    stamp_days days;
    // Scanned without a known state, the chunk met a keyed line: its summary
    // holds nothing, and its bytes must be scanned behind the one before.
    bool keyed = false;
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

inline constexpr char no_stamp[stamp_field_size] = {};

// Begins the scan of a chunk at file offset `offset`. With `known` the
// state is `online` sessions carried, open since `start`, and `last` the
// stamp stored with them; otherwise it is found at the chunk's first end line.
void begin_chunk(chunk_scans& c, const scan_rules& rules, std::int64_t offset, bool known,
                 std::int32_t online, const char (&start)[stamp_field_size],
                 const char (&last)[stamp_field_size] = no_stamp);

// Scans the next `n` bytes of the chunk. Bytes behind a 0x1A are ignored.
// A final piece that has not ended when the chunk ends is never counted.
void scan_bytes(chunk_scans& c, const char* bytes, std::size_t n);

// Puts the summary `next` of the chunk that follows behind `c`. `c` must be
// the summary of everything before `next`, beginning with a known state, and
// must not have met a 0x1A. False, with `c` unchanged, when `next` cannot be
// put behind it (it met a keyed line, or keys are open at its start): the
// bytes of `next` are then to be scanned into `c` with scan_bytes.
bool append_chunk(chunk_scans& c, const chunk_scans& next);

// A chunk that meets a keyed line before its state is known is scanned on a
// guess: from a little before its start, as if no session were open there,
// up to its start; then, with that state and an empty summary
// (empty_summary), through the chunk. The state at a chunk's start depends
// on little more than the lines just before it: once the log was idle for
// a moment, the scan from any guess goes on as the scan from the true state.
// The guess holds when the summary of everything before the chunk ends in
// the state guessed (same_state); the chunk is then put behind it with
// append_guessed_chunk, and otherwise scanned again behind it.

// Keeps the state of `c` and empties its summary: the sessions closed, the
// columns, the bounds and whether a busy stretch began.
void empty_summary(chunk_scans& c);

// Whether a scan from the state `c` ends in and one from `guess` go on alike
// over the same bytes: both known, at the same offset behind a line, with
// the same sessions and keys open, the same last stamped line, the same
// start while a session is open, and the same stored stamps while
// sessions are carried.
bool same_state(const chunk_scans& c, const chunk_scans& guess);

// Puts `next` behind `c`: `next` was scanned on from a state same_state
// found to be the one `c` ends in, with its summary emptied there.
void append_guessed_chunk(chunk_scans& c, const chunk_scans& next);

// A line takes part in the scan when it has at least 15 characters, a day
// number above 0 at offset 2 (read as atoi reads it), and ":" at offsets 11
// and 14.
bool is_stamped(const char* text, std::size_t length);

// The up to 15 characters from offset 2 of a line, lower-cased and
// NUL-padded to 16 bytes.
void take_stamp(const char* text, std::size_t length, char (&field)[stamp_field_size]);

}  // namespace kirvo
