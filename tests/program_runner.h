// Test support: run a program of the system as a black box and keep what it
// printed, plus scoped scratch folders and whole-file reads and writes.
#pragma once

#include <string>
#include <vector>

namespace kirvo_test {

struct program_results {
    int exit_code = -1;  // the exit status, or 128 + signal when it was killed
    std::string out;     // every byte written to standard output
    std::string err;     // every byte written to standard error
};

// Runs argv[0] (looked up on PATH when it holds no slash) in `cwd`, with no
// standard input, and waits for it. `env` entries ("NAME=value") are added to
// the environment. ASAN_OPTIONS always carries verify_asan_link_order=0, so a
// sanitized program still runs under an LD_PRELOAD library such as faketime.
program_results run_program(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& env = {});

// Runs every command line of `argvs` in `cwd` at once: each process is made
// and waits at a shared gate until all of them are made, then all are let go
// together, so that they meet at the files they share. Waits for every one;
// the results are in the order of `argvs`.
std::vector<program_results> run_programs_at_once(
    const std::vector<std::vector<std::string>>& argvs, const std::string& cwd,
    const std::vector<std::string>& env = {});

// The same as run_program, with the wall clock stopped at `clock` ("YYYY-MM-DD HH:MM:SS") by
// faketime.
program_results run_at(const std::string& clock, const std::vector<std::string>& argv,
                       const std::string& cwd, const std::vector<std::string>& env = {});

// The environment entries that stop the wall clock of a program at `clock`:
// faketime's library preloaded, without its wrapper program. The wrapper
// names a semaphore after its process id; one left behind by a wrapper that
// was killed makes a later wrapper with the same id fail at its start.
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
