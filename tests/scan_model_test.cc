// kirvop against a plain model of what each run has seen. Random sequences
// of operations on a few real logs (whole lines appended, half a line
// appended and finished later, a cut, a replacement by other text, a
// rotation by copy and truncate, a run that finds nothing new) with a run of
// kirvop after every step; after every run the history record it appended
// must equal the record the model computes from the lines that run saw.
//
// The model knows lines, not bytes: every line it writes has an identity, a
// log goes on behind the last line counted while that very line is still in
// it, and a log that no longer holds it is a new log, read from its start.
// The program cannot tell lines apart by identity: it goes on behind the line
// at the stored offset when that line carries the stored stamp. Where the two
// differ by design (a replaced or rotated log with a line carrying the same
// stamp at that offset) the model says so by name and follows the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kirvop/settings.h"
#include "records/histories.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace {

using kirvo::histories;
using kirvo_test::secs;

const std::string clock = "1993-06-15 12:00:00";
constexpr int clock_year = 1993;
const std::int32_t now = secs(1993, 6, 15, 12, 0, 0);

// Every message is padded to one width, so that a log rewritten with other
// messages keeps every line at its offset.
enum class events { start, end, other };
struct messages {
    const char* text;
    events event;
};
constexpr messages message_table[] = {
    {"BINK Ring               ", events::start}, {"BINK No Carrier         ", events::end},
    {"BINK Waiting            ", events::other}, {"MAX  Connected at 2400  ", events::start},
    {"MAX  Begin, chat        ", events::end},   {"BINK End of WaZOO       ", events::end},
};
constexpr int message_count = sizeof message_table / sizeof message_table[0];

enum class kinds { stamped, bad_stamp, plain };

// One line as the model writes it. A stamped line's time is a day of 1993
// and a second of that day; a bad stamp is one that does not convert.
struct model_lines {
    int id;
    kinds kind;
    int month = 1;  // 1..12
    int day = 1;
    int second_of_day = 0;
    int message = 0;         // index into message_table
    bool long_tail = false;  // 700 more characters behind the message
    std::string text;        // the bytes in the log, its CR LF included
};

constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

std::string stamp_text(const model_lines& l) {
    if (l.kind == kinds::bad_stamp) return "123456789:00:00";
    char s[32];
    std::snprintf(s, sizeof s, "%02d %s %02d:%02d:%02d", l.day, month_names[l.month - 1],
                  l.second_of_day / 3600, l.second_of_day / 60 % 60, l.second_of_day % 60);
    return s;
}

std::string line_text(const model_lines& l) {
    if (l.kind == kinds::plain) return "  modem init string sent, no stamp here\r\n";
    return "+ " + stamp_text(l) + " " + message_table[l.message].text +
           std::string(l.long_tail ? 700 : 0, '.') + "\r\n";
}

// The seconds value of a stamp read in `year`; -1 when it does not convert.
std::int32_t stamp_secs(const model_lines& l, int year) {
    if (l.kind == kinds::bad_stamp) return -1;
    return secs(year, l.month, l.day, 0, 0, 0) + l.second_of_day;
}

// Adds the seconds of [s, e) to the day columns they fall in, a column at a
// time.
void add_seconds(std::int32_t (&columns)[kirvo::day_columns], std::int64_t s, std::int64_t e) {
    while (s < e) {
        const std::int64_t column_end = (s / 1200 + 1) * 1200;
        const std::int64_t upto = std::min(column_end, e);
        columns[s % 86400 / 1200] += static_cast<std::int32_t>(upto - s);
        s = upto;
    }
}

// A pair of stamps (a session, or a log's observed period) as the system
// dates it: read in the clock's year, or both in the year before when the
// end would lie more than a day after the clock; a start more than 90 days
// after its end is of the year before, one less than that after it counts
// one second; a stamp that does not convert counts nothing, and nothing
// counts at or before the cut-off `ages`. Returns false for a pair that
// counts nothing.
bool date_pair(const model_lines& start, const model_lines& end, std::int64_t ages, std::int64_t& s,
               std::int64_t& e) {
    int year = clock_year;
    s = stamp_secs(start, year);
    e = stamp_secs(end, year);
    if (e > static_cast<std::int64_t>(now) + 86400) {
        --year;
        s = stamp_secs(start, year);
        e = stamp_secs(end, year);
    }
    if (s == -1 || e == -1) return false;
    if (s > e) s = s - e >= 7776000 ? stamp_secs(start, year - 1) : e - 1;
    if (s > e) s = e;
    if (e <= ages) return false;
    s = std::max(s, ages);
    return true;
}

// What the increments file holds for one log, and what the model knows
// beside it.
struct log_models {
    std::string name;
    std::vector<model_lines> lines;  // the whole lines, in file order
    std::string partial;             // a piece still being written: no line feed yet
    std::string partial_rest;        // what finishes it
    model_lines partial_line{};      // the line it becomes
    bool has_record = false;
    std::int64_t lastpos = 0;
    model_lines last{};  // the last stamped line counted
    int last_id = -1;    // its identity; -1 before any
    bool online = false;
    model_lines start{};  // the line that opened the open session
    int next_second = 0;  // of the stamps this log writes next, from 1993-01-10 00:00:00
};

std::string log_bytes(const log_models& log) {
    std::string bytes;
    for (const model_lines& l : log.lines) bytes += l.text;
    return bytes + log.partial;
}

std::int64_t offset_of(const std::vector<model_lines>& lines, std::size_t index) {
    std::int64_t at = 0;
    for (std::size_t k = 0; k < index; ++k) at += static_cast<std::int64_t>(lines[k].text.size());
    return at;
}

// A line is read in pieces of at most 511 characters, each taken for a line
// of its own, and a last piece shorter than that with no line feed yet is
// left for the next run. So a line being written shows once 511 characters
// of it are there; its other pieces carry no stamp.
constexpr std::size_t piece_chars = 511;

struct models {
    std::int64_t ages = 0;  // the cut-off of option d; 0 without it
    std::vector<log_models> logs;
    int next_id = 0;
    int resumed_at_same_stamp = 0;  // runs where the program's resume rule was followed
    std::mt19937 random;
};

int pick(models& m, int n) {
    return static_cast<int>(m.random() % static_cast<unsigned>(n));
}

model_lines new_line(models& m, log_models& log) {
    model_lines l;
    l.id = m.next_id++;
    const int roll = pick(m, 20);
    l.kind = roll == 0 ? kinds::plain : roll == 1 ? kinds::bad_stamp : kinds::stamped;
    log.next_second += 1 + pick(m, 2400);
    int day_of_year = (9 + log.next_second / 86400) % 365;  // from 10 Jan, wrapping at the year
    int month = 0;
    while (day_of_year >= month_days[month]) day_of_year -= month_days[month++];
    l.month = month + 1;
    l.day = day_of_year + 1;
    l.second_of_day = log.next_second % 86400;
    l.message = pick(m, message_count);
    l.long_tail = pick(m, 8) == 0;
    l.text = line_text(l);
    return l;
}

// The next run of the model: which lines of each log it reads, and the
// record it appends.
histories run_model(models& m) {
    histories h;
    for (log_models& log : m.logs) {
        std::vector<model_lines> lines = log.lines;  // what this run can read
        if (log.partial.size() >= piece_chars) lines.push_back(log.partial_line);
        std::size_t begin = 0;
        bool resumed = false;  // behind the line counted last
        if (log.has_record) {
            // The model's own rule: go on behind the last line counted while
            // the log still holds that very line at that offset.
            for (std::size_t k = 0; k < lines.size() && !resumed; ++k) {
                if (lines[k].id == log.last_id && offset_of(lines, k) == log.lastpos) {
                    begin = k + 1;
                    resumed = true;
                }
            }
            // The program's rule: a whole line at the stored offset that
            // carries the stored stamp is taken for the line it counted.
            if (!resumed && log.last_id >= 0) {
                for (std::size_t k = 0; k < lines.size(); ++k) {
                    if (offset_of(lines, k) == log.lastpos && lines[k].kind != kinds::plain &&
                        stamp_text(lines[k]) == stamp_text(log.last)) {
                        begin = k + 1;
                        resumed = true;
                        log.last_id = lines[k].id;  // the program counts it as seen
                        ++m.resumed_at_same_stamp;
                    }
                }
            }
        }
        // Only a stamp that converts bounds an observed period. The period
        // begins at a session carried in (the session state travels with
        // the record, also into a log read again from its start), or else,
        // behind the line counted last, at that line, once a new stamped
        // line comes; or else at the first new stamp.
        const bool carried = log.online;
        bool have_first = false;
        model_lines first;
        if (carried && log.start.kind == kinds::stamped) {
            first = log.start;
            have_first = true;
        } else if (!carried && resumed && log.last.kind == kinds::stamped) {
            first = log.last;
            have_first = true;
        }
        bool any_new = false;
        bool have_last_bound = false;
        model_lines last_bound;
        std::int32_t uses[kirvo::day_columns] = {};
        for (std::size_t k = begin; k < lines.size(); ++k) {
            const model_lines& l = lines[k];
            if (l.kind == kinds::plain) continue;
            any_new = true;
            log.last = l;
            log.last_id = l.id;
            log.lastpos = offset_of(lines, k);
            if (l.kind == kinds::stamped) {
                if (!have_first) {
                    first = l;
                    have_first = true;
                }
                last_bound = l;
                have_last_bound = true;
            }
            const events event = message_table[l.message].event;
            if (log.online && event == events::end) {
                std::int64_t s;
                std::int64_t e;
                if (date_pair(log.start, l, m.ages, s, e)) add_seconds(uses, s, e);
                log.online = false;
            }
            if (!log.online && event == events::start) {
                log.start = l;
                log.online = true;
            }
        }
        if (!carried && !any_new) have_first = false;
        log.has_record = true;
        std::int32_t totals[kirvo::day_columns] = {};
        if (have_first) {
            const model_lines& end = log.online && log.start.kind == kinds::stamped ? log.start
                                     : have_last_bound                              ? last_bound
                                                                                    : first;
            std::int64_t s;
            std::int64_t e;
            if (date_pair(first, end, m.ages, s, e)) {
                add_seconds(totals, s, e);
                if (h.firsts == 0 || s < h.firsts) h.firsts = static_cast<std::int32_t>(s);
                if (h.lasts == 0 || e > h.lasts) h.lasts = static_cast<std::int32_t>(e);
            }
        }
        // A log is never busier than observed, column by column.
        for (int k = 0; k < kirvo::day_columns; ++k) {
            h.uses[k] += std::min(uses[k], totals[k]);
            h.totals[k] += totals[k];
        }
    }
    return h;
}

// The operations, each on one log, the files and the model changed alike.
enum class operations {
    append,
    append_half,
    finish,
    cut,
    replace,
    replace_same_stamps,
    rotate,
    none
};
constexpr const char* operation_names[] = {"append",  "append_half",         "finish", "cut",
                                           "replace", "replace_same_stamps", "rotate", "none"};

void finish_partial(log_models& log) {
    if (log.partial.empty()) return;
    log.lines.push_back(log.partial_line);
    log.partial.clear();
    log.partial_rest.clear();
}

void apply(models& m, log_models& log, operations op, const kirvo_test::scratch_dirs& dir) {
    switch (op) {
        case operations::append: {
            finish_partial(log);
            const int n = 1 + pick(m, 6);
            for (int k = 0; k < n; ++k) log.lines.push_back(new_line(m, log));
            break;
        }
        case operations::append_half: {
            finish_partial(log);
            log.partial_line = new_line(m, log);
            const std::size_t cut = 1 + static_cast<std::size_t>(pick(
                                            m, static_cast<int>(log.partial_line.text.size()) - 2));
            log.partial = log.partial_line.text.substr(0, cut);
            log.partial_rest = log.partial_line.text.substr(cut);
            break;
        }
        case operations::finish:
            finish_partial(log);
            break;
        case operations::cut:
            log.partial.clear();
            log.lines.resize(
                static_cast<std::size_t>(pick(m, static_cast<int>(log.lines.size()) + 1)));
            break;
        case operations::replace: {
            // Other text: new lines from a later point in time; now and then
            // from November on, months after the clock, so that they are
            // dated in the year before, and the stamps wrap into January.
            log.partial.clear();
            const std::size_t n = log.lines.size();
            log.lines.clear();
            log.next_second += pick(m, 30 * 86400);
            if (pick(m, 3) == 0) log.next_second = (296 + pick(m, 60)) * 86400;
            for (std::size_t k = 0; k < n + 1; ++k) log.lines.push_back(new_line(m, log));
            break;
        }
        case operations::replace_same_stamps:
            // Other messages under the same stamps: every line keeps its
            // offset and its stamp, but none of them was counted.
            log.partial.clear();
            for (model_lines& l : log.lines) {
                l.id = m.next_id++;
                l.message = pick(m, message_count);
                l.text = line_text(l);
            }
            break;
        case operations::rotate:
            kirvo_test::write_file(dir.file(log.name + ".1"), log_bytes(log));
            log.partial.clear();
            log.lines.clear();
            break;
        case operations::none:
            break;
    }
    kirvo_test::write_file(dir.file(log.name), log_bytes(log));
}

std::string describe(const histories& h) {
    std::string s = "firsts " + std::to_string(h.firsts) + " lasts " + std::to_string(h.lasts);
    for (int k = 0; k < kirvo::day_columns; ++k) {
        if (h.uses[k] != 0 || h.totals[k] != 0) {
            s += " [" + std::to_string(k) + "] " + std::to_string(h.uses[k]) + "/" +
                 std::to_string(h.totals[k]);
        }
    }
    return s;
}

kirvo_test::program_results kirvop_verbose(const kirvo_test::scratch_dirs& dir) {
    return kirvo_test::run_at(clock, {KIRVOP_PATH, "/lBINK.LOG", "/h", "/v"}, dir.path);
}

const std::string session =
    "+ 03 Feb 10:00:00 BINK Ring\r\n"
    "+ 03 Feb 10:30:00 BINK No Carrier\r\n";

// The record of a log in which no stamped line was read (it was empty, or
// held only half a line) has lastpos 0 and no stamp: the next run reads the
// log from its first line.
TEST(ScanModel, LogFirstSeenWithoutAStampedLineIsReadFromItsFirstLine) {
    for (const std::string before : {"", "+ 03 Feb 10:0", "no stamp on this line\r\n"}) {
        SCOPED_TRACE(before);
        kirvo_test::scratch_dirs dir;
        kirvo_test::write_file(dir.file("BINK.LOG"), before);
        ASSERT_EQ(kirvop_verbose(dir).exit_code, 0);
        const std::string rest = before.starts_with("+") ? session.substr(before.size()) : session;
        kirvo_test::write_file(dir.file("BINK.LOG"), before + rest);
        const kirvo_test::program_results r = kirvop_verbose(dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("elapsed: 1800 seconds"), std::string::npos) << r.out;
    }
}

// The one place where the program and the model differ by design: a log
// replaced by text that holds, at the stored offset, a line with the stored
// stamp is taken for the log it was, and read on behind that line.
TEST(ScanModel, ReplacedLogWithTheStoredStampAtTheStoredOffsetGoesOnBehindIt) {
    kirvo_test::scratch_dirs dir;
    kirvo_test::write_file(dir.file("BINK.LOG"), session);
    ASSERT_EQ(kirvop_verbose(dir).exit_code, 0);
    // Read whole, the new text holds a session of 2,400 s from its first
    // line; but its line at offset 29 carries the stored stamp 10:30:00, so
    // the run reads only the line behind it: one end line, nothing open,
    // observed from the stored 10:30:00 on.
    kirvo_test::write_file(dir.file("BINK.LOG"),
                           "+ 03 Feb 10:00:00 BINK Ring\r\n"
                           "+ 03 Feb 10:30:00 BINK Processing\r\n"
                           "+ 03 Feb 10:40:00 BINK No Carrier\r\n");
    const kirvo_test::program_results r = kirvop_verbose(dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kirvo::kirvop_banner) +
                         "Processing BINK.LOG \n"
                         "======================>total: 600 seconds\n");
}

TEST(ScanModel, EveryRunCountsWhatTheModelSaysItSaw) {
    const unsigned seeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
    constexpr int steps = 60;
    int runs = 0;
    int resumed_at_same_stamp = 0;
    int counts[sizeof operation_names / sizeof operation_names[0]] = {};

    for (const unsigned seed : seeds) {
        kirvo_test::scratch_dirs dir;
        models m;
        m.random.seed(seed);
        // Odd seeds run with /d140: the cut-off falls on 26 Jan 12:00, among
        // the first stamps the logs write, and records older than that age.
        std::vector<std::string> argv = {KIRVOP_PATH,   "/lL0.LOG",    "/lL1.LOG", "/lL2.LOG",
                                         "/iKIRVO.INC", "/hKIRVO.HST", "/v0"};
        if (seed % 2 == 1) {
            argv.push_back("/d140");
            m.ages = now - 140 * 86400;
        }
        for (const char* name : {"L0.LOG", "L1.LOG", "L2.LOG"}) {
            m.logs.push_back(log_models{});
            m.logs.back().name = name;
            kirvo_test::write_file(dir.file(name), "");
        }
        std::string trail;  // the operations so far, for a failure
        for (int step = 0; step < steps; ++step) {
            const int which = pick(m, static_cast<int>(m.logs.size()));
            const auto op = static_cast<operations>(pick(m, 8));
            apply(m, m.logs[static_cast<std::size_t>(which)], op, dir);
            ++counts[static_cast<int>(op)];
            trail += " " + std::string(operation_names[static_cast<int>(op)]) + "(L" +
                     std::to_string(which) + ")";

            const kirvo_test::program_results r = kirvo_test::run_at(clock, argv, dir.path);
            ++runs;
            const histories expected = run_model(m);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            ASSERT_EQ(r.err, "");
            const std::string hist = kirvo_test::read_file(dir.file("KIRVO.HST"));
            ASSERT_GE(hist.size(), kirvo::histories_size);
            ASSERT_EQ(hist.size() % kirvo::histories_size, 0u);
            if (m.ages == 0) {
                ASSERT_EQ(hist.size(), static_cast<std::size_t>(step + 1) * kirvo::histories_size);
            }
            const histories got = kirvo_test::history_records(hist).back();
            ASSERT_TRUE(kirvo_test::history_bytes(got) == kirvo_test::history_bytes(expected))
                << "seed " << seed << " step " << step << "\n program: " << describe(got)
                << "\n model:   " << describe(expected) << "\n after:" << trail;
        }
        resumed_at_same_stamp += m.resumed_at_same_stamp;
    }

    std::string met = std::to_string(runs) + " runs;";
    for (std::size_t k = 0; k < sizeof counts / sizeof counts[0]; ++k) {
        met += " " + std::string(operation_names[k]) + " " + std::to_string(counts[k]);
    }
    met += "; resumed behind a line with the same stamp " + std::to_string(resumed_at_same_stamp);
    RecordProperty("operations", met);
    std::printf("%s\n", met.c_str());
}

}  // namespace
