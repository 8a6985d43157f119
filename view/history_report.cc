/*
 * Turns summed history columns into two texts: a report for people and a list of gauges for a
 * metrics scraper. The report folds the columns of the window into 24 hours, prints a row with a
 * bar for each, and gathers the busiest hour, the quietest hour and the day's totals in the same
 * pass for its closing lines. The metrics skip the folding and give the columns as they stand, for
 * the whole history and the window side by side. Both only append to a string they return, so
 * nothing is kept between calls.
 */
#include "view/history_report.h"

#include <cstdio>

#include "records/stamps.h"

namespace kirvo {

namespace {

constexpr int bar_width = 40;  // 100 percent
// The columns of an hour lie side by side, so hour h owns those from h * hour_columns up to, but
// not including, (h + 1) * hour_columns. This needs column_seconds to divide 3600 evenly.
constexpr int hour_columns = 3600 / column_seconds;

// Busy and observed seconds of one hour of the day.
struct hour_sums {
    std::int64_t busy = 0;
    std::int64_t observed = 0;
};

hour_sums hour_of(const history_sums& s, int hour) {
    hour_sums h;
    for (int k = hour * hour_columns; k < (hour + 1) * hour_columns; ++k) {
        h.busy += s.uses[k];
        h.observed += s.totals[k];
    }
    return h;
}

// The caller must rule out an observed of 0 first. The report does so by skipping unobserved hours
// and by returning early when no hour was observed.
double share_of(std::int64_t busy, std::int64_t observed) {
    return 100.0 * static_cast<double>(busy) / static_cast<double>(observed);
}

// Seconds as hours and minutes, "1234:05".
std::string hours_text(std::int64_t secs) {
    // Odd seconds are dropped, not rounded: 4,199 seconds give "1:09".
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60));
    return text;
}

std::string hour_name(int hour) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d", hour, hour + 1);
    return text;
}

// A line of the report: cut to the width, with its line end.
void put_line(std::string& out, std::string line) {
    if (line.size() > report_width) line.resize(report_width);
    out += line;
    out += '\n';
}

// The text as printable ASCII: every other byte as ?.
std::string ascii_text(std::string_view text) {
    // Line ends become ? too, so a title or window text can't split its line. A character of
    // several bytes gives one ? per byte.
    std::string out;
    for (const char c : text) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    return out;
}

void put_family(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

void put_sample(std::string& out, const char* name, const char* scope, std::int64_t value) {
    char line[160];
    std::snprintf(line, sizeof line, "%s{scope=\"%s\"} %lld\n", name, scope,
                  static_cast<long long>(value));
    out += line;
}

// Taking the array by reference with its length means that only an array of exactly day_columns
// entries compiles.
void put_columns(std::string& out, const char* name, const char* scope,
                 const std::int64_t (&columns)[day_columns]) {
    for (int k = 0; k < day_columns; ++k) {
        // With 20-minute columns, column 28 starts at second 33,600 and is labelled "09:20".
        const int from = k * column_seconds;
        char line[160];
        std::snprintf(line, sizeof line, "%s{scope=\"%s\",column=\"%d\",from=\"%02d:%02d\"} %lld\n",
                      name, scope, k, from / 3600, from / 60 % 60,
                      static_cast<long long>(columns[k]));
        out += line;
    }
}

}  // namespace

std::string history_report(const history_windows& w, std::string_view title,
                           std::string_view window_words) {
    const history_sums& s = w.window;
    std::string out;
    put_line(out, ascii_text(title));
    put_line(out, "Busy share of each hour, " + period_text(s));
    std::string records = "(";
    records += std::to_string(s.records);
    records += s.records == 1 ? " record: " : " records: ";
    records += ascii_text(window_words);
    records += ')';
    put_line(out, records);
    out += '\n';
    // The scale: 0% over the bar's first column, 100% over its last.
    std::string scale = "Hour    Share      Busy  Observed  ";
    const std::size_t bar_start = scale.size();  // 35
    // Each label begins over its mark: 0% over |, 25% over the first +, ...
    for (const char* label : {"0%", "25%", "50%", "75%", "100%"}) {
        // Rounds the length behind bar_start up to the next multiple of 10. After "0%" it is 2, so
        // "25%" starts at 10; after that it is 13, so "50%" starts at 20.
        scale.resize(bar_start + 10 * ((scale.size() - bar_start + 9) / 10), ' ');
        scale += label;
    }
    put_line(out, scale);
    put_line(out, "                   h:mm      h:mm  |---------+---------+---------+---------|");

    // -1 means that no observed hour has been seen yet; the first one sets both, whatever its
    // share.
    int busiest = -1;
    int quietest = -1;
    double most = 0;
    double least = 0;
    std::int64_t busy = 0;
    std::int64_t observed = 0;
    for (int hour = 0; hour < 24; ++hour) {
        const hour_sums h = hour_of(s, hour);
        busy += h.busy;
        observed += h.observed;
        char line[128];
        // An unobserved hour shows "-" rather than 0%, and can't become the quietest hour.
        if (h.observed <= 0) {
            std::snprintf(line, sizeof line, "%s  %6s  %8s  %8s  |", hour_name(hour).c_str(), "-",
                          "0:00", "0:00");
            put_line(out, line);
            continue;
        }
        const double share = share_of(h.busy, h.observed);
        // Strict comparisons here and below let the earlier hour win a tie.
        if (busiest < 0 || share > most) {
            busiest = hour;
            most = share;
        }
        if (quietest < 0 || share < least) {
            quietest = hour;
            least = share;
        }
        // Multiplying before dividing keeps the fraction in whole numbers: 1,200 busy of 3,600
        // observed gives 13 marks. A share below 2.5% draws none.
        std::int64_t marks = h.busy * bar_width / h.observed;
        // A negative count would turn into a huge length in the cast to size_t below. The limits
        // shape only the bar; the printed share stays as computed.
        if (marks < 0) marks = 0;
        if (marks > bar_width) marks = bar_width;
        std::snprintf(line, sizeof line, "%s  %5.1f%%  %8s  %8s  |", hour_name(hour).c_str(), share,
                      hours_text(h.busy).c_str(), hours_text(h.observed).c_str());
        put_line(out, line + std::string(static_cast<std::size_t>(marks), '#'));
    }
    out += '\n';
    if (busiest < 0) {
        put_line(out, "Nothing was observed in this period.");
        return out;
    }
    char line[160];
    std::snprintf(line, sizeof line, "Busiest hour %s, %.1f%% busy; quietest hour %s, %.1f%% busy.",
                  hour_name(busiest).c_str(), most, hour_name(quietest).c_str(), least);
    put_line(out, line);
    // This share weighs hours by their observed time and isn't the mean of the rows: 600 of 600
    // seconds in one hour and 0 of 3,000 in another give 16.7%, not 50%.
    std::snprintf(line, sizeof line, "The whole day: %.1f%% busy, %s of %s hours observed.",
                  share_of(busy, observed), hours_text(busy).c_str(), hours_text(observed).c_str());
    put_line(out, line);
    return out;
}

// The text format wants the samples of a family together behind its HELP and TYPE lines, so both
// scopes are written before the next family begins.
std::string history_metrics(const history_windows& w) {
    std::string out;
    put_family(out, "kirvo_busy_seconds",
               "Seconds in which a session was in progress, per 20-minute column of the day.");
    put_columns(out, "kirvo_busy_seconds", "history", w.whole.uses);
    put_columns(out, "kirvo_busy_seconds", "window", w.window.uses);
    put_family(out, "kirvo_observed_seconds",
               "Seconds that the logs covered, busy or not, per 20-minute column of the day.");
    put_columns(out, "kirvo_observed_seconds", "history", w.whole.totals);
    put_columns(out, "kirvo_observed_seconds", "window", w.window.totals);
    put_family(out, "kirvo_period_first_seconds",
               "The first second the records cover, in seconds from 1970 of the board's wall "
               "clock; 0 when they cover none.");
    put_sample(out, "kirvo_period_first_seconds", "history", w.whole.firsts);
    put_sample(out, "kirvo_period_first_seconds", "window", w.window.firsts);
    put_family(out, "kirvo_period_last_seconds",
               "The last second the records cover, in seconds from 1970 of the board's wall "
               "clock; 0 when they cover none.");
    put_sample(out, "kirvo_period_last_seconds", "history", w.whole.lasts);
    put_sample(out, "kirvo_period_last_seconds", "window", w.window.lasts);
    put_family(out, "kirvo_records", "The history records summed.");
    put_sample(out, "kirvo_records", "history", w.whole.records);
    put_sample(out, "kirvo_records", "window", w.window.records);
    return out;
}

}  // namespace kirvo
