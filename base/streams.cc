/*
 * Formats one message straight onto the error stream, with a flush before and after.
 */
#include "base/streams.h"

#include <cstdarg>

namespace kirvo {

void tell(const streams& io, const char* format, ...) {
    std::fflush(io.out);
    va_list args;
    va_start(args, format);
    std::vfprintf(io.err, format, args);
    va_end(args);
    std::fflush(io.err);
}

}  // namespace kirvo
