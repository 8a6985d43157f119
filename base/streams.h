// The two streams a run writes to, and the one way it prints a message.
#pragma once

#include <cstdio>

namespace kirvo {

// Where a run writes: progress text on `out`, messages on `err`.
struct streams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// Prints one message on the error stream. The progress stream is flushed
// first so that both streams, seen together, keep their order.
void tell(const streams& io, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kirvo
