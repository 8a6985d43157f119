/*
 * Pins down the byte images of the stored records, so that a change of layout fails here before it
 * makes existing files unreadable. Fixed expected bytes guard the encoders, and decoding the same
 * bytes shows that the decoders undo them. The remaining cases cover the edges: 32-bit wrap,
 * offsets with the top bit set, text fields without a NUL, and increments records that are cut
 * short or carry a bad name length.
 */
#include "records/coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "records/histories.h"
#include "records/increments.h"

namespace kirvo {
namespace {

TEST(Coding, Le32GoldenBytes) {
    std::uint8_t b[4];
    put_le32(b, 0x12345678);
    EXPECT_EQ(b[0], 0x78);
    EXPECT_EQ(b[1], 0x56);
    EXPECT_EQ(b[2], 0x34);
    EXPECT_EQ(b[3], 0x12);
    // A negative value is stored as its two's-complement bits, here 0xFFFFFFFE, low byte first.
    put_le32(b, -2);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4),
              (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(get_le32(b), -2);
}

TEST(Coding, AddWrappingWrapsInsteadOfOverflowing) {
    // The smallest value is written as a subtraction because the literal 2147483648 does not fit
    // in a 32-bit int.
    EXPECT_EQ(add_wrapping(2147483647, 1), -2147483647 - 1);
    EXPECT_EQ(add_wrapping(-5, 3), -2);
}

TEST(Histories, EncodingPlacesEveryFieldAtItsOffset) {
    histories h;
    h.firsts = 728697000;
    h.lasts = -1;
    // Each column gets a value of its own, so a shifted column or a swap of uses and totals shows
    // up.
    for (int k = 0; k < day_columns; ++k) {
        h.uses[k] = k + 1;
        h.totals[k] = 1000 * (k + 1);
    }
    std::uint8_t b[histories_size];
    encode_histories(h, b);
    // 728697000 is 0x2B6F08A8, stored from its low byte up.
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8),
              (std::vector<std::uint8_t>{0xA8, 0x08, 0x6F, 0x2B, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Two 4-byte stamps come first, so uses start at 8. Their 72 columns take 288 bytes, which
    // puts totals at 296 and the end of the record at 584.
    EXPECT_EQ(get_le32(b + 8), 1);                 // uses[0]
    EXPECT_EQ(get_le32(b + 8 + 4 * 71), 72);       // uses[71]
    EXPECT_EQ(get_le32(b + 296), 1000);            // totals[0]
    EXPECT_EQ(get_le32(b + 296 + 4 * 71), 72000);  // totals[71], the last 4 bytes
    const histories back = decode_histories(b);
    EXPECT_EQ(back.firsts, h.firsts);
    EXPECT_EQ(back.lasts, h.lasts);
    EXPECT_EQ(0, std::memcmp(back.uses, h.uses, sizeof h.uses));
    EXPECT_EQ(0, std::memcmp(back.totals, h.totals, sizeof h.totals));
}

// Adding a record's columns from its file image gives what decoding it and
// adding the columns gives: every column in its place, uses apart from
// totals, with the 32-bit wrap, and firsts and lasts left alone.
TEST(Histories, ColumnsAddedFromTheImageAreTheDecodedRecordsColumns) {
    histories h;
    h.firsts = 5;
    h.lasts = 6;
    for (int k = 0; k < day_columns; ++k) {
        h.uses[k] = k == 3 ? 2147483647 : 7 * k + 1;
        // Column 70 wraps downwards: -2 added to the smallest value gives 2147483646.
        h.totals[k] = k == 70 ? -2 : -1000 * k - 3;
    }
    std::uint8_t b[histories_size];
    encode_histories(h, b);
    histories plain;
    plain.firsts = 11;
    plain.lasts = 12;
    for (int k = 0; k < day_columns; ++k) {
        plain.uses[k] = 100 + k;
        plain.totals[k] = k == 70 ? -2147483647 - 1 : 5000 + k;
    }
    // The copy must be taken before the next line changes plain, so that both additions start from
    // the same columns.
    histories from_image = plain;
    add_columns(plain, decode_histories(b));
    add_encoded_columns(from_image, b);
    EXPECT_EQ(from_image.firsts, 11);
    EXPECT_EQ(from_image.lasts, 12);
    EXPECT_EQ(0, std::memcmp(from_image.uses, plain.uses, sizeof plain.uses));
    EXPECT_EQ(0, std::memcmp(from_image.totals, plain.totals, sizeof plain.totals));
    // A fixed number as well, because the comparisons above would also pass if both ways of adding
    // were wrong alike.
    EXPECT_EQ(from_image.uses[3], -2147483647 - 1 + 102);  // 2147483647 + 103, wrapped
}

TEST(Increments, EncodingOfTheDefaultLogRecord) {
    increments rec;
    rec.lastpos = 1000;
    // Copies 15 characters without a NUL; the sixteenth byte of the field is expected as 0 in the
    // golden bytes.
    std::memcpy(rec.last, "03 feb 10:30:00", 15);
    rec.online = 1;
    std::memcpy(rec.start, "03 feb 10:00:00", 15);
    rec.slen = 9;
    std::uint8_t b[increments_size];
    encode_increments(rec, b);
    // The layout is lastpos at 0, last at 4, online at 20, start at 24 and slen at 40, 44 bytes in
    // all. The name belongs behind them and is not part of this encoding.
    const std::uint8_t golden[increments_size] = {
        0xE8, 0x03, 0x00, 0x00, '0', '3', ' ', 'f', 'e', 'b', ' ', '1', '0', ':', '3',
        '0',  ':',  '0',  '0',  0,   1,   0,   0,   0,   '0', '3', ' ', 'f', 'e', 'b',
        ' ',  '1',  '0',  ':',  '0', '0', ':', '0', '0', 0,   9,   0,   0,   0};
    EXPECT_EQ(0, std::memcmp(b, golden, increments_size));
    const increments back = decode_increments(b);
    EXPECT_EQ(back.lastpos, 1000u);
    EXPECT_EQ(back.online, 1);
    EXPECT_EQ(back.slen, 9);
    EXPECT_EQ(field_text(back.last), "03 feb 10:30:00");
    EXPECT_EQ(field_text(back.start), "03 feb 10:00:00");
}

// Offsets past 2 GiB keep their value: the field is unsigned on file.
TEST(Increments, LastposIsUnsignedUpToFourGiB) {
    const struct {
        std::uint32_t lastpos;
        std::uint8_t bytes[4];
    } cases[] = {
        {0x7FFFFFFFu, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x80000000u, {0x00, 0x00, 0x00, 0x80}},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        increments rec;
        rec.lastpos = c.lastpos;
        std::uint8_t b[increments_size];
        encode_increments(rec, b);
        // lastpos is the first field, so its image is the first four bytes of the record.
        EXPECT_EQ(0, std::memcmp(b, c.bytes, 4)) << c.lastpos;
        EXPECT_EQ(decode_increments(b).lastpos, c.lastpos);
    }
}

TEST(Increments, FieldTextStopsAtNulOrAfterFifteenBytes) {
    char with_nul[stamp_field_size] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(field_text(with_nul), "ab");
    char full[stamp_field_size];
    // Fills the whole field and leaves no NUL, so only the limit of 15 can end the text.
    std::memset(full, 'x', sizeof full);
    EXPECT_EQ(field_text(full), std::string(15, 'x'));
    char empty[stamp_field_size] = {};
    EXPECT_EQ(field_text(empty), "");
}

// slen and the name are passed separately, so a test can store a length that does not match the
// bytes behind it.
std::vector<std::uint8_t> record_bytes(std::int32_t slen, std::string_view name) {
    increments rec;
    rec.slen = slen;
    std::vector<std::uint8_t> b(increments_size);
    encode_increments(rec, b.data());
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

TEST(Increments, RecordReadAtEveryCutLength) {
    // The explicit length 9 keeps the NUL in the view, and 44 fixed bytes plus 9 make 53.
    const std::vector<std::uint8_t> whole = record_bytes(9, std::string_view("BINK.LOG\0", 9));
    ASSERT_EQ(whole.size(), 53u);
    // Each shorter prefix must be refused, whether it cuts the fixed part, as 43 does, or lacks
    // only the final NUL, as 52 does.
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        increments_records rec;
        const bool ok = read_increments_record(whole.data(), n, rec);
        EXPECT_EQ(ok, n == whole.size()) << "cut at " << n;
        if (ok) {
            // The stored NUL is left out of the name but still counted in size.
            EXPECT_EQ(rec.name, "BINK.LOG");
            EXPECT_EQ(rec.size, 53u);
        }
    }
}

TEST(Increments, RecordNameBoundsAndDamage) {
    struct cases {
        std::int32_t slen;
        std::size_t name_bytes;
        bool ok;
    } const table[] = {
        {0, 0, true},         // an empty name
        {4096, 4096, true},   // the longest stored name read whole
        {4097, 4097, false},  // beyond the bound: damaged
        {-1, 0, false},       // negative: damaged
    };
    for (const auto& c : table) {
        // For 4097 all the name bytes are present, so the refusal comes from the bound and not
        // from a short buffer.
        const std::vector<std::uint8_t> b = record_bytes(c.slen, std::string(c.name_bytes, 'n'));
        increments_records rec;
        EXPECT_EQ(read_increments_record(b.data(), b.size(), rec), c.ok) << "slen " << c.slen;
        if (c.ok) {
            EXPECT_EQ(rec.size, increments_size + c.name_bytes);
            EXPECT_EQ(rec.name.size(), c.name_bytes);  // no NUL: all slen bytes are the name
        }
    }
}

}  // namespace
}  // namespace kirvo
