// The log scan over arbitrary text held to a plain model of the scan rules:
// which lines are stamped, which open and close sessions, what goes into the
// busy and observed columns, what is printed, and where each log resumes on
// the next run through its record in the increments file.
//
// Input, front to back:
//   byte  0: bits 0-1 progress level (-1, 0, 1, 3); bit 2 with an increments
//            image; bits 3-4 the second run's log (0 the first log with the
//            rest appended, 1 the rest alone, 2 the first log cut to the
//            rest's length, 3 no second run); bit 5 the log named twice in
//            a run; bit 6 the short search strings s, e and both (which is
//            a start and an end string) instead of the built-in ones; bit 7
//            a second file of the same bytes, named as the first but for the
//            case of its last part (one record serves both names)
//   bytes 1-6: the clock: year 1990 + b % 50, month, day, hour, minute, second
//   byte  7: days of history kept (0: no cut-off)
//   byte  8: odd when the increments image starts with a record of the
//            first log, whose lastpos, last, online and start are the next
//            40 bytes (any values: a converted record, a stamp without NUL,
//            a lastpos past the end or inside a line)
//   then two bytes, the length of the first log; the first log; the rest.
// Stamps are read as the stamp target holds them to timegm; here the model
// calls the same arithmetic.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "records/increments.h"
#include "records/stamps.h"
#include "scan/log_scan.h"
#include "scan/search_strings.h"
#include "store/increments_file.h"

namespace {

using kirvo_fuzz::check;
using kirvo_model::model_lines;

struct model_records {
    std::string name;
    kirvo::increments rec;
};

struct model_runs {
    const kirvo::scan_inputs& s;
    std::int32_t now;
    const std::vector<std::string>& starts;
    const std::vector<std::string>& ends;
    kirvo::histories h;
    std::string out;
};

bool model_matches(const std::vector<std::string>& list, std::string_view message) {
    const std::string low = kirvo_model::lowered(message);
    for (const std::string& s : list) {
        if (s.size() <= low.size() && low.compare(0, s.size(), s) == 0) return true;
    }
    return false;
}

std::string_view text_of(const char (&field)[kirvo::stamp_field_size]) {
    return std::string_view(field, strnlen(field, kirvo::stamp_field_size - 1));
}

// The 15 characters from offset 2 (fewer in a short line), lower-cased.
std::string stamp_of(const std::string& line) {
    return kirvo_model::lowered(line.size() > 2 ? std::string_view(line).substr(2, 15) : "");
}

bool stamped(const std::string& line) {
    return line.size() >= 15 && line[11] == ':' && line[14] == ':' &&
           static_cast<int>(std::strtol(line.c_str() + 2, nullptr, 10)) > 0;
}

// A stamp bounds an observed period when its letters at 3..5 name a month
// and it converts in `year`.
bool bounds_period(std::string_view stamp, std::int32_t year) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (stamp.size() < 6) return false;
    const std::string month = kirvo_model::lowered(stamp.substr(3, 3));
    bool named = false;
    for (const char* m : months) named = named || month == m;
    return named && kirvo::stamp_to_secs(stamp, year) != -1;
}

std::int32_t wrapped_sum(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

void put_field(char (&field)[kirvo::stamp_field_size], std::string_view text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), text.size());
}

// Whole lines from `at`: a last piece under 511 characters without a line
// feed is still being written.
std::vector<model_lines> whole_lines_from(std::string_view bytes, std::size_t at) {
    std::vector<model_lines> lines = kirvo_model::split_model_lines(bytes, at);
    if (!lines.empty() && lines.back().text.size() < 511 && lines.back().text.back() != '\n') {
        lines.pop_back();
    }
    return lines;
}

void model_log(model_runs& m, std::vector<model_records>* records, const std::string& name,
               std::string_view bytes) {
    const kirvo::scan_inputs& s = m.s;
    m.out += "Processing " + name + " ";
    kirvo::increments increment;
    std::string first;
    model_records* found = nullptr;
    std::size_t from = 0;
    bool resumed = false;  // behind the line that carries the stored `last`
    if (records != nullptr) {
        for (auto& r : *records) {
            if (kirvo_model::lowered(r.name) == kirvo_model::lowered(name)) {
                found = &r;
                break;
            }
        }
    }
    if (found != nullptr) {
        increment = found->rec;
        // Behind the line at lastpos when it still carries the stamp `last`
        // (unchecked when `last` is empty, but from the start when lastpos is
        // 0 as well: no stamped line was read yet); from the start when the
        // log is shorter than lastpos or holds another line there.
        const std::size_t lastpos = increment.lastpos;
        if (bytes.size() >= lastpos) {
            const auto there = whole_lines_from(bytes, lastpos);
            const std::string_view last = text_of(increment.last);
            if (last.empty() && lastpos == 0) {
                from = 0;
            } else if (last.empty()) {
                from = there.empty() ? bytes.size() : static_cast<std::size_t>(there[0].next);
            } else if (!there.empty() && stamp_of(there[0].text) == kirvo_model::lowered(last)) {
                from = static_cast<std::size_t>(there[0].next);
                resumed = true;
            }
        }
    }
    // The period begins at a carried session's start, or else, resumed, at
    // the stamp of the line counted last; when that cannot bound it, at the
    // first new stamp that can.
    const bool carried = increment.online != 0;
    const std::string known(carried   ? text_of(increment.start)
                            : resumed ? text_of(increment.last)
                                      : std::string_view());
    if (bounds_period(known, s.datep.da_year)) first = known;
    std::string last_bound;
    bool any_new = false;

    int vloop = -1;
    std::int32_t uses[kirvo::day_columns] = {};
    for (const model_lines& line : whole_lines_from(bytes, from)) {
        if (!stamped(line.text)) continue;
        any_new = true;
        put_field(increment.last, stamp_of(line.text));
        increment.lastpos = static_cast<std::uint32_t>(line.offset);
        if (bounds_period(stamp_of(line.text), s.datep.da_year)) {
            if (first.empty()) first = stamp_of(line.text);
            last_bound = stamp_of(line.text);
        }
        const std::string message = line.text.size() > 18 ? line.text.substr(18) : "";
        if (increment.online != 0 && model_matches(m.ends, message)) {
            std::int32_t starts = 0;
            std::int32_t ends = 0;
            kirvo::stamps_to_columns(s.ages, text_of(increment.start), text_of(increment.last),
                                     s.datep.da_year, m.now, starts, ends, uses);
            if (s.volume == -1) {
                m.out += kirvo_model::lowered(line.text) + "---------------------->elapsed: " +
                         std::to_string(static_cast<long>(ends) - starts) + " seconds\n";
            } else if (s.volume > 0) {
                vloop = (vloop + 1) % s.volume;
                if (vloop == 0) m.out += ".";
            }
            increment.online = 0;
        }
        if (increment.online == 0 && model_matches(m.starts, message)) {
            std::memcpy(increment.start, increment.last, sizeof increment.start);
            increment.online = 1;
            if (s.volume == -1) m.out += kirvo_model::lowered(line.text);
        }
    }
    m.out += "\n";
    if (records != nullptr) {
        if (found != nullptr) {
            found->rec = increment;
        } else {
            increment.slen = static_cast<std::int32_t>(name.size() + 1);
            records->push_back({name, increment});
        }
    }

    // Nothing new and nothing carried: no period.
    if (!carried && !any_new) first.clear();
    std::int32_t starts = 0;
    std::int32_t ends = 0;
    std::int32_t totals[kirvo::day_columns] = {};
    if (!first.empty()) {
        const std::string end =
            increment.online != 0 && bounds_period(text_of(increment.start), s.datep.da_year)
                ? std::string(text_of(increment.start))
            : !last_bound.empty() ? last_bound
                                  : first;
        kirvo::stamps_to_columns(s.ages, first, end, s.datep.da_year, m.now, starts, ends, totals);
        if (starts != 0 || ends != 0) {
            if (m.h.firsts == 0 || starts < m.h.firsts) m.h.firsts = starts;
            if (m.h.lasts == 0 || ends > m.h.lasts) m.h.lasts = ends;
        }
    }
    // No column of a log busier than observed in it.
    for (int k = 0; k < kirvo::day_columns; ++k) {
        m.h.uses[k] = wrapped_sum(m.h.uses[k], uses[k] < totals[k] ? uses[k] : totals[k]);
        m.h.totals[k] = wrapped_sum(m.h.totals[k], totals[k]);
    }
    if (s.volume == -1) {
        m.out +=
            "======================>total: " + std::to_string(static_cast<long>(ends) - starts) +
            " seconds\n";
    }
}

bool same_histories(const kirvo::histories& a, const kirvo::histories& b) {
    if (a.firsts != b.firsts || a.lasts != b.lasts) return false;
    for (int k = 0; k < kirvo::day_columns; ++k) {
        if (a.uses[k] != b.uses[k] || a.totals[k] != b.totals[k]) return false;
    }
    return true;
}

bool same_increments(const kirvo::increments& a, const kirvo::increments& b) {
    return a.lastpos == b.lastpos && std::memcmp(a.last, b.last, sizeof a.last) == 0 &&
           a.online == b.online && std::memcmp(a.start, b.start, sizeof a.start) == 0 &&
           a.slen == b.slen;
}

// One run of the scan over `bytes` as the log, against one run of the model.
void run_once(const kirvo::scan_inputs& s, const kirvo::string_lists& start_lists,
              const kirvo::string_lists& end_lists, const std::vector<std::string>& starts,
              const std::vector<std::string>& ends, kirvo::increments_files* inc,
              std::vector<model_records>* records, std::string_view bytes) {
    for (int i = 0; i < s.logs; ++i) kirvo_fuzz::put_file(s.logfile[i], bytes);

    char* out_buf = nullptr;
    std::size_t out_size = 0;
    char* err_buf = nullptr;
    std::size_t err_size = 0;
    kirvo::streams io;
    io.out = open_memstream(&out_buf, &out_size);
    io.err = open_memstream(&err_buf, &err_size);
    kirvo::histories h;
    const kirvo::scan_results result = kirvo::scan_logs(s, start_lists, end_lists, inc, h, io);
    std::fclose(io.out);
    std::fclose(io.err);

    model_runs m{s, kirvo::date_to_secs(s.datep, s.timep), starts, ends, {}, {}};
    for (int i = 0; i < s.logs; ++i) model_log(m, records, s.logfile[i], bytes);

    check(result.status == kirvo::file_status::ok && result.log == -1,
          "every log of the run is scanned");
    check(err_size == 0, "the scan prints no message");
    check(std::string_view(out_buf, out_size) == m.out, "the progress text is the model's");
    check(same_histories(h, m.h), "the busy and observed columns and the period are the model's");
    std::free(out_buf);
    std::free(err_buf);

    if (inc != nullptr) {
        for (const model_records& r : *records) {
            kirvo::increments got;
            const kirvo::lookups at = kirvo::lookup_increments(*inc, r.name, got);
            check(at.found, "the lookup finds the record written back");
            check(same_increments(got, r.rec), "the record found is the one written back");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const std::uint8_t flags = kirvo_fuzz::take_byte(in);
    kirvo::scan_inputs s;
    const std::int32_t volumes[] = {-1, 0, 1, 3};
    s.volume = volumes[flags & 3];
    s.datep.da_year = 1990 + kirvo_fuzz::take_byte(in) % 50;
    s.datep.da_mon = static_cast<std::int8_t>(1 + kirvo_fuzz::take_byte(in) % 12);
    s.datep.da_day = static_cast<std::int8_t>(1 + kirvo_fuzz::take_byte(in) % 28);
    s.timep.ti_hour = kirvo_fuzz::take_byte(in) % 24;
    s.timep.ti_min = kirvo_fuzz::take_byte(in) % 60;
    s.timep.ti_sec = kirvo_fuzz::take_byte(in) % 60;
    const std::uint8_t days = kirvo_fuzz::take_byte(in);
    if (days != 0) {
        s.ages = static_cast<std::int32_t>(kirvo::date_to_secs(s.datep, s.timep) -
                                           static_cast<std::int64_t>(days) * kirvo::day_seconds);
    }
    const bool stored_before = (kirvo_fuzz::take_byte(in) & 1) != 0;
    const kirvo::increments stored =
        stored_before ? kirvo_fuzz::take_header_fields(in) : kirvo::increments{};
    const std::size_t first_size = kirvo_fuzz::take_u16(in);
    const std::string_view all = kirvo_fuzz::take_rest(in);
    const std::string_view first_log = all.substr(0, std::min(first_size, all.size()));
    const std::string_view rest = all.substr(first_log.size());

    kirvo::string_lists start_lists;
    kirvo::string_lists end_lists;
    std::vector<std::string> starts;
    std::vector<std::string> ends;
    if ((flags & 64) != 0) {
        starts = {"s", "both"};
        ends = {"e", "both"};
        for (const auto& t : starts) kirvo::append_strings(start_lists, t);
        for (const auto& t : ends) kirvo::append_strings(end_lists, t);
    } else {
        for (std::string_view text : kirvo::search_strings) {
            (text[0] == '+' ? starts : ends).push_back(kirvo_model::lowered(text.substr(1)));
            kirvo::append_strings(text[0] == '+' ? start_lists : end_lists, text.substr(1));
        }
    }

    const std::string path = kirvo_fuzz::scratch_file("scan.log");
    const std::string other = kirvo_fuzz::scratch_file("SCAN.LOG");
    s.logfile[s.logs++] = path.c_str();
    if ((flags & 32) != 0) s.logfile[s.logs++] = path.c_str();
    if ((flags & 128) != 0) s.logfile[s.logs++] = other.c_str();

    const bool with_inc = (flags & 4) != 0;
    kirvo::increments_files inc;
    std::vector<model_records> records;
    if (with_inc && stored_before) {
        const std::string_view name = s.logfile[0];
        records.push_back({std::string(name), stored});
        records.back().rec.slen = static_cast<std::int32_t>(name.size() + 1);
        std::uint8_t header[kirvo::increments_size];
        kirvo::encode_increments(records.back().rec, header);
        inc.image.assign(header, header + sizeof header);
        inc.image.insert(inc.image.end(), name.begin(), name.end());
        inc.image.push_back(0);
        inc.before = inc.image;
    }
    run_once(s, start_lists, end_lists, starts, ends, with_inc ? &inc : nullptr,
             with_inc ? &records : nullptr, first_log);

    const int second = flags >> 3 & 3;
    if (second == 3) return 0;
    std::string next;
    if (second == 0) next = std::string(first_log) + std::string(rest);
    if (second == 1) next = rest;
    if (second == 2) next = first_log.substr(0, std::min(rest.size(), first_log.size()));
    run_once(s, start_lists, end_lists, starts, ends, with_inc ? &inc : nullptr,
             with_inc ? &records : nullptr, next);
    return 0;
}
