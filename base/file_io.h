// The file handling every stored file of the system shares: a held open,
// and reads and writes that go on after short transfers and tell failure
// apart from the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kirvo {

// Opens `path` with the open(2) `flags` (a file it creates gets mode 0666
// less the umask) and takes flock(`lock` | LOCK_NB) at once, so it never
// waits: -1 when the open fails or another open file holds a conflicting
// lock; nothing stays open then.
int open_held(const char* path, int flags, int lock);

// Opens an input or stored file, which must be a regular file: the open(2)
// itself never waits (O_NONBLOCK, so a FIFO without a writer cannot block
// it), anything but a regular file (a folder, a device, a FIFO) is refused,
// and the descriptor then blocks as usual. With `lock` nonzero it takes
// flock(`lock` | LOCK_NB) as open_held does. -1 on any refusal or failure,
// with nothing left open.
int open_regular(const char* path, int flags, int lock);

// open_regular for a stored file that is created when missing (O_CREAT is
// added to `flags`): `created` tells whether this open made the file, so that
// a run which then fails can remove it again. A file it made whose hold then
// fails is removed at once, unless another process holds it (it opened the
// file meanwhile).
int open_regular_creating(const char* path, int flags, int lock, bool& created);

// open_regular_creating likewise, for a file that may also be a device
// (`created` is false for one that was there). A FIFO is refused (ENXIO)
// without waiting for a reader.
int open_held_creating(const char* path, int flags, int lock, bool& created);

// Makes what was written to `fd` durable (fsync). False when the sync fails:
// the data may then never reach the disk.
bool sync_file(int fd);

// Makes the entries of the folder that holds `path` durable: a file created,
// renamed or removed there stays so after a power loss. False on failure.
bool sync_folder_of(const char* path);

// Writes all `n` bytes at the current offset. False on any failure.
bool write_all(int fd, const void* data, std::size_t n);

// Writes all `n` bytes at `offset`. False on any failure.
bool write_all_at(int fd, const void* data, std::size_t n, std::int64_t offset);

// Reads up to `n` bytes at `offset`: fewer only where the file ends, -1 when
// a read fails.
std::int64_t read_all_at(int fd, void* data, std::size_t n, std::int64_t offset);

// Cuts a regular file to 0 bytes. Devices and pipes have nothing to cut.
bool empty_file(int fd);

// Closes `fd` (nothing when it is -1) and sets it to -1. False when the close
// reports an error: data may not have reached the file.
bool close_file(int& fd);

}  // namespace kirvo
