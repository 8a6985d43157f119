/*
 * Drops outdated records from a history file and adds a new one, in place and in two passes.
 * sum_history_file only reads and checks; store_history_file then moves kept records down over
 * dropped ones. Summing has to come first, since storing doesn't compare firsts with lasts and
 * overwrites what the sum needs.
 */
#include "graph/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/file_io.h"

namespace kirvo {
namespace {

constexpr off_t record_size = static_cast<off_t>(histories_size);

// Reads one record at `offset`: 1 for a whole record, 0 at the end of the
// file (a short piece included), -1 on a failed read. The end is the size
// the file had when it was opened, so a device that never ends (a history
// named /dev/zero, say) cannot keep the step reading.
int read_record_at(const history_files& f, off_t offset, std::uint8_t (&buf)[histories_size]) {
    if (offset + record_size > f.size) return 0;
    const std::int64_t got = read_all_at(f.fd, buf, histories_size, offset);
    if (got < 0) return -1;
    return got == record_size ? 1 : 0;
}

bool write_record_at(int fd, off_t offset, const std::uint8_t (&buf)[histories_size]) {
    return write_all_at(fd, buf, histories_size, offset);
}

}  // namespace

file_status open_history_file(const char* path, history_files& f) {
    f.fd = open_regular_creating(path, O_RDWR, LOCK_EX, f.created);
    if (f.fd < 0) return file_status::cannot_open;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) {
        close_file(f.fd);
        return file_status::cannot_read;
    }
    // Both passes stop by this size, which isn't updated when a store changes the file's length.
    f.size = static_cast<std::int64_t>(st.st_size);
    return file_status::ok;
}

file_status sum_history_file(const history_files& f, std::int32_t ages, histories& h) {
    std::int64_t first_change = 0;
    return sum_history_file(f, ages, h, first_change);
}

file_status sum_history_file(const history_files& f, std::int32_t ages, histories& h,
                             std::int64_t& first_change) {
    // Summed apart from h, so a bad or unreadable record anywhere leaves the caller's h untouched.
    histories sum;
    std::uint8_t buf[histories_size];
    std::int64_t first_dropped = -1;
    off_t offset = 0;
    for (;; offset += record_size) {
        const int got = read_record_at(f, offset, buf);
        if (got < 0) return file_status::cannot_read;
        if (got == 0) break;
        const histories h_old = decode_histories(buf);
        if (h_old.firsts > h_old.lasts) return file_status::bad_record;
        // A record whose lasts equals ages is kept. store_history_file must use the same test, or
        // the sum and the file would disagree.
        if (h_old.lasts < ages) {
            if (first_dropped < 0) first_dropped = offset;
            continue;
        }
        add_columns(sum, h_old);
    }
    add_columns(h, sum);
    // With the second of four records dropped this is record_size; with none dropped it is the end
    // of the whole records, where the new one goes.
    first_change = first_dropped >= 0 ? first_dropped : static_cast<std::int64_t>(offset);
    return file_status::ok;
}

file_status store_history_file(const history_files& f, std::int32_t ages, const histories& h_new) {
    off_t read_record = 0;
    off_t write_record = 0;
    std::uint8_t buf[histories_size];
    for (;;) {
        const int got = read_record_at(f, read_record, buf);
        if (got < 0) return file_status::cannot_read;
        if (got == 0) break;
        if (decode_histories(buf).lasts >= ages) {
            // write_record never passes read_record, so a move overwrites only records already
            // read; before the first drop the two are equal and nothing is rewritten.
            if (write_record != read_record && !write_record_at(f.fd, write_record, buf)) {
                return file_status::cannot_write;
            }
            write_record += record_size;
        }
        read_record += record_size;
    }
    encode_histories(h_new, buf);
    if (!write_record_at(f.fd, write_record, buf)) return file_status::cannot_write;
    write_record += record_size;
    // With two of four records dropped, the new one ends at three record sizes and the old fourth
    // is cut off.
    if (write_record < read_record && ::ftruncate(f.fd, write_record) != 0) {
        return file_status::cannot_write;
    }
    return file_status::ok;
}

file_status close_history_file(history_files& f) {
    return close_file(f.fd) ? file_status::ok : file_status::cannot_write;
}

}  // namespace kirvo
