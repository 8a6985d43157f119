#include "view/view_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_io.h"

namespace kirvo {

namespace {

// The bytes read from the file at a time; a piece always holds the largest
// record whole.
constexpr std::size_t read_size = 1 << 20;
static_assert(read_size >= view_piece_size);

// Why `path` could not be opened as a regular file for reading.
std::string open_failure(const char* path) {
    const int open_errno = errno;
    struct stat st;
    if (stat(path, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return std::strerror(open_errno);
}

// Fills the buffer up to its end or the file's size; false when a read fails.
bool fill(view_files& f) {
    while (f.filled < f.buffer.size() && f.read_to < f.size) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(f.buffer.size() - f.filled), f.size - f.read_to));
        const std::int64_t got = read_all_at(f.fd, f.buffer.data() + f.filled, want, f.read_to);
        if (got < 0) {
            f.error = errno;
            f.failed = true;
            return false;
        }
        if (got == 0) {
            f.size = f.read_to;  // the file shrank: what was read is all there is
            return true;
        }
        f.filled += static_cast<std::size_t>(got);
        f.read_to += got;
    }
    return true;
}

// Drops the first `taken` bytes of the buffer.
void drop_front(view_files& f, std::size_t taken) {
    std::memmove(f.buffer.data(), f.buffer.data() + taken, f.filled - taken);
    f.filled -= taken;
}

}  // namespace

view_file_steps open_view_file(const char* path, view_files& f) {
    f.fd = open_regular(path, O_RDONLY, 0);
    if (f.fd < 0) {
        f.why = open_failure(path);
        return view_file_steps::cannot_open;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        f.error = errno;
        close_view_file(f);
        return view_file_steps::cannot_stat;
    }
    f.size = st.st_size;
    f.buffer.resize(read_size);
    fill(f);
    return view_file_steps::ok;
}

std::string_view first_piece(const view_files& f) {
    return std::string_view(f.buffer.data(), f.filled);
}

view_file_steps read_view_file(view_files& f, views& v, int out_fd) {
    std::string out;
    if (f.failed) return view_file_steps::cannot_read;
    for (;;) {
        const bool at_end = f.read_to >= f.size;
        const std::size_t taken =
            view_records(v, std::string_view(f.buffer.data(), f.filled), at_end, out);
        if (out_fd >= 0 && !write_all(out_fd, out.data(), out.size())) {
            return view_file_steps::cannot_write;
        }
        out.clear();
        if (v.stopped || at_end) return view_file_steps::ok;
        drop_front(f, taken);
        if (!fill(f)) return view_file_steps::cannot_read;
    }
}

void close_view_file(view_files& f) {
    close_file(f.fd);
}

}  // namespace kirvo
