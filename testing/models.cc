#include "testing/models.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

namespace kirvo_model {

std::int32_t le32_at(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    }
    return static_cast<std::int32_t>(v);
}

std::vector<model_records> walk_records(std::string_view bytes, std::size_t& end, bool& bad) {
    std::vector<model_records> out;
    std::size_t at = 0;
    bad = false;
    while (bytes.size() - at >= 44) {
        const std::int32_t slen = le32_at(bytes, at + 40);
        if (slen < 0 || slen > 4096) {
            bad = true;
            break;
        }
        if (bytes.size() - at - 44 < static_cast<std::size_t>(slen)) break;
        const std::string_view name = bytes.substr(at + 44, static_cast<std::size_t>(slen));
        out.push_back({at, std::string(name.substr(0, name.find('\0')))});
        at += 44 + static_cast<std::size_t>(slen);
    }
    end = at;
    return out;
}

model_histories model_history_step(std::string_view file, std::int32_t ages,
                                   std::string_view h_new) {
    constexpr std::size_t record = 584;
    model_histories m;
    for (std::size_t k = 0; k < 72; ++k) {
        m.uses[k] = static_cast<std::uint32_t>(le32_at(h_new, 8 + 4 * k));
        m.totals[k] = static_cast<std::uint32_t>(le32_at(h_new, 296 + 4 * k));
    }
    const std::size_t whole = file.size() / record;
    std::size_t dropped = 0;
    m.first_change = static_cast<std::int64_t>(whole * record);
    for (std::size_t i = 0; i < whole; ++i) {
        const std::string_view r = file.substr(i * record, record);
        if (le32_at(r, 0) > le32_at(r, 4)) m.bad = true;
        if (le32_at(r, 4) < ages) {
            if (dropped++ == 0) m.first_change = static_cast<std::int64_t>(i * record);
            continue;
        }
        m.after += r;
        for (std::size_t k = 0; k < 72; ++k) {
            m.uses[k] += static_cast<std::uint32_t>(le32_at(r, 8 + 4 * k));
            m.totals[k] += static_cast<std::uint32_t>(le32_at(r, 296 + 4 * k));
        }
    }
    m.after += h_new;
    if (dropped == 1) m.after += file.substr(whole * record);
    return m;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::int32_t model_atoi(std::string_view text) {
    return static_cast<std::int32_t>(std::strtol(std::string(text).c_str(), nullptr, 10));
}

std::int32_t model_civil(std::int64_t year, std::int64_t mon, std::int64_t mday, std::int64_t hour,
                         std::int64_t min, std::int64_t sec) {
    if (year < 1970 || year > 2038) return -1;
    std::tm t{};
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mon = static_cast<int>(mon);
    t.tm_mday = static_cast<int>(mday);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(min);
    t.tm_sec = static_cast<int>(sec);
    t.tm_isdst = 0;
    const std::time_t r = timegm(&t);
    if (r <= 0 || r > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(r);
}

namespace {

std::string_view field(std::string_view stamp, std::size_t offset) {
    return offset < stamp.size() ? stamp.substr(offset) : std::string_view();
}

}  // namespace

std::int32_t model_stamp(std::string_view stamp, std::int64_t year) {
    static const char names[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    int month = 12;
    if (stamp.size() >= 6) {
        const std::string m = lowered(stamp.substr(3, 3));
        for (int i = 0; i < 12 && month == 12; ++i) {
            if (m == std::string_view(names + 3 * i, 3)) month = i;
        }
    }
    return model_civil(year, month, model_atoi(field(stamp, 0)), model_atoi(field(stamp, 7)),
                       model_atoi(field(stamp, 10)), model_atoi(field(stamp, 13)));
}

model_spreads model_spread(std::int64_t ages, std::string_view start, std::string_view end,
                           std::int64_t year, std::int64_t now) {
    constexpr std::int64_t day = 86400;
    model_spreads m;
    std::int64_t s = model_stamp(start, year);
    std::int64_t e = model_stamp(end, year);
    if (e > now + day) {
        --year;
        s = model_stamp(start, year);
        e = model_stamp(end, year);
    }
    if (s > e) {
        s = s - e >= 90 * day ? model_stamp(start, year - 1) : e - 1;
        if (s > e) s = e;
    }
    if (s == -1 || e == -1 || e <= ages) return m;
    m.starts = std::max(s, ages);
    m.ends = e;
    // The seconds before x (from 1970) whose time of day lies in column k.
    const auto before = [](std::int64_t x, std::int64_t k) {
        const std::int64_t days = x / day;  // x >= 0
        return days * 1200 + std::clamp<std::int64_t>(x - days * day - 1200 * k, 0, 1200);
    };
    for (std::int64_t k = 0; k < 72; ++k) m.gains[k] = before(m.ends, k) - before(m.starts, k);
    return m;
}

bool model_is_stamped(std::string_view line) {
    return line.size() >= 15 && line[11] == ':' && line[14] == ':' &&
           model_atoi(line.substr(2)) > 0;
}

std::string model_stamp_field(std::string_view line) {
    std::string f = line.size() > 2 ? lowered(line.substr(2, 15)) : std::string();
    f.resize(16, '\0');
    return f;
}

std::vector<model_lines> split_model_lines(std::string_view bytes, std::size_t from) {
    std::vector<model_lines> out;
    const std::size_t end = std::min(bytes.find('\x1a', from), bytes.size());
    const auto ordinary = [](char c) { return c != '\r' && c != '\0' && c != '\n'; };
    std::size_t i = from;
    while (i < end) {
        model_lines line;
        line.offset = static_cast<std::int64_t>(i);
        while (i < end && line.text.size() < 511) {
            // A run of ordinary characters is taken at once, then the byte
            // that ended it: CR and NUL are dropped, a line feed ends the line.
            const std::size_t limit = std::min(end, i + (511 - line.text.size()));
            std::size_t j = i;
            while (j < limit && ordinary(bytes[j])) ++j;
            line.text.append(bytes.substr(i, j - i));
            i = j;
            if (i == limit) break;
            if (bytes[i++] == '\n') {
                line.text.push_back('\n');
                break;
            }
        }
        line.next = static_cast<std::int64_t>(i);
        if (!line.text.empty()) out.push_back(std::move(line));
    }
    return out;
}

model_maps model_window_maps(std::string_view window) {
    model_maps maps;
    const std::size_t words = (window.size() + 63) / 64;
    maps.lf.assign(words, 0);
    maps.odd.assign(words, 0);
    for (std::size_t i = 0; i < window.size(); ++i) {
        const auto b = static_cast<unsigned char>(window[i]);
        const bool cr_before_lf = b == '\r' && i + 1 < window.size() && window[i + 1] == '\n';
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if (b == '\n') maps.lf[i / 64] |= bit;
        if (b < 0x20 && b != '\n' && !cr_before_lf) maps.odd[i / 64] |= bit;
    }
    return maps;
}

}  // namespace kirvo_model
