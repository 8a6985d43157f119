/*
 * Runs the converter in process against real files and compares its output byte for byte with
 * expected records. Record tests pass old bytes through convert_bytes, which gives
 * convert_increments two plain descriptors and returns the status with whatever reached the new
 * file. The open tests take flock locks from a second open of the same path, because such locks
 * conflict between open file descriptions even inside one process. The last test drives
 * convert_files by path through its success and failure exits, then checks that descriptors and
 * locks are gone.
 */
#include "daxolt/convert.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "records/increments.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace kirvo {
namespace {

using kirvo_test::field16;
using kirvo_test::layout1_record;
using kirvo_test::layout2_record;
using kirvo_test::le32;
using kirvo_test::new_record;
using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

// The NUL is part of the stored name: 8 characters plus 1 give slen 9. The converter copies slen
// bytes without looking for a terminator, so other names here go without one.
const std::string bink = std::string("BINK.LOG") + '\0';

// The status and the new file's contents are kept together because failing runs are judged by
// both: an error status must come with an empty `out`.
struct conversions {
    convert_status status = convert_status::ok;
    std::string out;
};

// Runs convert_increments over real descriptors: `old` as the old file's
// bytes, a fresh file as the new one.
conversions convert_bytes(const std::string& old, std::int32_t layout) {
    scratch_dirs dir;
    write_file(dir.file("old"), old);
    const int old_fd = open(dir.file("old").c_str(), O_RDONLY);
    // These are plain opens without flock, since convert_increments works on descriptors and
    // leaves locking to its caller. It writes at the current offset, which is 0 in this newly made
    // file.
    const int new_fd = open(dir.file("new").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // EXPECT is needed here because the ASSERT macros return without a value, which does not
    // compile in a function that returns one.
    EXPECT_GE(old_fd, 0);
    EXPECT_GE(new_fd, 0);
    conversions c;
    c.status = convert_increments(old_fd, new_fd, layout);
    close(new_fd);
    close(old_fd);
    // Read back whatever the status was, so that a caller can also see that a refused conversion
    // wrote nothing.
    c.out = read_file(dir.file("new"));
    return c;
}

// Worked sizes: the old record is 4 + 4 + 9 = 17 bytes, and the new one is the 44-byte header plus
// the same 9 name bytes, 53 in all. The expected image is spelled out by hand, so this case does
// not depend on the new_record helper.
TEST(ConvertIncrements, Layout1RecordBecomesThe53ByteRecord) {
    const std::string old = le32(1000) + le32(9) + bink;
    ASSERT_EQ(old.size(), 17u);
    const std::uint8_t expected[53] = {
        0xE8, 0x03, 0x00, 0x00,                                                // lastpos 1000
        0,    0,    0,    0,    0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,  // last
        0x00, 0x00, 0x00, 0x00,                                                // online
        0,    0,    0,    0,    0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,  // start
        0x09, 0x00, 0x00, 0x00,                                                // slen
        'B',  'I',  'N',  'K',  '.', 'L', 'O', 'G', 0x00};                     // name
    const conversions c = convert_bytes(old, 1);
    EXPECT_EQ(c.status, convert_status::ok);
    // The length is passed explicitly because the image is full of zero bytes; a string built from
    // the pointer alone would stop at the third byte.
    EXPECT_EQ(c.out, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(ConvertIncrements, Layout2CarriesOnlineAndEveryStartByte) {
    // Bytes behind the stamp's NUL are kept as stored, and online is copied
    // whatever its value.
    const std::string start = std::string("03 feb 10:00:00") + '\0';
    // The pieces add up to 3 + 1 + 7 + 5 = 16 bytes. "01234" has to stay a separate literal: a hex
    // escape takes in every hex digit that follows, so joined to \x7F it would become one
    // oversized escape.
    const std::string odd_start = std::string("abc") + '\0' + "\x01\x02\xFFxyz\x7F" + "01234";
    ASSERT_EQ(odd_start.size(), 16u);
    const std::string old = layout2_record(5120, 1, start, bink) +
                            layout2_record(77, -3, odd_start, "logs/max.log") +
                            layout2_record(0, 0, "", bink);
    const std::string expected = new_record(5120, 1, start, bink) +
                                 new_record(77, -3, odd_start, "logs/max.log") +
                                 new_record(0, 0, "", bink);
    const conversions c = convert_bytes(old, 2);
    EXPECT_EQ(c.status, convert_status::ok);
    EXPECT_EQ(c.out, expected);
}

// The names shrink from 9 bytes to 0 between the second and third record, so stale bytes in the
// reused image buffer would show if more than slen name bytes were copied. The lastpos values -1
// and the 32-bit maximum pass through an unsigned field and must come out with the same four
// bytes.
TEST(ConvertIncrements, Layout1RecordsFollowInOrderWithNothingCarried) {
    const std::string old = layout1_record(1, "a.log") + layout1_record(-1, bink) +
                            layout1_record(std::numeric_limits<std::int32_t>::max(), "");
    const std::string expected = new_record(1, 0, "", "a.log") + new_record(-1, 0, "", bink) +
                                 new_record(std::numeric_limits<std::int32_t>::max(), 0, "", "");
    const conversions c = convert_bytes(old, 1);
    EXPECT_EQ(c.status, convert_status::ok);
    EXPECT_EQ(c.out, expected);
}

// With a size of 0 the first lastpos read gets no bytes and the loop ends. That is the normal end
// of a file, hence ok and not a read error.
TEST(ConvertIncrements, EmptyOldFileGivesEmptyNewFile) {
    for (const std::int32_t layout : {1, 2}) {
        const conversions c = convert_bytes("", layout);
        EXPECT_EQ(c.status, convert_status::ok) << "layout " << layout;
        EXPECT_EQ(c.out, "") << "layout " << layout;
    }
}

TEST(ConvertIncrements, ZeroSlenGivesA44ByteRecordWithEmptyName) {
    const conversions one = convert_bytes(le32(12) + le32(0), 1);
    EXPECT_EQ(one.status, convert_status::ok);
    EXPECT_EQ(one.out, new_record(12, 0, "", ""));
    EXPECT_EQ(one.out.size(), 44u);

    // Read as layout 2, the trailing 8 bytes supply lastpos 3 and online 0, and the file then ends
    // before start. Only the first record comes out.
    const conversions two =
        convert_bytes(layout2_record(12, 1, "x", "") + layout1_record(3, ""), 2);
    EXPECT_EQ(two.status, convert_status::ok);
    // The second record is cut short when read as layout 2 (8 of its 28 bytes).
    EXPECT_EQ(two.out, new_record(12, 1, "x", ""));
}

// One old file that ends inside a record; `expected` holds only the records completed before the
// cut, and `what` labels a failure.
struct cut_cases {
    const char* what;
    std::int32_t layout;
    std::string old;
    std::string expected;
};

// The cut lengths follow the field offsets. In r1, lastpos is bytes 0 to 3, slen 4 to 7 and the
// name 8 to 16, so a cut at 12 leaves 4 of 9 name bytes. In layout 2, online starts at 4, start at
// 8, slen at 24 and the name at 28, so a cut at 26 leaves half of slen. A cut is not an error: the
// status stays ok.
TEST(ConvertIncrements, RecordCutShortIsLeftOutSilently) {
    const std::string r1 = layout1_record(1000, bink);
    const std::string n1 = new_record(1000, 0, "", bink);
    const std::string r2 = layout2_record(200, 1, "03 feb 10:00:00", bink);
    const std::string n2 = new_record(200, 1, "03 feb 10:00:00", bink);
    const std::string next2 = layout2_record(300, 1, "04 feb 11:00:00", "max.log");
    const std::vector<cut_cases> cases = {
        {"layout 1, inside lastpos", 1, r1 + r1.substr(0, 2), n1},
        {"layout 1, inside slen", 1, r1 + r1.substr(0, 6), n1},
        {"layout 1, inside the name", 1, r1 + r1.substr(0, 12), n1},
        {"layout 1, one name byte missing", 1, r1 + r1.substr(0, r1.size() - 1), n1},
        {"layout 2, inside lastpos", 2, r2 + next2.substr(0, 2), n2},
        {"layout 2, inside online", 2, r2 + next2.substr(0, 6), n2},
        {"layout 2, inside start", 2, r2 + next2.substr(0, 15), n2},
        {"layout 2, inside slen", 2, r2 + next2.substr(0, 26), n2},
        {"layout 2, inside the name", 2, r2 + next2.substr(0, 30), n2},
        {"layout 2, first record cut", 2, next2.substr(0, 20), ""},
    };
    for (const auto& t : cases) {
        const conversions c = convert_bytes(t.old, t.layout);
        EXPECT_EQ(c.status, convert_status::ok) << t.what;
        EXPECT_EQ(c.out, t.expected) << t.what;
    }
}

// A good record stands before the bad one and is already converted in memory when the bad slen is
// met. The empty output shows that convert_increments returns before its write, so not even that
// first record reaches the file.
TEST(ConvertIncrements, SlenOutsideTheNameBoundWritesNothing) {
    const std::string good = layout1_record(5, bink);
    for (const std::int32_t slen :
         {-1, max_name_bytes + 1, std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int32_t>::max()}) {
        // Enough bytes behind the bad slen that a converter without the check
        // would find a whole "name" there.
        const std::string bad = le32(7) + le32(slen) + std::string(max_name_bytes + 8, 'n');
        const conversions c = convert_bytes(good + bad + good, 1);
        EXPECT_EQ(c.status, convert_status::bad_record) << "slen " << slen;
        EXPECT_EQ(c.out, "") << "slen " << slen;
    }
    // The file ends right after the slen of -5, yet the result is bad_record and not the quiet end
    // of a cut record: the range check comes before any name byte is read.
    const conversions c2 = convert_bytes(le32(7) + le32(1) + field16("s") + le32(-5), 2);
    EXPECT_EQ(c2.status, convert_status::bad_record);
    EXPECT_EQ(c2.out, "");
}

// The bound is inclusive: a name of exactly max_name_bytes passes the check and fills the
// converter's image buffer to its last byte. The short record after it shows that reading goes on
// at the right offset.
TEST(ConvertIncrements, NameOfTheFullBoundConverts) {
    std::string name(static_cast<std::size_t>(max_name_bytes) - 1, 'd');
    name += '\0';
    const conversions whole = convert_bytes(layout1_record(9, name) + layout1_record(10, "e"), 1);
    EXPECT_EQ(whole.status, convert_status::ok);
    EXPECT_EQ(whole.out, new_record(9, 0, "", name) + new_record(10, 0, "", "e"));

    // One byte short of the full name, the record counts as cut and is dropped, with ok as the
    // status.
    const std::string cut = layout1_record(9, name);
    const conversions short_one = convert_bytes(cut.substr(0, cut.size() - 1), 1);
    EXPECT_EQ(short_one.status, convert_status::ok);
    EXPECT_EQ(short_one.out, "");
}

// Old records and their converted images, with the old file offsets at which
// each whole record ends.
struct fixtures {
    std::string old;
    std::string expected;
    std::vector<std::size_t> old_ends;
    // Runs parallel to old_ends: index i in both belongs to the same record, here as the offset in
    // `expected` where its converted image ends.
    std::vector<std::size_t> new_ends;
};

void add(fixtures& f, const std::string& old_record, const std::string& new_rec) {
    f.old += old_record;
    f.expected += new_rec;
    // Taken after the append, so each offset is exclusive and equals the length of a file that
    // stops right after this record.
    f.old_ends.push_back(f.old.size());
    f.new_ends.push_back(f.expected.size());
}

TEST(ConvertIncrements, FileCutAtEveryLengthWritesOnlyWholeRecords) {
    fixtures one;
    add(one, layout1_record(1000, bink), new_record(1000, 0, "", bink));
    add(one, layout1_record(0, ""), new_record(0, 0, "", ""));
    add(one, layout1_record(42, "c:\\max\\max.log"), new_record(42, 0, "", "c:\\max\\max.log"));
    fixtures two;
    add(two, layout2_record(1, 1, "01 jan 00:00:01", bink),
        new_record(1, 1, "01 jan 00:00:01", bink));
    add(two, layout2_record(2, 0, "", ""), new_record(2, 0, "", ""));
    add(two, layout2_record(3, 9, "zz", "max.log"), new_record(3, 9, "zz", "max.log"));

    for (const std::int32_t layout : {1, 2}) {
        const fixtures& f = layout == 1 ? one : two;
        // The upper limit is included so that the uncut file is tried as well.
        for (std::size_t len = 0; len <= f.old.size(); ++len) {
            std::size_t whole = 0;
            for (std::size_t i = 0; i < f.old_ends.size(); ++i) {
                // The ends ascend, so the last match wins. For layout 1 the old ends are 17, 25
                // and 47 and the new ones 53, 97 and 155: a file cut at 24 must give 53 bytes, one
                // cut at 25 must give 97.
                if (f.old_ends[i] <= len) whole = f.new_ends[i];
            }
            const conversions c = convert_bytes(f.old.substr(0, len), layout);
            EXPECT_EQ(c.status, convert_status::ok) << "layout " << layout << " length " << len;
            EXPECT_EQ(c.out, f.expected.substr(0, whole))
                << "layout " << layout << " length " << len;
        }
    }
}

TEST(ConvertIncrements, RecordsStraddlingReadBuffersConvert) {
    // Several hundred kilobytes, with names of every length up to 300, so that
    // fields and names cross every kind of read-buffer boundary.
    fixtures f;
    // The old file comes to roughly 530,000 bytes against a read buffer of 16384, so it is
    // refilled more than 30 times at shifting places within the records.
    for (std::int32_t i = 0; i < 3000; ++i) {
        const std::string name(static_cast<std::size_t>(i % 301), static_cast<char>('a' + i % 26));
        const std::string start = std::to_string(i);
        add(f, layout2_record(i * 7, i % 3, start, name), new_record(i * 7, i % 3, start, name));
    }
    const conversions c = convert_bytes(f.old, 2);
    EXPECT_EQ(c.status, convert_status::ok);
    EXPECT_EQ(c.out.size(), f.expected.size());
    // Compared as a plain truth value, because EXPECT_EQ would print both very large strings on a
    // mismatch.
    EXPECT_TRUE(c.out == f.expected);
}

TEST(ConvertIncrements, FailedWriteIsReported) {
    scratch_dirs dir;
    write_file(dir.file("old"), layout1_record(1000, bink));
    const int old_fd = open(dir.file("old").c_str(), O_RDONLY);
    // On Linux /dev/full opens normally and fails writes with ENOSPC, so the old file converts and
    // only the write goes wrong.
    const int full_fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(old_fd, 0);
    ASSERT_GE(full_fd, 0);
    EXPECT_EQ(convert_increments(old_fd, full_fd, 1), convert_status::cannot_write);
    close(full_fd);
    close(old_fd);
}

TEST(ReadArguments, LayoutIsReadAsAtoiReadsIt) {
    // `layout` is the number expected in args afterwards, also for a refused layout; rows with too
    // few arguments never have it checked.
    struct cases {
        std::vector<const char*> argv;
        convert_status status;
        std::int32_t layout;
    };
    // Reading stops at the first character that is no digit, so "2x" gives 2, while "- 2" has no
    // digit right after its sign and gives 0. 4294967297 is 2^32 + 1, whose low 32 bits are 1.
    const std::vector<cases> table = {
        {{"daxolt"}, convert_status::too_few_arguments, 2},
        {{"daxolt", "old"}, convert_status::too_few_arguments, 2},
        {{"daxolt", "old", "new"}, convert_status::ok, 2},
        {{"daxolt", "old", "new", "1"}, convert_status::ok, 1},
        {{"daxolt", "old", "new", "2"}, convert_status::ok, 2},
        {{"daxolt", "old", "new", " \t2"}, convert_status::ok, 2},
        {{"daxolt", "old", "new", "2x"}, convert_status::ok, 2},
        {{"daxolt", "old", "new", "+1"}, convert_status::ok, 1},
        {{"daxolt", "old", "new", "1", "junk"}, convert_status::ok, 1},
        {{"daxolt", "old", "new", "4294967297"}, convert_status::ok, 1},  // cut to 32 bits
        {{"daxolt", "old", "new", "0"}, convert_status::bad_layout, 0},
        {{"daxolt", "old", "new", "3"}, convert_status::bad_layout, 3},
        {{"daxolt", "old", "new", "-1"}, convert_status::bad_layout, -1},
        {{"daxolt", "old", "new", "x"}, convert_status::bad_layout, 0},
        {{"daxolt", "old", "new", ""}, convert_status::bad_layout, 0},
        {{"daxolt", "old", "new", "- 2"}, convert_status::bad_layout, 0},
    };
    for (const auto& t : table) {
        const std::string shown = t.argv.size() > 3 ? std::string("\"") + t.argv[3] + "\"" : "none";
        daxolt_args args;
        EXPECT_EQ(read_arguments(static_cast<int>(t.argv.size()), t.argv.data(), args), t.status)
            << "arguments " << t.argv.size() << ", layout " << shown;
        // With too few arguments read_arguments returns before it sets the paths, which are still
        // null and would fail the comparisons below.
        if (t.status == convert_status::too_few_arguments) continue;
        EXPECT_EQ(args.layout, t.layout) << shown;
        EXPECT_STREQ(args.old_path, "old");
        EXPECT_STREQ(args.new_path, "new");
    }
}

// Holds `path` through a description of its own, as another process would.
int hold(const std::string& path, int how) {
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // LOCK_NB turns an unexpected conflict into a failed check instead of a test that hangs. The
    // lock lasts until the caller closes the returned descriptor.
    EXPECT_EQ(flock(fd, how | LOCK_NB), 0);
    return fd;
}

TEST(OpenFiles, OldFileIsSharedAndNeverCreated) {
    scratch_dirs dir;
    EXPECT_EQ(open_old(dir.file("missing").c_str()), -1);
    EXPECT_FALSE(kirvo_test::file_exists(dir.file("missing")));
    EXPECT_EQ(open_old(dir.path.c_str()), -1);  // a folder

    write_file(dir.file("old"), "data");
    const int reader = hold(dir.file("old"), LOCK_SH);
    const int fd = open_old(dir.file("old").c_str());
    EXPECT_GE(fd, 0) << "another reader does not keep the old file from being read";
    if (fd >= 0) close(fd);
    // Both shared holds must be gone before the exclusive one below, which would otherwise be
    // refused.
    close(reader);

    const int writer = hold(dir.file("old"), LOCK_EX);
    EXPECT_EQ(open_old(dir.file("old").c_str()), -1);
    close(writer);
}

TEST(OpenFiles, NewFileRefusedWhileHeldAndLeftUnchanged) {
    scratch_dirs dir;
    const std::string path = dir.file("inc");
    write_file(path, "earlier contents");
    bool made = false;
    // open_new wants an exclusive lock, so a mere reader is enough to refuse it.
    for (const int how : {LOCK_SH, LOCK_EX}) {
        const int holder = hold(path, how);
        EXPECT_EQ(open_new(path.c_str(), made), -1) << (how == LOCK_SH ? "shared" : "exclusive");
        close(holder);
        EXPECT_EQ(read_file(path), "earlier contents");
    }
    // The old file's own shared lock refuses the same path as the new file.
    const int old_fd = open_old(path.c_str());
    // old_fd has to stay open across the next call, since its shared lock is what causes the
    // refusal.
    ASSERT_GE(old_fd, 0);
    EXPECT_EQ(open_new(path.c_str(), made), -1);
    close(old_fd);
    EXPECT_EQ(read_file(path), "earlier contents");
}

TEST(OpenFiles, NewFileIsCreatedOrEmptiedOnlyOnceLocked) {
    scratch_dirs dir;
    bool made = false;
    const int created = open_new(dir.file("fresh").c_str(), made);
    ASSERT_GE(created, 0);
    EXPECT_TRUE(made);
    EXPECT_TRUE(empty_new(created));
    close(created);
    EXPECT_TRUE(kirvo_test::file_exists(dir.file("fresh")));

    const std::string path = dir.file("inc");
    write_file(path, std::string(500, 'z'));
    const int fd = open_new(path.c_str(), made);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(made) << "the file was there";
    // flock is advisory, so a plain read still sees the contents while fd holds the exclusive
    // lock.
    EXPECT_EQ(read_file(path).size(), 500u) << "the open itself does not empty the file";
    // The lock is held: nobody else gets in until the close.
    const int other = open(path.c_str(), O_RDONLY);
    EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
    close(other);
    EXPECT_TRUE(empty_new(fd));
    close(fd);
    EXPECT_EQ(read_file(path), "");

    // Opening and locking a device succeed; on /dev/full only a write would fail, and none is made
    // here.
    const int full = open_new("/dev/full", made);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(made);
    EXPECT_TRUE(empty_new(full)) << "a device has no size to set and is left alone";
    close(full);
}

// Descriptors open in this process, counted the POSIX way.
int open_descriptors() {
    int n = 0;
    // F_GETFD fails on a number that is not open, so each open descriptor adds 1. Only numbers
    // below 1024 are seen, which is enough for comparing two counts.
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
}

TEST(ConvertFiles, EmptiesALongerNewFileAndConverts) {
    // Counted before anything else is opened, as the baseline for the check at the end.
    const int before = open_descriptors();
    scratch_dirs dir;
    write_file(dir.file("old"), layout1_record(1000, bink));
    write_file(dir.file("new"), std::string(300, '\xEE'));
    daxolt_args args;
    // daxolt_args stores bare pointers, so the path strings need names that outlive the calls;
    // c_str() of a temporary would dangle.
    const std::string old_path = dir.file("old");
    const std::string new_path = dir.file("new");
    args.old_path = old_path.c_str();
    args.new_path = new_path.c_str();
    args.layout = 1;
    EXPECT_EQ(convert_files(args), convert_status::ok);
    // The new file shrinks from 300 bytes to 53; without the emptying, 247 old bytes would follow
    // the record.
    EXPECT_EQ(read_file(new_path), new_record(1000, 0, "", bink));

    // The first record is good and the second has slen -1, so the run fails after it has converted
    // something but before it empties the new file.
    write_file(dir.file("bad"), layout1_record(1, "a") + le32(2) + le32(-1));
    const std::string bad_path = dir.file("bad");
    args.old_path = bad_path.c_str();
    EXPECT_EQ(convert_files(args), convert_status::bad_record);
    EXPECT_EQ(read_file(new_path), new_record(1000, 0, "", bink)) << "kept as it was";
    args.old_path = old_path.c_str();

    args.new_path = "/dev/full";
    EXPECT_EQ(convert_files(args), convert_status::cannot_write);
    // Old and new are now one file: the shared lock taken for reading refuses the exclusive one,
    // and the file is neither emptied nor removed.
    args.new_path = old_path.c_str();
    EXPECT_EQ(convert_files(args), convert_status::cannot_open_new);
    EXPECT_EQ(read_file(old_path), layout1_record(1000, bink));
    // The old file is opened first, so this failure is reported without new_path being opened.
    args.old_path = "/nonexistent/old";
    EXPECT_EQ(convert_files(args), convert_status::cannot_open_old);

    // Every path closed both files: no descriptor is left and no lock held.
    EXPECT_EQ(open_descriptors(), before);
    const int again = open(old_path.c_str(), O_RDONLY);
    // An exclusive lock is granted only if no other open description still holds one on the old
    // file.
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
}

}  // namespace
}  // namespace kirvo
