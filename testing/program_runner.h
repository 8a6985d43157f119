// Test support: run a program of the system as a black box and keep what it
// printed, plus scoped scratch folders and whole-file reads and writes.
#pragma once

#include <string>
#include <vector>

namespace kirvo_test {

// What the child is held to, set in it before the program starts, so that no
// wrapper program stands between the runner and the program under test (a
// library preloaded for the program would be loaded into the wrapper too).
struct run_limits {
    int cpu = -1;              // the one processor it may run on; -1: any
    long long file_size = -1;  // RLIMIT_FSIZE in bytes; -1: unchanged
    unsigned kill_after = 0;   // seconds until SIGKILL; 0: never
    // Standard output opened for writing from this path (such as /dev/full)
    // instead of being kept; nullptr: kept in program_results::out.
    const char* out_path = nullptr;
};

struct program_results {
    int exit_code = -1;  // the exit status, or 128 + signal when it was killed
    std::string out;     // every byte written to standard output
    std::string err;     // every byte written to standard error
};

// Runs argv[0] (looked up on PATH when it holds no slash) in `cwd`, with no
// standard input, held to `limits`, and waits for it. `env` entries
// ("NAME=value") are added to the environment. ASAN_OPTIONS always carries
// verify_asan_link_order=0, so a sanitized program still runs under an
// LD_PRELOAD library such as faketime. Whatever the clock's library left
// under the child's process id in /dev/shm (it does when the child is
// killed) is removed once the child has ended.
program_results run_program(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& env = {},
                            const run_limits& limits = {});

// Runs every command line of `argvs` in `cwd` at once: each process is made
// and waits at a shared gate until all of them are made, then all are let go
// together, so that they meet at the files they share. Waits for every one;
// the results are in the order of `argvs`.
std::vector<program_results> run_programs_at_once(
    const std::vector<std::vector<std::string>>& argvs, const std::string& cwd,
    const std::vector<std::string>& env = {}, const run_limits& limits = {});

// The same as run_program, with the wall clock stopped at `clock` ("YYYY-MM-DD HH:MM:SS") by
// faketime.
// An LD_PRELOAD entry of `env` is joined to faketime's.
program_results run_at(const std::string& clock, const std::vector<std::string>& argv,
                       const std::string& cwd, const std::vector<std::string>& env = {},
                       const run_limits& limits = {});

// The environment entries that stop the wall clock of a program at `clock`:
// faketime's library preloaded into the program itself, without the faketime
// wrapper program, and never into another wrapper: a library that is loaded
// into a process that then runs another program leaves its shared memory
// object and semaphore in /dev/shm under that process's id, and a later
// process with the same id fails before its main.
std::vector<std::string> clock_environment(const std::string& clock);

// A folder made fresh under the system's temporary folder and removed with
// everything in it when the object goes.
struct scratch_dirs {
    scratch_dirs();
    ~scratch_dirs();
    scratch_dirs(const scratch_dirs&) = delete;
    scratch_dirs& operator=(const scratch_dirs&) = delete;
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path);  // empty when the file is missing
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

}  // namespace kirvo_test
