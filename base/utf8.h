// UTF-8 as the system writes it for people and scripts: encoding one
// character, and telling a well-formed printable character apart from bytes
// that are no text (broken sequences, control characters).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kirvo {

// Appends `c` (below U+10000 or not) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The length (1..4) of the well-formed UTF-8 sequence at bytes[i] when it
// encodes a character that is not a control (C0, DEL or C1); 0 when the bytes
// there are anything else: a control, a stray continuation byte, an overlong
// form, a surrogate, a value past U+10FFFF or a sequence cut by the end.
std::size_t printable_utf8_length(std::string_view bytes, std::size_t i);

// Appends `bytes` with every printable character as it is and every other
// byte as U+FFFD, so the result is always well-formed UTF-8 without controls.
void append_valid_utf8(std::string& out, std::string_view bytes);

}  // namespace kirvo
