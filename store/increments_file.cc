#include "store/increments_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/file_io.h"

namespace kirvo {
namespace {

// The file is read in pieces of this size; a whole record (44 + 4096 bytes
// at most) always fits in one.
constexpr std::size_t read_piece_size = 65536;
static_assert(read_piece_size >= increments_size + max_name_bytes);

// A window of the file, moved on as a walk through its records goes on.
struct file_windows {
    int fd = -1;
    std::int64_t size = 0;            // the end: nothing past it is read
    std::vector<std::uint8_t> bytes;  // room for a piece, or the whole file when smaller
    std::int64_t start = 0;
    std::size_t held = 0;
};

// The bytes from `at` on, as many as the window holds up to `want` (at most
// read_piece_size): `got` of them, fewer only where the file ends (it may
// have been cut meanwhile). nullptr when a read fails.
const std::uint8_t* bytes_at(file_windows& w, std::int64_t at, std::size_t want, std::size_t& got) {
    const std::int64_t end = w.start + static_cast<std::int64_t>(w.held);
    if (at < w.start || at > end || (at + static_cast<std::int64_t>(want) > end && end < w.size)) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(w.size - at, static_cast<std::int64_t>(read_piece_size)));
        const std::int64_t read = read_all_at(w.fd, w.bytes.data(), n, at);
        if (read < 0) return nullptr;
        w.start = at;
        w.held = static_cast<std::size_t>(read);
    }
    got =
        std::min(want, static_cast<std::size_t>(w.start + static_cast<std::int64_t>(w.held) - at));
    return w.bytes.data() + (at - w.start);
}

// The known record of `name`: the first given name equal to it, A-Z and a-z
// taken as equal (such names share the first record of that name).
const known_records* known_of(const increments_files& f, std::string_view name) {
    for (const known_records& k : f.known) {
        if (equal_ignoring_case(k.name, name)) return &k;
    }
    return nullptr;
}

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

// The known records whose header this run changed, each place once.
std::vector<const known_records*> changed_known(const increments_files& f) {
    std::vector<const known_records*> out;
    for (const known_records& k : f.known) {
        if (!k.found || std::memcmp(k.stored, k.now, increments_size) == 0) continue;
        const bool seen = std::any_of(
            out.begin(), out.end(), [&](const known_records* o) { return o->incpos == k.incpos; });
        if (!seen) out.push_back(&k);
    }
    std::sort(out.begin(), out.end(),
              [](const known_records* a, const known_records* b) { return a->incpos < b->incpos; });
    return out;
}

}  // namespace

file_status open_increments_file(const char* path, increments_files& f,
                                 std::span<const char* const> names) {
    const file_status held = hold_increments_file(path, f);
    if (held != file_status::ok) return held;
    const file_status read = read_increments_file(f, names);
    if (read != file_status::ok) close_file(f.fd);
    return read;
}

file_status hold_increments_file(const char* path, increments_files& f) {
    f.fd = open_regular_creating(path, O_RDWR, LOCK_EX, f.created);
    return f.fd < 0 ? file_status::cannot_open : file_status::ok;
}

file_status read_increments_file(increments_files& f, std::span<const char* const> names) {
    f.streamed = true;
    f.known.clear();
    f.appended.clear();
    for (const char* name : names) {
        known_records k;
        k.name = name;
        f.known.push_back(k);
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return file_status::cannot_read;
    if (st.st_size > max_increments_file_bytes) return file_status::too_large;
    file_windows w;
    w.fd = f.fd;
    w.size = st.st_size;
    // Never empty: a window's bytes are where a read puts what it got,
    // nothing at the end of the file included.
    w.bytes.resize(
        static_cast<std::size_t>(std::clamp(w.size, static_cast<std::int64_t>(increments_size),
                                            static_cast<std::int64_t>(read_piece_size))));
    // Every whole header must hold an slen this system writes; only the last
    // record may be cut short by the end of the file (the damaged tail).
    std::int64_t at = 0;
    for (;;) {
        std::size_t got = 0;
        const std::uint8_t* p = bytes_at(w, at, increments_size + max_name_bytes, got);
        if (p == nullptr) return file_status::cannot_read;
        if (got < increments_size) {
            if (at + static_cast<std::int64_t>(got) < w.size)
                w.size = at + static_cast<std::int64_t>(got);
            break;
        }
        const std::int32_t slen = decode_increments(p).slen;
        if (slen < 0 || slen > max_name_bytes) return file_status::bad_record;
        increments_records rec;
        if (!read_increments_record(p, got, rec)) {
            // The name is cut short: the damaged tail, or the file was cut
            // meanwhile and ends here.
            if (at + static_cast<std::int64_t>(got) < w.size)
                w.size = at + static_cast<std::int64_t>(got);
            break;
        }
        for (known_records& k : f.known) {
            if (!k.found && equal_ignoring_case(rec.name, k.name)) {
                k.found = true;
                k.incpos = at;
                std::memcpy(k.stored, p, increments_size);
                std::memcpy(k.now, p, increments_size);
            }
        }
        at += static_cast<std::int64_t>(rec.size);
    }
    f.size = w.size;
    f.tail = at;
    return file_status::ok;
}

bool increments_change(const increments_files& f) {
    if (!f.streamed) return f.image != f.before;
    return !f.appended.empty() || !changed_known(f).empty();
}

std::vector<increments_ranges> changed_increments(const increments_files& f) {
    std::vector<increments_ranges> out;
    for (const known_records* k : changed_known(f)) {
        out.push_back({k->incpos, static_cast<std::int64_t>(increments_size)});
    }
    if (!f.appended.empty() && f.tail < f.size) out.push_back({f.tail, f.size - f.tail});
    return out;
}

lookups lookup_increments(const increments_files& f, std::string_view name, increments& increment) {
    lookups at;
    increments_records rec;
    if (f.streamed) {
        const known_records* k = known_of(f, name);
        if (k != nullptr && k->found) {
            at.found = true;
            at.incpos = static_cast<std::size_t>(k->incpos);
            increment = decode_increments(k->now);
            return at;
        }
        std::size_t off = 0;
        while (read_increments_record(f.appended.data() + off, f.appended.size() - off, rec)) {
            if (equal_ignoring_case(rec.name, name)) {
                at.found = true;
                at.incpos = static_cast<std::size_t>(f.tail) + off;
                increment = rec.header;
                return at;
            }
            off += rec.size;
        }
        at.incpos = static_cast<std::size_t>(f.tail) + off;
        return at;
    }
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
    if (f.streamed) {
        const auto tail = static_cast<std::size_t>(f.tail);
        if (at.found && at.incpos < tail) {
            for (known_records& k : f.known) {
                if (k.found && k.incpos == static_cast<std::int64_t>(at.incpos)) {
                    encode_increments(increment, k.now);
                }
            }
            return;
        }
        if (at.found) {
            encode_increments(increment, f.appended.data() + (at.incpos - tail));
            return;
        }
        increment.slen = static_cast<std::int32_t>(name.size() + 1);
        const std::size_t off = f.appended.size();
        f.appended.resize(off + increments_size);
        encode_increments(increment, f.appended.data() + off);
        f.appended.insert(f.appended.end(), name.begin(), name.end());
        f.appended.push_back(0);
        return;
    }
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
    if (!f.streamed) return put_bytes(f.fd, f.image, f.before);
    for (const known_records* k : changed_known(f)) {
        if (!write_all_at(f.fd, k->now, increments_size, k->incpos)) {
            return file_status::cannot_write;
        }
    }
    if (f.appended.empty()) return file_status::ok;
    if (!write_all_at(f.fd, f.appended.data(), f.appended.size(), f.tail)) {
        return file_status::cannot_write;
    }
    const std::int64_t end = f.tail + static_cast<std::int64_t>(f.appended.size());
    if (end < f.size && ::ftruncate(f.fd, static_cast<off_t>(end)) != 0) {
        return file_status::cannot_write;
    }
    return file_status::ok;
}

file_status close_increments_file(increments_files& f) {
    return close_file(f.fd) ? file_status::ok : file_status::cannot_write;
}

}  // namespace kirvo
