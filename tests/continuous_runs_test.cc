// The sums of many runs over logs that grow are the sums of one run over the
// same lines, whenever the runs happen: random logs whose stamps never go
// back, within one year, are written out in random cuts (any byte, inside a
// line too), with a run of kirvop after each cut and now and then a run that
// finds nothing new; a second folder gets the whole logs at once and one
// run. The busy and observed seconds of every column, summed over the
// history records, and the first and last second observed, must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "records/histories.h"
#include "records/stamps.h"
#include "records/test_histories.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace {

using kirvo::histories;
using kirvo_test::secs;

constexpr int year = 2025;
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Session starts and ends of both kinds, lines that change nothing, lines
// without a stamp, and now and then a line long enough to be read in pieces.
constexpr const char* messages[] = {"BINK Ring",
                                    "BINK No Carrier",
                                    "BINK End of WaZOO",
                                    "BINK Waiting for a call",
                                    "MAX  Connected at 2400",
                                    "MAX  Begin, chat",
                                    "MAX  Reading mail"};

// One log: its lines and the seconds value of each line's stamp (-1 for a
// line without one).
struct logs {
    std::string text;
    std::vector<std::size_t> line_ends;  // offset behind each line
    std::vector<std::int32_t> stamps;
};

logs random_log(std::mt19937& rng) {
    logs log;
    // Somewhere in February to April, on for days to weeks; never past
    // 20 December, so that every stamp lies in the year of the clock.
    std::int64_t at = secs(year, 2, 1, 0, 0, 0) + static_cast<std::int64_t>(rng() % (80 * 86400));
    const int lines = 20 + static_cast<int>(rng() % 120);
    for (int k = 0; k < lines && at < secs(year, 11, 30, 0, 0, 0); ++k) {
        // Mostly minutes apart, sometimes hours or days: gaps that runs fall in.
        const unsigned kind = rng() % 10;
        at += kind < 6 ? rng() % 1800 : kind < 9 ? rng() % (6 * 3600) : rng() % (3 * 86400);
        const std::int64_t days = at / 86400;
        const kirvo::civil_dates d = kirvo::civil_from_days(days);
        const auto second = static_cast<int>(at % 86400);
        std::string line;
        std::int32_t stamp = -1;
        if (rng() % 15 == 0) {
            line = "  modem answered, no stamp on this line\r\n";
        } else {
            char head[40];
            std::snprintf(head, sizeof head, "%c %02d %s %02d:%02d:%02d ", "+ -:"[rng() % 4], d.day,
                          month_names[d.month - 1], second / 3600, second / 60 % 60, second % 60);
            line = std::string(head) + messages[rng() % 7];
            if (rng() % 12 == 0) line += std::string(400 + rng() % 500, '.');
            line += rng() % 3 == 0 ? "\n" : "\r\n";
            stamp = static_cast<std::int32_t>(at);
        }
        log.text += line;
        log.line_ends.push_back(log.text.size());
        log.stamps.push_back(stamp);
    }
    return log;
}

// A clock a day or a few after the stamp of every line begun in the first
// `bytes` bytes of `log` (a piece of a line being written may be read), in
// the same year.
std::string clock_after(const logs& log, std::size_t bytes, std::mt19937& rng) {
    std::int32_t last = secs(year, 2, 1, 0, 0, 0);
    std::size_t begins = 0;
    for (std::size_t k = 0; k < log.line_ends.size() && begins < bytes; ++k) {
        last = std::max(last, log.stamps[k]);
        begins = log.line_ends[k];
    }
    return kirvo::secs_to_text(last + 86400 + static_cast<std::int32_t>(rng() % (3 * 86400)));
}

histories sum_of(const std::string& history_file) {
    histories sum;
    for (const histories& h : kirvo_test::history_records(history_file)) {
        kirvo::add_columns(sum, h);
        if (h.firsts != 0 && (sum.firsts == 0 || h.firsts < sum.firsts)) sum.firsts = h.firsts;
        if (h.lasts > sum.lasts) sum.lasts = h.lasts;
    }
    return sum;
}

TEST(ContinuousRuns, ManyRunsObserveWhatOneRunObserves) {
    const char* const names[] = {"BINK.LOG", "MAX.LOG"};
    const std::vector<std::string> args = {KIRVOP_PATH, "/lBINK.LOG", "/lMAX.LOG", "/v0"};
    int runs = 0;
    int nothing_new = 0;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const logs log[] = {random_log(rng), random_log(rng)};

        // Many runs: each log cut at its own random bytes, the cuts in order.
        kirvo_test::scratch_dirs many;
        const int cuts = 2 + static_cast<int>(rng() % 6);
        std::vector<std::size_t> cut[2];
        for (int j = 0; j < 2; ++j) {
            for (int c = 0; c < cuts; ++c) cut[j].push_back(rng() % (log[j].text.size() + 1));
            std::sort(cut[j].begin(), cut[j].end());
            cut[j].push_back(log[j].text.size());
        }
        for (int c = 0; c <= cuts; ++c) {
            std::string clock = "2025-01-01 00:00:00";
            for (int j = 0; j < 2; ++j) {
                const std::size_t n = cut[j][static_cast<std::size_t>(c)];
                kirvo_test::write_file(many.file(names[j]), log[j].text.substr(0, n));
                const std::string after = clock_after(log[j], n, rng);
                if (after > clock) clock = after;
            }
            const int repeats = rng() % 3 == 0 ? 2 : 1;  // the second finds nothing new
            for (int r = 0; r < repeats; ++r) {
                const kirvo_test::program_results run = kirvo_test::run_at(clock, args, many.path);
                ASSERT_EQ(run.exit_code, 0) << run.err;
                ASSERT_EQ(run.err, "");
                ++runs;
                nothing_new += r;
            }
        }

        // One run over the same lines.
        kirvo_test::scratch_dirs one;
        for (int j = 0; j < 2; ++j) kirvo_test::write_file(one.file(names[j]), log[j].text);
        const kirvo_test::program_results run =
            kirvo_test::run_at("2025-12-31 12:00:00", args, one.path);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ++runs;

        const histories got = sum_of(kirvo_test::read_file(many.file("KIRVO.HST")));
        const histories expected = sum_of(kirvo_test::read_file(one.file("KIRVO.HST")));
        EXPECT_NE(kirvo_test::column_sum(expected.uses), 0);
        EXPECT_EQ(kirvo_test::describe(got), kirvo_test::describe(expected));
    }
    std::printf("%d runs, %d of them finding nothing new\n", runs, nothing_new);
}

}  // namespace
