// Test support, loaded into a program with LD_PRELOAD: no thread can be held
// to a processor, as under a policy that forbids it. Every
// sched_setaffinity fails with EPERM; the affinity can still be read.
#include <sched.h>

#include <cerrno>

extern "C" int sched_setaffinity(pid_t, size_t, const cpu_set_t*) {
    errno = EPERM;
    return -1;
}
