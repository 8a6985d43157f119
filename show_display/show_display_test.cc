// show_display run as a black box. Its standard output is a file here, so it
// prints plain text unless told --colour.
#include "show_display/show_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_text.h"
#include "display/draw_graph.h"
#include "display/test_board_cells.h"
#include "display/test_graphs.h"
#include "testing/program_runner.h"
#include "testing/view_fixtures.h"

namespace {

using kirvo_test::program_results;
using kirvo_test::run_program;
using kirvo_test::three_runs;

// Clear screen, the title attribute, a line with a frame, the closing
// attribute and the trailing 0x01 that belongs to the board, not the caller.
const std::string sample = "\x0C\x0B\x16\x01\x0FHi \xC9\xCD\xBB\r\n\x16\x01\x02-\x01";
// Bytes 0xC9 0xCD 0xBB are the double frame ╔═╗ of code page 437 and come out as UTF-8. CR LF
// becomes a single LF, and the last line gets the LF that the file does not give it.
const std::string sample_plain = "Hi ╔═╗\n-\n";
// Attribute 0x0F turns into 97 on 40 (bright white on black) and 0x02 into 32 on 40 (green on
// black). The reset stands before the final LF, so the new line already starts in the terminal's
// own colours.
const std::string sample_colour = "\x1b[0;97;40mHi ╔═╗\n\x1b[0;32;40m-\x1b[0m\n";
// Here the file's own bytes and its CR LF are kept, the clear screen is written out, and bright
// white is bold plus 37 instead of 97. No line end is added after the last line.
const std::string sample_ansi = "\x1b[2J\x1b[0;1;37;40mHi \xC9\xCD\xBB\r\n\x1b[0;32;40m-\x1b[0m";
// Compared character for character with what --help prints and with what follows a command-line
// error, so a change to the program's usage text has to be made here as well.
const std::string usage =
    "usage: show_display [--plain | --colour] [--controls] [--clear] [--ascii | --utf8] [file]\n"
    "       show_display --ansi | --pipe | --ctrl-a | --html [file]\n"
    "       show_display --graph HISTORY [--days N | --since YYYY-MM-DD] [--title TEXT]\n"
    "                    [--24-hour] [--slot S=A]... [--avatar | --ansi | --pipe | --ctrl-a |\n"
    "                    --html | terminal options]\n"
    "       show_display --help | --version\n";

// Wraps a path for /bin/sh, so that blanks and most special characters in it stay literal. The
// string must hold no single quote, which would end the quoting early.
std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// One row of a table: `name` only labels a failure. Both outputs are compared whole, so an empty
// `out` or `err` demands silence on that stream.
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
    // Only EXPECT checks are used, so a row that fails is reported by its name and the rows after
    // it still run.
    for (const runs& r : table) {
        std::vector<std::string> argv = {SHOW_DISPLAY_PATH};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const program_results got = run_program(argv, cwd);
        EXPECT_EQ(got.exit_code, r.exit_code) << r.name;
        EXPECT_EQ(got.out, r.out) << r.name;
        EXPECT_EQ(got.err, r.err) << r.name;
    }
}

// Most rows spell out the exact bytes expected. The --html row takes its page from
// display_to_html, so it checks the title and that the program passes the page on unchanged, not
// the markup itself.
TEST(ShowDisplay, PrintsAFileInEachMode) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    kirvo_test::write_file(path, sample);
    // In pipe codes the background is written as 16 plus its number: attribute 0x0F gives |15|16
    // and 0x02 gives |02|16. --controls makes 0x0B and the trailing 0x01 visible as ␋ and ␁, which
    // plain text leaves out. The Ctrl-A literals are split before each 0 because a hexadecimal
    // escape takes every hex digit that follows: "\x010" would be the one byte 0x10.
    const runs table[] = {
        {"plain when no terminal", {path}, 0, sample_plain, ""},
        {"--plain", {"--plain", path}, 0, sample_plain, ""},
        {"--colour", {"--colour", path}, 0, sample_colour, ""},
        {"--color", {"--color", path}, 0, sample_colour, ""},
        {"the last mode counts", {"--colour", "--plain", path}, 0, sample_plain, ""},
        {"--controls", {"--controls", path}, 0, "␋Hi ╔═╗\n-␁\n", ""},
        {"-- ends the options", {"--", path}, 0, sample_plain, ""},
        {"--clear", {"--colour", "--clear", path}, 0, "\x1b[2J\x1b[H" + sample_colour, ""},
        {"--ascii", {"--ascii", path}, 0, "Hi +=+\n-\n", ""},
        {"--utf8 after --ascii", {"--ascii", "--utf8", path}, 0, sample_plain, ""},
        {"--ansi", {"--ansi", path}, 0, sample_ansi, ""},
        {"--pipe", {"--pipe", path}, 0, "|CL|15|16Hi \xC9\xCD\xBB\r\n|02|16-|07|16", ""},
        {"--ctrl-a",
         {"--ctrl-a", path},
         0,
         "\x01L\x01N\x01H\x01W\x01"
         "0Hi \xC9\xCD\xBB\r\n\x01N\x01G\x01"
         "0-\x01N",
         ""},
        {"--html, titled by the file's first line",
         {"--html", path},
         0,
         kirvo::display_to_html(sample, "Hi ╔═╗"),
         ""},
    };
    check_runs(table, dirs.path);
}

// The graph file as draw_graph writes it, in pipe codes and in Ctrl-A codes,
// read back into the cells of its picture.
TEST(ShowDisplay, WritesTheGraphInPipeAndCtrlACodesCellForCell) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    const std::string title = "Sample board";
    // ASSERT, because without the drawn file the conversions below have nothing to read.
    ASSERT_EQ(kirvo::draw_graph(kirvo_test::busy_sum(), kirvo_test::default_colors, 0, path.c_str(),
                                title),
              kirvo::file_status::ok);
    // The expected cells come from the same sum, colours and title as the file above; a change to
    // one call has to be made in the other too.
    const auto cells =
        kirvo_test::graph_cells(kirvo_test::busy_sum(), kirvo_test::default_colors, 0, title);
    for (const char* option : {"--pipe", "--ctrl-a"}) {
        const program_results got = run_program({SHOW_DISPLAY_PATH, option, path}, dirs.path);
        EXPECT_EQ(got.exit_code, 0) << option;
        EXPECT_EQ(got.err, "") << option;
        // The string_view makes this a comparison of text; two plain char pointers would be
        // compared by address.
        const kirvo_test::board_screens s = std::string_view(option) == "--pipe"
                                                ? kirvo_test::read_pipe_codes(got.out)
                                                : kirvo_test::read_ctrl_a_codes(got.out);
        EXPECT_EQ(s.faults, "") << option;
        // The screen must be cleared exactly once and before anything is drawn; a later clear
        // would wipe part of the picture on a real board.
        EXPECT_EQ(s.clears, 1) << option;
        EXPECT_TRUE(s.clear_first) << option;
        // EXPECT_TRUE on the comparison, so a mismatch names the option without dumping every cell
        // of both pictures.
        EXPECT_TRUE(s.rows == cells) << option;
    }
}

// 300 KB of repeats would ask for 25,500,000 characters: the program shows
// what the first 1,048,576 make, says where it stopped and ends with 1, in
// a few MiB of memory, whatever the output.
TEST(ShowDisplay, BoundsWhatRepeatsExpandTo) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("repeats.bbs");
    std::string bytes;
    // Three bytes ask for 255 times the character 0xDB. The limit of 1,048,576 holds 4,112 whole
    // repeats (1,048,560 characters); the next one would reach 1,048,815. The program therefore
    // stops at offset 4,112 * 3 = 12,336, the number in the message below.
    for (int n = 0; n < 100000; ++n) bytes += "\x19\xDB\xFF";
    kirvo_test::write_file(path, bytes);
    for (const char* option : {"--plain", "--ansi", "--pipe", "--ctrl-a", "--html"}) {
        const program_results got = run_program({SHOW_DISPLAY_PATH, option, path}, dirs.path);
        EXPECT_EQ(got.exit_code, 1) << option;
        EXPECT_EQ(got.err, "show_display: " + path +
                               ": its repeats add more than 1048576 characters; shown up to "
                               "offset 12336\n")
            << option;
        // A lower bound only, since the size differs by form: each adds its own codes, and in
        // UTF-8 a full block takes three bytes instead of one.
        EXPECT_GE(got.out.size(), 4112u * 255) << option;  // the 4,112 whole repeats
    }
    // RUSAGE_CHILDREN covers children that have ended and been waited for, so this has to come
    // after the loop. Its ru_maxrss is the peak of the largest single child, not a sum over the
    // runs.
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    // ru_maxrss in KiB: the largest of the runs above. Unbounded, the plain
    // text alone took 76 MB and the run 240 MB.
    EXPECT_LT(children.ru_maxrss, 64 * 1024);
}

// The time both programs are given as now. Windows counted back in days and the "drawn" time in
// the web page depend on it, so the expected texts below hold on whatever day the tests run.
const std::string clock_reading = "2026-11-13 08:00:00";

// A window of the history is drawn as kirvop draws its graph when it keeps
// that window with /d: byte for byte, with the same title, clock and
// colours, while the history file stays as it was. kirvop runs on a copy
// with a log that adds nothing (its record of zeros changes no sum).
TEST(ShowDisplay, GraphOfAWindowIsTheGraphKirvopDrawsOfIt) {
    struct windows {
        std::vector<std::string> show;  // the window's options
        std::string keep;               // kirvop's option d; empty: none
    };
    // The rows give the number of days both as an argument of its own and behind "=", and the last
    // row draws the whole history with no window at all.
    const windows table[] = {
        {{"--days", "7"}, "/d7"},
        {{"--days=12"}, "/d12"},
        {{"--days", "11"}, "/d11"},
        {{}, ""},
    };
    for (const windows& w : table) {
        // Fresh folders for each row: kirvop works on `copy` and show_display on `board`, so
        // nothing kirvop does to its history can reach the other program or the next row.
        kirvo_test::scratch_dirs board;
        kirvo_test::scratch_dirs copy;
        kirvo_test::write_file(board.file("KIRVO.HST"), three_runs());
        kirvo_test::write_file(copy.file("KIRVO.HST"), three_runs());
        kirvo_test::write_file(copy.file("EMPTY.LOG"), "");
        // These options have partners in the show_display call below: /tSample_board goes with
        // --title "Sample board", /c1=4f with --slot 1=4f and /c8=1e with --slot=8=1E. A change on
        // one side alone breaks the byte comparison.
        std::vector<std::string> kirvop = {
            KIRVOP_PATH, "/lEMPTY.LOG", "/tSample_board", "/m", "/c1=4f", "/c8=1e", "/v0"};
        if (!w.keep.empty()) kirvop.push_back(w.keep);
        const program_results drawn = kirvo_test::run_at(clock_reading, kirvop, copy.path);
        ASSERT_EQ(drawn.exit_code, 0) << drawn.err;

        std::vector<std::string> show = {SHOW_DISPLAY_PATH, "--graph", "KIRVO.HST"};
        show.insert(show.end(), w.show.begin(), w.show.end());
        // The two slots are spelled differently on purpose of coverage: one value follows as its
        // own argument, the other stands behind "=" and holds a second "=" and an upper-case
        // digit.
        for (const char* option : {"--title", "Sample board", "--24-hour", "--slot", "1=4f",
                                   "--slot=8=1E", "--avatar"}) {
            show.push_back(option);
        }
        const program_results got = kirvo_test::run_at(clock_reading, show, board.path);
        EXPECT_EQ(got.exit_code, 0) << w.keep << got.err;
        EXPECT_EQ(got.err, "") << w.keep;
        EXPECT_EQ(got.out, kirvo_test::read_file(copy.file("KIRVO.BBS"))) << w.keep;
        EXPECT_EQ(kirvo_test::read_file(board.file("KIRVO.HST")), three_runs()) << w.keep;
    }
}

// Every form of the graph of a window: the display file's forms made of the
// graph it draws, read back cell for cell in pipe and Ctrl-A codes, and a
// web page titled by the board that says which period it shows and when it
// was drawn.
TEST(ShowDisplay, GraphOfAWindowInEveryForm) {
    kirvo_test::scratch_dirs dirs;
    kirvo_test::write_file(dirs.file("KIRVO.HST"), three_runs());
    const std::vector<std::string> graph = {
        SHOW_DISPLAY_PATH, "--graph", "KIRVO.HST", "--days", "7", "--title", "Sample board"};
    // Adds options to the common graph command and runs it under the fixed clock, so that all
    // forms below show the same window and can be compared with each other.
    auto run = [&](const std::vector<std::string>& more) {
        std::vector<std::string> argv = graph;
        argv.insert(argv.end(), more.begin(), more.end());
        return kirvo_test::run_at(clock_reading, argv, dirs.path);
    };
    const program_results avatar = run({"--avatar"});
    ASSERT_EQ(avatar.exit_code, 0) << avatar.err;
    // The AVATAR output is itself a display file. Saved here, it lets the loop compare converting
    // that file with drawing the same form directly from the history.
    kirvo_test::write_file(dirs.file("WEEK.BBS"), avatar.out);
    // --html is left out because the page made from a graph carries the board's title and a
    // caption, which a page made from the display file alone would not have; it is checked further
    // down.
    for (const char* form : {"--plain", "--colour", "--ansi", "--pipe", "--ctrl-a"}) {
        const program_results drawn = run({form});
        const program_results shown = run_program({SHOW_DISPLAY_PATH, form, "WEEK.BBS"}, dirs.path);
        EXPECT_EQ(drawn.exit_code, 0) << form;
        EXPECT_EQ(drawn.out, shown.out) << form;
    }

    // The sum of the two runs of the last 7 days, column by column.
    kirvo::histories week;
    // A column is 20 minutes, so column 24 starts at 08:00, column 26 at 08:40 and column 71 at
    // 23:40. A share is uses over totals: 300 of 1200 is a quarter, while 1200 of 1200 and 1199 of
    // 1199 are fully busy.
    week.uses[24] = 300;
    week.totals[24] = 1200;
    week.uses[26] = 1200;
    week.totals[26] = 1200;
    week.uses[71] = 1199;
    week.totals[71] = 1199;
    const auto cells = kirvo_test::graph_cells(week, kirvo_test::default_colors, 0, "Sample board");
    EXPECT_TRUE(kirvo_test::read_pipe_codes(run({"--pipe"}).out).rows == cells);
    EXPECT_TRUE(kirvo_test::read_ctrl_a_codes(run({"--ctrl-a"}).out).rows == cells);

    const std::string page = run({"--html"}).out;
    // The title and caption are searched for literally because the comparison of the whole page
    // below builds its expected text with display_to_html, and so would not notice a change in how
    // that function writes them.
    EXPECT_NE(page.find("<title>Sample board</title>"), std::string::npos);
    EXPECT_NE(page.find("<figcaption>Busy share of every 20 minutes, 2026-11-10 08:00 to "
                        "2026-11-12 23:59 (2 records: the last 7 days); drawn 2026-11-13 "
                        "08:00.</figcaption>"),
              std::string::npos)
        << page;
    // The page must equal the one made from the AVATAR output with the same title and caption,
    // which ties the web form to the same picture as the others.
    EXPECT_EQ(page, kirvo::display_to_html(kirvo::read_display(avatar.out), "Sample board",
                                           "Busy share of every 20 minutes, 2026-11-10 08:00 "
                                           "to 2026-11-12 23:59 (2 records: the last 7 days); "
                                           "drawn 2026-11-13 08:00."));
}

TEST(ShowDisplay, RefusesAGraphItCannotDraw) {
    kirvo_test::scratch_dirs dirs;
    // Three records of 584 bytes end at offset 1752, so the two extra bytes are reported there, as
    // the start of record 4.
    kirvo_test::write_file(dirs.file("KIRVO.HST"), three_runs() + "xy");
    // The length 2 is given because a string built from the literal alone would stop at its NUL
    // and hold only "B".
    kirvo_test::write_file(dirs.file("KIRVO.INC"),
                           kirvo_test::increments_record(5, "", 0, "", std::string("B\0", 2)));
    kirvo_test::write_file(dirs.file("KIRVO.BBS"), sample);
    // Each row ends with 1 and leaves standard output empty, so no partial graph may come before
    // the message. In the last two rows the slot "a" is not a digit from 0 to 9, and November has
    // no 31st day.
    const runs table[] = {
        {"a display file too",
         {"--graph", "KIRVO.HST", "KIRVO.BBS"},
         1,
         "",
         "show_display: --graph draws from the history file: no display file goes with it\n"},
        {"a window without a graph",
         {"--days", "7", "KIRVO.BBS"},
         1,
         "",
         "show_display: --avatar, --days, --since, --title, --24-hour and --slot go with "
         "--graph\n"},
        {"--avatar without a graph",
         {"--avatar", "KIRVO.BBS"},
         1,
         "",
         "show_display: --avatar, --days, --since, --title, --24-hour and --slot go with "
         "--graph\n"},
        {"an increments file",
         {"--graph", "KIRVO.INC"},
         1,
         "",
         "show_display: KIRVO.INC is not a history file\n"},
        {"a damaged history",
         {"--graph", "KIRVO.HST"},
         1,
         "",
         "show_display: KIRVO.HST: stopped at offset 1752 (record 4): a piece of 2 bytes at the "
         "end is not a whole record of 584 bytes\n"},
        {"a missing history",
         {"--graph", "none.hst"},
         1,
         "",
         "show_display: cannot open none.hst: No such file or directory\n"},
        {"no history named", {"--graph"}, 1, "", "show_display: a value must follow --graph\n"},
        {"a slot out of range",
         {"--graph", "KIRVO.HST", "--slot", "a=07"},
         1,
         "",
         "show_display: --slot takes a colour slot 0-9 and an attribute of one or two hexadecimal "
         "digits, as --slot 1=4f: a=07\n"},
        {"no such date",
         {"--graph", "KIRVO.HST", "--since", "2026-11-31"},
         1,
         "",
         "show_display: --since needs a date as YYYY-MM-DD from 1970 to 2037: 2026-11-31\n"},
    };
    // The program runs inside the scratch folder, which is why the rows can name files without a
    // path and the messages show them that way.
    check_runs(table, dirs.path);
}

TEST(ShowDisplay, ReadsStandardInputWithoutAFile) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    kirvo_test::write_file(path, sample);
    // Leaving the file out and naming it "-" must both read standard input.
    for (const std::string& args : {std::string(), std::string(" -")}) {
        // The shell is there only for the redirection; exec then puts the program in its place, so
        // the exit code and the messages are the program's own.
        const program_results got = run_program(
            {"/bin/sh", "-c", "exec " + quoted(SHOW_DISPLAY_PATH) + args + " < " + quoted(path)},
            dirs.path);
        EXPECT_EQ(got.exit_code, 0) << args;
        EXPECT_EQ(got.out, sample_plain) << args;
        EXPECT_EQ(got.err, "") << args;
    }
}

TEST(ShowDisplay, FailsWithAMessageAndExitCode1) {
    kirvo_test::scratch_dirs dirs;
    const std::string missing = dirs.file("missing.bbs");
    // The two-files row names a missing file twice and still expects the complaint about their
    // number, so the command line is judged before a file is opened. --help after a missing file
    // likewise answers with the usage and exit code 0.
    const runs table[] = {
        {"missing file", {missing}, 1, "", "show_display: cannot read " + missing + "\n"},
        {"a folder", {dirs.path}, 1, "", "show_display: cannot read " + dirs.path + "\n"},
        {"unknown option", {"--bogus"}, 1, "", "show_display: unknown option --bogus\n" + usage},
        {"two files", {missing, missing}, 1, "", "show_display: one file at a time\n" + usage},
        {"--help", {"--help"}, 0, usage, ""},
        {"--help before a missing file", {missing, "--help"}, 0, usage, ""},
        {"--version", {"--version"}, 0, std::string(kirvo::show_display_banner), ""},
    };
    check_runs(table, dirs.path);
}

// On Linux every write to /dev/full fails with "no space left", so the program has to notice the
// failed output and end with 1 instead of reporting success.
TEST(ShowDisplay, ReportsAStandardOutputItCannotWrite) {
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

// C linkage makes this the C library's own environment list, although the declaration stands
// inside a namespace.
extern "C" char** environ;

// Runs show_display with standard output on a new pseudo-terminal (output
// post-processing off, so line ends arrive as written) and the environment
// without TERM, NO_COLOR and the locale variables but for `env`. Returns what
// the terminal received; `exit_code` gets the exit status.
std::string run_on_terminal(const std::vector<std::string>& args,
                            const std::vector<std::string>& env, int& exit_code) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt. On failure `exit_code` is left
    // alone, so the caller's starting value of -1 makes its check fail too.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    // Copied into a string at once, since ptsname returns a static buffer that a later call may
    // overwrite.
    const std::string slave_name = ptsname(master);

    std::vector<std::string> env_strings;
    // Dropping these variables keeps the tester's own terminal and locale out of the result, and
    // `env` can then set them without a second entry of the same name.
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (v.starts_with("TERM=") || v.starts_with("NO_COLOR=") || v.starts_with("LANG=") ||
            v.starts_with("LC_")) {
            continue;
        }
        env_strings.emplace_back(v);
    }
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    // The pointers refer into `env_strings`, which must not grow or change from here on. The same
    // holds for `argv` and `argv_strings` below; execve needs both lists closed by a null pointer.
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = {SHOW_DISPLAY_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    // All strings and lists are built before the fork, so the child makes nothing but plain system
    // calls until the program takes over.
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        // 126 and 127 tell a terminal that could not be opened from a program that could not be
        // started. _exit leaves without running the test process's exit handlers or flushing its
        // copied buffers.
        if (slave < 0) _exit(126);
        termios t;
        tcgetattr(slave, &t);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &t);
        // Only standard output goes to the terminal. Standard error stays that of the tests, so
        // messages do not mix with the text returned.
        dup2(slave, 1);
        close(master);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    std::string got;
    char buffer[4096];
    // The parent never opens the slave, so the read ends once the child's last descriptor for it
    // is closed, at the latest when the program exits.
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed the terminal
        }
    }
    int status = 0;
    // Waiting comes after the reading: a program that fills the terminal's buffer blocks until
    // someone reads, and waiting first could then hang both sides.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(master);
    // A death by signal is given as 128 plus its number, as shells do: signal 11 becomes 139.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return got;
}

TEST(ShowDisplay, OnATerminalFollowsTheEnvironmentAndTheLocale) {
    kirvo_test::scratch_dirs dirs;
    const std::string path = dirs.file("KIRVO.BBS");
    kirvo_test::write_file(path, sample);
    const std::string utf8 = "LC_ALL=C.UTF-8";
    // Without UTF-8 the corners ╔ and ╗ are replaced by "+" and the bar ═ by "=", one character
    // for one, so columns stay aligned.
    const std::string sample_ascii = "Hi +=+\n-\n";
    struct terminal_runs {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string out;
    };
    // An empty NO_COLOR counts as not set, and --colour wins over one that is set. The sample
    // starts with a clear screen, yet a terminal is cleared only when --clear asks for it. The
    // locale rows use --plain so that they test the choice of characters alone.
    const terminal_runs table[] = {
        {"colour, no clear", {path}, {"TERM=xterm", utf8}, sample_colour},
        {"clear when asked",
         {"--clear", path},
         {"TERM=xterm", utf8},
         "\x1b[2J\x1b[H" + sample_colour},
        {"NO_COLOR", {path}, {"TERM=xterm", "NO_COLOR=1", utf8}, sample_plain},
        {"NO_COLOR empty", {path}, {"TERM=xterm", "NO_COLOR=", utf8}, sample_colour},
        {"--colour over NO_COLOR",
         {"--colour", path},
         {"TERM=xterm", "NO_COLOR=1", utf8},
         sample_colour},
        {"TERM=dumb", {path}, {"TERM=dumb", utf8}, sample_plain},
        {"C locale: stand-ins", {"--plain", path}, {"TERM=xterm", "LC_ALL=C"}, sample_ascii},
        {"C locale, --utf8", {"--plain", "--utf8", path}, {"TERM=xterm", "LC_ALL=C"}, sample_plain},
        {"LANG alone names the locale",
         {"--plain", path},
         {"TERM=xterm", "LANG=C.UTF-8"},
         sample_plain},
    };
    for (const terminal_runs& r : table) {
        // Starts at a value no exit status can have, so a run that never got as far as setting it
        // fails the check below.
        int exit_code = -1;
        EXPECT_EQ(run_on_terminal(r.args, r.env, exit_code), r.out) << r.name;
        EXPECT_EQ(exit_code, 0) << r.name;
    }
}

}  // namespace
