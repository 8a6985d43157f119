/*
 * Runs command lines as child processes and hands back their exit codes and what they printed, and
 * offers the folder and file helpers that go with this. Each run passes through one routine that
 * forks a child per command line, holds the children at a pipe, releases them together and then
 * reaps them in order. Output goes to temporary files rather than pipes, so a child that prints
 * much cannot block while the parent waits for another one. The stopped-clock run only builds
 * environment entries and then takes the same path.
 */
#include "testing/program_runner.h"

#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kirvo_test {

namespace {

// The environment of every child: this process's own, ASAN_OPTIONS with
// verify_asan_link_order=0, and `env` last.
std::vector<std::string> child_environment(const std::vector<std::string>& env) {
    // The option is appended behind the caller's own ones because the sanitizer lets the last
    // setting of an option win: "ASAN_OPTIONS=detect_leaks=0" becomes
    // "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0".
    std::vector<std::string> env_strings;
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
            asan = std::string(*e) + ":verify_asan_link_order=0";
        } else {
            env_strings.emplace_back(*e);
        }
    }
    env_strings.push_back(asan);
    for (const auto& e : env) env_strings.push_back(e);
    return env_strings;
}

// What the parent still needs after the fork: the process to reap and the names under which its
// output is read back. The descriptors are closed by then.
struct children {
    pid_t pid = -1;
    std::string out_name;
    std::string err_name;
};

}  // namespace

std::vector<program_results> run_programs_at_once(
    const std::vector<std::vector<std::string>>& argvs, const std::string& cwd,
    const std::vector<std::string>& env, const run_limits& limits) {
    std::vector<std::string> env_strings = child_environment(env);
    std::vector<char*> envp;
    // These pointers lead into env_strings, which must stay unchanged until the last fork.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Every child blocks reading the gate until the last write end closes:
    // its own at once, this process's after the last fork.
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    std::vector<children> kids;
    for (const auto& argv : argvs) {
        char out_name[] = "/tmp/kirvo_out_XXXXXX";
        char err_name[] = "/tmp/kirvo_err_XXXXXX";
        // mkostemp writes the name it chose into the array, so out_name and err_name hold the real
        // paths from here on.
        const int out_fd = mkostemp(out_name, O_CLOEXEC);
        const int err_fd = mkostemp(err_name, O_CLOEXEC);
        if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // A write end left open here would keep the child's own read from ever seeing the end
            // of the pipe.
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            // Opened before the chdir, so a relative out_path is resolved in the runner's folder
            // and not in `cwd`.
            const int out =
                limits.out_path == nullptr ? out_fd : open(limits.out_path, O_WRONLY | O_CLOEXEC);
            // A failed setup shows up only as an exit code: 126 for the output or the folder, 125
            // for a limit, 127 when the program cannot be started.
            if (out < 0) _exit(126);
            dup2(out, 1);
            dup2(err_fd, 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            if (limits.cpu >= 0) {
                cpu_set_t cpus;
                CPU_ZERO(&cpus);
                CPU_SET(limits.cpu, &cpus);
                if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(125);
            }
            if (limits.file_size >= 0) {
                // The limit holds for the captured output too, as that goes to regular files.
                const rlimit size = {static_cast<rlim_t>(limits.file_size),
                                     static_cast<rlim_t>(limits.file_size)};
                if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(125);
            }
            // Set before execvp, which searches the PATH of the environment in force at the call.
            environ = envp.data();
            execvp(args[0], args.data());
            _exit(127);
        }
        close(out_fd);
        close(err_fd);
        kids.push_back({pid, out_name, err_name});
    }
    close(gate[0]);
    close(gate[1]);

    std::vector<program_results> results;
    // A child that outlives its limit is killed; until it is reaped its
    // process id cannot name another process.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(limits.kill_after);
    // One deadline serves all children: with a limit of 5 seconds, three that hang are all killed
    // after about 5 seconds, not 15.
    for (const children& kid : kids) {
        int status = 0;
        for (;;) {
            // Without a limit this blocks; with one it returns 0 while the child still runs, and
            // the loop polls every 2 ms.
            const pid_t got = waitpid(kid.pid, &status, limits.kill_after > 0 ? WNOHANG : 0);
            if (got == kid.pid) break;
            if (got < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
            if (got == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(kid.pid, SIGKILL);
                } else {
                    usleep(2000);
                }
            }
        }
        program_results r;
        // A child ended by SIGKILL (9) gives 137.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The clock's library keeps a shared memory object and a semaphore
        // named after the process and removes them at exit; a killed
        // program leaves them. Nothing of the kind is there otherwise.
        const std::string pid = std::to_string(kid.pid);
        shm_unlink(("/faketime_shm_" + pid).c_str());
        sem_unlink(("/faketime_sem_" + pid).c_str());
        r.out = read_file(kid.out_name);
        r.err = read_file(kid.err_name);
        unlink(kid.out_name.c_str());
        unlink(kid.err_name.c_str());
        results.push_back(r);
    }
    return results;
}

program_results run_program(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& env, const run_limits& limits) {
    return run_programs_at_once({argv}, cwd, env, limits)[0];
}

std::vector<std::string> clock_environment(const std::string& clock) {
    return {"LD_PRELOAD=" FAKETIME_LIBRARY, "FAKETIME=" + clock};
}

program_results run_at(const std::string& clock, const std::vector<std::string>& argv,
                       const std::string& cwd, const std::vector<std::string>& env,
                       const run_limits& limits) {
    // A library of the caller's own is preloaded beside faketime's: one
    // LD_PRELOAD entry names both.
    std::vector<std::string> full = clock_environment(clock);
    for (const std::string& e : env) {
        if (e.starts_with("LD_PRELOAD=")) {
            // "LD_PRELOAD=" is 11 characters long, so "LD_PRELOAD=/a.so" adds ":/a.so". This
            // relies on clock_environment putting its LD_PRELOAD entry first.
            full[0].append(1, ':').append(e, 11, std::string::npos);
        } else {
            full.push_back(e);
        }
    }
    return run_program(argv, cwd, full, limits);
}

scratch_dirs::scratch_dirs() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kirvo_test_XXXXXX").string();
    // mkdtemp fills in the X's of tmpl in place.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

scratch_dirs::~scratch_dirs() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// A missing file and an empty one give the same result; file_exists tells them apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// True for a folder as well; a symbolic link counts by its target.
bool file_exists(const std::string& path) {
    return std::filesystem::exists(path);
}

}  // namespace kirvo_test
