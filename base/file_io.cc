#include "base/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kirvo {

int open_held(const char* path, int flags, int lock) {
    const int fd = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::flock(fd, lock | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Which files an open takes: regular ones only (open_regular), or any but a
// FIFO, whose open would wait for a reader.
enum class file_kinds { regular, any };

// Opens `path` without a hold, of the kinds asked for, in an open(2) that
// never waits; the descriptor then blocks as usual. `opened` tells whether
// the open(2) itself succeeded (with O_CREAT | O_EXCL: made the file), also
// when what it opened is then refused. A refused kind gives ENXIO.
int open_unheld(const char* path, int flags, file_kinds kinds, bool& opened) {
    opened = false;
    const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    opened = true;
    struct stat st;
    const int status_flags = ::fcntl(fd, F_GETFL);
    const bool usable = ::fstat(fd, &st) == 0 && status_flags >= 0 &&
                        ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) == 0;
    const bool kind = kinds == file_kinds::regular ? S_ISREG(st.st_mode) : !S_ISFIFO(st.st_mode);
    if (!usable || !kind) {
        const int error = usable ? ENXIO : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int open_creating(const char* path, int flags, int lock, file_kinds kinds, bool& created) {
    created = false;
    bool opened = false;
    int fd = open_unheld(path, flags, kinds, opened);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL tells this open's creation apart from another process's; a
        // dangling symbolic link makes it fail, and is then created through.
        fd = open_unheld(path, flags | O_CREAT | O_EXCL, kinds, created);
        if (fd < 0 && created) {
            const int error = errno;
            ::unlink(path);  // made, then refused: it is not left behind
            created = false;
            errno = error;
            return -1;
        }
        if (fd < 0 && errno == EEXIST) fd = open_unheld(path, flags | O_CREAT, kinds, opened);
    }
    if (fd < 0) return -1;
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
        const int error = errno;
        // A file this open made is removed again when its hold fails, but
        // not when another process holds it: that one opened it meanwhile
        // and may be writing it.
        if (created && error != EWOULDBLOCK) ::unlink(path);
        created = false;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int open_regular(const char* path, int flags, int lock) {
    bool opened = false;
    const int fd = open_unheld(path, flags, file_kinds::regular, opened);
    if (fd < 0) return -1;
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int open_regular_creating(const char* path, int flags, int lock, bool& created) {
    return open_creating(path, flags, lock, file_kinds::regular, created);
}

int open_held_creating(const char* path, int flags, int lock, bool& created) {
    return open_creating(path, flags, lock, file_kinds::any, created);
}

bool sync_file(int fd) {
    return ::fsync(fd) == 0;
}

bool sync_folder_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string folder = ".";
    if (slash == path) {
        folder = "/";
    } else if (slash != nullptr) {
        folder.assign(path, static_cast<std::size_t>(slash - path));
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = sync_file(fd);
    return close_file(fd) && synced;
}

bool write_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool write_all_at(int fd, const void* data, std::size_t n, std::int64_t offset) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
        offset += k;
    }
    return true;
}

std::int64_t read_all_at(int fd, void* data, std::size_t n, std::int64_t offset) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t k =
            ::pread(fd, p + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return -1;
        if (k == 0) break;
        got += static_cast<std::size_t>(k);
    }
    return static_cast<std::int64_t>(got);
}

bool empty_file(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    return !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) == 0;
}

bool close_file(int& fd) {
    if (fd < 0) return true;
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0;
}

}  // namespace kirvo
