#include "graph/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/file_io.h"

namespace kirvo {
namespace {

constexpr std::size_t buffer_size = 256 * 1024;
// Bytes behind the buffer that the 64-byte loads of the bit maps may touch;
// they are never read into and never taken as text.
constexpr std::size_t buffer_slack = 64;
constexpr char text_end_byte = 0x1A;

std::size_t find_byte(const line_readers& r, std::size_t from, char byte) {
    const void* hit = std::memchr(r.buffer.get() + from, byte, r.end - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - r.buffer.get()) : r.end;
}

// The line feeds, carriage returns and NULs among p[0..63], one bit each.
struct byte_masks {
    std::uint64_t lf = 0;
    std::uint64_t cr = 0;
    std::uint64_t nul = 0;
};

// `with_nul` false leaves the NUL bits out: the caller knows there are none.
template <bool with_nul>
byte_masks mask_bytes(const char* p) {
    byte_masks m;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    [[maybe_unused]] const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto bits = [&](__m128i c) {
            return static_cast<std::uint64_t>(
                       static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))))
                   << (16 * i);
        };
        m.lf |= bits(lf);
        m.cr |= bits(cr);
        if constexpr (with_nul) m.nul |= bits(zero);
    }
#else
    for (int i = 0; i < 64; ++i) {
        m.lf |= static_cast<std::uint64_t>(p[i] == '\n') << i;
        m.cr |= static_cast<std::uint64_t>(p[i] == '\r') << i;
        if constexpr (with_nul) m.nul |= static_cast<std::uint64_t>(p[i] == '\0') << i;
    }
#endif
    return m;
}

// Remakes both bit maps for the valid bytes [0, end). A CR in the last valid
// byte counts as special: what follows it is not known yet.
template <bool with_nul>
void map_bytes_with(line_readers& r) {
    const std::size_t words = (r.end + 63) / 64;
    r.lf_bits.resize(words + 1);
    r.special_bits.resize(words + 1);
    const char* p = r.buffer.get();
    byte_masks next = words > 0 ? mask_bytes<with_nul>(p) : byte_masks{};
    for (std::size_t w = 0; w < words; ++w) {
        const byte_masks m = next;
        if (w + 1 < words) next = mask_bytes<with_nul>(p + 64 * (w + 1));
        const std::uint64_t lf_behind = (m.lf >> 1) | (next.lf << 63);
        std::uint64_t valid = ~std::uint64_t{0};
        if (64 * (w + 1) > r.end) valid = (std::uint64_t{1} << (r.end - 64 * w)) - 1;
        r.lf_bits[w] = m.lf & valid;
        r.special_bits[w] = (m.nul | (m.cr & ~lf_behind)) & valid;
    }
    r.lf_bits[words] = 0;
    r.special_bits[words] = 0;
    if (r.end > 0 && p[r.end - 1] == '\r') {
        r.special_bits[(r.end - 1) / 64] |= std::uint64_t{1} << ((r.end - 1) % 64);
    }
}

// Text rarely holds a NUL: one quick search spares every word its NUL test.
void map_bytes(line_readers& r) {
    if (find_byte(r, 0, '\0') < r.end) {
        map_bytes_with<true>(r);
    } else {
        map_bytes_with<false>(r);
    }
}

// First set bit at or after `from` in `bits`, looking no further than
// `limit`; `limit` when there is none.
std::size_t next_bit(const std::vector<std::uint64_t>& bits, std::size_t from, std::size_t limit) {
    if (from >= limit) return limit;
    std::size_t w = from / 64;
    std::uint64_t word = bits[w] & (~std::uint64_t{0} << (from % 64));
    while (word == 0) {
        if (64 * (++w) >= limit) return limit;
        word = bits[w];
    }
    const std::size_t at = 64 * w + static_cast<std::size_t>(__builtin_ctzll(word));
    return at < limit ? at : limit;
}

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
        const std::size_t cut = find_byte(r, old_end, text_end_byte);
        if (cut < r.end) {
            r.end = cut;
            r.text_ended = true;
        }
    }
    map_bytes(r);
    r.next_special = next_bit(r.special_bits, r.begin, r.end);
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
    if (r.next_special < r.begin) r.next_special = next_bit(r.special_bits, r.begin, r.end);
    if (n == 0) return false;
    if (r.whole_lines && n < max_line_chars && r.piece[n - 1] != '\n') return false;
    r.piece[n] = '\0';
    line.text = r.piece;
    line.length = n;
    return true;
}

}  // namespace

bool open_line_reader(line_readers& r, const char* path, line_ends ends) {
    r.fd = open_regular(path, O_RDONLY, 0);
    if (r.fd < 0) return false;
    r.buffer.reset(new char[buffer_size + buffer_slack]);
    r.begin = r.end = r.next_special = 0;
    r.lf_bits.clear();
    r.special_bits.clear();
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
    if (r.end - r.begin < max_line_chars + 1 && !r.text_ended) refill(r);

    // Fast path: the whole line lies in the buffer and holds no special
    // byte; a CR right before its line feed is dropped by overwriting it.
    const std::size_t limit =
        r.end - r.begin < max_line_chars + 1 ? r.end : r.begin + max_line_chars + 1;
    const std::size_t lf = next_bit(r.lf_bits, r.begin, limit);
    if (lf < limit && r.next_special > lf) {
        char* p = r.buffer.get() + r.begin;
        const std::size_t raw = lf - r.begin + 1;
        if (lf > r.begin && r.buffer[lf - 1] == '\r') {
            r.buffer[lf - 1] = '\n';
            r.begin += raw;
            line.text = p;
            line.length = raw - 1;
            return true;
        }
        if (raw <= max_line_chars) {
            r.begin += raw;
            line.text = p;
            line.length = raw;
            return true;
        }
    }
    return read_piece(r, line);
}

void seek_line_reader(line_readers& r, std::int64_t offset) {
    r.base = offset;
    r.begin = r.end = r.next_special = 0;
    if (::lseek(r.fd, static_cast<off_t>(offset), SEEK_SET) < 0) r.failed = true;
    r.text_ended = r.failed;
    r.lf_bits.clear();
    r.special_bits.clear();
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
