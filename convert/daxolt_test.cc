// The program daxolt through its command line: exact standard output,
// standard error and exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "convert/test_records.h"
#include "tests/program_runner.h"

namespace {

using kirvo_test::file_exists;
using kirvo_test::layout1_record;
using kirvo_test::layout2_record;
using kirvo_test::le32;
using kirvo_test::new_record;
using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::run_program;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

// Expected on standard output in every test here, refusals and failures included; usage and error
// messages are expected on standard error alone.
const std::string banner = "DAXOLTP 1.1 11/10/92\n\n";
const std::string usage = "Usage:  DAXOLT old.INC new.INC [1 | 2]\n\n";
// The NUL is appended separately because building a string from a literal stops at the first NUL;
// the name is thus nine bytes, terminator included.
const std::string bink = std::string("BINK.LOG") + '\0';

// An old file of each layout, and what it converts to. Each one read as the
// other layout gives a different result, so the output shows which layout
// was used.
const std::string old1 = layout1_record(1000, bink);
// layout1_record takes just a position and a name, so the converted record is expected with 0 and
// an empty string in the two places between them.
const std::string new1 = new_record(1000, 0, "", bink);
const std::string old2 = layout2_record(2000, 1, "03 feb 10:00:00", bink);
const std::string new2 = new_record(2000, 1, "03 feb 10:00:00", bink);

// Runs the program inside the scratch directory, so tests can pass bare names such as "old" and
// messages that repeat a path stay the same from run to run.
program_results daxolt(const scratch_dirs& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DAXOLT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path);
}

TEST(Daxolt, ArgumentForms) {
    struct cases {
        std::vector<std::string> args;  // after the two paths, or the whole list if short
        bool paths;                     // whether "old" and "new" go in front of `args`
        int layout;                     // layout the old file is in; 0 when refused
        std::string err;
    };
    // The rows fix how the third argument is read: it defaults to layout 2, leading blanks and
    // trailing characters are tolerated, and further arguments are ignored. A refusal shows the
    // number that was read, not the text, so "x" and the empty argument both report 0.
    const std::vector<cases> table = {
        {{}, false, 0, usage},
        {{"old"}, false, 0, usage},
        {{}, true, 2, ""},
        {{"1"}, true, 1, ""},
        {{"2"}, true, 2, ""},
        {{" 2"}, true, 2, ""},
        {{"2x"}, true, 2, ""},
        {{"1", "extra", "more"}, true, 1, ""},
        {{"0"}, true, 0, "DAXOLT: Illegal version specification: 0\n"},
        {{"3"}, true, 0, "DAXOLT: Illegal version specification: 3\n"},
        {{"-1"}, true, 0, "DAXOLT: Illegal version specification: -1\n"},
        {{"x"}, true, 0, "DAXOLT: Illegal version specification: 0\n"},
        {{""}, true, 0, "DAXOLT: Illegal version specification: 0\n"},
    };
    for (const auto& t : table) {
        scratch_dirs dir;
        // Refused rows get a valid layout 2 file too, so the arguments are the sole reason for the
        // refusal.
        write_file(dir.file("old"), t.layout == 1 ? old1 : old2);
        std::vector<std::string> args = t.args;
        if (t.paths) args.insert(args.begin(), {"old", "new"});
        std::string shown;
        // Brackets keep empty and blank arguments visible in a failure message, as in [old][new][
        // 2].
        for (const auto& a : args) shown += "[" + a + "]";

        const program_results r = daxolt(dir, args);
        EXPECT_EQ(r.out, banner) << shown;
        EXPECT_EQ(r.err, t.err) << shown;
        EXPECT_EQ(r.exit_code, t.layout == 0 ? 1 : 0) << shown;
        if (t.layout == 0) {
            EXPECT_FALSE(file_exists(dir.file("new"))) << shown << ": nothing opened";
        } else {
            EXPECT_EQ(read_file(dir.file("new")), t.layout == 1 ? new1 : new2) << shown;
        }
    }
}

TEST(Daxolt, ConvertsEveryRecordAndCreatesTheNewFile) {
    scratch_dirs dir;
    // The second record differs in length from the first and its name has no trailing NUL, so a
    // wrong step from one record to the next would show in the output.
    write_file(dir.file("OLD.INC"), old2 + layout2_record(7, 0, "", "max.log"));
    // The mask is inherited by the child process, so it is fixed for the run: 0666 less 022 gives
    // the 0644 checked below. It is restored before any assertion can leave the test.
    const mode_t saved = umask(022);
    const program_results r = daxolt(dir, {"OLD.INC", "NEW.INC"});
    umask(saved);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("NEW.INC")), new2 + new_record(7, 0, "", "max.log"));
    struct stat st;
    ASSERT_EQ(stat(dir.file("NEW.INC").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "created readable and writable, less the umask";
    EXPECT_EQ(read_file(dir.file("OLD.INC")), old2 + layout2_record(7, 0, "", "max.log"));
}

TEST(Daxolt, EmptyOrCutOldFileEndsQuietly) {
    // An incomplete last record is dropped without an error while the whole one before it is kept.
    // Two bytes are half of the four-byte lastpos; ten bytes pass lastpos and slen, four each, and
    // end two bytes into the name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {old1 + old1.substr(0, 2), new1},   // cut inside lastpos
        {old1 + old1.substr(0, 10), new1},  // cut inside the name
    };
    for (const auto& [old, expected] : cases) {
        scratch_dirs dir;
        write_file(dir.file("old"), old);
        const program_results r = daxolt(dir, {"old", "new", "1"});
        EXPECT_EQ(r.exit_code, 0) << old.size();
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.err, "");
        // Checked apart from the contents, because an empty old file must still produce a new
        // file.
        EXPECT_TRUE(file_exists(dir.file("new")));
        EXPECT_EQ(read_file(dir.file("new")), expected) << old.size();
    }
}

TEST(Daxolt, LongerExistingNewFileIsEmptiedFirst) {
    scratch_dirs dir;
    write_file(dir.file("old"), old1);
    // Three records are longer than the single one written, so leftover bytes would follow it if
    // the file were not emptied.
    write_file(dir.file("new"), new2 + new2 + new2);
    const program_results r = daxolt(dir, {"old", "new", "1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("new")), new1);
}

TEST(Daxolt, SamePathTwiceIsRefusedAndLeftUnchanged) {
    scratch_dirs dir;
    write_file(dir.file("KIRVO.INC"), old1);
    const program_results r = daxolt(dir, {"KIRVO.INC", "KIRVO.INC", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "DAXOLT: Unable to open KIRVO.INC\n");
    // The input would be lost if the file were emptied as the output before the clash was noticed.
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")), old1);
}

TEST(Daxolt, MissingOldFileIsReportedAndNothingCreated) {
    scratch_dirs dir;
    const program_results r = daxolt(dir, {"nothere.inc", "new"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "DAXOLT: Unable to open nothere.inc\n");
    EXPECT_FALSE(file_exists(dir.file("nothere.inc")));
    // Requires that a failure on the old file comes before the new one is created.
    EXPECT_FALSE(file_exists(dir.file("new")));
}

TEST(Daxolt, FilesHeldByAnotherProcess) {
    // This process holds the file through a description of its own; flock
    // locks of separate open descriptions conflict as between processes.
    struct cases {
        const char* held;  // "old" or "new"
        int how;
        int exit_code;
        std::string err;
    };
    // A shared lock is tolerated on the old file but not on the new one, which the program must
    // have to itself.
    const std::vector<cases> table = {
        {"old", LOCK_EX, 1, "DAXOLT: Unable to open old\n"},
        {"old", LOCK_SH, 0, ""},  // other readers do not keep it from being read
        {"new", LOCK_EX, 1, "DAXOLT: Unable to open new\n"},
        {"new", LOCK_SH, 1, "DAXOLT: Unable to open new\n"},
    };
    for (const auto& t : table) {
        scratch_dirs dir;
        write_file(dir.file("old"), old1);
        write_file(dir.file("new"), "held contents");
        const int fd = open(dir.file(t.held).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // With LOCK_NB an unexpected conflict fails the test instead of blocking it.
        ASSERT_EQ(flock(fd, t.how | LOCK_NB), 0);
        const program_results r = daxolt(dir, {"old", "new", "1"});
        // Closing releases the lock, so it has to wait until the program has finished.
        close(fd);
        const std::string what =
            std::string(t.held) + (t.how == LOCK_EX ? " exclusive" : " shared");
        EXPECT_EQ(r.exit_code, t.exit_code) << what;
        EXPECT_EQ(r.out, banner) << what;
        EXPECT_EQ(r.err, t.err) << what;
        // A refused run must leave the held file's contents, so the program may not empty it
        // before it has the lock.
        EXPECT_EQ(read_file(dir.file("new")), t.exit_code == 0 ? new1 : "held contents") << what;
        EXPECT_EQ(read_file(dir.file("old")), old1) << what;
    }
}

TEST(Daxolt, BadSlenNamesTheOldFileAfterTheEarlierRecords) {
    scratch_dirs dir;
    // The 5000 bytes more than cover the claimed 4097, so the record is refused for its length; a
    // record merely cut short would end quietly with exit code 0.
    write_file(dir.file("old.inc"), old1 + le32(3) + le32(4097) + std::string(5000, 'x'));
    const program_results r = daxolt(dir, {"old.inc", "new.inc", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "DAXOLT: Bad record in old.inc\n");
    EXPECT_EQ(read_file(dir.file("new.inc")), new1);
}

TEST(Daxolt, FailedWriteNamesTheNewFile) {
    scratch_dirs dir;
    write_file(dir.file("old"), old1);
    // On Linux /dev/full opens normally and fails each write with "no space left", which separates
    // this message from the "Unable to open" one.
    const program_results r = daxolt(dir, {"old", "/dev/full", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "DAXOLT: Unable to write /dev/full\n");
}

}  // namespace
