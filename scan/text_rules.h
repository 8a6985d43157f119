// The text rules by which every log and the search file are read, for the
// line reader (line_reader.h) and the chunked scan (chunk_scan.h) alike.
//
// Every carriage-return byte (0x0D) and every NUL byte is dropped; a byte
// 0x1A ends the text as if the file ended there. A line is the characters up
// to and including the next line feed, but at most 511: a longer line comes
// in pieces of at most 511 characters, each a line of its own. A line keeps
// its line feed. Dropped NUL bytes are the padding that copy-and-truncate
// rotation leaves in front of a writer that does not append; reading them as
// characters would glue the first new line to them.
#pragma once

#include <cstddef>

namespace kirvo {

inline constexpr std::size_t max_line_chars = 511;
inline constexpr char text_end_byte = 0x1A;

// What one byte of text does to the piece under way.
enum class text_bytes {
    dropped,      // a CR or a NUL: the piece is as it was
    kept,         // the byte was added; the piece goes on
    piece_ended,  // the byte was added and ends the piece (a line feed, or 511 characters)
    text_ended,   // 0x1A: no text follows; the piece is as it was
};

// Applies the text rules to byte `b` behind piece[0..length), which holds
// fewer than max_line_chars characters, and adds it there when it is kept.
inline text_bytes add_text_byte(char* piece, std::size_t& length, char b) {
    if (b == text_end_byte) return text_bytes::text_ended;
    if (b == '\r' || b == '\0') return text_bytes::dropped;
    piece[length++] = b;
    return b == '\n' || length == max_line_chars ? text_bytes::piece_ended : text_bytes::kept;
}

}  // namespace kirvo
