#include "store/increments_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace kirvo {
namespace {

using kirvo_test::field16;
using kirvo_test::le32;
using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

// The record kirvop itself writes, byte for byte: lastpos of the last
// stamped line, its stamp lower-cased, the open session and its start, slen
// with the NUL, the name as named. A second run that finds one more line
// rewrites the header in place.
TEST(IncrementsFile, HeaderBytesKirvopWrites) {
    scratch_dirs dir;
    const std::string log =
        "+ 03 Feb 10:00:00 BINK Ring\r\n"        // offset 0
        "+ 03 Feb 10:30:00 BINK No Carrier\r\n"  // offset 29
        "+ 03 Feb 11:00:00 BINK Ring\r\n";       // offset 64
    write_file(dir.file("BINK.LOG"), log);
    const std::vector<std::string> argv = {KIRVOP_PATH, "/h"};
    ASSERT_EQ(kirvo_test::run_at("1993-02-10 12:00:00", argv, dir.path).exit_code, 0);
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")), le32(64) + field16("03 feb 11:00:00") + le32(1) +
                                                    field16("03 feb 11:00:00") + le32(9) +
                                                    std::string("BINK.LOG\0", 9));

    write_file(dir.file("BINK.LOG"), log + "+ 03 Feb 11:20:00 BINK End of WaZOO\r\n");
    ASSERT_EQ(kirvo_test::run_at("1993-02-10 12:00:00", argv, dir.path).exit_code, 0);
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")), le32(93) + field16("03 feb 11:20:00") + le32(0) +
                                                    field16("03 feb 11:00:00") + le32(9) +
                                                    std::string("BINK.LOG\0", 9));
}

std::string header(std::int32_t slen) {
    return std::string(40, '\0') + le32(slen);
}

// Only the last record may be cut short by the end of the file; an slen no
// record of this system has makes the file no increments file, wherever it
// stands.
TEST(IncrementsFile, ReadTellsADamagedTailFromABadRecord) {
    const std::string good = header(2) + "a" + std::string(1, '\0');
    const struct {
        const char* what;
        std::string bytes;
        file_status status;
    } cases[] = {
        {"empty", "", file_status::ok},
        {"header cut short", good + header(2).substr(0, 43), file_status::ok},
        {"name cut short", good + header(9) + "abc", file_status::ok},
        {"slen 4096, name cut short", good + header(4096) + "abc", file_status::ok},
        {"slen -1 at the end", good + header(-1), file_status::bad_record},
        {"slen 4097 first", header(4097) + good, file_status::bad_record},
        {"slen -5 second", good + header(-5) + good, file_status::bad_record},
    };
    for (const auto& c : cases) {
        scratch_dirs dir;
        write_file(dir.file("KIRVO.INC"), c.bytes);
        increments_files f;
        const char* const names[] = {"a", "abc"};
        EXPECT_EQ(open_increments_file(dir.file("KIRVO.INC").c_str(), f, names), c.status)
            << c.what;
        if (c.status == file_status::ok) {
            // The whole records end where the damaged tail begins.
            EXPECT_EQ(f.tail, c.bytes.empty() ? 0 : static_cast<std::int64_t>(good.size()))
                << c.what;
            EXPECT_EQ(f.size, static_cast<std::int64_t>(c.bytes.size())) << c.what;
            increments rec;
            EXPECT_EQ(lookup_increments(f, "A", rec).found, !c.bytes.empty()) << c.what;
            EXPECT_FALSE(lookup_increments(f, "abc", rec).found) << c.what;
            close_increments_file(f);
        } else {
            EXPECT_EQ(f.fd, -1) << c.what;
        }
    }
}

// The commit rewrites the changed headers in place and appends new records
// behind the whole records, over a damaged tail; nothing else is written,
// and the ranges it overwrites or cuts are what a journal must save.
TEST(IncrementsFile, CommitWritesOnlyWhatChanges) {
    const std::string a = header(2) + "a" + std::string(1, '\0');
    const std::string b = header(2) + "b" + std::string(1, '\0');
    const struct {
        const char* what;
        std::string tail;  // behind the records a and b
        bool change_a, change_b, add_c;
        std::vector<increments_ranges> ranges;
    } cases[] = {
        {"nothing", "", false, false, false, {}},
        {"the second header", "", false, true, false, {{46, 44}}},
        {"both headers, one added", "", true, true, true, {{0, 44}, {46, 44}}},
        {"added over a long damaged tail",
         header(300) + std::string(150, 'x'),
         false,
         false,
         true,
         {{92, 194}}},
        {"a damaged tail left without an append",
         std::string(3, 'x'),
         true,
         false,
         false,
         {{0, 44}}},
    };
    for (const auto& c : cases) {
        scratch_dirs dir;
        write_file(dir.file("KIRVO.INC"), a + b + c.tail);
        increments_files f;
        const char* const names[] = {"A", "b", "c"};
        ASSERT_EQ(open_increments_file(dir.file("KIRVO.INC").c_str(), f, names), file_status::ok);
        std::string want = a + b + c.tail;
        increments rec;
        if (c.change_a) {
            const lookups at = lookup_increments(f, "a", rec);
            rec.lastpos = 7;
            write_back_increments(f, at, rec, "a");
            want.replace(0, 4, le32(7));
        }
        if (c.change_b) {
            const lookups at = lookup_increments(f, "B", rec);
            rec.online = 1;
            write_back_increments(f, at, rec, "B");
            want.replace(46 + 20, 4, le32(1));
        }
        if (c.add_c) {
            increments fresh;
            const lookups at = lookup_increments(f, "c", fresh);
            EXPECT_FALSE(at.found) << c.what;
            EXPECT_EQ(at.incpos, 92u) << c.what;
            fresh.lastpos = 3;
            write_back_increments(f, at, fresh, "c");
            EXPECT_TRUE(lookup_increments(f, "C", rec).found) << c.what;
            EXPECT_EQ(rec.lastpos, 3u) << c.what;
            want = want.substr(0, 92) + le32(3) + std::string(36, '\0') + le32(2) + "c" +
                   std::string(1, '\0');
        }
        EXPECT_EQ(increments_change(f), c.change_a || c.change_b || c.add_c) << c.what;
        const std::vector<increments_ranges> ranges = changed_increments(f);
        ASSERT_EQ(ranges.size(), c.ranges.size()) << c.what;
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            EXPECT_EQ(ranges[k].offset, c.ranges[k].offset) << c.what;
            EXPECT_EQ(ranges[k].length, c.ranges[k].length) << c.what;
        }
        EXPECT_EQ(commit_increments_file(f), file_status::ok) << c.what;
        close_increments_file(f);
        EXPECT_EQ(read_file(dir.file("KIRVO.INC")), want) << c.what;
    }
}

}  // namespace
}  // namespace kirvo
