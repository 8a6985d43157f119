#include "scan/chunk_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_streams.h"

namespace kirvo {
namespace {

struct test_rules {
    string_lists start_strings;
    string_lists end_strings;
    scan_rules rules;

    test_rules() {
        kirvo_test::captured_streams cap;
        build_search_strings("", start_strings, end_strings, cap.io);
        rules.start_strings = &start_strings;
        rules.end_strings = &end_strings;
        rules.heads = make_head_table(start_strings, end_strings);
        rules.year = 1993;
        rules.now = 2000000000;
    }
};

std::string field(const char (&f)[stamp_field_size]) {
    return std::string(f, stamp_field_size);
}

// Everything a summary says, in one text, so that two summaries compare at
// once and a difference shows where it is.
std::string describe(const chunk_scans& c) {
    std::ostringstream o;
    o << "known " << c.known << " online " << c.online << " start " << field(c.start) << "\nfirst "
      << c.has_first << ' ' << field(c.first) << "\nlast bound " << c.has_last_bound << ' '
      << field(c.last_bound) << "\nlast " << c.has_last << ' ' << field(c.last) << " at "
      << c.lastpos << "\nend " << c.has_end << ' ' << field(c.end_stamp) << "\nopening "
      << c.has_opening << ' ' << field(c.opening) << "\nsessions " << c.sessions << " ended "
      << c.text_ended << " offset " << c.offset << "\npiece at " << c.piece_offset << ' '
      << std::string(c.piece, c.piece_length) << "\nuses";
    for (const std::int32_t v : c.uses) o << ' ' << v;
    return o.str();
}

// Log text with everything the scan must read right: sessions in any case,
// lines without stamps, blank and short lines, long lines, CR LF and LF
// ends, and now and then a NUL, a tab, a lone CR or a 0x1A.
std::string random_log(std::mt19937& rng, std::size_t size) {
    static const char* const messages[] = {"BINK Ring",
                                           "bink no carrier",
                                           "BINK End of WaZOO",
                                           "MAX  Connected at 2400",
                                           "MAX  Begin, line",
                                           "BINK Waiting",
                                           "MAX  Waiting for caller",
                                           "BINK Processing node",
                                           "BINK begin, now",
                                           "BINK End of it",
                                           "MAX  Exit by keyboard request",
                                           "BINK Dialing 2:1/2",
                                           "BINK No Carrie",
                                           "BINK Rin",
                                           "x"};
    static const char* const months[] = {"Jan", "FEB", "mar", "Xyz", "Dec", "Nov"};
    std::string text;
    while (text.size() < size) {
        std::string line;
        const unsigned kind = rng() % 20;
        if (kind == 0) {
            line = "";
        } else if (kind == 1) {
            line = "+ short";
        } else if (kind == 2) {
            line = "+ 0" + std::to_string(rng() % 9 + 1) + " Feb 10:00:00 " +
                   std::string(400 + rng() % 400, 'L');
        } else {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%c %02u %s %02u:%02u:%02u ", "+ :#"[rng() % 4],
                          static_cast<unsigned>(rng() % 31 + (kind == 3 ? 0 : 1)),
                          months[rng() % 6], static_cast<unsigned>(rng() % 24),
                          static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60));
            line = std::string(stamp) + messages[rng() % 15];
            if (kind == 4) line.resize(rng() % line.size());
        }
        const unsigned odd = rng() % 60;
        if (odd == 0) line.insert(rng() % (line.size() + 1), 1, '\0');
        if (odd == 1) line.insert(rng() % (line.size() + 1), 1, '\t');
        if (odd == 2) line.insert(rng() % (line.size() + 1), 1, '\r');
        if (odd == 3 && rng() % 20 == 0) line.insert(rng() % (line.size() + 1), 1, '\x1a');
        text += line + (rng() % 3 == 0 ? "\n" : "\r\n");
    }
    if (rng() % 2 == 0) text.resize(text.size() - rng() % 40);  // a last line cut short
    return text;
}

// Scans `text` in pieces of random sizes, as reads deliver it.
void scan_in_random_pieces(chunk_scans& c, const std::string& text, std::mt19937& rng) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + rng() % 70000);
        scan_bytes(c, text.data() + at, n);
        at += n;
    }
}

const char no_start[stamp_field_size] = {};
const char open_start[stamp_field_size] = "01 feb 09:00:00";

TEST(ChunkScan, FastScanAgreesWithThePlainModelOnRandomText) {
    test_rules t;
    std::mt19937 rng(1993);
    for (int round = 0; round < 60; ++round) {
        const std::string text =
            random_log(rng, round < 30 ? rng() % 4000 : 100000 + rng() % 100000);
        const bool known = round % 3 != 2;
        const std::int32_t online = round % 2;
        chunk_scans fast;
        chunk_scans plain;
        begin_chunk(fast, t.rules, 1000, known, online, online != 0 ? open_start : no_start);
        begin_chunk(plain, t.rules, 1000, known, online, online != 0 ? open_start : no_start);
        scan_in_random_pieces(fast, text, rng);
        scan_text_plainly(plain, text);
        ASSERT_EQ(describe(fast), describe(plain)) << "round " << round;
    }
}

TEST(ChunkScan, AnySplitAtLineStartsGivesTheSummaryOfNoSplit) {
    test_rules t;
    std::mt19937 rng(2024);
    for (int round = 0; round < 80; ++round) {
        const std::string text = random_log(rng, 200 + rng() % 30000);
        const std::int32_t online = round % 2;
        const char(&start)[stamp_field_size] = online != 0 ? open_start : no_start;
        chunk_scans whole;
        begin_chunk(whole, t.rules, 0, true, online, start);
        scan_bytes(whole, text.data(), text.size());

        // Chunks begin right behind a line feed, as the log scan cuts them.
        std::vector<std::size_t> bounds = {0};
        const int cuts = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < cuts; ++i) {
            const std::size_t lf = text.find('\n', rng() % text.size());
            if (lf != std::string::npos) bounds.push_back(lf + 1);
        }
        bounds.push_back(text.size());
        std::sort(bounds.begin(), bounds.end());
        chunk_scans joined;
        for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
            chunk_scans part;
            begin_chunk(part, t.rules, static_cast<std::int64_t>(bounds[j]), j == 0, online, start);
            scan_bytes(part, text.data() + bounds[j], bounds[j + 1] - bounds[j]);
            if (j == 0) {
                joined = part;
            } else if (!joined.text_ended) {
                append_chunk(joined, part);
            }
        }
        ASSERT_EQ(describe(joined), describe(whole)) << "round " << round;
    }
}

TEST(ChunkScan, ChunkWithoutAKnownStateClosesAtItsFirstEndLine) {
    test_rules t;
    const std::string first = "+ 03 Feb 10:00:00 BINK Ring\r\n";
    struct cases {
        const char* name;
        std::string second;  // the chunk scanned without a known state
        std::int64_t uses;   // seconds of the whole text
        std::int32_t online;
        const char* start;
    } const table[] = {
        {"the open session closes at the first end line",
         "+ 03 Feb 10:10:00 BINK Ring\r\n+ 03 Feb 10:20:00 BINK No Carrier\r\n", 1200, 0,
         "03 feb 10:00:00"},
        {"no end line: the session stays open", "+ 03 Feb 10:10:00 BINK Ring\r\n", 0, 1,
         "03 feb 10:00:00"},
        {"a start line behind the end line opens the next session",
         "+ 03 Feb 10:20:00 BINK No Carrier\r\n+ 03 Feb 10:30:00 BINK Ring\r\n"
         "+ 03 Feb 10:40:00 BINK No Carrier\r\n",
         1800, 0, "03 feb 10:30:00"},
    };
    for (const auto& c : table) {
        chunk_scans joined;
        begin_chunk(joined, t.rules, 0, true, 0, no_start);
        scan_bytes(joined, first.data(), first.size());
        chunk_scans next;
        begin_chunk(next, t.rules, static_cast<std::int64_t>(first.size()), false, 0, no_start);
        scan_bytes(next, c.second.data(), c.second.size());
        append_chunk(joined, next);
        std::int64_t uses = 0;
        for (const std::int32_t v : joined.uses) uses += v;
        EXPECT_EQ(uses, c.uses) << c.name;
        EXPECT_EQ(joined.online, c.online) << c.name;
        EXPECT_EQ(std::string(joined.start, 15), c.start) << c.name;
    }
}

// A session carried in by the increments file may have a start stamp of
// fewer than 15 characters (NUL-padded) or a field with no NUL at all: its
// text ends at the first NUL, and at 15 characters.
TEST(ChunkScan, SessionClosedFromAStoredStartCountsTheStartAsItsTextReads) {
    test_rules t;
    const std::string text = "+ 03 Feb 10:30:00 BINK No Carrier\r\n";
    struct cases {
        const char* name;
        char start[stamp_field_size];
        std::int64_t uses;
    } const table[] = {
        {"a whole stamp", "03 feb 10:20:00", 600},
        {"no seconds field: read as 0", "03 feb 10:00", 1800},
        {"one second digit", "03 feb 10:29:5", 55},
        {"16 bytes without a NUL",
         {'0', '3', ' ', 'f', 'e', 'b', ' ', '1', '0', ':', '2', '9', ':', '0', '0', '5'},
         60},
        {"text ends at a NUL, not at the bytes behind it",
         {'0', '3', ' ', 'f', 'e', 'b', ' ', '1', '0', '\0', '2', '9'},
         1800},
    };
    for (const auto& c : table) {
        chunk_scans scan;
        begin_chunk(scan, t.rules, 0, true, 1, c.start);
        scan_bytes(scan, text.data(), text.size());
        std::int64_t uses = 0;
        for (const std::int32_t v : scan.uses) uses += v;
        EXPECT_EQ(scan.sessions, 1) << c.name;
        EXPECT_EQ(uses, c.uses) << c.name;
    }
}

}  // namespace
}  // namespace kirvo
