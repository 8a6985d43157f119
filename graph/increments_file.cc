/*
 * Edits an increments file in memory and writes it out on request. The open loads the bytes into
 * before and image; lookups and write-backs work on image alone, commit writes where the two
 * differ, and restore puts before back. A lookup's result tells the write-back where to go.
 */
#include "graph/increments_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "records/ascii.h"
#include "records/file_io.h"

namespace kirvo {
namespace {

// Writes `bytes` over the file from the first byte in which they differ from
// `current`, then cuts the file to their length.
file_status put_bytes(int fd, const std::vector<std::uint8_t>& bytes,
                      const std::vector<std::uint8_t>& current) {
    // For abcd changed to abXd, writing starts at offset 2; if the new bytes are just a shorter
    // prefix, only the cut below happens.
    std::size_t same = 0;
    while (same < bytes.size() && same < current.size() && bytes[same] == current[same]) ++same;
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
    f.fd = open_regular(path, O_RDWR | O_CREAT, LOCK_EX);
    if (f.fd < 0) return file_status::cannot_open;
    f.before.clear();
    std::uint8_t chunk[8192];
    for (;;) {
        const ssize_t n = ::read(f.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close_file(f.fd);
            return file_status::cannot_read;
        }
        if (n == 0) break;
        f.before.insert(f.before.end(), chunk, chunk + n);
    }
    f.image = f.before;
    return file_status::ok;
}

lookups lookup_increments(const increments_files& f, std::string_view name, increments& increment) {
    lookups at;
    increments_records rec;
    // The first matching record wins. Without a match, incpos ends where no further record could
    // be read, which is where a new one goes.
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
    // The header is replaced in place, so the caller must pass the found record's slen for the
    // records behind it to stay reachable.
    if (at.found) {
        encode_increments(increment, f.image.data() + at.incpos);
        return;
    }
    // Counts the closing NUL: a name of 8 characters gives 9.
    increment.slen = static_cast<std::int32_t>(name.size() + 1);
    // Cuts off whatever lay behind the last readable record. A not-found position from before an
    // append must not be reused, as this would cut the appended record too.
    f.image.resize(at.incpos + increments_size);
    encode_increments(increment, f.image.data() + at.incpos);
    f.image.insert(f.image.end(), name.begin(), name.end());
    f.image.push_back(0);
}

// Leaves before as it was, so restore_increments_file can still undo the commit.
file_status commit_increments_file(increments_files& f) {
    return put_bytes(f.fd, f.image, f.before);
}

file_status restore_increments_file(increments_files& f) {
    // What reached the file is unknown after a failed commit: write it all.
    if (!write_all_at(f.fd, f.before.data(), f.before.size(), 0) ||
        ::ftruncate(f.fd, static_cast<off_t>(f.before.size())) != 0) {
        return file_status::cannot_write;
    }
    f.image = f.before;
    return file_status::ok;
}

file_status close_increments_file(increments_files& f) {
    return close_file(f.fd) ? file_status::ok : file_status::cannot_write;
}

}  // namespace kirvo
