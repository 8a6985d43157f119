/*
 * Checks the fast chunk scan against three references: the plain model on random text, one uncut
 * scan of a text that is otherwise cut at line starts and put together again, and small logs
 * worked out by hand. The random tests build a log, scan it by two ways and compare the texts that
 * describe makes of the summaries. Cut texts are joined by append_chunk, by append_guessed_chunk
 * where same_state agrees, or by scanning the bytes again into the summary before them. The
 * generators are seeded with constants, so a failing round comes back when the same binary runs
 * again.
 */
#include "scan/chunk_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/test_streams.h"
#include "records/test_histories.h"
#include "scan/scan_model.h"

namespace kirvo {
namespace {

// Owns the lists that its scan_rules points to. A copy of this struct would still point into the
// original's lists, so a test keeps one object in place and lets it outlive the scans that use it.
struct test_rules {
    string_lists start_strings;
    string_lists end_strings;
    keyed_string_lists keyed;
    scan_rules rules;

    test_rules() {
        kirvo_test::captured_streams cap;
        build_search_strings("", start_strings, end_strings, cap.io, &keyed);
        rules.start_strings = &start_strings;
        rules.end_strings = &end_strings;
        rules.keyed = &keyed;
        // The head tables are made from the filled lists, so this comes after
        // build_search_strings. Only the plain lists go in, because keyed strings are compared
        // with the text behind a key and not with a plain line's message head.
        rules.heads = make_head_table(start_strings, end_strings);
        rules.year = 1993;
        // A constant clock reading keeps the results independent of the moment the test runs.
        rules.now = 2000000000;
    }
};

// Takes all 16 bytes, NULs and whatever lies behind them included. Two fields that read alike as C
// strings but differ in their padding therefore compare as different.
std::string field(const char (&f)[stamp_field_size]) {
    return std::string(f, stamp_field_size);
}

// Everything a summary says, in one text, so that two summaries compare at
// once and a difference shows where it is.
std::string describe(const chunk_scans& c) {
    // The bounds keys_low and keys_high are left out on purpose: they are exact only after the
    // keys were walked, so two right scans may hold different ones. A chunk marked keyed holds no
    // summary, so two such chunks compare equal whatever else is in their fields.
    std::ostringstream o;
    if (c.keyed) return "met a keyed line without a known state";
    o << "known " << c.known << " online " << c.online << " plain " << c.plain << " carried "
      << c.carried << " keys";
    // The keys are written in the order they are stored, which is the order they opened, so the
    // same keys in another order count as a difference.
    for (std::uint32_t u = 0; u < c.keys; ++u) {
        o << ' ' << c.key[u].key << '@' << field(c.key[u].last) << '=' << c.key[u].last_secs;
    }
    // The unfinished piece and its offset are compared too: a scan fed in many reads must be left
    // with the same tail, at the same place, as one fed the text at once. The piece is taken by
    // its length because it may hold a NUL.
    o << "\nstarted " << c.started << " start " << field(c.start) << "\nfirst " << c.has_first
      << ' ' << field(c.first) << "\nlast bound " << c.has_last_bound << ' ' << field(c.last_bound)
      << "\nlast " << c.has_last << ' ' << field(c.last) << " at " << c.lastpos << "\nend "
      << c.has_end << ' ' << field(c.end_stamp) << "\nopening " << c.has_opening << ' '
      << field(c.opening) << "\nsessions " << c.sessions << " ended " << c.text_ended << " offset "
      << c.offset << "\npiece at " << c.piece_offset << ' ' << std::string(c.piece, c.piece_length)
      << "\nuses";
    for (const std::int32_t v : c.uses) o << ' ' << v;
    return o.str();
}

// Log text with everything the scan must read right: sessions in any case,
// lines without stamps, blank and short lines, long lines, CR LF and LF
// ends, and now and then a NUL, a tab, a lone CR or a 0x1A.
std::string random_log(std::mt19937& rng, std::size_t size) {
    // "BINK No Carrie" and "BINK Rin" are one letter short of the end line and the start line that
    // the tests below use. A comparison that stops before the last letter of a search string would
    // count them.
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
    // "Xyz" names no month, yet a line with it is still stamped, since is_stamped looks only at
    // the length, the day number and the two colons. The mixed case makes the lower-casing of
    // take_stamp matter.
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
            // The 18 characters up to the message make a whole stamp, and 400 to 799 letters
            // follow, so this is a stamped line of 418 to 817 characters.
            line = "+ 0" + std::to_string(rng() % 9 + 1) + " Feb 10:00:00 " +
                   std::string(400 + rng() % 400, 'L');
        } else {
            char stamp[32];
            // The padded numbers keep the colons at offsets 11 and 14, where is_stamped wants
            // them. Kind 3 draws days 0 to 30 instead of 1 to 31: a line of day 0 has the right
            // shape but takes no part in the scan.
            std::snprintf(stamp, sizeof stamp, "%c %02u %s %02u:%02u:%02u ", "+ :#"[rng() % 4],
                          static_cast<unsigned>(rng() % 31 + (kind == 3 ? 0 : 1)),
                          months[rng() % 6], static_cast<unsigned>(rng() % 24),
                          static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60));
            line = std::string(stamp) + messages[rng() % 15];
            // The cut may fall inside the stamp. "+ 05 Feb 10:20:" has just the 15 characters a
            // stamped line needs and still counts, while the same line one character shorter does
            // not.
            if (kind == 4) line.resize(rng() % line.size());
        }
        const unsigned odd = rng() % 60;
        if (odd == 0) line.insert(rng() % (line.size() + 1), 1, '\0');
        if (odd == 1) line.insert(rng() % (line.size() + 1), 1, '\t');
        if (odd == 2) line.insert(rng() % (line.size() + 1), 1, '\r');
        // One line in 1200 on average gets the 0x1A, against one in 60 for each of the other odd
        // bytes. Nothing behind it is scanned, so a frequent one would leave most of a long log
        // untested.
        if (odd == 3 && rng() % 20 == 0) line.insert(rng() % (line.size() + 1), 1, '\x1a');
        text += line + (rng() % 3 == 0 ? "\n" : "\r\n");
    }
    if (rng() % 2 == 0) text.resize(text.size() - rng() % 40);  // a last line cut short
    return text;
}

// A mailer log of keyed lines as binkd writes them, sessions of a few
// process ids overlapping, with restarts, lost done lines, gaps of half a
// day and more, ids reused, lines that only look keyed, plain lines among
// them, and now and then an odd byte.
std::string random_binkd_log(std::mt19937& rng, std::size_t size) {
    static const char* const texts[] = {
        "incoming session with f1.example.net [192.0.2.7]",
        "outgoing session with node.example.org:24554 [198.51.100.3]",
        "done (from 2:5020/1, OK, S/R: 0/3 (0/48211 bytes))",
        "DONE (to 2:5020/2, failed, S/R: 1/0 (1024/0 bytes))",
        "SYS Some Board",
        "BEGIN, binkd/1.1a-113/Linux -C /etc/binkd/binkd.conf",
        "BEGIN standalone, binkd/1.1a-113/Linux",
        "begin service 'binkd'",
        "Incoming Session With",
        "done",
        "receiving file.pkt (1024 bytes)"};
    // The first four are not keys: no digits, a letter, 11 digits, no space behind the bracket.
    // The last two are keys at the limit of 10 digits. 4294967299 is 2 to the 32nd plus 3, so a
    // key held in 32 bits would be taken for key 3.
    static const char* const odd_keys[] = {"[] ",   "[12a] ",        "[12345678901] ",
                                           "[77]x", "[0000000042] ", "[4294967299] "};
    std::string text;
    std::int64_t t = static_cast<std::int64_t>(rng() % 86400);
    int day = 1 + static_cast<int>(rng() % 20);
    while (text.size() < size) {
        const unsigned jump = rng() % 200;
        // One line in 200 comes 43200 seconds or more after the line before it, the span of
        // lost_end_seconds, and one in 200 comes 43199 seconds after it, a second too few. Both
        // sides of the limit for a lost end are so met. The other steps are below 400 seconds,
        // which lets sessions overlap.
        t += jump == 0 ? 43200 + rng() % 40000 : jump == 1 ? 43199 : rng() % 400;
        if (rng() % 300 == 0) t -= rng() % 3600;  // a clock set back
        // After a step back the time must not be negative, because the remainders taken for the
        // stamp below would then be negative as well and break its columns.
        if (t < 0) t = 0;
        const int d = day + static_cast<int>(t / 86400);
        char stamp[40];
        // The day wraps inside March so that it stays a day of the month: for d = 30 the stamp
        // says 31, for d = 31 it says 01. A log that runs past the end of the month thus jumps
        // back by 30 days in its stamps.
        std::snprintf(stamp, sizeof stamp, "%c %02d Mar %02d:%02d:%02d ", "+- !?"[rng() % 5],
                      d % 31 + 1, static_cast<int>(t / 3600 % 24), static_cast<int>(t / 60 % 60),
                      static_cast<int>(t % 60));
        std::string line = stamp;
        const unsigned kind = rng() % 30;
        if (kind == 0) {
            line = "";
        } else if (kind == 1) {
            line += odd_keys[rng() % 6];
            line += texts[rng() % 11];
        } else if (kind == 2) {
            line += rng() % 2 == 0 ? "BINK Ring" : "BINK No Carrier";
        } else {
            // Six ids serve 27 of 30 lines, so several are open at once and each soon comes up
            // again, often while it is still open or after its end line was never written.
            const std::string key = std::to_string(2700 + rng() % 6);
            line.append("[").append(key).append("] ").append(texts[rng() % 11]);
        }
        if (rng() % 80 == 0) line.insert(rng() % (line.size() + 1), 1, "\t\0\r"[rng() % 3]);
        text += line + (rng() % 4 == 0 ? "\n" : "\r\n");
    }
    return text;
}

// Scans `text` in pieces of random sizes, as reads deliver it.
void scan_in_random_pieces(chunk_scans& c, const std::string& text, std::mt19937& rng) {
    // A piece may end anywhere, also inside a stamp or between a CR and its line feed, and the
    // scan has to carry the unfinished line over to the next call. Pieces are at least one byte
    // long, so the loop ends.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + rng() % 70000);
        scan_bytes(c, text.data() + at, n);
        at += n;
    }
}

const char no_start[stamp_field_size] = {};
// 15 characters and the closing NUL fill the field exactly. The letters are lower case because
// take_stamp stores stamps that way, and the comparisons are made byte by byte.
const char open_start[stamp_field_size] = "01 feb 09:00:00";

const char stored_last[stamp_field_size] = "01 feb 09:30:00";

// A random log of round `round` of a test, binkd's keyed lines or plain
// ones, with 0, 1 or 2 sessions carried into it, and its one scan from
// that state: what every way of cutting it must give.
struct whole_texts {
    std::string text;
    std::int32_t online = 0;
    chunk_scans whole;
};

// The start stored with `online` sessions carried in.
const char (&carried_start(std::int32_t online))[stamp_field_size] {
    // Returns a reference to an array because begin_chunk takes its stamps as arrays of the exact
    // field size. Both constants live as long as the program, so the reference stays valid.
    return online != 0 ? open_start : no_start;
}

// Expects a fresh `w`. The text is scanned in one call, so the reference result does not depend on
// where a read ends.
void make_whole_text(whole_texts& w, const scan_rules& rules, std::mt19937& rng, bool binkd,
                     std::size_t size, int round) {
    w.text = binkd ? random_binkd_log(rng, size) : random_log(rng, size);
    // Rounds 0, 1, 2 and 3 carry 0, 1, 0 and 2 sessions, and so on in fours.
    w.online = round % 4 == 3 ? 2 : round % 2;
    begin_chunk(w.whole, rules, 0, true, w.online, carried_start(w.online), stored_last);
    scan_bytes(w.whole, w.text.data(), w.text.size());
}

TEST(ChunkScan, FastScanAgreesWithThePlainModelOnRandomText) {
    test_rules t;
    test_rules no_keyed;
    // Emptied in place: the rules point to this member, so they see the empty lists without being
    // set again.
    no_keyed.keyed = keyed_string_lists{};
    std::mt19937 rng(1993);
    for (int round = 0; round < 120; ++round) {
        const bool binkd = round % 2 == 1;
        // The first 60 logs are shorter than 4000 bytes and often go in as one piece. The others
        // have at least 100000 bytes, more than the largest piece of 70000, so at least one bound
        // falls inside them.
        const std::size_t size = round < 60 ? rng() % 4000 : 100000 + rng() % 100000;
        const std::string text = binkd ? random_binkd_log(rng, size) : random_log(rng, size);
        // The choices repeat after 2, 3, 5 and 7 rounds, numbers without a common factor, so they
        // keep meeting in new mixtures. Round 4, for one, is a plain log with a known state, 3
        // carried sessions and the keyed strings in force.
        const bool known = round % 3 != 2;
        const std::int32_t online = round % 5 == 4 ? 3 : round % 2;
        // The keyed strings, or none: then binkd lines are plain lines.
        const scan_rules& rules = round % 7 == 6 ? no_keyed.rules : t.rules;
        chunk_scans fast;
        chunk_scans plain;
        // The chunk begins at offset 1000 and not at 0, so an offset counted from the start of the
        // bytes instead of the start of the file shows up in lastpos, offset or piece_offset.
        begin_chunk(fast, rules, 1000, known, online, online != 0 ? open_start : no_start,
                    stored_last);
        model_begin_chunk(plain, rules, 1000, known, online, online != 0 ? open_start : no_start,
                          stored_last);
        scan_in_random_pieces(fast, text, rng);
        model_scan_bytes(plain, text);
        ASSERT_EQ(describe(fast), describe(plain)) << "round " << round;
        ASSERT_TRUE(same_summaries(fast, plain)) << "round " << round;
    }
}

TEST(ChunkScan, AnySplitAtLineStartsGivesTheSummaryOfNoSplit) {
    test_rules t;
    std::mt19937 rng(2024);
    int rescanned = 0;
    for (int round = 0; round < 160; ++round) {
        whole_texts w;
        // At least 200 bytes are asked for, so the text is not empty even after its end was cut
        // off, and the remainder by its size below is defined.
        make_whole_text(w, t.rules, rng, round % 2 == 1, 200 + rng() % 30000, round);
        const std::string& text = w.text;
        const std::int32_t online = w.online;
        const char(&start)[stamp_field_size] = carried_start(online);
        const chunk_scans& whole = w.whole;

        // Chunks begin right behind a line feed, as the log scan cuts them.
        std::vector<std::size_t> bounds = {0};
        const int cuts = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < cuts; ++i) {
            // Without a line feed behind the random position there is nothing to cut at, and the
            // bound is dropped. A bound drawn twice, or one right at the end of the text, makes a
            // chunk of no bytes, which must leave the joined summary as it was.
            const std::size_t lf = text.find('\n', rng() % text.size());
            if (lf != std::string::npos) bounds.push_back(lf + 1);
        }
        bounds.push_back(text.size());
        std::sort(bounds.begin(), bounds.end());
        chunk_scans joined;
        for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
            chunk_scans part;
            // Only the first chunk is told its state. The carried sessions are handed to the later
            // ones as well, but with `known` false their state is found at their first end line.
            begin_chunk(part, t.rules, static_cast<std::int64_t>(bounds[j]), j == 0, online, start,
                        stored_last);
            scan_bytes(part, text.data() + bounds[j], bounds[j + 1] - bounds[j]);
            if (j == 0) {
                joined = part;
            } else if (!joined.text_ended && !append_chunk(joined, part)) {
                // Sessions open across the bound: scanned behind the rest.
                ++rescanned;
                // A refused append leaves `joined` unchanged and so still at the offset where this
                // chunk begins. That is why the same bytes can simply be scanned on into it.
                scan_bytes(joined, text.data() + bounds[j], bounds[j + 1] - bounds[j]);
            }
        }
        ASSERT_EQ(describe(joined), describe(whole)) << "round " << round;
    }
    // Makes sure the random logs keep reaching the way through a second scan; without such rounds
    // the test would pass on plain appends alone.
    EXPECT_GT(rescanned, 20);
}

TEST(ChunkScan, ChunkScannedOnAGuessThatHoldsGivesTheSummaryOfNoSplit) {
    // The chunk behind a line start `bound` is scanned from the line start
    // `guessed_from` before it as if no session were open there; where
    // same_state finds the guess to hold, the chunk put behind the scan of
    // everything before it must give what one scan of the text gives.
    test_rules t;
    std::mt19937 rng(1131);
    int held = 0;
    int missed = 0;
    for (int round = 0; round < 300; ++round) {
        whole_texts w;
        // Two of three rounds are keyed logs. That period of 3 runs against the period of 4 of the
        // carried sessions, so keyed and plain logs both meet 0, 1 and 2 of them.
        make_whole_text(w, t.rules, rng, round % 3 != 2, 500 + rng() % 40000, round);
        const std::string& text = w.text;
        const chunk_scans& whole = w.whole;

        const std::size_t lf = text.find('\n', rng() % text.size());
        if (lf == std::string::npos) continue;
        const std::size_t bound = lf + 1;
        // Near guesses miss more often: fewer lines lie between them and
        // the bound to go idle on.
        const std::size_t back = round % 2 == 0 ? rng() % 400 : rng() % 20000;
        const std::size_t near = bound - std::min(bound, back);
        // The search begins one byte early so that a position already at a line start is kept.
        // With line feeds at 9, 19 and 29 and the bound at 30, going back 10 gives 20 and stays
        // there, and going back 12 gives 18 and moves on to 20. The line feed just before the
        // bound is always found, so the result never lies behind the bound.
        const std::size_t guessed_from = near == 0 ? 0 : text.find('\n', near - 1) + 1;

        chunk_scans before;
        begin_chunk(before, t.rules, 0, true, w.online, carried_start(w.online), stored_last);
        scan_bytes(before, text.data(), bound);
        chunk_scans guess;
        // Beginning at the true file offset matters: after the guessed lines the scan then stands
        // at `bound`, and same_state asks for equal offsets.
        begin_chunk(guess, t.rules, static_cast<std::int64_t>(guessed_from), true, 0, no_start);
        scan_bytes(guess, text.data() + guessed_from, bound - guessed_from);
        // The scan goes on in a copy, because same_state needs `guess` as it was at the bound.
        // Emptying the copy keeps the sessions of the guessed lines from being counted twice, as
        // `before` has counted them already.
        chunk_scans next = guess;
        empty_summary(next);
        scan_in_random_pieces(next, text.substr(bound), rng);
        // Asked before the append, which moves `before` on past the bound.
        if (!same_state(before, guess)) {
            ++missed;
            continue;
        }
        ++held;
        append_guessed_chunk(before, next);
        ASSERT_EQ(describe(before), describe(whole))
            << "round " << round << " bound " << bound << " guessed from " << guessed_from;
    }
    // Both ways are taken: guesses that hold and guesses that miss.
    EXPECT_GT(held, 60);
    EXPECT_GT(missed, 30);
}

TEST(ChunkScan, ChunkWithoutAKnownStateClosesAtItsFirstEndLine) {
    test_rules t;
    const std::string first = "+ 03 Feb 10:00:00 BINK Ring\r\n";
    // In the first case the start at 10:10 lies inside the session open since 10:00, so the end at
    // 10:20 counts 1200 seconds and not 600. The third case adds the 600 seconds from 10:30 to
    // 10:40, and its start stamp is still there after the session closed.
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
        // None of these lines is keyed, so the append has to succeed although the first chunk
        // leaves a session open.
        ASSERT_TRUE(append_chunk(joined, next)) << c.name;
        std::int64_t uses = 0;
        // The seconds are spread over the day's columns. Their sum gives the length of the
        // sessions wherever they fall in the day.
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
    // Each session ends at 10:30:00. The field of 16 bytes reads "10:29:00" in its first 15
    // characters and gives 60 seconds; with the last byte the seconds would read 005 and give 55.
    // In the last case the text ends behind the hour, so the start is 10:00 and gives 1800
    // seconds, where reading on past the NUL would find minute 29.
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

// binkd lines of 24 March: "HH:MM:SS [key] text" becomes a whole line.
std::string binkd(std::initializer_list<const char*> lines) {
    std::string text;
    // The nine characters in front put the time at offset 9 and so its colons at offsets 11 and
    // 14, as a stamped line needs them.
    for (const char* l : lines) text += std::string("+ 24 Mar ") + l + "\r\n";
    return text;
}

// Keys count up from 100, and the ends follow in the order of the starts. Of 65 starts, key 164
// finds 64 keys open and is passed over, so 64 ends close everything after 3600 seconds. With 63
// ends key 163 stays open.
std::string many_keys(int starts, int dones) {
    std::string text;
    for (int k = 0; k < starts; ++k) {
        text += "+ 24 Mar 08:00:00 [" + std::to_string(100 + k) + "] incoming session with a\r\n";
    }
    for (int k = 0; k < dones; ++k) {
        text += "+ 24 Mar 09:00:00 [" + std::to_string(100 + k) + "] done (from 2:1/1, OK)\r\n";
    }
    return text;
}

// The keyed rules on small logs, each worked out by hand; the fast scan and
// the model must both give it.
TEST(ChunkScan, KeyedLinesOpenAndCloseSessionsByKey) {
    test_rules t;
    // Carried sessions opened at 07:00 and were last seen at 07:30. Two ends of unknown keys take
    // one each, so the stretch runs until 08:10, which is 4200 seconds. A keyed line at 18:59:59
    // closes none, but one at 19:00:00 is 12 hours after the start and closes them at 07:30,
    // giving 1800 seconds, though the stored last stamp is only 11 and a half hours old.
    struct cases {
        const char* name;
        std::string text;
        std::int32_t carried;   // sessions carried in, open since 07:00:00, last 07:30:00
        std::int64_t uses;      // busy seconds counted
        // A lost key is closed before the line that shows the loss is acted on. Key 1, last seen
        // at 08:01, closes when key 2 starts at 20:01, so these are two stretches of 60 seconds
        // each; opening key 2 first would join them into one.
        std::int64_t sessions;  // busy stretches closed
        std::int32_t online;    // open at the end
        const char* start;      // the open stretch's start
    } const table[] = {
        {"overlapping sessions are one busy stretch",
         binkd({"08:00:00 [1] incoming session with a [192.0.2.7]",
                "08:10:00 [2] outgoing session with b:24554 [198.51.100.3]",
                "08:20:00 [1] done (from 2:5020/1, OK, S/R: 0/3 (0/48211 bytes))",
                "08:30:00 [2] done (to 2:5020/2, failed, S/R: 1/0 (1024/0 bytes))"}),
         0, 1800, 1, 0, ""},
        {"two sessions one after the other",
         binkd({"08:00:00 [1] incoming session with a", "08:10:00 [1] done (from 2:1/1, OK)",
                "09:00:00 [2] outgoing session with b", "09:05:00 [2] done (to 2:1/2, OK)"}),
         0, 900, 2, 0, ""},
        {"a second start of an open key and the end of a key not open change nothing",
         binkd({"08:00:00 [1] incoming session with a", "08:05:00 [1] incoming session with b",
                "08:06:00 [2] done (from 2:1/1, OK)", "08:10:00 [1] DONE (from 2:1/1, OK)"}),
         0, 600, 1, 0, ""},
        {"a restart closes everything at the stamped line before it",
         binkd({"08:00:00 [1] incoming session with a", "08:05:00 [2] incoming session with b",
                "08:07:00 [3] SYS Some Board", "09:00:00 [9] BEGIN, binkd/1.1a-113/Linux",
                "09:10:00 [1] done (from 2:1/1, OK)"}),
         0, 420, 1, 0, ""},
        {"a key silent for 12 hours closes at its last line",
         binkd({"08:00:00 [1] incoming session with a", "08:01:00 [1] SYS Some Board",
                "20:01:00 [2] incoming session with b", "20:02:00 [2] done (from 2:1/2, OK)"}),
         0, 120, 2, 0, ""},
        {"a key silent for a second less stays open",
         binkd({"08:00:00 [1] incoming session with a", "19:59:59 [2] incoming session with b",
                "19:59:59 [2] done (from 2:1/2, OK)"}),
         0, 0, 0, 1, "24 mar 08:00:00"},
        {"a key open across the new year is lost 12 hours after its last line",
         "+ 31 Dec 20:00:00 [1] incoming session with a\r\n"
         "+ 31 Dec 21:00:00 [1] SYS Some Board\r\n"
         "+ 01 Jan 09:30:00 [2] SYS Some Board\r\n",
         0, 3600, 1, 0, ""},
        {"a key open across the new year stays open within 12 hours",
         "+ 31 Dec 20:00:00 [1] incoming session with a\r\n"
         "+ 31 Dec 21:00:00 [1] SYS Some Board\r\n"
         "+ 01 Jan 08:30:00 [2] SYS Some Board\r\n",
         0, 0, 0, 1, "31 dec 20:00:00"},
        {"a key reused after its lost end opens anew",
         binkd({"08:00:00 [1] incoming session with a", "21:00:00 [1] incoming session with b",
                "21:10:00 [1] done (from 2:1/2, OK)"}),
         0, 600, 2, 0, ""},
        {"ends of keys not open close carried sessions one by one",
         binkd({"08:00:00 [5] done (from 2:1/1, OK)", "08:10:00 [6] done (from 2:1/2, OK)"}), 2,
         4200, 1, 0, ""},
        {"carried sessions close at the stored last stamp 12 hours on",
         binkd({"19:30:00 [5] incoming session with a"}), 1, 1800, 1, 1, "24 mar 19:30:00"},
        {"carried sessions close at the stored last stamp 12 hours after their start",
         binkd({"18:59:59 [5] SYS Some Board", "19:00:00 [5] SYS Some Board"}), 2, 1800, 1, 0, ""},
        {"a plain line closes no carried session, however late", binkd({"23:00:00 BINK Waiting"}),
         1, 0, 0, 1, "24 mar 07:00:00"},
        {"a restart as the first line closes carried sessions at the stored last stamp",
         binkd({"08:00:00 [9] begin standalone, binkd/1.1a"}), 3, 1800, 1, 0, ""},
        {"a plain end closes the carried sessions, not the keys",
         binkd({"08:00:00 [1] incoming session with a", "08:10:00 BINK No Carrier",
                "08:20:00 [1] done (from 2:1/1, OK)"}),
         1, 4800, 1, 0, ""},
        {"a plain session inside a keyed one",
         binkd({"08:00:00 [1] incoming session with a", "08:05:00 BINK Ring",
                "08:10:00 [1] done (from 2:1/1, OK)", "08:30:00 BINK No Carrier"}),
         0, 1800, 1, 0, ""},
        {"starts beyond 64 open keys are passed over", many_keys(65, 64), 0, 3600, 1, 0, ""},
        {"65 starts, 63 ends: one stays open", many_keys(65, 63), 0, 0, 0, 1, "24 mar 08:00:00"},
        {"lines that only look keyed are plain lines",
         binkd({"08:00:00 [12a] incoming session with a",
                "08:01:00 [12345678901] incoming session with a", "08:02:00 [] incoming session",
                "08:03:00 [7]incoming session with a", "08:04:00 [8] BINK Ring"}),
         0, 0, 0, 0, ""},
        {"keys are numbers: 0042 is 42",
         binkd({"08:00:00 [0042] incoming session with a", "08:01:00 [42] done (from 2:1/1)"}), 0,
         60, 1, 0, ""},
    };
    // The same day as the lines binkd makes. Inside this test the name stands for the array and
    // hides the function carried_start.
    const char carried_start[stamp_field_size] = "24 mar 07:00:00";
    const char carried_last[stamp_field_size] = "24 mar 07:30:00";
    for (const auto& c : table) {
        chunk_scans fast;
        chunk_scans model;
        begin_chunk(fast, t.rules, 0, true, c.carried, c.carried != 0 ? carried_start : no_start,
                    c.carried != 0 ? carried_last : no_start);
        model_begin_chunk(model, t.rules, 0, true, c.carried,
                          c.carried != 0 ? carried_start : no_start,
                          c.carried != 0 ? carried_last : no_start);
        scan_bytes(fast, c.text.data(), c.text.size());
        model_scan_bytes(model, c.text);
        // The model is held to the worked results as well, so a mistake that both scans share
        // cannot pass as agreement.
        for (const chunk_scans* scan : {&fast, &model}) {
            const char* which = scan == &fast ? "fast: " : "model: ";
            std::int64_t uses = 0;
            for (const std::int32_t v : scan->uses) uses += v;
            EXPECT_EQ(uses, c.uses) << which << c.name;
            EXPECT_EQ(scan->sessions, c.sessions) << which << c.name;
            EXPECT_EQ(scan->online, c.online) << which << c.name;
            // A closed stretch leaves its start stamp behind, so the stamp is compared only while
            // a session is open.
            if (c.online != 0) {
                EXPECT_STREQ(scan->start, c.start) << which << c.name;
            }
        }
    }
}

TEST(ChunkScan, KeysTakenFromAChunkAreWalkedWhenTheNextIsScannedBehindIt) {
    // The second chunk becomes known at its plain end line and opens key 1;
    // put behind the first, it hands its open key over. The third, whose
    // keyed line comes before its state is known, is scanned behind them:
    // key 1, silent for 12 hours by then, has lost its end line there.
    test_rules t;
    const std::vector<std::string> chunks = {
        binkd({"08:00:00 BINK Ring"}),
        binkd({"08:10:00 BINK No Carrier", "08:20:00 [1] incoming session with a",
               "08:30:00 [1] SYS Some Board"}),
        binkd({"21:00:00 [2] SYS Some Board"}),
    };
    const std::string text = chunks[0] + chunks[1] + chunks[2];
    chunk_scans whole;
    begin_chunk(whole, t.rules, 0, true, 0, no_start);
    scan_bytes(whole, text.data(), text.size());
    EXPECT_EQ(whole.online, 0);
    // One session is the plain one from 08:00 to 08:10. The other is key 1 from 08:20 to its last
    // line at 08:30, closed by the line at 21:00, 12 and a half hours later.
    EXPECT_EQ(whole.sessions, 2);

    chunk_scans joined;
    std::size_t at = 0;
    for (std::size_t j = 0; j < chunks.size(); ++j) {
        chunk_scans part;
        begin_chunk(part, t.rules, static_cast<std::int64_t>(at), j == 0, 0, no_start);
        scan_bytes(part, chunks[j].data(), chunks[j].size());
        if (j == 0) {
            joined = part;
        } else if (j == 1) {
            // The chunk holds keyed lines and can still be appended, because its plain end line
            // came first and made its state known.
            ASSERT_TRUE(append_chunk(joined, part));
            ASSERT_EQ(joined.keys, 1u);
        } else {
            ASSERT_FALSE(append_chunk(joined, part));
            // This scan skips walking the keys as long as keys_low and keys_high say none can be
            // lost. If the append had handed over key 1 without widening those bounds, they would
            // still be the empty range, and the key would stay open here.
            scan_bytes(joined, chunks[j].data(), chunks[j].size());
        }
        at += chunks[j].size();
    }
    EXPECT_EQ(describe(joined), describe(whole));
}

TEST(ChunkScan, GuessHoldsOnlyWhereTheScanGoesOnAlike) {
    // The text is `early`, then `warm` (the lines the guess is scanned over
    // from no open session), then `later` behind the bound. A guess that
    // misses, put behind the scan before it all the same, gives another
    // summary than one scan of the text: each miss below guards a
    // difference.
    test_rules t;
    // In the first case the end of key 1 leaves the log idle, and both scans then open key 2 at
    // 08:00. In the third case both also have only key 2 open at the bound, but the true stretch
    // began at 07:00 and the guessed one at 08:00, so the keys alone cannot decide it and the
    // start stamp must be compared.
    struct cases {
        const char* name;
        std::string early;
        std::string warm;
        std::string later;
        std::int32_t carried;  // sessions of the stored state
        bool holds;
    } const table[] = {
        {"idle for a moment in the guessed lines", binkd({"07:00:00 [1] incoming session with a"}),
         binkd({"07:10:00 [1] done (from 2:1/1, OK)", "08:00:00 [2] incoming session with b"}),
         binkd({"08:20:00 [2] done (from 2:1/2, OK)"}), 0, true},
        {"a key open from before the guessed lines",
         binkd({"07:00:00 [1] incoming session with a"}), binkd({"07:10:00 [1] SYS Some Board"}),
         binkd({"07:20:00 [1] done (from 2:1/1, OK)"}), 0, false},
        {"a busy stretch from before the guessed lines, its first key gone",
         binkd({"07:00:00 [1] incoming session with a"}),
         binkd({"08:00:00 [2] incoming session with b", "08:10:00 [1] done (from 2:1/1, OK)"}),
         binkd({"08:20:00 [2] done (from 2:1/2, OK)"}), 0, false},
        {"a plain session from before the guessed lines", binkd({"07:00:00 BINK Ring"}),
         binkd({"07:10:00 [1] SYS Some Board"}), binkd({"07:20:00 BINK No Carrier"}), 0, false},
        {"a session carried in by the stored state", "", binkd({"07:40:00 [1] SYS Some Board"}),
         binkd({"07:50:00 [3] done (from 2:1/1, OK)"}), 1, false},
        {"no stamped line among the guessed lines", binkd({"07:00:00 [1] incoming session with a"}),
         "no stamp here\r\n", binkd({"07:20:00 [1] done (from 2:1/1, OK)"}), 0, false},
    };
    const char carried_start[stamp_field_size] = "24 mar 07:00:00";
    const char carried_last[stamp_field_size] = "24 mar 07:30:00";
    for (const auto& c : table) {
        const std::string text = c.early + c.warm + c.later;
        const std::size_t bound = c.early.size() + c.warm.size();
        const char(&start)[stamp_field_size] = c.carried != 0 ? carried_start : no_start;
        const char(&last)[stamp_field_size] = c.carried != 0 ? carried_last : no_start;
        chunk_scans whole;
        begin_chunk(whole, t.rules, 0, true, c.carried, start, last);
        scan_bytes(whole, text.data(), text.size());
        chunk_scans before;
        begin_chunk(before, t.rules, 0, true, c.carried, start, last);
        scan_bytes(before, text.data(), bound);
        chunk_scans guess;
        begin_chunk(guess, t.rules, static_cast<std::int64_t>(c.early.size()), true, 0, no_start);
        scan_bytes(guess, c.warm.data(), c.warm.size());
        chunk_scans next = guess;
        empty_summary(next);
        scan_bytes(next, c.later.data(), c.later.size());

        EXPECT_EQ(same_state(before, guess), c.holds) << c.name;
        // Called for the misses too, against its own precondition, to show that the answer of
        // same_state makes a difference to the summary.
        append_guessed_chunk(before, next);
        if (c.holds) {
            EXPECT_EQ(describe(before), describe(whole)) << c.name;
        } else {
            EXPECT_NE(describe(before), describe(whole)) << c.name;
        }
    }
}

TEST(ChunkScan, GuessWithCarriedSessionsHoldsOnlyWithTheSameStoredStamps) {
    // One session carried in since 07:00; a keyed line at 08:00 closes it
    // when the stored last stamp is 12 hours older, and not when it is
    // 07:30. A plain line between them changes nothing of it.
    test_rules t;
    // This line is read by both scans and becomes the last stamped line of both, so the stored
    // stamp is the only thing left in which they differ.
    const std::string warm = "+ 24 Mar 07:40:00 BINK Waiting\r\n";
    const std::string later = binkd({"08:00:00 [5] SYS Some Board"});
    const std::string text = warm + later;
    const char start[stamp_field_size] = "24 mar 07:00:00";
    const char stored[stamp_field_size] = "24 mar 07:30:00";
    // 13 hours before the keyed line at 08:00, so it is past the limit of 12. The start at 07:00
    // is only one hour old and closes nothing by itself.
    const char older[stamp_field_size] = "23 mar 19:00:00";
    chunk_scans whole;
    begin_chunk(whole, t.rules, 0, true, 1, start, stored);
    scan_bytes(whole, text.data(), text.size());
    // Pointers to whole arrays keep the field size in the type, which begin_chunk needs. They also
    // let `same` be decided by which array was used and not by its text.
    for (const auto* last : {&stored, &older}) {
        chunk_scans before;
        begin_chunk(before, t.rules, 0, true, 1, start, stored);
        scan_bytes(before, warm.data(), warm.size());
        chunk_scans guess;
        begin_chunk(guess, t.rules, 0, true, 1, start, *last);
        scan_bytes(guess, warm.data(), warm.size());
        chunk_scans next = guess;
        empty_summary(next);
        scan_bytes(next, later.data(), later.size());
        const bool same = last == &stored;
        EXPECT_EQ(same_state(before, guess), same) << *last;
        append_guessed_chunk(before, next);
        EXPECT_EQ(describe(before) == describe(whole), same) << *last;
    }
}

}  // namespace
}  // namespace kirvo
