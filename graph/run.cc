/*
 * Runs the whole program: options, search strings, log scan, history, then the graph. The scan
 * fills the sums and updates the increments image, which is committed only after every log was
 * scanned. With a history file the commit happens inside the history step, otherwise directly
 * here. A failed history step still lets the graph be drawn, but its exit code is kept. The
 * increments file is closed on each path that follows its opening.
 */
#include "graph/run.h"

#include <cstring>
#include <vector>

#include "graph/draw_graph.h"
#include "graph/history_file.h"
#include "graph/increments_file.h"
#include "graph/log_scan.h"
#include "graph/search_strings.h"
#include "records/command_requests.h"
#include "records/histories.h"

namespace kirvo {
namespace {

constexpr char banner[] = "KIRVOP 2.4 02/04/93\n\n";
constexpr char default_title[] = "SYSTEM KIRVO";
constexpr char default_log[] = "BINK.LOG";

// The history step. Sums the retained records into `h` and stores this run's
// record; the increments image is committed between reading and writing the
// history, so that both files move on together or neither does. Returns the
// exit code so far.
int history_step(const settings& s, histories& h, increments_files* inc, const streams& io) {
    // Summing adds the older records into h, while the file must receive this run's figures alone,
    // so they are copied first.
    const histories h_new = h;
    history_files hist;
    if (open_history_file(s.histfile, hist) != file_status::ok) {
        tell(io, "KIRVO: Unable to open %s\n", s.histfile);
        // The increments image has not been committed at this point, so the same log lines can be
        // counted again by the next run.
        return 1;
    }
    int rc = 0;
    if (sum_history_file(hist, s.ages, h) != file_status::ok) {
        tell(io, "KIRVO: Unable to read %s\n", s.histfile);
        // A failed read may have added part of the records; going back to the copy makes the graph
        // show this run alone.
        h = h_new;
        rc = 1;
    } else if (inc != nullptr && commit_increments_file(*inc) != file_status::ok) {
        tell(io, "KIRVO: Unable to write %s\n", s.incfile);
        // The history has not been written yet, so putting back the increments file is enough to
        // keep the two in step.
        restore_increments_file(*inc);
        rc = 1;
    } else {
        const file_status stored = store_history_file(hist, s.ages, h_new);
        if (stored != file_status::ok) {
            tell(io,
                 stored == file_status::cannot_read ? "KIRVO: Unable to read %s\n"
                                                    : "KIRVO: Unable to write %s\n",
                 s.histfile);
            if (inc != nullptr) restore_increments_file(*inc);
            rc = 1;
        }
    }
    // The close runs whatever happened before, as it stands first in the condition. Its own
    // failure counts only when nothing else failed, so that one error is reported and the
    // increments file is restored once.
    if (close_history_file(hist) != file_status::ok && rc == 0) {
        tell(io, "KIRVO: Unable to write %s\n", s.histfile);
        if (inc != nullptr) restore_increments_file(*inc);
        rc = 1;
    }
    return rc;
}

}  // namespace

int run_kirvop(int argc, char* const* argv, const dates& datep, const times& timep,
               const streams& io) {
    settings s;
    std::fputs(banner, io.out);
    // The program name is skipped, and an argc of 0 is passed on as an empty list instead of -1.
    const command_requests asked =
        find_request(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), "/?");
    // Answered before any option is taken or any file opened, so a request for help changes
    // nothing on disk.
    if (asked != command_requests::run) {
        if (asked == command_requests::help) {
            std::fwrite(kirvop_usage.data(), 1, kirvop_usage.size(), io.out);
        }
        // A request whose answer could not be written has not been answered.
        return std::fflush(io.out) == 0 && std::ferror(io.out) == 0 ? 0 : 1;
    }
    // The clock must be in place before the options are taken, because "/d" computes its cut-off
    // from it.
    s.datep = datep;
    s.timep = timep;
    take_options(s, argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), io);

    string_lists start_strings;
    string_lists end_strings;
    const file_status searched = build_search_strings(s.searchfile, start_strings, end_strings, io);
    if (searched != file_status::ok) {
        tell(io,
             searched == file_status::cannot_read ? "KIRVO: Unable to read %s\n"
                                                  : "KIRVO: Unable to open %s\n",
             s.searchfile);
        return 1;
    }
    // Set only after the options, since they append to the title and would otherwise extend the
    // default.
    if (s.title[0] == '\0') std::strcpy(s.title, default_title);
    if (s.logs == 0) {
        s.logfile[0] = default_log;
        s.logs = 1;
    }

    histories h;
    increments_files inc_file;
    // Stays null when no increments file is named; the scan then reads every log from its start
    // and the later steps skip the commit.
    increments_files* inc = nullptr;
    if (s.incfile[0] != '\0') {
        if (open_increments_file(s.incfile, inc_file) != file_status::ok) {
            tell(io, "KIRVO: Unable to open %s\n", s.incfile);
            return 1;
        }
        inc = &inc_file;
    }

    const scan_results scanned = scan_logs(s, start_strings, end_strings, inc, h, io);
    if (scanned.status != file_status::ok) {
        const char* log = s.logfile[scanned.log];
        if (scanned.status == file_status::cannot_open) {
            tell(io, "KIRVO: Unable to open the log file: %s\n", log);
        } else if (scanned.status == file_status::too_large) {
            tell(io, "KIRVO: %s is too large\n", log);
        } else {
            tell(io, "KIRVO: Unable to read %s\n", log);
        }
        // Closed without a commit: positions already noted for earlier logs of this run are not
        // committed, as their counts are lost with it.
        if (inc != nullptr) close_increments_file(*inc);
        return 1;
    }

    int rc = 0;
    if (s.histfile[0] != '\0') {
        rc = history_step(s, h, inc, io);
    } else if (inc != nullptr && commit_increments_file(*inc) != file_status::ok) {
        tell(io, "KIRVO: Unable to write %s\n", s.incfile);
        restore_increments_file(*inc);
        close_increments_file(*inc);
        // Unlike a failure in the history step, this one ends the run before the graph is drawn.
        return 1;
    }
    // The increments file stays held until the graph is written: a second run
    // on the same files then fails at that hold, before it changes anything,
    // and never at the display file's hold after it stored its history record.
    const file_status drawn = draw_graph(h, s.colors, s.military, s.usefile, s.title);
    // Closed before the graph's result is looked at, so that the error returns below need no close
    // of their own.
    if (inc != nullptr && close_increments_file(*inc) != file_status::ok) {
        tell(io, "KIRVO: Unable to write %s\n", s.incfile);
        rc = 1;
    }
    if (drawn == file_status::cannot_open) {
        tell(io, "KIRVO: Unable to open %s\n", s.usefile);
        return 1;
    }
    if (drawn != file_status::ok) {
        tell(io, "KIRVO: Unable to write %s\n", s.usefile);
        return 1;
    }
    std::fflush(io.out);
    return rc;
}

}  // namespace kirvo
