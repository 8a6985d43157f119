/*
 * Cuts the fuzzer's bytes into values from the front and gives the targets real files to work on.
 * Each take function moves the same pointer and size forward, so the order of the calls decides
 * which bytes a value gets. File paths are built on one folder name shared by the whole process.
 * Failures reported through the check end the process at once.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

namespace kirvo_fuzz {

void check(bool holds, const char* what) {
    if (holds) return;
    // Standard error gets the message before the abort, which runs no exit handlers, so a scratch
    // folder already made stays on disk.
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

std::uint8_t take_byte(fuzz_inputs& in) {
    if (in.size == 0) return 0;
    --in.size;
    return *in.data++;
}

std::uint32_t take_u32(fuzz_inputs& in) {
    std::uint32_t v = 0;
    // One byte per pass keeps the order fixed: 01 02 00 00 gives 0x0201, or 513.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(take_byte(in)) << (8 * i);
    return v;
}

std::size_t take_u16(fuzz_inputs& in) {
    return take_byte(in) | static_cast<std::size_t>(take_byte(in)) << 8;
}

std::string_view take_sized(fuzz_inputs& in) {
    // std::min takes in.size by reference, so it compares the size left after the two length bytes
    // are consumed. A length of 5 with two bytes left gives 2.
    const std::size_t n = std::min(take_u16(in), in.size);
    const std::string_view bytes(reinterpret_cast<const char*>(in.data), n);
    in.data += n;
    in.size -= n;
    return bytes;
}

std::string_view take_until(fuzz_inputs& in, char separator) {
    const auto* begin = reinterpret_cast<const char*>(in.data);
    const void* hit = std::memchr(begin, separator, in.size);
    const std::size_t n =
        hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - begin) : in.size;
    // For "ab\ncd" split at a line feed, n is 2 and used is 3.
    const std::size_t used = hit ? n + 1 : n;
    in.data += used;
    in.size -= used;
    return std::string_view(begin, n);
}

std::string_view take_rest(fuzz_inputs& in) {
    const std::string_view rest(reinterpret_cast<const char*>(in.data), in.size);
    in.data += in.size;
    in.size = 0;
    return rest;
}

std::string take_log_name(fuzz_inputs& in) {
    std::string name(take_until(in, '\n'));
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    return name;
}

kirvo::increments take_header_fields(fuzz_inputs& in) {
    kirvo::increments fields;
    fields.lastpos = take_u32(in);
    for (char& c : fields.last) c = static_cast<char>(take_byte(in));
    fields.online = static_cast<std::int32_t>(take_u32(in));
    for (char& c : fields.start) c = static_cast<char>(take_byte(in));
    return fields;
}

namespace {

// Empty until the folder is made.
std::string scratch;

void remove_scratch() {
    // The error_code overload keeps a failed removal from throwing inside an exit handler.
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

const std::string& scratch_folder() {
    if (scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kirvo_fuzz_XXXXXX";
        // mkdtemp writes the final name over the X's in place, so pattern holds the real path
        // afterwards.
        check(mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
        scratch = pattern;
        std::atexit(remove_scratch);
    }
    return scratch;
}

std::string scratch_file(const char* name) {
    return scratch_folder() + "/" + name;
}

void put_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "a scratch file can be written");
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "a scratch file can be written");
        done += static_cast<std::size_t>(n);
    }
    check(::close(fd) == 0, "a scratch file can be closed");
}

std::string get_file(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that does not open reads as an empty string, just like an empty file.
    if (fd < 0) return bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        check(n >= 0, "a scratch file can be read");
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace kirvo_fuzz
