#include "store/increments_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/ascii.h"
#include "base/file_io.h"

namespace kirvo {
namespace {

// The bytes of the file are read in pieces of this size.
constexpr std::size_t read_piece_size = 65536;

std::size_t first_difference(const std::vector<std::uint8_t>& bytes,
                             const std::vector<std::uint8_t>& current) {
    std::size_t same = 0;
    while (same < bytes.size() && same < current.size() && bytes[same] == current[same]) ++same;
    return same;
}

// Writes `bytes` over the file from the first byte in which they differ from
// `current`, then cuts the file to their length.
file_status put_bytes(int fd, const std::vector<std::uint8_t>& bytes,
                      const std::vector<std::uint8_t>& current) {
    const std::size_t same = first_difference(bytes, current);
    if (same < bytes.size() && !write_all_at(fd, bytes.data() + same, bytes.size() - same,
                                             static_cast<std::int64_t>(same))) {
        return file_status::cannot_write;
    }
    if (bytes.size() < current.size() && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
        return file_status::cannot_write;
    }
    return file_status::ok;
}

}  // namespace

file_status open_increments_file(const char* path, increments_files& f) {
    const file_status held = hold_increments_file(path, f);
    if (held != file_status::ok) return held;
    const file_status read = read_increments_file(f);
    if (read != file_status::ok) close_file(f.fd);
    return read;
}

file_status hold_increments_file(const char* path, increments_files& f) {
    f.fd = open_regular_creating(path, O_RDWR, LOCK_EX, f.created);
    return f.fd < 0 ? file_status::cannot_open : file_status::ok;
}

file_status read_increments_file(increments_files& f) {
    f.before.clear();
    f.image.clear();
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return file_status::cannot_read;
    if (st.st_size > max_increments_file_bytes) return file_status::too_large;
    const auto size = static_cast<std::size_t>(st.st_size);
    f.before.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const std::int64_t n =
            read_all_at(f.fd, f.before.data() + got, std::min(read_piece_size, size - got),
                        static_cast<std::int64_t>(got));
        if (n < 0) return file_status::cannot_read;
        if (n == 0) break;  // cut meanwhile: what is there is the file
        got += static_cast<std::size_t>(n);
    }
    f.before.resize(got);
    // Every whole header must hold an slen this system writes; only the last
    // record may be cut short by the end of the file (the damaged tail).
    std::size_t at = 0;
    while (got - at >= increments_size) {
        const std::int32_t slen = decode_increments(f.before.data() + at).slen;
        if (slen < 0 || slen > max_name_bytes) return file_status::bad_record;
        at += increments_size + static_cast<std::size_t>(slen);
        if (at > got) break;
    }
    f.image = f.before;
    return file_status::ok;
}

std::size_t first_increments_change(const increments_files& f) {
    return first_difference(f.image, f.before);
}

lookups lookup_increments(const increments_files& f, std::string_view name, increments& increment) {
    lookups at;
    increments_records rec;
    while (read_increments_record(f.image.data() + at.incpos, f.image.size() - at.incpos, rec)) {
        if (equal_ignoring_case(rec.name, name)) {
            at.found = true;
            increment = rec.header;
            return at;
        }
        at.incpos += rec.size;
    }
    return at;
}

void write_back_increments(increments_files& f, const lookups& at, increments increment,
                           std::string_view name) {
    if (at.found) {
        encode_increments(increment, f.image.data() + at.incpos);
        return;
    }
    increment.slen = static_cast<std::int32_t>(name.size() + 1);
    f.image.resize(at.incpos + increments_size);
    encode_increments(increment, f.image.data() + at.incpos);
    f.image.insert(f.image.end(), name.begin(), name.end());
    f.image.push_back(0);
}

file_status commit_increments_file(increments_files& f) {
    return put_bytes(f.fd, f.image, f.before);
}

file_status close_increments_file(increments_files& f) {
    return close_file(f.fd) ? file_status::ok : file_status::cannot_write;
}

}  // namespace kirvo
