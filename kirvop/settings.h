// The settings of one run of kirvop, their defaults and the option loop that
// changes them. Nothing of one run's settings is stored for the next.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/streams.h"
#include "display/draw_graph.h"
#include "records/stamps.h"
#include "scan/log_scan.h"

namespace kirvo {

inline constexpr int title_field_size = 72;  // the title: at most 71 characters

// The first lines of every run's standard output, and its answer to --version.
inline constexpr std::string_view kirvop_banner = "KIRVOP 2.4 02/04/93\n\n";

// What `kirvop --help` (or /?) prints behind the banner: every option with
// its form and its default.
inline constexpr std::string_view kirvop_usage =
    "Usage:  KIRVOP [/option...]\n"
    "\n"
    "An option is one argument: \"/\", a letter (either case) and its value right\n"
    "behind the letter, as in /hFILE (\"/h FILE\" switches the history off and\n"
    "warns about FILE). Defaults in brackets.\n"
    "\n"
    "  /cS=A    colour slot S (0-9) shows attribute A, both hexadecimal\n"
    "  /dN      keep N days of history, nothing older counts   [keep all]\n"
    "  /hFILE   history file; /h alone keeps no history        [KIRVO.HST]\n"
    "  /iFILE   increments file; /i alone reads logs whole     [KIRVO.INC]\n"
    "  /lFILE   a log to read, up to 16 options l              [BINK.LOG]\n"
    "  /m       hour labels on the 24-hour clock               [12-hour]\n"
    "  /sFILE   search file of +start and -end strings         [built-in]\n"
    "  /tTEXT   title, \"_\" a blank, more words may follow      [SYSTEM KIRVO]\n"
    "  /uFILE   graph display file                             [KIRVO.BBS]\n"
    "  /v[N]    progress: /v each session, /v0 log names only,\n"
    "           /vN a dot every N sessions                     [/v1]\n"
    "  --check  show what a run would use and warn about, change nothing\n"
    "  --strict end the run at any warning, before a file is opened\n"
    "  --help, /?   this text        --version   the version alone\n";

struct settings {
    // Every file name points at the text behind its option letter in the
    // command-line argument, or at its default: a name is neither copied nor
    // cut, so the file opened is always the one named. An empty name is "".
    const char* histfile = "KIRVO.HST";
    const char* incfile = "KIRVO.INC";
    const char* searchfile = "";
    const char* usefile = "KIRVO.BBS";
    char title[title_field_size] = "";
    const char* logfile[max_logs] = {};
    std::int32_t logs = 0;
    std::uint8_t colors[color_slots] = {0x07, 0x0F, 0x09, 0x0A, 0x02, 0x0B, 0x09, 0x03, 0x09, 0x02};
    std::int32_t military = 0;
    std::int32_t volume = 1;
    std::int32_t ages = 0;  // the cut-off: nothing at or before it counts
    dates datep;            // the clock's one reading at start-up
    times timep;
    const char* days_argument = nullptr;  // the last option d as given, or none
};

// Takes the arguments first to last (argv[0] is not among them) and changes
// `s` by them. The file names in `s` point into argv afterwards, so argv must
// outlive `s`. Bad options cost a warning on io.err and are skipped; the
// option loop never ends a run. Option d reads s.datep and s.timep, so they
// must hold the clock's reading before this is called.
void take_options(settings& s, int argc, char* const* argv, const streams& io);

}  // namespace kirvo
