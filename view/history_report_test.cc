// The window of the history, its report and its metrics. The report and the
// metrics are read back by plain parsers and compared with sums the tests
// form from the fixture's numbers themselves.
#include "view/history_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/view_fixtures.h"
#include "view/history_window.h"

namespace kirvo {
namespace {

using kirvo_test::column_values;
using kirvo_test::secs;

// One run as sparse numbers: a column that is not listed counts as zero busy and zero observed
// seconds, both in the record built from it and in the model.
struct fixture_records {
    std::int32_t firsts;
    std::int32_t lasts;
    std::vector<column_values> columns;
};

// Three runs: one of 1 November (before the window of 5 November on), two
// in the window. Column 72's neighbours and hour boundaries are all used.
std::vector<fixture_records> three_runs() {
    // A column is 20 minutes, so column 30 begins at 10:00 and column 24 at 08:00. The 8 o'clock
    // hour gets 1,500 of 3,600 s busy. The 23 o'clock hour gets 1,499 of 3,599 s, because its run
    // ends at 23:59:59 and column 71 is one second short.
    return {
        {secs(2026, 11, 1, 10, 0, 0),
         secs(2026, 11, 1, 12, 0, 0),
         {{30, 1200, 1200}, {31, 600, 1200}, {32, 0, 1200}, {33, 50, 1200}}},
        {secs(2026, 11, 10, 8, 0, 0),
         secs(2026, 11, 10, 9, 0, 0),
         {{24, 300, 1200}, {25, 0, 1200}, {26, 1200, 1200}}},
        {secs(2026, 11, 12, 23, 0, 0),
         secs(2026, 11, 12, 23, 59, 59),
         {{69, 100, 1200}, {70, 200, 1200}, {71, 1199, 1199}}},
    };
}

// Midnight lies between the first run, which ends at noon on 1 November, and the second, so the
// first run alone falls out of the window.
const std::int32_t window_start = secs(2026, 11, 5, 0, 0, 0);

// Builds the record the code under test gets. The model below reads the same fixture numbers
// directly, so the two ways of summing meet only in the expectations.
histories record_of(const fixture_records& r) {
    histories h;
    h.firsts = r.firsts;
    h.lasts = r.lasts;
    for (const column_values& c : r.columns) {
        h.uses[c.column] = c.uses;
        h.totals[c.column] = c.totals;
    }
    return h;
}

history_windows window_of(const std::vector<fixture_records>& runs, std::int32_t ages) {
    history_windows w;
    // The cut-off must be set before the first record is added: add_to_window judges each record
    // as it arrives and does not look at it again.
    w.ages = ages;
    for (const fixture_records& r : runs) add_to_window(w, record_of(r));
    return w;
}

// The fixture's own sums, column by column, of the runs whose lasts is not
// before `ages`.
struct model_sums {
    std::int64_t uses[day_columns] = {};
    std::int64_t totals[day_columns] = {};
    std::int64_t firsts = 0;
    std::int64_t lasts = 0;
    std::int64_t records = 0;
};

// Sums the runs without add_to_window or in_window, so a fault in those cannot hide in the
// expected values as well.
model_sums model_of(const std::vector<fixture_records>& runs, std::int32_t ages) {
    model_sums m;
    for (const fixture_records& r : runs) {
        // A run that ends exactly at `ages` is kept, the same edge as in_window has.
        if (r.lasts < ages) continue;
        for (const column_values& c : r.columns) {
            m.uses[c.column] += c.uses;
            m.totals[c.column] += c.totals;
        }
        // Zero stands for "nothing taken yet", so the first run taken sets the start even though
        // its time is larger than 0.
        if (m.firsts == 0 || r.firsts < m.firsts) m.firsts = r.firsts;
        if (r.lasts > m.lasts) m.lasts = r.lasts;
        ++m.records;
    }
    return m;
}

// Checks that the whole history and the window are summed side by side: three runs go into one,
// two into the other, each with its own period.
TEST(HistoryWindow, TakesTheRecordsWhoseLastsIsNotBeforeTheCutOff) {
    const history_windows w = window_of(three_runs(), window_start);
    EXPECT_EQ(w.whole.records, 3);
    EXPECT_EQ(w.window.records, 2);
    EXPECT_EQ(w.window.firsts, secs(2026, 11, 10, 8, 0, 0));
    EXPECT_EQ(w.window.lasts, secs(2026, 11, 12, 23, 59, 59));
    EXPECT_EQ(w.whole.firsts, secs(2026, 11, 1, 10, 0, 0));
    // Only the run of 1 November was busy in column 30, so its 1,200 s must show in the whole and
    // not in the window.
    EXPECT_EQ(w.window.uses[30], 0);
    EXPECT_EQ(w.whole.uses[30], 1200);
    EXPECT_EQ(w.window.totals[71], 1199);

    histories h;
    h.lasts = 1000;
    // The edge itself: a record whose lasts equals the cut-off is in, and one second later it is
    // out.
    EXPECT_TRUE(in_window(h, 1000));
    EXPECT_FALSE(in_window(h, 1001));
    // no_cut_off is the smallest 32-bit value, so even a record with no times at all passes the
    // comparison.
    EXPECT_TRUE(in_window(histories{}, no_cut_off));
    // A record that observed nothing moves neither end of the period.
    history_windows empty = window_of(three_runs(), no_cut_off);
    // Its firsts of 0 would be the earliest time of all if it were compared like the others; the
    // start has to stay at 1 November while the count still goes up to 4.
    add_to_window(empty, histories{});
    EXPECT_EQ(empty.whole.firsts, secs(2026, 11, 1, 10, 0, 0));
    EXPECT_EQ(empty.whole.records, 4);
}

// The graph's sum wraps at 32 bits as kirvop's does: the exact sum's low bits.
TEST(HistoryWindow, GraphSumWrapsAsKirvopAdds) {
    history_sums s;
    // 2,250,000,000 is above the largest signed 32-bit value, so it comes back as 2,250,000,000 -
    // 4,294,967,296 = -2,044,967,296. The total of 2^32 + 7 below keeps just its low bits, 7.
    s.uses[5] = 2250000000;
    s.totals[5] = 4294967296 + 7;
    s.uses[6] = 12;
    const histories h = graph_sum(s);
    EXPECT_EQ(h.uses[5], -2044967296);
    EXPECT_EQ(h.totals[5], 7);
    EXPECT_EQ(h.uses[6], 12);
}

// Covers both parsers with accepted and refused texts, among them the first and last date allowed,
// a real and a false leap day, missing digits, signs and trailing characters.
TEST(HistoryWindow, ReadsDatesAndDays) {
    struct dates_read {
        const char* text;
        bool ok;
        std::int32_t ages;
    };
    const dates_read dates[] = {
        {"2026-11-05", true, secs(2026, 11, 5, 0, 0, 0)},
        {"1970-01-01", true, 0},
        {"2024-02-29", true, secs(2024, 2, 29, 0, 0, 0)},
        {"2037-12-31", true, secs(2037, 12, 31, 0, 0, 0)},
        {"2026-02-29", false, 0},
        {"2026-13-01", false, 0},
        {"2026-00-10", false, 0},
        {"1969-12-31", false, 0},
        {"2038-01-01", false, 0},
        {"2026-1-05", false, 0},
        {"2026-11-05x", false, 0},
        {"+026-11-05", false, 0},
        {"", false, 0},
    };
    for (const dates_read& d : dates) {
        // -7 is no result of an accepted text in the table, so finding it again after a refusal
        // shows that the output was left alone.
        std::int32_t ages = -7;
        EXPECT_EQ(read_since(d.text, ages), d.ok) << d.text;
        EXPECT_EQ(ages, d.ok ? d.ages : -7) << d.text;
    }
    struct days_read {
        const char* text;
        bool ok;
        std::int32_t days;
    };
    const days_read days[] = {
        {"1", true, 1},   {"30", true, 30},     {"99999", true, 99999},
        {"0", false, 0},  {"100000", false, 0}, {"-1", false, 0},
        {"7d", false, 0}, {"", false, 0},       {" 7", false, 0},
    };
    for (const days_read& d : days) {
        // The same mark as for the dates: a refused number must leave the caller's value as it
        // was.
        std::int32_t n = -7;
        EXPECT_EQ(read_days(d.text, n), d.ok) << d.text;
        EXPECT_EQ(n, d.ok ? d.days : -7) << d.text;
    }
}

// One hour line of the report read back.
struct report_hours {
    std::string share;  // "12.5" or "-"
    std::int64_t busy_minutes = 0;
    std::int64_t observed_minutes = 0;
    std::size_t marks = 0;
};

// Minutes of an "H:MM" text whose hours may have any number of digits: "1:59" gives 1 * 60 + 59 =
// 119.
std::int64_t minutes_of(const std::string& hhmm) {
    const std::size_t colon = hhmm.find(':');
    return std::stoll(hhmm.substr(0, colon)) * 60 + std::stoll(hhmm.substr(colon + 1));
}

// getline drops each LF and gives no extra empty line after the last one, but blank lines inside
// the text stay, so indexes match the lines of the report.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Rounds as printf does, so 1,500 of 3,600 s gives "41.7" from 41.666.
std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

TEST(HistoryReport, ReadsBackAsTheWindowsHoursWithin79AsciiColumns) {
    const std::vector<fixture_records> runs = three_runs();
    const history_windows w = window_of(runs, window_start);
    // The last letter of the title is two bytes in UTF-8, and each byte becomes its own question
    // mark, hence the two in the first line.
    const std::string report = history_report(w, "The Night Owl \xC3\xA9", "the last 7 days");
    const std::vector<std::string> lines = lines_of(report);
    ASSERT_TRUE(report.ends_with("\n"));
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 79u) << line;
        // Bytes from 0x80 up fail here whether char is signed or not: they are either negative or
        // above 0x7E.
        for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
    // An ASSERT, because the lines are indexed next and a short report would be read past its end.
    ASSERT_GE(lines.size(), 33u);
    EXPECT_EQ(lines[0], "The Night Owl ??");
    // The period comes from the records in the window, so it starts on 10 November and not at the
    // cut-off of 5 November. Seconds are cut, not rounded: 23:59:59 shows as 23:59.
    EXPECT_EQ(lines[1], "Busy share of each hour, 2026-11-10 08:00 to 2026-11-12 23:59");
    EXPECT_EQ(lines[2], "(2 records: the last 7 days)");

    const model_sums m = model_of(runs, window_start);
    // The groups are start hour, end hour, share or dash, busy time, observed time and the bar.
    // Lines that do not match in full, such as the title and the summary, are passed over by the
    // loop.
    const std::regex hour_line(R"((\d\d)-(\d\d)  +([0-9.]+%|-)  +(\d+:\d\d)  +(\d+:\d\d)  \|(#*))");
    int hours = 0;
    std::string busiest;
    std::string quietest;
    // Both starting values lie outside 0 to 100 percent, so the first observed hour replaces each
    // of them.
    double most = -1;
    double least = 1000;
    for (const std::string& line : lines) {
        std::smatch got;
        if (!std::regex_match(line, got, hour_line)) continue;
        const int hour = std::stoi(got[1]);
        // `hours` counts only matched lines, so this also proves that the hours come in order with
        // none left out or repeated.
        EXPECT_EQ(hour, hours);
        EXPECT_EQ(std::stoi(got[2]), hour + 1);
        std::int64_t busy = 0;
        std::int64_t observed = 0;
        // Three columns make an hour: hour 8 adds columns 24, 25 and 26.
        for (int k = 3 * hour; k < 3 * hour + 3; ++k) {
            busy += m.uses[k];
            observed += m.totals[k];
        }
        // Minutes are cut down: 1,499 s busy is 24 minutes, and 3,599 s observed is 59, not 60.
        EXPECT_EQ(minutes_of(got[4]), busy / 60) << line;
        EXPECT_EQ(minutes_of(got[5]), observed / 60) << line;
        if (observed == 0) {
            EXPECT_EQ(got[3], "-") << line;
            EXPECT_EQ(got[6].length(), 0) << line;
        } else {
            const double share = 100.0 * static_cast<double>(busy) / static_cast<double>(observed);
            EXPECT_EQ(got[3], one_decimal(share) + "%") << line;
            // 40 marks are the whole hour, each 2.5 percent, cut down.
            EXPECT_EQ(static_cast<std::int64_t>(got[6].length()), busy * 40 / observed) << line;
            // Compared unrounded, because the two observed hours, 41.667 and 41.650 percent, both
            // print as 41.7. Hours with nothing observed never get here and can be neither busiest
            // nor quietest.
            if (share > most) {
                most = share;
                busiest = got[1].str() + "-" + got[2].str();
            }
            if (share < least) {
                least = share;
                quietest = got[1].str() + "-" + got[2].str();
            }
        }
        ++hours;
    }
    EXPECT_EQ(hours, 24);
    // 08-09 is busiest (1,500 of 3,600 s); 23-24 is quieter (1,499 of 3,599).
    EXPECT_EQ(busiest, "08-09");
    EXPECT_EQ(quietest, "23-24");
    EXPECT_NE(report.find("\nBusiest hour 08-09, " + one_decimal(most) + "% busy; quietest hour " +
                          "23-24, " + one_decimal(least) + "% busy.\n"),
              std::string::npos)
        << report;
    // Both hours together: 2,999 of 7,199 s is 41.66 percent, and the seconds cut to minutes give
    // 49 and 119, printed as 0:49 and 1:59.
    EXPECT_NE(report.find("\nThe whole day: 41.7% busy, 0:49 of 1:59 hours observed.\n"),
              std::string::npos)
        << report;
}

TEST(HistoryReport, SaysSoWhenNothingWasObserved) {
    // The cut-off lies after every run, so the window is empty although the whole history is not;
    // the report must speak of the window.
    const std::string report = history_report(window_of(three_runs(), secs(2027, 1, 1, 0, 0, 0)),
                                              "Board", "since 2027-01-01");
    EXPECT_NE(report.find("Busy share of each hour, nothing observed\n(0 records: since "
                          "2027-01-01)\n"),
              std::string::npos)
        << report;
    EXPECT_TRUE(report.ends_with("\n\nNothing was observed in this period.\n")) << report;
    // An hour without observation keeps its line, with a dash for the share and an empty bar, so
    // the table still runs to the end of the day.
    EXPECT_NE(report.find("\n23-24       -      0:00      0:00  |\n"), std::string::npos) << report;
}

// The text exposition format read back: families with their HELP and TYPE
// lines before their samples, each family's samples together, no series
// twice; every value by its series.
struct metrics_reads {
    std::map<std::string, double> series;  // `name{labels}` -> value
    std::map<std::string, std::string> types;
    // Faults are gathered as text instead of failing at once, so a single comparison with "" shows
    // them all together with their lines.
    std::string faults;
};

// Sorts every line into HELP, TYPE or sample by a full match; a blank line or any other text
// counts as a fault.
metrics_reads read_metrics(const std::string& text) {
    metrics_reads r;
    const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+)");
    const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|untyped))");
    const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="[^"\\\n]*")(,[a-zA-Z_][a-zA-Z0-9_]*="[^"\\\n]*")*\})? (-?[0-9]+(\.[0-9]+)?))");
    std::string family;  // the family whose samples come now
    std::map<std::string, bool> helped;
    std::map<std::string, bool> closed;
    for (const std::string& line : lines_of(text)) {
        std::smatch m;
        if (std::regex_match(line, m, help)) {
            if (helped[m[1]]) r.faults += "HELP twice: " + line + "; ";
            helped[m[1]] = true;
        } else if (std::regex_match(line, m, type)) {
            if (!helped[m[1]]) r.faults += "TYPE before HELP: " + line + "; ";
            if (r.types.count(m[1]) != 0) r.faults += "TYPE twice: " + line + "; ";
            r.types[m[1]] = m[2];
            // A TYPE line ends the family before it. A later sample of that family is then
            // reported as split, and a sample that comes before its own TYPE line as outside its
            // family.
            if (!family.empty()) closed[family] = true;
            family = m[1];
        } else if (std::regex_match(line, m, sample)) {
            if (m[1] != family) r.faults += "sample outside its family: " + line + "; ";
            if (closed[m[1]]) r.faults += "family split: " + line + "; ";
            // The key holds the labels exactly as written, so a lookup also checks their order and
            // spelling.
            const std::string key = m[1].str() + m[2].str();
            if (r.series.count(key) != 0) r.faults += "series twice: " + line + "; ";
            // Group 5 is the value: group 2 is the whole label block, and groups 3 and 4 are the
            // labels inside it.
            r.series[key] = std::stod(m[5]);
        } else {
            r.faults += "not a line of the format: " + line + "; ";
        }
    }
    return r;
}

// The series name with its labels in the order the metrics must write them. Column 71 gives 71 / 3
// = 23 and 71 % 3 * 20 = 40, so from="23:40".
std::string column_series(const char* name, const char* scope, int k) {
    char text[128];
    std::snprintf(text, sizeof text, "%s{scope=\"%s\",column=\"%d\",from=\"%02d:%02d\"}", name,
                  scope, k, k / 3, k % 3 * 20);
    return text;
}

TEST(HistoryMetrics, ReadBackAsTheSumsOfTheHistoryAndOfTheWindow) {
    const std::vector<fixture_records> runs = three_runs();
    const std::string text = history_metrics(window_of(runs, window_start));
    ASSERT_TRUE(text.ends_with("\n"));
    const metrics_reads r = read_metrics(text);
    EXPECT_EQ(r.faults, "");
    for (const char* name :
         {"kirvo_busy_seconds", "kirvo_observed_seconds", "kirvo_period_first_seconds",
          "kirvo_period_last_seconds", "kirvo_records"}) {
        EXPECT_EQ(r.types.at(name), "gauge") << name;
    }
    // Two column families with 72 columns in two scopes make 288 series, and three single values
    // in two scopes add 6. With no faults found above, an extra or missing series shows up here.
    EXPECT_EQ(r.series.size(), 2u * 72 * 2 + 3 * 2);
    struct scopes {
        const char* name;
        std::int32_t ages;
    };
    // With no_cut_off the model takes all three runs, so one loop checks both scopes against sums
    // of the same kind.
    for (const scopes& scope : {scopes{"history", no_cut_off}, scopes{"window", window_start}}) {
        const model_sums m = model_of(runs, scope.ages);
        for (int k = 0; k < day_columns; ++k) {
            // The sums are whole numbers far below 2^53, so a double holds them exactly and an
            // equality test is sound.
            EXPECT_EQ(r.series.at(column_series("kirvo_busy_seconds", scope.name, k)), m.uses[k])
                << scope.name << k;
            EXPECT_EQ(r.series.at(column_series("kirvo_observed_seconds", scope.name, k)),
                      m.totals[k])
                << scope.name << k;
        }
        const std::string label = std::string("{scope=\"") + scope.name + "\"}";
        EXPECT_EQ(r.series.at("kirvo_period_first_seconds" + label), m.firsts);
        EXPECT_EQ(r.series.at("kirvo_period_last_seconds" + label), m.lasts);
        EXPECT_EQ(r.series.at("kirvo_records" + label), m.records);
    }
}

}  // namespace
}  // namespace kirvo
