// show_records run as a black box: on the files a kirvop run wrote, on
// damaged and foreign files, and beside a run that holds the file.
#include "show_records/show_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/view_fixtures.h"

namespace {

using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::run_program;
using kirvo_test::scratch_dirs;
using kirvo_test::three_runs;
using kirvo_test::write_file;

// Compared in full: --help prints it to standard output, while a missing file name, a second file
// or an unknown option puts it on standard error after the line that says what was wrong. A change
// to the wording of the options has to be made here as well.
const std::string usage =
    "usage: show_records [--history | --increments] [--columns[=N]] [--text | --csv | --json] "
    "file\n"
    "       show_records --report | --metrics [--days N | --since YYYY-MM-DD] [--title TEXT]\n"
    "                    [--output FILE] file\n"
    "       show_records --help | --version\n";

// A blocked open would be killed after 30 seconds and show up as exit code
// 137.
program_results show(const scratch_dirs& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {SHOW_RECORDS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    kirvo_test::run_limits limits;
    limits.kill_after = 30;
    // The rows name their files relative to dir, such as KIRVO.HST, and the messages they expect
    // repeat those names as given. So the program has to run with dir.path as its working
    // directory.
    return run_program(argv, dir.path, {}, limits);
}

// One session of 30 minutes from 10:00, written by kirvop into its history
// and increments files.
void run_kirvop(const scratch_dirs& dir) {
    // The first line is 27 characters and CR LF, so the second starts at byte 29. That is the
    // lastpos the increments file is expected to hold: the start of the last line read, not the
    // end of the log.
    write_file(dir.file("BINK.LOG"),
               "+ 03 Feb 10:00:00 BINK Ring\r\n+ 03 Feb 10:30:00 BINK No Carrier\r\n");
    // The log lines carry no year. The expected records are dated 2026, so the clock is set to the
    // day after the session and the result does not depend on when the test runs.
    const program_results r =
        kirvo_test::run_at("2026-02-04 12:00:00", {KIRVOP_PATH, "/v0"}, dir.path);
    // ASSERT_EQ returns from the function it stands in, so this helper has to return void. A
    // failure here is recorded and ends the helper, but the test that called it goes on.
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// One row of a table for check_runs: the arguments after the program's own path, and what the run
// must give back. Both out and err are the complete text, so an empty string means that nothing at
// all may be printed there.
struct runs {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
};

// Runs the rows in order in the same folder. It uses EXPECT, not ASSERT, so one wrong row does not
// hide the rest, and each failure carries the name of its row.
void check_runs(const scratch_dirs& dir, const std::vector<runs>& table) {
    for (const runs& r : table) {
        const program_results got = show(dir, r.args);
        EXPECT_EQ(got.exit_code, r.exit_code) << r.name;
        EXPECT_EQ(got.out, r.out) << r.name;
        EXPECT_EQ(got.err, r.err) << r.name;
    }
}

TEST(ShowRecords, ShowsTheFilesARunWrote) {
    scratch_dirs dir;
    run_kirvop(dir);
    const std::string history_header =
        "record     offset  firsts               lasts                        uses"
        "       totals   share\n";
    const std::string history_line =
        "     1          0  2026-02-03 10:00:00  2026-02-03 10:30:00         1800"
        "         1800  100.0%\n";
    const std::string increments_header =
        "record     offset    lastpos  last             open  start            name\n";
    const std::string increments_line =
        "     1          0         29  03 feb 10:30:00  no    03 feb 10:00:00  BINK.LOG\n";
    // The half hour from 10:00 to 10:30 gives 1800 busy seconds of 1800 observed, so 100.0%. In
    // JSON the same times also appear as seconds since 1970: 1770114600 - 1770112800 = 1800. CSV
    // lines end in CR LF, text and JSON lines in LF alone.
    check_runs(
        dir,
        {
            {"history, guessed", {"KIRVO.HST"}, 0, history_header + history_line, ""},
            {"history, named", {"--history", "KIRVO.HST"}, 0, history_header + history_line, ""},
            {"increments, guessed", {"KIRVO.INC"}, 0, increments_header + increments_line, ""},
            {"increments, CSV",
             {"--csv", "KIRVO.INC"},
             0,
             "record,offset,name,lastpos,last,online,start\r\n"
             "1,0,BINK.LOG,29,03 feb 10:30:00,0,03 feb 10:00:00\r\n",
             ""},
            {"history, JSON",
             {"--json", "KIRVO.HST"},
             0,
             "{\"record\":1,\"offset\":0,\"firsts\":1770112800,\"lasts\":1770114600,"
             "\"firsts_time\":\"2026-02-03 10:00:00\",\"lasts_time\":\"2026-02-03 10:30:00\","
             "\"uses\":1800,\"totals\":1800,\"share\":100.0}\n",
             ""},
            {"--help", {"--help", "missing"}, 0, usage, ""},
            {"--version", {"--version"}, 0, std::string(kirvo::show_records_banner), ""},
        });

    // The columns behind the graph: 10:00-10:20 and 10:20-10:40 busy in full.
    for (const char* columns : {"--columns", "--columns=1"}) {
        // The history holds a single record, so the columns of record 1 and those of the whole
        // file must be the same.
        const program_results got = show(dir, {columns, "KIRVO.HST"});
        EXPECT_EQ(got.exit_code, 0) << columns;
        EXPECT_EQ(got.err, "") << columns;
        // Columns are 20 minutes wide and counted from 0 at midnight, so 10:00 is column 600 / 20
        // = 30. The session fills its 1200 seconds and 600 of column 31. The record ends at 10:30,
        // so only 600 seconds of column 31 were observed and its share is still 100.0%. A column
        // with nothing observed shows a dash, not 0%.
        EXPECT_NE(got.out.find("    29  09:40-10:00            0            0       -\n"
                               "    30  10:00-10:20         1200         1200  100.0%\n"
                               "    31  10:20-10:40          600          600  100.0%\n"
                               "    32  10:40-11:00            0            0       -\n"),
                  std::string::npos)
            << columns << "\n"
            << got.out;
    }
}

// A file that is held by a run, as kirvop holds its files, is read all the
// same, and no run of the viewer changes a byte of it.
TEST(ShowRecords, ReadsAHeldFileAndNeverChangesIt) {
    scratch_dirs dir;
    run_kirvop(dir);
    const std::string before = read_file(dir.file("KIRVO.HST"));
    // The time of last change is kept beside the bytes, because a viewer that wrote the same bytes
    // back would pass a comparison of the contents alone.
    struct stat st_before;
    ASSERT_EQ(stat(dir.file("KIRVO.HST").c_str(), &st_before), 0);
    const int fd = open(dir.file("KIRVO.HST").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, so the viewer's own open of the same path would
    // conflict with it if it asked for a lock. LOCK_NB makes the test fail at once if the lock
    // cannot be had, where it would otherwise wait.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const char* format : {"--text", "--csv", "--json", "--columns"}) {
        const program_results got = show(dir, {format, "KIRVO.HST"});
        EXPECT_EQ(got.exit_code, 0) << format;
        EXPECT_EQ(got.err, "") << format;
    }
    // The lock has to last through all four runs above; closing the descriptor gives it up.
    close(fd);
    struct stat st_after;
    ASSERT_EQ(stat(dir.file("KIRVO.HST").c_str(), &st_after), 0);
    EXPECT_EQ(read_file(dir.file("KIRVO.HST")), before);
    EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
    // Seconds alone would miss a write made within the same second as the first stat, so the
    // nanoseconds are compared too.
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
}

TEST(ShowRecords, NotesWhereAndWhyADamagedOrForeignFileStops) {
    scratch_dirs dir;
    run_kirvop(dir);
    const std::string history = read_file(dir.file("KIRVO.HST"));
    const std::string increments = read_file(dir.file("KIRVO.INC"));
    // One whole record of 584 bytes and then 100 bytes of a second, so reading must stop at offset
    // 584, in record 2.
    write_file(dir.file("cut.hst"), history + history.substr(0, 100));
    // 8 + 576 = 584 bytes, exactly one record, so the length gives no reason to refuse it. The
    // first four bytes, zzzz, are read as firsts and the next four, aaaa, as lasts; z is the
    // larger byte, so firsts lies after lasts whatever the byte order.
    write_file(dir.file("foreign.hst"), "zzzzaaaa" + std::string(576, 'x'));
    // An increments record is 44 bytes and then its name, here BINK.LOG and a NUL: 44 + 9 = 53. Of
    // the 50 bytes added, 50 - 44 = 6 belong to the name, hence "6 of 9 bytes".
    write_file(dir.file("cut.inc"), increments + increments.substr(0, 50));
    // The length of the name, slen, is the last four of the 44 bytes, from byte 40. The first 40
    // bytes are those of a good record, so that only the -7 put in their place can be what stops
    // the reading.
    write_file(dir.file("bad.inc"),
               increments + increments.substr(0, 40) + kirvo_test::le32(-7) + "x");
    write_file(dir.file("notes.txt"), "just some text\n");
    // What the whole file shows is what the damaged copy must still show, since the copy begins
    // with the same record. Taking it from a run keeps the layout out of this test.
    const std::string history_text = show(dir, {"KIRVO.HST"}).out;
    const std::string increments_csv = show(dir, {"--csv", "KIRVO.INC"}).out;
    // The header line with its newline: all that is printed when not even the first record can be
    // read.
    const std::string history_header = history_text.substr(0, history_text.find('\n') + 1);
    // This ending belongs to runs in which the viewer chose the kind of file itself. It is absent
    // when --history or --increments is given, and also with --columns, which shows history files
    // only.
    const std::string guessed =
        "; read as history file by a guess, --history or --increments "
        "chooses\n";
    const std::string guessed_inc =
        "; read as increments file by a guess, --history or "
        "--increments chooses\n";
    const std::string piece = "a piece of 100 bytes at the end is not a whole record of 584 bytes";
    // Each row expects exit code 1 together with the records before the bad place on standard
    // output: the damage is reported, but what could be read is not held back.
    check_runs(
        dir,
        {
            {"history cut, named",
             {"--history", "cut.hst"},
             1,
             history_text,
             "show_records: cut.hst: stopped at offset 584 (record 2): " + piece + "\n"},
            {"history cut, guessed",
             {"cut.hst"},
             1,
             history_text,
             "show_records: cut.hst: stopped at offset 584 (record 2): " + piece + guessed},
            {"history cut, columns of what parsed",
             {"--columns", "cut.hst"},
             1,
             show(dir, {"--columns", "KIRVO.HST"}).out,
             "show_records: cut.hst: stopped at offset 584 (record 2): " + piece + "\n"},
            {"foreign file as history",
             {"--history", "foreign.hst"},
             1,
             history_header,
             "show_records: foreign.hst: stopped at offset 0 (record 1): firsts 2035-02-11 "
             "22:51:38 lies after lasts 2021-10-09 09:31:13: not a record of a history file\n"},
            {"text, named as history",
             {"--history", "notes.txt"},
             1,
             history_header,
             "show_records: notes.txt: stopped at offset 0 (record 1): a piece of 15 bytes at the "
             "end is not a whole record of 584 bytes\n"},
            {"increments file as history",
             {"--history", "KIRVO.INC"},
             1,
             history_header,
             "show_records: KIRVO.INC: stopped at offset 0 (record 1): a piece of 53 bytes at the "
             "end is not a whole record of 584 bytes\n"},
            {"increments cut, guessed",
             {"--csv", "cut.inc"},
             1,
             increments_csv,
             "show_records: cut.inc: stopped at offset 53 (record 2): the name is cut short by "
             "the end of the file: 6 of 9 bytes" +
                 guessed_inc},
            {"increments with a bad slen",
             {"--csv", "--increments", "bad.inc"},
             1,
             increments_csv,
             "show_records: bad.inc: stopped at offset 53 (record 2): slen -7 lies outside "
             "0..4096: not a record of an increments file\n"},
        });
}

// A file of neither kind is named as such and shows no record at all: the
// display file and the log of a run, text, and a history cut inside its first
// record. --history still shows a display file as far as it parses: not one
// record.
TEST(ShowRecords, SaysWhatAFileOfAnotherKindIsNot) {
    scratch_dirs dir;
    run_kirvop(dir);
    const std::string history = read_file(dir.file("KIRVO.HST"));
    write_file(dir.file("cut.hst"), history.substr(0, 300));
    // Longer than a record of 584 bytes, so it is not refused for its length. Nor does the order
    // of the times rule it out: firsts and lasts are both made of x and so are equal.
    write_file(dir.file("notes.txt"), std::string(2000, 'x'));
    // Only 300 of the 584 bytes of the first record are there, so with --history nothing but the
    // header reaches standard output. That makes it a ready source for the header alone.
    const std::string history_header = show(dir, {"--history", "cut.hst"}).out;
    const std::string neither =
        " is neither a history file nor an increments file: its first record is of neither "
        "kind (--history or --increments shows what parses as one)\n";
    const std::string display =
        "show_records: KIRVO.BBS is a display file, not a history or increments file: "
        "show_display shows it\n";
    // Unlike a named kind, a failed guess prints no header: out is empty in each row. The last row
    // holds two plain arguments, 3 and KIRVO.HST, but is answered with how to write the record
    // number, not with the message about two files.
    std::vector<runs> table = {
        {"display file", {"KIRVO.BBS"}, 1, "", display},
        {"display file, columns", {"--columns", "KIRVO.BBS"}, 1, "", display},
        {"display file, JSON", {"--json", "KIRVO.BBS"}, 1, "", display},
        {"a log", {"BINK.LOG"}, 1, "", "show_records: BINK.LOG" + neither},
        {"text", {"--csv", "notes.txt"}, 1, "", "show_records: notes.txt" + neither},
        {"a history cut in its first record",
         {"cut.hst"},
         1,
         "",
         "show_records: cut.hst" + neither},
        {"increments file, columns",
         {"--columns", "KIRVO.INC"},
         1,
         "",
         "show_records: KIRVO.INC is an increments file: --columns shows a history file only\n"},
        {"increments file, columns of record 1",
         {"--columns=1", "--csv", "KIRVO.INC"},
         1,
         "",
         "show_records: KIRVO.INC is an increments file: --columns shows a history file only\n"},
        {"columns with a blank",
         {"--columns", "3", "KIRVO.HST"},
         1,
         "",
         "show_records: --columns takes a record number as --columns=3, with no blank (a file "
         "named 3 is ./3)\n"},
    };
    check_runs(dir, table);

    // Read as a history file on request, the display file stops at its
    // first record: its bytes are no observed seconds.
    const program_results named = show(dir, {"--history", "KIRVO.BBS"});
    EXPECT_EQ(named.exit_code, 1);
    EXPECT_EQ(named.out, history_header);
    // Only the start and the end of the message are fixed. The column and the number between them
    // come from the bytes of the display file and are left open.
    EXPECT_TRUE(
        named.err.starts_with("show_records: KIRVO.BBS: stopped at offset 0 (record 1): "
                              "column "))
        << named.err;
    EXPECT_TRUE(
        named.err.ends_with(" that 16 logs can observe by lasts: not a record of a "
                            "history file\n"))
        << named.err;
    // A file named like a number is still shown behind ./ .
    write_file(dir.file("3"), history);
    // The ./ marks the argument as a path. A bare 3 after --columns is refused, as the table above
    // shows, because it could be meant as a record number.
    const program_results three = show(dir, {"--columns", "./3"});
    EXPECT_EQ(three.exit_code, 0) << three.err;
    // The file 3 is a byte for byte copy of KIRVO.HST, so the output must match to the last
    // character.
    EXPECT_EQ(three.out, show(dir, {"--columns", "KIRVO.HST"}).out);
}

// The "now" of each run made through show_at. The windows in the tests are worked out from it:
// --days 7 reaches back to 2026-11-06 08:00, and --days 1 to 2026-11-12 08:00.
const std::string clock_reading = "2026-11-13 08:00:00";

// Does what show does, but under the fixed clock and with extra environment variables if wanted. A
// test of --days has to use this one, or its result would change with the day it runs on.
program_results show_at(const scratch_dirs& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {SHOW_RECORDS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    kirvo_test::run_limits limits;
    limits.kill_after = 30;
    return kirvo_test::run_at(clock_reading, argv, dir.path, env, limits);
}

std::string line_of(const std::string& text, int n) {
    std::istringstream in(text);
    std::string line;
    // All the work is in the condition. Lines count from 0, so n = 2 takes three reads; then i <=
    // n fails before getline is tried again and could overwrite the line wanted.
    for (int i = 0; i <= n && std::getline(in, line); ++i) {
    }
    return line;
}

// The value of one series of metrics text, or "" when it is not there.
std::string series_value(const std::string& text, const std::string& series) {
    // The newline before and the space after make the match a whole name at the start of a line,
    // so a longer name that contains this one is not taken for it. A series on the very first line
    // would not be found, as no newline precedes it.
    const std::size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return "";
    // The 2 stands for the newline before the name and the space after it, so from is the first
    // character of the value.
    const std::size_t from = at + series.size() + 2;
    // If no newline follows, find gives npos and the count becomes huge; substr then stops at the
    // end of the text, so a value on an unfinished last line is still returned whole.
    return text.substr(from, text.find('\n', from) - from);
}

// --days counts back from the clock, as kirvop's /d does; --since from the
// start of a day. The same window gives the same report and metrics either
// way; without one, every record counts.
TEST(ShowRecords, ReportsAndMetricsOfAWindowOfTheHistory) {
    scratch_dirs dir;
    write_file(dir.file("KIRVO.HST"), three_runs());
    // The option and its value are two arguments here and joined by = in the --since run below, so
    // both spellings are covered.
    const program_results week =
        show_at(dir, {"--report", "--days", "7", "--title", "Sample board", "KIRVO.HST"});
    EXPECT_EQ(week.exit_code, 0) << week.err;
    EXPECT_EQ(week.err, "");
    EXPECT_EQ(line_of(week.out, 0), "Sample board");
    EXPECT_EQ(line_of(week.out, 1),
              "Busy share of each hour, 2026-11-10 08:00 to 2026-11-12 23:59");
    EXPECT_EQ(line_of(week.out, 2), "(2 records: the last 7 days)");
    const program_results since =
        show_at(dir, {"--report", "--since=2026-11-06", "--title=Sample board", "KIRVO.HST"});
    EXPECT_EQ(since.exit_code, 0);
    // The headings differ by design, since each names its own window. The comparison therefore
    // starts at the first blank line. The windows begin eight hours apart, at 08:00 and at 00:00
    // on 6 November, but no record lies between, so the rest must be equal.
    EXPECT_EQ(since.out.substr(since.out.find("\n\n")), week.out.substr(week.out.find("\n\n")));
    EXPECT_EQ(line_of(since.out, 2), "(2 records: since 2026-11-06)");
    // 1 November is 11 days and 22 hours back: inside 12 days, outside 11.
    EXPECT_EQ(line_of(show_at(dir, {"--report", "--days=12", "KIRVO.HST"}).out, 2),
              "(3 records: the last 12 days)");
    EXPECT_EQ(line_of(show_at(dir, {"--report", "--days=11", "KIRVO.HST"}).out, 2),
              "(2 records: the last 11 days)");
    const program_results all = show_at(dir, {"--report", "KIRVO.HST"});
    // Without --title the report falls back to this heading.
    EXPECT_EQ(line_of(all.out, 0), "SYSTEM KIRVO");
    EXPECT_EQ(line_of(all.out, 2), "(3 records: all of the history)");

    // One day back from the clock is 12 November 08:00, which leaves only the last record, from
    // 23:00 to 23:59:59. The history scope still covers all three records, so one run gives both
    // counts.
    const program_results metrics = show_at(dir, {"--metrics", "--days", "1", "KIRVO.HST"});
    EXPECT_EQ(metrics.exit_code, 0) << metrics.err;
    EXPECT_EQ(series_value(metrics.out, "kirvo_records{scope=\"history\"}"), "3");
    EXPECT_EQ(series_value(metrics.out, "kirvo_records{scope=\"window\"}"), "1");
    EXPECT_EQ(series_value(metrics.out,
                           "kirvo_busy_seconds{scope=\"history\",column=\"30\",from=\"10:00\"}"),
              "1200");
    // Column 30 has busy seconds in the history but none in the window. The series must still be
    // there with the value 0, as series_value would return an empty string for a missing one.
    EXPECT_EQ(series_value(metrics.out,
                           "kirvo_busy_seconds{scope=\"window\",column=\"30\",from=\"10:00\"}"),
              "0");
    // Column 71 starts at 23:40 and the record ends at 23:59:59, so 19 minutes and 59 seconds were
    // observed: 1199, one short of the full 1200.
    EXPECT_EQ(series_value(metrics.out,
                           "kirvo_observed_seconds{scope=\"window\",column=\"71\",from=\"23:40\"}"),
              "1199");
    EXPECT_EQ(series_value(metrics.out, "kirvo_period_first_seconds{scope=\"window\"}"),
              std::to_string(kirvo_test::secs(2026, 11, 12, 23, 0, 0)));
    EXPECT_EQ(series_value(metrics.out, "kirvo_period_last_seconds{scope=\"history\"}"),
              std::to_string(kirvo_test::secs(2026, 11, 12, 23, 59, 59)));

    // The stored file is read only.
    EXPECT_EQ(read_file(dir.file("KIRVO.HST")), three_runs());
}

TEST(ShowRecords, RefusesAReportOrMetricsItCannotMake) {
    scratch_dirs dir;
    run_kirvop(dir);
    // Three whole records, 3 * 584 = 1752 bytes, and three bytes more, so the reading stops at
    // offset 1752 in record 4.
    write_file(dir.file("cut.hst"), three_runs() + "xyz");
    // The date 2026-02-30 has the right form but is no day of the calendar, so the form alone is
    // not enough. In the last row nothing is printed although three records are whole: totals over
    // part of a history would look like totals over all of it.
    std::vector<runs> table = {
        {"a window without a report",
         {"--days", "7", "KIRVO.HST"},
         1,
         "",
         "show_records: --days, --since and --output go with --report or --metrics\n"},
        {"--output with columns",
         {"--columns", "--output", "x.prom", "KIRVO.HST"},
         1,
         "",
         "show_records: --days, --since and --output go with --report or --metrics\n"},
        {"no days",
         {"--report", "--days=0", "KIRVO.HST"},
         1,
         "",
         "show_records: --days needs a number of days from 1: 0\n"},
        {"no date",
         {"--metrics", "--since", "2026-02-30", "KIRVO.HST"},
         1,
         "",
         "show_records: --since needs a date as YYYY-MM-DD from 1970 to 2037: 2026-02-30\n"},
        {"a value missing",
         {"KIRVO.HST", "--report", "--title"},
         1,
         "",
         "show_records: a value must follow --title\n"},
        {"an increments file, guessed",
         {"--report", "KIRVO.INC"},
         1,
         "",
         "show_records: KIRVO.INC is an increments file: --report shows a history file only\n"},
        {"an increments file, named",
         {"--metrics", "--increments", "KIRVO.INC"},
         1,
         "",
         "show_records: --metrics shows a history file only\n"},
        {"a display file",
         {"--metrics", "KIRVO.BBS"},
         1,
         "",
         "show_records: KIRVO.BBS is a display file, not a history or increments file: "
         "show_display shows it\n"},
        {"a damaged history: no metrics at all",
         {"--metrics", "--output", dir.file("cut.prom"), "cut.hst"},
         1,
         "",
         "show_records: cut.hst: stopped at offset 1752 (record 4): a piece of 3 bytes at the end "
         "is not a whole record of 584 bytes\n"},
    };
    check_runs(dir, table);
    // The refusal has to come before the output file is made, or an empty or partial one would be
    // left behind.
    EXPECT_FALSE(kirvo_test::file_exists(dir.file("cut.prom")));
}

// Metrics written with --output appear whole: the old file stays until the
// new one is renamed over it. Every call on the output's folder failed in
// turn leaves the old file as it was, no new file beside it, and exit 1.
TEST(ShowRecords, ReplacesTheOutputFileWholeOrNotAtAll) {
    scratch_dirs dir;
    // This folder holds nothing but the output file, so that the faults strike only calls that
    // concern it and any leftover is easy to see. The input stays in dir and the report of the
    // faults in side, where they add neither calls nor entries.
    scratch_dirs out;
    scratch_dirs side;
    write_file(dir.file("KIRVO.HST"), three_runs());
    const std::string prom = out.file("kirvo.prom");
    // The same window under the same clock, printed to standard output, is what the file must hold
    // byte for byte.
    const std::string expected = show_at(dir, {"--metrics", "--days", "7", "KIRVO.HST"}).out;
    ASSERT_FALSE(expected.empty());
    write_file(prom, "old metrics\n");

    const std::string report = side.file("report");
    const std::vector<std::string> args = {"--metrics", "--days", "7",
                                           "--output",  prom,     "KIRVO.HST"};
    // The shim is loaded ahead of the C library and takes its orders from these variables. Errno 5
    // is EIO on Linux, which gives the "Input/output error" expected below.
    std::vector<std::string> env = {"LD_PRELOAD=" FAULT_SHIM_PATH,
                                    "KIRVO_FAULT_PATTERN=" + out.path,
                                    "KIRVO_FAULT_REPORT=" + report, "KIRVO_FAULT_ERRNO=5"};
    // Counted first: every call the run makes on the output's folder.
    std::vector<std::string> count = env;
    // Calls are numbered from 1, so 0 fails none of them: the run succeeds and its report gives
    // the number of calls to go through.
    count.push_back("KIRVO_FAULT_AT=0");
    const program_results counted = show_at(dir, args, count);
    ASSERT_EQ(counted.exit_code, 0) << counted.err;
    EXPECT_EQ(counted.out, "");
    EXPECT_EQ(read_file(prom), expected);
    const std::string tally = read_file(report);
    // Takes the number after the last "calls " in the report; 6 is the length of that word and its
    // space. stol stops at the first character that is no digit.
    const long calls = std::stol(tally.substr(tally.rfind("calls ") + 6));
    EXPECT_GE(calls, 5);  // open, write, fsync, close, rename, the folder's sync

    for (long at = 1; at <= calls; ++at) {
        // Put back before each turn, because a run that failed after the rename has left the new
        // metrics in place.
        write_file(prom, "old metrics\n");
        // The old report has to go, or a "fired" from the turn before could be taken for one of
        // this turn.
        std::filesystem::remove(report);
        std::vector<std::string> fail = env;
        fail.push_back("KIRVO_FAULT_AT=" + std::to_string(at));
        const program_results r = show_at(dir, args, fail);
        const std::string fired = read_file(report);
        if (fired.find("fired") == std::string::npos) continue;  // a call that cannot fail
        const bool renamed = read_file(prom) == expected;
        // Only the folder's sync comes after the rename.
        EXPECT_EQ(r.exit_code, 1) << at << fired;
        EXPECT_EQ(r.err, "show_records: cannot write " + prom + ": Input/output error\n") << at;
        // Once renamed, the file is already known to equal the new metrics in full. In the other
        // case it must be the old text, so a mixture or a shortened file fails either way.
        if (!renamed) {
            EXPECT_EQ(read_file(prom), "old metrics\n") << at << fired;
        }
        std::size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(out.path)) {
            ++entries;
            EXPECT_EQ(e.path().filename(), "kirvo.prom") << at << fired;
        }
        // Together with the name check in the loop this says that the output file is there and is
        // alone: the unfinished new file has been removed.
        EXPECT_EQ(entries, 1u) << at;
    }
}

// A log name of thousands of bytes is shown whole, on the line of its own
// record, in every format: the JSON lines stay one object each.
TEST(ShowRecords, ShowsALongNameWholeOnItsOwnLine) {
    scratch_dirs dir;
    const std::string name(3000, 'n');
    // With its NUL the name takes 3001 bytes, inside the limit of 4096. The second record so
    // starts at 44 + 3001 = 3045, the offset expected below. "B.LOG\0" needs its length of 6
    // given, since a string made from the bare literal would end before the NUL.
    write_file(dir.file("long.inc"),
               kirvo_test::increments_record(1, "", 0, "", name + std::string(1, '\0')) +
                   kirvo_test::increments_record(2, "", 0, "", std::string("B.LOG\0", 6)));
    const program_results json = show(dir, {"--json", "long.inc"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"record\":1,\"offset\":0,\"name\":\"" + name +
                  "\",\"lastpos\":1,\"last\":\"\",\"online\":0,\"start\":\"\"}\n"
                  "{\"record\":2,\"offset\":3045,\"name\":\"B.LOG\",\"lastpos\":2,\"last\":\"\","
                  "\"online\":0,\"start\":\"\"}\n");
    for (const char* format : {"--text", "--csv"}) {
        const program_results got = show(dir, {format, "long.inc"});
        EXPECT_EQ(got.exit_code, 0) << format;
        std::istringstream lines(got.out);
        std::vector<std::string> each;
        for (std::string line; std::getline(lines, line);) each.push_back(line);
        // A header and two records. A name broken over several lines would give more. This is an
        // ASSERT because the lines below index into each.
        ASSERT_EQ(each.size(), 3u) << format;
        EXPECT_NE(each[1].find(name), std::string::npos) << format;
        EXPECT_NE(each[2].find("B.LOG"), std::string::npos) << format;
    }
}

TEST(ShowRecords, RefusesWhatItCannotShow) {
    scratch_dirs dir;
    run_kirvop(dir);
    // Nobody writes to this FIFO, so a plain open for reading would wait for a writer. The time
    // limit set in show turns such a wait into a failure.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0777), 0);
    check_runs(dir, {
                        {"missing file",
                         {"missing.hst"},
                         1,
                         "",
                         "show_records: cannot open missing.hst: No such file or directory\n"},
                        {"a folder",
                         {"folder"},
                         1,
                         "",
                         "show_records: cannot open folder: not a regular file\n"},
                        {"a FIFO, without waiting",
                         {"fifo"},
                         1,
                         "",
                         "show_records: cannot open fifo: not a regular file\n"},
                        {"a device",
                         {"/dev/zero"},
                         1,
                         "",
                         "show_records: cannot open /dev/zero: not a regular file\n"},
                        {"no record 2",
                         {"--columns=2", "KIRVO.HST"},
                         1,
                         "",
                         "show_records: KIRVO.HST has no record 2: it holds 1\n"},
                        {"record 0",
                         {"--columns=0", "KIRVO.HST"},
                         1,
                         "",
                         "show_records: --columns= needs a record number from 1: --columns=0\n"},
                        {"record not a number",
                         {"--columns=2x", "KIRVO.HST"},
                         1,
                         "",
                         "show_records: --columns= needs a record number from 1: --columns=2x\n"},
                        {"columns of increments",
                         {"--increments", "--columns", "KIRVO.INC"},
                         1,
                         "",
                         "show_records: --columns shows a history file only\n"},
                        {"no file", {"--csv"}, 1, "", "show_records: no file named\n" + usage},
                        {"two files",
                         {"KIRVO.HST", "KIRVO.INC"},
                         1,
                         "",
                         "show_records: one file at a time\n" + usage},
                        {"unknown option",
                         {"--bogus", "KIRVO.HST"},
                         1,
                         "",
                         "show_records: unknown option --bogus\n" + usage},
                    });
    // Writes to /dev/full fail as if the disk were full. A shell is needed for the redirection,
    // and exec puts the viewer in its place, so the exit code and the error text are the viewer's
    // own.
    const program_results full = run_program(
        {"/bin/sh", "-c", "exec '" SHOW_RECORDS_PATH "' KIRVO.HST > /dev/full"}, dir.path);
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "show_records: cannot write standard output\n");
}

// A log name of 7 characters and its NUL.
std::string name_of(int n) {
    std::string name = "L";
    // Adding 100000 keeps the number at six digits for n up to 899999, so each record has the same
    // size, 44 + 8 = 52 bytes, and its offset can be worked out.
    name += std::to_string(100000 + n);
    name.push_back('\0');
    return name;
}

// Files larger than the piece the viewer reads at a time: records that
// straddle two pieces are shown whole, each exactly once.
TEST(ShowRecords, ReadsALargeFilePieceByPiece) {
    scratch_dirs dir;
    std::string history;
    for (int n = 0; n < 2000; ++n) {
        // firsts and lasts are both n + 1, so the records are in order of time and each can be
        // told by its number. The columns are used in turn, each time with 1 busy second of 2
        // observed.
        history += kirvo_test::history_record(n + 1, n + 1, {{n % 72, 1, 2}});
    }
    write_file(dir.file("big.hst"), history);
    std::string increments;
    for (int n = 0; n < 25000; ++n) {
        // Record 20165 starts at 20164 * 52 = 1048528, 48 bytes before the end of the first MiB.
        // Its 44 fixed bytes and half of its name lie before that border, the other 4 bytes after
        // it.
        increments += kirvo_test::increments_record(n, "", 0, "", name_of(n));
    }
    write_file(dir.file("big.inc"), increments);

    const program_results h = show(dir, {"--csv", "big.hst"});
    EXPECT_EQ(h.exit_code, 0) << h.err;
    std::size_t lines = 0;
    for (const char c : h.out) lines += c == '\n';
    // One header and 2000 records: a record lost or shown twice at a border would change the
    // count.
    EXPECT_EQ(lines, 2001u);
    EXPECT_TRUE(
        h.out.ends_with("\r\n2000,1167416,1970-01-01 00:33:20,1970-01-01 00:33:20,2000,"
                        "2000,1,2,50.0\r\n"))
        << h.out.substr(h.out.size() - 200);
    const program_results c = show(dir, {"--columns", "big.hst"});
    // The sum over all records: n % 72 is 71 for n = 71, 143 and so on up to 1943, which is 27
    // times, so 27 busy seconds of 54 observed.
    EXPECT_NE(c.out.find("\n    71  23:40-24:00           27           54   50.0%\n"),
              std::string::npos);

    const program_results i = show(dir, {"--csv", "big.inc"});
    EXPECT_EQ(i.exit_code, 0) << i.err;
    lines = 0;
    for (const char ch : i.out) lines += ch == '\n';
    EXPECT_EQ(lines, 25001u);
    // Record 20,165 of 52 bytes lies across the first MiB.
    EXPECT_NE(i.out.find("\r\n20165,1048528,L120164,20164,,0,\r\n20166,1048580,L120165,20165,,0,"
                         "\r\n"),
              std::string::npos);
    // The last record starts at 24999 * 52 = 1299948, so the offsets are still right after the
    // border has been crossed.
    EXPECT_TRUE(i.out.ends_with("\r\n25000,1299948,L124999,24999,,0,\r\n"));
}

}  // namespace
