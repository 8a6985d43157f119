// How a step that owns a stored file ended. The run sequence turns every value
// but `ok` into its message and the exit code, in one place.
#pragma once

namespace kirvo {

enum class file_status {
    ok,
    cannot_open,      // missing folder, no access, or held by another process
    cannot_read,      // a read failed with an error (not the end of the file)
    cannot_write,     // a write, seek, size change or close failed
    too_large,        // a log whose offsets do not fit the stored 32 bits
    bad_record,       // a stored file holds a record this system never writes
    not_regular,      // a link, FIFO, folder or device where a regular file belongs
    foreign,          // a journal that belongs to other files than the run holds
    unknown_version,  // a journal of a version this program does not know
};

}  // namespace kirvo
