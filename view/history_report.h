// A window of the history as a report to post and as metrics to scrape.
// Nothing here touches a file.
#pragma once

#include <string>
#include <string_view>

#include "view/history_window.h"

namespace kirvo {

// The widest line of a report: an echo area takes 79 columns.
inline constexpr std::size_t report_width = 79;

// A plain-text report of the window w.window, at most 79 columns of
// printable ASCII a line, LF line ends: the title (bytes that are no
// printable ASCII as ?, cut to 79), the period it covers and
// `window_words` (what the window is, as "the last 7 days"), one line per
// hour of the day with its busy share, busy and observed hours and a bar of
// up to 40 # (2.5 percent each), the busiest and the quietest hour, and the
// share of the whole day.
std::string history_report(const history_windows& w, std::string_view title,
                           std::string_view window_words);

// The window and the whole history in the Prometheus text exposition format
// (version 0.0.4): gauges kirvo_busy_seconds and kirvo_observed_seconds per
// column (labels scope "history" or "window", column 0..71, from "HH:MM"),
// kirvo_period_first_seconds and kirvo_period_last_seconds (the seconds
// values of the first and last second the records cover, 0 for none) and
// kirvo_records, each per scope. Every family has its HELP and TYPE line and
// its samples together; lines end with LF.
std::string history_metrics(const history_windows& w);

}  // namespace kirvo
