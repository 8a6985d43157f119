#include "scan/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_io.h"

namespace kirvo {
namespace {

// Enough for several lines: the reader serves the search file and the one
// line read where a log resumes; the log scan itself reads in chunks.
constexpr std::size_t buffer_size = 16 * 1024;

// Moves the unread bytes to the front and reads more behind them. False when
// nothing more could be read.
bool refill(line_readers& r) {
    if (r.text_ended) return false;
    if (r.begin > 0) {
        std::memmove(r.buffer.get(), r.buffer.get() + r.begin, r.end - r.begin);
        r.base += static_cast<std::int64_t>(r.begin);
        r.end -= r.begin;
        r.begin = 0;
    }
    const std::size_t old_end = r.end;
    ssize_t n;
    do {
        n = ::read(r.fd, r.buffer.get() + r.end, buffer_size - r.end);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        r.text_ended = true;
        if (n < 0) r.failed = true;
    } else {
        r.end += static_cast<std::size_t>(n);
        const void* cut = std::memchr(r.buffer.get() + old_end, text_end_byte, r.end - old_end);
        if (cut != nullptr) {
            r.end = static_cast<std::size_t>(static_cast<const char*>(cut) - r.buffer.get());
            r.text_ended = true;
        }
    }
    return r.end > old_end;
}

}  // namespace

bool open_line_reader(line_readers& r, const char* path, line_ends ends) {
    r.fd = open_regular(path, O_RDONLY, 0);
    if (r.fd < 0) return false;
    r.buffer.reset(new char[buffer_size]);
    r.begin = r.end = 0;
    r.base = 0;
    r.text_ended = false;
    r.failed = false;
    r.whole_lines = ends == line_ends::whole_lines;
    return true;
}

std::int64_t next_line_offset(const line_readers& r) {
    return r.base + static_cast<std::int64_t>(r.begin);
}

bool read_line(line_readers& r, lines& line) {
    line.offset = next_line_offset(r);
    // Byte by byte, across refills; refill has cut the text at its end byte.
    std::size_t n = 0;
    for (;;) {
        if (r.begin == r.end && !refill(r)) break;
        if (add_text_byte(r.piece, n, r.buffer[r.begin++]) == text_bytes::piece_ended) break;
    }
    if (n == 0) return false;
    if (r.whole_lines && n < max_line_chars && r.piece[n - 1] != '\n') return false;
    r.piece[n] = '\0';
    line.text = r.piece;
    line.length = n;
    return true;
}

void seek_line_reader(line_readers& r, std::int64_t offset) {
    r.base = offset;
    r.begin = r.end = 0;
    if (::lseek(r.fd, static_cast<off_t>(offset), SEEK_SET) < 0) r.failed = true;
    r.text_ended = r.failed;
}

std::int64_t line_reader_size(const line_readers& r) {
    struct stat st;
    if (::fstat(r.fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void close_line_reader(line_readers& r) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    r.buffer.reset();
}

}  // namespace kirvo
