#include "kirvop/run.h"

#include <cstring>
#include <span>
#include <vector>

#include "base/command_requests.h"
#include "display/draw_graph.h"
#include "kirvop/check.h"
#include "records/histories.h"
#include "scan/log_scan.h"
#include "scan/search_strings.h"
#include "store/stored_state.h"

namespace kirvo {
namespace {

constexpr char default_title[] = "SYSTEM KIRVO";
constexpr char default_log[] = "BINK.LOG";

// Tells the message of a stored-state step that failed.
void tell_stored(const streams& io, const stored_results& r) {
    switch (r.status) {
        case file_status::ok:
            break;
        case file_status::cannot_open:
            tell(io, "KIRVO: Unable to open %s\n", r.file);
            break;
        case file_status::cannot_read:
            tell(io, "KIRVO: Unable to read %s\n", r.file);
            break;
        case file_status::bad_record:
            tell(io, "KIRVO: Bad record in %s\n", r.file);
            break;
        case file_status::cannot_write:
            tell(io, "KIRVO: Unable to write %s\n", r.file);
            break;
        case file_status::too_large:
            tell(io, "KIRVO: %s is too large\n", r.file);
            break;
        case file_status::not_regular:
            tell(io, "KIRVO: %s is not a regular file\n", r.file);
            break;
        case file_status::foreign:
            tell(io, "KIRVO: %s belongs to other files\n", r.file);
            break;
        case file_status::unknown_version:
            tell(io, "KIRVO: %s is of an unknown version\n", r.file);
            break;
    }
}

}  // namespace

int run_kirvop(int argc, char* const* argv, const dates& datep, const times& timep,
               const streams& io) {
    settings s;
    std::fwrite(kirvop_banner.data(), 1, kirvop_banner.size(), io.out);
    const int answered = answer_requests(io.out, argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0),
                                         {.help = kirvop_usage, .other_help_word = "/?"});
    if (answered >= 0) return answered;
    std::vector<char*> rest;
    const run_modes modes = take_modes(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), rest);
    s.datep = datep;
    s.timep = timep;
    // A check or a strict run gathers the option warnings to tell whether
    // there were any; a plain run prints them as they come.
    captures gathered;
    const streams options_io = modes.check || modes.strict ? begin_capture(gathered, io) : io;
    take_options(s, static_cast<int>(rest.size()), rest.data(), options_io);
    if (modes.strict) tell_strict_days(s, options_io);
    const std::string warned = end_capture(gathered);
    if (s.title[0] == '\0') std::strcpy(s.title, default_title);
    if (s.logs == 0) {
        s.logfile[0] = default_log;
        s.logs = 1;
    }
    if (modes.check) return report_check(s, warned, io);
    if (!warned.empty()) tell(io, "%s", warned.c_str());
    if (!warned.empty() && modes.strict) return warned_exit_code;

    string_lists start_strings;
    string_lists end_strings;
    keyed_string_lists keyed;
    captures searched_warnings;
    const streams search_io = modes.strict ? begin_capture(searched_warnings, io) : io;
    const file_status searched =
        build_search_strings(s.searchfile, start_strings, end_strings, search_io, &keyed);
    const std::string search_warned = end_capture(searched_warnings);
    if (!search_warned.empty()) tell(io, "%s", search_warned.c_str());
    if (searched != file_status::ok) {
        tell(io,
             searched == file_status::cannot_read ? "KIRVO: Unable to read %s\n"
                                                  : "KIRVO: Unable to open %s\n",
             s.searchfile);
        return 1;
    }
    if (!search_warned.empty()) return warned_exit_code;

    histories h;
    stored_states stored;
    const stored_results opened = open_stored_state(
        stored, s.incfile, s.histfile,
        std::span<const char* const>(s.logfile, static_cast<std::size_t>(s.logs)));
    if (opened.status != file_status::ok) {
        tell_stored(io, opened);
        return 1;
    }
    increments_files* inc = stored_increments(stored);

    scan_inputs in;
    std::copy(s.logfile, s.logfile + s.logs, in.logfile);
    in.logs = s.logs;
    in.ages = s.ages;
    in.datep = s.datep;
    in.timep = s.timep;
    in.volume = s.volume;
    const scan_results scanned = scan_logs(in, start_strings, end_strings, inc, h, io, &keyed);
    if (scanned.status != file_status::ok) {
        const char* log = s.logfile[scanned.log];
        if (scanned.status == file_status::cannot_open) {
            tell(io, "KIRVO: Unable to open the log file: %s\n", log);
        } else if (scanned.status == file_status::too_large) {
            tell(io, "KIRVO: %s is too large\n", log);
        } else {
            tell(io, "KIRVO: Unable to read %s\n", log);
        }
        close_stored_state(stored);
        return 1;
    }

    const stored_results committed = commit_stored_state(stored, s.ages, h);
    tell_stored(io, committed);
    if (committed.status == file_status::cannot_write) {
        // The graph follows the stored files: a run that could not store
        // what it counted leaves the display file as it was.
        close_stored_state(stored);
        return 1;
    }
    // A history file that could not be held or read leaves this run's own
    // record in `h`, drawn as it is.
    const int rc = committed.status == file_status::ok ? 0 : 1;
    // The increments file stays held until the graph is written: a second run
    // on the same files then fails at that hold, before it changes anything,
    // and never at the display file's hold after it stored its history record.
    const file_status drawn = draw_graph(h, s.colors, s.military, s.usefile, s.title);
    close_stored_state(stored);
    if (drawn == file_status::cannot_open) {
        tell(io, "KIRVO: Unable to open %s\n", s.usefile);
        return 1;
    }
    if (drawn != file_status::ok) {
        tell(io, "KIRVO: Unable to write %s\n", s.usefile);
        return 1;
    }
    // The banner and the progress are not the run's result: a standard
    // output that cannot take them (a full disk under cron's redirection)
    // leaves the exit code to what was stored, which is whole by now. Only
    // the answer to a request is the result, and is checked (answer_request).
    std::fflush(io.out);
    return rc;
}

}  // namespace kirvo
