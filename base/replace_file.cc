#include "base/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_io.h"

namespace kirvo {

namespace {

int create_new(const std::string& temp) {
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// The errno of a call that failed; EIO for one that failed without saying.
int failure() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

int replace_file(const char* path, std::string_view bytes) {
    const std::string temp = std::string(path) + ".new-" + std::to_string(getpid());
    int fd = create_new(temp);
    if (fd < 0 && errno == EEXIST) {
        // Left by a run of this process id that was killed: only its name
        // goes, never a file a link there names.
        ::unlink(temp.c_str());
        fd = create_new(temp);
    }
    if (fd < 0) return failure();
    errno = 0;
    int error = 0;
    if (!write_all(fd, bytes.data(), bytes.size()) || !sync_file(fd)) error = failure();
    errno = 0;
    if (!close_file(fd) && error == 0) error = failure();
    if (error == 0 && ::rename(temp.c_str(), path) != 0) error = failure();
    if (error != 0) {
        ::unlink(temp.c_str());
        return error;
    }
    errno = 0;
    return sync_folder_of(path) ? 0 : failure();
}

}  // namespace kirvo
