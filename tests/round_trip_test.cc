// Across the two programs: an increments file converted by daxolt is read by
// kirvop, which resumes each log behind the line at lastpos without checking
// that line's stamp (a converted record stores none).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kirvop/settings.h"
#include "records/increments.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace {

using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::write_file;

const std::string log_text =
    "+ 03 Feb 09:00:00 BINK Ring\r\n"         // offset 0
    "+ 03 Feb 09:30:00 BINK No Carrier\r\n"   // offset 29: lastpos
    "+ 03 Feb 10:00:00 BINK Ring\r\n"         // offset 64
    "+ 03 Feb 10:20:00 BINK No Carrier\r\n";  // offset 93

// NEW.INC must already be in dir, so daxolt has to run first.
program_results kirvop_verbose(const kirvo_test::scratch_dirs& dir) {
    return kirvo_test::run_at("1993-02-10 12:00:00",
                              {KIRVOP_PATH, "/iNEW.INC", "/h", "/v", "/lBINK.LOG"}, dir.path);
}

// Offset 29 is the 09:30 line, so reading goes on at 64 and only the second session counts: 10:00
// to 10:20 is 1200 seconds. A read from offset 0 would add the 1800 seconds from 09:00 to 09:30.
TEST(RoundTrip, Layout1ResumesBehindLastposUnchecked) {
    kirvo_test::scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), log_text);
    // The length 9 keeps the closing NUL, where the plain constructor would stop.
    write_file(dir.file("OLD.INC"), kirvo_test::layout1_record(29, std::string("BINK.LOG\0", 9)));
    const program_results c =
        kirvo_test::run_program({DAXOLT_PATH, "OLD.INC", "NEW.INC", "1"}, dir.path);
    ASSERT_EQ(c.exit_code, 0) << c.err;

    const program_results r = kirvop_verbose(dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kirvo::kirvop_banner) +
                         "Processing BINK.LOG + 03 feb 10:00:00 bink ring\n"
                         "+ 03 feb 10:20:00 bink no carrier\n"
                         "---------------------->elapsed: 1200 seconds\n"
                         "\n======================>total: 1200 seconds\n");
    const std::string inc = read_file(dir.file("NEW.INC"));
    // decode_increments gets a bare pointer and no length, so a wrong size has to stop the test
    // here.
    ASSERT_EQ(inc.size(), 53u);
    const kirvo::increments rec =
        kirvo::decode_increments(reinterpret_cast<const std::uint8_t*>(inc.data()));
    // lastpos is where the last stamped line begins, not the end of the log at 128.
    EXPECT_EQ(rec.lastpos, 93);
    EXPECT_EQ(kirvo::field_text(rec.last), "03 feb 10:20:00");
}

// The record holds one session open since 09:45:00, a time on no line of the log, so the 2100
// seconds up to 10:20 depend on the record's own stamp. Counted from the 10:00 ring they would be
// 1200.
TEST(RoundTrip, Layout2CarriesTheOpenSession) {
    kirvo_test::scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), log_text);
    // The name is in lower case here and in upper case on kirvop's command line, and the two still
    // have to match.
    write_file(dir.file("OLD.INC"),
               kirvo_test::layout2_record(29, 1, "03 feb 09:45:00", std::string("bink.log\0", 9)));
    ASSERT_EQ(kirvo_test::run_program({DAXOLT_PATH, "OLD.INC", "NEW.INC"}, dir.path).exit_code, 0);

    const program_results r = kirvop_verbose(dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The ring at 10:00 is passed over: the carried session is still open.
    EXPECT_EQ(r.out, std::string(kirvo::kirvop_banner) +
                         "Processing BINK.LOG + 03 feb 10:20:00 bink no carrier\n"
                         "---------------------->elapsed: 2100 seconds\n"
                         "\n======================>total: 2100 seconds\n");
}

}  // namespace
