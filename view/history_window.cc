/*
 * Sums history records twice, once for all of them and once for those that end at or after a
 * cut-off, and turns command line text into that cut-off. take_window_option stores the choice,
 * window_cut_off turns it into seconds, and add_to_window compares each record with the cut-off
 * held in the same object as the sums. The cut-off therefore has to be in place before the first
 * record is added. Sums stay in 64 bits, and only graph_sum cuts them.
 */
#include "view/history_window.h"

#include <charconv>

#include "base/option_values.h"

namespace kirvo {

namespace {

void add_to(history_sums& s, const histories& h) {
    for (int k = 0; k < day_columns; ++k) {
        s.uses[k] += h.uses[k];
        s.totals[k] += h.totals[k];
    }
    // 0 means no time, both in the record and in the sum. Without these tests an empty record
    // would pull the start to 0, and a sum still at 0 would never take a start.
    if (h.firsts != 0 && (s.firsts == 0 || h.firsts < s.firsts)) s.firsts = h.firsts;
    if (h.lasts != 0 && (s.lasts == 0 || h.lasts > s.lasts)) s.lasts = h.lasts;
    ++s.records;
}

// A whole decimal number of `text`, digits only.
bool read_digits(std::string_view text, std::int64_t& n) {
    // Nine digits at most, so the number also fits in 32 bits.
    if (text.empty() || text.size() > 9) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character that is no digit and accepts a minus sign, so "7d"
    // is caught by the end test and "-5" by the sign test. `n` may be changed even on false; the
    // callers pass locals.
    return ec == std::errc() && end == text.data() + text.size() && text[0] != '-' &&
           text[0] != '+';
}

}  // namespace

bool in_window(const histories& h, std::int32_t ages) {
    return h.lasts >= ages;
}

void add_to_window(history_windows& w, const histories& h) {
    add_to(w.whole, h);
    if (in_window(h, w.ages)) add_to(w.window, h);
}

histories graph_sum(const history_sums& s) {
    histories h;
    h.firsts = s.firsts;
    h.lasts = s.lasts;
    for (int k = 0; k < day_columns; ++k) {
        // The low 32 bits of the exact sum are the sum kirvop forms with
        // 32-bit wrap.
        h.uses[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.uses[k]));
        h.totals[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.totals[k]));
    }
    return h;
}

bool read_since(std::string_view text, std::int32_t& ages) {
    // The length is tested first, so the indexes 4 and 7 exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    if (!read_digits(text.substr(0, 4), year) || !read_digits(text.substr(5, 2), month) ||
        !read_digits(text.substr(8, 2), day)) {
        return false;
    }
    // The end of 2037 still fits in 32-bit seconds. A day that is too high is left to the
    // conversion back.
    if (year < 1970 || year > 2037 || month < 1 || month > 12 || day < 1) return false;
    const std::int64_t days = days_from_civil(year, month, day);
    const civil_dates back = civil_from_days(days);
    // A day has two digits, so an excess day moves the date by a few months at most; the month
    // always differs then, and the year needs no test.
    if (back.month != month || back.day != day) return false;  // such as 2026-02-30
    ages = static_cast<std::int32_t>(days * day_seconds);
    return true;
}

bool read_days(std::string_view text, std::int32_t& days) {
    std::int64_t n = 0;
    // Five digits at most, hence 99999 as the largest number.
    if (text.size() > 5 || !read_digits(text, n) || n < 1) return false;
    days = static_cast<std::int32_t>(n);
    return true;
}

window_options take_window_option(int argc, char* const* argv, int& a, window_choices& w,
                                  std::string& complaint) {
    std::string_view value;
    option_values got = take_option_value(argc, argv, a, "--days", value);
    if (got == option_values::taken) {
        if (!read_days(value, w.days)) {
            complaint = "--days needs a number of days from 1: " + std::string(value);
            return window_options::bad;
        }
        // Clearing the other option makes the last one given count, as window_cut_off and
        // window_words look at the days first.
        w.since.clear();
        w.since_ages = no_cut_off;
        return window_options::taken;
    }
    // --since is tried only when the argument is not --days at all, so a --days without its value
    // goes on to the complaint below.
    if (got == option_values::other) got = take_option_value(argc, argv, a, "--since", value);
    if (got == option_values::taken) {
        if (!read_since(value, w.since_ages)) {
            complaint =
                "--since needs a date as YYYY-MM-DD from 1970 to 2037: " + std::string(value);
            return window_options::bad;
        }
        w.since = value;
        w.days = 0;
        return window_options::taken;
    }
    if (got == option_values::missing) {
        complaint = "a value must follow " + std::string(argv[a]);
        return window_options::bad;
    }
    return window_options::other;
}

bool window_given(const window_choices& w) {
    return w.days != 0 || !w.since.empty();
}

std::int32_t window_cut_off(const window_choices& w, const dates& datep, const times& timep) {
    if (w.days != 0) return cut_off(datep, timep, w.days);
    if (!w.since.empty()) return w.since_ages;
    return no_cut_off;
}

// One day is tested first for its singular wording.
std::string window_words(const window_choices& w) {
    if (w.days == 1) return "the last day";
    if (w.days != 0) return "the last " + std::to_string(w.days) + " days";
    if (!w.since.empty()) return "since " + w.since;
    return "all of the history";
}

std::string period_text(const history_sums& s) {
    if (s.firsts == 0 && s.lasts == 0) return "nothing observed";
    // "YYYY-MM-DD HH:MM" of "YYYY-MM-DD HH:MM:SS".
    return secs_to_text(s.firsts).substr(0, 16) + " to " + secs_to_text(s.lasts).substr(0, 16);
}

}  // namespace kirvo
