// Test support, loaded into a program with LD_PRELOAD: the program may run
// on eight processors, 0 to 7, whatever the machine has, so that a scan cuts
// a large log into as many chunks on a machine of one processor too.
// sched_getaffinity reports that set; every other call is the machine's own.
#include <sched.h>

#include <cerrno>
#include <cstring>

extern "C" int sched_getaffinity(pid_t, size_t size, cpu_set_t* set) {
    if (size < sizeof(cpu_set_t)) {
        errno = EINVAL;
        return -1;
    }
    std::memset(set, 0, size);
    for (int cpu = 0; cpu < 8; ++cpu) CPU_SET(cpu, set);
    return 0;
}
