/*
 * Holds the search string lists to fixed tables and to the bytewise model. The first tests fill
 * the lists from the built-in table or from a scratch file and compare strings, order and
 * warnings. The later ones add strings directly and require matches to agree with
 * matches_bytewise, on random text and on a string changed one byte at a time. Because building
 * appends to the lists it is given, each case starts with fresh ones.
 */
#include "scan/search_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/test_streams.h"
#include "testing/program_runner.h"

namespace kirvo {
namespace {

// The strings in the order added. Each call also checks that the stored length agrees with the
// string, so every test that goes through here covers that field.
std::vector<std::string> texts(const string_lists& list) {
    std::vector<std::string> out;
    for (const auto& node : list.nodes) {
        EXPECT_EQ(node.length, static_cast<std::int32_t>(node.string.size()));
        out.push_back(node.string);
    }
    return out;
}

TEST(SearchStrings, BuiltInTableSortsIntoTwoListsInOrder) {
    string_lists starts;
    string_lists ends;
    kirvo_test::captured_streams cap;
    // The empty name selects the built-in table, so no file is involved.
    ASSERT_EQ(build_search_strings("", starts, ends, cap.io), file_status::ok);
    EXPECT_EQ(texts(starts), (std::vector<std::string>{
                                 "bink ring",
                                 "bink processing node",
                                 "bink exit after receiving mail with errorlevel",
                                 "bink exit after compressed mail with errorlevel",
                                 "bink exit at start of event with errorlevel",
                                 "bink function key exit - errorlevel",
                                 "bink exit requested from keyboard",
                                 "max  event - exiting with errorlevel",
                                 "max  exit by keyboard request",
                                 "max  connected at",
                             }));
    EXPECT_EQ(texts(ends), (std::vector<std::string>{
                               "bink no carrier",
                               "bink end of wazoo",
                               "bink end of fts-0001 compatible session",
                               "bink end of connection attempt",
                               "bink begin,",
                               "max  begin,",
                           }));
    EXPECT_EQ(cap.err(), "");
}

TEST(SearchStrings, MatchIsAPrefixOfTheLowerCasedMessage) {
    string_lists starts;
    string_lists ends;
    kirvo_test::captured_streams cap;
    build_search_strings("", starts, ends, cap.io);
    struct cases {
        std::string message;
        bool start;
        bool end;
    } const table[] = {
        {"bink ring\n", true, false},
        {"bink ring", true, false},
        {"bink ringing the bell\n", true, false},
        {"bink no carrier\n", false, true},
        {"max  connected at 2400 baud\n", true, false},
        {"max connected at 2400 baud\n", false, false},  // one blank is not two
        {"bink rin\n", false, false},
        {"", false, false},
        {"BINK Ring\n", true, false},  // letters match in either case
        {"Bink No CARRIER\n", false, true},
    };
    // Each message is tried on both lists, so a string filed on the wrong side shows too. "bink
    // rin\n" has the same first 8 bytes as "bink ring" and reaches its bucket; only the last word,
    // bytes 1 to 8, turns it away.
    for (const auto& c : table) {
        EXPECT_EQ(matches(starts, c.message), c.start) << c.message;
        EXPECT_EQ(matches(ends, c.message), c.end) << c.message;
    }
    // The empty string is a prefix of everything, even of a view without data, from which no byte
    // may be copied.
    string_lists any;
    append_strings(any, "");
    EXPECT_TRUE(matches(any, ""));
    EXPECT_TRUE(matches(any, "whatever\n"));
    EXPECT_TRUE(matches(any, std::string_view()));
    // A message without bytes (no data at all) against a short string.
    string_lists short_one;
    // Six characters, so this goes by the path for short strings: "done" is refused by its length,
    // and "DONE (1 file)" matches on the six bytes that count.
    append_strings(short_one, "done (");
    EXPECT_FALSE(matches(short_one, std::string_view()));
    EXPECT_FALSE(matches(short_one, "done"));
    EXPECT_TRUE(matches(short_one, "DONE (1 file)"));
    // Only A-Z and a-z count as equal; other bytes that differ by 0x20 do not.
    string_lists odd;
    // 46 characters: besides head, second and last word there are three middle words, so a match
    // has to pass through filed_strings_match.
    append_strings(odd, "fts-0001 @[x]^ long enough to need three words");
    EXPECT_TRUE(matches(odd, "FTS-0001 @[X]^ LONG enough to need three words, and more\n"));
    EXPECT_TRUE(matches(odd, "fts-0001 @[x]^ long enough to need three words"));
    EXPECT_FALSE(matches(odd, "fts-0001 @[x]^ long enough to need three word"));
    // Each changed byte differs from the string's by 0x20 alone. The head is untouched here, so
    // the second word, bytes 8 to 15, has to refuse it.
    EXPECT_FALSE(matches(odd, "fts-0001 `{x}~ long enough to need three words"));
    // "-" is 0x2D and CR is 0x0D, which fold_head makes equal. The message therefore lands in the
    // right bucket, and the exact test of the head must refuse it.
    EXPECT_FALSE(matches(odd, "fts\r0001 @[x]^ long enough to need three words"));
    EXPECT_TRUE(matches(odd, "fts-0001 @[x]^ long enough to need three wordS"));
    // 0xCF is "O" with the top bit set. Folding makes it 0xEF, not the 0x6F of "o", so it must not
    // pass for the letter.
    EXPECT_FALSE(matches(odd, "fts-0001 @[x]^ long enough to need three w\xcfrds"));
    string_lists mixed;
    append_strings(mixed, "bInK rInG");
    EXPECT_EQ(mixed.nodes[0].string, "bink ring");
    EXPECT_TRUE(matches(mixed, "bink ring\n"));
}

// One search file and what it must leave behind: both lists in order, and the whole text of the
// warnings.
struct file_cases {
    const char* name;
    std::string bytes;
    std::vector<std::string> starts;
    std::vector<std::string> ends;
    std::string err;
};

TEST(SearchStrings, SearchFileReplacesTheTable) {
    // The first piece holds 511 characters, the sign and 510 of the x. The other 89 come as a
    // piece of their own, which has no sign and so costs a warning.
    const std::string long_line = "+" + std::string(599, 'x') + "\n";  // 600 characters
    // The sign and 510 x fill the first piece exactly, so the next one begins with "-" and is
    // taken for an end string, although it stands in the middle of a line.
    const std::string signed_piece = std::string("+").append(510, 'x').append("-tail\n");
    const file_cases table[] = {
        {"one start string", "+BINK Ring\n", {"bink ring"}, {}, ""},
        {"empty file", "", {}, {}, ""},
        {"blank line between", "+a\n\n-b\n", {"a"}, {"b"}, "KIRVO: Bad search string \"\"\n"},
        {"no sign", "BINK Ring\n", {}, {}, "KIRVO: Bad search string \"BINK Ring\"\n"},
        {"trailing blank kept", "+BINK Ring \n", {"bink ring "}, {}, ""},
        {"signs alone", "+\n-\n", {""}, {""}, ""},
        {"CRLF line ends", "+A b\r\n-C\r\n", {"a b"}, {"c"}, ""},
        {"last line without line feed", "+a\n-last", {"a"}, {"last"}, ""},
        {"0x1A ends the text", "+a\n\x1a-b\n", {"a"}, {}, ""},
        {"600 characters in two pieces",
         long_line,
         {std::string(510, 'x')},
         {},
         "KIRVO: Bad search string \"" + std::string(89, 'x') + "\"\n"},
        {"piece that begins with a sign", signed_piece, {std::string(510, 'x')}, {"tail"}, ""},
        {"blank behind the sign", "+ ring\n", {" ring"}, {}, ""},
    };
    kirvo_test::scratch_dirs dir;
    for (const auto& c : table) {
        const std::string path = dir.file("search.txt");
        // The same path serves every case, so the file must hold this case's bytes alone by the
        // time it is read.
        kirvo_test::write_file(path, c.bytes);
        string_lists starts;
        string_lists ends;
        kirvo_test::captured_streams cap;
        ASSERT_EQ(build_search_strings(path.c_str(), starts, ends, cap.io), file_status::ok)
            << c.name;
        EXPECT_EQ(texts(starts), c.starts) << c.name;
        EXPECT_EQ(texts(ends), c.ends) << c.name;
        EXPECT_EQ(cap.err(), c.err) << c.name;
    }
}

// Keyed strings in the search file replace the built-in ones as a whole; a
// file without any keeps them; "[" alone sets none, which switches keyed
// lines off. Without a place for them such lines are bad search strings.
TEST(SearchStrings, SearchFileReplacesTheKeyedStringsOnlyWhenItSetsOne) {
    const std::vector<std::string> builtin_starts = {"incoming session with",
                                                     "outgoing session with"};
    // `plain_starts` are the start strings without a key. They show that keyed lines and ordinary
    // ones in one file do not get into each other's lists.
    struct cases {
        const char* name;
        std::string bytes;
        std::vector<std::string> starts;
        std::vector<std::string> ends;
        std::vector<std::string> restarts;
        std::vector<std::string> plain_starts;
        std::string err;
    } const table[] = {
        {"no keyed line keeps the built-in ones",
         "+BINK Ring\n",
         builtin_starts,
         {"done ("},
         {"begin, binkd", "begin standalone", "begin service"},
         {"bink ring"},
         ""},
        {"keyed lines replace them all",
         "[+Session Start\n[-Session End\n+x\n",
         {"session start"},
         {"session end"},
         {},
         {"x"},
         ""},
        {"a restart string alone", "[!Restarted\n", {}, {}, {"restarted"}, {}, ""},
        {"[ alone sets none", "[\n", {}, {}, {}, {}, ""},
        {"other brackets are bad lines",
         "[x\n",
         builtin_starts,
         {"done ("},
         {"begin, binkd", "begin standalone", "begin service"},
         {},
         "KIRVO: Bad search string \"[x\"\n"},
    };
    kirvo_test::scratch_dirs dir;
    // In the row with "[+" and "[-" the restart list must end up empty: the built-in strings are
    // not kept for a kind the file leaves out. "[x" is no keyed line, so there the built-in ones
    // stay.
    for (const auto& c : table) {
        const std::string path = dir.file("search.txt");
        kirvo_test::write_file(path, c.bytes);
        string_lists starts;
        string_lists ends;
        keyed_string_lists keyed;
        kirvo_test::captured_streams cap;
        ASSERT_EQ(build_search_strings(path.c_str(), starts, ends, cap.io, &keyed), file_status::ok)
            << c.name;
        EXPECT_EQ(texts(keyed.starts), c.starts) << c.name;
        EXPECT_EQ(texts(keyed.ends), c.ends) << c.name;
        EXPECT_EQ(texts(keyed.restarts), c.restarts) << c.name;
        EXPECT_EQ(texts(starts), c.plain_starts) << c.name;
        EXPECT_EQ(cap.err(), c.err) << c.name;
        // The expected value comes from the three keyed columns, so it is false only for the row
        // with "[" alone.
        EXPECT_EQ(has_keyed_strings(keyed),
                  !c.starts.empty() || !c.ends.empty() || !c.restarts.empty())
            << c.name;
    }
    // The reader that keeps no keyed strings reads such a line as it always did.
    kirvo_test::write_file(dir.file("search.txt"), "[+Session Start\n");
    // Without the last argument the "[+" line falls through to the warning, sign and bracket
    // included.
    string_lists starts;
    string_lists ends;
    kirvo_test::captured_streams cap;
    ASSERT_EQ(build_search_strings(dir.file("search.txt").c_str(), starts, ends, cap.io),
              file_status::ok);
    EXPECT_EQ(cap.err(), "KIRVO: Bad search string \"[+Session Start\"\n");
}

TEST(SearchStrings, MissingSearchFileCannotBeOpened) {
    string_lists starts;
    string_lists ends;
    kirvo_test::captured_streams cap;
    EXPECT_EQ(build_search_strings("/nonexistent/search.txt", starts, ends, cap.io),
              file_status::cannot_open);
    // The function returns before it adds anything, so a failed open must not leave the built-in
    // strings in the lists either.
    EXPECT_TRUE(starts.nodes.empty());
    EXPECT_TRUE(ends.nodes.empty());
}

TEST(SearchStrings, MatcherAndHeadTableAgreeWithTheModelOnRandomText) {
    // Few letters, so that strings and messages share long prefixes; bytes
    // beside the letters that case folding must leave alone.
    const char alphabet[] = {'a', 'B', 'b', ' ', '@', '[', '`', '{', ',', '\x80', '\xC1', 'z', 'Z'};
    // A fixed seed gives the same sequence in every run, so a failure reported with its round and
    // message can be repeated.
    std::mt19937 rng(77);
    const auto random_text = [&](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text.push_back(alphabet[rng() % sizeof alphabet]);
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        string_lists starts;
        string_lists ends;
        std::vector<std::string> sources;
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < count; ++i) {
            // Mostly 8 characters or more, up to a few words beyond three.
            sources.push_back(random_text(rng() % 8 == 0 ? rng() % 8 : 8 + rng() % 36));
            // The strings alternate between the lists, so with a count of 1 the end list stays
            // empty and must match nothing.
            append_strings(i % 2 == 0 ? starts : ends, sources.back());
        }
        // Made only now, since the table does not follow strings added after it.
        const head_tables heads = make_head_table(starts, ends);
        for (int m = 0; m < 200; ++m) {
            std::string message = random_text(rng() % 48);
            // Random text alone would seldom match a long string. Every third message is therefore
            // built from one, so that the true case is tried as well.
            if (m % 3 == 0) {  // a string's own text, in another case, with more behind it
                message = sources[rng() % sources.size()];
                for (char& c : message) c = rng() % 2 == 0 ? upper_ascii(c) : lower_ascii(c);
                message += random_text(rng() % 6);
            }
            for (const string_lists* list : {&starts, &ends}) {
                const bool expected = matches_bytewise(*list, message);
                ASSERT_EQ(matches(*list, message), expected) << round << ": " << message;
                // Only a match is checked against the table: it may let a head through that
                // matches nothing, but it must not hold back one that does. With `every_line` set
                // it promises nothing about the head.
                if (expected && !heads.every_line) {
                    // Without short strings a match needs at least 8 bytes, which the copy below
                    // relies on.
                    ASSERT_GE(message.size(), 8u);
                    std::uint64_t head;
                    std::memcpy(&head, message.data(), 8);
                    // Asks for the list that matched, since a head known only to the other list
                    // would make the scan skip the line.
                    EXPECT_TRUE(
                        may_match(heads, fold_head(head), list == &starts ? start_list : end_list))
                        << round << ": " << message;
                    EXPECT_TRUE(may_match_slot(heads, fold_head(head))) << round << ": " << message;
                }
            }
        }
    }
}

// Every byte of a string is compared, whichever word reads it: a message that
// is the string with one byte changed, at each place, matches only when the
// change is a letter's case; cut by one byte it is too short.
TEST(SearchStrings, EveryByteOfAStringIsComparedAtEveryLength) {
    const std::string text = "BINK end-of.session @[`{ with errorlevel 1, 2 or 3 and more";
    // The lengths cross each change of layout: below 8 the short path, 8 to 15 an overlapping
    // second word, 16 to 24 three words, and from 25 on one to three middle words.
    for (std::size_t length = 1; length <= 48; ++length) {
        const std::string string = text.substr(0, length);
        string_lists list;
        append_strings(list, string);
        const std::string tail = "\n";
        ASSERT_TRUE(matches(list, string + tail)) << length;
        ASSERT_TRUE(matches(list, string)) << length;
        // For a length of 1 this is the empty message.
        ASSERT_FALSE(matches(list, string.substr(0, length - 1))) << length;
        for (std::size_t at = 0; at < length; ++at) {
            // The zero byte is the same as the filling behind a short message's end, and 0xC2 is
            // "B" with the top bit set.
            for (const char to : {'\x00', 'x', 'X', '\xC2', ' ', '@', '`', '{', '[', '\n'}) {
                std::string message = string + tail;
                message[at] = to;
                // Compared with the model and not with false, because the new byte may be the one
                // already there, such as the blank at place 4.
                ASSERT_EQ(matches(list, message), matches_bytewise(list, message))
                    << length << " at " << at << " to " << static_cast<int>(to);
            }
            std::string flipped = string + tail;
            // Takes the other case of a letter: "B" at place 0 becomes "b". A byte without case,
            // such as the blank at place 4, stays as it is, and the message must match all the
            // same.
            flipped[at] = upper_ascii(flipped[at]) != flipped[at] ? upper_ascii(flipped[at])
                                                                  : lower_ascii(flipped[at]);
            ASSERT_TRUE(matches(list, flipped)) << length << " at " << at;
        }
    }
}

}  // namespace
}  // namespace kirvo
