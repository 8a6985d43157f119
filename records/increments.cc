/*
 * Converts increments headers to and from their file image and picks whole records out of a file's
 * bytes. A reader walks a file by calling read_increments_record at a position and moving on by
 * the size it returns. The text views handed out point into the caller's field or buffer, which
 * must outlive them.
 */
#include "records/increments.h"

#include <cstring>

#include "records/coding.h"

namespace kirvo {

void encode_increments(const increments& rec, std::uint8_t* out) {
    put_le32(out + increments_lastpos_offset, static_cast<std::int32_t>(rec.lastpos));
    std::memcpy(out + increments_last_offset, rec.last, stamp_field_size);
    put_le32(out + increments_online_offset, rec.online);
    std::memcpy(out + increments_start_offset, rec.start, stamp_field_size);
    put_le32(out + increments_slen_offset, rec.slen);
}

increments decode_increments(const std::uint8_t* in) {
    increments rec;
    // The cast undoes the signed read: an offset of 3000000000 arrives as -1294967296 and becomes
    // 3000000000 again.
    rec.lastpos = static_cast<std::uint32_t>(get_le32(in + increments_lastpos_offset));
    std::memcpy(rec.last, in + increments_last_offset, stamp_field_size);
    rec.online = get_le32(in + increments_online_offset);
    std::memcpy(rec.start, in + increments_start_offset, stamp_field_size);
    rec.slen = get_le32(in + increments_slen_offset);
    return rec;
}

std::string_view field_text(const char (&field)[stamp_field_size]) {
    const std::size_t limit = stamp_field_size - 1;
    const void* nul = std::memchr(field, '\0', limit);
    const std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : limit;
    return std::string_view(field, n);
}

bool read_increments_record(const std::uint8_t* data, std::size_t avail, increments_records& out) {
    if (avail < increments_size) return false;
    out.header = decode_increments(data);
    const std::int32_t slen = out.header.slen;
    if (slen < 0 || slen > max_name_bytes) return false;
    // Subtracting is in range because avail was checked above. By now out.header is already
    // overwritten, even when this returns false.
    if (avail - increments_size < static_cast<std::size_t>(slen)) return false;
    const char* name = reinterpret_cast<const char*>(data + increments_size);
    const void* nul = std::memchr(name, '\0', static_cast<std::size_t>(slen));
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - name)
                              : static_cast<std::size_t>(slen);
    out.name = std::string_view(name, n);
    // The step to the next record counts all slen bytes, including those after the name's first
    // NUL.
    out.size = increments_size + static_cast<std::size_t>(slen);
    return true;
}

}  // namespace kirvo
