#include "records/journal.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kirvo {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

journal_files file_of(std::uint8_t part, std::uint64_t inode, std::int64_t size,
                      const std::string& path, const std::vector<journal_ranges>& ranges) {
    journal_files f;
    f.part = part;
    f.inode = inode;
    f.size = size;
    f.path = path;
    f.ranges = ranges;
    return f;
}

// A version 1 journal of both files: the increments file with two ranges,
// the history file with one.
journals two_files() {
    journals j;
    j.files = {
        file_of(journal_part_increments, 0x0102030405060708ull, 100, "/b/I", {{4, 2}, {90, 10}}),
        file_of(journal_part_history, 9, 1168, "/b/H", {{584, 3}})};
    return j;
}

// True when `got` is `want` and then the hash, FNV-1a 64 of `want`,
// little-endian, and decodes as a whole journal into `back`.
bool is_golden(const std::vector<std::uint8_t>& got, const std::string& want, journals& back) {
    EXPECT_EQ(got.size(), want.size() + journal_hash_size);
    if (got.size() != want.size() + journal_hash_size) return false;
    EXPECT_EQ(std::string(got.begin(), got.end() - 8), want);
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : want) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 1099511628211ull;
    }
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(got[want.size() + k], static_cast<std::uint8_t>(h >> (8 * k))) << k;
    }
    return decode_journal_head(got.data(), got.size(), static_cast<std::int64_t>(got.size()),
                               back) == journal_verdicts::whole;
}

TEST(Journal, VersionOneGoldenBytes) {
    const std::vector<std::uint8_t> saved = bytes_of("ab0123456789xyz");
    const std::vector<std::uint8_t> got = encode_journal(two_files(), saved);
    const std::string want =
        std::string("KJNL\x03\x01\0\0", 8) +
        // increments entry: inode, size 100, 2 ranges, 4 path bytes, path
        std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + std::string("\x64\0\0\0\0\0\0\0", 8) +
        std::string("\x02\0\0\0\x04\0\0\0", 8) + "/b/I" +
        std::string("\x04\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0", 16) +
        std::string("\x5a\0\0\0\0\0\0\0\x0a\0\0\0\0\0\0\0", 16) +
        // history entry: inode 9, size 1168, 1 range
        std::string("\x09\0\0\0\0\0\0\0\x90\x04\0\0\0\0\0\0", 16) +
        std::string("\x01\0\0\0\x04\0\0\0", 8) + "/b/H" +
        std::string("\x48\x02\0\0\0\0\0\0\x03\0\0\0\0\0\0\0", 16) + "ab0123456789xyz";
    journals back;
    ASSERT_TRUE(is_golden(got, want, back));
    EXPECT_EQ(back.version, 1u);
    EXPECT_EQ(back.saved_at, static_cast<std::int64_t>(want.size() - saved.size()));
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[0].inode, 0x0102030405060708ull);
    EXPECT_EQ(back.files[0].path, "/b/I");
    EXPECT_EQ(back.files[0].ranges.size(), 2u);
    EXPECT_EQ(back.files[0].ranges[1].offset, 90);
    EXPECT_EQ(saved_bytes(back.files[0]), 12);
    EXPECT_EQ(back.files[1].part, journal_part_history);
    EXPECT_EQ(back.files[1].size, 1168);
    EXPECT_EQ(saved_bytes(back.files[1]), 3);
}

// A version 2 journal of the history file alone, as a compaction that cuts
// the file writes it: the bytes it overwrites saved, the kept records it
// cuts away copied back from where they moved, a short piece saved.
journals compaction() {
    journals j;
    j.files = {file_of(journal_part_history, 0x1122334455667788ull, 100, "/b/H",
                       {{0, 40}, {40, 30, 10}, {70, 30}})};
    return j;
}

TEST(Journal, VersionTwoGoldenBytes) {
    const std::string saved_text = std::string(40, 's') + std::string(30, 't');
    const std::vector<std::uint8_t> got = encode_journal(compaction(), bytes_of(saved_text));
    const std::string none(8, '\xff');  // source -1: saved in the journal
    const std::string want =
        std::string("KJNL\x02\x02\0\0", 8) +
        // history entry: inode, size 100, 3 ranges, 4 path bytes, path
        std::string("\x88\x77\x66\x55\x44\x33\x22\x11", 8) + std::string("\x64\0\0\0\0\0\0\0", 8) +
        std::string("\x03\0\0\0\x04\0\0\0", 8) + "/b/H" +
        // offset 0, length 40, saved
        std::string(8, '\0') + std::string("\x28\0\0\0\0\0\0\0", 8) + none +
        // offset 40, length 30, copied from 10
        std::string("\x28\0\0\0\0\0\0\0\x1e\0\0\0\0\0\0\0\x0a\0\0\0\0\0\0\0", 24) +
        // offset 70, length 30, saved
        std::string("\x46\0\0\0\0\0\0\0\x1e\0\0\0\0\0\0\0", 16) + none + saved_text;
    journals back;
    ASSERT_TRUE(is_golden(got, want, back));
    EXPECT_EQ(back.version, 2u);
    EXPECT_EQ(back.saved_at, static_cast<std::int64_t>(want.size() - saved_text.size()));
    ASSERT_EQ(back.files.size(), 1u);
    EXPECT_EQ(back.files[0].inode, 0x1122334455667788ull);
    ASSERT_EQ(back.files[0].ranges.size(), 3u);
    EXPECT_EQ(back.files[0].ranges[0].source, journal_saved);
    EXPECT_EQ(back.files[0].ranges[1].offset, 40);
    EXPECT_EQ(back.files[0].ranges[1].source, 10);
    EXPECT_EQ(back.files[0].ranges[2].source, journal_saved);
    EXPECT_EQ(saved_bytes(back.files[0]), 70);
    EXPECT_EQ(copied_bytes(back.files[0]), 30);

    // Cut at every length it is never whole.
    for (std::size_t cut = 0; cut < got.size(); ++cut) {
        EXPECT_EQ(decode_journal_head(got.data(), cut, static_cast<std::int64_t>(cut), back),
                  journal_verdicts::cut_short)
            << cut;
    }
}

// Copied ranges a writer never makes: each is not whole.
TEST(Journal, DamagedCopiesAreNotWhole) {
    const struct {
        const char* what;
        std::vector<journal_ranges> ranges;
    } cases[] = {
        {"a source overlapping its range", {{0, 40}, {40, 30, 11}, {70, 30}}},
        {"a source behind its range", {{0, 40}, {40, 10, 60}}},
        {"a source overlapping the first copied range", {{0, 10}, {10, 5, 0}, {20, 10, 5}}},
        {"a source below -1", {{0, 40}, {40, 50, -2}}},
        {"a copied range past the size", {{0, 40}, {95, 10, 0}}},
        {"a copied range of 0 bytes", {{0, 40}, {40, 0, 0}}},
        {"copied ranges overlapping", {{20, 30, 0}, {40, 10, 0}}},
    };
    for (const auto& c : cases) {
        journals j = compaction();
        j.files[0].ranges = c.ranges;
        std::vector<std::uint8_t> saved(static_cast<std::size_t>(saved_bytes(j.files[0])), 's');
        const std::vector<std::uint8_t> bytes = encode_journal(j, saved);
        ASSERT_EQ(bytes[5], 2) << c.what;
        journals back;
        EXPECT_EQ(decode_journal_head(bytes.data(), bytes.size(),
                                      static_cast<std::int64_t>(bytes.size()), back),
                  journal_verdicts::cut_short)
            << c.what;
    }
    // The edges that are whole: a source that ends where the first copied
    // range begins, and two copied ranges with their sources before both.
    for (const std::vector<journal_ranges>& ranges :
         {std::vector<journal_ranges>{{0, 40}, {40, 40, 0}},
          std::vector<journal_ranges>{{0, 10}, {10, 5, 0}, {20, 10, 0}}}) {
        journals j = compaction();
        j.files[0].ranges = ranges;
        std::vector<std::uint8_t> saved(static_cast<std::size_t>(saved_bytes(j.files[0])), 's');
        const std::vector<std::uint8_t> bytes = encode_journal(j, saved);
        journals back;
        EXPECT_EQ(decode_journal_head(bytes.data(), bytes.size(),
                                      static_cast<std::int64_t>(bytes.size()), back),
                  journal_verdicts::whole);
    }
}

// A journal of the layout before versions, as runs wrote it: both files,
// the names as given, one range each.
TEST(Journal, VersionZeroIsRead) {
    const std::string golden = std::string("KJNL\x03\0\0\0", 8) +
                               std::string("\x35\0\0\0\0\0\0\0", 8) +    // inc size 53
                               std::string("\x28\0\0\0\0\0\0\0", 8) +    // from 40
                               std::string("\x90\x04\0\0\0\0\0\0", 8) +  // hst 1168
                               std::string("\x48\x02\0\0\0\0\0\0", 8) +  // from 584
                               std::string("\x09\0\0\0\x09\0\0\0", 8) + "KIRVO.INCKIRVO.HST" +
                               std::string(13, 'i') + std::string(584, 'h') + std::string(8, '\0');
    journals j;
    ASSERT_EQ(decode_journal_head(reinterpret_cast<const std::uint8_t*>(golden.data()),
                                  golden.size(), static_cast<std::int64_t>(golden.size()), j),
              journal_verdicts::whole);
    EXPECT_EQ(j.version, 0u);
    EXPECT_EQ(j.saved_at, 48 + 18);
    ASSERT_EQ(j.files.size(), 2u);
    EXPECT_EQ(j.files[0].path, "KIRVO.INC");
    EXPECT_EQ(j.files[0].size, 53);
    ASSERT_EQ(j.files[0].ranges.size(), 1u);
    EXPECT_EQ(j.files[0].ranges[0].offset, 40);
    EXPECT_EQ(j.files[0].ranges[0].length, 13);
    EXPECT_EQ(j.files[1].path, "KIRVO.HST");
    EXPECT_EQ(saved_bytes(j.files[1]), 584);
}

// Any other length than the whole is not a whole journal, and a version
// this program does not know is told as such whatever follows it.
TEST(Journal, CutAtEveryLengthIsNeverWhole) {
    const std::vector<std::uint8_t> whole =
        encode_journal(two_files(), bytes_of("ab0123456789xyz"));
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        journals j;
        EXPECT_EQ(decode_journal_head(whole.data(), cut, static_cast<std::int64_t>(cut), j),
                  journal_verdicts::cut_short)
            << cut;
        EXPECT_EQ(
            decode_journal_head(whole.data(), whole.size(), static_cast<std::int64_t>(cut), j),
            journal_verdicts::cut_short)
            << cut;
    }
    std::vector<std::uint8_t> later = whole;
    later[5] = 3;
    journals j;
    EXPECT_EQ(decode_journal_head(later.data(), 8, 8, j), journal_verdicts::unknown_version);
    later[5] = 0;
    later[7] = 1;
    EXPECT_EQ(
        decode_journal_head(later.data(), later.size(), static_cast<std::int64_t>(later.size()), j),
        journal_verdicts::unknown_version);
}

// Heads whose fields a writer never sets so: each is not whole, and no
// claim of a huge size or range overflows on the way to that verdict.
TEST(Journal, DamagedHeadsAreNotWhole) {
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* what;
        void (*change)(journals&);
    } cases[] = {
        {"ranges out of order",
         [](journals& j) {
             j.files[0].ranges = {{90, 10}, {4, 2}};
         }},
        {"ranges overlapping",
         [](journals& j) {
             j.files[0].ranges = {{4, 10}, {10, 2}};
         }},
        {"a range of 0 bytes",
         [](journals& j) {
             j.files[0].ranges = {{4, 0}};
         }},
        {"a range past the size",
         [](journals& j) {
             j.files[0].ranges = {{95, 10}};
         }},
        {"a negative offset",
         [](journals& j) {
             j.files[0].ranges = {{-1, 2}};
         }},
        {"a negative size", [](journals& j) { j.files[1].size = -5; }},
        {"an empty path", [](journals& j) { j.files[1].path.clear(); }},
        {"a huge range",
         [](journals& j) {
             j.files[0].size = std::numeric_limits<std::int64_t>::max();
             j.files[0].ranges = {{0, std::numeric_limits<std::int64_t>::max()}};
         }},
    };
    for (const auto& c : cases) {
        journals j = two_files();
        c.change(j);
        const std::vector<std::uint8_t> bytes = encode_journal(j, bytes_of("ab0123456789xyz"));
        journals back;
        EXPECT_EQ(decode_journal_head(bytes.data(), bytes.size(),
                                      static_cast<std::int64_t>(bytes.size()), back),
                  journal_verdicts::cut_short)
            << c.what;
    }
    // Version 0 sizes that would add up only by overflowing.
    std::string v0 = std::string("KJNL\x03\0\0\0", 8) + std::string(40, '\0');
    for (int k = 0; k < 8; ++k) {
        v0[8 + k] = static_cast<char>(huge >> (8 * k));
        v0[24 + k] = static_cast<char>(huge >> (8 * k));
    }
    v0 += std::string(16, 'q');
    journals back;
    EXPECT_EQ(decode_journal_head(reinterpret_cast<const std::uint8_t*>(v0.data()), v0.size(),
                                  static_cast<std::int64_t>(v0.size()), back),
              journal_verdicts::cut_short);
}

}  // namespace
}  // namespace kirvo
