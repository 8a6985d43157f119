#include "store/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/file_io.h"
#include "records/coding.h"

namespace kirvo {
namespace {

constexpr off_t record_size = static_cast<off_t>(histories_size);

// Records are read in blocks of this many, the most that fit in 64 KiB: a
// few reads cover years of runs, and the memory a pass needs stays bounded.
constexpr std::size_t block_records = 65536 / histories_size;

// Records that move up are gathered and written this many at a time (about
// 1 MiB): a compaction that moves many records writes in a few large calls.
constexpr std::size_t piece_records = (1024 * 1024) / histories_size;

// Reads the whole records from `offset` on, at most block_records of them,
// into `block`: the number read, 0 at the end of the file (a short piece
// included), -1 on a failed read. The end is the size the file had when it
// was opened, so a device that never ends (a history named /dev/zero, say)
// cannot keep the step reading.
std::int64_t read_records_at(const history_files& f, off_t offset, std::uint8_t* block) {
    const std::int64_t left = (f.size - offset) / record_size;
    if (left <= 0) return 0;
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(block_records)) * record_size);
    const std::int64_t got = read_all_at(f.fd, block, want, offset);
    return got < 0 ? -1 : got / record_size;
}

// Room for the records read_records_at reads from `offset` on: a short
// file needs less than a whole block, and a run's few records need not have
// a block cleared for them.
std::size_t block_bytes(const history_files& f, off_t offset) {
    const std::int64_t left = std::max<std::int64_t>(0, (f.size - offset) / record_size);
    return static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(block_records)) * record_size);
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
    f.size = static_cast<std::int64_t>(st.st_size);
    return file_status::ok;
}

file_status sum_history_file(const history_files& f, std::int32_t ages, histories& h) {
    history_changes c;
    return sum_history_file(f, ages, h, c);
}

file_status sum_history_file(const history_files& f, std::int32_t ages, histories& h,
                             history_changes& c) {
    histories sum;
    std::vector<std::uint8_t> block(block_bytes(f, 0));
    std::int64_t first_dropped = -1;
    std::int64_t dropped_end = -1;  // set at the first record kept behind a dropped one
    bool one_block = true;
    off_t offset = 0;
    for (;;) {
        const std::int64_t got = read_records_at(f, offset, block.data());
        if (got < 0) return file_status::cannot_read;
        if (got == 0) break;
        for (std::int64_t k = 0; k < got; ++k, offset += record_size) {
            const std::uint8_t* record = block.data() + k * record_size;
            const std::int32_t firsts = get_le32(record + histories_firsts_offset);
            const std::int32_t lasts = get_le32(record + histories_lasts_offset);
            if (firsts > lasts) return file_status::bad_record;
            if (lasts < ages) {
                if (first_dropped < 0) first_dropped = offset;
                if (dropped_end >= 0) one_block = false;
                continue;
            }
            if (first_dropped >= 0 && dropped_end < 0) dropped_end = offset;
            add_encoded_columns(sum, record);
        }
    }
    add_columns(h, sum);
    c.first_change = first_dropped >= 0 ? first_dropped : static_cast<std::int64_t>(offset);
    c.dropped_end = dropped_end >= 0 ? dropped_end : static_cast<std::int64_t>(offset);
    c.one_block = one_block;
    return file_status::ok;
}

std::vector<journal_ranges> history_journal_ranges(const history_files& f,
                                                   const history_changes& c) {
    const std::int64_t record = record_size;
    const std::int64_t from = c.first_change;
    if (from >= f.size) return {};
    const std::int64_t whole_end = f.size / record * record;
    const std::int64_t shift = c.dropped_end - from;  // the bytes dropped
    // Behind the new record: the file's size after a cut.
    const std::int64_t written_end = whole_end - shift + record;
    if (shift == 0 || !c.one_block) return {{from, f.size - from}};
    if (written_end >= whole_end) return {{from, written_end - from}};  // not cut
    // Cut away: dropped records up to dropped_end, kept ones to whole_end,
    // each of which now lies `shift` bytes lower, then a short piece.
    const std::int64_t kept_from = std::max(written_end, c.dropped_end);
    if (kept_from == whole_end) return {{from, f.size - from}};
    std::vector<journal_ranges> out = {{from, kept_from - from},
                                       {kept_from, whole_end - kept_from, kept_from - shift}};
    if (whole_end < f.size) out.push_back({whole_end, f.size - whole_end});
    return out;
}

file_status store_history_file(const history_files& f, std::int32_t ages, const histories& h_new,
                               const history_changes& c) {
    // A first change that is not a record's place in the file (not one the
    // sum gave) leaves the whole file to be walked.
    const bool known = c.first_change > 0 && c.first_change <= f.size &&
                       c.first_change % static_cast<std::int64_t>(record_size) == 0;
    off_t read_record = known ? static_cast<off_t>(c.first_change) : 0;
    off_t write_record = read_record;  // where the gathered records go
    std::vector<std::uint8_t> block(block_bytes(f, read_record));
    std::vector<std::uint8_t> piece;  // room for a whole piece once a record moves
    // Writes the gathered records and moves write_record behind them.
    const auto write_piece = [&] {
        if (piece.empty()) return true;
        if (!write_all_at(f.fd, piece.data(), piece.size(), write_record)) return false;
        write_record += static_cast<off_t>(piece.size());
        piece.clear();
        return true;
    };
    for (;;) {
        // A record is only ever written at or before where it was read, so
        // the writes never reach a block that is still to be read.
        const std::int64_t got = read_records_at(f, read_record, block.data());
        if (got < 0) return file_status::cannot_read;
        if (got == 0) break;
        for (std::int64_t k = 0; k < got; ++k, read_record += record_size) {
            const std::uint8_t* at = block.data() + k * record_size;
            if (get_le32(at + histories_lasts_offset) < ages) continue;
            const off_t to = write_record + static_cast<off_t>(piece.size());
            if (to == read_record) {
                write_record += record_size;  // already in its place
                continue;
            }
            if (piece.capacity() == 0) piece.reserve(piece_records * histories_size);
            piece.insert(piece.end(), at, at + histories_size);
            if (piece.size() == piece_records * histories_size && !write_piece()) {
                return file_status::cannot_write;
            }
        }
    }
    std::uint8_t buf[histories_size];
    encode_histories(h_new, buf);
    piece.insert(piece.end(), buf, buf + histories_size);
    if (!write_piece()) return file_status::cannot_write;
    if (write_record < read_record && (!sync_file(f.fd) || ::ftruncate(f.fd, write_record) != 0)) {
        return file_status::cannot_write;
    }
    return file_status::ok;
}

file_status close_history_file(history_files& f) {
    return close_file(f.fd) ? file_status::ok : file_status::cannot_write;
}

}  // namespace kirvo
