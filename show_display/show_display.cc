// show_display: prints a display file for a modern terminal, in UTF-8 with
// ANSI colours, or as plain text when standard output is no terminal; or
// writes it with the colour codes of a board (ANSI, pipe codes, Ctrl-A) or
// as an HTML page. With --graph it draws the graph of a window of a history
// file itself, as kirvop draws it, and shows or writes that in any form.
//
//   show_display [--plain | --colour] [--controls] [--clear] [--ascii | --utf8] [file]
//   show_display --ansi | --pipe | --ctrl-a | --html [file]
//   show_display --graph HISTORY [--days N | --since DATE] [--title TEXT] [--24-hour]
//                [--slot S=A]... [--avatar | --ansi | --pipe | --ctrl-a | --html | ...]
//
// With no file (or "-") it reads standard input. Exit code 0 when the file was
// shown, 1 when it could not be read, its repeats asked for more than
// max_repeated_glyphs characters, standard output could not be written or
// the command line was wrong.
#include "show_display/show_display.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/command_requests.h"
#include "base/file_io.h"
#include "base/option_values.h"
#include "display/display_text.h"
#include "display/draw_graph.h"
#include "records/stamps.h"
#include "view/history_window.h"
#include "view/view_file.h"

namespace {

constexpr const char* usage =
    "usage: show_display [--plain | --colour] [--controls] [--clear] [--ascii | --utf8] [file]\n"
    "       show_display --ansi | --pipe | --ctrl-a | --html [file]\n"
    "       show_display --graph HISTORY [--days N | --since YYYY-MM-DD] [--title TEXT]\n"
    "                    [--24-hour] [--slot S=A]... [--avatar | --ansi | --pipe | --ctrl-a |\n"
    "                    --html | terminal options]\n"
    "       show_display --help | --version\n";

enum class outputs { terminal, avatar, ansi, pipe, ctrl_a, html };

// What --graph draws: the window of the history file and how kirvop's
// options would paint it.
struct graph_requests {
    const char* history = nullptr;  // no --graph: a display file is shown
    kirvo::window_choices window;
    std::string title = "SYSTEM KIRVO";
    std::int32_t military = 0;
    std::uint8_t colors[kirvo::color_slots] = {0x07, 0x0F, 0x09, 0x0A, 0x02,
                                               0x0B, 0x09, 0x03, 0x09, 0x02};
};

int complain(const std::string& what) {
    std::fprintf(stderr, "show_display: %s\n", what.c_str());
    return 1;
}

// One hexadecimal digit's value, or -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "S=A" as kirvop's option c takes it, the slot 0..9 and the attribute of
// one or two hexadecimal digits; false for anything else.
bool take_slot(std::string_view text, std::uint8_t (&colors)[kirvo::color_slots]) {
    if (text.size() < 3 || text.size() > 4 || text[1] != '=') return false;
    const int slot = hex_digit(text[0]);
    int attribute = 0;
    for (const char c : text.substr(2)) {
        const int digit = hex_digit(c);
        if (digit < 0) return false;
        attribute = attribute * 16 + digit;
    }
    if (slot < 0 || slot >= kirvo::color_slots) return false;
    colors[slot] = static_cast<std::uint8_t>(attribute);
    return true;
}

// The display file of the graph of the window of `g.history`, painted as
// kirvop paints its own, and the caption of its page; or a message and
// false. `ages` is the window's cut-off, `now` the clock reading.
bool draw_from_history(const graph_requests& g, std::int32_t ages, std::int32_t now,
                       std::string& bytes, std::string& caption) {
    kirvo::view_files f;
    switch (kirvo::open_view_file(g.history, f)) {
        case kirvo::view_file_steps::cannot_open:
            complain("cannot open " + std::string(g.history) + ": " + f.why);
            return false;
        case kirvo::view_file_steps::cannot_stat:
            complain("cannot read " + std::string(g.history) + ": " + std::strerror(f.error));
            return false;
        default:
            break;
    }
    if (kirvo::guess_file(kirvo::first_piece(f), f.size) != kirvo::file_guesses::history) {
        kirvo::close_view_file(f);
        complain(std::string(g.history) + " is not a history file");
        return false;
    }
    kirvo::views v;
    v.options.summary = true;
    v.window.ages = ages;
    const kirvo::view_file_steps step = kirvo::read_view_file(f, v, -1);
    kirvo::close_view_file(f);
    if (step == kirvo::view_file_steps::cannot_read) {
        complain("cannot read " + std::string(g.history) + ": " + std::strerror(f.error));
        return false;
    }
    if (v.stopped) {
        complain(std::string(g.history) + ": stopped at offset " + std::to_string(v.offset) +
                 " (record " + std::to_string(v.records + 1) + "): " + v.why);
        return false;
    }
    // kirvop's title holds at most 71 characters.
    bytes = kirvo::paint_graph(kirvo::graph_sum(v.window.window), g.colors, g.military,
                               std::string_view(g.title).substr(0, 71));
    caption = "Busy share of every 20 minutes, " + kirvo::period_text(v.window.window) + " (" +
              std::to_string(v.window.window.records) +
              (v.window.window.records == 1 ? " record: " : " records: ") +
              kirvo::window_words(g.window) + "); drawn " + kirvo::secs_to_text(now).substr(0, 16) +
              ".";
    return true;
}

// Every byte of `fd` up to its end; false on a read error.
bool read_all(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// The last part of a path, for the title of a page.
std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const int answered = kirvo::answer_requests(
        stdout, argc - 1, argv + 1, {.help = usage, .version = kirvo::show_display_banner});
    if (answered >= 0) return answered;
    std::setlocale(LC_CTYPE, "");
    kirvo::display_modes modes =
        kirvo::default_modes(isatty(STDOUT_FILENO) != 0, std::getenv("NO_COLOR"),
                             std::getenv("TERM"), nl_langinfo(CODESET));
    outputs output = outputs::terminal;
    const char* path = nullptr;
    graph_requests graph;
    bool options_done = false;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        std::string_view value;
        kirvo::option_values got = kirvo::option_values::other;
        kirvo::window_options window = kirvo::window_options::other;
        std::string complaint;
        if (!options_done && arg == "--plain") {
            modes.colour = false;
        } else if (!options_done && (arg == "--colour" || arg == "--color")) {
            modes.colour = true;
        } else if (!options_done && arg == "--controls") {
            modes.controls = true;
        } else if (!options_done && arg == "--clear") {
            modes.clear = true;
        } else if (!options_done && arg == "--ascii") {
            modes.ascii = true;
        } else if (!options_done && arg == "--utf8") {
            modes.ascii = false;
        } else if (!options_done && arg == "--ansi") {
            output = outputs::ansi;
        } else if (!options_done && arg == "--pipe") {
            output = outputs::pipe;
        } else if (!options_done && arg == "--ctrl-a") {
            output = outputs::ctrl_a;
        } else if (!options_done && arg == "--html") {
            output = outputs::html;
        } else if (!options_done && arg == "--avatar") {
            output = outputs::avatar;
        } else if (!options_done && arg == "--24-hour") {
            graph.military = 1;
        } else if (!options_done &&
                   (window = kirvo::take_window_option(argc, argv, a, graph.window, complaint)) !=
                       kirvo::window_options::other) {
            if (window == kirvo::window_options::bad) return complain(complaint);
        } else if (!options_done &&
                   ((got = kirvo::take_option_value(argc, argv, a, "--graph", value)) !=
                        kirvo::option_values::other ||
                    (got = kirvo::take_option_value(argc, argv, a, "--title", value)) !=
                        kirvo::option_values::other ||
                    (got = kirvo::take_option_value(argc, argv, a, "--slot", value)) !=
                        kirvo::option_values::other)) {
            if (got == kirvo::option_values::missing) {
                return complain("a value must follow " + std::string(arg));
            }
            if (arg.starts_with("--graph")) {
                graph.history = value.data();  // the end of an argument: NUL-terminated
            } else if (arg.starts_with("--title")) {
                graph.title = value;
            } else if (!take_slot(value, graph.colors)) {
                return complain(
                    "--slot takes a colour slot 0-9 and an attribute of one or two "
                    "hexadecimal digits, as --slot 1=4f: " +
                    std::string(value));
            }
        } else if (!kirvo::take_operand("show_display", argv[a], usage, options_done, path)) {
            return 1;
        }
    }

    std::string bytes;
    std::string title;
    std::string caption;
    const char* name = "standard input";
    if (graph.history != nullptr) {
        if (path != nullptr) {
            return complain("--graph draws from the history file: no display file goes with it");
        }
        // The one reading of the clock: the window's cut-off and the time
        // the caption gives.
        kirvo::dates datep;
        kirvo::times timep;
        kirvo::read_clock(datep, timep);
        if (!draw_from_history(graph, kirvo::window_cut_off(graph.window, datep, timep),
                               kirvo::date_to_secs(datep, timep), bytes, caption)) {
            return 1;
        }
        name = graph.history;
        title = std::string_view(graph.title).substr(0, 71);
    } else {
        if (output == outputs::avatar || kirvo::window_given(graph.window) || graph.military != 0 ||
            graph.title != graph_requests{}.title ||
            std::memcmp(graph.colors, graph_requests{}.colors, sizeof graph.colors) != 0) {
            return complain(
                "--avatar, --days, --since, --title, --24-hour and --slot go with "
                "--graph");
        }
        const bool from_stdin = path == nullptr || std::strcmp(path, "-") == 0;
        name = from_stdin ? "standard input" : path;
        const int fd = from_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
        const bool read_ok = fd >= 0 && read_all(fd, bytes);
        if (fd >= 0 && !from_stdin) close(fd);
        if (!read_ok) {
            std::fprintf(stderr, "show_display: cannot read %s\n", name);
            return 1;
        }
    }

    const kirvo::display_reads file = kirvo::read_display(bytes);
    if (title.empty()) title = kirvo::display_title(file);
    if (title.empty()) title = base_name(name);
    std::string text;
    switch (output) {
        case outputs::avatar:
            text = bytes;
            break;
        case outputs::terminal:
            text = kirvo::display_to_text(file, modes);
            break;
        case outputs::ansi:
            text = kirvo::display_to_board(file, kirvo::board_codes::ansi);
            break;
        case outputs::pipe:
            text = kirvo::display_to_board(file, kirvo::board_codes::pipe);
            break;
        case outputs::ctrl_a:
            text = kirvo::display_to_board(file, kirvo::board_codes::ctrl_a);
            break;
        case outputs::html:
            text = kirvo::display_to_html(file, title, caption);
            break;
    }
    if (!kirvo::write_all(STDOUT_FILENO, text.data(), text.size())) {
        std::fprintf(stderr, "show_display: cannot write standard output\n");
        return 1;
    }
    if (file.cut) {
        std::fprintf(stderr,
                     "show_display: %s: its repeats add more than %zu characters; shown up to "
                     "offset %zu\n",
                     name, kirvo::max_repeated_glyphs, file.offset);
        return 1;
    }
    return 0;
}
