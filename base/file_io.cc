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

int open_regular(const char* path, int flags, int lock) {
    int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    const int status_flags = ::fcntl(fd, F_GETFL);
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && status_flags >= 0 &&
                        ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) == 0 &&
                        (lock == 0 || ::flock(fd, lock | LOCK_NB) == 0);
    if (!usable) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Which files an open takes: regular ones only (open_regular), or any
// (open_held).
enum class file_kinds { regular, any };

int open_kind(const char* path, int flags, int lock, file_kinds kinds) {
    return kinds == file_kinds::regular ? open_regular(path, flags, lock)
                                        : open_held(path, flags, lock);
}

int open_creating(const char* path, int flags, int lock, file_kinds kinds, bool& created) {
    created = false;
    const int fd = open_kind(path, flags, lock, kinds);
    if (fd >= 0 || errno != ENOENT) return fd;
    // O_EXCL tells this open's creation apart from another process's; a
    // dangling symbolic link makes it fail, and is then created through.
    const int made = open_kind(path, flags | O_CREAT | O_EXCL, lock, kinds);
    if (made >= 0) {
        created = true;
        return made;
    }
    return errno == EEXIST ? open_kind(path, flags | O_CREAT, lock, kinds) : -1;
}

}  // namespace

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
