#include "scan/chunk_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "base/ascii.h"
#include "records/coding.h"
#include "records/stamps.h"
#include "scan/text_rules.h"
#include "scan/window_maps.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kirvo {
namespace {

// The message part of a stamped line begins here; the stamp is at 2..16.
constexpr std::size_t comment_offset = 18;
constexpr std::size_t stamp_offset = 2;
constexpr std::size_t stamp_chars = stamp_field_size - 1;

// A line this long (without a CR before its line feed) has its whole message
// head in the line, ahead of the CR: bytes 18..25 are the same raw and read.
constexpr std::size_t head_line_chars = comment_offset + 8 + 1;

// 8 bytes as one word, in the order the search strings' words are made.
std::uint64_t word_at(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

void lower_case(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) text[i] = lower_ascii(text[i]);
}

// Prints a line lower-cased, as the progress text shows it, with its own
// line feed. The scan itself keeps a line's bytes as they are: the matcher
// and take_stamp fold the case where they read.
void print_line(const char* text, std::size_t length, std::FILE* out) {
    char shown[max_line_chars + 1];
    for (std::size_t i = 0; i < length; ++i) shown[i] = lower_ascii(text[i]);
    std::fwrite(shown, 1, length, out);
}

std::string_view message_of(const char* text, std::size_t length) {
    return length > comment_offset
               ? std::string_view(text + comment_offset, length - comment_offset)
               : std::string_view();
}

// A stamp field's text, up to its first NUL and at most 15 characters, as
// field_text gives it: on a little-endian machine from two words, without
// a call (a session's close is frequent enough for it to count).
std::string_view stamp_text(const char (&field)[stamp_field_size]) {
    if constexpr (std::endian::native != std::endian::little) return field_text(field);
    std::uint64_t words[2];
    std::memcpy(words, field, stamp_field_size);
    // The lowest 0x80 bit marks the first NUL byte exactly.
    const auto nuls = [](std::uint64_t x) {
        return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
    };
    const std::uint64_t low = nuls(words[0]);
    const std::uint64_t high = nuls(words[1]);  // 0: n is 16, cut to 15
    const std::size_t n = low != 0 ? static_cast<std::size_t>(std::countr_zero(low)) / 8
                                   : 8 + static_cast<std::size_t>(std::countr_zero(high)) / 8;
    return std::string_view(field, std::min(n, stamp_chars));
}

// Counts a session the columns gained ends - starts seconds of, and prints
// its end line `text` at progress level -1.
[[gnu::always_inline]] inline void count_session(chunk_scans& c, std::int32_t starts,
                                                 std::int32_t ends, const char* text,
                                                 std::size_t length) {
    const scan_rules& r = *c.rules;
    ++c.sessions;
    if (r.volume == -1 && r.out != nullptr && text != nullptr) {
        print_line(text, length, r.out);
        std::fprintf(r.out, "---------------------->elapsed: %ld seconds\n",
                     static_cast<long>(ends) - starts);
    }
}

// Adds the session from `from` to `to` to the chunk's columns.
void close_session(chunk_scans& c, const char (&from)[stamp_field_size],
                   const char (&to)[stamp_field_size], const char* text, std::size_t length) {
    const scan_rules& r = *c.rules;
    std::int32_t starts = 0;
    std::int32_t ends = 0;
    fields_to_columns(r.ages, from, to, r.year, r.now, starts, ends, c.uses, c.days);
    count_session(c, starts, ends, text, length);
}

// close_session at the stamped line `text` itself: its stamp text, as
// take_stamp takes it but in the line's case, ends the session.
void close_session_at(chunk_scans& c, const char (&from)[stamp_field_size], const char* text,
                      std::size_t length) {
    const scan_rules& r = *c.rules;
    std::int32_t starts = 0;
    std::int32_t ends = 0;
    const std::string_view end(text + stamp_offset, std::min(stamp_chars, length - stamp_offset));
    fields_to_columns(r.ages, from, end, r.year, r.now, starts, ends, c.uses, c.days);
    count_session(c, starts, ends, text, length);
}

// The lists whose strings a message may begin: by its head, or both when
// it is too short for one or a string is shorter than 8 characters.
std::uint8_t lists_of_message(const scan_rules& r, std::string_view message) {
    if (message.size() < 8 || r.heads.every_line) return start_list | end_list;
    return lists_of_head(r.heads, fold_head(word_at(message.data())));
}

// The sessions open: the keys, the plain key and the carried ones. While
// only carried sessions are open it is the value stored, whatever it is.
std::int32_t online_of(const chunk_scans& c) {
    if (!c.plain && c.keys == 0) return c.carried;
    const std::int64_t carried = c.carried == 0 ? 0 : c.carried < 0 ? 1 : c.carried;
    const std::int64_t total = carried + (c.plain ? 1 : 0) + c.keys;
    return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

// The plain key is tested for its end while it or a carried session is open.
bool plain_open(const chunk_scans& c) {
    return c.plain || c.carried != 0;
}

// What a stamped plain line does to the session state, given the `lists`
// its message may begin a string of (lists_of_message). The stamp is taken
// only where the state changes.
[[gnu::always_inline]] inline void change_state(chunk_scans& c, const char* text,
                                                std::size_t length, std::uint8_t lists) {
    const scan_rules& r = *c.rules;
    const std::string_view message = message_of(text, length);
    const bool can_end = (lists & end_list) != 0;
    const bool can_start = (lists & start_list) != 0;
    if (!c.known) {
        if (!can_end || !matches(*r.end_strings, message)) {
            if (!c.has_opening && can_start && matches(*r.start_strings, message)) {
                take_stamp(text, length, c.opening);
                c.has_opening = true;
            }
            return;
        }
        // The session open at the chunk's start, if any, ends here: the
        // state is known from now on.
        take_stamp(text, length, c.end_stamp);
        c.has_end = true;
        c.known = true;
        c.online = 0;
    } else if (plain_open(c) && can_end && matches(*r.end_strings, message)) {
        c.plain = false;
        c.carried = 0;
        c.online = online_of(c);
        if (c.online == 0) close_session_at(c, c.start, text, length);
    }
    if (!plain_open(c) && can_start && matches(*r.start_strings, message)) {
        const bool idle = c.online == 0;
        c.plain = true;
        c.online = online_of(c);
        if (idle) {
            take_stamp(text, length, c.start);
            c.started = true;
            if (r.volume == -1 && r.out != nullptr) print_line(text, length, r.out);
        }
    }
}

// The key and the text behind it of a stamped line that is keyed: "[", 1 to
// 10 digits, "] " from the message part on.
bool keyed_parts(const char* text, std::size_t length, std::uint64_t& key, std::string_view& rest) {
    std::size_t i = comment_offset;
    if (length <= i || text[i] != '[') return false;
    const std::size_t digits = ++i;
    std::uint64_t k = 0;
    while (i < length && i - digits <= 10 && text[i] >= '0' && text[i] <= '9') {
        k = 10 * k + static_cast<std::uint64_t>(text[i] - '0');
        ++i;
    }
    if (i == digits || i - digits > 10 || i + 2 > length || text[i] != ']' || text[i + 1] != ' ') {
        return false;
    }
    key = k;
    rest = std::string_view(text + i + 2, length - i - 2);
    return true;
}

// The seconds from a stamp (`secs` its value in `year`) to a line at
// `line_secs`, or 0 when either does not convert. A stamp later than the
// line by 90 days or more is of the year before, as a pair's start is.
std::int64_t seconds_since(const char (&stamp)[stamp_field_size], std::int32_t secs,
                           std::int32_t line_secs, std::int32_t year) {
    if (secs < 0 || line_secs < 0) return 0;
    if (static_cast<std::int64_t>(secs) - line_secs >= roll_back_seconds) {
        secs = stamp_to_secs(stamp_text(stamp), year - 1);
        if (secs < 0) return 0;
    }
    return static_cast<std::int64_t>(line_secs) - secs;
}

// Whether the text behind a key may begin a keyed string: its first byte,
// lower-cased, is the first of one.
bool may_be_keyed_string(const chunk_scans& c, std::string_view rest) {
    const unsigned char b = rest.empty() ? 0 : static_cast<unsigned char>(lower_ascii(rest[0]));
    return c.keyed_firsts[b];
}

// Widens the bounds of the open keys' last lines to hold `secs`, the value
// of one of them, when it converts.
void note_key_secs(chunk_scans& c, std::int32_t secs) {
    if (secs < 0) return;
    c.keys_low = std::min(c.keys_low, secs);
    c.keys_high = std::max(c.keys_high, secs);
}

// What a stamped keyed line of `key` does, `rest` the text behind the key;
// c.last is its stamp already, `line_secs` that stamp's value in the run's
// year, and `before` the stamp of the stamped line before it. First the
// sessions that lost their end lines close, then a restart closes every
// session, then the end and the start strings are tested.
void take_keyed_line(chunk_scans& c, const char* text, std::size_t length, std::uint64_t key,
                     std::string_view rest, const char (&before)[stamp_field_size],
                     std::int32_t line_secs) {
    if (!c.known) {
        c.keyed = true;
        return;
    }
    const scan_rules& r = *c.rules;
    const keyed_string_lists& lists = *r.keyed;
    // Whether a key can have lost its end line here (seconds_since): the
    // line converts, and lies at least lost_end_seconds behind the lowest
    // last line or 90 days or more before the highest.
    const bool may_lose_keys =
        c.keys > 0 && line_secs >= 0 &&
        (static_cast<std::int64_t>(line_secs) - c.keys_low >= lost_end_seconds ||
         static_cast<std::int64_t>(c.keys_high) - line_secs >= roll_back_seconds);
    if (may_lose_keys || c.carried != 0) {
        const std::int32_t was = c.online;
        char closed_at[stamp_field_size] = {};
        std::int64_t least = INT64_MAX;
        const auto lost = [&](const char(&stamp)[stamp_field_size], std::int32_t secs) {
            const std::int64_t gone = seconds_since(stamp, secs, line_secs, r.year);
            if (gone < lost_end_seconds) return false;
            if (gone < least) {
                least = gone;
                std::memcpy(closed_at, stamp, stamp_field_size);
            }
            return true;
        };
        std::uint32_t kept = 0;
        c.keys_low = INT32_MAX;
        c.keys_high = INT32_MIN;
        for (std::uint32_t u = 0; u < c.keys; ++u) {
            if (lost(c.key[u].last, c.key[u].last_secs)) continue;
            // A key copied onto itself would have the next reads of it wait
            // for the copy's overlapping stores.
            if (kept != u) c.key[kept] = c.key[u];
            ++kept;
            note_key_secs(c, c.key[u].last_secs);
        }
        c.keys = kept;
        if (c.carried != 0) {
            // While sessions are carried, `start` is the stored one.
            const std::int64_t since_last =
                seconds_since(c.stored_last, c.stored_last_secs, line_secs, r.year);
            const std::int64_t since_start =
                seconds_since(c.start, c.stored_start_secs, line_secs, r.year);
            if (since_last >= lost_end_seconds || since_start >= lost_end_seconds) {
                if (since_last < least) {
                    least = since_last;
                    std::memcpy(closed_at, c.stored_last, stamp_field_size);
                }
                c.carried = 0;
            }
        }
        c.online = online_of(c);
        if (was != 0 && c.online == 0) close_session(c, c.start, closed_at, text, length);
    }
    const bool may_match = may_be_keyed_string(c, rest);
    if (may_match && matches(lists.restarts, rest)) {
        const bool busy = c.online != 0;
        c.keys = 0;
        c.carried = 0;
        c.plain = false;
        c.online = 0;
        if (busy) close_session(c, c.start, before, text, length);
    }
    std::uint32_t at = 0;
    while (at < c.keys && c.key[at].key != key) ++at;
    if (may_match && matches(lists.ends, rest)) {
        const bool busy = c.online != 0;
        if (at < c.keys) {
            std::memmove(c.key + at, c.key + at + 1, (c.keys - at - 1) * sizeof c.key[0]);
            --c.keys;
        } else if (c.carried != 0) {
            c.carried = c.carried > 1 ? c.carried - 1 : 0;
        }
        c.online = online_of(c);
        if (busy && c.online == 0) close_session(c, c.start, c.last, text, length);
        at = c.keys;
    }
    if (may_match && at == c.keys && c.keys < max_open_keys && matches(lists.starts, rest)) {
        const bool idle = c.online == 0;
        c.key[c.keys++].key = key;
        c.online = online_of(c);
        if (idle) {
            std::memcpy(c.start, c.last, stamp_field_size);
            c.started = true;
            if (r.volume == -1 && r.out != nullptr) print_line(text, length, r.out);
        }
    }
    if (at < c.keys) {
        std::memcpy(c.key[at].last, c.last, stamp_field_size);
        c.key[at].last_secs = line_secs;
        note_key_secs(c, line_secs);
    }
}

// Notes the stamp `stamp` of the chunk's latest stamped line as the last
// bound of a period, and as the first if none was, when it can bound one.
// Returns the stamp's value in the run's year, which the test reads anyway.
std::int32_t take_bound(chunk_scans& c, const char (&stamp)[stamp_field_size]) {
    std::int32_t secs = -1;
    if (!is_plausible_stamp(stamp_text(stamp), c.rules->year, c.days, secs)) return secs;
    std::memcpy(c.last_bound, stamp, stamp_field_size);
    c.has_last_bound = true;
    if (!c.has_first) {
        std::memcpy(c.first, stamp, stamp_field_size);
        c.has_first = true;
    }
    return secs;
}

// One line as the text rules make it, at file offset `offset`: a stamped
// line becomes the chunk's last (and a bound of its period, if it can be
// one) and moves the session state on.
void take_line(chunk_scans& c, const char* text, std::size_t length, std::int64_t offset) {
    if (!is_stamped(text, length)) return;
    std::uint64_t key = 0;
    std::string_view rest;
    const bool keyed = c.keyed_lines && keyed_parts(text, length, key, rest);
    char before[stamp_field_size];
    if (keyed) {
        std::memcpy(before,
                    c.has_last                 ? c.last
                    : c.stored_last[0] != '\0' ? c.stored_last
                                               : c.start,
                    stamp_field_size);
    }
    take_stamp(text, length, c.last);
    // Below 4 GiB whenever it is stored: a larger log is not resumed.
    c.lastpos = static_cast<std::uint32_t>(offset);
    c.has_last = true;
    const std::int32_t secs = take_bound(c, c.last);
    if (keyed) {
        take_keyed_line(c, text, length, key, rest, before, secs);
    } else {
        change_state(c, text, length, lists_of_message(*c.rules, message_of(text, length)));
    }
}

// Gathers bytes into pieces one at a time by the text rules and takes every
// piece that ends. A 0x1A ends the text; the piece under way then is not
// read.
void feed_bytes(chunk_scans& c, const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n && !c.keyed; ++i) {
        const text_bytes step = add_text_byte(c.piece, c.piece_length, p[i]);
        if (step == text_bytes::text_ended) {
            c.text_ended = true;
            return;
        }
        ++c.offset;
        if (step == text_bytes::piece_ended) {
            take_line(c, c.piece, c.piece_length, c.piece_offset);
            c.piece_length = 0;
            c.piece_offset = c.offset;
        }
    }
}

// First set bit at or after `from`, looking no further than `limit`;
// `limit` when there is none.
std::size_t next_bit(const std::uint64_t* bits, std::size_t from, std::size_t limit) {
    if (from >= limit) return limit;
    std::size_t w = from / 64;
    std::uint64_t word = bits[w] & (~std::uint64_t{0} << (from % 64));
    while (word == 0) {
        if (64 * (++w) >= limit) return limit;
        word = bits[w];
    }
    const std::size_t at = 64 * w + static_cast<std::size_t>(__builtin_ctzll(word));
    return at < limit ? at : limit;
}

// A line of the fast path: `length` characters from p as the text rules
// read it, the last one its line feed, with a CR before that line feed in
// the raw bytes when `cr`. The raw bytes serve as they are unless that CR
// would show: in a stamp that reaches the line's end, or in a printed line
// (no search string holds a CR or a line feed, so a match never sees it);
// the line is then copied with its line feed into c.line.
const char* fast_line_text(chunk_scans& c, const char* p, std::size_t length, bool cr) {
    // One test nearly always false: whether a line ends in CR LF is as
    // random as the writers of a log, and a branch on it alone guesses wrong.
    if (!(cr & ((length <= comment_offset) | (c.rules->volume == -1)))) return p;
    std::memcpy(c.line, p, length - 1);
    c.line[length - 1] = '\n';
    return c.line;
}

// The last stamped line among the fast lines p[from..to), which end in a
// line feed each, becomes the chunk's last: it is at or after every line of
// them that was taken. The last of them that can bound a period becomes
// the period's last bound; it is nearly always the same line, and the walk
// goes on behind it only when that line cannot.
void take_last_stamped(chunk_scans& c, const char* p, std::size_t from, std::size_t to,
                       std::int64_t base) {
    bool last_found = false;
    std::size_t e = to;
    while (e > from) {
        const void* lf = e - 1 > from ? memrchr(p + from, '\n', e - 1 - from) : nullptr;
        const std::size_t s = lf != nullptr ? static_cast<const char*>(lf) - p + 1 : from;
        const std::size_t raw = e - s;
        const bool cr = raw >= 2 && p[e - 2] == '\r';
        // Raw and read, the line differs only in its last byte (CR or line
        // feed), which the stamp test reads alike.
        if (is_stamped(p + s, raw - (cr ? 1 : 0))) {
            const std::size_t length = raw - (cr ? 1 : 0);
            std::memcpy(c.line, p + s, length - 1);
            c.line[length - 1] = '\n';
            char stamp[stamp_field_size];
            take_stamp(c.line, length, stamp);
            if (!last_found) {
                std::memcpy(c.last, stamp, stamp_field_size);
                c.lastpos = static_cast<std::uint32_t>(base + static_cast<std::int64_t>(s));
                c.has_last = true;
                last_found = true;
            }
            std::int32_t secs;
            if (is_plausible_stamp(stamp_text(stamp), c.rules->year, c.days, secs)) {
                std::memcpy(c.last_bound, stamp, stamp_field_size);
                c.has_last_bound = true;
                return;
            }
        }
        e = s;
    }
}

// The lists whose strings can change the session state now: while it is not
// known both (an end line makes it known, a start line may open a session);
// while the plain key or a carried session is open the end strings (a line
// that also matches a start string matches both); otherwise the start
// strings. A line that matches no
// string of them changes only the last stamped line.
std::uint8_t lists_that_change(const chunk_scans& c) {
    if (!c.known) return start_list | end_list;
    return plain_open(c) ? end_list : start_list;
}

// 1 when the line at `line` is to be noted by its head: its slot in the
// head table (`multiplier`, `slot_lists`) holds a list, or (with `keyed`)
// its message begins with "[". Without a branch: whether a line is noted is
// data, so that the processor works on many lines at once.
template <bool keyed>
[[gnu::always_inline]] inline std::size_t glance_at(const char* line, std::uint64_t multiplier,
                                                    const std::uint8_t* slot_lists) {
    const char* head = line + comment_offset;
    static_assert(head_slots == 1024);
    std::uint32_t may = slot_lists[(fold_head(word_at(head)) * multiplier) >> 54];
    if constexpr (keyed) may |= *head == '[' ? 1 : 0;
    return may != 0 ? 1 : 0;
}

// The glance at the lines that end in the words lf[w..end) of the window
// p: each line from `start` to its line feed is noted in noted[count], and
// count moves on when glance_at says so. It stops early at a word without a
// line feed behind which the line under way could grow to a piece of
// max_line_chars. Returns the word it stopped at. A function of its own, so
// that its few values stay in registers for the whole loop.
template <bool keyed>
[[gnu::noinline]] std::size_t glance_words(const char* p, const std::uint64_t* lf, std::size_t w,
                                           std::size_t end, const head_tables& heads,
                                           std::size_t& start, std::uint32_t* noted,
                                           std::size_t& noted_count) {
    const std::uint64_t multiplier = heads.multiplier;
    const std::uint8_t* const slot_lists = heads.lists;
    std::size_t s = start;
    std::size_t count = noted_count;
    for (; w < end; ++w) {
        std::uint64_t bits = lf[w];
        if (bits == 0) {
            if (64 * w + 127 - s >= max_line_chars) break;
            continue;
        }
        do {
            const std::size_t e = 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits));
            noted[count] = static_cast<std::uint32_t>(s | e << 16);
            count += glance_at<keyed>(p + s, multiplier, slot_lists);
            s = e + 1;
            bits &= bits - 1;
        } while (bits != 0);
    }
    start = s;
    noted_count = count;
    return w;
}

// Scans the lines of p[0..n), n <= window_size, that end in it and returns
// the bytes consumed. With `more`, bytes follow p[n - 1] in this call and a
// line cut by the window's end is left to the next window; otherwise its
// bytes go into the piece under way.
std::size_t scan_window(chunk_scans& c, const char* p, std::size_t n, bool more) {
    window_maps maps;
    map_window(p, n, maps);
    const scan_rules& r = *c.rules;
    const std::int64_t base = c.offset;

    // First a glance at every line, without a branch that depends on it, so
    // that the processor works on many lines at once: the lines that need
    // more are noted in order, as their start and line feed in one number.
    // A line needs more when its message head can begin a string, and when
    // the byte path must read it (those are rare). A line too short for a
    // head matches no string of 8 characters or more; with a shorter string,
    // and until the chunk's first line whose stamp can bound a period, every
    // line needs more.
    // Each noted line as its start, its line feed << 16, and odd_line when
    // it holds an odd byte.
    static_assert(window_size < 32768, "line offsets in a window fit 15 bits");
    constexpr std::uint32_t odd_line = std::uint32_t{1} << 31;
    std::uint32_t noted[window_size];
    std::size_t count = 0;
    const bool every_line = r.heads.every_line || !c.has_first || n < comment_offset + 8;
    // A line whose message part begins with "[" may be keyed.
    const bool keyed_lines = c.keyed_lines;
    std::size_t next_odd = maps.any_odd ? next_bit(maps.odd, 0, n) : n;
    // A line whose line feed is at or after `stop` is noted without a
    // glance: every line, the first with an odd byte (which is never a line
    // feed itself), and the lines near the window's end, so that a glance
    // at a head (which may read into the next line when a line is short)
    // never reads past the window.
    const std::size_t glance_end = n - 8 - comment_offset;  // n >= 26 unless every_line
    std::size_t stop = every_line ? 0 : std::min(next_odd, glance_end);
    std::size_t s = 0;  // where the next line begins
    const std::size_t words = (n + 63) / 64;
    std::size_t w = 0;
    while (w < words) {
        // The words wholly before `stop`, whose lines need only the glance
        // as long as none of them is as long as a piece. A line that long
        // spans a word without a line feed: at such a word the test is made
        // for the next one, and the slow loop below takes over.
        const std::size_t fast_end = std::min(words, stop / 64);
        w = keyed_lines ? glance_words<true>(p, maps.lf, w, fast_end, r.heads, s, noted, count)
                        : glance_words<false>(p, maps.lf, w, fast_end, r.heads, s, noted, count);
        // Every line tested: the words from `stop` on, and those after a run
        // without line feeds up to the first word with one.
        bool lf_seen = false;
        for (; w < words && (!lf_seen || w >= stop / 64); ++w) {
            std::uint64_t bits = maps.lf[w];
            lf_seen = lf_seen || bits != 0;
            for (; bits != 0; bits &= bits - 1) {
                const std::size_t e = 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
                noted[count] = static_cast<std::uint32_t>(s | e << 16);
                if (e >= stop || e - s >= max_line_chars) {
                    if (next_odd < e) {
                        noted[count] |= odd_line;
                        next_odd = next_bit(maps.odd, e + 1, n);
                        if (!every_line) stop = std::min(next_odd, glance_end);
                    }
                    ++count;
                } else {
                    count += keyed_lines
                                 ? glance_at<true>(p + s, r.heads.multiplier, r.heads.lists)
                                 : glance_at<false>(p + s, r.heads.multiplier, r.heads.lists);
                }
                s = e + 1;
            }
        }
    }
    const std::size_t lines_end = s;

    // Then the noted lines, in order.
    std::size_t region = 0;  // where the current run of fast lines began
    for (std::size_t i = 0; i < count; ++i) {
        s = noted[i] & 0xFFFF;
        const std::size_t e = (noted[i] & ~odd_line) >> 16;
        const std::size_t raw = e - s + 1;
        // The byte before the line feed, or the line feed itself when the
        // line is no more than that; read without a branch on the line.
        const bool cr = p[e - (e > s ? 1 : 0)] == '\r';
        const std::size_t length = raw - (cr ? 1 : 0);
        if ((noted[i] & odd_line) != 0 || length > max_line_chars) {
            // Bytes the fast path does not read, or a line of several pieces.
            take_last_stamped(c, p, region, s, base);
            c.offset = c.piece_offset = base + static_cast<std::int64_t>(s);
            feed_bytes(c, p + s, raw);
            if (c.text_ended || c.keyed) return n;
            region = e + 1;
            continue;
        }
        if (!c.has_first || r.heads.every_line) {
            take_line(c, fast_line_text(c, p + s, length, cr), length,
                      base + static_cast<std::int64_t>(s));
            if (c.keyed) return n;
        } else if (keyed_lines && length > comment_offset && p[s + comment_offset] == '[') {
            // Maybe keyed: a restart needs the stamped line before it (in
            // a log of keyed lines the one before is mostly taken already).
            if (region < s) take_last_stamped(c, p, region, s, base);
            take_line(c, fast_line_text(c, p + s, length, cr), length,
                      base + static_cast<std::int64_t>(s));
            if (c.keyed) return n;
            region = e + 1;
        } else if (length >= head_line_chars) {
            // The line is not the chunk's last stamped one unless
            // take_last_stamped finds it so; only the state is its business.
            const std::uint8_t lists =
                lists_of_head(r.heads, fold_head(word_at(p + s + comment_offset)));
            if ((lists & lists_that_change(c)) != 0 && is_stamped(p + s, length)) {
                change_state(c, fast_line_text(c, p + s, length, cr), length, lists);
            }
        }
    }
    take_last_stamped(c, p, region, lines_end, base);
    c.offset = c.piece_offset = base + static_cast<std::int64_t>(lines_end);
    if (more && lines_end > 0) return lines_end;
    feed_bytes(c, p + lines_end, n - lines_end);
    return n;
}

}  // namespace

bool is_stamped(const char* text, std::size_t length) {
    if (length < 15 || text[11] != ':' || text[14] != ':') return false;
    const char* day = text + stamp_offset;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The common "03 Feb" without the general reader: two digits then a blank.
    if (digit(day[0]) && digit(day[1]) && !digit(day[2])) return day[0] != '0' || day[1] != '0';
    return read_number(std::string_view(day, length - stamp_offset)) > 0;
}

void take_stamp(const char* text, std::size_t length, char (&field)[stamp_field_size]) {
    if (length >= stamp_offset + stamp_field_size) {  // offsets 2..17 lie in the line
#if defined(__SSE2__)
        // All 16 bytes at once: A-Z moved by 0x3F land on -128..-103 as
        // signed bytes, and no other byte does; those gain bit 0x20.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + stamp_offset));
        const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x3F)),
                                             _mm_set1_epi8(static_cast<char>(-128 + 26)));
        // The field's NUL goes in with the same store: a byte stored on its
        // own behind it would keep the next reads of the field's words
        // waiting until both stores are done.
        const __m128i lowered = _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(field),
                         _mm_and_si128(lowered, _mm_set_epi64x(0x00FFFFFFFFFFFFFFLL, -1)));
#else
        std::uint64_t words[2];
        std::memcpy(words, text + stamp_offset, stamp_field_size);
        words[0] = lower_word(words[0]);
        words[1] = lower_word(words[1]);
        std::memcpy(field, words, stamp_field_size);
        field[stamp_chars] = '\0';
#endif
        return;
    }
    std::memset(field, 0, stamp_field_size);
    if (length > stamp_offset) {
        std::memcpy(field, text + stamp_offset, std::min(stamp_chars, length - stamp_offset));
    }
    lower_case(field, stamp_chars);
}

void begin_chunk(chunk_scans& c, const scan_rules& rules, std::int64_t offset, bool known,
                 std::int32_t online, const char (&start)[stamp_field_size],
                 const char (&last)[stamp_field_size]) {
    c = chunk_scans{};
    c.rules = &rules;
    c.keyed_lines = rules.keyed != nullptr && has_keyed_strings(*rules.keyed);
    if (c.keyed_lines) {
        for (const string_lists* list :
             {&rules.keyed->starts, &rules.keyed->ends, &rules.keyed->restarts}) {
            for (const strings& node : list->nodes) {
                if (node.string.empty()) {
                    std::fill(c.keyed_firsts, c.keyed_firsts + 256, true);
                } else {
                    c.keyed_firsts[static_cast<unsigned char>(node.string[0])] = true;
                }
            }
        }
    }
    c.known = known;
    if (known) {
        c.online = c.carried = online;
        std::memcpy(c.start, start, stamp_field_size);
        std::memcpy(c.stored_last, last, stamp_field_size);
        c.stored_last_secs = stamp_to_secs(stamp_text(c.stored_last), rules.year);
        c.stored_start_secs = stamp_to_secs(stamp_text(c.start), rules.year);
    }
    c.offset = c.piece_offset = offset;
}

void scan_bytes(chunk_scans& c, const char* bytes, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !c.text_ended && !c.keyed) {
        if (c.piece_offset < c.offset) {
            // A piece is under way: byte by byte until it ends.
            feed_bytes(c, bytes + i, 1);
            if (!c.text_ended) ++i;
            continue;
        }
        const std::size_t m = std::min(n - i, window_size);
        i += scan_window(c, bytes + i, m, i + m < n);
    }
}

namespace {

// The state `next` ends in, taken over by `c`: the sessions open and, when a
// busy stretch began in `next`, its start.
void take_state(chunk_scans& c, const chunk_scans& next) {
    c.online = next.online;
    c.plain = next.plain;
    c.carried = next.carried;
    c.keys = next.keys;
    std::copy(next.key, next.key + next.keys, c.key);
    c.keys_low = next.keys_low;
    c.keys_high = next.keys_high;
    if (next.started) {
        std::memcpy(c.start, next.start, stamp_field_size);
        c.started = true;
    }
}

// The summary of `next` added to that of `c`, which it follows: the columns
// and sessions, the bounds and last line, and where the scan stands.
void append_summary(chunk_scans& c, const chunk_scans& next) {
    for (int k = 0; k < day_columns; ++k) c.uses[k] = add_wrapping(c.uses[k], next.uses[k]);
    c.sessions += next.sessions;
    if (!c.has_first && next.has_first) {
        std::memcpy(c.first, next.first, stamp_field_size);
        c.has_first = true;
    }
    if (next.has_last_bound) {
        std::memcpy(c.last_bound, next.last_bound, stamp_field_size);
        c.has_last_bound = true;
    }
    if (next.has_last) {
        std::memcpy(c.last, next.last, stamp_field_size);
        c.lastpos = next.lastpos;
        c.has_last = true;
    }
    c.text_ended = next.text_ended;
    c.failed = c.failed || next.failed;
    c.offset = next.offset;
    c.piece_offset = next.piece_offset;
    c.piece_length = next.piece_length;
    std::memcpy(c.piece, next.piece, next.piece_length);
}

bool same_field(const char (&a)[stamp_field_size], const char (&b)[stamp_field_size]) {
    return std::memcmp(a, b, stamp_field_size) == 0;
}

}  // namespace

bool append_chunk(chunk_scans& c, const chunk_scans& next) {
    // With keys open at its start the plain end lines of `next` may not end
    // the busy stretch; a keyed line of it needs the state before it.
    if (next.keyed || c.keys != 0) return false;
    // Without an open session the noted start line opens one, as it would
    // have in a scan that knew the state.
    if (c.online == 0 && next.has_opening) {
        c.plain = true;
        c.online = 1;
        c.started = true;
        std::memcpy(c.start, next.opening, stamp_field_size);
    }
    if (next.has_end) {
        // Only the plain key and carried sessions were open at its start.
        if (c.online != 0) close_session(c, c.start, next.end_stamp, nullptr, 0);
        take_state(c, next);
    }
    append_summary(c, next);
    return true;
}

void empty_summary(chunk_scans& c) {
    c.started = false;
    c.has_first = false;
    c.has_last_bound = false;
    c.sessions = 0;
    std::fill(std::begin(c.uses), std::end(c.uses), 0);
}

bool same_state(const chunk_scans& c, const chunk_scans& guess) {
    // Only a known state with a stamped line before it is compared: the
    // stamp of the line before a keyed one is then the last, not a stored
    // one.
    if (!c.known || !guess.known || c.keyed || guess.keyed || !c.has_last || !guess.has_last) {
        return false;
    }
    if (c.text_ended || guess.text_ended || c.failed || guess.failed) return false;
    if (c.offset != guess.offset || c.piece_offset != c.offset ||
        guess.piece_offset != guess.offset) {
        return false;
    }
    if (c.online != guess.online || c.plain != guess.plain || c.carried != guess.carried ||
        c.keys != guess.keys || c.lastpos != guess.lastpos || !same_field(c.last, guess.last)) {
        return false;
    }
    // While no session is open, the start is not read before a session
    // opens and sets it.
    if (c.online != 0 && !same_field(c.start, guess.start)) return false;
    // The stored last stamp and the values of both stored stamps are read
    // while sessions are carried (a guess carries none).
    if (c.carried != 0 && (!same_field(c.stored_last, guess.stored_last) ||
                           c.stored_last_secs != guess.stored_last_secs ||
                           c.stored_start_secs != guess.stored_start_secs)) {
        return false;
    }
    for (std::uint32_t u = 0; u < c.keys; ++u) {
        if (c.key[u].key != guess.key[u].key || c.key[u].last_secs != guess.key[u].last_secs ||
            !same_field(c.key[u].last, guess.key[u].last)) {
            return false;
        }
    }
    return true;
}

void append_guessed_chunk(chunk_scans& c, const chunk_scans& next) {
    take_state(c, next);
    append_summary(c, next);
}

}  // namespace kirvo
