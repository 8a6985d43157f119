// Test fixture: streams that collect what a step prints.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/streams.h"

namespace kirvo_test {

// Two memory streams standing in for the progress and error streams.
struct captured_streams {
    char* out_buf = nullptr;
    std::size_t out_size = 0;
    char* err_buf = nullptr;
    std::size_t err_size = 0;
    kirvo::streams io;

    captured_streams() {
        io.out = open_memstream(&out_buf, &out_size);
        io.err = open_memstream(&err_buf, &err_size);
    }
    ~captured_streams() {
        std::fclose(io.out);
        std::fclose(io.err);
        std::free(out_buf);
        std::free(err_buf);
    }
    captured_streams(const captured_streams&) = delete;
    captured_streams& operator=(const captured_streams&) = delete;

    std::string out() {
        std::fflush(io.out);
        return std::string(out_buf, out_size);
    }
    std::string err() {
        std::fflush(io.err);
        return std::string(err_buf, err_size);
    }
};

}  // namespace kirvo_test
