/*
 * Turns the bytes of a history or increments file into text, CSV or JSON lines, and guesses from a
 * file's first bytes which kind it is. view_records takes whole records from the front of each
 * piece and returns how many bytes it used; the caller hands the unused rest in again, with more
 * bytes behind it. The view object carries the offset, record count, sums and any reason to stop
 * from one piece to the next. With columns asked for, the lines come from finish_view, after the
 * last piece.
 */
#include "view/record_view.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "records/histories.h"
#include "records/stamps.h"

namespace kirvo {

namespace {

// The attribute lets the compiler check the arguments of every call against its pattern.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The formatted text whole, however long: a line that holds a log name of
// thousands of bytes is never cut short and never loses its line end.
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    // The first vsnprintf uses up `args`, so the second pass for a long text needs its own copy,
    // made beforehand.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    std::string out;
    // The result leaves out the closing NUL: 511 bytes still fit in the buffer, while 512 means
    // the text was cut.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof text) {
        out.assign(text, static_cast<std::size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        // The one byte more is for the NUL that vsnprintf writes, which lands on the string's own
        // terminator.
        std::vsnprintf(out.data(), out.size() + 1, pattern, again);
    }
    va_end(again);
    return out;
}

// Works for signed and unsigned char alike: a byte from 0x80 up is either negative or too large.
bool is_printable_ascii(char c) {
    return c >= 0x20 && c < 0x7F;
}

// A stamp field as kirvop writes it: all NUL, or printable text padded with
// NULs to its end.
bool is_stamp_field(const char (&field)[stamp_field_size]) {
    std::size_t n = 0;
    while (n < stamp_field_size && field[n] != '\0') {
        if (!is_printable_ascii(field[n])) return false;
        ++n;
    }
    // Past the first NUL nothing but NULs may follow, so "abc", NUL, "x" is refused. A field
    // filled to its last byte with printable text has no NUL and passes.
    for (; n < stamp_field_size; ++n) {
        if (field[n] != '\0') return false;
    }
    return true;
}

// Bytes for a line of text: printable UTF-8 as it is, a backslash doubled,
// every other byte as \xNN, so no byte of a file reaches a terminal raw.
std::string text_field(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = printable_utf8_length(bytes, i);
        // Tested before the printable case, because a backslash is printable too. Doubling it
        // keeps a name that really contains \x41 apart from an escaped byte.
        if (bytes[i] == '\\') {
            out += "\\\\";
            i += 1;
        } else if (n == 0) {
            // The cast matters: a negative char would be widened and print as FFFFFFE9 instead of
            // E9.
            out += format("\\x%02X", static_cast<unsigned char>(bytes[i]));
            i += 1;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string text_or_dash(std::string_view bytes) {
    return bytes.empty() ? "-" : text_field(bytes);
}

// A share in percent with one decimal; empty when nothing was observed.
std::string share_text(std::int64_t uses, std::int64_t totals) {
    // Empty differs from "0.0", which means observed but never busy. Each format puts its own sign
    // for it: a dash, an empty field or null.
    if (totals == 0) return "";
    return format("%.1f", 100.0 * static_cast<double>(uses) / static_cast<double>(totals));
}

std::string json_number_or_null(const std::string& number) {
    return number.empty() ? "null" : number;
}

// Adds in 64 bits, because 72 columns of 32-bit values can exceed 32 bits.
std::int64_t sum_of(const std::int32_t (&columns)[day_columns]) {
    std::int64_t sum = 0;
    for (const std::int32_t c : columns) sum += c;
    return sum;
}

std::string history_line(const views& v, const histories& h) {
    // view_records raises the count only after the line is made, so the record at hand is one more
    // than v.records, and v.offset is still its first byte.
    const std::int64_t number = v.records + 1;
    const std::int64_t uses = sum_of(h.uses);
    const std::int64_t totals = sum_of(h.totals);
    const std::string share = share_text(uses, totals);
    switch (v.options.format) {
        case view_formats::text:
            // The c_str pointers belong to temporaries that live until the end of the whole
            // expression, and format returns its own string, so none outlives its text.
            return format("%6lld %10lld  %-19s  %-19s %12lld %12lld %7s\n",
                          static_cast<long long>(number), static_cast<long long>(v.offset),
                          secs_or_dash(h.firsts).c_str(), secs_or_dash(h.lasts).c_str(),
                          static_cast<long long>(uses), static_cast<long long>(totals),
                          share.empty() ? "-" : (share + "%").c_str());
        case view_formats::csv:
            // Each time is given twice, as a date and as raw seconds. A time of 0 leaves the date
            // field empty while the seconds field still shows 0.
            return format("%lld,%lld,%s,%s,%d,%d,%lld,%lld,%s\r\n", static_cast<long long>(number),
                          static_cast<long long>(v.offset),
                          h.firsts == 0 ? "" : secs_to_text(h.firsts).c_str(),
                          h.lasts == 0 ? "" : secs_to_text(h.lasts).c_str(), h.firsts, h.lasts,
                          static_cast<long long>(uses), static_cast<long long>(totals),
                          share.c_str());
        case view_formats::json:
            // json_string brings its own quotes, so the pattern has none around the times; a time
            // of 0 can then be a bare null.
            return format(
                "{\"record\":%lld,\"offset\":%lld,\"firsts\":%d,\"lasts\":%d,"
                "\"firsts_time\":%s,\"lasts_time\":%s,\"uses\":%lld,\"totals\":%lld,"
                "\"share\":%s}\n",
                static_cast<long long>(number), static_cast<long long>(v.offset), h.firsts, h.lasts,
                h.firsts == 0 ? "null" : json_string(secs_to_text(h.firsts)).c_str(),
                h.lasts == 0 ? "null" : json_string(secs_to_text(h.lasts)).c_str(),
                static_cast<long long>(uses), static_cast<long long>(totals),
                json_number_or_null(share).c_str());
    }
    return "";
}

std::string increments_line(const views& v, const increments_records& r) {
    const std::int64_t number = v.records + 1;
    const std::string_view last = field_text(r.header.last);
    const std::string_view start = field_text(r.header.start);
    const auto lastpos = static_cast<unsigned long long>(r.header.lastpos);
    switch (v.options.format) {
        case view_formats::text:
            // The name comes last because its length varies, so it cannot push other columns out
            // of line. Here online is only yes or no; CSV and JSON give the number.
            return format("%6lld %10lld %10llu  %-15s  %-4s  %-15s  %s\n",
                          static_cast<long long>(number), static_cast<long long>(v.offset), lastpos,
                          text_or_dash(last).c_str(), r.header.online != 0 ? "yes" : "no",
                          text_or_dash(start).c_str(), text_field(r.name).c_str());
        case view_formats::csv:
            return format("%lld,%lld,%s,%llu,%s,%d,%s\r\n", static_cast<long long>(number),
                          static_cast<long long>(v.offset), csv_field(r.name).c_str(), lastpos,
                          csv_field(last).c_str(), r.header.online, csv_field(start).c_str());
        case view_formats::json:
            return format(
                "{\"record\":%lld,\"offset\":%lld,\"name\":%s,\"lastpos\":%llu,\"last\":%s,"
                "\"online\":%d,\"start\":%s}\n",
                static_cast<long long>(number), static_cast<long long>(v.offset),
                json_string(r.name).c_str(), lastpos, json_string(last).c_str(), r.header.online,
                json_string(start).c_str());
    }
    return "";
}

std::string column_line(view_formats f, int k, std::int32_t uses, std::int32_t totals) {
    const int from = k * column_seconds;
    // The end is not wrapped at midnight: column 71 runs from 85,200 to 86,400 s and prints as
    // 23:40 to 24:00.
    const int to = from + column_seconds;
    const std::string share = share_text(uses, totals);
    switch (f) {
        case view_formats::text:
            return format("%6d  %02d:%02d-%02d:%02d %12d %12d %7s\n", k, from / 3600,
                          from / 60 % 60, to / 3600, to / 60 % 60, uses, totals,
                          share.empty() ? "-" : (share + "%").c_str());
        case view_formats::csv:
            return format("%d,%02d:%02d,%02d:%02d,%d,%d,%s\r\n", k, from / 3600, from / 60 % 60,
                          to / 3600, to / 60 % 60, uses, totals, share.c_str());
        case view_formats::json:
            return format(
                "{\"column\":%d,\"from\":\"%02d:%02d\",\"to\":\"%02d:%02d\",\"busy\":%d,"
                "\"observed\":%d,\"share\":%s}\n",
                k, from / 3600, from / 60 % 60, to / 3600, to / 60 % 60, uses, totals,
                json_number_or_null(share).c_str());
    }
    return "";
}

// Ends the view for good: the loop in view_records does not start again once this flag is set,
// whatever bytes come later.
void stop(views& v, std::string why) {
    v.stopped = true;
    v.why = std::move(why);
}

// One history record at the front of `piece`; false when the view stops
// or needs more bytes.
bool view_history_record(views& v, std::string_view piece, bool at_end, std::string& out) {
    // Too few bytes is an error only at the end of the file. Before that, false without a stop
    // asks for more, and an empty rest at the end is the normal finish.
    if (piece.size() < histories_size) {
        if (at_end && !piece.empty()) {
            stop(v, format("a piece of %zu bytes at the end is not a whole record of %zu bytes",
                           piece.size(), histories_size));
        }
        return false;
    }
    const histories h = decode_histories(reinterpret_cast<const std::uint8_t*>(piece.data()));
    // Checked before anything is added or written, so a bad record leaves no trace in the sums or
    // the output.
    std::string problem = history_record_problem(h);
    if (!problem.empty()) {
        stop(v, std::move(problem));
        return false;
    }
    if (v.options.summary) {
        // A summary goes ahead of the columns option. It writes no line here and only fills the
        // two sums of the window.
        add_to_window(v.window, h);
    } else if (!v.options.columns) {
        out += history_line(v, h);
    } else if (v.options.record == 0 || v.options.record == v.records + 1) {
        // Record 0 means every record. The count beside the sum lets finish_view notice that a
        // single record asked for by number never came.
        add_columns(v.sum, h);
        ++v.summed;
    }
    // A record that was passed over is true as well: its bytes are used up and it must count, or
    // the numbers of later records would shift.
    return true;
}

// One increments record at the front of `piece`; the size it takes, or 0
// when the view stops or needs more bytes.
std::size_t view_increments_record(views& v, std::string_view piece, bool at_end,
                                   std::string& out) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
    if (piece.size() < increments_size) {
        if (at_end && !piece.empty()) {
            stop(v, format("the header is cut short by the end of the file: %zu of %zu bytes",
                           piece.size(), increments_size));
        }
        return 0;
    }
    // The length is looked at before the name is read. A senseless value stops the view at once,
    // instead of making it wait for bytes that may never come.
    const std::int32_t slen = decode_increments(data).slen;
    if (slen < 0 || slen > max_name_bytes) {
        stop(v, format("slen %d lies outside 0..%d: not a record of an increments file", slen,
                       max_name_bytes));
        return 0;
    }
    increments_records r;
    if (!read_increments_record(data, piece.size(), r)) {
        // With slen in range, a failed read means that the name is not all there yet: an error at
        // the end of the file, otherwise a request for more.
        if (at_end) {
            stop(v, format("the name is cut short by the end of the file: %zu of %d bytes",
                           piece.size() - increments_size, slen));
        }
        return 0;
    }
    out += increments_line(v, r);
    return r.size;
}

}  // namespace

// A log's record holds the number of sessions open at its end: a few, or
// one more than the keys a mailer may have open for each run in which their
// end lines were lost.
constexpr std::int32_t max_guessed_online = 4096;

// Tries the kinds in order: increments with strict tests on its fields, then history, then
// display. `head` may be only the beginning of the file, so every test keeps to the bytes that are
// there.
file_guesses guess_file(std::string_view head, std::int64_t size) {
    const auto avail = static_cast<std::size_t>(
        std::min<std::int64_t>(size, static_cast<std::int64_t>(head.size())));
    increments_records r;
    if (read_increments_record(reinterpret_cast<const std::uint8_t*>(head.data()), avail, r)) {
        const std::int32_t slen = r.header.slen;
        // slen counts the closing NUL: a name of 5 bytes needs slen 6 and a NUL as the sixth byte.
        const bool name_ok = slen >= 1 && r.name.size() == static_cast<std::size_t>(slen) - 1 &&
                             head[increments_size + static_cast<std::size_t>(slen) - 1] == '\0';
        bool printable = true;
        // Control bytes are refused, but bytes from 0x80 up pass, so names in UTF-8 are accepted.
        for (const char c : r.name) printable = printable && static_cast<unsigned char>(c) >= 0x20;
        if (name_ok && printable && is_stamp_field(r.header.last) &&
            is_stamp_field(r.header.start) && r.header.online >= 0 &&
            r.header.online <= max_guessed_online) {
            return file_guesses::increments;
        }
    }
    // An empty file counts as a history without records. Returning here also guarantees a first
    // byte for the display test below.
    if (avail == 0) return file_guesses::history;
    if (avail >= histories_size &&
        history_record_problem(decode_histories(reinterpret_cast<const std::uint8_t*>(head.data())))
            .empty()) {
        return file_guesses::history;
    }
    // Text, as a display file is, holds no NUL; binary numbers nearly always do.
    const bool text = head.substr(0, 16).find('\0') == std::string_view::npos;
    if (text && (head[0] == '\x0C' || head.starts_with("\x16\x01"))) return file_guesses::display;
    return file_guesses::neither;
}

// Gives the reason a record cannot be from a history file, or "" when it can. guess_file uses it
// to recognise the kind, view_history_record to stop at a bad record.
std::string history_record_problem(const histories& h) {
    // Equal times pass, so a record without any observation, with 0 in both, is accepted.
    if (h.firsts > h.lasts) {
        return "firsts " + secs_to_text(h.firsts) + " lies after lasts " + secs_to_text(h.lasts) +
               ": not a record of a history file";
    }
    // Every log's observed period lies between 1970 and lasts, and adds at
    // most 1,200 seconds a day to a column: one day more for a period that
    // begins and ends inside the same column of two days.
    const std::int64_t days = (h.lasts > 0 ? h.lasts / day_seconds : 0) + 2;
    // Widened before multiplying, so the product is formed in 64 bits. A lasts of 86,400 gives 1 +
    // 2 = 3 days, thus 3,600 s for each log; a lasts of 0 still allows 2 days.
    const std::int64_t most = static_cast<std::int64_t>(max_logs) * column_seconds * days;
    for (int k = 0; k < day_columns; ++k) {
        if (h.totals[k] < 0 || h.totals[k] > most) {
            return format(
                "column %d holds %d observed seconds, outside the 0..%lld that %d logs "
                "can observe by lasts: not a record of a history file",
                k, h.totals[k], static_cast<long long>(most), max_logs);
        }
    }
    return "";
}

std::string view_header(const view_options& options) {
    // Tested before the kind of record, because column lines have the same heading whatever was
    // summed. JSON has no heading in any case: its lines name their own fields.
    if (options.columns) {
        switch (options.format) {
            case view_formats::text:
                return "column  time                busy     observed   share\n";
            case view_formats::csv:
                return "column,from,to,busy,observed,share\r\n";
            case view_formats::json:
                return "";
        }
    }
    if (options.kind == record_kinds::history) {
        switch (options.format) {
            case view_formats::text:
                return "record     offset  firsts               lasts                        uses"
                       "       totals   share\n";
            case view_formats::csv:
                return "record,offset,firsts,lasts,firsts_secs,lasts_secs,uses,totals,share\r\n";
            case view_formats::json:
                return "";
        }
    }
    switch (options.format) {
        case view_formats::text:
            return "record     offset    lastpos  last             open  start            name\n";
        case view_formats::csv:
            return "record,offset,name,lastpos,last,online,start\r\n";
        case view_formats::json:
            return "";
    }
    return "";
}

std::size_t view_records(views& v, std::string_view piece, bool at_end, std::string& out) {
    std::size_t taken = 0;
    while (!v.stopped) {
        // Each round looks at what is left after the records already taken, so one piece may hold
        // many records or only part of one.
        const std::string_view rest = piece.substr(taken);
        std::size_t size = 0;
        if (v.options.kind == record_kinds::history) {
            if (view_history_record(v, rest, at_end, out)) size = histories_size;
        } else {
            size = view_increments_record(v, rest, at_end, out);
        }
        // 0 means either stopped or short of bytes; v.stopped tells the caller which.
        if (size == 0) break;
        taken += size;
        // Moved on only after the record was handled, since its line shows the offset of its own
        // first byte.
        v.offset += static_cast<std::int64_t>(size);
        ++v.records;
    }
    return taken;
}

// False means that the single record asked for does not exist, and then nothing is written.
// Without a record number, a file with no records still gives all its column lines, with zeros.
bool finish_view(const views& v, std::string& out) {
    if (!v.options.columns) return true;
    if (v.options.record != 0 && v.summed == 0) return false;
    for (int k = 0; k < day_columns; ++k) {
        out += column_line(v.options.format, k, v.sum.uses[k], v.sum.totals[k]);
    }
    return true;
}

std::string secs_or_dash(std::int32_t secs) {
    return secs == 0 ? "-" : secs_to_text(secs);
}

std::string csv_field(std::string_view field) {
    // A field is quoted only when it holds a comma, a quote or a line break; others pass through
    // unchanged.
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (const char c : field) {
        // A quote inside is written twice, so a"b becomes "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t n = printable_utf8_length(text, i);
        // Both of these are printable, so they must be caught before the last branch copies them
        // unescaped and breaks the string.
        if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(byte));
            i += 1;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += format("\\u%04X", byte);
            i += 1;
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += format("\\u%04X", static_cast<unsigned char>(text[i + 1]));  // a C1 control
            i += 2;
        } else if (n == 0) {
            // Each bad byte gives one replacement character and moves on by one, so good text
            // right after it is kept and the result is valid UTF-8.
            append_utf8(out, U'\uFFFD');
            i += 1;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace kirvo
