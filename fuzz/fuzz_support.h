// What every fuzz target shares: the fuzzer's bytes read as values, a
// scratch folder for code that works on real files, and the loud end of a
// run whose invariant broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/increments.h"
#include "testing/models.h"

namespace kirvo_fuzz {

// Prints `what` and aborts when `holds` is false, so that libFuzzer reports
// the input as a finding and keeps it.
void check(bool holds, const char* what);

// The fuzzer's input, consumed front to back. Every take_ function gives 0
// or an empty view once the bytes are used up, so any input is valid.
struct fuzz_inputs {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

std::uint8_t take_byte(fuzz_inputs& in);
std::uint32_t take_u32(fuzz_inputs& in);  // little-endian
std::size_t take_u16(fuzz_inputs& in);    // little-endian
// A length by take_u16, then that many bytes (fewer when the input ends).
std::string_view take_sized(fuzz_inputs& in);
// The bytes up to (not including) the next `separator`, which is consumed;
// the rest of the input when there is none.
std::string_view take_until(fuzz_inputs& in, char separator);
std::string_view take_rest(fuzz_inputs& in);

// A log name up to the next line feed, without NUL bytes (a name is a C
// string), and a header's lastpos, last, online and start from the next 40
// bytes; slen is left 0.
std::string take_log_name(fuzz_inputs& in);
kirvo::increments take_header_fields(fuzz_inputs& in);

// A folder of this process under $TMPDIR (or /tmp), made at the first call
// and removed with its files when the process exits normally.
const std::string& scratch_folder();
std::string scratch_file(const char* name);

// Whole-file writes and reads for the targets; a failure here is a broken
// fuzzing set-up and aborts.
void put_file(const std::string& path, std::string_view bytes);
std::string get_file(const std::string& path);

}  // namespace kirvo_fuzz
