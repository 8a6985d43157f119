// Test support, loaded into a program with LD_PRELOAD: records every change
// the program makes to the files whose path contains a given text, and every
// sync, in the order made, so that a test can rebuild each state a power
// loss could leave.
//
// Environment:
//   KIRVO_TRACE_PATTERN  the text a path must contain (a folder's path, say)
//   KIRVO_TRACE_FILE     the file that receives one line per call made:
//     open FD PATH         a matching path opened (a folder too)
//     create PATH          ... that the open made
//     write FD OFFSET HEX  bytes written at OFFSET (write and pwrite)
//     trunc FD SIZE        the size set (ftruncate, or O_TRUNC at the open)
//     sync FD              fsync or fdatasync
//     close FD
//     unlink PATH
//     rename FROM TO
// Only calls that succeed are recorded. Paths are recorded as given.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/preload_opens.h"

namespace {

using kirvo_preload::next;

constexpr int max_tracked = 4096;

struct trace_plans {
    bool ready = false;
    const char* pattern = nullptr;
    const char* file = nullptr;
    bool tracked[max_tracked] = {};
};

trace_plans plan;

void load_plan() {
    if (plan.ready) return;
    plan.ready = true;
    plan.pattern = std::getenv("KIRVO_TRACE_PATTERN");
    plan.file = std::getenv("KIRVO_TRACE_FILE");
    if (plan.pattern != nullptr && plan.pattern[0] == '\0') plan.pattern = nullptr;
}

bool path_matches(const char* path) {
    load_plan();
    return plan.pattern != nullptr && plan.file != nullptr && path != nullptr &&
           std::strstr(path, plan.pattern) != nullptr;
}

bool fd_matches(int fd) {
    load_plan();
    return fd >= 0 && fd < max_tracked && plan.tracked[fd];
}

// Appends one line with raw system calls, which are not recorded.
void note(const std::string& line) {
    const int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, plan.file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (fd < 0) return;
    const std::string whole = line + "\n";
    syscall(SYS_write, fd, whole.data(), whole.size());
    syscall(SYS_close, fd);
}

std::string hex(const void* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(2 * n + 1);
    for (std::size_t k = 0; k < n; ++k) {
        out.push_back(digits[p[k] >> 4]);
        out.push_back(digits[p[k] & 15]);
    }
    if (n == 0) out = "-";
    return out;
}

int traced_openat(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    using openat_fn = int (*)(int, const char*, int, ...);
    static const auto real = next<openat_fn>(name);
    if (!path_matches(path)) return real(dirfd, path, flags, mode);
    struct stat st;
    const bool existed = syscall(SYS_newfstatat, dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int fd = real(dirfd, path, flags, mode);
    if (fd < 0) return fd;
    if (fd < max_tracked) plan.tracked[fd] = true;
    note("open " + std::to_string(fd) + " " + path);
    if (!existed && (flags & O_CREAT) != 0) note(std::string("create ") + path);
    if (existed && (flags & O_TRUNC) != 0) note("trunc " + std::to_string(fd) + " 0");
    return fd;
}

void note_write(int fd, const void* buf, ssize_t n, off_t at) {
    if (n > 0) {
        note("write " + std::to_string(fd) + " " + std::to_string(at) + " " +
             hex(buf, static_cast<std::size_t>(n)));
    }
}

}  // namespace

KIRVO_PRELOAD_OPENS(traced_openat)

extern "C" {

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    if (fd_matches(fd)) {
        plan.tracked[fd] = false;
        note("close " + std::to_string(fd));
    }
    return real(fd);
}

ssize_t write(int fd, const void* buf, size_t n) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (!fd_matches(fd)) return real(fd, buf, n);
    static const auto seek = next<off_t (*)(int, off_t, int)>("lseek");
    const off_t at = seek(fd, 0, SEEK_CUR);
    const ssize_t k = real(fd, buf, n);
    note_write(fd, buf, k, at);
    return k;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const ssize_t k = real(fd, buf, n, at);
    if (fd_matches(fd)) note_write(fd, buf, k, at);
    return k;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    const ssize_t k = real(fd, buf, n, at);
    if (fd_matches(fd)) note_write(fd, buf, k, at);
    return k;
}

int ftruncate(int fd, off_t size) {
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    const int rc = real(fd, size);
    if (rc == 0 && fd_matches(fd)) note("trunc " + std::to_string(fd) + " " + std::to_string(size));
    return rc;
}

int ftruncate64(int fd, off_t size) {
    static const auto real = next<int (*)(int, off_t)>("ftruncate64");
    const int rc = real(fd, size);
    if (rc == 0 && fd_matches(fd)) note("trunc " + std::to_string(fd) + " " + std::to_string(size));
    return rc;
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    const int rc = real(fd);
    if (rc == 0 && fd_matches(fd)) note("sync " + std::to_string(fd));
    return rc;
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    const int rc = real(fd);
    if (rc == 0 && fd_matches(fd)) note("sync " + std::to_string(fd));
    return rc;
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    const int rc = real(path);
    if (rc == 0 && path_matches(path)) note(std::string("unlink ") + path);
    return rc;
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int rc = real(from, to);
    if (rc == 0 && (path_matches(from) || path_matches(to))) {
        note(std::string("rename ") + from + " " + to);
    }
    return rc;
}

}  // extern "C"
