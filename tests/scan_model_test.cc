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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kirvop/settings.h"
#include "records/histories.h"
#include "records/test_histories.h"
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
enum class events { start, end, other, restart };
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

// The messages of a mailer that writes the id of each session's process:
// keyed lines "[27xx] text", and plain lines padded to the same width.
constexpr messages keyed_table[] = {
    {"incoming session with f1.example.net [192.0.2.7]   ", events::start},
    {"outgoing session with node.example.org:24554       ", events::start},
    {"done (from 2:5020/1, OK, S/R: 0/3 (0/48211 bytes)) ", events::end},
    {"SYS Some Board                                     ", events::other},
    {"BEGIN, binkd/1.1a-113/Linux -C /etc/binkd/binkd.cfg", events::restart},
    {"DONE (to 2:5020/2, failed, S/R: 1/0 (1024/0 bytes))", events::end},
    {"receiving 0000fe01.pkt (1024 bytes)                ", events::other},
};
constexpr int keyed_count = sizeof keyed_table / sizeof keyed_table[0];
// A key written as "[27xx] ": a plain message is padded by this much more.
constexpr std::size_t key_width = 7;

enum class kinds { stamped, bad_stamp, plain };

// One line as the model writes it. A stamped line's time is a day of 1993
// and a second of that day; a bad stamp is one that does not convert.
struct model_lines {
    int id;
    kinds kind;
    int month = 1;  // 1..12
    int day = 1;
    int second_of_day = 0;
    int message = 0;         // index into message_table, or keyed_table for a key
    int key = -1;            // the key of a keyed line, -1 for a plain one
    bool binkd = false;      // of a log of keyed lines: plain messages padded to their width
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
    std::string message;
    if (l.key >= 0) {
        message = "[" + std::to_string(l.key) + "] " + keyed_table[l.message].text;
    } else {
        message = message_table[l.message].text;
        if (l.binkd) message += std::string(key_width + 27, ' ');
    }
    return "+ " + stamp_text(l) + " " + message + std::string(l.long_tail ? 700 : 0, '.') + "\r\n";
}

events event_of(const model_lines& l) {
    return l.key >= 0 ? keyed_table[l.message].event : message_table[l.message].event;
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
    model_lines last{};            // the last stamped line counted
    int last_id = -1;              // its identity; -1 before any
    int online = 0;                // sessions open at the end of the last run
    model_lines start{};           // the line that began the open busy stretch
    int next_second = 0;           // of the stamps this log writes next, from 1993-01-10 00:00:00
    std::vector<int> closed_keys;  // keys a restart or a lost end closed, not opened since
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

// How often the keyed rules met what they are for, over all runs.
struct keyed_counts {
    int overlaps = 0;      // a key opened while another session was open
    int restarts = 0;      // a restart closed open sessions
    int lost_ends = 0;     // a key closed because it had been silent for 12 hours
    int carried_ends = 0;  // an end line of a key not open closed a carried session
    int carried_lost = 0;  // carried sessions closed 12 hours after the stored stamp
    int reused = 0;        // a key opened again after a restart or a lost end closed it
    int carried_runs = 0;  // runs that began with more than one session carried
};

struct models {
    bool binkd = false;  // the logs are a mailer's keyed lines
    keyed_counts met;
    std::int64_t ages = 0;  // the cut-off of option d; 0 without it
    std::vector<log_models> logs;
    int next_id = 0;
    int resumed_at_same_stamp = 0;  // runs where the program's resume rule was followed
    std::mt19937 random;
};

int pick(models& m, int n) {
    return static_cast<int>(m.random() % static_cast<unsigned>(n));
}

// A keyed message: sessions start and end about as often, other lines of
// a session more often, a restart now and then.
int keyed_message(models& m) {
    const int roll = pick(m, 40);
    if (roll < 12) return roll % 2;          // a start
    if (roll < 22) return roll % 2 ? 2 : 5;  // an end
    if (roll < 37) return roll % 2 ? 3 : 6;  // another line
    return 4;                                // a restart
}

model_lines new_line(models& m, log_models& log) {
    model_lines l;
    l.id = m.next_id++;
    const int roll = pick(m, 20);
    l.kind = roll == 0 ? kinds::plain : roll == 1 ? kinds::bad_stamp : kinds::stamped;
    if (m.binkd) {
        // Now and then half a day of silence, or a second less or more.
        const int gap = pick(m, 40);
        log.next_second += gap == 0   ? 43200 + pick(m, 20000)
                           : gap == 1 ? 43199
                           : gap == 2 ? 43201
                                      : 0;
    }
    log.next_second += 1 + pick(m, 2400);
    int day_of_year = (9 + log.next_second / 86400) % 365;  // from 10 Jan, wrapping at the year
    int month = 0;
    while (day_of_year >= month_days[month]) day_of_year -= month_days[month++];
    l.month = month + 1;
    l.day = day_of_year + 1;
    l.second_of_day = log.next_second % 86400;
    l.message = pick(m, message_count);
    l.binkd = m.binkd;
    if (m.binkd && pick(m, 10) != 0) {
        l.key = 2700 + pick(m, 4);
        l.message = keyed_message(m);
    }
    l.long_tail = pick(m, 8) == 0;
    l.text = line_text(l);
    return l;
}

// Seconds from line `a` to line `b`, read in the clock's year, `a` in the
// year before when it lies 90 days or more after `b`; 0 when either does
// not convert.
std::int64_t seconds_between(const model_lines& a, const model_lines& b) {
    std::int64_t from = stamp_secs(a, clock_year);
    const std::int64_t to = stamp_secs(b, clock_year);
    if (from == -1 || to == -1) return 0;
    if (from - to >= 7776000) from = stamp_secs(a, clock_year - 1);
    return from == -1 ? 0 : to - from;
}

// The sessions of one log while a run reads it.
struct session_states {
    int carried = 0;
    bool plain = false;
    std::vector<std::pair<int, model_lines>> keys;  // open keys and their last lines
    int online() const { return carried + (plain ? 1 : 0) + static_cast<int>(keys.size()); }
};

// What a stamped keyed line does; `count` takes a busy stretch that ends at
// the line given.
template <typename counts>
void keyed_line(models& m, log_models& log, session_states& st, const model_lines& l,
                const model_lines& before, bool has_stored, const model_lines& stored,
                counts count) {
    const events event = event_of(l);
    if (!st.keys.empty() || st.carried != 0) {
        const bool was = st.online() != 0;
        bool any = false;
        std::int64_t least = 0;
        model_lines closed_at{};
        for (std::size_t k = 0; k < st.keys.size();) {
            const std::int64_t gone = seconds_between(st.keys[k].second, l);
            if (gone >= 43200) {
                if (!any || gone < least) {
                    least = gone;
                    closed_at = st.keys[k].second;
                }
                any = true;
                log.closed_keys.push_back(st.keys[k].first);
                st.keys.erase(st.keys.begin() + static_cast<std::ptrdiff_t>(k));
                ++m.met.lost_ends;
            } else {
                ++k;
            }
        }
        // Carried sessions are lost 12 hours after the stamp stored with
        // them, or after the start of their busy stretch, and close at the
        // stored stamp.
        if (st.carried != 0 && has_stored &&
            (seconds_between(stored, l) >= 43200 || seconds_between(log.start, l) >= 43200)) {
            if (!any || seconds_between(stored, l) < least) closed_at = stored;
            st.carried = 0;
            ++m.met.carried_lost;
        }
        if (was && st.online() == 0) count(closed_at);
    }
    if (event == events::restart) {
        const bool was = st.online() != 0;
        for (const auto& k : st.keys) log.closed_keys.push_back(k.first);
        st.keys.clear();
        st.carried = 0;
        st.plain = false;
        if (was) {
            ++m.met.restarts;
            count(before);
        }
    }
    auto open = std::find_if(st.keys.begin(), st.keys.end(),
                             [&](const auto& k) { return k.first == l.key; });
    if (event == events::end) {
        const bool was = st.online() != 0;
        if (open != st.keys.end()) {
            st.keys.erase(open);
        } else if (st.carried != 0) {
            --st.carried;
            ++m.met.carried_ends;
        }
        if (was && st.online() == 0) count(l);
        open = st.keys.end();
    }
    if (event == events::start && open == st.keys.end() && st.keys.size() < 64) {
        if (st.online() != 0) ++m.met.overlaps;
        if (st.online() == 0) log.start = l;
        const auto closed = std::find(log.closed_keys.begin(), log.closed_keys.end(), l.key);
        if (closed != log.closed_keys.end()) {
            ++m.met.reused;
            log.closed_keys.erase(closed);
        }
        st.keys.push_back({l.key, l});
        open = st.keys.end() - 1;
    }
    if (open != st.keys.end()) open->second = l;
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
        // the record, also into a log read again from its start: the
        // sessions open as a number, their keys forgotten), or else, behind
        // the line counted last, at that line, once a new stamped line
        // comes; or else at the first new stamp.
        const bool carried = log.online != 0;
        session_states st;
        st.carried = log.online;
        if (st.carried > 1) ++m.met.carried_runs;
        const bool has_stored = log.last_id >= 0;
        const model_lines stored = log.last;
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
            const model_lines before = any_new ? log.last : has_stored ? stored : log.start;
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
            const auto count = [&](const model_lines& end) {
                std::int64_t s;
                std::int64_t e;
                if (date_pair(log.start, end, m.ages, s, e)) add_seconds(uses, s, e);
            };
            if (l.key >= 0) {
                keyed_line(m, log, st, l, before, has_stored, stored, count);
                continue;
            }
            const events event = event_of(l);
            if ((st.plain || st.carried != 0) && event == events::end) {
                st.plain = false;
                st.carried = 0;
                if (st.online() == 0) count(l);
            }
            if (!st.plain && st.carried == 0 && event == events::start) {
                if (st.online() == 0) log.start = l;
                st.plain = true;
            }
        }
        log.online = st.online();
        if (!carried && !any_new) have_first = false;
        log.has_record = true;
        std::int32_t totals[kirvo::day_columns] = {};
        if (have_first) {
            const model_lines& end = log.online != 0 && log.start.kind == kinds::stamped ? log.start
                                     : have_last_bound ? last_bound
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

// Random sequences of operations, a run of kirvop after each, on three logs
// of plain lines or of a mailer's keyed lines; every run's record must be
// the model's. Returns what the keyed rules met.
keyed_counts run_sequences(bool binkd) {
    const unsigned seeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
    constexpr int steps = 60;
    int runs = 0;
    int resumed_at_same_stamp = 0;
    int counts[sizeof operation_names / sizeof operation_names[0]] = {};
    keyed_counts met;

    for (const unsigned seed : seeds) {
        kirvo_test::scratch_dirs dir;
        models m;
        m.binkd = binkd;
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
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::string hist = kirvo_test::read_file(dir.file("KIRVO.HST"));
            EXPECT_GE(hist.size(), kirvo::histories_size);
            EXPECT_EQ(hist.size() % kirvo::histories_size, 0u);
            if (m.ages == 0) {
                EXPECT_EQ(hist.size(), static_cast<std::size_t>(step + 1) * kirvo::histories_size);
            }
            if (hist.size() < kirvo::histories_size) return met;
            const histories got = kirvo_test::history_records(hist).back();
            if (kirvo_test::history_bytes(got) != kirvo_test::history_bytes(expected)) {
                ADD_FAILURE() << "seed " << seed << " step " << step
                              << "\n program: " << kirvo_test::describe(got)
                              << "\n model:   " << kirvo_test::describe(expected)
                              << "\n after:" << trail;
                return met;
            }
        }
        resumed_at_same_stamp += m.resumed_at_same_stamp;
        met.overlaps += m.met.overlaps;
        met.restarts += m.met.restarts;
        met.lost_ends += m.met.lost_ends;
        met.carried_ends += m.met.carried_ends;
        met.carried_lost += m.met.carried_lost;
        met.reused += m.met.reused;
        met.carried_runs += m.met.carried_runs;
    }

    std::string said = std::to_string(runs) + " runs;";
    for (std::size_t k = 0; k < sizeof counts / sizeof counts[0]; ++k) {
        said += " " + std::string(operation_names[k]) + " " + std::to_string(counts[k]);
    }
    said += "; resumed behind a line with the same stamp " + std::to_string(resumed_at_same_stamp);
    if (binkd) {
        said += "; overlaps " + std::to_string(met.overlaps) + ", restarts " +
                std::to_string(met.restarts) + ", lost ends " + std::to_string(met.lost_ends) +
                ", carried sessions ended " + std::to_string(met.carried_ends) + ", lost " +
                std::to_string(met.carried_lost) + ", keys reused " + std::to_string(met.reused) +
                ", runs with several carried " + std::to_string(met.carried_runs);
    }
    ::testing::Test::RecordProperty("operations", said);
    std::printf("%s\n", said.c_str());
    return met;
}

TEST(ScanModel, EveryRunCountsWhatTheModelSaysItSaw) {
    run_sequences(false);
}

// Logs of a mailer that runs sessions at once, told apart by process id:
// overlapping sessions, restarts, lost done lines, keys used again, and
// sessions carried from run to run as a number.
TEST(ScanModel, EveryRunOfKeyedLogsCountsWhatTheModelSaysItSaw) {
    const keyed_counts met = run_sequences(true);
    EXPECT_GT(met.overlaps, 0);
    EXPECT_GT(met.restarts, 0);
    EXPECT_GT(met.lost_ends, 0);
    EXPECT_GT(met.carried_ends, 0);
    EXPECT_GT(met.carried_lost, 0);
    EXPECT_GT(met.reused, 0);
    EXPECT_GT(met.carried_runs, 0);
}

}  // namespace
