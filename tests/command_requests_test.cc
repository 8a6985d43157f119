// --help and --version of the four programs through their command lines: the
// answer on standard output, exit code 0, and no file opened or created.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "daxolt/convert.h"
#include "kirvop/settings.h"
#include "show_display/show_display.h"
#include "show_records/show_records.h"
#include "testing/program_runner.h"

namespace {

using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::run_program;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

// Globals in one source file are built in the order they are defined, so this string must stay
// above kirvop_help, which is put together from it.
const std::string kirvop_banner(kirvo::kirvop_banner);
const std::string kirvop_help = kirvop_banner + std::string(kirvo::kirvop_usage);
const std::string daxolt_banner(kirvo::daxolt_banner);
const std::string log_text = "+ 03 Feb 10:00:00 BINK Ring\r\n+ 03 Feb 10:30:00 BINK No Carrier\r\n";
const std::string old_inc = std::string("\x10\0\0\0", 4) + std::string(20, '\0') + "\4\0\0\0X.LO";

// Returns a set because directory_iterator gives entries in no fixed order; the result can then be
// compared with a literal set. Subfolders are listed by name but not entered.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

TEST(CommandRequests, AnsweredBeforeAnyFileIsTouched) {
    // A row that leaves out the last member gets whole = true, so its output must match to the
    // last byte.
    struct cases {
        std::vector<std::string> argv;
        std::string out;    // what standard output holds, or begins with
        bool whole = true;  // whether `out` is all of it
    } const table[] = {
        {{KIRVOP_PATH, "--help"}, kirvop_help},
        {{KIRVOP_PATH, "/lBINK.LOG", "/?"}, kirvop_help},
        {{KIRVOP_PATH, "/tA_title", "--help", "/hnew.hst"}, kirvop_help},  // no title word
        {{KIRVOP_PATH, "/x", "/uKIRVO.BBS", "--version"}, kirvop_banner},  // no warning either
        {{KIRVOP_PATH, "--version", "/?"}, kirvop_help},                   // help wins
        {{DAXOLT_PATH, "--help"}, daxolt_banner + std::string(kirvo::daxolt_usage), false},
        {{DAXOLT_PATH, "old.inc", "new.inc", "--help"},
         daxolt_banner + std::string(kirvo::daxolt_usage),
         false},
        {{DAXOLT_PATH, "old.inc", "new.inc", "1", "--version"}, daxolt_banner},
        {{SHOW_DISPLAY_PATH, "--help"}, "usage: show_display ", false},
        {{SHOW_DISPLAY_PATH, "--", "--help"}, "usage: show_display ", false},  // behind "--" too
        {{SHOW_DISPLAY_PATH, "--bogus", "--version"}, std::string(kirvo::show_display_banner)},
        {{SHOW_DISPLAY_PATH, "--version", "--help"}, "usage: show_display ", false},
        {{SHOW_RECORDS_PATH, "--", "--version"}, std::string(kirvo::show_records_banner)},
        {{SHOW_RECORDS_PATH, "BINK.LOG", "--", "--help"}, "usage: show_records ", false},
        {{SHOW_RECORDS_PATH, "one", "two", "--help"}, "usage: show_records ", false},
    };
    for (const auto& c : table) {
        const std::string what = c.argv[0] + " " + c.argv.back();
        // A new folder for each row, so a file created by one command line can't be blamed on the
        // next.
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), log_text);
        write_file(dir.file("old.inc"), old_inc);
        const program_results r = run_program(c.argv, dir.path);
        EXPECT_EQ(r.exit_code, 0) << what;
        // This also shows that the unknown arguments /x and --bogus in the table draw no message
        // once a request is present.
        EXPECT_EQ(r.err, "") << what;
        if (c.whole) {
            EXPECT_EQ(r.out, c.out) << what;
        } else {
            // Output shorter than the expected beginning fails the comparison here; substr from 0
            // doesn't throw.
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
            // The search starts behind the expected beginning, so the option must be named in the
            // text that follows it. Output that is too short gives npos and fails.
            EXPECT_NE(r.out.find("--version", c.out.size()), std::string::npos) << what;
        }
        // The names reveal a file created or removed, such as KIRVO.BBS; the two content checks
        // below reveal one rewritten in place.
        EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"BINK.LOG", "old.inc"})) << what;
        EXPECT_EQ(read_file(dir.file("BINK.LOG")), log_text) << what;
        EXPECT_EQ(read_file(dir.file("old.inc")), old_inc) << what;
    }
}

// Near misses of the request words must not be answered as requests: kirvop reports them and still
// does its normal run.
TEST(CommandRequests, OtherArgumentsKeepTheirMeaning) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), log_text);
    const program_results k = run_program({KIRVOP_PATH, "--helpme", "/?x", "-?", "/h"}, dir.path);
    EXPECT_EQ(k.exit_code, 0);
    EXPECT_EQ(k.out, kirvop_banner + "Processing BINK.LOG .\n");
    // The messages come in argument order, and there are three for four arguments: a bare /h is
    // not reported as unknown.
    EXPECT_EQ(k.err,
              "KIRVO: Unknown switch: --helpme\nKIRVO: Unknown switch: /?x\n"
              "KIRVO: Unknown switch: -?\n");
    EXPECT_TRUE(kirvo_test::file_exists(dir.file("KIRVO.BBS")));
    // "/?" is kirvop's word alone: to daxolt it is the old file's name.
    const program_results d = run_program({DAXOLT_PATH, "/?", "new.inc"}, dir.path);
    // The name starts with a slash, so it is looked up in the root folder, not in the scratch
    // folder; the test needs no such file there.
    EXPECT_EQ(d.exit_code, 1);
    EXPECT_EQ(d.err, "DAXOLT: Unable to open /?\n");
}

TEST(CommandRequests, AnAnswerThatCannotBeWrittenFails) {
    scratch_dirs dir;
    for (const char* program : {KIRVOP_PATH, DAXOLT_PATH, SHOW_DISPLAY_PATH, SHOW_RECORDS_PATH}) {
        for (const char* request : {"--help", "--version"}) {
            // On Linux each write to /dev/full fails with "no space left". The shell is there for
            // the redirection, and exec puts the program in its place, so the exit code is the
            // program's own. The quotes keep a path with spaces in one piece.
            const std::string line =
                std::string("exec '") + program + "' " + request + " >/dev/full";
            const program_results r = run_program({"sh", "-c", line}, dir.path);
            EXPECT_EQ(r.exit_code, 1) << program << " " << request;
            // The failure shows in the exit code alone, with no message.
            EXPECT_EQ(r.err, "") << program << " " << request;
        }
    }
    // One check serves all eight runs, four programs with two requests each, since they share the
    // folder.
    EXPECT_TRUE(names_in(dir.path).empty());
}

}  // namespace
