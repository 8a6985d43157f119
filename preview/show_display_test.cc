// show_display run as a black box. Its standard output is a file here, so it
// prints plain text unless told --colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program_runner.h"

namespace {

using kirvo_test::program_results;
using kirvo_test::run_program;

// Clear screen, the title attribute, a line with a frame, the closing
// attribute and the trailing 0x01 that belongs to the board, not the caller.
const std::string sample = "\x0C\x0B\x16\x01\x0FHi \xC9\xCD\xBB\r\n\x16\x01\x02-\x01";
// The form feed adds no line because nothing was shown before it, 0x0B and 0x01 are dropped, and
// the last line end is the one the program adds.
const std::string sample_plain = "Hi ╔═╗\n-\n";
// Attribute 0x0F becomes 97;40 and 0x02 becomes 32;40. The reset stands before the added line end.
const std::string sample_colour = "\x1b[2J\x1b[H\x1b[0;97;40mHi ╔═╗\n\x1b[0;32;40m-\x1b[0m\n";

// Keeps the shell from splitting or expanding a path. The text must not hold a single quote
// itself, as that would end the quoting.
std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

struct runs {
    const char* name;
    std::vector<std::string> args;  // after the program's name
    int exit_code;
    std::string out;
    std::string err;
};

// Runs the program once per row in `cwd` and checks exit code and output.
template <std::size_t n>
void check_runs(const runs (&table)[n], const std::string& cwd) {
    // The checks are EXPECTs, so a failing row does not stop the later ones, and its name tells
    // which row it was.
    for (const runs& r : table) {
        std::vector<std::string> argv = {SHOW_DISPLAY_PATH};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const program_results got = run_program(argv, cwd);
        EXPECT_EQ(got.exit_code, r.exit_code) << r.name;
        EXPECT_EQ(got.out, r.out) << r.name;
        EXPECT_EQ(got.err, r.err) << r.name;
    }
}

// In the --controls row 0x0B and 0x01 appear as pictures, but the form feed does not: it is a
// clear screen, not a stray.
TEST(show_display, prints_a_file_in_each_mode) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    kirvo_test::write_file(path, sample);
    const runs table[] = {
        {"plain when no terminal", {path}, 0, sample_plain, ""},
        {"--plain", {"--plain", path}, 0, sample_plain, ""},
        {"--colour", {"--colour", path}, 0, sample_colour, ""},
        {"--color", {"--color", path}, 0, sample_colour, ""},
        {"the last mode counts", {"--colour", "--plain", path}, 0, sample_plain, ""},
        {"--controls", {"--controls", path}, 0, "␋Hi ╔═╗\n-␁\n", ""},
        {"-- ends the options", {"--", path}, 0, sample_plain, ""},
    };
    check_runs(table, dirs.path);
}

TEST(show_display, reads_standard_input_without_a_file) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    kirvo_test::write_file(path, sample);
    for (const std::string& args : {std::string(), std::string(" -")}) {
        // A shell is needed for the redirection. With exec the program replaces it, so the exit
        // code is the program's own.
        const program_results got = run_program(
            {"/bin/sh", "-c", "exec " + quoted(SHOW_DISPLAY_PATH) + args + " < " + quoted(path)},
            dirs.path);
        EXPECT_EQ(got.exit_code, 0) << args;
        EXPECT_EQ(got.out, sample_plain) << args;
        EXPECT_EQ(got.err, "") << args;
    }
}

// The folder row covers a failure while reading, since a folder can be opened read-only on Linux
// but not read. The two-files row names a missing file twice to show that the command line is
// refused before anything is opened.
TEST(show_display, fails_with_a_message_and_exit_code_1) {
    kirvo_test::scratch_dirs dirs;
    const std::string missing = dirs.file("missing.bbs");
    const std::string usage = "usage: show_display [--plain | --colour] [--controls] [file]\n";
    const runs table[] = {
        {"missing file", {missing}, 1, "", "show_display: cannot read " + missing + "\n"},
        {"a folder", {dirs.path}, 1, "", "show_display: cannot read " + dirs.path + "\n"},
        {"unknown option", {"--bogus"}, 1, "", "show_display: unknown option --bogus\n" + usage},
        {"two files", {missing, missing}, 1, "", "show_display: one file at a time\n" + usage},
        {"--help", {"--help"}, 0, usage, ""},
    };
    check_runs(table, dirs.path);
}

// /dev/full opens normally and fails each write with a full-device error, so the failure arises in
// write_all and not in the shell's redirection.
TEST(show_display, reports_a_standard_output_it_cannot_write) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    kirvo_test::write_file(path, sample);
    const program_results got =
        run_program({"/bin/sh", "-c",
                     "exec " + quoted(SHOW_DISPLAY_PATH) + " " + quoted(path) + " > /dev/full"},
                    dirs.path);
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.err, "show_display: cannot write standard output\n");
}

}  // namespace
