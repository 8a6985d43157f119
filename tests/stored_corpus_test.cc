// Broken stored files from tests/corpus/ run through the command line, each
// with its expected outcome: increments files cut at every length, with
// slen 0, 4,096, negative and huge, with names and stamps without a NUL;
// history files of every length from 0 to two records and a byte, and with
// a record whose firsts is after its lasts; old-layout files cut at every
// length. A file that is not what its name says is refused before anything
// changes; a file cut short at its end is repaired as a damaged tail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "display/draw_graph.h"
#include "display/test_graphs.h"
#include "kirvop/settings.h"
#include "records/histories.h"
#include "records/increments.h"
#include "records/test_histories.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace {

using kirvo::histories;
using kirvo_test::file_exists;
using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::secs;
using kirvo_test::write_file;

const std::string clock = "1993-02-10 12:00:00";
const std::string banner(kirvo::kirvop_banner);

// Offsets 0, 29, 64 and 93: the stored BINK.LOG records point at offset 29.
const std::string bink_log =
    "+ 03 Feb 09:00:00 BINK Ring\r\n"
    "+ 03 Feb 09:30:00 BINK No Carrier\r\n"
    "+ 03 Feb 10:00:00 BINK Ring\r\n"
    "+ 03 Feb 10:20:00 BINK No Carrier\r\n";

std::string corpus(const std::string& name) {
    const std::string bytes = read_file(std::string(CORPUS_DIR) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << "corpus file " << name;
    return bytes;
}

// The records a run appends, by what it read of BINK.LOG.
histories read_behind_offset_29() {  // busy 10:00 to 10:20, observed from 09:30 on
    histories h;
    h.firsts = secs(1993, 2, 3, 9, 30, 0);  // the stamp of the line counted last
    h.lasts = secs(1993, 2, 3, 10, 20, 0);
    h.uses[30] = 1200;
    h.totals[28] = 600;
    h.totals[29] = 1200;
    h.totals[30] = 1200;
    return h;
}
histories read_whole() {  // 09:00 to 09:30 and 10:00 to 10:20
    histories h;
    h.firsts = secs(1993, 2, 3, 9, 0, 0);
    h.lasts = secs(1993, 2, 3, 10, 20, 0);
    h.uses[27] = 1200;
    h.uses[28] = 600;
    h.uses[30] = 1200;
    for (int k = 27; k <= 30; ++k) h.totals[k] = 1200;
    return h;
}
histories carried_from_0910() {  // a session open since 09:10 ends at 10:20
    histories h;
    h.firsts = secs(1993, 2, 3, 9, 10, 0);
    h.lasts = secs(1993, 2, 3, 10, 20, 0);
    h.uses[27] = h.totals[27] = 600;
    for (int k = 28; k <= 30; ++k) h.uses[k] = h.totals[k] = 1200;
    return h;
}

// The record of BINK.LOG after a run that read it to its end.
void expect_read_to_the_end(const std::string& inc, std::size_t at) {
    ASSERT_GE(inc.size(), at + kirvo::increments_size);
    const kirvo::increments rec =
        kirvo::decode_increments(reinterpret_cast<const std::uint8_t*>(inc.data()) + at);
    EXPECT_EQ(rec.lastpos, 93);
    EXPECT_EQ(kirvo::field_text(rec.last), "03 feb 10:20:00");
    EXPECT_EQ(rec.online, 0);
}

// A new record of BINK.LOG, as a run that read it whole writes it.
const std::string new_bink_record = kirvo_test::le32(93) + kirvo_test::field16("03 feb 10:20:00") +
                                    kirvo_test::le32(0) + kirvo_test::field16("03 feb 10:00:00") +
                                    kirvo_test::le32(9) + std::string("BINK.LOG", 9);

enum class increments_outcomes {
    found,     // BINK.LOG's record at `at` is used and rewritten in place
    appended,  // the bytes from `at` on are a damaged tail, replaced by a new record
    refused,   // "Bad record": exit 1, nothing changed, no log opened
};

program_results kirvop_in(const scratch_dirs& dir) {
    return kirvo_test::run_at(clock, {KIRVOP_PATH, "/lBINK.LOG"}, dir.path);
}

struct increments_cases {
    const char* file;
    increments_outcomes outcome;
    std::size_t at;
    histories (*appended_record)();  // the history record the run appends
};

void check_increments_case(const std::string& before, const increments_cases& c) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), bink_log);
    write_file(dir.file("KIRVO.INC"), before);
    const program_results r = kirvop_in(dir);
    const std::string after = read_file(dir.file("KIRVO.INC"));
    if (c.outcome == increments_outcomes::refused) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "KIRVO: Bad record in KIRVO.INC\n");
        EXPECT_EQ(r.out, banner) << "no log is opened";
        EXPECT_EQ(after, before);
        EXPECT_FALSE(file_exists(dir.file("KIRVO.HST")));
        EXPECT_FALSE(file_exists(dir.file("KIRVO.BBS")));
        return;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("KIRVO.HST")), kirvo_test::history_bytes(c.appended_record()));
    if (c.outcome == increments_outcomes::found) {
        ASSERT_EQ(after.size(), before.size());
        expect_read_to_the_end(after, c.at);
        // Only lastpos, last, online and start of that header change.
        EXPECT_EQ(after.substr(0, c.at), before.substr(0, c.at));
        EXPECT_EQ(after.substr(c.at + kirvo::increments_slen_offset),
                  before.substr(c.at + kirvo::increments_slen_offset));
    } else {
        EXPECT_EQ(after, before.substr(0, c.at) + new_bink_record);
    }
}

TEST(StoredCorpus, IncrementsFilesCutAtEveryLength) {
    // MAX.LOG's record (52 bytes), then BINK.LOG's (53 bytes).
    const std::string whole = corpus("two_records.inc");
    ASSERT_EQ(whole.size(), 105u);
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        increments_cases c{"two_records.inc", increments_outcomes::appended, 0, read_whole};
        if (length >= 52) c.at = 52;
        if (length == whole.size()) c = {"", increments_outcomes::found, 52, read_behind_offset_29};
        check_increments_case(whole.substr(0, length), c);
    }
}

TEST(StoredCorpus, IncrementsFilesWithOddFields) {
    const increments_cases table[] = {
        // A record of slen 0 and one of slen 4,096 are records like any other.
        {"slen_0_first.inc", increments_outcomes::found, 44 + 52, read_behind_offset_29},
        {"slen_4096_first.inc", increments_outcomes::found, 44 + 4096, read_behind_offset_29},
        // A name without a NUL is its slen bytes.
        {"name_without_nul.inc", increments_outcomes::found, 52, read_behind_offset_29},
        // A stamp field without a NUL is its first 15 bytes.
        {"last_without_nul.inc", increments_outcomes::found, 52, read_behind_offset_29},
        {"start_without_nul.inc", increments_outcomes::found, 52, carried_from_0910},
        // Stamps of sixteen 0xFF bytes match no line: the log is read again.
        {"stamps_all_bytes_set.inc", increments_outcomes::found, 52, read_whole},
    };
    for (const increments_cases& c : table) {
        SCOPED_TRACE(c.file);
        check_increments_case(corpus(c.file), c);
    }
}

// An slen outside 0..4,096 anywhere in the file, in a whole record or in one
// cut short, means the file is not an increments file.
TEST(StoredCorpus, IncrementsFilesWithAnSlenOutOfRangeAreRefused) {
    for (const char* file :
         {"slen_4097_first.inc", "slen_minus_1_first.inc", "slen_huge_first.inc",
          "slen_minus_1_last.inc", "slen_4097_cut_last.inc", "slen_min_middle.inc"}) {
        SCOPED_TRACE(file);
        check_increments_case(corpus(file), {file, increments_outcomes::refused, 0, nullptr});
    }
}

// A whole history record whose firsts is after its lasts means the file is
// not a history file: nothing is written, the increments file stays as it
// was, and the graph shows this run alone.
TEST(StoredCorpus, HistoryFilesWithFirstsAfterLastsAreRefused) {
    for (const char* file : {"firsts_after_lasts_first.hst", "firsts_after_lasts_second.hst"}) {
        SCOPED_TRACE(file);
        const std::string before = corpus(file);
        const std::string inc = corpus("two_records.inc");
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), bink_log);
        write_file(dir.file("KIRVO.INC"), inc);
        write_file(dir.file("KIRVO.HST"), before);
        const program_results r = kirvop_in(dir);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "KIRVO: Bad record in KIRVO.HST\n");
        EXPECT_EQ(read_file(dir.file("KIRVO.HST")), before);
        EXPECT_EQ(read_file(dir.file("KIRVO.INC")), inc);
        EXPECT_EQ(read_file(dir.file("KIRVO.BBS")),
                  kirvo::paint_graph(read_behind_offset_29(), kirvo_test::default_colors, 0,
                                     "SYSTEM KIRVO"));
    }
}

// The history file holds two records and a byte, cut at every length: the
// whole records are summed and kept, the piece behind them is overwritten by
// this run's record. Runs go in batches, each in a folder of its own.
TEST(StoredCorpus, HistoryFilesOfEveryLength) {
    const std::string whole = corpus("two_records_and_a_byte.hst");
    ASSERT_EQ(whole.size(), 2 * kirvo::histories_size + 1);
    scratch_dirs dir;
    constexpr std::size_t batch = 16;
    for (std::size_t first = 0; first <= whole.size(); first += batch) {
        std::vector<std::vector<std::string>> argvs;
        std::vector<std::string> folders;
        for (std::size_t length = first; length < first + batch && length <= whole.size();
             ++length) {
            const std::string folder = dir.file("cut_" + std::to_string(length));
            ASSERT_TRUE(std::filesystem::create_directory(folder));
            write_file(folder + "/BINK.LOG", bink_log);
            write_file(folder + "/KIRVO.HST", whole.substr(0, length));
            argvs.push_back({KIRVOP_PATH, "/l" + folder + "/BINK.LOG", "/i" + folder + "/KIRVO.INC",
                             "/h" + folder + "/KIRVO.HST", "/u" + folder + "/KIRVO.BBS"});
            folders.push_back(folder);
        }
        const std::vector<program_results> results =
            kirvo_test::run_programs_at_once(argvs, dir.path, kirvo_test::clock_environment(clock));
        for (std::size_t k = 0; k < results.size(); ++k) {
            const std::size_t length = first + k;
            SCOPED_TRACE(length);
            EXPECT_EQ(results[k].exit_code, 0) << results[k].err;
            EXPECT_EQ(results[k].err, "");
            const std::size_t kept = length / kirvo::histories_size * kirvo::histories_size;
            EXPECT_EQ(read_file(folders[k] + "/KIRVO.HST"),
                      whole.substr(0, kept) + kirvo_test::history_bytes(read_whole()));
            histories sum = read_whole();
            for (std::size_t at = 0; at < kept; at += kirvo::histories_size) {
                kirvo::add_columns(sum,
                                   kirvo::decode_histories(
                                       reinterpret_cast<const std::uint8_t*>(whole.data()) + at));
            }
            EXPECT_EQ(read_file(folders[k] + "/KIRVO.BBS"),
                      kirvo::paint_graph(sum, kirvo_test::default_colors, 0, "SYSTEM KIRVO"));
        }
    }
}

// A record this program writes never has firsts after lasts, but it may be
// all zeros; and a piece shorter than a record is never read as one.
TEST(StoredCorpus, HistoryRecordsThatAreTolerated) {
    for (const char* file : {"zero_record.hst", "firsts_after_lasts_in_the_tail.hst"}) {
        SCOPED_TRACE(file);
        const std::string before = corpus(file);
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), bink_log);
        write_file(dir.file("KIRVO.HST"), before);
        const program_results r = kirvop_in(dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::size_t kept = before.size() / kirvo::histories_size * kirvo::histories_size;
        EXPECT_EQ(read_file(dir.file("KIRVO.HST")),
                  before.substr(0, kept) + kirvo_test::history_bytes(read_whole()));
    }
}

// An old-layout file cut at every length: the whole records before the cut
// are converted and the cut one ends the conversion quietly.
TEST(StoredCorpus, OldLayoutFilesCutAtEveryLength) {
    struct cases {
        const char* file;
        const char* layout;
        std::size_t first_size;  // bytes of the first record
        std::string first;       // the two records converted
        std::string second;
    };
    const cases table[] = {
        {"two_records_layout_1.old", "1", 17,
         kirvo_test::new_record(29, 0, "", std::string("BINK.LOG", 9)),
         kirvo_test::new_record(400, 0, "", std::string("MAX.LOG", 8))},
        {"two_records_layout_2.old", "2", 37,
         kirvo_test::new_record(29, 1, "03 feb 09:10:00", std::string("BINK.LOG", 9)),
         kirvo_test::new_record(400, 0, "", std::string("MAX.LOG", 8))},
    };
    for (const cases& c : table) {
        const std::string whole = corpus(c.file);
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(length));
            scratch_dirs dir;
            write_file(dir.file("old.inc"), whole.substr(0, length));
            const program_results r =
                kirvo_test::run_program({DAXOLT_PATH, "old.inc", "new.inc", c.layout}, dir.path);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::string expected = length < c.first_size   ? ""
                                         : length < whole.size() ? c.first
                                                                 : c.first + c.second;
            EXPECT_EQ(read_file(dir.file("new.inc")), expected);
        }
    }
}

// An old file with an slen outside 0..4,096 is refused, and the new file is
// left empty: never a part of the conversion that kirvop would take for whole.
TEST(StoredCorpus, OldLayoutFilesWithAnSlenOutOfRangeAreRefused) {
    const std::pair<const char*, const char*> table[] = {
        {"slen_minus_1_layout_1.old", "1"},
        {"slen_4097_layout_2.old", "2"},
    };
    for (const auto& [file, layout] : table) {
        SCOPED_TRACE(file);
        scratch_dirs dir;
        write_file(dir.file("old.inc"), corpus(file));
        const program_results r =
            kirvo_test::run_program({DAXOLT_PATH, "old.inc", "new.inc", layout}, dir.path);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "DAXOLT: Bad record in old.inc\n");
        EXPECT_EQ(read_file(dir.file("new.inc")), "");
    }
}

}  // namespace
