#include "view/history_window.h"

#include <charconv>

#include "records/stamps.h"

namespace kirvo {

namespace {

void add_to(history_sums& s, const histories& h) {
    for (int k = 0; k < day_columns; ++k) {
        s.uses[k] += h.uses[k];
        s.totals[k] += h.totals[k];
    }
    if (h.firsts != 0 && (s.firsts == 0 || h.firsts < s.firsts)) s.firsts = h.firsts;
    if (h.lasts != 0 && (s.lasts == 0 || h.lasts > s.lasts)) s.lasts = h.lasts;
    ++s.records;
}

// A whole decimal number of `text`, digits only.
bool read_digits(std::string_view text, std::int64_t& n) {
    if (text.empty() || text.size() > 9) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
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
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    if (!read_digits(text.substr(0, 4), year) || !read_digits(text.substr(5, 2), month) ||
        !read_digits(text.substr(8, 2), day)) {
        return false;
    }
    if (year < 1970 || year > 2037 || month < 1 || month > 12 || day < 1) return false;
    const std::int64_t days = days_from_civil(year, month, day);
    const civil_dates back = civil_from_days(days);
    if (back.month != month || back.day != day) return false;  // such as 2026-02-30
    ages = static_cast<std::int32_t>(days * day_seconds);
    return true;
}

bool read_days(std::string_view text, std::int32_t& days) {
    std::int64_t n = 0;
    if (text.size() > 5 || !read_digits(text, n) || n < 1) return false;
    days = static_cast<std::int32_t>(n);
    return true;
}

std::string period_text(const history_sums& s) {
    if (s.firsts == 0 && s.lasts == 0) return "nothing observed";
    // "YYYY-MM-DD HH:MM" of "YYYY-MM-DD HH:MM:SS".
    return secs_to_text(s.firsts).substr(0, 16) + " to " + secs_to_text(s.lasts).substr(0, 16);
}

}  // namespace kirvo
