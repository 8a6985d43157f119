// show_records: shows what a history file or an increments file holds.
//
//   show_records [--history | --increments] [--columns[=N]] [--text | --csv | --json] file
//
// Read only: the file is opened for reading, never written and never
// locked, so a kirvop run that holds it at the same time is not disturbed.
// Only a regular file is read; the open never waits (a FIFO cannot block
// it). Exit code 0 when the whole file was shown, 1 when it could not be
// read, parsing stopped at a damaged or foreign record (after everything
// before it was shown), standard output could not be written or the
// command line was wrong.
#include "show_records/show_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_requests.h"
#include "base/file_io.h"
#include "view/record_view.h"

namespace {

constexpr const char* usage =
    "usage: show_records [--history | --increments] [--columns[=N]] [--text | --csv | --json] "
    "file\n"
    "       show_records --help | --version\n";

// The bytes read from the file at a time; a piece always holds the largest
// record whole.
constexpr std::size_t read_size = 1 << 20;
static_assert(read_size >= kirvo::view_piece_size);

bool write_out(const std::string& text) {
    return kirvo::write_all(STDOUT_FILENO, text.data(), text.size());
}

// Why `path` could not be opened as a regular file for reading.
std::string open_failure(const char* path) {
    const int open_errno = errno;
    struct stat st;
    if (stat(path, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return std::strerror(open_errno);
}

// The file read into a buffer piece by piece, never past its size at the open.
struct file_pieces {
    int fd = -1;
    std::int64_t size = 0;     // at the open; a file that grows meanwhile is shown as it was
    std::int64_t read_to = 0;  // file offset of the end of what is in the buffer
    std::vector<char> buffer = std::vector<char>(read_size);
    std::size_t filled = 0;  // bytes in the buffer
    bool failed = false;     // a read failed; errno tells why
};

// Fills the buffer up to its end or the file's size.
void fill(file_pieces& f) {
    while (f.filled < f.buffer.size() && f.read_to < f.size) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(f.buffer.size() - f.filled), f.size - f.read_to));
        const std::int64_t got =
            kirvo::read_all_at(f.fd, f.buffer.data() + f.filled, want, f.read_to);
        if (got < 0) {
            f.failed = true;
            return;
        }
        if (got == 0) {
            f.size = f.read_to;  // the file shrank: what was read is all there is
            return;
        }
        f.filled += static_cast<std::size_t>(got);
        f.read_to += got;
    }
}

// Drops the first `taken` bytes of the buffer.
void drop_front(file_pieces& f, std::size_t taken) {
    std::memmove(f.buffer.data(), f.buffer.data() + taken, f.filled - taken);
    f.filled -= taken;
}

// True when `text` is one or more decimal digits and nothing else.
bool is_number(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

const char* kind_name(kirvo::record_kinds kind) {
    return kind == kirvo::record_kinds::history ? "history" : "increments";
}

}  // namespace

int main(int argc, char** argv) {
    const int answered =
        kirvo::answer_requests(argc - 1, argv + 1, usage, kirvo::show_records_banner);
    if (answered >= 0) return answered;
    kirvo::view_options options;
    bool kind_given = false;
    const char* path = nullptr;
    bool options_done = false;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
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
            options.columns = true;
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
            options.columns = true;
            options.record = n;
        } else if (!options_done && arg == "--text") {
            options.format = kirvo::view_formats::text;
        } else if (!options_done && arg == "--csv") {
            options.format = kirvo::view_formats::csv;
        } else if (!options_done && arg == "--json") {
            options.format = kirvo::view_formats::json;
        } else if (!kirvo::take_operand("show_records", argv[a], usage, options_done, path)) {
            return 1;
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "show_records: no file named\n%s", usage);
        return 1;
    }
    if (options.columns && kind_given && options.kind == kirvo::record_kinds::increments) {
        std::fprintf(stderr, "show_records: --columns shows a history file only\n");
        return 1;
    }

    file_pieces f;
    f.fd = kirvo::open_regular(path, O_RDONLY, 0);
    if (f.fd < 0) {
        std::fprintf(stderr, "show_records: cannot open %s: %s\n", path,
                     open_failure(path).c_str());
        return 1;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        std::fprintf(stderr, "show_records: cannot read %s: %s\n", path, std::strerror(errno));
        kirvo::close_file(f.fd);
        return 1;
    }
    f.size = st.st_size;

    fill(f);
    // Without --history or --increments the first record tells the kind; a
    // columns view is of a history file, and only refuses another kind.
    const bool guessed = !kind_given && !options.columns;
    if (!kind_given) {
        switch (kirvo::guess_file(std::string_view(f.buffer.data(), f.filled), f.size)) {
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
                kirvo::close_file(f.fd);
                return 1;
            case kirvo::file_guesses::neither:
                std::fprintf(stderr,
                             "show_records: %s is neither a history file nor an increments file: "
                             "its first record is of neither kind (--history or --increments "
                             "shows what parses as one)\n",
                             path);
                kirvo::close_file(f.fd);
                return 1;
        }
        if (options.columns && options.kind == kirvo::record_kinds::increments) {
            std::fprintf(stderr,
                         "show_records: %s is an increments file: --columns shows a history "
                         "file only\n",
                         path);
            kirvo::close_file(f.fd);
            return 1;
        }
    }
    kirvo::views v;
    v.options = options;
    // A columns view is whole only after the last record: its header waits
    // with its lines.
    bool written = options.columns || write_out(kirvo::view_header(options));
    std::string out;
    while (written && !f.failed) {
        const bool at_end = f.read_to >= f.size;
        const std::size_t taken =
            kirvo::view_records(v, std::string_view(f.buffer.data(), f.filled), at_end, out);
        written = write_out(out);
        out.clear();
        if (v.stopped || at_end) break;
        drop_front(f, taken);
        fill(f);
    }
    const int read_errno = errno;
    kirvo::close_file(f.fd);
    if (!written) {
        std::fprintf(stderr, "show_records: cannot write standard output\n");
        return 1;
    }
    if (f.failed) {
        std::fprintf(stderr, "show_records: cannot read %s at offset %lld: %s\n", path,
                     static_cast<long long>(f.read_to), std::strerror(read_errno));
        return 1;
    }

    const bool record_found = kirvo::finish_view(v, out);
    if (options.columns && record_found) out.insert(0, kirvo::view_header(options));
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
