// show_records: shows what a history file or an increments file holds, or
// writes a report or metrics of the history.
//
//   show_records [--history | --increments] [--columns[=N]] [--text | --csv | --json] file
//   show_records --report | --metrics [--days N | --since DATE] [--title TEXT]
//                [--output FILE] file
//
// Read only: the file is opened for reading, never written and never
// locked, so a kirvop run that holds it at the same time is not disturbed.
// Only a regular file is read; the open never waits (a FIFO cannot block
// it). Exit code 0 when the whole file was shown, 1 when it could not be
// read, parsing stopped at a damaged or foreign record (after everything
// before it was shown), standard output could not be written or the
// command line was wrong.
#include "show_records/show_records.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/command_requests.h"
#include "base/file_io.h"
#include "base/option_values.h"
#include "base/replace_file.h"
#include "records/stamps.h"
#include "view/history_report.h"
#include "view/record_view.h"
#include "view/view_file.h"

namespace {

constexpr const char* usage =
    "usage: show_records [--history | --increments] [--columns[=N]] [--text | --csv | --json] "
    "file\n"
    "       show_records --report | --metrics [--days N | --since YYYY-MM-DD] [--title TEXT]\n"
    "                    [--output FILE] file\n"
    "       show_records --help | --version\n";

// What is shown of the file.
enum class shows { records, columns, report, metrics };

bool write_out(const std::string& text) {
    return kirvo::write_all(STDOUT_FILENO, text.data(), text.size());
}

// True when `text` is one or more decimal digits and nothing else.
bool is_number(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

const char* kind_name(kirvo::record_kinds kind) {
    return kind == kirvo::record_kinds::history ? "history" : "increments";
}

const char* option_name(shows shown) {
    switch (shown) {
        case shows::report:
            return "--report";
        case shows::metrics:
            return "--metrics";
        default:
            return "--columns";
    }
}

int complain(const std::string& what) {
    std::fprintf(stderr, "show_records: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int answered = kirvo::answer_requests(
        stdout, argc - 1, argv + 1, {.help = usage, .version = kirvo::show_records_banner});
    if (answered >= 0) return answered;
    kirvo::view_options options;
    shows shown = shows::records;
    bool kind_given = false;
    const char* path = nullptr;
    kirvo::window_choices asked_window;
    kirvo::window_options window = kirvo::window_options::other;
    kirvo::option_values got = kirvo::option_values::other;
    std::string complaint;
    std::string title = "SYSTEM KIRVO";
    const char* output = nullptr;
    bool options_done = false;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        std::string_view value;
        if (!options_done && arg == "--history") {
            options.kind = kirvo::record_kinds::history;
            kind_given = true;
        } else if (!options_done && arg == "--increments") {
            options.kind = kirvo::record_kinds::increments;
            kind_given = true;
        } else if (!options_done && arg == "--columns") {
            // "--columns 3" would read a file named 3: the number goes behind "=".
            if (a + 1 < argc && is_number(argv[a + 1])) {
                std::fprintf(stderr,
                             "show_records: --columns takes a record number as --columns=%s, "
                             "with no blank (a file named %s is ./%s)\n",
                             argv[a + 1], argv[a + 1], argv[a + 1]);
                return 1;
            }
            shown = shows::columns;
            options.record = 0;
        } else if (!options_done && arg.starts_with("--columns=")) {
            const std::string_view number = arg.substr(10);
            std::int64_t n = 0;
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
            if (ec != std::errc() || end != number.data() + number.size() || n < 1) {
                std::fprintf(stderr, "show_records: --columns= needs a record number from 1: %s\n",
                             argv[a]);
                return 1;
            }
            shown = shows::columns;
            options.record = n;
        } else if (!options_done && arg == "--report") {
            shown = shows::report;
        } else if (!options_done && arg == "--metrics") {
            shown = shows::metrics;
        } else if (!options_done && arg == "--text") {
            options.format = kirvo::view_formats::text;
        } else if (!options_done && arg == "--csv") {
            options.format = kirvo::view_formats::csv;
        } else if (!options_done && arg == "--json") {
            options.format = kirvo::view_formats::json;
        } else if (!options_done &&
                   (window = kirvo::take_window_option(argc, argv, a, asked_window, complaint)) !=
                       kirvo::window_options::other) {
            if (window == kirvo::window_options::bad) return complain(complaint);
        } else if (!options_done &&
                   (got = kirvo::take_option_value(argc, argv, a, "--title", value)) !=
                       kirvo::option_values::other) {
            if (got == kirvo::option_values::missing) {
                return complain("a value must follow --title");
            }
            title = value;
        } else if (!options_done &&
                   (got = kirvo::take_option_value(argc, argv, a, "--output", value)) !=
                       kirvo::option_values::other) {
            if (got == kirvo::option_values::missing) {
                return complain("a value must follow --output");
            }
            output = value.data();  // the end of an argument: NUL-terminated
        } else if (!kirvo::take_operand("show_records", argv[a], usage, options_done, path)) {
            return 1;
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "show_records: no file named\n%s", usage);
        return 1;
    }
    const bool summary = shown == shows::report || shown == shows::metrics;
    options.columns = shown == shows::columns;
    options.summary = summary;
    if ((options.columns || summary) && kind_given &&
        options.kind == kirvo::record_kinds::increments) {
        std::fprintf(stderr, "show_records: %s shows a history file only\n", option_name(shown));
        return 1;
    }
    if (!summary && (kirvo::window_given(asked_window) || output != nullptr)) {
        std::fprintf(stderr,
                     "show_records: --days, --since and --output go with --report or "
                     "--metrics\n");
        return 1;
    }

    kirvo::views v;
    if (asked_window.days != 0) {
        // The one reading of the clock, for a cut-off counted back from it.
        kirvo::dates datep;
        kirvo::times timep;
        kirvo::read_clock(datep, timep);
        v.window.ages = kirvo::window_cut_off(asked_window, datep, timep);
    } else {
        v.window.ages = kirvo::window_cut_off(asked_window, kirvo::dates{}, kirvo::times{});
    }
    kirvo::view_files f;
    switch (kirvo::open_view_file(path, f)) {
        case kirvo::view_file_steps::cannot_open:
            std::fprintf(stderr, "show_records: cannot open %s: %s\n", path, f.why.c_str());
            return 1;
        case kirvo::view_file_steps::cannot_stat:
            std::fprintf(stderr, "show_records: cannot read %s: %s\n", path,
                         std::strerror(f.error));
            return 1;
        default:
            break;
    }
    // Without --history or --increments the first record tells the kind; a
    // columns view, a report and metrics are of a history file, and only
    // refuse another kind.
    const bool guessed = !kind_given && shown == shows::records;
    if (!kind_given) {
        switch (kirvo::guess_file(kirvo::first_piece(f), f.size)) {
            case kirvo::file_guesses::history:
                options.kind = kirvo::record_kinds::history;
                break;
            case kirvo::file_guesses::increments:
                options.kind = kirvo::record_kinds::increments;
                break;
            case kirvo::file_guesses::display:
                std::fprintf(stderr,
                             "show_records: %s is a display file, not a history or increments "
                             "file: show_display shows it\n",
                             path);
                kirvo::close_view_file(f);
                return 1;
            case kirvo::file_guesses::neither:
                std::fprintf(stderr,
                             "show_records: %s is neither a history file nor an increments file: "
                             "its first record is of neither kind (--history or --increments "
                             "shows what parses as one)\n",
                             path);
                kirvo::close_view_file(f);
                return 1;
        }
        if (shown != shows::records && options.kind == kirvo::record_kinds::increments) {
            std::fprintf(stderr,
                         "show_records: %s is an increments file: %s shows a history file only\n",
                         path, option_name(shown));
            kirvo::close_view_file(f);
            return 1;
        }
    }
    v.options = options;
    // A columns view, a report and metrics are whole only after the last
    // record: their header waits with their lines.
    bool written = shown != shows::records || write_out(kirvo::view_header(options));
    kirvo::view_file_steps step = kirvo::view_file_steps::ok;
    if (written) step = kirvo::read_view_file(f, v, shown == shows::records ? STDOUT_FILENO : -1);
    kirvo::close_view_file(f);
    if (!written || step == kirvo::view_file_steps::cannot_write) {
        std::fprintf(stderr, "show_records: cannot write standard output\n");
        return 1;
    }
    if (step == kirvo::view_file_steps::cannot_read) {
        std::fprintf(stderr, "show_records: cannot read %s at offset %lld: %s\n", path,
                     static_cast<long long>(f.read_to), std::strerror(f.error));
        return 1;
    }

    std::string out;
    bool record_found = true;
    if (summary && !v.stopped) {
        out = shown == shows::report
                  ? kirvo::history_report(v.window, title, kirvo::window_words(asked_window))
                  : kirvo::history_metrics(v.window);
        if (output != nullptr) {
            const int error = kirvo::replace_file(output, out);
            if (error != 0) {
                std::fprintf(stderr, "show_records: cannot write %s: %s\n", output,
                             std::strerror(error));
                return 1;
            }
            out.clear();
        }
    } else if (!summary) {
        record_found = kirvo::finish_view(v, out);
        if (options.columns && record_found) out.insert(0, kirvo::view_header(options));
    }
    if (!write_out(out)) {
        std::fprintf(stderr, "show_records: cannot write standard output\n");
        return 1;
    }
    if (v.stopped) {
        std::fprintf(stderr, "show_records: %s: stopped at offset %lld (record %lld): %s%s%s%s\n",
                     path, static_cast<long long>(v.offset), static_cast<long long>(v.records + 1),
                     v.why.c_str(), guessed ? "; read as " : "",
                     guessed ? kind_name(options.kind) : "",
                     guessed ? " file by a guess, --history or --increments chooses" : "");
        return 1;
    }
    if (!record_found) {
        std::fprintf(stderr, "show_records: %s has no record %lld: it holds %lld\n", path,
                     static_cast<long long>(options.record), static_cast<long long>(v.records));
        return 1;
    }
    return 0;
}
