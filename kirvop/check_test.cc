// kirvop's --check and --strict through the command line: what a check
// reports and that it changes nothing, and that a strict run ends at any
// warning before a stored file or a log is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kirvop/settings.h"
#include "testing/program_runner.h"

namespace kirvo {
namespace {

using kirvo_test::file_exists;
using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

// Standard output begins with these bytes in both modes. A strict run ended by a warning prints
// nothing behind them there, while a check goes on with its report.
const std::string banner(kirvop_banner);
// Start-up time given to the program under test, which makes the cut-offs predictable: /d7 gives
// 1993-02-03 12:00:00, and /d without a number gives this very moment.
const std::string clock = "1993-02-10 12:00:00";
// The reported sizes depend on these exact bytes: 29 for the first line and 35 for the second,
// each with its \r\n, make the 64 in the expected reports.
const std::string bink = "+ 03 Feb 10:00:00 BINK Ring\r\n+ 03 Feb 10:30:00 BINK No Carrier\r\n";

program_results kirvop(const scratch_dirs& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KIRVOP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program runs in the scratch folder, so relative names such as BINK.LOG and KIRVO.INC
    // refer to files there.
    return kirvo_test::run_at(clock, argv, dir.path);
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> files_of(const scratch_dirs& dir) {
    // Keyed by name, so the order in which the folder is listed does not matter. Comparing two of
    // these maps shows an added, removed or altered file, but not a file rewritten with the same
    // bytes.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        out[e.path().filename().string()] = read_file(e.path().string());
    }
    return out;
}

// The report's lines for colours and hour labels left as they are.
const std::string default_look = "Colours changed: none\n24-hour labels: no\n";

// A run of `args` in a fresh folder that holds BINK.LOG and a search file
// with one bad line; `unchanged` tells whether every file of the folder is
// as before it afterwards, and none was added.
program_results run_in_fresh_folder(const std::vector<std::string>& args, bool& unchanged) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), bink);
    // The middle line is the bad one, as it lacks the leading + or - of its neighbours. The three
    // lines take 11 + 10 + 9 = 30 bytes, the size a check reports.
    write_file(dir.file("SEARCH.TXT"), "+BINK Ring\nBINK Ring\n-BINK No\n");
    // Taken after both inputs are written, so that any difference later comes from the run itself.
    const auto before = files_of(dir);
    const program_results r = kirvop(dir, args);
    unchanged = files_of(dir) == before;
    return r;
}

// The report's lines for the stored files of a fresh folder and the
// defaults behind them.
const std::string fresh_stored =
    "Increments file KIRVO.INC: missing, could be created\n"
    "History file KIRVO.HST: missing, could be created\n"
    "Display file KIRVO.BBS: missing, could be created\n";

// Exit code 2 has two causes here: a warning, or a named input that is missing. The case with
// none.txt shows the second alone, with "Warnings: none" and still 2. A /d without a number is
// listed as a warning only when --strict is given too, so the first case lists just the stray 7.
TEST(KirvopCheck, ReportsWhatTheRunWouldUseAndItsWarnings) {
    struct cases {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string report;  // behind the banner
    } const table[] = {
        {"a blank after /d: the cut-off at the start-up time, and an unknown switch",
         {"--check", "/lBINK.LOG", "/lMAX.LOG", "/d", "7"},
         2,
         "Log BINK.LOG: found, 64 bytes\n"
         "Log MAX.LOG: missing\n"
         "Search file: none, the built-in strings\n" +
             fresh_stored +
             "Cut-off: 1993-02-10 12:00:00, nothing at or before it counts\n"
             "Title: SYSTEM KIRVO\n" +
             default_look +
             "Warnings:\n"
             "KIRVO: Unknown switch: 7\n"},
        {"a command line without a fault, --check last",
         {"/lBINK.LOG", "/d7", "/m", "/tThe_Night", "Owl", "/c1=4f", "/c8=0C", "--check"},
         0,
         "Log BINK.LOG: found, 64 bytes\n"
         "Search file: none, the built-in strings\n" +
             fresh_stored +
             "Cut-off: 1993-02-03 12:00:00, nothing at or before it counts\n"
             "Title: The Night Owl\n"
             "Colours changed: 1=4F 8=0C\n"
             "24-hour labels: yes\n"
             "Warnings: none\n"},
        {"files switched off, a value written apart, a search file with a bad line",
         {"/h", "/i", "KIRVO.INC", "/sSEARCH.TXT", "/c9", "--check"},
         2,
         "Log BINK.LOG: found, 64 bytes\n"
         "Search file SEARCH.TXT: found, 30 bytes\n"
         "Increments file: none, every log is read from its start\n"
         "History file: none, no history is kept\n"
         "Display file KIRVO.BBS: missing, could be created\n"
         "Cut-off: none, every record is kept\n"
         "Title: SYSTEM KIRVO\n" +
             default_look +
             "Warnings:\n"
             "KIRVO: Unknown switch: KIRVO.INC\n"
             "KIRVO: Illegal format in /c9\n"
             "KIRVO: Bad search string \"BINK Ring\"\n"},
        {"a missing search file, and a display file with an empty name",
         {"--check", "/snone.txt", "/u"},
         2,
         "Log BINK.LOG: found, 64 bytes\n"
         "Search file none.txt: missing\n"
         "Increments file KIRVO.INC: missing, could be created\n"
         "History file KIRVO.HST: missing, could be created\n"
         "Display file (empty name): cannot be opened\n"
         "Cut-off: none, every record is kept\n"
         "Title: SYSTEM KIRVO\n" +
             default_look + "Warnings: none\n"},
        {"--check and --strict: option d without a number is reported too",
         {"--strict", "/d", "--check"},
         2,
         "Log BINK.LOG: found, 64 bytes\n"
         "Search file: none, the built-in strings\n" +
             fresh_stored +
             "Cut-off: 1993-02-10 12:00:00, nothing at or before it counts\n"
             "Title: SYSTEM KIRVO\n" +
             default_look +
             "Warnings:\n"
             "KIRVO: No number in /d\n"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        bool unchanged = false;
        const program_results r = run_in_fresh_folder(c.args, unchanged);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // The whole output is compared, so the order of the report's lines counts as well as their
        // text.
        EXPECT_EQ(r.out, banner + c.report);
        // A check puts its warnings into the report, so standard error stays empty even in the
        // cases that have some.
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(unchanged) << "a check creates and writes no file";
    }
}

TEST(KirvopCheck, NeitherWritesNorHoldsTheStoredFiles) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), bink);
    // A complete run first, so that the stored files exist and the check has something it could
    // alter.
    ASSERT_EQ(kirvop(dir, {}).exit_code, 0);
    // The log grows to 128 bytes, which leaves unread records behind the point the first run
    // reached. A check that processed the log would change the stored files.
    write_file(dir.file("BINK.LOG"), bink + bink);
    const auto before = files_of(dir);
    // Another run holds the increments file: a check does not need it.
    const int held = ::open(dir.file("KIRVO.INC").c_str(), O_RDWR);
    // LOCK_NB makes a lock that cannot be had fail at once instead of blocking the test. A failed
    // open is caught here too, since flock refuses the descriptor -1.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Run while the lock is still held; an ordinary run would fail here, unable to open KIRVO.INC.
    const program_results r = kirvop(dir, {"--check"});
    ::close(held);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The wording differs from the "missing, could be created" of a fresh folder because the first
    // run left the file behind.
    EXPECT_NE(r.out.find("Increments file KIRVO.INC: exists, could be written\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Log BINK.LOG: found, 128 bytes\n"), std::string::npos);
    EXPECT_EQ(files_of(dir), before);
}

// The run does not stop at the first warning: the command line is gone through to its end and all
// its warnings are told. In the first case the stray 7 is therefore reported before the missing
// number of /d, although /d stands first.
TEST(KirvopStrict, EveryWarningEndsTheRunBeforeAFileIsOpened) {
    struct cases {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } const table[] = {
        {"a blank after /d",
         {"--strict", "/lBINK.LOG", "/d", "7"},
         "KIRVO: Unknown switch: 7\nKIRVO: No number in /d\n"},
        {"option d without a number", {"/d", "--strict"}, "KIRVO: No number in /d\n"},
        {"option d with no digits", {"/dx", "--strict"}, "KIRVO: No number in /dx\n"},
        {"a blank after /i", {"/i", "KIRVO.INC", "--strict"}, "KIRVO: Unknown switch: KIRVO.INC\n"},
        {"a bad colour", {"/c1 =2", "--strict"}, "KIRVO: Illegal format in /c1 =2\n"},
        {"a bad line in the search file",
         {"--strict", "/sSEARCH.TXT"},
         "KIRVO: Bad search string \"BINK Ring\"\n"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        bool unchanged = false;
        const program_results r = run_in_fresh_folder(c.args, unchanged);
        // A warning under --strict gives 2, which keeps it apart from the 1 of a run that fails.
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, banner) << "no log is opened";
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(unchanged) << "nothing is created or written";
    }
}

TEST(KirvopStrict, ARunWithoutWarningsIsAsWithoutIt) {
    std::vector<std::string> outputs;
    // The run without --strict comes first, so outputs[0] is the reference for outputs[1].
    for (const bool strict : {false, true}) {
        // A new folder for each pass; in a shared one the second run would resume from the
        // increments file of the first and store something else.
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), bink);
        // The 0 counts as a number, so /d0 draws no warning under --strict, unlike a bare /d.
        std::vector<std::string> args = {"/d0", "/v", "/tBoard"};
        // Put between /d0 and /v, to show that the option is also recognised and taken out in the
        // middle of the arguments.
        if (strict) args.insert(args.begin() + 1, "--strict");
        const program_results r = kirvop(dir, args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        // Progress and the three stored files are joined into one string, so a single comparison
        // covers them all.
        outputs.push_back(r.out + read_file(dir.file("KIRVO.INC")) +
                          read_file(dir.file("KIRVO.HST")) + read_file(dir.file("KIRVO.BBS")));
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    // Without --strict, option d alone is no warning, as before.
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), bink);
    // The cut-off falls on the start-up time and drops the log's records, yet the run succeeds
    // without a message.
    const program_results plain = kirvop(dir, {"/d"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace kirvo
