/*
 * Checks the log scan from end to end: a test writes a small log into a scratch directory, scans
 * it through the shared fixture and compares busy seconds, observed seconds, printed text and the
 * record kept for the next run. Busy seconds land in uses and observed ones in totals, both split
 * into columns of 20 minutes, so 10:00 falls into column 30. The image of records stays in the
 * fixture from scan to scan while the histories start afresh, so a second scan shows just what
 * that run added. Tests of resuming need the order write, scan, rewrite, scan.
 */
#include "scan/log_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/test_streams.h"
#include "records/stamps.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace kirvo {
namespace {

using kirvo_test::write_file;

using kirvo_test::column_sum;
using kirvo_test::secs;

struct scans {
    kirvo_test::scratch_dirs dir;
    increments_files inc;  // image only: the scan never touches the file itself
    string_lists start_strings;
    string_lists end_strings;
    keyed_string_lists keyed;  // the built-in ones: plain logs count as without them
    scan_inputs s;
    std::vector<std::string> names;

    scans() {
        kirvo_test::captured_streams cap;
        build_search_strings("", start_strings, end_strings, cap.io, &keyed);
        // The last day of the year: no stamp of a test lies in the future.
        s.datep.da_year = 1993;
        s.datep.da_mon = 12;
        s.datep.da_day = 31;
    }

    std::string log(const std::string& name) { return dir.file(name); }

    struct results {
        histories h;
        std::string out;
        int failed;
        file_status status;
    };

    // One run's scan of the named logs; the image carries over to the next.
    results scan(const std::vector<std::string>& logs, bool use_inc = true) {
        // The inputs keep the c_str pointers after this call, when the argument may be gone, so
        // they have to point into the member copy.
        names = logs;
        s.logs = 0;
        for (const auto& n : names) s.logfile[s.logs++] = n.c_str();
        kirvo_test::captured_streams cap;
        results r;
        const scan_results scanned =
            scan_logs(s, start_strings, end_strings, use_inc ? &inc : nullptr, r.h, cap.io, &keyed);
        r.failed = scanned.log;
        r.status = scanned.status;
        r.out = cap.out();
        // This holds for failing scans as well: a log that cannot be opened is reported through
        // failed and status, not on the error stream.
        EXPECT_EQ(cap.err(), "");
        return r;
    }

    increments record(const std::string& name) {
        increments rec;
        EXPECT_TRUE(lookup_increments(inc, name, rec).found) << name;
        return rec;
    }
};

// The session runs from Ring at 10:00 to No Carrier at 10:30. Dialing and Waiting only widen the
// observed period, to 09:55 up to 10:40.
TEST(LogScan, OneSessionFillsUsesAndTotals) {
    scans t;
    write_file(t.log("a.log"),
               "+ 03 Feb 09:55:00 BINK Dialing\r\n"
               "+ 03 Feb 10:00:00 BINK Ring\r\n"
               "+ 03 Feb 10:30:00 BINK No Carrier\r\n"
               "+ 03 Feb 10:40:00 BINK Waiting\r\n");
    const auto r = t.scan({t.log("a.log")});
    EXPECT_EQ(r.failed, -1);
    EXPECT_EQ(r.h.uses[30], 1200);
    EXPECT_EQ(r.h.uses[31], 600);
    EXPECT_EQ(column_sum(r.h.uses), 1800);
    EXPECT_EQ(r.h.totals[29], 300);  // 09:55 to 10:00
    EXPECT_EQ(r.h.totals[30], 1200);
    EXPECT_EQ(r.h.totals[31], 1200);  // 10:20 to 10:40
    EXPECT_EQ(column_sum(r.h.totals), 2700);
    EXPECT_EQ(r.h.firsts, secs(1993, 2, 3, 9, 55, 0));
    EXPECT_EQ(r.h.lasts, secs(1993, 2, 3, 10, 40, 0));
    const increments rec = t.record(t.log("a.log"));
    // The position is where the last stamped line begins, not the end of the log: 32 + 29 + 35 =
    // 96 bytes, CR and LF counted.
    EXPECT_EQ(rec.lastpos, 32 + 29 + 35);  // behind the dialing, ring and no-carrier lines
    EXPECT_EQ(field_text(rec.last), "03 feb 10:40:00");
    EXPECT_EQ(rec.online, 0);
    EXPECT_EQ(rec.slen, static_cast<std::int32_t>(t.log("a.log").size() + 1));
    EXPECT_EQ(r.out, "Processing " + t.log("a.log") + " .\n");
}

struct session_cases {
    const char* name;
    std::string text;
    std::int64_t uses;    // seconds counted busy
    std::int64_t totals;  // seconds observed
    std::int32_t online;  // session state left in the record
    std::string last;     // stamp left in the record
};

TEST(LogScan, WhichLinesOpenAndCloseSessions) {
    // A line that is not stamped is ignored as a whole, even when it holds an end string, so the
    // day-0, digitless and dash variants leave the session open until 10:30. In the 14-character
    // case the newline is the fifteenth character and stands where the second colon is wanted, at
    // offset 14. With that colon present the line is stamped, and the newline ends up in the
    // stored stamp.
    const session_cases table[] = {
        {"second start line changes nothing",
         "+ 03 Feb 10:00:00 BINK Ring\n+ 03 Feb 10:10:00 BINK Ring\n+ 03 Feb 10:30:00 BINK No "
         "Carrier\n",
         1800, 1800, 0, "03 feb 10:30:00"},
        {"end line while none is open",
         "+ 03 Feb 10:00:00 BINK No Carrier\n+ 03 Feb 10:30:00 BINK Waiting\n", 0, 1800, 0,
         "03 feb 10:30:00"},
        {"upper-case text matches",
         "+ 03 Feb 10:00:00 BINK RING\n+ 03 Feb 10:30:00 bink no carrier\n", 1800, 1800, 0,
         "03 feb 10:30:00"},
        {"still open at the end: observed up to its start",
         "+ 03 Feb 09:00:00 BINK Waiting\n+ 03 Feb 10:00:00 BINK Ring\n+ 03 Feb 11:00:00 BINK "
         "Waiting\n",
         0, 3600, 1, "03 feb 11:00:00"},
        {"unstamped lines do not move the last stamp",
         "+ 03 Feb 10:00:00 BINK Ring\n"
         "+ 00 Feb 10:10:00 BINK No Carrier\n"  // day 0
         "+ xx Feb 10:10:00 BINK No Carrier\n"  // no digits
         "+ 03 Feb 10-10-00 BINK No Carrier\n"  // no colons
         "short\n"
         "\n"
         "+ 03 Feb 10:30:00 BINK No Carrier\n",
         1800, 1800, 0, "03 feb 10:30:00"},
        {"one line of 14 characters is not stamped", "+ 03 Feb 10:00\n", 0, 0, 0, ""},
        {"a stamp shorter than 15 characters", "  03 Feb 10:00:\n", 0, 0, 0, "03 feb 10:00:\n"},
        {"MAX lines with two blanks",
         "  03 Feb 22:00:00 MAX  Connected at 2400 baud\n  03 Feb 22:20:00 MAX  Begin, v2\n", 1200,
         1200, 0, "03 feb 22:20:00"},
        {"a session across midnight",
         "+ 02 Feb 23:50:00 BINK Ring\n+ 03 Feb 00:30:00 BINK End of WaZOO\n", 2400, 2400, 0,
         "03 feb 00:30:00"},
        {"0x1A ends the log",
         "+ 03 Feb 10:00:00 BINK Ring\n\x1a+ 03 Feb 10:30:00 BINK No Carrier\n", 0, 0, 1,
         "03 feb 10:00:00"},
        {"a stamped 600-character line is read in two pieces",
         "+ 03 Feb 10:00:00 BINK Ring " + std::string(600, 'r') +
             "\n+ 03 Feb 10:30:00 BINK No Carrier\n",
         1800, 1800, 0, "03 feb 10:30:00"},
        {"a run of NUL bytes ahead of the first line",
         std::string(1000, '\0') +
             "+ 03 Feb 10:00:00 BINK Ring\n+ 03 Feb 10:30:00 BINK No Carrier\n",
         1800, 1800, 0, "03 feb 10:30:00"},
    };
    // Each case gets its own fixture, since a record left by an earlier case would make the scan
    // resume. With a session open at the end, observation stops at its start: stamps at 09:00,
    // 10:00 (Ring) and 11:00 give 3600 observed seconds, and the hour behind the start is left to
    // the run that sees the end.
    for (const auto& c : table) {
        scans t;
        write_file(t.log("a.log"), c.text);
        const auto r = t.scan({t.log("a.log")});
        EXPECT_EQ(column_sum(r.h.uses), c.uses) << c.name;
        EXPECT_EQ(column_sum(r.h.totals), c.totals) << c.name;
        const increments rec = t.record(t.log("a.log"));
        EXPECT_EQ(rec.online, c.online) << c.name;
        EXPECT_EQ(field_text(rec.last), c.last) << c.name;
    }
}

TEST(LogScan, ALineThatEndsAndStartsReopensAtItsStamp) {
    scans t;
    // The built-in strings are emptied so that "bink" alone starts and "bink end" alone ends a
    // session. The second line of the log then matches both lists.
    t.start_strings = {};
    t.end_strings = {};
    append_strings(t.start_strings, "bink");
    append_strings(t.end_strings, "bink end");
    write_file(t.log("a.log"), "+ 03 Feb 10:00:00 BINK go\n+ 03 Feb 10:30:00 BINK end\n");
    const auto r = t.scan({t.log("a.log")});
    EXPECT_EQ(column_sum(r.h.uses), 1800);
    const increments rec = t.record(t.log("a.log"));
    // The end is taken before the start: 10:00 to 10:30 counts as 1800 seconds, then the same line
    // opens a new session at 10:30, which is still open.
    EXPECT_EQ(rec.online, 1);
    EXPECT_EQ(field_text(rec.start), "03 feb 10:30:00");
}

TEST(LogScan, SessionCarriedIntoTheNextRun) {
    scans t;
    const std::string first = "+ 03 Feb 09:00:00 BINK Waiting\r\n+ 03 Feb 10:00:00 BINK Ring\r\n";
    write_file(t.log("a.log"), first);
    const auto r1 = t.scan({t.log("a.log")});
    EXPECT_EQ(column_sum(r1.h.uses), 0);
    EXPECT_EQ(column_sum(r1.h.totals), 3600);
    EXPECT_EQ(r1.h.lasts, secs(1993, 2, 3, 10, 0, 0));

    write_file(t.log("a.log"),
               first + "+ 03 Feb 10:45:00 BINK No Carrier\r\n+ 03 Feb 11:00:00 BINK x\r\n");
    const auto r2 = t.scan({t.log("a.log")});
    EXPECT_EQ(column_sum(r2.h.uses), 2700);  // from the carried start 10:00
    EXPECT_EQ(r2.h.uses[30], 1200);
    EXPECT_EQ(r2.h.uses[32], 300);
    EXPECT_EQ(column_sum(r2.h.totals), 3600);  // observed from the carried start to 11:00
    EXPECT_EQ(r2.h.firsts, secs(1993, 2, 3, 10, 0, 0));
    EXPECT_EQ(t.record(t.log("a.log")).online, 0);

    // A third run that finds nothing new observes nothing and resumes in place.
    const std::vector<std::uint8_t> before = t.inc.image;
    const auto r3 = t.scan({t.log("a.log")});
    EXPECT_EQ(column_sum(r3.h.totals), 0);
    EXPECT_EQ(r3.h.firsts, 0);
    EXPECT_EQ(r3.h.lasts, 0);
    EXPECT_EQ(t.inc.image, before);
}

TEST(LogScan, ResumeBehindTheLineCountedLast) {
    // The line is longer than the 511 characters that scan_model.cc takes as one piece, so its
    // tail is a piece without a stamp. The second run must still go on from the stamp at its
    // front: 10:05 to 10:40 is 2100 seconds.
    const std::string long_line = "+ 03 Feb 10:05:00 BINK Remote " + std::string(600, 'z') + "\r\n";
    struct cases {
        const char* name;
        std::string run1;
        std::string run2;  // the whole log at the second run
        std::int64_t uses2;
        std::int64_t totals2;  // resumed: from the stamp of the line counted last
    } const table[] = {
        {"appended CRLF lines", "+ 03 Feb 10:00:00 BINK x\r\n+ 03 Feb 10:10:00 BINK y\r\n",
         "+ 03 Feb 10:00:00 BINK x\r\n+ 03 Feb 10:10:00 BINK y\r\n+ 03 Feb 10:20:00 BINK Ring\r\n"
         "+ 03 Feb 10:30:00 BINK No Carrier\r\n",
         600, 1200},
        {"behind a 600-character line", "+ 03 Feb 10:00:00 BINK x\r\n" + long_line,
         "+ 03 Feb 10:00:00 BINK x\r\n" + long_line + "+ 03 Feb 10:30:00 BINK Ring\r\n" +
             "+ 03 Feb 10:40:00 BINK No Carrier\r\n",
         600, 2100},
        {"log cut below lastpos: read from its start",
         "+ 03 Feb 10:00:00 BINK x\r\n+ 03 Feb 10:10:00 BINK y\r\n",
         "+ 04 Feb 10:00:00 BINK Ring\r\n", 0, 0},
        {"replaced by longer other text: read from its start",
         "+ 03 Feb 10:00:00 BINK x\r\n+ 03 Feb 10:10:00 BINK y\r\n",
         "+ 04 Feb 08:00:00 BINK Ring\r\n+ 04 Feb 08:10:00 BINK No Carrier\r\n"
         "+ 04 Feb 08:20:00 BINK z\r\n+ 04 Feb 08:30:00 BINK z\r\n",
         600, 1800},
    };
    // In the resumed cases observation goes on from the last stamp of the first run: 10:10 to
    // 10:30 gives 1200. When other text stands at the resume point, the log counts from its start:
    // 04 Feb 08:00 to 08:30 gives 1800, with nothing added for the time since 03 Feb.
    for (const auto& c : table) {
        scans t;
        write_file(t.log("a.log"), c.run1);
        t.scan({t.log("a.log")});
        write_file(t.log("a.log"), c.run2);
        const auto r = t.scan({t.log("a.log")});
        EXPECT_EQ(column_sum(r.h.uses), c.uses2) << c.name;
        EXPECT_EQ(column_sum(r.h.totals), c.totals2) << c.name;
    }
}

TEST(LogScan, CutAndGrownAgainPastTheOldResumePoint) {
    scans t;
    write_file(t.log("a.log"), "+ 03 Feb 10:00:00 BINK x\r\n+ 03 Feb 10:10:00 BINK y\r\n");
    t.scan({t.log("a.log")});
    // Rotated away, then written again past the old lastpos before the next run.
    write_file(t.log("a.log"),
               "+ 05 Feb 10:00:00 BINK Ring\r\n+ 05 Feb 10:20:00 BINK No Carrier\r\n"
               "+ 05 Feb 10:40:00 BINK x\r\n");
    // The old resume point, offset 26, now lies inside the first line, which is 29 bytes long.
    // Going on from there would miss the Ring at 10:00 and count no busy seconds, so 1200 shows
    // that the log was read from its start.
    const auto r = t.scan({t.log("a.log")});
    EXPECT_EQ(column_sum(r.h.uses), 1200);
    EXPECT_EQ(column_sum(r.h.totals), 2400);
}

TEST(LogScan, CarriedSessionSurvivesAReadFromTheStart) {
    scans t;
    write_file(t.log("a.log"), "+ 03 Feb 09:00:00 BINK x\r\n+ 03 Feb 10:00:00 BINK Ring\r\n");
    t.scan({t.log("a.log")});
    write_file(t.log("a.log"), "+ 03 Feb 10:30:00 BINK No Carrier\r\n");  // shorter: cut
    const auto r = t.scan({t.log("a.log")});
    // Reading from the start does not discard the open session: the carried start of 10:00 pairs
    // with the No Carrier at 10:30, which gives 1800 seconds.
    EXPECT_EQ(column_sum(r.h.uses), 1800);
    EXPECT_EQ(column_sum(r.h.totals), 1800);
}

TEST(LogScan, CopyTruncateRotationLeavesANulHole) {
    scans t;
    const std::string head = "+ 03 Feb 09:00:00 BINK x\r\n+ 03 Feb 09:10:00 BINK y\r\n";
    write_file(t.log("a.log"), head);
    t.scan({t.log("a.log")});
    // The writer goes on at its old offset after the file was emptied.
    write_file(t.log("a.log"),
               std::string(head.size(), '\0') +
                   "+ 03 Feb 10:00:00 BINK Ring\r\n+ 03 Feb 10:30:00 BINK No Carrier\r\n");
    const auto r = t.scan({t.log("a.log")});
    EXPECT_EQ(column_sum(r.h.uses), 1800);
    // These are the seconds from 10:00 to 10:30. Observation resumed from the old last stamp,
    // 09:10, would have given 4800.
    EXPECT_EQ(column_sum(r.h.totals), 1800);
}

TEST(LogScan, RecordsAreKeyedByNameIgnoringCase) {
    scans t;
    ASSERT_EQ(0, std::system(("mkdir -p " + t.dir.file("sub")).c_str()));
    write_file(t.log("a.log"), "+ 03 Feb 10:00:00 BINK x\n");
    write_file(t.log("sub/a.log"), "+ 03 Feb 10:00:00 BINK x\n");
    const std::string lower = t.log("a.log");
    std::string upper = lower;
    upper.replace(upper.size() - 5, 5, "A.LOG");
    write_file(upper, "+ 03 Feb 10:00:00 BINK x\n");
    t.scan({lower});
    const std::size_t one = t.inc.image.size();
    t.scan({upper});
    EXPECT_EQ(t.inc.image.size(), one);  // the same record
    t.scan({t.log("sub/a.log")});
    EXPECT_EQ(t.inc.image.size(), 2 * one + 4);  // a new one: "sub/" is part of the key
}

TEST(LogScan, TwoLogsOverTheSameHoursBothCount) {
    scans t;
    write_file(t.log("a.log"), "+ 03 Feb 10:00:00 BINK Ring\n+ 03 Feb 10:20:00 BINK No Carrier\n");
    write_file(t.log("b.log"),
               "  03 Feb 10:00:00 MAX  Connected at 9600\n  03 Feb 10:20:00 MAX  Begin,\n");
    const auto r = t.scan({t.log("a.log"), t.log("b.log")});
    // Each log adds its own 1200 seconds, so a column can hold more than the 1200 that its 20
    // minutes last.
    EXPECT_EQ(r.h.uses[30], 2400);
    EXPECT_EQ(r.h.totals[30], 2400);
    increments_records first;
    ASSERT_TRUE(read_increments_record(t.inc.image.data(), t.inc.image.size(), first));
    EXPECT_EQ(first.name, t.log("a.log"));  // records appended in the order named
}

TEST(LogScan, MissingSecondLogStopsTheScan) {
    scans t;
    write_file(t.log("a.log"), "+ 03 Feb 10:00:00 BINK x\n");
    const auto r = t.scan({t.log("a.log"), t.log("missing.log"), t.log("a.log")});
    // The index is that of the missing log. What the first log gave stays: its record is stored,
    // with position 0 because its only stamped line begins the file. The output stops after the
    // first name, so the failing log prints no line of its own and the third name is not reached.
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.status, file_status::cannot_open);
    EXPECT_EQ(r.out, "Processing " + t.log("a.log") + " \n");
    EXPECT_EQ(t.record(t.log("a.log")).lastpos, 0);
}

TEST(LogScan, NewYearAndLeapDays) {
    struct cases {
        const char* name;
        std::int32_t year;
        std::string text;
        std::int64_t uses;
    } const table[] = {
        {"December lines read on 1 January", 1994,
         "+ 31 Dec 23:50:00 BINK Ring\n+ 01 Jan 00:20:00 BINK No Carrier\n", 1800},
        {"29 Feb in a year that is not a leap year", 1993,
         "+ 28 Feb 23:50:00 BINK Ring\n+ 29 Feb 00:10:00 BINK No Carrier\n", 1200},
        {"29 Feb in a leap year", 1996,
         "+ 28 Feb 23:50:00 BINK Ring\n+ 29 Feb 00:10:00 BINK No Carrier\n", 1200},
    };
    for (const auto& c : table) {
        scans t;
        t.s.datep.da_year = c.year;
        write_file(t.log("a.log"), c.text);
        const auto r = t.scan({t.log("a.log")});
        // Log stamps carry no year. December followed by January must count as 30 minutes and not
        // as a jump back, and 29 Feb must lie directly behind 28 Feb in 1993 just as in 1996:
        // 23:50 to 00:10 is 1200 seconds.
        EXPECT_EQ(column_sum(r.h.uses), c.uses) << c.name;
        EXPECT_EQ(column_sum(r.h.totals), c.uses) << c.name;
    }
}

TEST(LogScan, CutOffClipsSessionsAndPeriods) {
    scans t;
    // The cut-off lies inside the second session: 09:00 to 09:30 counts nothing, and 10:00 to
    // 10:30 counts from 10:10 on, 1200 seconds.
    t.s.ages = secs(1993, 2, 3, 10, 10, 0);
    write_file(t.log("a.log"),
               "+ 03 Feb 09:00:00 BINK Ring\n+ 03 Feb 09:30:00 BINK No Carrier\n"
               "+ 03 Feb 10:00:00 BINK Ring\n+ 03 Feb 10:30:00 BINK No Carrier\n");
    t.s.volume = -1;
    const auto r = t.scan({t.log("a.log")});
    EXPECT_EQ(column_sum(r.h.uses), 1200);
    EXPECT_EQ(r.h.firsts, t.s.ages);
    EXPECT_NE(r.out.find("no carrier\n---------------------->elapsed: 0 seconds\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("elapsed: 1200 seconds\n"), std::string::npos);

    scans old;
    old.s.ages = secs(1993, 3, 1, 0, 0, 0);
    write_file(old.log("a.log"), "+ 03 Feb 09:00:00 BINK x\n");
    const auto o = old.scan({old.log("a.log")});
    EXPECT_EQ(column_sum(o.h.totals), 0);
    EXPECT_EQ(o.h.firsts, 0);
    EXPECT_EQ(o.h.lasts, 0);
}

TEST(LogScan, ProgressAtEachLevel) {
    // Seven sessions close in this log and the last Ring leaves an eighth open. The first lasts
    // from 09:00 to 10:10, 4200 seconds, and the next six last 30 seconds each.
    std::string text = "+ 03 Feb 09:00:00 BINK Ring\r\n";
    for (int i = 0; i < 7; ++i) {
        const std::string mm = std::to_string(10 + i);
        text +=
            "+ 03 Feb 10:" + mm + ":00 BINK No Carrier\r\n+ 03 Feb 10:" + mm + ":30 BINK Ring\r\n";
    }
    struct cases {
        std::int32_t volume;
        std::string expected;  // behind "Processing <name> "
    } table[] = {
        {0, "\n"},
        {1, ".......\n"},
        {3, "...\n"},
        {-1, ""},
    };
    std::string verbose = "+ 03 feb 09:00:00 bink ring\n";
    std::int32_t elapsed = 4200;
    for (int i = 0; i < 7; ++i) {
        const std::string mm = std::to_string(10 + i);
        verbose += "+ 03 feb 10:" + mm + ":00 bink no carrier\n---------------------->elapsed: " +
                   std::to_string(elapsed) + " seconds\n+ 03 feb 10:" + mm + ":30 bink ring\n";
        elapsed = 30;
    }
    // The total is the observed time from 09:00 to 10:16:30, the start of the open session. The
    // busy seconds would add up to 4200 + 6 * 30 = 4380.
    verbose += "\n======================>total: 4590 seconds\n";
    table[3].expected = verbose;
    for (const auto& c : table) {
        scans t;
        t.s.volume = c.volume;
        write_file(t.log("a.log"), text);
        const auto r = t.scan({t.log("a.log")});
        EXPECT_EQ(r.out, "Processing " + t.log("a.log") + " " + c.expected) << c.volume;
    }
    scans quiet;
    quiet.s.volume = -1;
    write_file(quiet.log("a.log"), "no stamps here\n");
    EXPECT_EQ(quiet.scan({quiet.log("a.log")}).out,
              "Processing " + quiet.log("a.log") + " \n======================>total: 0 seconds\n");
}

TEST(LogScan, WithoutIncrementsEveryRunReadsFromTheStart) {
    scans t;
    write_file(t.log("a.log"),
               "+ 03 Feb 10:00:00 BINK Ring\n+ 03 Feb 10:30:00 BINK No Carrier\n"
               "+ 03 Feb 11:00:00 BINK Ring\n");
    // Without a record both runs count the same: 1800 busy seconds, and 3600 observed from 10:00
    // to the start of the open session at 11:00. A resumed second run would count less.
    for (int run = 0; run < 2; ++run) {
        const auto r = t.scan({t.log("a.log")}, false);
        EXPECT_EQ(column_sum(r.h.uses), 1800);
        EXPECT_EQ(column_sum(r.h.totals), 3600);
    }
    EXPECT_TRUE(t.inc.image.empty());
}

TEST(LogScan, DamagedTailIsReplacedByTheNewRecord) {
    scans t;
    write_file(t.log("a.log"), "+ 03 Feb 10:00:00 BINK x\n");
    write_file(t.log("b.log"), "+ 03 Feb 10:00:00 BINK x\n");
    t.scan({t.log("a.log")});
    const std::size_t whole = t.inc.image.size();
    const std::uint8_t tail[] = {1, 2, 3, 4, 5, 6, 7};
    t.inc.image.insert(t.inc.image.end(), tail, tail + sizeof tail);
    t.scan({t.log("b.log")});
    // The names a.log and b.log are equally long, so two whole records take exactly twice the
    // bytes of one. Had the seven bytes stayed, the size would be 2 * whole + 7.
    EXPECT_EQ(t.inc.image.size(), 2 * whole);  // the tail is gone
    t.record(t.log("b.log"));
}

// Sessions of keys open at a log's end are carried as a number; the next
// run closes one at each end line of a key it does not know.
TEST(LogScan, KeyedSessionsAreCarriedToTheNextRunAsANumber) {
    scans t;
    const std::string first =
        "+ 24 Mar 08:00:00 [1] incoming session with a\n"
        "+ 24 Mar 08:05:00 [2] incoming session with b\n"
        "+ 24 Mar 08:06:00 [3] incoming session with c\n"
        "+ 24 Mar 08:10:00 [1] done (from 2:1/1, OK)\n";
    write_file(t.log("binkd.log"), first);
    const auto one = t.scan({t.log("binkd.log")});
    EXPECT_EQ(column_sum(one.h.uses), 0);
    // Keys 2 and 3 are open at the end of the log. The start stays at 08:00 although session [1]
    // is done, because the stretch has not been idle since.
    EXPECT_EQ(t.record(t.log("binkd.log")).online, 2);
    EXPECT_STREQ(t.record(t.log("binkd.log")).start, "24 mar 08:00:00");

    write_file(t.log("binkd.log"), first +
                                       "+ 24 Mar 08:20:00 [4] incoming session with d\n"
                                       "+ 24 Mar 08:30:00 [2] done (from 2:1/2, OK)\n"
                                       "+ 24 Mar 08:35:00 [3] done (from 2:1/3, OK)\n"
                                       "+ 24 Mar 08:40:00 [4] done (from 2:1/4, OK)\n");
    const auto two = t.scan({t.log("binkd.log")});
    // Key 4 starts within this run, keys 2 and 3 did not, so their end lines bring the carried
    // number from 2 down to 0. The stretch goes on until key 4 ends at 08:40.
    EXPECT_EQ(column_sum(two.h.uses), 2400);  // 08:00 to 08:40, one busy stretch
    EXPECT_EQ(t.record(t.log("binkd.log")).online, 0);
}

// Runs every hour move the stored last stamp on each time; a carried
// session whose end line was lost still closes once a keyed line lies 12
// hours after the start of its busy stretch, at the stamp stored with it.
TEST(LogScan, CarriedSessionWithALostEndClosesAlsoWhenRunsComeHourly) {
    scans t;
    std::string text = "+ 24 Mar 08:00:00 [1] incoming session with a\n";
    write_file(t.log("binkd.log"), text);
    t.scan({t.log("binkd.log")});
    std::int64_t uses = 0;
    // The stamps lie one hour apart, so the stored last stamp never gets 12 hours old. From
    // 08:00:00 to 19:59:59 is 43199 seconds, one short of 12 hours, so the session is still open
    // after the last run of this loop.
    for (int hour = 9; hour <= 19; ++hour) {
        char line[64];
        std::snprintf(line, sizeof line, "+ 24 Mar %02d:59:59 [7] servmgr idle\n", hour);
        text += line;
        write_file(t.log("binkd.log"), text);
        uses += column_sum(t.scan({t.log("binkd.log")}).h.uses);
        EXPECT_EQ(t.record(t.log("binkd.log")).online, 1) << hour;
    }
    EXPECT_EQ(uses, 0);
    // At 20:00:00 exactly 43200 seconds have passed since the start, which is enough to close the
    // session. It ends at the stamp the run before stored, 19:59:59, and not at the stamp of this
    // line.
    text += "+ 24 Mar 20:00:00 [7] servmgr idle\n";
    write_file(t.log("binkd.log"), text);
    const auto last = t.scan({t.log("binkd.log")});
    EXPECT_EQ(column_sum(last.h.uses), 43199);  // 08:00:00 to 19:59:59
    EXPECT_EQ(t.record(t.log("binkd.log")).online, 0);
}

// A busy stretch of overlapping keyed sessions shows as one start line and
// one elapsed line at /v, one dot at /v1; a restart prints the line that
// closed the stretch, with the seconds to the stamped line before it.
TEST(LogScan, KeyedBusyStretchesAtEachLevel) {
    // The stamp starts at offset 2, so lines beginning with "+", "-" or a blank count alike. The
    // line at 09:01 opens and closes nothing, yet its stamp becomes the end of session [3] once
    // the restart at 09:30 comes: 60 seconds, not 1800.
    const std::string text =
        "+ 24 Mar 08:00:00 [1] incoming session with a\n"
        "+ 24 Mar 08:05:00 [2] outgoing session with b\n"
        "+ 24 Mar 08:10:00 [1] done (from 2:1/1, OK)\n"
        "+ 24 Mar 08:20:00 [2] done (to 2:1/2, OK)\n"
        "+ 24 Mar 09:00:00 [3] incoming session with c\n"
        "- 24 Mar 09:01:00 [3] SYS Board\n"
        "  24 Mar 09:30:00 [9] BEGIN, binkd/1.1a\n";
    // The line at 08:05 opens a session inside a busy stretch and the one at 08:10 leaves [2]
    // open, so neither is printed. The total is the observed time from 08:00 to 09:30, 5400
    // seconds.
    const std::string verbose =
        "+ 24 mar 08:00:00 [1] incoming session with a\n"
        "+ 24 mar 08:20:00 [2] done (to 2:1/2, ok)\n"
        "---------------------->elapsed: 1200 seconds\n"
        "+ 24 mar 09:00:00 [3] incoming session with c\n"
        "  24 mar 09:30:00 [9] begin, binkd/1.1a\n"
        "---------------------->elapsed: 60 seconds\n"
        "\n======================>total: 5400 seconds\n";
    const struct {
        std::int32_t volume;
        std::string expected;
    } table[] = {{1, "..\n"}, {-1, verbose}};
    for (const auto& c : table) {
        scans t;
        t.s.volume = c.volume;
        write_file(t.log("binkd.log"), text);
        const auto r = t.scan({t.log("binkd.log")});
        EXPECT_EQ(r.out, "Processing " + t.log("binkd.log") + " " + c.expected) << c.volume;
    }
}

}  // namespace
}  // namespace kirvo
