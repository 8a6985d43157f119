#include "daxolt/convert.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/file_io.h"
#include "records/coding.h"
#include "records/increments.h"
#include "records/stamps.h"

namespace kirvo {

namespace {

// The old file is read through this buffer, not one system call per field.
inline constexpr std::size_t old_buffer_size = 16384;

struct old_readers {
    int fd = -1;
    std::uint8_t buf[old_buffer_size];
    std::size_t pos = 0;    // next unread byte in buf
    std::size_t end = 0;    // bytes of buf that hold file data
    std::int64_t left = 0;  // bytes of the file not yet read, by its size at the start
    bool done = false;      // the end of the file, or a read error, was met
    bool failed = false;    // a read failed
};

// Copies up to `n` bytes of the old file to `out`. Returns how many were
// copied: fewer than `n` only at the end of the file (the size found at the
// start) or after a read error, which sets r.failed.
std::size_t read_old(old_readers& r, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (r.pos == r.end) {
            if (r.done || r.left == 0) break;
            const ssize_t k = read(r.fd, r.buf,
                                   static_cast<std::size_t>(std::min<std::int64_t>(
                                       r.left, static_cast<std::int64_t>(sizeof r.buf))));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                r.done = true;
                r.failed = k < 0;
                break;
            }
            r.left -= k;
            r.pos = 0;
            r.end = static_cast<std::size_t>(k);
        }
        const std::size_t take = std::min(n - got, r.end - r.pos);
        std::memcpy(out + got, r.buf + r.pos, take);
        r.pos += take;
        got += take;
    }
    return got;
}

// Reads one little-endian 32-bit field. False when the file ends inside it.
bool read_old_le32(old_readers& r, std::int32_t& value) {
    std::uint8_t bytes[4];
    if (read_old(r, bytes, sizeof bytes) != sizeof bytes) return false;
    value = get_le32(bytes);
    return true;
}

}  // namespace

convert_status read_arguments(int argc, const char* const* argv, daxolt_args& out) {
    if (argc < 3) return convert_status::too_few_arguments;
    out.old_path = argv[1];
    out.new_path = argv[2];
    out.layout = argc > 3 ? read_number(argv[3]) : default_layout;
    if (out.layout < 1 || out.layout > 2) return convert_status::bad_layout;
    return convert_status::ok;
}

int open_old(const char* path) {
    return open_regular(path, O_RDONLY, LOCK_SH);
}

int open_new(const char* path, bool& created) {
    // No O_TRUNC: the file may only change once the exclusive lock is held.
    return open_held_creating(path, O_WRONLY, LOCK_EX, created);
}

bool empty_new(int new_fd) {
    return empty_file(new_fd);
}

convert_status convert_old_file(int old_fd, std::int32_t layout, std::vector<std::uint8_t>& out) {
    old_readers reader;
    reader.fd = old_fd;
    struct stat st;
    if (fstat(old_fd, &st) != 0) return convert_status::cannot_read_old;
    reader.left = static_cast<std::int64_t>(st.st_size);
    out.clear();

    // One working record, zeroed here once. Every record of one layout fills
    // the same fields, so nothing passes from one record to the next.
    increments work{};
    std::uint8_t image[increments_size + max_name_bytes];
    std::uint8_t* const name = image + increments_size;

    for (;;) {
        std::int32_t lastpos = 0;
        if (!read_old_le32(reader, lastpos)) break;
        work.lastpos = static_cast<std::uint32_t>(lastpos);
        if (layout == 2) {
            if (!read_old_le32(reader, work.online)) break;
            std::uint8_t start[stamp_field_size];
            if (read_old(reader, start, sizeof start) != sizeof start) break;
            std::memcpy(work.start, start, sizeof start);
        }
        if (!read_old_le32(reader, work.slen)) break;
        if (work.slen < 0 || work.slen > max_name_bytes) return convert_status::bad_record;
        const auto slen = static_cast<std::size_t>(work.slen);
        if (read_old(reader, name, slen) != slen) break;

        encode_increments(work, image);
        out.insert(out.end(), image, image + increments_size + slen);
    }
    return reader.failed ? convert_status::cannot_read_old : convert_status::ok;
}

convert_status convert_increments(int old_fd, int new_fd, std::int32_t layout) {
    std::vector<std::uint8_t> converted;
    const convert_status status = convert_old_file(old_fd, layout, converted);
    if (status != convert_status::ok) return status;
    return write_all(new_fd, converted.data(), converted.size()) ? convert_status::ok
                                                                 : convert_status::cannot_write;
}

convert_status convert_files(const daxolt_args& args) {
    int old_fd = open_old(args.old_path);
    if (old_fd < 0) return convert_status::cannot_open_old;
    bool created = false;
    int new_fd = open_new(args.new_path, created);
    if (new_fd < 0) {
        close_file(old_fd);
        return convert_status::cannot_open_new;
    }
    // The new file keeps what it held until the whole conversion is in
    // memory; then it is emptied and written in one piece.
    std::vector<std::uint8_t> converted;
    convert_status status = convert_old_file(old_fd, args.layout, converted);
    if (status != convert_status::ok) {
        // Nothing written: the new file stays as it was, and one this run
        // made is removed while it is still held.
        if (created) unlink(args.new_path);
        close_file(new_fd);
        close_file(old_fd);
        return status;
    }
    struct stat st;
    const bool regular = fstat(new_fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!empty_new(new_fd) || !write_all(new_fd, converted.data(), converted.size()) ||
        (regular && !sync_file(new_fd)) || (created && !sync_folder_of(args.new_path))) {
        // All or nothing: a file that failed while being written is left
        // empty. Should that fail too, the failure is the one reported.
        status = convert_status::cannot_write;
        empty_new(new_fd);
    }
    // A synced file loses nothing when its close fails; an unsynced one (a
    // device) may have.
    if (!close_file(new_fd) && !regular && status == convert_status::ok) {
        status = convert_status::cannot_write;
    }
    close_file(old_fd);
    return status;
}

}  // namespace kirvo
