/*
 * Builds rollback journals and reads their heads back. Writing goes from the version choice
 * through the head and the saved bytes to the hash over both. Reading starts at
 * decode_journal_head, which picks a decoder by version; each decoder checks its fields as it goes
 * and ends with the same test of the total length. A caller may use the decoded struct only after
 * the verdict whole, since a decoder that gives up can leave it partly filled.
 */
#include "records/journal.h"

#include <cstring>
#include <limits>

#include "records/coding.h"

namespace kirvo {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

void append_le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t b[8];
    put_le64(b, v);
    out.insert(out.end(), b, b + 8);
}

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    // The cast to signed only suits put_le32's parameter; get_u32 turns the value back on reading.
    put_le32(b, static_cast<std::int32_t>(v));
    out.insert(out.end(), b, b + 4);
}

// A stored value with its top bit set comes out negative, which is why the decoders test sizes,
// offsets and sources for values below 0.
std::int64_t get_i64(const std::uint8_t* in) {
    return static_cast<std::int64_t>(get_le64(in));
}

std::uint32_t get_u32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(get_le32(in));
}

// True when the head, `saved` bytes and the hash make up exactly `size`
// bytes; `saved` is known not to exceed int64_max.
bool adds_up(std::int64_t head, std::int64_t saved, std::int64_t size) {
    // The order of the tests keeps each subtraction from going below 0. A head of 112 bytes with
    // 15 saved bytes fits a journal of 135: 135 - 15 - 112 leaves the 8 of the hash.
    return saved <= size && head <= size - saved &&
           static_cast<std::int64_t>(journal_hash_size) == size - saved - head;
}

journal_verdicts decode_v0(const std::uint8_t* in, std::size_t n, std::int64_t size, journals& j) {
    if (n < journal_v0_header_size) return journal_verdicts::cut_short;
    const std::uint32_t parts = get_u32(in + 4);
    const std::uint32_t name_size[2] = {get_u32(in + 40), get_u32(in + 44)};
    // Bounding both name sizes here, before they are added, keeps the head at 48 + 2 * 4096 = 8240
    // bytes at most.
    if ((parts & ~3u) != 0 || name_size[0] > max_journal_path || name_size[1] > max_journal_path) {
        return journal_verdicts::cut_short;
    }
    const std::size_t head = journal_v0_header_size + name_size[0] + name_size[1];
    if (n < head) return journal_verdicts::cut_short;
    std::int64_t saved = 0;
    std::size_t name_at = journal_v0_header_size;
    for (int k = 0; k < 2; ++k) {
        const std::int64_t file_size = get_i64(in + 8 + 16 * k);
        const std::int64_t from = get_i64(in + 16 + 16 * k);
        if (file_size < 0 || from < 0) return journal_verdicts::cut_short;
        const auto part =
            static_cast<std::uint8_t>(k == 0 ? journal_part_increments : journal_part_history);
        // Size 53 saved from 40 gives 13 bytes. A file that had nothing past `from` gives 0: it
        // gets no range but is still listed, with its size.
        const std::int64_t length = file_size > from ? file_size - from : 0;
        // Compared by subtraction, because saved + length could itself overflow.
        if (length > int64_max - saved) return journal_verdicts::cut_short;
        saved += length;
        if ((parts & part) != 0) {
            journal_files f;
            f.part = part;
            f.size = file_size;
            f.path.assign(reinterpret_cast<const char*>(in + name_at), name_size[k]);
            if (length > 0) f.ranges.push_back({from, length});
            j.files.push_back(f);
        } else if (length > 0) {
            // Its writer set the sizes of the parts it saved only.
            return journal_verdicts::cut_short;
        }
        // Moves past the name even when the part is absent, so that the second name is found at
        // the right place.
        name_at += name_size[k];
    }
    if (!adds_up(static_cast<std::int64_t>(head), saved, size)) return journal_verdicts::cut_short;
    j.version = 0;
    j.saved_at = static_cast<std::int64_t>(head);
    return journal_verdicts::whole;
}

// Versions 1 and 2: the same entries, ranges of 16 or 24 bytes.
journal_verdicts decode_entries(const std::uint8_t* in, std::size_t n, std::int64_t size,
                                std::uint32_t version, journals& j) {
    // The caller has checked that the 8-byte prefix is there and that version is 1 or 2.
    const std::uint8_t parts = in[4];
    if ((parts & ~3u) != 0 || parts == 0) return journal_verdicts::cut_short;
    const std::size_t range_size = version == 1 ? journal_range_size : journal_v2_range_size;
    std::size_t at = journal_prefix_size;
    std::int64_t saved = 0;
    for (const std::uint8_t part : {journal_part_increments, journal_part_history}) {
        if ((parts & part) == 0) continue;
        // `at` never exceeds n, so n - at cannot wrap around; each advance below is checked
        // against it first.
        if (n - at < journal_entry_size) return journal_verdicts::cut_short;
        journal_files f;
        f.part = part;
        f.inode = get_le64(in + at);
        f.size = get_i64(in + at + 8);
        const std::uint32_t ranges = get_u32(in + at + 16);
        const std::uint32_t path_size = get_u32(in + at + 20);
        // The limits on ranges and path_size must hold before they are used in the size sum below,
        // which they keep small.
        if (f.size < 0 || ranges > max_journal_ranges || path_size == 0 ||
            path_size > max_journal_path) {
            return journal_verdicts::cut_short;
        }
        at += journal_entry_size;
        // Checks the path and all ranges of this entry at once, so the range loop can read without
        // further length tests.
        if (n - at < path_size + static_cast<std::size_t>(ranges) * range_size) {
            return journal_verdicts::cut_short;
        }
        f.path.assign(reinterpret_cast<const char*>(in + at), path_size);
        at += path_size;
        std::int64_t end = 0;  // where the range before ended
        for (std::uint32_t r = 0; r < ranges; ++r, at += range_size) {
            journal_ranges range{get_i64(in + at), get_i64(in + at + 8)};
            // In version 1 the source keeps its default, journal_saved.
            if (version == 2) range.source = get_i64(in + at + 16);
            // Starting from end = 0, the first test also rejects a negative offset; a range that
            // touches the one before passes. The length is compared with the room left, since
            // offset + length could overflow: with size 100, offset 95 and length 10, 10 exceeds
            // 5.
            if (range.offset < end || range.length <= 0 || range.offset > f.size ||
                range.length > f.size - range.offset) {
                return journal_verdicts::cut_short;
            }
            if (range.source == journal_saved) {
                if (range.length > int64_max - saved) return journal_verdicts::cut_short;
                saved += range.length;
            } else if (range.source < 0) {
                return journal_verdicts::cut_short;
            }
            end = range.offset + range.length;
            f.ranges.push_back(range);
        }
        // Every source lies wholly before the first copied range.
        std::int64_t first_copied = -1;
        // Ranges are ascending, so the first copied one found is also the lowest. With a first
        // copied range at 40, a range of 30 bytes may come from 10 at the latest: 10 + 30 = 40,
        // while source 11 is refused. A range longer than first_copied makes the difference
        // negative, and no source passes.
        for (const journal_ranges& range : f.ranges) {
            if (range.source == journal_saved) continue;
            if (first_copied < 0) first_copied = range.offset;
            if (range.source > first_copied - range.length) return journal_verdicts::cut_short;
        }
        j.files.push_back(f);
    }
    // `at` has now passed the last entry, so it is both the length of the head and the place where
    // the saved bytes begin.
    if (!adds_up(static_cast<std::int64_t>(at), saved, size)) return journal_verdicts::cut_short;
    j.version = version;
    j.saved_at = static_cast<std::int64_t>(at);
    return journal_verdicts::whole;
}

}  // namespace

std::int64_t saved_bytes(const journal_files& f) {
    std::int64_t n = 0;
    for (const journal_ranges& r : f.ranges) n += r.source == journal_saved ? r.length : 0;
    return n;
}

std::int64_t copied_bytes(const journal_files& f) {
    std::int64_t n = 0;
    // For a decoded file the sum cannot overflow, as its ranges lie apart inside its size.
    for (const journal_ranges& r : f.ranges) n += r.source == journal_saved ? 0 : r.length;
    return n;
}

// Derived from the ranges alone: j.version is not consulted when writing, so setting it has no
// effect on the output.
std::uint32_t journal_version_of(const journals& j) {
    for (const journal_files& f : j.files) {
        for (const journal_ranges& r : f.ranges) {
            if (r.source != journal_saved) return 2;
        }
    }
    return 1;
}

std::vector<std::uint8_t> encode_journal_head(const journals& j) {
    std::vector<std::uint8_t> out(journal_magic, journal_magic + 4);
    std::uint8_t parts = 0;
    // The parts byte carries no order, and the decoder takes the increments entry first; entries
    // written in another order would be read as each other's.
    for (const journal_files& f : j.files) parts |= f.part;
    const std::uint32_t version = journal_version_of(j);
    out.push_back(parts);
    out.push_back(static_cast<std::uint8_t>(version));
    out.push_back(static_cast<std::uint8_t>(version >> 8));
    out.push_back(static_cast<std::uint8_t>(version >> 16));
    for (const journal_files& f : j.files) {
        append_le64(out, f.inode);
        append_le64(out, static_cast<std::uint64_t>(f.size));
        append_le32(out, static_cast<std::uint32_t>(f.ranges.size()));
        append_le32(out, static_cast<std::uint32_t>(f.path.size()));
        out.insert(out.end(), f.path.begin(), f.path.end());
        for (const journal_ranges& r : f.ranges) {
            append_le64(out, static_cast<std::uint64_t>(r.offset));
            append_le64(out, static_cast<std::uint64_t>(r.length));
            // One copied range makes every range of the journal 24 bytes wide, in both files;
            // saved ones then carry -1 as their source.
            if (version == 2) append_le64(out, static_cast<std::uint64_t>(r.source));
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_journal(const journals& j,
                                         const std::vector<std::uint8_t>& saved) {
    std::vector<std::uint8_t> out = encode_journal_head(j);
    out.insert(out.end(), saved.begin(), saved.end());
    // The hash is computed before append_le64 grows the vector, so it covers everything from the
    // magic to the last saved byte and not itself. If `saved` differs in length from the saved
    // ranges' sum, the decoder finds the journal cut_short.
    append_le64(out, journal_hash(journal_hash_start, out.data(), out.size()));
    return out;
}

journal_verdicts decode_journal_head(const std::uint8_t* in, std::size_t n,
                                     std::int64_t journal_size, journals& j) {
    // The decoders append to j.files, so entries left from an earlier call must go first.
    j = journals{};
    if (n < journal_prefix_size || std::memcmp(in, journal_magic, 4) != 0) {
        return journal_verdicts::cut_short;
    }
    // Bytes 5 to 7, lowest first: 0, 0, 1 reads as 65536, which is unknown and not version 0.
    const std::uint32_t version = in[5] | (in[6] << 8) | (in[7] << 16);
    if (version == 0) return decode_v0(in, n, journal_size, j);
    if (version == 1 || version == 2) return decode_entries(in, n, journal_size, version, j);
    return journal_verdicts::unknown_version;
}

// The result depends on the bytes and not on how they are split: passing the hash of one chunk as
// `hash` for the next equals one call over both. The product wraps modulo 2^64, and n = 0 returns
// `hash` unchanged.
std::uint64_t journal_hash(std::uint64_t hash, const std::uint8_t* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        hash ^= p[k];
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace kirvo
