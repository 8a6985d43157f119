/*
 * Checks what the record view puts out, and the state it leaves behind, by running small files
 * built in memory through it. The view tests pass an image through view_header, view_records and
 * finish_view, in that order, by way of view_image, and compare the text, offset, record count and
 * reason for a stop. The other tests call the file guess, the history check and the CSV and JSON
 * escapers directly. Each test builds its own image and state, so one can be changed without
 * disturbing another. Output is compared byte for byte, so a changed column width, key or message
 * fails here.
 */
#include "view/record_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/view_fixtures.h"

namespace kirvo {
namespace {

using kirvo_test::history_record;
using kirvo_test::increments_record;
using kirvo_test::le32;
using kirvo_test::secs;

// What one run over an image gave. The final `v` is kept beside the text because a stop adds no
// line to `out`: where and why the view stopped can be read only from `v`.
struct view_results {
    std::string out;  // header, lines and closing lines
    bool finished = false;
    views v;
};

// The whole image as one piece that reaches the end of the file.
view_results view_image(const std::string& image, const view_options& options) {
    view_results r;
    r.v.options = options;
    r.out = view_header(options);
    // With at_end true, leftover bytes too few for a record count as damage. With false they would
    // simply be left for a next piece, and the tests of cut files would see no stop.
    const std::size_t taken = view_records(r.v, image, true, r.out);
    // A view starts at offset 0 and gets one piece here, so the bytes taken and the final offset
    // must agree, also after a stop, when both point at the start of the record that did not
    // parse.
    EXPECT_EQ(static_cast<std::int64_t>(taken), r.v.offset);
    r.finished = finish_view(r.v, r.out);
    return r;
}

// The fields not set here keep their defaults, so the result asks for one line per record until a
// test sets `columns`.
view_options with(record_kinds kind, view_formats format) {
    view_options o;
    o.kind = kind;
    o.format = format;
    return o;
}

// Two records: 1,800 busy of 3,600 observed seconds over two columns, then
// an empty record.
std::string two_histories() {
    // The hour from 10:00 touches three columns of 20 minutes: 30 (10:00), 31 (10:20) and 32
    // (10:40). Each triple is column, busy, observed, so column 32 was observed but never busy and
    // adds only to the total.
    const std::int32_t first = secs(2026, 2, 3, 10, 0, 0);
    return history_record(first, first + 3600, {{30, 1200, 1200}, {31, 600, 1200}, {32, 0, 1200}}) +
           history_record(0, 0, {});
}

TEST(ViewRecords, ListsHistoryRecordsInEachFormat) {
    const std::string image = two_histories();
    // The uses and totals of a line are sums over the record's columns: 1200 + 600 + 0 = 1800 busy
    // of 3 * 1200 = 3600 observed, a share of 50.0%. The empty record has nothing to divide by and
    // shows a dash.
    EXPECT_EQ(view_image(image, with(record_kinds::history, view_formats::text)).out,
              "record     offset  firsts               lasts                        uses"
              "       totals   share\n"
              "     1          0  2026-02-03 10:00:00  2026-02-03 11:00:00         1800"
              "         3600   50.0%\n"
              "     2        584  -                    -                              0"
              "            0       -\n");
    // For the empty record the time and share fields are left empty while the seconds fields still
    // say 0, so each row keeps its nine fields.
    EXPECT_EQ(view_image(image, with(record_kinds::history, view_formats::csv)).out,
              "record,offset,firsts,lasts,firsts_secs,lasts_secs,uses,totals,share\r\n"
              "1,0,2026-02-03 10:00:00,2026-02-03 11:00:00,1770112800,1770116400,1800,3600,50.0\r\n"
              "2,584,,,0,0,0,0,\r\n");
    // JSON says null where the text has a dash: a share of null means nothing was observed, which
    // a script can tell from a share of 0.
    EXPECT_EQ(view_image(image, with(record_kinds::history, view_formats::json)).out,
              "{\"record\":1,\"offset\":0,\"firsts\":1770112800,\"lasts\":1770116400,"
              "\"firsts_time\":\"2026-02-03 10:00:00\",\"lasts_time\":\"2026-02-03 11:00:00\","
              "\"uses\":1800,\"totals\":3600,\"share\":50.0}\n"
              "{\"record\":2,\"offset\":584,\"firsts\":0,\"lasts\":0,\"firsts_time\":null,"
              "\"lasts_time\":null,\"uses\":0,\"totals\":0,\"share\":null}\n");
}

TEST(ViewRecords, ShowsTheColumnsOfTheSumOrOfOneRecord) {
    const std::int32_t t = secs(2026, 2, 3, 0, 0, 0);
    // Both records use column 0, so the sum (300 of 2400) differs from either record alone. Column
    // 71 is set in the first record only, which shows below whether record 2 is read by itself.
    const std::string image = history_record(t, t + 1, {{0, 100, 1200}, {71, 5, 10}}) +
                              history_record(t, t + 2, {{0, 200, 1200}});
    view_options sum = with(record_kinds::history, view_formats::text);
    sum.columns = true;
    const view_results all = view_image(image, sum);
    ASSERT_TRUE(all.finished);
    const std::string header = "column  time                busy     observed   share\n";
    // Column 0 adds up to 100 + 200 busy of 1200 + 1200 observed, which is 12.5%. Column 1 was
    // never observed, so it gets a dash and not 0.0%.
    EXPECT_TRUE(all.out.starts_with(header +
                                    "     0  00:00-00:20          300         2400   12.5%\n"
                                    "     1  00:20-00:40            0            0       -\n"))
        << all.out;
    EXPECT_TRUE(all.out.ends_with("    71  23:40-24:00            5           10   50.0%\n"));
    // Each text line is 54 bytes with its LF, so this one size check covers the number of lines
    // and the width of the 69 lines that are not compared above.
    EXPECT_EQ(all.out.size(), header.size() + 72 * 54);

    view_options second = sum;
    second.record = 2;
    second.format = view_formats::csv;
    const view_results one = view_image(image, second);
    ASSERT_TRUE(one.finished);
    // Record 2 alone has 200 busy of 1200 observed, 16.67%, which rounds to 16.7. Numbers from the
    // first record would mean that the choice of record was ignored.
    EXPECT_TRUE(
        one.out.starts_with("column,from,to,busy,observed,share\r\n"
                            "0,00:00,00:20,200,1200,16.7\r\n"
                            "1,00:20,00:40,0,0,\r\n"))
        << one.out;
    EXPECT_TRUE(one.out.ends_with("71,23:40,24:00,0,0,\r\n"));

    second.format = view_formats::json;
    EXPECT_TRUE(view_image(image, second)
                    .out.starts_with("{\"column\":0,\"from\":\"00:00\",\"to\":\"00:20\","
                                     "\"busy\":200,\"observed\":1200,\"share\":16.7}\n"
                                     "{\"column\":1,\"from\":\"00:20\",\"to\":\"00:40\","
                                     "\"busy\":0,\"observed\":0,\"share\":null}\n"));

    // The image holds two records, so record 3 does not exist. The format is still JSON from the
    // step above, which has no header line, so an empty `out` proves that finish_view appended
    // nothing.
    second.record = 3;
    const view_results missing = view_image(image, second);
    EXPECT_FALSE(missing.finished);
    EXPECT_EQ(missing.out, "");
}

// The sums wrap at 32 bits exactly as kirvop adds them for its graph.
TEST(ViewRecords, SumsColumnsAsTheGraphDoes) {
    // Five records of 2038, each near the most a record can observe in a
    // column: 2,250,000,000 seconds, which wraps to -2,044,967,296.
    const std::int32_t lasts = secs(2038, 1, 1, 0, 0, 0);
    std::string image;
    for (int n = 0; n < 5; ++n) {
        // 450,000,000 has to stay below what one record may hold in a column, or the view would
        // stop at the first record. For 2038-01-01, day 24,837, that limit is 16 * 1200 * 24,839 =
        // 476,908,800.
        image += history_record(lasts - 60, lasts, {{5, 450000000, 450000000}});
    }
    view_options o = with(record_kinds::history, view_formats::csv);
    o.columns = true;
    const view_results r = view_image(image, o);
    EXPECT_FALSE(r.v.stopped) << r.v.why;
    // The wrapped value is 2,250,000,000 - 4,294,967,296. Busy and observed wrap alike, so their
    // share stays 100.0. The leading line end in the pattern makes the 5 a whole column number and
    // not the tail of 15 or 25.
    EXPECT_NE(r.out.find("\r\n5,01:40,02:00,-2044967296,-2044967296,100.0\r\n"), std::string::npos);
}

TEST(ViewRecords, ListsIncrementsRecordsInEachFormat) {
    // The second name is made to need escaping in each format: quotes, a comma, a backslash and an
    // LF. Its 15 bytes end in two NULs, the written one and the literal's own, and neither is
    // shown.
    const std::string image =
        increments_record(33, "03 feb 10:30:00", 0, "03 feb 10:00:00",
                          std::string("BINK.LOG\0", 9)) +
        increments_record(-1, "", 1, "04 feb 23:59:00", std::string("my \"log\", \\x\n\0", 15));
    // The second record starts at 53, after a 44-byte header and the 9 bytes of the first name. A
    // lastpos of -1 is shown unsigned, as 4294967295. Text output doubles a backslash, so a name
    // that really holds \x cannot be taken for the escape \x0A.
    EXPECT_EQ(view_image(image, with(record_kinds::increments, view_formats::text)).out,
              "record     offset    lastpos  last             open  start            name\n"
              "     1          0         33  03 feb 10:30:00  no    03 feb 10:00:00  BINK.LOG\n"
              "     2         53 4294967295  -                yes   04 feb 23:59:00  "
              "my \"log\", \\\\x\\x0A\n");
    // CSV keeps the LF of the name as it is inside the quotes, so this record spans two physical
    // lines. Counting LFs gives the number of records only for names without one.
    EXPECT_EQ(view_image(image, with(record_kinds::increments, view_formats::csv)).out,
              "record,offset,name,lastpos,last,online,start\r\n"
              "1,0,BINK.LOG,33,03 feb 10:30:00,0,03 feb 10:00:00\r\n"
              "2,53,\"my \"\"log\"\", \\x\n\",4294967295,,1,04 feb 23:59:00\r\n");
    EXPECT_EQ(view_image(image, with(record_kinds::increments, view_formats::json)).out,
              "{\"record\":1,\"offset\":0,\"name\":\"BINK.LOG\",\"lastpos\":33,"
              "\"last\":\"03 feb 10:30:00\",\"online\":0,\"start\":\"03 feb 10:00:00\"}\n"
              "{\"record\":2,\"offset\":53,\"name\":\"my \\\"log\\\", \\\\x\\u000A\","
              "\"lastpos\":4294967295,\"last\":\"\",\"online\":1,\"start\":\"04 feb 23:59:00\"}\n");
}

// Where and why a damaged or foreign file stops the view, and that what came
// before it was shown.
TEST(ViewRecords, StopsAtTheFirstRecordThatDoesNotParse) {
    const std::string good_history = two_histories().substr(0, 584);
    const std::string bink = increments_record(33, "03 feb 10:30:00", 0, "", std::string("B\0", 2));
    const std::int32_t t = secs(2026, 2, 3, 10, 0, 0);
    struct cases {
        const char* name;
        record_kinds kind;
        std::string image;
        std::int64_t records;  // shown before the stop
        std::int64_t offset;   // of the stop
        std::string why;
    };
    // Each image breaks one rule, and the reason is compared word for word. An increments header
    // has slen in its last four bytes, 40 to 43, so the rows replace it by keeping 40 bytes and
    // appending a new one. The row with slen 4097 has no name bytes at all, yet the range is
    // reported and not a cut name: the range is checked first.
    const cases table[] = {
        {"history: one byte", record_kinds::history, "x", 0, 0,
         "a piece of 1 bytes at the end is not a whole record of 584 bytes"},
        {"history: a record and a piece", record_kinds::history, good_history + "abc", 1, 584,
         "a piece of 3 bytes at the end is not a whole record of 584 bytes"},
        {"history: 583 bytes", record_kinds::history, good_history.substr(0, 583), 0, 0,
         "a piece of 583 bytes at the end is not a whole record of 584 bytes"},
        {"history: firsts after lasts", record_kinds::history,
         good_history + history_record(t + 1, t, {}), 1, 584,
         "firsts 2026-02-03 10:00:01 lies after lasts 2026-02-03 10:00:00: not a record of a "
         "history file"},
        {"increments: header cut", record_kinds::increments, bink + bink.substr(0, 43), 1, 46,
         "the header is cut short by the end of the file: 43 of 44 bytes"},
        {"increments: name cut", record_kinds::increments, bink + bink.substr(0, 45), 1, 46,
         "the name is cut short by the end of the file: 1 of 2 bytes"},
        {"increments: slen negative", record_kinds::increments,
         bink + bink.substr(0, 40) + le32(-1) + "zz", 1, 46,
         "slen -1 lies outside 0..4096: not a record of an increments file"},
        {"increments: slen huge", record_kinds::increments, bink.substr(0, 40) + le32(4097), 0, 0,
         "slen 4097 lies outside 0..4096: not a record of an increments file"},
    };
    for (const cases& c : table) {
        const view_results r = view_image(c.image, with(c.kind, view_formats::csv));
        EXPECT_TRUE(r.v.stopped) << c.name;
        EXPECT_EQ(r.v.records, c.records) << c.name;
        // The offset is that of the bad record's first byte, not of the byte where reading failed:
        // 46 for the name cut at byte 91.
        EXPECT_EQ(r.v.offset, c.offset) << c.name;
        EXPECT_EQ(r.v.why, c.why) << c.name;
        // The header and one line per record shown.
        std::int64_t lines = 0;
        for (const char ch : r.out) lines += ch == '\n';
        EXPECT_EQ(lines, 1 + c.records) << c.name;
    }

    // Whole files, and an slen of 0 or 4096, are no damage.
    for (const std::string& image : {std::string(), good_history, good_history + good_history}) {
        EXPECT_FALSE(view_image(image, with(record_kinds::history, view_formats::text)).v.stopped);
    }
    // The third image is a bare header with an slen of 0, a whole record of 44 bytes with an empty
    // name. The last one has the longest name allowed, with no NUL at its end.
    for (const std::string& image : {std::string(), bink, bink.substr(0, 40) + le32(0),
                                     bink.substr(0, 40) + le32(4096) + std::string(4096, 'n')}) {
        EXPECT_FALSE(
            view_image(image, with(record_kinds::increments, view_formats::text)).v.stopped);
    }
}

// Each file cut at every length: the view shows the whole records before the
// cut and stops exactly where the cut record begins; a cut on a record
// boundary is a whole file.
TEST(ViewRecords, ShowsEveryCutFileUpToItsLastWholeRecord) {
    const std::string bink = increments_record(33, "03 feb 10:30:00", 1, "03 feb 10:00:00",
                                               std::string("BINK.LOG\0", 9));
    const std::string max = increments_record(7, "", 0, "", std::string("MAX.LOG\0", 8));
    struct files {
        record_kinds kind;
        std::string image;
        // The ends are spelled out and not taken from the view, so that the expected cuts do not
        // depend on the code under test.
        std::size_t ends[2];  // where its two records end
    };
    const files table[] = {
        {record_kinds::history, two_histories(), {584, 1168}},
        {record_kinds::increments, bink + max, {bink.size(), bink.size() + max.size()}},
    };
    for (const files& f : table) {
        for (std::size_t cut = 0; cut <= f.image.size(); ++cut) {
            const view_results r =
                view_image(f.image.substr(0, cut), with(f.kind, view_formats::json));
            // Each comparison adds 1 once the cut has reached that end. For the increments file
            // the ends are 53 and 105: a cut at 60 gives one whole record, a boundary of 53 and a
            // stop.
            const std::int64_t whole = (cut >= f.ends[0]) + (cut >= f.ends[1]);
            const std::size_t boundary = whole == 0 ? 0 : f.ends[whole - 1];
            EXPECT_EQ(r.v.records, whole) << cut;
            EXPECT_EQ(r.v.offset, static_cast<std::int64_t>(boundary)) << cut;
            // A cut at 0 is an empty file, and a cut on either end is a whole one. At any other
            // length the leftover bytes must stop the view.
            EXPECT_EQ(r.v.stopped, cut != boundary) << cut;
            // JSON lines have no header and these names hold no LF, so the number of LFs is the
            // number of records shown.
            EXPECT_EQ(static_cast<std::int64_t>(std::count(r.out.begin(), r.out.end(), '\n')),
                      whole)
                << cut;
        }
    }
}

// A piece that does not reach the end of the file ends at a whole record:
// what is left waits for the next piece.
TEST(ViewRecords, LeavesARecordCutByTheEndOfAPieceForTheNext) {
    const std::string image = two_histories();
    views v;
    v.options = with(record_kinds::history, view_formats::csv);
    std::string out;
    // Of the 1000 bytes, 584 are taken and 416 stay. The caller has to offer those again at the
    // front of its next piece, as the call below does by starting at 584.
    EXPECT_EQ(view_records(v, std::string_view(image).substr(0, 1000), false, out), 584u);
    EXPECT_FALSE(v.stopped);
    EXPECT_EQ(view_records(v, std::string_view(image).substr(584), true, out), 584u);
    EXPECT_FALSE(v.stopped);
    EXPECT_EQ(v.records, 2);
    // The pieces must give the same lines as the whole image at once. The header is cut off the
    // latter because view_records itself does not write one.
    EXPECT_EQ(out, view_image(image, v.options).out.substr(view_header(v.options).size()));
}

TEST(GuessFile, TellsTheFilesApartByTheirFirstRecord) {
    const std::string bink = increments_record(33, "03 feb 10:30:00", 1, "03 feb 10:00:00",
                                               std::string("BINK.LOG\0", 9));
    const std::string converted = increments_record(12, "", 0, "", std::string("MAX.LOG\0", 8));
    // The head of the display file kirvop writes: clear screen, the title's
    // attribute, blanks.
    const std::string display = "\x0C\x0B\x16\x01\x0F" + std::string(700, ' ');
    struct cases {
        const char* name;
        std::string head;
        file_guesses kind;
    };
    // In the increments header the stamps fill bytes 4 to 19 and 24 to 39, with the open sessions
    // at 20, so the changed rows each spoil one field. The empty history record would also read as
    // an increments header with slen 0, and only the demand for a name keeps it a history. The log
    // of '+' fails as a history by its totals: 724,249,387 seconds in a column, where lasts of
    // that same value allow 160,972,800.
    const cases table[] = {
        {"increments file", bink + bink, file_guesses::increments},
        {"converted increments file", converted, file_guesses::increments},
        {"history file", two_histories(), file_guesses::history},
        {"empty history record", std::string(584, '\0'), file_guesses::history},
        {"empty file", "", file_guesses::history},
        {"display file", display, file_guesses::display},
        {"display file without its clear screen", display.substr(2), file_guesses::display},
        {"text", std::string(600, 'a'), file_guesses::neither},
        {"a log", std::string(600, '+'), file_guesses::neither},
        {"a piece shorter than a record", two_histories().substr(0, 583), file_guesses::neither},
        {"name without NUL", bink.substr(0, 52) + "X", file_guesses::neither},
        {"three sessions open", bink.substr(0, 20) + le32(3) + bink.substr(24),
         file_guesses::increments},
        {"sessions open below 0", bink.substr(0, 20) + le32(-1) + bink.substr(24),
         file_guesses::neither},
        {"more sessions open than a log can have",
         bink.substr(0, 20) + le32(4097) + bink.substr(24), file_guesses::neither},
        {"stamp with a control", bink.substr(0, 5) + "\x01" + bink.substr(6),
         file_guesses::neither},
        {"bytes after a stamp's NUL", converted.substr(0, 10) + "x" + converted.substr(11),
         file_guesses::neither},
        {"cut name", bink.substr(0, 50), file_guesses::neither},
    };
    for (const cases& c : table) {
        // The head's length is passed as the file size, so each head stands for a complete file,
        // not for the beginning of a longer one.
        EXPECT_EQ(guess_file(c.head, static_cast<std::int64_t>(c.head.size())), c.kind) << c.name;
    }
}

// The most a column of one record can hold: 16 logs, each 1,200 seconds a
// day from 1970 to lasts, one day more for a period that starts and ends in
// the same column.
TEST(HistoryRecordProblem, BoundsEachObservedColumnByWhat16LogsCanSee) {
    const std::int32_t lasts = secs(2026, 2, 3, 10, 0, 0);
    // The division drops the part of the day already begun, and the 2 makes up for that day and
    // for the extra one. Here lasts falls on day 20,487, so the limit is 19,200 * 20,489 =
    // 393,388,800, well within 32 bits.
    const std::int32_t most = 16 * 1200 * (lasts / 86400 + 2);
    histories h;
    h.firsts = lasts - 3600;
    h.lasts = lasts;
    EXPECT_EQ(history_record_problem(h), "");
    // The limit itself is allowed and one second more is not. The last column is used so that a
    // loop ending too early would be noticed.
    h.totals[71] = most;
    h.uses[5] = -1;  // busy seconds are not checked: old runs counted overlaps twice
    EXPECT_EQ(history_record_problem(h), "");
    h.totals[71] = most + 1;
    EXPECT_EQ(history_record_problem(h),
              "column 71 holds " + std::to_string(most + 1) + " observed seconds, outside the 0.." +
                  std::to_string(most) +
                  " that 16 logs can observe by lasts: not a record of a history file");
    // Column 71 goes back to 0 so that the negative value in column 0 is the only fault left to
    // report.
    h.totals[71] = 0;
    h.totals[0] = -1;
    EXPECT_NE(history_record_problem(h).find("column 0 holds -1 observed"), std::string::npos);
    histories empty;
    // With lasts 0 the limit is not 0 but 16 * 1200 * 2 = 38,400, so a record without times may
    // still hold some observed seconds.
    empty.totals[3] = 16 * 1200 * 2;
    EXPECT_EQ(history_record_problem(empty), "");
    // The message writes lasts 0 as a date, where the lists show a dash, because here the value is
    // being compared.
    empty.firsts = 1;
    EXPECT_EQ(history_record_problem(empty),
              "firsts 1970-01-01 00:00:01 lies after lasts 1970-01-01 00:00:00: not a record of "
              "a history file");
}

// A name of any length is shown whole in every format: one line per record,
// each with the name's every byte, escaped where the format asks for it.
TEST(ViewRecords, ShowsANameOfAnyLengthWhole) {
    // With its NUL the name fills 4096 bytes, the largest slen accepted, so the second record
    // begins at 44 + 4096 = 4140.
    std::string name(4095, 'n');
    name[600] = '"';
    name[1000] = '\x01';
    const std::string image = increments_record(1, "", 0, "", name + std::string(1, '\0')) +
                              increments_record(2, "", 0, "", std::string("B\0", 2));
    std::string escaped_text = name;
    escaped_text.replace(1000, 1, "\\x01");
    std::string escaped_json = name;
    escaped_json.replace(1000, 1, "\\u0001");
    // The later position is replaced first. Escaping the quote at 600 makes the string longer and
    // would move the control byte away from 1000.
    escaped_json.replace(600, 1, "\\\"");
    std::string quoted_csv = name;
    quoted_csv.replace(600, 1, "\"\"");
    quoted_csv = "\"" + quoted_csv + "\"";
    struct cases {
        view_formats format;
        std::string first;   // the first record's line
        std::string second;  // how the second record's line begins
    };
    // Each format changes only what it must: text escapes the control byte but leaves the quote,
    // CSV doubles the quote but keeps the control byte raw, and JSON escapes both.
    const cases table[] = {
        {view_formats::text,
         "     1          0          1  -                no    -                " + escaped_text +
             "\n",
         "     2       4140"},
        {view_formats::csv, "1,0," + quoted_csv + ",1,,0,\r\n", "2,4140,B,"},
        {view_formats::json,
         "{\"record\":1,\"offset\":0,\"name\":\"" + escaped_json +
             "\",\"lastpos\":1,\"last\":\"\",\"online\":0,\"start\":\"\"}\n",
         "{\"record\":2,\"offset\":4140,"},
    };
    for (const cases& c : table) {
        const view_results r = view_image(image, with(record_kinds::increments, c.format));
        EXPECT_FALSE(r.v.stopped);
        const std::string lines = r.out.substr(view_header(r.v.options).size());
        // A fatal check, because the substr below would throw if `lines` were shorter than the
        // expected first line.
        ASSERT_TRUE(lines.starts_with(c.first)) << lines.substr(0, 100);
        // The second record follows on a line of its own.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
        EXPECT_TRUE(lines.substr(c.first.size()).starts_with(c.second))
            << lines.substr(c.first.size());
    }
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    struct cases {
        std::string field;
        std::string csv;
    };
    // A space alone needs no quotes, and a lone CR does. A field of one quote becomes four: two
    // around it and two for the doubled one.
    const cases table[] = {
        {"", ""},
        {"BINK.LOG", "BINK.LOG"},
        {"a b", "a b"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nend", "\"line\nend\""},
        {"cr\r", "\"cr\r\""},
        {"\"", "\"\"\"\""},
    };
    for (const cases& c : table) EXPECT_EQ(csv_field(c.field), c.csv) << c.field;
}

TEST(JsonString, EscapesAndKeepsTheTextValidUtf8) {
    struct cases {
        std::string text;
        std::string json;
    };
    using namespace std::string_literals;
    // DEL and U+009B are controls too and are escaped, while the é of two valid bytes passes
    // unchanged. A sequence cut short gives one U+FFFD for each of its bytes, so the two bytes E2
    // 95 give two.
    const cases table[] = {
        {"", "\"\""},
        {"BINK.LOG", "\"BINK.LOG\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\x01\n\x1F\x7F", "\"\\u0001\\u000A\\u001F\\u007F\""},
        {"\xC2\x9B", "\"\\u009B\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
        {"\xE2\x95", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const cases& c : table) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace kirvo
