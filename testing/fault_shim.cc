// Test support, loaded into a program with LD_PRELOAD: counts the system
// calls the program makes on the files whose path contains a given text and
// kills the program, or fails the call once, at the N-th of them.
//
// Environment:
//   KIRVO_FAULT_PATTERN  the text a path must contain (a folder's path, say)
//   KIRVO_FAULT_AT       N, counted from 1; 0 or unset only counts
//   KIRVO_FAULT_SIGNAL   the signal raised at call N (SIGKILL, SIGTERM...)
//   KIRVO_FAULT_ERRNO    or: the errno with which call N fails, not made
//   KIRVO_FAULT_REPORT   a file that receives "fired <call>\n" when the fault
//                        happens, "passed <call>\n" when call N cannot fail
//                        with EINTR and is made, "killed <pid>\n" before
//                        it raises the signal, and "calls <n>\n" at exit
//
// Calls counted: the opens, lstats, renames and unlinks of a matching path,
// and read, write, pread, pwrite, lseek, fstat, fcntl, ftruncate, fsync,
// fdatasync, fchmod, flock and close on a descriptor opened on one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/preload_opens.h"

namespace {

using kirvo_preload::next;

constexpr int max_tracked = 4096;

struct fault_plans {
    bool ready = false;
    const char* pattern = nullptr;
    long at = 0;
    int signal = 0;
    int error = 0;
    const char* report = nullptr;
    long calls = 0;
    bool tracked[max_tracked] = {};
};

fault_plans plan;

void load_plan() {
    if (plan.ready) return;
    plan.ready = true;
    plan.pattern = std::getenv("KIRVO_FAULT_PATTERN");
    if (const char* v = std::getenv("KIRVO_FAULT_AT")) plan.at = std::atol(v);
    if (const char* v = std::getenv("KIRVO_FAULT_SIGNAL")) plan.signal = std::atoi(v);
    if (const char* v = std::getenv("KIRVO_FAULT_ERRNO")) plan.error = std::atoi(v);
    plan.report = std::getenv("KIRVO_FAULT_REPORT");
    if (plan.pattern != nullptr && plan.pattern[0] == '\0') plan.pattern = nullptr;
}

// Appends one line to the report with raw system calls, which are not
// counted and touch no state of the program.
void note(const char* what, long n) {
    if (plan.report == nullptr) return;
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%s %ld\n", what, n);
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, plan.report,
                                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (fd < 0) return;
    syscall(SYS_write, fd, line, static_cast<size_t>(len));
    syscall(SYS_close, fd);
}

__attribute__((destructor)) void note_calls() {
    if (plan.ready && plan.pattern != nullptr) note("calls", plan.calls);
}

bool path_matches(const char* path) {
    load_plan();
    return plan.pattern != nullptr && path != nullptr && std::strstr(path, plan.pattern) != nullptr;
}

bool fd_matches(int fd) {
    load_plan();
    return fd >= 0 && fd < max_tracked && plan.tracked[fd];
}

// Counts one call; true when it must fail (errno is then set). A call that
// cannot return EINTR is made when EINTR is asked for.
bool must_fail(bool may_be_interrupted) {
    ++plan.calls;
    if (plan.at <= 0 || plan.calls != plan.at) return false;
    if (plan.signal != 0) {
        note("killed", static_cast<long>(getpid()));
        note("fired", plan.calls);
        raise(plan.signal);
        return false;
    }
    if (plan.error == EINTR && !may_be_interrupted) {
        note("passed", plan.calls);
        return false;
    }
    note("fired", plan.calls);
    errno = plan.error;
    return true;
}

void track(int fd) {
    if (fd >= 0 && fd < max_tracked) plan.tracked[fd] = true;
}

int counted_openat(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    using openat_fn = int (*)(int, const char*, int, ...);
    static const auto real = next<openat_fn>(name);
    const bool matched = path_matches(path);
    if (matched && must_fail(true)) return -1;
    const int fd = real(dirfd, path, flags, mode);
    if (matched) track(fd);
    return fd;
}

}  // namespace

KIRVO_PRELOAD_OPENS(counted_openat)

extern "C" {

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    if (!fd_matches(fd)) return real(fd);
    plan.tracked[fd] = false;
    // A close that fails still releases the descriptor, as Linux does.
    const bool fail = must_fail(true);
    const int saved = errno;
    const int rc = real(fd);
    if (!fail) return rc;
    errno = saved;
    return -1;
}

ssize_t read(int fd, void* buf, size_t n) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, buf, n, at);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, buf, n, at);
}

off_t lseek(int fd, off_t at, int whence) {
    static const auto real = next<off_t (*)(int, off_t, int)>("lseek");
    if (fd_matches(fd) && must_fail(false)) return -1;
    return real(fd, at, whence);
}

off_t lseek64(int fd, off_t at, int whence) {
    static const auto real = next<off_t (*)(int, off_t, int)>("lseek64");
    if (fd_matches(fd) && must_fail(false)) return -1;
    return real(fd, at, whence);
}

int fstat(int fd, struct stat* st) {
    static const auto real = next<int (*)(int, struct stat*)>("fstat");
    if (fd_matches(fd) && must_fail(false)) return -1;
    return real(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    static const auto real = next<int (*)(int, struct stat64*)>("fstat64");
    if (fd_matches(fd) && must_fail(false)) return -1;
    return real(fd, st);
}

int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    static const auto real = next<int (*)(int, int, ...)>("fcntl");
    if (fd_matches(fd) && must_fail(cmd == F_SETLKW || cmd == F_OFD_SETLKW)) return -1;
    return real(fd, cmd, arg);
}

int lstat(const char* path, struct stat* st) {
    static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
    if (path_matches(path) && must_fail(false)) return -1;
    return real(path, st);
}

int ftruncate(int fd, off_t size) {
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, size);
}

int ftruncate64(int fd, off_t size) {
    static const auto real = next<int (*)(int, off_t)>("ftruncate64");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, size);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (fd_matches(fd) && must_fail(false)) return -1;
    return real(fd);
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    if (fd_matches(fd) && must_fail(false)) return -1;
    return real(fd);
}

int fchmod(int fd, mode_t mode) {
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    if (fd_matches(fd) && must_fail(false)) return -1;
    return real(fd, mode);
}

int flock(int fd, int how) {
    static const auto real = next<int (*)(int, int)>("flock");
    if (fd_matches(fd) && must_fail(true)) return -1;
    return real(fd, how);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if ((path_matches(from) || path_matches(to)) && must_fail(false)) return -1;
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    if ((path_matches(from) || path_matches(to)) && must_fail(false)) return -1;
    return real(from_dir, from, to_dir, to);
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    if (path_matches(path) && must_fail(false)) return -1;
    return real(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    if (path_matches(path) && must_fail(false)) return -1;
    return real(dirfd, path, flags);
}

}  // extern "C"
