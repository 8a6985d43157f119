// daxolt: converts an increments file of an older layout to the current one.
// The one place that turns an outcome into its message and exit code.
#include <csignal>
#include <cstdio>

#include "base/command_requests.h"
#include "daxolt/convert.h"

namespace {

// What `daxolt --help` prints behind the banner.
constexpr std::string_view daxolt_help =
    "Rewrites the increments file old.INC, of layout 1 or 2 (the default), as\n"
    "new.INC in the layout that kirvop reads and writes. Nothing of new.INC is\n"
    "emptied before all of old.INC has been read and converted; a run that fails\n"
    "before that leaves new.INC as it was.\n"
    "  --help      this text\n"
    "  --version   the version alone\n";

}  // namespace

int main(int argc, char** argv) {
    using kirvo::convert_status;
    // A closed standard output or a file-size limit makes the write that
    // meets it fail and be reported, instead of ending the run.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    std::fwrite(kirvo::daxolt_banner.data(), 1, kirvo::daxolt_banner.size(), stdout);
    const int answered = kirvo::answer_requests(
        stdout, argc - 1, argv + 1, {.help = kirvo::daxolt_usage, .help_more = daxolt_help});
    if (answered >= 0) return answered;
    // The banner is not the conversion: a standard output that cannot take
    // it leaves the exit code to the conversion. Only the answer to a
    // request is the result, and is checked (answer_request).
    std::fflush(stdout);

    kirvo::daxolt_args args;
    convert_status status = kirvo::read_arguments(argc, argv, args);
    if (status == convert_status::ok) status = kirvo::convert_files(args);

    switch (status) {
        case convert_status::ok:
            return 0;
        case convert_status::too_few_arguments:
            std::fwrite(kirvo::daxolt_usage.data(), 1, kirvo::daxolt_usage.size(), stderr);
            break;
        case convert_status::bad_layout:
            std::fprintf(stderr, "DAXOLT: Illegal version specification: %d\n",
                         static_cast<int>(args.layout));
            break;
        case convert_status::cannot_open_old:
            std::fprintf(stderr, "DAXOLT: Unable to open %s\n", args.old_path);
            break;
        case convert_status::cannot_open_new:
            std::fprintf(stderr, "DAXOLT: Unable to open %s\n", args.new_path);
            break;
        case convert_status::cannot_read_old:
            std::fprintf(stderr, "DAXOLT: Unable to read %s\n", args.old_path);
            break;
        case convert_status::bad_record:
            std::fprintf(stderr, "DAXOLT: Bad record in %s\n", args.old_path);
            break;
        case convert_status::cannot_write:
            std::fprintf(stderr, "DAXOLT: Unable to write %s\n", args.new_path);
            break;
    }
    return 1;
}
