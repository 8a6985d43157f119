// kirvop: draws how busy the board is at each time of day from its logs.
#include <sys/time.h>

#include <csignal>
#include <ctime>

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
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t secs = now.tv_sec;
    localtime_r(&secs, &local);

    kirvo::dates datep;
    datep.da_year = local.tm_year + 1900;
    datep.da_mon = static_cast<std::int8_t>(local.tm_mon + 1);
    datep.da_day = static_cast<std::int8_t>(local.tm_mday);
    kirvo::times timep;
    timep.ti_hour = static_cast<std::uint8_t>(local.tm_hour);
    timep.ti_min = static_cast<std::uint8_t>(local.tm_min);
    timep.ti_sec = static_cast<std::uint8_t>(local.tm_sec);
    timep.ti_hund = static_cast<std::uint8_t>(now.tv_usec / 10000);

    return kirvo::run_kirvop(argc, argv, datep, timep, kirvo::streams{});
}
