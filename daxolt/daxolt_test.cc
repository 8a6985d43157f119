// The program daxolt through its command line: exact standard output,
// standard error and exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daxolt/convert.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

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

const std::string banner(kirvo::daxolt_banner);
const std::string usage = "Usage:  DAXOLT old.INC new.INC [1 | 2]\n\n";
const std::string bink = std::string("BINK.LOG") + '\0';

// An old file of each layout, and what it converts to. Each one read as the
// other layout gives a different result, so the output shows which layout
// was used.
const std::string old1 = layout1_record(1000, bink);
const std::string new1 = new_record(1000, 0, "", bink);
const std::string old2 = layout2_record(2000, 1, "03 feb 10:00:00", bink);
const std::string new2 = new_record(2000, 1, "03 feb 10:00:00", bink);

program_results daxolt(const scratch_dirs& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DAXOLT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path);
}

const std::string missing = "(missing)";  // a file that is not there, before or after
const std::string held_text = "held contents";
const std::string open_old = "DAXOLT: Unable to open old\n";
const std::string open_new = "DAXOLT: Unable to open new\n";
const std::string bad_second_slen = old1 + le32(3) + le32(4097) + std::string(5000, 'x');

std::string illegal(const std::string& layout) {
    return "DAXOLT: Illegal version specification: " + layout + "\n";
}

// One run of daxolt in a fresh folder holding the files "old" and "new".
struct rows {
    int exit_code;
    std::vector<std::string> args;
    std::string old_file;    // contents of "old" before the run, or `missing`
    std::string new_before;  // contents of "new" before the run, or `missing`
    std::string err;         // all of standard error; standard output is the banner
    std::string new_after;   // contents of "new" after the run, or `missing`
    const char* held = "";   // "old" or "new": held by this process through the run
    int how = LOCK_EX;       // the hold it takes
};

const rows table[] = {
    // Argument forms: too few arguments, the layout argument read as atoi does.
    {1, {}, old2, missing, usage, missing},
    {1, {"old"}, old2, missing, usage, missing},
    {0, {"old", "new"}, old2, missing, "", new2},  // layout 2 by default
    {0, {"old", "new", "1"}, old1, missing, "", new1},
    {0, {"old", "new", "2"}, old2, missing, "", new2},
    {0, {"old", "new", " 2"}, old2, missing, "", new2},
    {0, {"old", "new", "2x"}, old2, missing, "", new2},
    {0, {"old", "new", "1", "extra", "more"}, old1, missing, "", new1},
    {1, {"old", "new", "0"}, old2, missing, illegal("0"), missing},
    {1, {"old", "new", "3"}, old2, missing, illegal("3"), missing},
    {1, {"old", "new", "-1"}, old2, missing, illegal("-1"), missing},
    {1, {"old", "new", "x"}, old2, missing, illegal("0"), missing},
    {1, {"old", "new", ""}, old2, missing, illegal("0"), missing},

    // An empty old file, or one cut inside a record, ends the conversion quietly.
    {0, {"old", "new", "1"}, "", missing, "", ""},
    {0, {"old", "new", "1"}, old1 + old1.substr(0, 2), missing, "", new1},   // inside lastpos
    {0, {"old", "new", "1"}, old1 + old1.substr(0, 10), missing, "", new1},  // inside the name

    // A longer new file is emptied first.
    {0, {"old", "new", "1"}, old1, new2 + new2 + new2, "", new1},

    // One file named twice is refused and left as it was.
    {1, {"old", "old", "1"}, old1, missing, open_old, missing},

    // A missing old file: nothing is created.
    {1, {"old", "new"}, missing, missing, open_old, missing},

    // Files held by another process. This process holds the file through a
    // description of its own; flock locks of separate open descriptions
    // conflict as between processes. Other readers do not keep the old file
    // from being read.
    {1, {"old", "new", "1"}, old1, held_text, open_old, held_text, "old", LOCK_EX},
    {0, {"old", "new", "1"}, old1, held_text, "", new1, "old", LOCK_SH},
    {1, {"old", "new", "1"}, old1, held_text, open_new, held_text, "new", LOCK_EX},
    {1, {"old", "new", "1"}, old1, held_text, open_new, held_text, "new", LOCK_SH},

    // A bad slen names the old file, and nothing is written: the new file
    // stays as it was, and none is created.
    {1, {"old", "new", "1"}, bad_second_slen, missing, "DAXOLT: Bad record in old\n", missing},
    {1, {"old", "new", "1"}, bad_second_slen, new2, "DAXOLT: Bad record in old\n", new2},
    // The arguments swapped: the converted file read as layout 2 is refused,
    // and the old-layout file meant to be converted is kept.
    {1, {"new", "old", "2"}, old2, new2 + new2, "DAXOLT: Bad record in new\n", new2 + new2},

    // A failed write names the new file.
    {1, {"old", "/dev/full", "1"}, old1, missing, "DAXOLT: Unable to write /dev/full\n", missing},
};

std::string shown(const rows& t) {
    std::string text;
    for (const auto& a : t.args) text += "[" + a + "]";
    if (*t.held) text += std::string(" with ") + t.held + (t.how == LOCK_EX ? " held" : " shared");
    return text;
}

TEST(Daxolt, CommandLines) {
    for (const rows& t : table) {
        SCOPED_TRACE(shown(t));
        scratch_dirs dir;
        if (t.old_file != missing) write_file(dir.file("old"), t.old_file);
        if (t.new_before != missing) write_file(dir.file("new"), t.new_before);
        int fd = -1;
        if (*t.held) {
            fd = open(dir.file(t.held).c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, t.how | LOCK_NB), 0);
        }
        const program_results r = daxolt(dir, t.args);
        if (fd >= 0) close(fd);

        EXPECT_EQ(r.exit_code, t.exit_code);
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.err, t.err);
        if (t.new_after == missing) {
            EXPECT_FALSE(file_exists(dir.file("new")));
        } else {
            EXPECT_EQ(read_file(dir.file("new")), t.new_after);
        }
        if (t.old_file == missing) {
            EXPECT_FALSE(file_exists(dir.file("old")));
        } else {
            EXPECT_EQ(read_file(dir.file("old")), t.old_file) << "the old file is only read";
        }
    }
}

TEST(Daxolt, ConvertsEveryRecordAndCreatesTheNewFile) {
    scratch_dirs dir;
    write_file(dir.file("OLD.INC"), old2 + layout2_record(7, 0, "", "max.log"));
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

}  // namespace

namespace {

// daxolt with the calls on the files whose path holds `pattern` counted by
// the fault shim, call `at` failing once with EIO.
program_results daxolt_failing(const scratch_dirs& dir, const std::vector<std::string>& args,
                               const std::string& pattern, long at, const std::string& report) {
    std::vector<std::string> argv = {DAXOLT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::filesystem::remove(report);
    return run_program(argv, dir.path,
                       {"LD_PRELOAD=" FAULT_SHIM_PATH, "KIRVO_FAULT_PATTERN=" + pattern,
                        "KIRVO_FAULT_AT=" + std::to_string(at), "KIRVO_FAULT_ERRNO=5",
                        "KIRVO_FAULT_REPORT=" + report});
}

bool fault_fired(const std::string& report) {
    return read_file(report).find("fired") != std::string::npos;
}

// Each call on the old file, then each on the new one, failing once in turn,
// with the new file there before and without it: a run that fails before it
// writes leaves the new file byte for byte as it was and creates none; only
// a failure while writing leaves it empty. A failed read of the old file is
// "Unable to read".
TEST(Daxolt, FailureBeforeWritingLeavesTheNewFileAsItWas) {
    scratch_dirs side;
    const std::string report = side.file("report");
    int read_failures = 0;
    int removed_after_creation = 0;
    for (const std::string& before : {missing, new1 + new1}) {
        for (const char* failing : {"/old", "/new"}) {
            for (long at = 1;; ++at) {
                ASSERT_LT(at, 100);
                const std::string trace = std::string(failing) + " call " + std::to_string(at) +
                                          (before == missing ? ", no new file" : "");
                scratch_dirs dir;
                write_file(dir.file("old"), old2 + old2);
                if (before != missing) write_file(dir.file("new"), before);
                // Whole paths, which the shim's pattern is found in.
                const program_results r = daxolt_failing(dir, {dir.file("old"), dir.file("new")},
                                                         dir.path + failing, at, report);
                const std::string unwritten = "DAXOLT: Unable to write " + dir.file("new") + "\n";
                const std::string unread = "DAXOLT: Unable to read " + dir.file("old") + "\n";
                const std::string unopened = "DAXOLT: Unable to open " + dir.file("new") + "\n";
                const std::string after =
                    file_exists(dir.file("new")) ? read_file(dir.file("new")) : missing;
                if (!fault_fired(report)) {
                    EXPECT_EQ(r.exit_code, 0) << trace;
                    EXPECT_EQ(after, new2 + new2) << trace;
                    break;
                }
                EXPECT_EQ(read_file(dir.file("old")), old2 + old2) << trace;
                if (r.exit_code == 0) {
                    EXPECT_EQ(after, new2 + new2) << trace;
                    continue;
                }
                EXPECT_EQ(r.exit_code, 1) << trace;
                if (r.err == unwritten) {
                    EXPECT_EQ(after, "") << trace;
                    continue;
                }
                EXPECT_EQ(after, before) << trace << ": " << r.err;
                read_failures += r.err == unread;
                removed_after_creation +=
                    before == missing && std::string(failing) == "/new" && r.err == unopened;
            }
        }
    }
    EXPECT_GT(read_failures, 0);
    EXPECT_GT(removed_after_creation, 0);
}

// A FIFO as the new file is refused at once, with a reader waiting at it or
// without one; nothing is written into it.
TEST(Daxolt, NewFileThatIsAFifoIsRefusedWithoutWaiting) {
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader waits" : "no reader");
        scratch_dirs dir;
        write_file(dir.file("old"), old1);
        ASSERT_EQ(mkfifo(dir.file("new").c_str(), 0600), 0);
        const int fd = reader ? open(dir.file("new").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        kirvo_test::run_limits limits;
        limits.kill_after = 10;
        const program_results r =
            kirvo_test::run_program({DAXOLT_PATH, "old", "new", "1"}, dir.path, {}, limits);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, open_new);
        if (fd >= 0) {
            char byte;
            EXPECT_EQ(read(fd, &byte, 1), 0) << "nothing was written into the FIFO";
            close(fd);
        }
    }
}

}  // namespace
