// Test support, loaded into a program with LD_PRELOAD: no thread can be
// started, as under a process limit. Every pthread_create fails with EAGAIN.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}
