// The plain model of the chunked scan (chunk_scan.h): the same summary,
// reached one byte and one whole line at a time, by rules written here
// again and plainly: its own text rules (CR and NUL dropped, 0x1A ends the
// text, pieces of at most 511 characters), its own stamp test and stamp
// text, its own test of a stamp that can bound an observed period (a month
// name, and a seconds value), its own keyed-line reading and its own prefix
// match over the
// strings of the lists. It shares no function with the fast path; it uses
// only the lists' strings and the seconds arithmetic of records/stamps.h,
// which the pairs of both are counted with. Tests and fuzz targets hold the
// fast path to it.
#pragma once

#include <cstdint>
#include <string_view>

#include "scan/chunk_scan.h"

namespace kirvo {

// Begins the model's scan of a chunk, as begin_chunk does.
void model_begin_chunk(chunk_scans& c, const scan_rules& rules, std::int64_t offset, bool known,
                       std::int32_t online, const char (&start)[stamp_field_size],
                       const char (&last)[stamp_field_size] = no_stamp);

// Scans `bytes` into the summary byte after byte.
void model_scan_bytes(chunk_scans& c, std::string_view bytes);

// Whether two summaries say the same. A chunk that met a keyed line without
// a known state says only that.
bool same_summaries(const chunk_scans& a, const chunk_scans& b);

}  // namespace kirvo
