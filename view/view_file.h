// Reading a stored file for a view: the one part of the views that touches a
// file. The file is opened for reading only, never written, created or
// locked, so a kirvop run that holds it goes on undisturbed; only a regular
// file is read, and the open never waits (a FIFO cannot block it). It is read
// in pieces of 1 MiB, never past the size it had at the open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "view/record_view.h"

namespace kirvo {

enum class view_file_steps {
    ok,
    cannot_open,   // `why` tells why
    cannot_stat,   // its size could not be found; `error` is the errno
    cannot_read,   // a read at `read_to` failed; `error` is the errno
    cannot_write,  // the output could not take the lines
};

struct view_files {
    int fd = -1;
    std::int64_t size = 0;     // at the open; a file that grows meanwhile is shown as it was
    std::int64_t read_to = 0;  // file offset of the end of what is in the buffer
    std::vector<char> buffer;
    std::size_t filled = 0;  // bytes in the buffer
    bool failed = false;     // a read failed: read_view_file says so
    int error = 0;
    std::string why;
};

// Opens `path`, finds its size and reads its first piece (a read that fails
// there is told by read_view_file).
view_file_steps open_view_file(const char* path, view_files& f);

// The first piece of the file after open_view_file: at least view_piece_size
// bytes unless the file is shorter.
std::string_view first_piece(const view_files& f);

// Reads the records of the file, from the first piece on, through
// view_records into `v`, and writes each piece's lines to `out_fd` as soon as
// they are made (nowhere when it is -1). Stops at the end of the file, at a
// record that stops the view (v.stopped), or at a failed read or write.
view_file_steps read_view_file(view_files& f, views& v, int out_fd);

// Closes the file; nothing when it is not open.
void close_view_file(view_files& f);

}  // namespace kirvo
