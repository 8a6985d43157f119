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
        EXPECT_EQ(open_increments_file(dir.file("KIRVO.INC").c_str(), f), c.status) << c.what;
        if (c.status == file_status::ok) {
            EXPECT_EQ(std::string(f.image.begin(), f.image.end()), c.bytes) << c.what;
            close_increments_file(f);
        } else {
            EXPECT_EQ(f.fd, -1) << c.what;
        }
    }
}

// The commit writes from the first changed byte on: a header changed in
// place, a record appended, or nothing at all.
TEST(IncrementsFile, FirstChangeIsWhereTheImageDiffers) {
    scratch_dirs dir;
    const std::string bytes = header(2) + "a" + std::string(1, '\0');
    write_file(dir.file("KIRVO.INC"), bytes);
    increments_files f;
    ASSERT_EQ(open_increments_file(dir.file("KIRVO.INC").c_str(), f), file_status::ok);
    EXPECT_EQ(first_increments_change(f), bytes.size());

    increments rec;
    const lookups missing = lookup_increments(f, "b", rec);
    EXPECT_FALSE(missing.found);
    write_back_increments(f, missing, rec, "b");
    EXPECT_EQ(first_increments_change(f), bytes.size());

    const lookups found = lookup_increments(f, "A", rec);
    ASSERT_TRUE(found.found);
    rec.lastpos = 7;
    write_back_increments(f, found, rec, "a");
    EXPECT_EQ(first_increments_change(f), 0u);
    EXPECT_EQ(commit_increments_file(f), file_status::ok);
    close_increments_file(f);
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")),
              le32(7) + bytes.substr(4) + header(2) + "b" + std::string(1, '\0'));
}

}  // namespace
}  // namespace kirvo
