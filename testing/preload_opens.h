// Test support for the libraries that tests preload into a program: the
// next definition of a call (the C library's, behind the preloaded one),
// and the four entry points of open, each passing its mode on to one
// function of the library's own, `opened(name, dirfd, path, flags, mode)`,
// where `name` is the entry of the C library that does the open.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cstdarg>

namespace kirvo_preload {

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The mode argument of an open: there only when the flags create a file.
inline mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace kirvo_preload

// Defines open, open64, openat and openat64 with C linkage, each handing its
// call to `opened`.
#define KIRVO_PRELOAD_OPENS(opened)                                        \
    extern "C" int open(const char* path, int flags, ...) {                \
        va_list args;                                                      \
        va_start(args, flags);                                             \
        const mode_t mode = kirvo_preload::mode_argument(flags, args);     \
        va_end(args);                                                      \
        return opened("openat", AT_FDCWD, path, flags, mode);              \
    }                                                                      \
    extern "C" int open64(const char* path, int flags, ...) {              \
        va_list args;                                                      \
        va_start(args, flags);                                             \
        const mode_t mode = kirvo_preload::mode_argument(flags, args);     \
        va_end(args);                                                      \
        return opened("openat64", AT_FDCWD, path, flags, mode);            \
    }                                                                      \
    extern "C" int openat(int dirfd, const char* path, int flags, ...) {   \
        va_list args;                                                      \
        va_start(args, flags);                                             \
        const mode_t mode = kirvo_preload::mode_argument(flags, args);     \
        va_end(args);                                                      \
        return opened("openat", dirfd, path, flags, mode);                 \
    }                                                                      \
    extern "C" int openat64(int dirfd, const char* path, int flags, ...) { \
        va_list args;                                                      \
        va_start(args, flags);                                             \
        const mode_t mode = kirvo_preload::mode_argument(flags, args);     \
        va_end(args);                                                      \
        return opened("openat64", dirfd, path, flags, mode);               \
    }
