// Many runs of kirvop and daxolt started at the same instant on the same
// files. The holds decide who goes on: a run that got every hold it needs
// completes, a run that meets another's hold ends with exit 1 and changes
// nothing, and every busy second is counted once, by one run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "daxolt/convert.h"
#include "display/draw_graph.h"
#include "display/test_graphs.h"
#include "kirvop/settings.h"
#include "records/histories.h"
#include "records/increments.h"
#include "records/stamps.h"
#include "records/test_histories.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace {

using kirvo::histories;
using kirvo_test::history_bytes;
using kirvo_test::history_records;
using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::secs;
using kirvo_test::write_file;

const std::string clock = "1993-06-15 12:00:00";
const std::string kirvop_banner(kirvo::kirvop_banner);
const std::string daxolt_banner(kirvo::daxolt_banner);

// The day of round `round`, from 1 January 1993 on, as a stamp shows it:
// every round's lines are a day later than the round's before, as a log's
// stamps go on.
std::string day_of(int round) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"};
    const kirvo::civil_dates d = kirvo::civil_from_days(kirvo::days_from_civil(1993, 1, 1) + round);
    char text[16];
    std::snprintf(text, sizeof text, "%02d %s", d.day, months[d.month - 1]);
    return text;
}

// What every round adds to the two logs: one whole session each, so that no
// session is open between rounds.
std::string bink_round(int round) {
    return "+ " + day_of(round) + " 10:00:00 BINK Ring\r\n+ " + day_of(round) +
           " 10:30:00 BINK No Carrier\r\n";
}
std::string max_round(int round) {
    return "+ " + day_of(round) + " 11:00:00 MAX  Connected at 2400\r\n+ " + day_of(round) +
           " 11:20:00 MAX  Begin, chat\r\n";
}
const std::size_t bink_last_line = 35;  // bytes of the last line of each round
const std::size_t max_last_line = 36;

// The seconds value of `hour`:`minute` on the day of round `round`.
std::int32_t round_secs(int round, int hour, int minute) {
    return secs(1993, 1, 1, hour, minute, 0) + round * 86400;
}

// The record of a run that reads round `round` of both logs: resumed behind
// the lines of the round before, each log is observed from its last line
// there on, a whole day; otherwise from its first line of the round.
histories round_sum(int round, bool resumed) {
    histories h;
    h.firsts = resumed ? round_secs(round - 1, 10, 30) : round_secs(round, 10, 0);
    h.lasts = round_secs(round, 11, 20);
    for (std::int32_t* columns : {h.uses, h.totals}) {
        columns[30] = 1200;  // 10:00-10:20
        columns[31] = 600;   // 10:20-10:30
        columns[33] = 1200;  // 11:00-11:20
    }
    if (resumed) {
        for (std::int32_t& t : h.totals) t = 2 * 1200;
    }
    return h;
}

// Whether a run on the increments file `inc` goes on behind lines whose
// stamps it holds: not when the file is new, nor after a conversion, whose
// records hold no stamp.
bool resumes_behind_stamps(const std::string& inc) {
    kirvo::increments_records rec;
    return kirvo::read_increments_record(reinterpret_cast<const std::uint8_t*>(inc.data()),
                                         inc.size(), rec) &&
           !kirvo::field_text(rec.header.last).empty();
}

// The increments file as the operator's conversion leaves it: both logs
// resumed behind their last line, no session open, no stored stamp.
std::string old_layout_file(std::size_t bink_size, std::size_t max_size) {
    return kirvo_test::layout2_record(static_cast<std::int32_t>(bink_size - bink_last_line), 0, "",
                                      std::string("BINK.LOG", 9)) +
           kirvo_test::layout2_record(static_cast<std::int32_t>(max_size - max_last_line), 0, "",
                                      std::string("MAX.LOG", 8));
}

// Checks that the increments file holds exactly the two records, each
// pointing at its log's last line with no session open: a whole file as one
// complete run or conversion left it.
void expect_increments_at_the_ends(const std::string& inc, std::size_t bink_size,
                                   std::size_t max_size, int round) {
    struct expected {
        const char* name;
        std::size_t lastpos;
        std::string last;  // the stamp kirvop stores; a conversion stores none
    };
    std::string day = day_of(round);
    for (char& c : day) c = kirvo::lower_ascii(c);
    const expected logs[] = {{"BINK.LOG", bink_size - bink_last_line, day + " 10:30:00"},
                             {"MAX.LOG", max_size - max_last_line, day + " 11:20:00"}};
    const auto* data = reinterpret_cast<const std::uint8_t*>(inc.data());
    std::size_t at = 0;
    for (const expected& log : logs) {
        kirvo::increments_records rec;
        ASSERT_TRUE(kirvo::read_increments_record(data + at, inc.size() - at, rec))
            << log.name << " at " << at << " of " << inc.size();
        EXPECT_EQ(rec.name, log.name);
        EXPECT_EQ(rec.header.lastpos, static_cast<std::int32_t>(log.lastpos)) << log.name;
        EXPECT_EQ(rec.header.online, 0) << log.name;
        const std::string_view last = kirvo::field_text(rec.header.last);
        EXPECT_TRUE(last.empty() || last == log.last) << log.name << ": " << last;
        at += rec.size;
    }
    EXPECT_EQ(at, inc.size()) << "nothing behind the two records";
}

// A display file as a caller may see it: all of a graph, from its opening
// bytes (clear screen, AVATAR attribute command) to its last byte.
bool whole_graph(const std::string& bbs) {
    return bbs.size() > 2000 && bbs.starts_with("\x0C\x0B\x16\x01") && bbs.back() == '\x01';
}

TEST(ConcurrentRuns, HoldsLetOneRunCountEachLineAndTheOthersChangeNothing) {
    constexpr int rounds = 60;
    constexpr int kirvops = 4;
    constexpr int daxolts = 2;  // in odd rounds; even rounds start one more kirvop instead

    kirvo_test::scratch_dirs dir;
    std::string bink;
    std::string max;
    std::size_t records = 0;
    std::map<std::string, int> refusals;  // message -> how often it was seen
    int completed = 0;
    int converted = 0;
    int reads = 0;
    int torn_reads = 0;  // display files read empty or in part

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bink += bink_round(round);
        max += max_round(round);
        const bool resumed = resumes_behind_stamps(read_file(dir.file("KIRVO.INC")));
        write_file(dir.file("BINK.LOG"), bink);
        write_file(dir.file("MAX.LOG"), max);
        write_file(dir.file("OLD.INC"), old_layout_file(bink.size(), max.size()));

        const bool with_daxolt = round % 2 == 1;
        std::vector<std::vector<std::string>> argvs;
        const int kirvop_count = with_daxolt ? kirvops : kirvops + 1;
        for (int k = 0; k < kirvop_count; ++k) {
            argvs.push_back({KIRVOP_PATH, "/lBINK.LOG", "/lMAX.LOG"});
        }
        if (with_daxolt) {
            for (int k = 0; k < daxolts; ++k) {
                argvs.push_back({DAXOLT_PATH, "OLD.INC", "KIRVO.INC", "2"});
            }
        }
        // A caller of the board reads the display file all the while.
        std::atomic<bool> done{false};
        std::thread caller([&] {
            while (!done) {
                const std::string bbs = read_file(dir.file("KIRVO.BBS"));
                ++reads;
                if (round > 0 && !whole_graph(bbs)) ++torn_reads;
            }
        });
        const std::vector<program_results> results =
            kirvo_test::run_programs_at_once(argvs, dir.path, kirvo_test::clock_environment(clock));
        done = true;
        caller.join();

        int kirvop_ok = 0;
        int daxolt_ok = 0;
        std::string outcomes;  // exit code and message of every run, for a failure
        for (std::size_t k = 0; k < results.size(); ++k) {
            const program_results& r = results[k];
            const bool is_kirvop = static_cast<int>(k) < kirvop_count;
            SCOPED_TRACE(is_kirvop ? "kirvop" : "daxolt");
            outcomes += std::string(is_kirvop ? " kirvop " : " daxolt ") +
                        std::to_string(r.exit_code) + (r.err.empty() ? "" : " " + r.err);
            EXPECT_TRUE(r.out.starts_with(is_kirvop ? kirvop_banner : daxolt_banner)) << r.out;
            if (r.exit_code == 0) {
                EXPECT_EQ(r.err, "");
                ++(is_kirvop ? kirvop_ok : daxolt_ok);
                continue;
            }
            EXPECT_EQ(r.exit_code, 1) << r.err;
            if (is_kirvop) {
                EXPECT_TRUE(r.err == "KIRVO: Unable to open KIRVO.INC\n" ||
                            r.err == "KIRVO: Unable to open KIRVO.HST\n" ||
                            r.err == "KIRVO: Unable to open KIRVO.BBS\n")
                    << r.err;
            } else {
                EXPECT_EQ(r.err, "DAXOLT: Unable to open KIRVO.INC\n");
            }
            ++refusals[r.err];
        }
        completed += kirvop_ok;
        converted += daxolt_ok;

        // One record per completed run, and no other.
        const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
        ASSERT_EQ(hist.size(), records + static_cast<std::size_t>(kirvop_ok))
            << kirvop_ok << " kirvop runs ended with 0:" << outcomes;
        EXPECT_EQ(read_file(dir.file("KIRVO.HST")).size(), hist.size() * kirvo::histories_size);

        // The round's lines are counted by the first run that holds the
        // increments file, if that is a kirvop; a conversion that comes first
        // moves every log past them. Every other record counts nothing.
        int counted = 0;
        for (std::size_t k = records; k < hist.size(); ++k) {
            if (history_bytes(hist[k]) == history_bytes(round_sum(round, resumed))) {
                ++counted;
            } else {
                EXPECT_EQ(history_bytes(hist[k]), history_bytes(histories{})) << "record " << k;
            }
        }
        EXPECT_EQ(counted, daxolt_ok == 0 ? 1 : counted) << "no conversion: one run counts";
        EXPECT_LE(counted, 1);

        expect_increments_at_the_ends(read_file(dir.file("KIRVO.INC")), bink.size(), max.size(),
                                      round);

        // The graph is whole: that of the sum of the history up to one of
        // this round's records.
        if (kirvop_ok > 0) {
            const std::string bbs = read_file(dir.file("KIRVO.BBS"));
            bool matches = false;
            histories sum;
            for (std::size_t k = 0; k < hist.size() && !matches; ++k) {
                kirvo::add_columns(sum, hist[k]);
                matches = k >= records && bbs == kirvo::paint_graph(sum, kirvo_test::default_colors,
                                                                    0, "SYSTEM KIRVO");
            }
            EXPECT_TRUE(matches) << "display file of " << bbs.size() << " bytes";
        }
        records = hist.size();
    }

    EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads of the display file";

    // What the rounds met, for the record of the test run.
    std::string met = std::to_string(completed) + " kirvop runs completed, " +
                      std::to_string(converted) + " daxolt runs converted, " +
                      std::to_string(reads) + " reads of the display file";
    for (const auto& [message, count] : refusals) {
        met += "; " + std::to_string(count) + " x " + message.substr(0, message.size() - 1);
    }
    RecordProperty("outcomes", met);
    std::printf("%s\n", met.c_str());
}

// Two groups of runs, each with logs, an increments file and a display file
// of its own, and one history file for both: the runs of the two groups meet
// at the history file's hold, after they have read their logs.
TEST(ConcurrentRuns, RunsWithOwnIncrementsFilesShareTheHistoryFile) {
    constexpr int rounds = 30;
    constexpr int per_group = 3;
    struct groups {
        const char* log;
        const char* inc;
        const char* bbs;
        const char* start;  // every round, a day later: one session of 1,800 s
        const char* end;
        int column;  // where that session begins
        std::string text;
    };
    groups group[] = {
        {"A.LOG", "A.INC", "A.BBS", "10:00:00", "10:30:00", 30, ""},
        {"B.LOG", "B.INC", "B.BBS", "13:20:00", "13:50:00", 40, ""},
    };
    const std::vector<std::string> clock_env = kirvo_test::clock_environment(clock);
    kirvo_test::scratch_dirs dir;
    std::size_t records = 0;
    std::map<std::string, int> refusals;

    // The busy seconds of one group in every record: whole sessions only.
    const auto sessions_counted = [&](const std::vector<histories>& hist, const groups& g) {
        std::int64_t busy = 0;
        for (const histories& h : hist) busy += h.uses[g.column] + h.uses[g.column + 1];
        EXPECT_EQ(busy % 1800, 0);
        return busy / 1800;
    };

    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::vector<std::string>> argvs;
        for (groups& g : group) {
            if (round < rounds) {
                g.text += "+ " + day_of(round) + " " + g.start + " BINK Ring\r\n+ " +
                          day_of(round) + " " + g.end + " BINK No Carrier\r\n";
            }
            write_file(dir.file(g.log), g.text);
            // After the last round one run of each group alone: it counts
            // whatever the rounds left.
            const int runs = round < rounds ? per_group : 1;
            for (int k = 0; k < runs; ++k) {
                argvs.push_back({KIRVOP_PATH, std::string("/l") + g.log, std::string("/i") + g.inc,
                                 std::string("/u") + g.bbs});
            }
        }
        std::vector<program_results> results;
        if (round < rounds) {
            results = kirvo_test::run_programs_at_once(argvs, dir.path, clock_env);
        } else {
            for (const auto& argv : argvs) {
                results.push_back(kirvo_test::run_program(argv, dir.path, clock_env));
            }
        }
        int ok = 0;
        std::string outcomes;
        for (const program_results& r : results) {
            outcomes.append(" ").append(std::to_string(r.exit_code)).append(" ").append(r.err);
            if (r.exit_code == 0) {
                EXPECT_EQ(r.err, "");
                ++ok;
                continue;
            }
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(r.err == "KIRVO: Unable to open A.INC\n" ||
                        r.err == "KIRVO: Unable to open B.INC\n" ||
                        r.err == "KIRVO: Unable to open KIRVO.HST\n")
                << r.err;
            ++refusals[r.err];
        }
        const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
        ASSERT_EQ(hist.size(), records + static_cast<std::size_t>(ok))
            << ok << " runs ended with 0:" << outcomes;
        records = hist.size();
        for (const groups& g : group) {
            SCOPED_TRACE(g.log);
            // Never a session counted twice; after the lone runs, every one.
            const std::int64_t counted = sessions_counted(hist, g);
            if (round < rounds) {
                EXPECT_LE(counted, round + 1);
            } else {
                EXPECT_EQ(counted, rounds);
            }
        }
    }
    std::string met = std::to_string(records) + " records";
    for (const auto& [message, count] : refusals) {
        met += "; " + std::to_string(count) + " x " + message.substr(0, message.size() - 1);
    }
    RecordProperty("outcomes", met);
    std::printf("%s\n", met.c_str());
}

}  // namespace
