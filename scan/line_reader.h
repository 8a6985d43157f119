// Reads a text file as lines, the way every log and the search file are read.
//
// The lines are those of the text rules (text_rules.h). A reader of a log
// takes only whole lines: a final piece shorter than 511 characters with no
// line feed (at the end of the file or before 0x1A) is still being written
// and is not read; the next run reads it whole once its line feed is there.
//
// Each line comes with the byte offset in the file at which its reading
// began, counting the dropped bytes, so that a later run can seek there and
// read the same line again. The file is read through one buffer made when
// it is opened; nothing is allocated per line. The log scan reads a log's
// bulk by these rules itself (chunk_scan.h); this reader serves the search
// file and the line at a log's resume point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "scan/text_rules.h"

namespace kirvo {

struct lines {
    char* text = nullptr;  // the line's characters, line feed included; writable
    std::size_t length = 0;
    std::int64_t offset = 0;  // where in the file its reading began
};

struct line_readers {
    int fd = -1;
    // Left uninitialised: a run that reads only a little of a log touches
    // only the pages it reads into.
    std::unique_ptr<char[]> buffer;
    std::size_t begin = 0;                // next unread byte in buffer
    std::size_t end = 0;                  // end of the valid bytes in buffer
    std::int64_t base = 0;                // file offset of buffer[0]
    bool text_ended = false;              // end of file, a read error or 0x1A was met
    bool failed = false;                  // a read or seek failed: the text is not all there
    bool whole_lines = false;             // a final piece without a line feed is not read
    char piece[max_line_chars + 1] = {};  // the line as read
};

// How the end of a file's text is read: every piece, or whole lines only.
enum class line_ends { any_piece, whole_lines };

// Opens `path` for reading; others may read and write it meanwhile. Never
// waits in the open. False when it cannot be opened or is not a regular file
// (a folder, a device, a FIFO).
bool open_line_reader(line_readers& r, const char* path, line_ends ends);

// Reads the next line. False when no more text comes. A failed read ends the
// text and sets r.failed, so that the caller can tell it from the end of the
// file. The line stays valid until the next call.
bool read_line(line_readers& r, lines& line);

// Offset at which the next line's reading begins.
std::int64_t next_line_offset(const line_readers& r);

// Goes to an absolute byte offset: the next line is read from there. A seek
// that fails sets r.failed and ends the text.
void seek_line_reader(line_readers& r, std::int64_t offset);

// The file's current size in bytes, or -1 when it cannot be told.
std::int64_t line_reader_size(const line_readers& r);

void close_line_reader(line_readers& r);

}  // namespace kirvo
