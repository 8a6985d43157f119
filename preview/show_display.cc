// show_display: prints a display file for a modern terminal, in UTF-8 with
// ANSI colours, or as plain UTF-8 text when standard output is no terminal.
//
//   show_display [--plain | --colour] [--controls] [file]
//
// With no file (or "-") it reads standard input. Exit code 0 when the file was
// shown, 1 when it could not be read, standard output could not be written or
// the command line was wrong.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "preview/display_text.h"
#include "records/file_io.h"

namespace {

constexpr const char* usage = "usage: show_display [--plain | --colour] [--controls] [file]\n";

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

}  // namespace

int main(int argc, char** argv) {
    kirvo::display_modes modes;
    modes.colour = isatty(STDOUT_FILENO) != 0;
    const char* path = nullptr;
    bool options_done = false;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg == "--plain") {
            modes.colour = false;
        } else if (!options_done && (arg == "--colour" || arg == "--color")) {
            modes.colour = true;
        } else if (!options_done && arg == "--controls") {
            modes.controls = true;
        } else if (!options_done && arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "show_display: unknown option %s\n%s", argv[a], usage);
            return 1;
        } else if (path != nullptr) {
            std::fprintf(stderr, "show_display: one file at a time\n%s", usage);
            return 1;
        } else {
            path = argv[a];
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

    const std::string text = kirvo::display_to_text(bytes, modes);
    if (!kirvo::write_all(STDOUT_FILENO, text.data(), text.size())) {
        std::fprintf(stderr, "show_display: cannot write standard output\n");
        return 1;
    }
    return 0;
}
