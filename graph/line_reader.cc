#include "graph/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kirvo {
namespace {

constexpr std::size_t buffer_size = 256 * 1024;
constexpr char text_end_byte = 0x1A;

std::size_t find_byte(const line_readers& r, std::size_t from, char byte) {
    const void* hit = std::memchr(r.buffer.data() + from, byte, r.end - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - r.buffer.data()) : r.end;
}

// Moves the unread bytes to the front and reads more behind them. False when
// nothing more could be read.
bool refill(line_readers& r) {
    if (r.text_ended) return false;
    if (r.begin > 0) {
        std::memmove(r.buffer.data(), r.buffer.data() + r.begin, r.end - r.begin);
        r.base += static_cast<std::int64_t>(r.begin);
        r.end -= r.begin;
        r.begin = 0;
    }
    r.next_nul = find_byte(r, r.begin, '\0');
    const std::size_t old_end = r.end;
    ssize_t n;
    do {
        n = ::read(r.fd, r.buffer.data() + r.end, r.buffer.size() - r.end);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        r.text_ended = true;
        return false;
    }
    r.end += static_cast<std::size_t>(n);
    const std::size_t cut = find_byte(r, old_end, text_end_byte);
    if (cut < r.end) {
        r.end = cut;
        r.text_ended = true;
    }
    if (r.next_nul == old_end) r.next_nul = find_byte(r, old_end, '\0');
    return r.end > old_end;
}

// Reads a line byte by byte, dropping CR and NUL bytes, across refills.
bool read_piece(line_readers& r, lines& line) {
    std::size_t n = 0;
    while (n < max_line_chars) {
        if (r.begin == r.end && !refill(r)) break;
        const char c = r.buffer[r.begin++];
        if (c == '\r' || c == '\0') continue;
        r.piece[n++] = c;
        if (c == '\n') break;
    }
    if (r.next_nul < r.begin) r.next_nul = find_byte(r, r.begin, '\0');
    if (n == 0) return false;
    r.piece[n] = '\0';
    line.text = r.piece;
    line.length = n;
    return true;
}

}  // namespace

bool open_line_reader(line_readers& r, const char* path) {
    r.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (r.fd < 0) return false;
    r.buffer.assign(buffer_size, '\0');
    r.begin = r.end = r.next_nul = 0;
    r.base = 0;
    r.text_ended = false;
    return true;
}

std::int64_t next_line_offset(const line_readers& r) {
    return r.base + static_cast<std::int64_t>(r.begin);
}

bool read_line(line_readers& r, lines& line) {
    line.offset = next_line_offset(r);
    if (r.end - r.begin < max_line_chars + 1 && !r.text_ended) refill(r);

    // Fast path: the whole line lies in the buffer, holds no NUL, and has no
    // CR but possibly the one before its line feed.
    char* p = r.buffer.data() + r.begin;
    const std::size_t window =
        r.end - r.begin < max_line_chars + 1 ? r.end - r.begin : max_line_chars + 1;
    char* lf = static_cast<char*>(std::memchr(p, '\n', window));
    if (lf) {
        const auto raw = static_cast<std::size_t>(lf - p) + 1;
        const bool no_nul = r.next_nul > r.begin + raw - 1;
        if (no_nul) {
            char* cr = static_cast<char*>(std::memchr(p, '\r', raw - 1));
            if (!cr && raw <= max_line_chars) {
                r.begin += raw;
                line.text = p;
                line.length = raw;
                return true;
            }
            if (cr == lf - 1) {
                *cr = '\n';
                r.begin += raw;
                line.text = p;
                line.length = raw - 1;
                return true;
            }
        }
    }
    return read_piece(r, line);
}

void seek_line_reader(line_readers& r, std::int64_t offset) {
    ::lseek(r.fd, static_cast<off_t>(offset), SEEK_SET);
    r.base = offset;
    r.begin = r.end = r.next_nul = 0;
    r.text_ended = false;
}

std::int64_t line_reader_size(const line_readers& r) {
    struct stat st;
    if (::fstat(r.fd, &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

void close_line_reader(line_readers& r) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    r.buffer.clear();
    r.buffer.shrink_to_fit();
}

}  // namespace kirvo
