#include "graph/log_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "records/ascii.h"
#include "records/stamps.h"

namespace kirvo {
namespace {

// The message part of a stamped line begins here; the stamp is at 2..16.
constexpr std::size_t comment_offset = 18;
constexpr std::size_t stamp_offset = 2;
constexpr std::size_t stamp_chars = stamp_field_size - 1;

// A line takes part in the scan when it has at least 15 characters, a day
// number above 0 at offset 2, and ":" at offsets 11 and 14.
bool is_stamped(const lines& line) {
    if (line.length < 15 || line.text[11] != ':' || line.text[14] != ':') return false;
    const char* day = line.text + stamp_offset;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The common "03 Feb" without the general reader: two digits then a blank.
    if (digit(day[0]) && digit(day[1]) && !digit(day[2])) return day[0] != '0' || day[1] != '0';
    return read_number(std::string_view(day, line.length - stamp_offset)) > 0;
}

void lower_case(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) text[i] = lower_ascii(text[i]);
}

// The up to 15 characters from offset 2 of the line, lower-cased and
// NUL-padded to 16 bytes.
void take_stamp(const lines& line, char (&field)[stamp_field_size]) {
    if (line.length >= stamp_offset + stamp_field_size) {  // offsets 2..17 lie in the line
        std::uint64_t words[2];
        std::memcpy(words, line.text + stamp_offset, stamp_field_size);
        words[0] = lower_word(words[0]);
        words[1] = lower_word(words[1]);
        std::memcpy(field, words, stamp_field_size);
        field[stamp_chars] = '\0';
        return;
    }
    std::memset(field, 0, stamp_field_size);
    if (line.length > stamp_offset) {
        std::memcpy(field, line.text + stamp_offset,
                    std::min(stamp_chars, line.length - stamp_offset));
    }
    lower_case(field, stamp_chars);
}

// Prints a line as the scan holds it: lower-cased, with its own line feed.
void print_line(const lines& line, std::FILE* out) {
    lower_case(line.text, line.length);
    std::fwrite(line.text, 1, line.length, out);
}

bool same_stamp(const lines& line, std::string_view last) {
    char stamp[stamp_field_size];
    take_stamp(line, stamp);
    return equal_ignoring_case(field_text(stamp), last);
}

struct scan_states {
    const settings& s;
    std::int32_t now;  // the clock's reading as a seconds value
    const string_lists& start_strings;
    const string_lists& end_strings;
    histories& h;
    std::FILE* out;
};

// Scans the lines of one log from where it stands; `increment` and `first`
// carry the session state and the start of the observed period.
void scan_lines(scan_states& st, line_readers& log, increments& increment,
                char (&first)[stamp_field_size]) {
    const settings& s = st.s;
    std::int32_t vloop = -1;
    lines line;
    while (read_line(log, line)) {
        if (!is_stamped(line)) continue;
        // Matching folds the case itself, so of the line only the stamp is
        // lower-cased here (and a line that is printed, when it is printed).
        take_stamp(line, increment.last);
        // Below 4 GiB: a larger log is refused before its scan begins.
        increment.lastpos = static_cast<std::uint32_t>(line.offset);
        if (first[0] == '\0') std::memcpy(first, increment.last, stamp_field_size);

        const std::string_view message =
            line.length > comment_offset
                ? std::string_view(line.text + comment_offset, line.length - comment_offset)
                : std::string_view();

        if (increment.online != 0 && matches(st.end_strings, message)) {
            std::int32_t starts = 0;
            std::int32_t ends = 0;
            stamps_to_columns(s.ages, field_text(increment.start), field_text(increment.last),
                              s.datep.da_year, st.now, starts, ends, st.h.uses);
            if (s.volume == -1) {
                print_line(line, st.out);
                std::fprintf(st.out, "---------------------->elapsed: %ld seconds\n",
                             static_cast<long>(ends) - starts);
            } else if (s.volume > 0) {
                vloop = (vloop + 1) % s.volume;
                if (vloop == 0) std::fputc('.', st.out);
            }
            increment.online = 0;
        }
        if (increment.online == 0 && matches(st.start_strings, message)) {
            std::memcpy(increment.start, increment.last, stamp_field_size);
            increment.online = 1;
            if (s.volume == -1) print_line(line, st.out);
        }
    }
}

// Adds the log's observed period, from `first` to the open session's start or
// else to the last stamp read, to h.totals, h.firsts and h.lasts.
void count_period(scan_states& st, const increments& increment,
                  const char (&first)[stamp_field_size]) {
    const settings& s = st.s;
    std::int32_t starts = 0;
    std::int32_t ends = 0;
    if (first[0] != '\0') {
        const std::string_view end =
            increment.online != 0 ? field_text(increment.start) : field_text(increment.last);
        stamps_to_columns(s.ages, field_text(first), end, s.datep.da_year, st.now, starts, ends,
                          st.h.totals);
        if (starts != 0 || ends != 0) {
            if (st.h.firsts == 0 || starts < st.h.firsts) st.h.firsts = starts;
            if (st.h.lasts == 0 || ends > st.h.lasts) st.h.lasts = ends;
        }
    }
    if (s.volume == -1) {
        std::fprintf(st.out, "======================>total: %ld seconds\n",
                     static_cast<long>(ends) - starts);
    }
}

}  // namespace

void resume_log(line_readers& log, std::int64_t size, const increments& increment) {
    const auto lastpos = static_cast<std::uint32_t>(increment.lastpos);
    if (size < lastpos) return;
    seek_line_reader(log, lastpos);
    lines line;
    const bool got = read_line(log, line);
    const std::string_view last = field_text(increment.last);
    // No stored stamp: a converted record, which resumes behind the line at
    // lastpos unchecked, or one of a log in which no stamped line was read
    // yet. At offset 0 it is the latter, or could be: the first line is read
    // again rather than lost.
    if (last.empty()) {
        if (lastpos == 0) seek_line_reader(log, 0);
        return;
    }
    if (!got || !same_stamp(line, last)) seek_line_reader(log, 0);
}

scan_results scan_logs(const settings& s, const string_lists& start_strings,
                       const string_lists& end_strings, increments_files* inc, histories& h,
                       const streams& io) {
    scan_states st{s, date_to_secs(s.datep, s.timep), start_strings, end_strings, h, io.out};
    for (int curlog = 0; curlog < s.logs; ++curlog) {
        const char* name = s.logfile[curlog];
        line_readers log;
        if (!open_line_reader(log, name, line_ends::whole_lines)) {
            return {file_status::cannot_open, curlog};
        }
        const std::int64_t size = line_reader_size(log);
        if (size < 0 || (inc != nullptr && size > max_log_size)) {
            close_line_reader(log);
            return {size < 0 ? file_status::cannot_read : file_status::too_large, curlog};
        }
        std::fprintf(io.out, "Processing %s ", name);

        increments increment;
        char first[stamp_field_size] = {};
        lookups at;
        if (inc != nullptr) {
            at = lookup_increments(*inc, name, increment);
            if (at.found) {
                resume_log(log, size, increment);
                if (increment.online != 0) {
                    const std::string_view start = field_text(increment.start);
                    std::memcpy(first, start.data(), start.size());
                }
            }
        }

        scan_lines(st, log, increment, first);
        std::fputc('\n', io.out);
        const bool failed = log.failed;
        close_line_reader(log);
        // A failed read leaves the text unknown from there on: nothing of this
        // log may be stored, or its lines would never be counted.
        if (failed) return {file_status::cannot_read, curlog};
        if (inc != nullptr) write_back_increments(*inc, at, increment, name);
        count_period(st, increment, first);
    }
    return {};
}

}  // namespace kirvo
