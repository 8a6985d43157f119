/*
 * Runs a child process with fork and exec, its output sent to two temporary files rather than
 * pipes, so a child that prints much cannot block on a full pipe while the parent sits in waitpid.
 * The parent reads the files back after the child has ended, then removes them. A run with a
 * stopped clock is an ordinary run with a faketime command put in front.
 */
#include "tests/program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kirvo_test {

program_results run_program(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& env) {
    char out_name[] = "/tmp/kirvo_out_XXXXXX";
    char err_name[] = "/tmp/kirvo_err_XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

    std::vector<std::string> env_strings;
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
            // Options already set are kept and the new one joins behind a colon, as in
            // detect_leaks=0:verify_asan_link_order=0.
            asan = std::string(*e) + ":verify_asan_link_order=0";
        } else {
            env_strings.emplace_back(*e);
        }
    }
    env_strings.push_back(asan);
    for (const auto& e : env) env_strings.push_back(e);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers lead into env_strings, which must not grow or change from here until the
    // exec.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // The folder changes before the exec, so a relative argv[0] with a slash is resolved
        // against cwd. _exit skips the exit handlers inherited from the parent.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // execvp takes both the PATH it searches and the child's environment from environ.
        environ = envp.data();
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(out_fd);
    close(err_fd);

    program_results r;
    // A child killed by signal 9 gives 128 + 9 = 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_name);
    r.err = read_file(err_name);
    unlink(out_name);
    unlink(err_name);
    return r;
}

program_results run_at(const std::string& clock, const std::vector<std::string>& argv,
                       const std::string& cwd, const std::vector<std::string>& env) {
    std::vector<std::string> full = {"faketime", "-f", clock};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_program(full, cwd, env);
}

scratch_dirs::scratch_dirs() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kirvo_test_XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

scratch_dirs::~scratch_dirs() {
    // With an error_code, remove_all reports file system errors without throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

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

bool file_exists(const std::string& path) {
    return std::filesystem::exists(path);
}

}  // namespace kirvo_test
