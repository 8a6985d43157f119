// Black-box tests of the kirvop program: exit codes, messages, and the bytes
// of the files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "display/draw_graph.h"
#include "kirvop/settings.h"
#include "records/histories.h"
#include "records/test_histories.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace kirvo {
namespace {

using kirvo_test::column_sum;
using kirvo_test::file_exists;
using kirvo_test::history_records;
using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

const std::string banner(kirvo::kirvop_banner);
const std::string clock = "1993-02-10 12:00:00";

const std::string day1 =
    "+ 03 Feb 10:00:00 BINK Ring\r\n"
    "+ 03 Feb 10:30:00 BINK No Carrier\r\n"
    "+ 03 Feb 11:00:00 BINK Ring\r\n";
const std::string day2 =
    "+ 03 Feb 11:20:00 BINK End of WaZOO\r\n"
    "+ 03 Feb 12:00:00 BINK Waiting\r\n";

program_results kirvop(const scratch_dirs& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {KIRVOP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return kirvo_test::run_at(clock, argv, dir.path, env);
}

// Holds `path` the way another run of the system would, until destroyed.
struct holds {
    int fd;
    explicit holds(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT, 0666)) {
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    ~holds() { ::close(fd); }
};

// The files of a folder after one complete run on day1, with day2 then
// added to the log: what a failing run after it must leave as it found.
struct stored_files {
    std::string inc;
    std::string hst;
    std::string bbs;
};

stored_files stored_after_day1(const scratch_dirs& dir) {
    write_file(dir.file("BINK.LOG"), day1);
    EXPECT_EQ(kirvop(dir, {}).exit_code, 0);
    const stored_files files{read_file(dir.file("KIRVO.INC")), read_file(dir.file("KIRVO.HST")),
                             read_file(dir.file("KIRVO.BBS"))};
    write_file(dir.file("BINK.LOG"), day1 + day2);
    return files;
}

// The increments and history files are as in `before`.
void expect_stored_files(const scratch_dirs& dir, const stored_files& before) {
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")), before.inc);
    EXPECT_EQ(read_file(dir.file("KIRVO.HST")), before.hst);
}

std::string graph_of(const histories& h, const char* title = "SYSTEM KIRVO") {
    const settings defaults;
    return paint_graph(h, defaults.colors, 0, title);
}

TEST(Kirvop, DefaultRunCreatesItsFiles) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    const program_results r = kirvop(dir, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner + "Processing BINK.LOG .\n");
    EXPECT_EQ(r.err, "");
    const std::string inc = read_file(dir.file("KIRVO.INC"));
    ASSERT_EQ(inc.size(), 53u);
    EXPECT_EQ(inc.substr(40), std::string("\x09\0\0\0BINK.LOG\0", 13));
    const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
    ASSERT_EQ(read_file(dir.file("KIRVO.HST")).size(), 584u);
    EXPECT_EQ(hist[0].uses[30], 1200);
    EXPECT_EQ(hist[0].uses[31], 600);
    EXPECT_EQ(read_file(dir.file("KIRVO.BBS")), graph_of(hist[0]));
}

TEST(Kirvop, GraphShowsTheSumOfSeveralRuns) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    ASSERT_EQ(kirvop(dir, {"/tTwo_runs"}).exit_code, 0);
    write_file(dir.file("BINK.LOG"), day1 + day2);
    const program_results r = kirvop(dir, {"/tTwo_runs", "/v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner +
                         "Processing BINK.LOG + 03 feb 11:20:00 bink end of wazoo\n"
                         "---------------------->elapsed: 1200 seconds\n"
                         "\n======================>total: 3600 seconds\n");
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")).size(), 53u);
    const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
    ASSERT_EQ(hist.size(), 2u);
    histories sum;
    add_columns(sum, hist[0]);
    add_columns(sum, hist[1]);
    EXPECT_EQ(sum.uses[33], 1200);  // the session carried from run 1 into run 2
    EXPECT_EQ(read_file(dir.file("KIRVO.BBS")), graph_of(sum, "Two runs"));
}

TEST(Kirvop, WarningsKeepExitCodeZero) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    const program_results r = kirvop(dir, {"junk", "/x", "/c9", "/h", "old.hst"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "KIRVO: Unknown switch: junk\nKIRVO: Unknown switch: /x\n"
              "KIRVO: Illegal format in /c9\nKIRVO: Unknown switch: old.hst\n");
    EXPECT_FALSE(file_exists(dir.file("KIRVO.HST")));
    EXPECT_FALSE(file_exists(dir.file("old.hst")));
}

// Every file of a folder: its size, and its bytes unless it is larger than
// 1 MiB (a sparse log of 4 GiB is not read).
std::map<std::string, std::string> folder_files(const scratch_dirs& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        const auto size = e.file_size();
        files[e.path().filename().string()] =
            std::to_string(size) + ":" + (size <= (1u << 20) ? read_file(e.path().string()) : "");
    }
    return files;
}

// A run that fails ends with 1 and its one message, and leaves the folder as
// it found it (none of its files changed, none added): the next run stores
// the same bytes as in a folder where the failed run never happened.
TEST(Kirvop, FailedRunLeavesTheFolderAsItFoundIt) {
    enum class plants { nothing, held_increments_file, log_of_4_gib };
    struct cases {
        const char* name;
        bool after_day1;  // after a complete run on day1, day2 then added; else day1 alone
        plants plant;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } const table[] = {
        {"missing search file",
         false,
         plants::nothing,
         {"/snone.txt"},
         banner,
         "KIRVO: Unable to open none.txt\n"},
        // Reading /proc/self/mem at offset 0 fails with EIO: a regular file
        // on which every read fails.
        {"search file that cannot be read",
         true,
         plants::nothing,
         {"/s/proc/self/mem"},
         banner,
         "KIRVO: Unable to read /proc/self/mem\n"},
        {"held increments file",
         true,
         plants::held_increments_file,
         {},
         banner,
         "KIRVO: Unable to open KIRVO.INC\n"},
        {"missing second log",
         true,
         plants::nothing,
         {"/lBINK.LOG", "/lMAX.LOG"},
         banner + "Processing BINK.LOG .\n",
         "KIRVO: Unable to open the log file: MAX.LOG\n"},
        {"log that cannot be read",
         true,
         plants::nothing,
         {"/lBINK.LOG", "/l/proc/self/mem"},
         banner + "Processing BINK.LOG .\nProcessing /proc/self/mem \n",
         "KIRVO: Unable to read /proc/self/mem\n"},
        {"log of 4 GiB, too large to resume",
         true,
         plants::log_of_4_gib,
         {"/lBINK.LOG", "/lBIG.LOG"},
         banner + "Processing BINK.LOG .\n",
         "KIRVO: BIG.LOG is too large\n"},
    };
    for (const auto& c : table) {
        scratch_dirs dir;
        scratch_dirs untouched;  // the same folder, where the failed run never happens
        for (const scratch_dirs* d : {&dir, &untouched}) {
            if (c.after_day1) {
                stored_after_day1(*d);
            } else {
                write_file(d->file("BINK.LOG"), day1);
            }
        }
        if (c.plant == plants::log_of_4_gib) {
            // Sparse: no disk space is taken.
            write_file(dir.file("BIG.LOG"), "");
            ASSERT_EQ(::truncate(dir.file("BIG.LOG").c_str(), std::int64_t{4} << 30), 0);
        }
        const std::map<std::string, std::string> before = folder_files(dir);
        program_results r;
        {
            std::optional<holds> held;
            if (c.plant == plants::held_increments_file) held.emplace(dir.file("KIRVO.INC"));
            r = kirvop(dir, c.args);
        }
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(folder_files(dir), before) << c.name;

        ASSERT_EQ(kirvop(dir, {}).exit_code, 0) << c.name;
        ASSERT_EQ(kirvop(untouched, {}).exit_code, 0) << c.name;
        for (const char* name : {"KIRVO.INC", "KIRVO.HST", "KIRVO.BBS"}) {
            EXPECT_EQ(read_file(dir.file(name)), read_file(untouched.file(name)))
                << c.name << ": " << name;
        }
    }
}

TEST(Kirvop, HeldHistoryFileStoresNothingAndSaysSo) {
    scratch_dirs dir;
    const stored_files before = stored_after_day1(dir);
    program_results r;
    {
        holds held(dir.file("KIRVO.HST"));
        r = kirvop(dir, {});
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: Unable to open KIRVO.HST\n");
    expect_stored_files(dir, before);
    // The graph shows this run alone: the same as a run without history.
    scratch_dirs alone;
    write_file(alone.file("BINK.LOG"), day2);
    write_file(alone.file("KIRVO.INC"), "");
    ASSERT_EQ(kirvop(alone, {"/h"}).exit_code, 0);
    EXPECT_NE(read_file(dir.file("KIRVO.BBS")), "");
    // Run 2 resumed behind 11:00 with the session carried; counted alone it
    // is the 11:00-11:20 session and 11:00-12:00 observed.
    const std::vector<histories> first = history_records(before.hst);
    histories only;
    only.uses[33] = 1200;
    only.totals[33] = 1200;
    only.totals[34] = 1200;
    only.totals[35] = 1200;
    EXPECT_EQ(read_file(dir.file("KIRVO.BBS")), graph_of(only));
    EXPECT_EQ(first.size(), 1u);
}

TEST(Kirvop, DisplayFileFailures) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    const program_results none = kirvop(dir, {"/u"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "KIRVO: Unable to open \n");
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")).size(), 53u);  // written before the graph
    EXPECT_EQ(read_file(dir.file("KIRVO.HST")).size(), 584u);

    const program_results full = kirvop(dir, {"/u/dev/full"});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "KIRVO: Unable to write /dev/full\n");

    write_file(dir.file("KIRVO.BBS"), "kept");
    holds held(dir.file("KIRVO.BBS"));
    const program_results busy = kirvop(dir, {});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_EQ(busy.err, "KIRVO: Unable to open KIRVO.BBS\n");
    EXPECT_EQ(read_file(dir.file("KIRVO.BBS")), "kept");
}

TEST(Kirvop, DeviceAsHistoryLeavesTheIncrementsFile) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    ASSERT_EQ(kirvop(dir, {}).exit_code, 0);
    const std::string inc = read_file(dir.file("KIRVO.INC"));
    write_file(dir.file("BINK.LOG"), day1 + day2);
    const program_results r = kirvop(dir, {"/h/dev/full"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: Unable to open /dev/full\n");
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")), inc);
}

// The banner and the progress are not the run's result: a standard output
// that cannot take them changes neither the exit code nor a stored byte.
TEST(Kirvop, StandardOutputThatCannotBeWrittenLeavesTheResultAlone) {
    kirvo_test::run_limits full;
    full.out_path = "/dev/full";
    std::vector<std::string> stored;
    for (const bool to_full : {false, true}) {
        scratch_dirs dir;
        stored_after_day1(dir);
        const program_results r = kirvo_test::run_at(clock, {KIRVOP_PATH, "/v"}, dir.path, {},
                                                     to_full ? full : kirvo_test::run_limits{});
        EXPECT_EQ(r.exit_code, 0) << to_full;
        EXPECT_EQ(r.err, "") << to_full;
        EXPECT_EQ(r.out.empty(), to_full);
        stored.push_back(read_file(dir.file("KIRVO.INC")) + read_file(dir.file("KIRVO.HST")) +
                         read_file(dir.file("KIRVO.BBS")));
    }
    EXPECT_EQ(stored[1], stored[0]);
}

TEST(Kirvop, NoIncrementsFileReadsEveryLogWhole) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    for (int run = 0; run < 2; ++run) {
        const program_results r = kirvop(dir, {"/i", "/h", "/v"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("elapsed: 1800 seconds"), std::string::npos);
    }
    EXPECT_FALSE(file_exists(dir.file("KIRVO.INC")));
}

// The keyed strings through the command line: built in, kept by a search
// file that sets none, replaced by one that does, switched off by "[".
TEST(Kirvop, SearchFileKeepsOrReplacesTheKeyedStrings) {
    const std::string binkd_log =
        "+ 03 Feb 10:00:00 [2751] incoming session with f1.example.net [192.0.2.7]\n"
        "- 03 Feb 10:05:00 [2751] SYS Some Board\n"
        "+ 03 Feb 10:30:00 [2751] done (from 2:5020/1, OK, S/R: 0/3 (0/48211 bytes))\n";
    const struct {
        const char* name;
        const char* search;  // nullptr: no search file
        const char* elapsed;
    } table[] = {
        {"built in", nullptr, "elapsed: 1800 seconds"},
        {"a search file without keyed lines keeps them", "+BINK Ring\n-BINK No Carrier\n",
         "elapsed: 1800 seconds"},
        {"keyed lines replace them", "[+SYS\n[-done (\n", "elapsed: 1500 seconds"},
        {"[ alone switches them off", "+BINK Ring\n[\n", nullptr},
    };
    for (const auto& c : table) {
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), binkd_log);
        std::vector<std::string> args = {"/i", "/h", "/v"};
        if (c.search != nullptr) {
            write_file(dir.file("search.txt"), c.search);
            args.push_back("/ssearch.txt");
        }
        const program_results r = kirvop(dir, args);
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        if (c.elapsed != nullptr) {
            EXPECT_NE(r.out.find(c.elapsed), std::string::npos) << c.name << "\n" << r.out;
        } else {
            EXPECT_EQ(r.out.find("elapsed"), std::string::npos) << c.name << "\n" << r.out;
        }
    }
}

TEST(Kirvop, ResultsDoNotDependOnTheTimeZone) {
    std::vector<std::string> files;
    for (const char* zone : {"TZ=UTC", "TZ=America/New_York", "TZ=Europe/Berlin"}) {
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"),
                   "+ 07 Mar 23:50:00 BINK Ring\r\n+ 08 Mar 03:10:00 BINK No Carrier\r\n");
        const program_results r =
            kirvo_test::run_at("1993-03-09 12:00:00", {KIRVOP_PATH, "/d2", "/v"}, dir.path, {zone});
        EXPECT_EQ(r.exit_code, 0) << zone;
        EXPECT_NE(r.out.find("elapsed: 12000 seconds"), std::string::npos) << zone << r.out;
        files.push_back(read_file(dir.file("KIRVO.INC")) + read_file(dir.file("KIRVO.HST")) +
                        read_file(dir.file("KIRVO.BBS")));
    }
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);
}

TEST(Kirvop, CutOffDropsOldHistory) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    ASSERT_EQ(kirvop(dir, {}).exit_code, 0);
    // Seven days later the record of 3 Feb lies before the cut-off of /d1.
    write_file(dir.file("BINK.LOG"), day1 + day2);
    const program_results r =
        kirvo_test::run_at("1993-02-10 12:00:00", {KIRVOP_PATH, "/d1"}, dir.path);
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].lasts, 0);  // this run counted nothing after the cut-off
}

TEST(Kirvop, LongNamesAreUsedWhole) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    const std::string stem(140, 'n');  // the names differ only behind character 127
    write_file(dir.file(stem + ".ss"), "+BINK Ring\n-BINK No Carrier\n");
    const program_results r = kirvop(
        dir, {"/i" + stem + ".in", "/h" + stem + ".hs", "/u" + stem + ".us", "/s" + stem + ".ss"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file(stem + ".in")).size(), 53u);
    const std::vector<histories> hist = history_records(read_file(dir.file(stem + ".hs")));
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].uses[30], 1200);
    EXPECT_EQ(read_file(dir.file(stem + ".us")), graph_of(hist[0]));
    EXPECT_FALSE(file_exists(dir.file(stem.substr(0, 127))));
}

TEST(Kirvop, ColourNumbersWiderThan32BitsAreOutOfRange) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), day1);
    const program_results r = kirvop(dir, {"/c100000009=4f", "/c9=100000000", "/h"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "KIRVO: Illegal value in /c100000009=4f\n"
              "KIRVO: Illegal value in /c9=100000000\n");
    histories h;
    h.uses[30] = 1200;
    h.uses[31] = 600;
    for (int k = 30; k < 33; ++k) h.totals[k] = 1200;
    EXPECT_EQ(read_file(dir.file("KIRVO.BBS")), graph_of(h));  // the default colours
}

TEST(Kirvop, HalfWrittenLastLineIsReadWholeByTheNextRun) {
    scratch_dirs dir;
    const std::string ring = "+ 03 Feb 10:00:00 BINK Ring\r\n";
    write_file(dir.file("BINK.LOG"), ring + "+ 03 Feb 10:20:00 BINK No Car");
    const program_results first = kirvop(dir, {"/v"});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.out, banner +
                             "Processing BINK.LOG + 03 feb 10:00:00 bink ring\n"
                             "\n======================>total: 0 seconds\n");
    // The session stays open at the Ring line; the cut line is not the last one read.
    const std::string inc = read_file(dir.file("KIRVO.INC"));
    ASSERT_EQ(inc.size(), 53u);
    EXPECT_EQ(inc.substr(0, 24), std::string("\0\0\0\0"
                                             "03 feb 10:00:00\0"
                                             "\1\0\0\0",
                                             24));

    write_file(dir.file("BINK.LOG"), ring +
                                         "+ 03 Feb 10:20:00 BINK No Carrier\r\n"
                                         "+ 03 Feb 15:00:00 BINK Ring\r\n"
                                         "+ 03 Feb 15:10:00 BINK No Carrier\r\n");
    const program_results second = kirvop(dir, {});
    EXPECT_EQ(second.exit_code, 0);
    const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
    ASSERT_EQ(hist.size(), 2u);
    EXPECT_EQ(column_sum(hist[0].uses) + column_sum(hist[1].uses), 1200 + 600);
    EXPECT_EQ(hist[1].uses[30], 1200);
    EXPECT_EQ(hist[1].uses[45], 600);
}

TEST(Kirvop, NoPairIsDatedInTheFuture) {
    struct cases {
        const char* name;
        const char* clock;
        std::string log;
        std::vector<std::string> args;
        std::int32_t firsts;  // of the history record; 0 when nothing counted
        std::int64_t uses;
    } const table[] = {
        {"November read in February is last November",
         "1994-02-10 12:00:00",
         "+ 15 Nov 10:00:00 BINK Ring\r\n+ 15 Nov 10:30:00 BINK No Carrier\r\n",
         {},
         kirvo_test::secs(1993, 11, 15, 10, 0, 0),
         1800},
        {"and so lies before a cut-off of seven days",
         "1994-02-10 12:00:00",
         "+ 15 Nov 10:00:00 BINK Ring\r\n+ 15 Nov 10:30:00 BINK No Carrier\r\n",
         {"/d7"},
         0,
         0},
        {"December read just after New Year",
         "1994-01-01 00:30:00",
         "+ 31 Dec 23:00:00 BINK Ring\r\n+ 31 Dec 23:20:00 BINK No Carrier\r\n",
         {},
         kirvo_test::secs(1993, 12, 31, 23, 0, 0),
         1200},
        {"a line stamped a few hours ahead of the clock stays in its year",
         "1994-02-10 12:00:00",
         "+ 10 Feb 11:00:00 BINK Ring\r\n+ 10 Feb 20:00:00 BINK No Carrier\r\n",
         {},
         kirvo_test::secs(1994, 2, 10, 11, 0, 0),
         9 * 3600},
    };
    for (const auto& c : table) {
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), c.log);
        std::vector<std::string> argv = {KIRVOP_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const program_results r = kirvo_test::run_at(c.clock, argv, dir.path);
        EXPECT_EQ(r.exit_code, 0) << c.name;
        const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
        ASSERT_EQ(hist.size(), 1u) << c.name;
        EXPECT_EQ(hist[0].firsts, c.firsts) << c.name;
        EXPECT_EQ(column_sum(hist[0].uses), c.uses) << c.name;
    }
}

TEST(Kirvop, StampThatDoesNotConvertCountsNothingAndBoundsNoPeriod) {
    // Read from 1970, such a start would add decades to every column; the
    // period begins at the first stamp that converts.
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"),
               "+ 123456789:00:00 BINK Ring\r\n"
               "+ 03 Feb 10:30:00 BINK No Carrier\r\n"
               "+ 03 Feb 11:00:00 BINK Ring\r\n"
               "+ 03 Feb 11:20:00 BINK No Carrier\r\n");
    const program_results r = kirvop(dir, {"/v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("+ 03 feb 10:30:00 bink no carrier\n"
                         "---------------------->elapsed: 0 seconds\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("======================>total: 3000 seconds\n"), std::string::npos);
    const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
    ASSERT_EQ(hist.size(), 1u);
    histories expected;
    expected.firsts = kirvo_test::secs(1993, 2, 3, 10, 30, 0);
    expected.lasts = kirvo_test::secs(1993, 2, 3, 11, 20, 0);
    expected.totals[31] = 600;
    expected.totals[32] = 1200;
    expected.totals[33] = 1200;
    expected.uses[33] = 1200;  // the 11:00 session alone
    EXPECT_EQ(kirvo_test::history_bytes(hist[0]), kirvo_test::history_bytes(expected));
}

// Stamps that go back (a clock set back, a damaged day field) can make
// sessions overlap or lie outside the log's observed period; a column keeps
// at most the seconds observed in it, per log and run, while the elapsed
// figures stay as counted.
TEST(Kirvop, NoColumnIsBusierThanObserved) {
    struct cases {
        const char* name;
        std::string log;
        std::int32_t firsts;  // the period observed
        std::int32_t lasts;
        std::vector<std::pair<int, std::int32_t>> both;  // busy = observed in these columns
        std::int64_t elapsed;                            // the sum printed at /v
    } const table[] = {
        {"the clock set back: two sessions over the same minutes",
         "+ 03 Feb 01:10:00 BINK Ring\r\n+ 03 Feb 01:40:00 BINK No Carrier\r\n"
         "+ 03 Feb 01:15:00 BINK Ring\r\n+ 03 Feb 01:45:00 BINK No Carrier\r\n",
         kirvo_test::secs(1993, 2, 3, 1, 10, 0),
         kirvo_test::secs(1993, 2, 3, 1, 45, 0),
         {{3, 600}, {4, 1200}, {5, 300}},
         3600},
        {"a session from 02 Jan to 02 Xyz, January of next year, bounds no period",
         "+ 02 Jan 10:00:00 BINK Ring\r\n+ 02 Xyz 10:20:00 BINK No Carrier\r\n",
         kirvo_test::secs(1993, 1, 2, 10, 0, 0),  // one stamp: a period of no time
         kirvo_test::secs(1993, 1, 2, 10, 0, 0),
         {},
         // Dated back a year, as stamps after the clock are: 2 January 1992
         // to 2 January 1993, a session of 366 days and 20 minutes.
         366 * 86400 + 1200},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), c.log);
        const program_results r = kirvop(dir, {"/v"});
        EXPECT_EQ(r.exit_code, 0);
        std::int64_t elapsed = 0;
        for (std::size_t at = r.out.find("elapsed: "); at != std::string::npos;
             at = r.out.find("elapsed: ", at + 1)) {
            elapsed += std::stoll(r.out.substr(at + 9));
        }
        EXPECT_EQ(elapsed, c.elapsed) << r.out;
        const std::vector<histories> hist = history_records(read_file(dir.file("KIRVO.HST")));
        ASSERT_EQ(hist.size(), 1u);
        histories expected;
        expected.firsts = c.firsts;
        expected.lasts = c.lasts;
        for (const auto& [column, seconds] : c.both) {
            expected.uses[column] = expected.totals[column] = seconds;
        }
        EXPECT_EQ(kirvo_test::describe(hist[0]), kirvo_test::describe(expected));
    }
}

enum class large_logs { plain, keyed, keyed_with_idle_moments };

// A log large enough to be cut into chunks, with sessions open across the
// cuts: plain lines; or binkd's keyed lines of five processes whose
// sessions overlap, now and then without their done line, and a restart;
// or keyed sessions one after the other with idle lines between them, so
// that a chunk scanned on a guess (no session open a little before it)
// mostly finds the guess to hold, and misses behind a lost done line.
std::string large_log(large_logs kind, std::size_t mib = 66) {
    std::string text;
    text.reserve(70u << 20);
    const char* const messages[] = {"BINK Ring",         "BINK Sending mail",
                                    "BINK No Carrier",   "MAX  Connected at 2400",
                                    "MAX  Reading mail", "MAX  Begin, line 1"};
    const char* const keyed_messages[] = {"incoming session with f1.example.net [192.0.2.7]",
                                          "SYS Some Board", "receiving 0000fe01.pkt",
                                          "done (from 2:5020/1, OK, S/R: 0/3 (0/48211 bytes))"};
    for (unsigned i = 0; text.size() < (mib << 20); ++i) {
        char line[120];
        const unsigned phase = (i / 5 + i % 5) % 4;
        const unsigned day = 1 + i / 40000 % 28;
        if (kind == large_logs::plain) {
            std::snprintf(line, sizeof line, "+ %02u Feb %02u:%02u:%02u %s\r\n", day, i / 3600 % 24,
                          i / 60 % 60, i % 60, messages[(i * 7 + i / 13) % 6]);
        } else if (i % 400009 == 0) {
            std::snprintf(line, sizeof line, "  %02u Feb %02u:%02u:%02u [1] BEGIN, binkd/1.1a\n",
                          day, i / 3600 % 24, i / 60 % 60, i % 60);
        } else if (kind == large_logs::keyed) {
            // One done line in 3,001 is lost.
            const bool lost = phase == 3 && i % 3001 == 0;
            std::snprintf(line, sizeof line, "+ %02u Feb %02u:%02u:%02u [%u] %s\n", day,
                          i / 3600 % 24, i / 60 % 60, i % 60, 2700 + i % 5,
                          keyed_messages[lost ? 1 : phase]);
        } else {
            // A session of four lines in ten, the daemon's idle lines between;
            // one done line in 3,001 is lost.
            const unsigned session = i / 10;
            const unsigned step = i % 10;
            const bool lost = step == 3 && session % 3001 == 0;
            if (step < 4) {
                std::snprintf(line, sizeof line, "+ %02u Feb %02u:%02u:%02u [%u] %s\n", day,
                              i / 3600 % 24, i / 60 % 60, i % 60, 2700 + session % 7,
                              keyed_messages[lost ? 1 : step]);
            } else {
                std::snprintf(line, sizeof line,
                              "  %02u Feb %02u:%02u:%02u [1] servmgr: 0 sessions running\n", day,
                              i / 3600 % 24, i / 60 % 60, i % 60);
            }
        }
        text += line;
    }
    return text;
}

TEST(Kirvop, ScanWithManyThreadsStoresWhatOneThreadStores) {
    for (const large_logs kind :
         {large_logs::plain, large_logs::keyed, large_logs::keyed_with_idle_moments}) {
        const std::string text = large_log(kind);
        const int log = static_cast<int>(kind);
        // One thread on one processor; as many as there are; as many as
        // there are when no thread can be started, which leaves every chunk to
        // the first; as many, each left where the kernel puts it; and eight
        // chunks' worth on one thread.
        kirvo_test::run_limits one_cpu;
        one_cpu.cpu = 0;
        struct cases {
            const char* name;
            kirvo_test::run_limits limits;
            std::vector<std::string> env;
        } const table[] = {
            {"one thread", one_cpu, {}},
            {"default threads", {}, {}},
            {"no thread starts", {}, {"LD_PRELOAD=" THREAD_SHIM_PATH}},
            {"no thread held to a processor", {}, {"LD_PRELOAD=" AFFINITY_SHIM_PATH}},
            // Cut into chunks on any machine, each read by the one thread.
            {"eight processors, no thread starts",
             {},
             {"LD_PRELOAD=" PROCESSORS_SHIM_PATH ":" THREAD_SHIM_PATH}},
        };
        std::vector<std::string> files;
        for (const auto& c : table) {
            scratch_dirs dir;
            write_file(dir.file("BINK.LOG"), text);
            const program_results r =
                kirvo_test::run_at(clock, {KIRVOP_PATH}, dir.path, c.env, c.limits);
            ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.name;
            files.push_back(r.out + read_file(dir.file("KIRVO.INC")) +
                            read_file(dir.file("KIRVO.HST")) + read_file(dir.file("KIRVO.BBS")));
            EXPECT_EQ(files.back().size(), files.front().size()) << c.name << " log " << log;
            EXPECT_TRUE(files.back() == files.front()) << c.name << " log " << log;
        }
        // Sessions were counted: a dot for each.
        EXPECT_NE(files.front().find("Processing BINK.LOG ..."), std::string::npos) << log;
    }
}

// With eight processors to run on and no thread that starts, every chunk of
// a large keyed log is read by the main thread, one after the other, and
// the calls on the log come in one order: the reads that find the chunks'
// bounds, then each chunk, most of them read on a guess (the warm-up lines
// before it, then the chunk). A read that fails at any one of them ends the
// run with its message and stores nothing, or, when the chunk it was read
// for is read again behind the ones before it (a guess that could not be
// read whole is given up), leaves what one thread on one processor stores.
TEST(Kirvop, ReadFailingWhileChunksAreReadOnAGuess) {
    const std::string text = large_log(large_logs::keyed_with_idle_moments, 9);
    scratch_dirs dir;
    scratch_dirs side;
    write_file(dir.file("BINK.LOG"), text);
    const std::string report = side.file("report");
    const auto run = [&](long at) {
        std::filesystem::remove(report);
        for (const char* name : {"KIRVO.INC", "KIRVO.HST", "KIRVO.BBS"}) {
            std::filesystem::remove(dir.file(name));
        }
        return kirvop(dir, {},
                      {"LD_PRELOAD=" PROCESSORS_SHIM_PATH ":" THREAD_SHIM_PATH ":" FAULT_SHIM_PATH,
                       "KIRVO_FAULT_PATTERN=BINK.LOG", "KIRVO_FAULT_AT=" + std::to_string(at),
                       "KIRVO_FAULT_ERRNO=5", "KIRVO_FAULT_REPORT=" + report});
    };
    const auto stored = [&] {
        return read_file(dir.file("KIRVO.INC")) + read_file(dir.file("KIRVO.HST")) +
               read_file(dir.file("KIRVO.BBS"));
    };

    kirvo_test::run_limits one_cpu;
    one_cpu.cpu = 0;
    ASSERT_EQ(kirvo_test::run_at(clock, {KIRVOP_PATH}, dir.path, {}, one_cpu).exit_code, 0);
    const std::string one_thread = stored();
    const program_results counted = run(0);
    ASSERT_EQ(counted.exit_code, 0) << counted.err;
    ASSERT_EQ(stored(), one_thread);
    const std::string counts = read_file(report);
    const std::size_t at_calls = counts.find("calls ");
    ASSERT_NE(at_calls, std::string::npos) << counts;
    const long calls = std::stol(counts.substr(at_calls + 6));
    ASSERT_GT(calls, 300) << "the chunks are read in many calls";

    int failed_reads = 0;
    int read_again = 0;
    for (long at = 1; at <= calls; at += 1 + calls / 100) {
        const program_results r = run(at);
        if (read_file(report).find("fired") == std::string::npos) continue;
        if (r.exit_code == 0) {
            EXPECT_EQ(r.err, "") << "call " << at;
            EXPECT_EQ(stored(), one_thread) << "call " << at;
            ++read_again;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << "call " << at;
        EXPECT_TRUE(r.err == "KIRVO: Unable to read BINK.LOG\n" ||
                    r.err == "KIRVO: Unable to open the log file: BINK.LOG\n")
            << "call " << at << ": " << r.err;
        failed_reads += r.err == "KIRVO: Unable to read BINK.LOG\n" ? 1 : 0;
        for (const char* name : {"KIRVO.INC", "KIRVO.HST", "KIRVO.BBS"}) {
            EXPECT_FALSE(file_exists(dir.file(name))) << "call " << at << ": " << name;
        }
    }
    EXPECT_GT(failed_reads, 15);
    EXPECT_GT(read_again, 15);
}

}  // namespace
}  // namespace kirvo
