// kirvop: draws how busy the board is at each time of day from its logs.
#include <csignal>

#include "kirvop/run.h"

int main(int argc, char** argv) {
    // A closed standard output or a file-size limit makes the write that
    // meets it fail, reported as any failed write, instead of ending the run
    // between two of its steps. SIGINT, SIGTERM and SIGHUP keep their
    // default action; the stored state holds them back while its files
    // change (store/stored_state.h).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // The one reading of the clock: the local wall-clock date and time.
    kirvo::dates datep;
    kirvo::times timep;
    kirvo::read_clock(datep, timep);

    return kirvo::run_kirvop(argc, argv, datep, timep, kirvo::streams{});
}
