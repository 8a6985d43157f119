/*
 * Models the scan of a stretch of one log as a state held in chunk_scans. model_begin_chunk sets
 * that state and has to come first; model_scan_bytes can then take the bytes in portions of any
 * size, since an unfinished piece waits in the state. Finished pieces with a stamp move the last
 * stamp and the observed bounds, then go to the keyed or the plain rules, which open and close
 * sessions and add busy seconds. A busy stretch runs from a session opened while idle until none
 * is open. same_summaries compares the states of two such scans.
 */
#include "scan/scan_model.h"

#include <cstring>
#include <string>

#include "records/stamps.h"

namespace kirvo {
namespace {

using field = char[stamp_field_size];

char lowered(char b) {
    return b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b;
}

// The text of a stamp field: up to its first NUL, at most 15 characters.
std::string field_string(const field& f) {
    std::string s;
    for (std::size_t i = 0; i < stamp_field_size - 1 && f[i] != '\0'; ++i) s += f[i];
    return s;
}

// A stamped line: 15 characters or more, ":" at 11 and 14, and a day above
// 0 at offset 2 read as atoi reads it (blanks, a sign, digits).
bool stamped(const std::string& line) {
    if (line.size() < 15 || line[11] != ':' || line[14] != ':') return false;
    std::size_t i = 2;
    while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    // The colon at offset 11 ends the number, so at most nine digits are read, from offsets 2 to
    // 10, and the sum cannot overflow. Text such as "xx" leaves the day at 0.
    std::int64_t day = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') day = 10 * day + (line[i++] - '0');
    return !negative && day > 0;
}

// Characters 2..16 of a line (fewer when it is shorter), lower-cased.
void stamp_of(const std::string& line, field& f) {
    // Zeroed first so that a short stamp ends in NUL and fields with the same text agree in all
    // their bytes, which same_field relies on.
    std::memset(f, 0, stamp_field_size);
    for (std::size_t i = 2; i < line.size() && i < 17; ++i) f[i - 2] = lowered(line[i]);
}

// Whether a string of `list` begins `text`, letters A-Z taken as a-z.
bool begins_with_one_of(const string_lists* list, const std::string& text) {
    if (list == nullptr) return false;
    for (const strings& node : list->nodes) {
        if (node.string.size() > text.size()) continue;
        std::size_t i = 0;
        while (i < node.string.size() && lowered(text[i]) == node.string[i]) ++i;
        if (i == node.string.size()) return true;
    }
    return false;
}

// "[", 1 to 10 digits, "] " at offset 18: the key and the text behind it.
bool read_key(const std::string& line, std::uint64_t& key, std::string& rest) {
    if (line.size() < 19 || line[18] != '[') return false;
    std::size_t i = 19;
    std::string digits;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') digits += line[i++];
    if (digits.empty() || digits.size() > 10) return false;
    if (i + 1 >= line.size() || line[i] != ']' || line[i + 1] != ' ') return false;
    key = std::stoull(digits);
    rest = line.substr(i + 2);
    return true;
}

void copy_field(field& to, const field& from) {
    std::memcpy(to, from, stamp_field_size);
}

// Counts the pair from `from` to `to` as the scan counts a session.
void count_pair(chunk_scans& c, const field& from, const field& to, const std::string& line) {
    const scan_rules& r = *c.rules;
    std::int32_t starts = 0;
    std::int32_t ends = 0;
    stamps_to_columns(r.ages, field_string(from), field_string(to), r.year, r.now, starts, ends,
                      c.uses);
    c.sessions += 1;
    if (r.volume == -1 && r.out != nullptr) {
        std::string shown;
        for (const char b : line) shown += lowered(b);
        std::fputs(shown.c_str(), r.out);
        std::fprintf(r.out, "---------------------->elapsed: %ld seconds\n",
                     static_cast<long>(ends) - starts);
    }
}

void print_opening(const chunk_scans& c, const std::string& line) {
    if (c.rules->volume != -1 || c.rules->out == nullptr) return;
    std::string shown;
    for (const char b : line) shown += lowered(b);
    std::fputs(shown.c_str(), c.rules->out);
}

// The sessions open: with only carried ones the value stored, else the
// count of each kind, a carried value below 0 counting one.
std::int32_t total_open(const chunk_scans& c) {
    if (!c.plain && c.keys == 0) return c.carried;
    // Summed in 64 bits because a carried value near the top of 32 bits plus the others could
    // overflow. A plain session, two keys and 3 carried give 6; with -1 carried they give 4.
    std::int64_t n = c.keys;
    if (c.plain) n += 1;
    if (c.carried > 0) n += c.carried;
    if (c.carried < 0) n += 1;
    return n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
}

// Seconds from a stamp to the line stamp `now_text`, both read in the
// run's year, the stamp in the year before when it lies 90 days or more
// after the line; 0 when either does not convert.
std::int64_t elapsed(const field& since, const std::string& now_text, std::int32_t year) {
    const std::int64_t now = stamp_to_secs(now_text, year);
    std::int64_t then = stamp_to_secs(field_string(since), year);
    if (now == -1 || then == -1) return 0;
    // For a line stamped "01 jan 00:20:00" the stamp "31 dec 23:50:00" lies nearly a year ahead,
    // so it is read in the year before and the result is 1800. A stamp less than 90 days ahead
    // gives a negative number, which the callers take as not lost.
    if (then - now >= 90 * 86400) then = stamp_to_secs(field_string(since), year - 1);
    if (then == -1) return 0;
    return now - then;
}

void plain_line(chunk_scans& c, const std::string& line, const field& stamp) {
    const scan_rules& r = *c.rules;
    const std::string message = line.size() > 18 ? line.substr(18) : "";
    const bool is_end = begins_with_one_of(r.end_strings, message);
    const bool is_start = begins_with_one_of(r.start_strings, message);
    // Until the first end line it is not known whether a session was open when the chunk began, so
    // nothing is counted. Only the first start line is kept, as later ones would not open another
    // session.
    if (!c.known) {
        if (!is_end) {
            if (is_start && !c.has_opening) {
                copy_field(c.opening, stamp);
                c.has_opening = true;
            }
            return;
        }
        // The end is stored rather than counted, as its session may have started before the chunk.
        // From here on the state is known and idle, and the start test below still applies to this
        // same line.
        copy_field(c.end_stamp, stamp);
        c.has_end = true;
        c.known = true;
        c.online = 0;
    } else if ((c.plain || c.carried != 0) && is_end) {
        c.plain = false;
        c.carried = 0;
        c.online = total_open(c);
        if (c.online == 0) count_pair(c, c.start, stamp, line);
    }
    // This comes after the end test, so a line that matches both lists closes the old session and
    // opens a new one at its own stamp.
    if (!c.plain && c.carried == 0 && is_start) {
        const bool was_idle = c.online == 0;
        c.plain = true;
        c.online = total_open(c);
        if (was_idle) {
            copy_field(c.start, stamp);
            c.started = true;
            print_opening(c, line);
        }
    }
}

void keyed_line(chunk_scans& c, const std::string& line, const field& stamp, std::uint64_t key,
                const std::string& rest, const field& before) {
    // Keyed rules need to know what was open when the chunk began. Without that the chunk gives
    // up, and the flag makes model_scan_bytes stop.
    if (!c.known) {
        c.keyed = true;
        return;
    }
    const scan_rules& r = *c.rules;
    const std::string now_text = field_string(stamp);
    const std::int32_t now_secs = stamp_to_secs(now_text, r.year);

    // Sessions that lost their end lines close at their last stamps; the
    // busy stretch, if they were all, at the latest of those.
    if (c.keys > 0 || c.carried != 0) {
        const bool was_busy = c.online != 0;
        bool any = false;
        std::int64_t shortest = 0;
        field closed_at = {};
        std::uint32_t u = 0;
        // Removing a key moves the next one into slot u, so u advances only past a key that stays,
        // and the order is kept. The smallest gap marks the latest stamp: of two keys silent for
        // 50000 and 45000 seconds, the second gives closed_at.
        while (u < c.keys) {
            const std::int64_t gone = elapsed(c.key[u].last, now_text, r.year);
            if (gone >= lost_end_seconds) {
                if (!any || gone < shortest) {
                    shortest = gone;
                    copy_field(closed_at, c.key[u].last);
                }
                any = true;
                for (std::uint32_t v = u; v + 1 < c.keys; ++v) c.key[v] = c.key[v + 1];
                c.keys -= 1;
            } else {
                u += 1;
            }
        }
        if (c.carried != 0) {
            // Lost when the stored last stamp, or the start of the busy
            // stretch they belong to, lies 12 hours back; closed at the former.
            const std::int64_t gone = elapsed(c.stored_last, now_text, r.year);
            if (gone >= lost_end_seconds ||
                elapsed(c.start, now_text, r.year) >= lost_end_seconds) {
                if (!any || gone < shortest) copy_field(closed_at, c.stored_last);
                c.carried = 0;
            }
        }
        c.online = total_open(c);
        // The count can only have dropped to 0 by a removal above, so closed_at is set here. An
        // open plain session keeps the stretch going.
        if (was_busy && c.online == 0) count_pair(c, c.start, closed_at, line);
    }

    if (begins_with_one_of(&r.keyed->restarts, rest)) {
        // A restart drops open sessions of every kind. The stretch ends at the stamp before this
        // line, so the time up to the restart does not count as busy. The line still goes through
        // the end and start tests below.
        const bool was_busy = c.online != 0;
        c.keys = 0;
        c.carried = 0;
        c.plain = false;
        c.online = 0;
        if (was_busy) count_pair(c, c.start, before, line);
    }

    const auto index_of_key = [&]() -> std::int64_t {
        for (std::uint32_t u = 0; u < c.keys; ++u) {
            if (c.key[u].key == key) return u;
        }
        return -1;
    };
    bool closed_here = false;
    if (begins_with_one_of(&r.keyed->ends, rest)) {
        const bool was_busy = c.online != 0;
        // The end line of a key that is not open here is taken for one of the carried sessions,
        // whose keys are not stored. A carried value below 0 counts as one session and is cleared
        // at once. With none carried, nothing closes.
        const std::int64_t i = index_of_key();
        if (i >= 0) {
            for (std::uint32_t v = static_cast<std::uint32_t>(i); v + 1 < c.keys; ++v) {
                c.key[v] = c.key[v + 1];
            }
            c.keys -= 1;
        } else if (c.carried > 1) {
            c.carried -= 1;
        } else if (c.carried != 0) {
            c.carried = 0;
        }
        closed_here = true;
        c.online = total_open(c);
        if (was_busy && c.online == 0) count_pair(c, c.start, stamp, line);
    }
    const bool open_now = !closed_here && index_of_key() >= 0;
    if (!open_now && c.keys < max_open_keys && begins_with_one_of(&r.keyed->starts, rest)) {
        const bool was_idle = c.online == 0;
        c.key[c.keys] = open_keys{};
        c.key[c.keys].key = key;
        c.keys += 1;
        c.online = total_open(c);
        if (was_idle) {
            copy_field(c.start, stamp);
            c.started = true;
            print_opening(c, line);
        }
    }
    // Any line of an open key, not just its start, renews the stamp that the lost-session test
    // measures from. The renewal comes last, so a line behind a gap of 12 hours has already closed
    // the old session.
    const std::int64_t i = index_of_key();
    if (i >= 0) {
        copy_field(c.key[i].last, stamp);
        c.key[i].last_secs = now_secs;
    }
}

// A stamp (lower-cased) that can bound an observed period: one of the
// twelve month names at 3..5, and a seconds value in `year`.
bool bounds_period(const field& stamp, std::int32_t year) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string text = field_string(stamp);
    if (text.size() < 6) return false;
    bool named = false;
    for (const char* m : months) named = named || text.compare(3, 3, m) == 0;
    return named && stamp_to_secs(text, year) != -1;
}

// One whole line (or piece) as read, which began at file offset `at`.
void model_line(chunk_scans& c, const std::string& line, std::int64_t at) {
    if (!stamped(line)) return;
    field stamp;
    stamp_of(line, stamp);
    // This is where a restart ends the busy stretch, so it must be taken before c.last is
    // overwritten. For the first stamped line of a chunk it comes from the stored state.
    field before;
    if (c.has_last) {
        copy_field(before, c.last);
    } else if (c.stored_last[0] != '\0') {
        copy_field(before, c.stored_last);
    } else {
        copy_field(before, c.start);
    }
    copy_field(c.last, stamp);
    c.lastpos = static_cast<std::uint32_t>(at);
    c.has_last = true;
    if (bounds_period(stamp, c.rules->year)) {
        copy_field(c.last_bound, stamp);
        c.has_last_bound = true;
        if (!c.has_first) {
            copy_field(c.first, stamp);
            c.has_first = true;
        }
    }
    std::uint64_t key = 0;
    std::string rest;
    // A line whose key does not parse is judged by the plain strings, and so are all lines when
    // there are no keyed strings.
    if (c.keyed_lines && read_key(line, key, rest)) {
        keyed_line(c, line, stamp, key, rest, before);
    } else {
        plain_line(c, line, stamp);
    }
}

bool same_field(const field& a, const field& b) {
    return std::memcmp(a, b, stamp_field_size) == 0;
}

}  // namespace

void model_begin_chunk(chunk_scans& c, const scan_rules& rules, std::int64_t offset, bool known,
                       std::int32_t online, const char (&start)[stamp_field_size],
                       const char (&last)[stamp_field_size]) {
    // Only the address of the rules is kept, so they must outlive the scan of the chunk.
    c = chunk_scans{};
    c.rules = &rules;
    const keyed_string_lists* k = rules.keyed;
    c.keyed_lines = k != nullptr &&
                    (k->starts.nodes.size() + k->ends.nodes.size() + k->restarts.nodes.size()) > 0;
    c.known = known;
    if (known) {
        c.online = online;
        c.carried = online;
        copy_field(c.start, start);
        copy_field(c.stored_last, last);
        c.stored_last_secs = stamp_to_secs(field_string(last), rules.year);
        c.stored_start_secs = stamp_to_secs(field_string(start), rules.year);
    }
    c.offset = offset;
    c.piece_offset = offset;
}

void model_scan_bytes(chunk_scans& c, std::string_view bytes) {
    for (const char b : bytes) {
        if (c.text_ended || c.keyed) return;
        if (b == 0x1A) {
            c.text_ended = true;
            return;
        }
        // Dropped bytes count in the offset but not in the piece: "+ 03 Feb 10:00:00 BINK x" with
        // CR and LF stores 25 characters and puts the next piece at offset 26. NUL bytes ahead of
        // a line belong to it, so its offset is that of the first NUL.
        c.offset += 1;
        if (b == '\r' || b == '\0') continue;
        c.piece[c.piece_length] = b;
        c.piece_length += 1;
        // A longer line is cut at 511 characters and its rest is judged as a line of its own. A
        // shorter last line without a newline stays in the piece, not yet judged.
        if (b == '\n' || c.piece_length == 511) {
            model_line(c, std::string(c.piece, c.piece_length), c.piece_offset);
            c.piece_length = 0;
            c.piece_offset = c.offset;
        }
    }
}

bool same_summaries(const chunk_scans& a, const chunk_scans& b) {
    if (a.keyed || b.keyed) return a.keyed == b.keyed;
    bool same =
        a.known == b.known && a.online == b.online && a.plain == b.plain &&
        a.carried == b.carried && a.keys == b.keys && same_field(a.start, b.start) &&
        a.started == b.started && a.has_first == b.has_first && same_field(a.first, b.first) &&
        a.has_last_bound == b.has_last_bound && same_field(a.last_bound, b.last_bound) &&
        a.has_last == b.has_last && same_field(a.last, b.last) && a.lastpos == b.lastpos &&
        a.has_end == b.has_end && same_field(a.end_stamp, b.end_stamp) &&
        a.has_opening == b.has_opening && same_field(a.opening, b.opening) &&
        a.sessions == b.sessions && std::memcmp(a.uses, b.uses, sizeof a.uses) == 0 &&
        a.text_ended == b.text_ended && a.offset == b.offset && a.piece_offset == b.piece_offset &&
        a.piece_length == b.piece_length && std::memcmp(a.piece, b.piece, a.piece_length) == 0;
    // Slots beyond the count may hold leftovers of removed sessions, so they are not compared. The
    // same keys in another order count as different.
    for (std::uint32_t u = 0; same && u < a.keys; ++u) {
        same = a.key[u].key == b.key[u].key && same_field(a.key[u].last, b.key[u].last) &&
               a.key[u].last_secs == b.key[u].last_secs;
    }
    return same;
}

}  // namespace kirvo
