// Across the two programs: an input or stored file that is not a regular file
// (a FIFO without a writer, a folder, a device that never ends) is refused at
// its open with the usual message, and no run waits on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/program_runner.h"

namespace {

using kirvo_test::program_results;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

// A run that blocked would be killed after 30 seconds and show up as exit
// code 137.
program_results run_limited(const scratch_dirs& dir, const char* program,
                            const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    kirvo_test::run_limits limits;
    limits.kill_after = 30;
    return kirvo_test::run_at("1993-02-10 12:00:00", argv, dir.path, {}, limits);
}

// Every file kind that is refused, by the name a test gives it.
std::vector<std::string> odd_files(const scratch_dirs& dir) {
    EXPECT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
    EXPECT_EQ(::mkdir(dir.file("folder").c_str(), 0777), 0);
    return {dir.file("fifo"), dir.file("folder"), "/dev/zero"};
}

TEST(RegularFiles, KirvopRefusesEveryOtherKindOfInputOrStoredFile) {
    const struct {
        const char* role;
        const char* option;
        const char* message;
    } cases[] = {
        {"log", "/l", "KIRVO: Unable to open the log file: "},
        {"search file", "/s", "KIRVO: Unable to open "},
        {"increments file", "/i", "KIRVO: Unable to open "},
        {"history file", "/h", "KIRVO: Unable to open "},
    };
    for (const auto& c : cases) {
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), "+ 03 Feb 10:00:00 BINK Ring\r\n");
        for (const std::string& odd : odd_files(dir)) {
            const program_results r = run_limited(dir, KIRVOP_PATH, {c.option + odd});
            EXPECT_EQ(r.exit_code, 1) << c.role << " " << odd;
            EXPECT_EQ(r.err, c.message + odd + "\n") << c.role << " " << odd;
        }
    }
}

TEST(RegularFiles, DaxoltRefusesEveryOtherKindOfOldFile) {
    scratch_dirs dir;
    for (const std::string& odd : odd_files(dir)) {
        const program_results r = run_limited(dir, DAXOLT_PATH, {odd, dir.file("new.inc")});
        EXPECT_EQ(r.exit_code, 1) << odd;
        EXPECT_EQ(r.err, "DAXOLT: Unable to open " + odd + "\n") << odd;
    }
}

}  // namespace
