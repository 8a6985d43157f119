#include "display/draw_graph.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "base/file_io.h"

namespace kirvo {

namespace {

// Code page 437 characters of the picture.
constexpr std::uint8_t cp_blank = 0x20;
constexpr std::uint8_t cp_double_horizontal = 0xCD;
constexpr std::uint8_t cp_double_vertical = 0xBA;
constexpr std::uint8_t cp_corner_top_left = 0xC9;
constexpr std::uint8_t cp_corner_top_right = 0xBB;
constexpr std::uint8_t cp_corner_bottom_left = 0xC8;
constexpr std::uint8_t cp_corner_bottom_right = 0xBC;
constexpr std::uint8_t cp_single_horizontal = 0xC4;
constexpr std::uint8_t cp_single_vertical = 0xB3;
constexpr std::uint8_t cp_dot = 0xF9;
constexpr std::uint8_t cp_full_block = 0xDB;
constexpr std::uint8_t cp_lower_half = 0xDC;

// AVATAR attribute command: these two bytes, then the attribute.
constexpr char avatar_attribute[] = {0x16, 0x01};

constexpr int top_row = 0;
constexpr int base_row = 19;    // bars grow up from here
constexpr int bottom_row = 20;  // the frame's bottom
constexpr int hour_row = 21;
constexpr int left_side = 4;
constexpr int right_side = 77;
constexpr int first_bar_column = 5;

void put_cell(graph_pictures& p, int row, int column, std::uint8_t ch, std::uint8_t attr) {
    p.out[row][column] = ch;
    p.color[row][column] = attr;
}

void put_attribute(std::string& bytes, std::uint8_t attr) {
    bytes.append(avatar_attribute, sizeof avatar_attribute);
    bytes.push_back(static_cast<char>(attr));
}

}  // namespace

std::int32_t bar_height(std::int32_t uses, std::int32_t totals) {
    if (totals == 0) return 0;
    const std::int64_t height = static_cast<std::int64_t>(uses) * 39 / totals;
    // Clamped at both ends before narrowing: a sum that wrapped negative
    // must not come back as a bar.
    if (height > max_bar_height) return max_bar_height;
    if (height < 0) return 0;
    return static_cast<std::int32_t>(height);
}

graph_pictures paint_picture(const histories& h, const std::uint8_t (&colors)[color_slots],
                             std::int32_t military) {
    graph_pictures p;

    // Painted in this order, each layer over the one before: blanks
    // everywhere.
    for (int row = 0; row < picture_rows; ++row) {
        for (int column = 0; column < picture_columns; ++column) {
            put_cell(p, row, column, cp_blank, colors[slot_blank]);
        }
    }

    // The frame.
    for (int column = left_side + 1; column < right_side; ++column) {
        put_cell(p, top_row, column, cp_double_horizontal, colors[slot_frame]);
        put_cell(p, bottom_row, column, cp_double_horizontal, colors[slot_frame]);
    }
    for (int row = top_row + 1; row < bottom_row; ++row) {
        put_cell(p, row, left_side, cp_double_vertical, colors[slot_frame]);
        put_cell(p, row, right_side, cp_double_vertical, colors[slot_frame]);
    }
    put_cell(p, top_row, left_side, cp_corner_top_left, colors[slot_frame]);
    put_cell(p, top_row, right_side, cp_corner_top_right, colors[slot_frame]);
    put_cell(p, bottom_row, left_side, cp_corner_bottom_left, colors[slot_frame]);
    put_cell(p, bottom_row, right_side, cp_corner_bottom_right, colors[slot_frame]);

    // "80%" .. "20%" and the lines at every 20 percent.
    for (int tens = 8; tens >= 2; tens -= 2) {
        const int row = 4 * (5 - tens / 2);  // 80% in row 4, ..., 20% in row 16
        put_cell(p, row, 1, static_cast<std::uint8_t>('0' + tens), colors[slot_percent]);
        put_cell(p, row, 2, '0', colors[slot_percent]);
        put_cell(p, row, 3, '%', colors[slot_percent]);
        for (int column = left_side + 1; column < right_side; ++column) {
            put_cell(p, row, column, cp_single_horizontal, colors[slot_percent_line]);
        }
    }

    // Hour labels, then the lines at every fourth hour over the percentage
    // lines they cross.
    for (int hour = 0; hour < 24; ++hour) {
        const int column = first_bar_column + 3 * hour;
        if (hour % 2 != 0) {
            put_cell(p, hour_row, column, cp_dot, colors[slot_dot]);
            continue;
        }
        const int label = military != 0 ? hour : (hour + 11) % 12 + 1;
        if (label >= 10) {
            put_cell(p, hour_row, column, static_cast<std::uint8_t>('0' + label / 10),
                     colors[slot_hour]);
            put_cell(p, hour_row, column + 1, static_cast<std::uint8_t>('0' + label % 10),
                     colors[slot_hour]);
        } else {
            put_cell(p, hour_row, column, static_cast<std::uint8_t>('0' + label),
                     colors[slot_hour]);
        }
    }
    for (int hour = 4; hour <= 20; hour += 4) {
        for (int row = top_row + 1; row < bottom_row; ++row) {
            put_cell(p, row, first_bar_column + 3 * hour, cp_single_vertical,
                     colors[slot_hour_line]);
        }
    }

    // The bars, over every line they reach.
    for (int k = 0; k < day_columns; ++k) {
        const std::int32_t height = bar_height(h.uses[k], h.totals[k]);
        for (int j = 0; 2 * j < height; ++j) {
            put_cell(p, base_row - j, first_bar_column + k,
                     2 * j + 1 < height ? cp_full_block : cp_lower_half, colors[slot_bar]);
        }
    }
    return p;
}

std::string paint_graph(const histories& h, const std::uint8_t (&colors)[color_slots],
                        std::int32_t military, std::string_view title) {
    const graph_pictures p = paint_picture(h, colors, military);
    std::string bytes;
    bytes.reserve(2 + 3 + 3 + 42 + title.size() + 2 + picture_rows * (picture_columns + 2) +
                  3 * picture_rows * picture_columns + 32);

    bytes += "\x0C\x0B";

    put_attribute(bytes, colors[slot_title]);
    const auto half = static_cast<std::ptrdiff_t>(title.size() / 2);
    const std::ptrdiff_t centring = half < 39 ? 39 - half : 0;
    bytes.append(3 + static_cast<std::size_t>(centring), ' ');
    bytes.append(title);
    bytes += "\r\n";

    // curcolor starts at 0 whatever the title line set, so a picture whose
    // first cell has attribute 0 begins without a command.
    std::uint8_t curcolor = 0;
    for (int row = 0; row < picture_rows; ++row) {
        for (int column = 0; column < picture_columns; ++column) {
            if (p.color[row][column] != curcolor) {
                curcolor = p.color[row][column];
                put_attribute(bytes, curcolor);
            }
            bytes.push_back(static_cast<char>(p.out[row][column]));
        }
        bytes += "\r\n";
    }

    put_attribute(bytes, colors[slot_closing]);
    bytes.append(28, ' ');
    bytes.push_back('\x01');
    return bytes;
}

namespace {

// Empties the open file and writes `bytes` into it, then closes it (which
// releases its hold): for a device or pipe, and for a regular file with a
// second name or whose folder takes no new file.
file_status write_in_place(int& fd, bool regular, std::string_view bytes) {
    // A regular file is synced; a device has nothing to sync.
    bool written =
        empty_file(fd) && write_all(fd, bytes.data(), bytes.size()) && (!regular || sync_file(fd));
    // Closing releases the lock; a failed close may have lost data.
    if (!close_file(fd)) written = false;
    return written ? file_status::ok : file_status::cannot_write;
}

// True when the regular file open on `fd` (of `size` bytes) holds `bytes`.
bool holds_bytes(int fd, std::int64_t size, std::string_view bytes) {
    if (size != static_cast<std::int64_t>(bytes.size())) return false;
    std::string old(bytes.size(), '\0');
    return read_all_at(fd, old.data(), old.size(), 0) == size && old == bytes;
}

// Creates the file that will replace `target` beside it, so that a rename
// can put it in its place, under a name of its own (`target` + ".XXXXXX",
// made by mkostemp): two runs that write one display file never write the
// same new file. -1 when the folder takes no new file.
int create_beside(const std::string& target, std::string& temp) {
    std::string name = target + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) temp = name;
    return fd;
}

// The permission bits a file created by open(2) with mode 0666 gets. Read
// by setting the mask and setting it back, while no other thread of the
// run is left that could create a file meanwhile.
mode_t created_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the new file on `fd` the old file's owner and group where the run
// may (a run of another user keeps at least the group it is a member of),
// then its permission bits, or those of a file created new when there was
// none (`old` nullptr). Changing the owner clears set-id bits, so the bits
// come last. False only when the bits cannot be set.
bool take_over_status(int fd, const struct stat* old) {
    if (old == nullptr) return ::fchmod(fd, created_mode()) == 0;
    if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0) {
        // Not allowed to give the file away: the group alone, if that is.
        [[maybe_unused]] const int group_kept = ::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    }
    return ::fchmod(fd, old->st_mode & 07777) == 0;
}

// Writes `bytes` into the new file `temp` open on `fd` (with the status of
// `old`, see take_over_status), syncs it and renames it over `target`, then
// syncs the folder. A reader of `target` sees the old bytes or the new ones,
// never a part. The new file is closed, and removed on failure.
file_status rename_over(int fd, const std::string& temp, const std::string& target,
                        const struct stat* old, std::string_view bytes) {
    bool written =
        take_over_status(fd, old) && write_all(fd, bytes.data(), bytes.size()) && sync_file(fd);
    if (!close_file(fd)) written = false;
    written = written && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!written) {
        ::unlink(temp.c_str());
        return file_status::cannot_write;
    }
    return sync_folder_of(target.c_str()) ? file_status::ok : file_status::cannot_write;
}

}  // namespace

file_status write_display_file(const char* usefile, std::string_view bytes) {
    struct stat link;
    if (usefile[0] == '\0') return file_status::cannot_open;
    std::string temp;
    if (::lstat(usefile, &link) != 0 && errno == ENOENT) {
        // No graph yet, so none to hold: the new one appears whole.
        const std::string target = usefile;
        const int temp_fd = create_beside(target, temp);
        if (temp_fd < 0) return file_status::cannot_open;
        return rename_over(temp_fd, temp, target, nullptr, bytes);
    }
    // No O_TRUNC: the file may only change once the lock says no one else
    // holds it.
    int fd = open_held(usefile, O_RDWR | O_CREAT, LOCK_EX);
    if (fd < 0) return file_status::cannot_open;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        close_file(fd);
        return file_status::cannot_write;
    }
    // A file with a second name keeps it only when written in place.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        return write_in_place(fd, S_ISREG(st.st_mode), bytes);
    }
    if (holds_bytes(fd, st.st_size, bytes)) {
        close_file(fd);  // nothing was written: nothing to lose
        return file_status::ok;
    }
    // The new graph replaces the file that a symbolic link names, never the
    // link, and takes the old file's owner, group and permissions. The old
    // file's hold stays taken until the new file is in its place.
    char* real = ::realpath(usefile, nullptr);
    const std::string target = real != nullptr ? real : usefile;
    std::free(real);
    const int temp_fd = create_beside(target, temp);
    if (temp_fd < 0) return write_in_place(fd, true, bytes);
    const file_status status = rename_over(temp_fd, temp, target, &st, bytes);
    // The old file's bytes are no longer the graph: its close loses nothing.
    close_file(fd);
    return status;
}

file_status draw_graph(const histories& h, const std::uint8_t (&colors)[color_slots],
                       std::int32_t military, const char* usefile, std::string_view title) {
    return write_display_file(usefile, paint_graph(h, colors, military, title));
}

}  // namespace kirvo
