// show_display: prints a display file for a modern terminal, in UTF-8 with
// ANSI colours, or as plain text when standard output is no terminal; or
// writes it with the colour codes of a board (ANSI, pipe codes, Ctrl-A) or
// as an HTML page.
//
//   show_display [--plain | --colour] [--controls] [--clear] [--ascii | --utf8] [file]
//   show_display --ansi | --pipe | --ctrl-a | --html [file]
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
#include "display/display_text.h"

namespace {

constexpr const char* usage =
    "usage: show_display [--plain | --colour] [--controls] [--clear] [--ascii | --utf8] [file]\n"
    "       show_display --ansi | --pipe | --ctrl-a | --html [file]\n"
    "       show_display --help | --version\n";

enum class outputs { terminal, ansi, pipe, ctrl_a, html };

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
    bool options_done = false;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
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
        } else if (!kirvo::take_operand("show_display", argv[a], usage, options_done, path)) {
            return 1;
        }
    }

    const bool from_stdin = path == nullptr || std::strcmp(path, "-") == 0;
    const char* name = from_stdin ? "standard input" : path;
    const int fd = from_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    std::string bytes;
    const bool read_ok = fd >= 0 && read_all(fd, bytes);
    if (fd >= 0 && !from_stdin) close(fd);
    if (!read_ok) {
        std::fprintf(stderr, "show_display: cannot read %s\n", name);
        return 1;
    }

    const kirvo::display_reads file = kirvo::read_display(bytes);
    std::string text;
    switch (output) {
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
            text = kirvo::display_to_html(file, base_name(name));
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
