// The search strings that tell where a session starts and where it ends.
//
// Each list keeps its strings in the order read; a message part matches a
// list when one of its strings is a prefix of it with the letters A-Z and
// a-z taken as equal; every other byte must be equal. Strings are
// lower-cased when they are added; the matcher folds the message's case as
// it compares, so the message itself is never changed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_status.h"
#include "base/streams.h"

namespace kirvo {

// The prefix test of one string, 8 bytes at a time: message word i matches
// when ((word | fold) & care) == value. `care` selects the string's bytes in
// the word, `fold` is 0x20 on its letters a-z, so that a message byte matches
// a letter in either case and every other byte only itself.
struct string_words {
    std::uint64_t value = 0;
    std::uint64_t care = 0;
    std::uint64_t fold = 0;
};

struct strings {
    std::string string;  // without its sign, lower-cased (A-Z only)
    std::int32_t length = 0;
    std::vector<string_words> words;  // the string in 8-byte words, last one partial
};

// A list of search strings in the order added, with an index for the
// per-line test: a string of 8 characters or more can only match a message
// whose first 8 bytes, with bit 0x20 set in each (fold_head), equal its
// first 8 so folded, so it is filed under a hash of those; shorter strings
// are tried on every message.
inline constexpr std::size_t string_buckets = 256;

// 8 message bytes, read whole, against 8 bytes of a string: they match when
// (word | fold) == value, `value` the string's bytes lower-cased and `fold`
// 0x20 on its letters a-z, so that a letter matches in either case and
// every other byte only itself.
struct word_tests {
    std::uint64_t value = 0;
    std::uint64_t fold = 0;
};

// A string of 8 characters or more as its bucket holds it: every test reads
// 8 whole message bytes that lie within the string's length, so no test
// reads past a message at least as long as the string. The last word is
// the one that ends with the string (it may overlap the word before it).
struct filed_strings {
    word_tests head;    // bytes 0..7
    word_tests second;  // bytes 8..15, or the last 8 of a string shorter than 16
    word_tests last;    // bytes length - 8 .. length - 1
    std::uint32_t length = 0;
    // The words from byte 16 that end before the last 8 bytes, in
    // string_lists::middle_words: only strings longer than 24 have any.
    std::uint32_t first_middle = 0;
    std::uint32_t middles = 0;
    std::uint32_t next = 0;  // 1 + index of the next string in the bucket; 0 ends it
};
static_assert(sizeof(filed_strings) == 64, "a filed string is one cache line");

struct string_lists {
    std::vector<strings> nodes;
    std::vector<std::uint32_t> short_nodes;           // indexes of strings under 8 characters
    std::vector<filed_strings> filed;                 // the strings of 8 characters or more
    std::vector<word_tests> middle_words;             // the middle words of the filed strings
    std::uint32_t bucket_first[string_buckets] = {};  // 1 + index into `filed`; 0: none
};

// The built-in table: "+" marks a start string, "-" an end string.
inline constexpr std::string_view search_strings[] = {
    "+BINK Ring",
    "-BINK No Carrier",
    "+BINK Processing node",
    "-BINK End of WaZOO",
    "-BINK End of FTS-0001 compatible session",
    "-BINK End of connection attempt",
    "+BINK Exit after receiving mail with errorlevel",
    "+BINK Exit after compressed mail with errorlevel",
    "+BINK Exit at start of event with errorlevel",
    "+BINK Function key exit - errorlevel",
    "+BINK Exit requested from keyboard",
    "-BINK begin,",
    "+MAX  Event - Exiting with errorlevel",
    "+MAX  Exit by keyboard request",
    "+MAX  Connected at",
    "-MAX  Begin,",
};

// The strings of keyed lines (chunk_scan.h), tested on the text behind the
// key: a session of a key starts, ends, or the mailer starts again (which
// ends every session of its log).
struct keyed_string_lists {
    string_lists starts;
    string_lists ends;
    string_lists restarts;
};

// The built-in keyed strings: "+" start, "-" end, "!" restart.
inline constexpr std::string_view keyed_search_strings[] = {
    "+incoming session with", "+outgoing session with", "-done (",
    "!begin, binkd",          "!begin standalone",      "!begin service",
};

// Whether any keyed string is set: without one no line is keyed.
bool has_keyed_strings(const keyed_string_lists& keyed);

// Which message heads can match a string, and of which list: the first 8
// bytes of every string of 8 characters or more, folded (fold_head), one to
// a slot of a table, with the lists that hold a string of that head. A slot
// that two heads share is `crowded`: every head that lands there may match a
// string of its lists. The scanner glances at every line's head with the
// `lists` bytes alone (1 KiB, in the first-level cache): a head whose slot
// holds no list matches no string. Only the few lines that pass are looked
// at again with the whole test, and compared with the lists only when their
// head may match a list that could change the session state. With a string
// shorter than 8 characters `every_line` is set and every line is compared.
inline constexpr std::size_t head_slots = 1024;
inline constexpr std::uint64_t crowded_slot = ~std::uint64_t{0};
inline constexpr std::uint8_t start_list = 1;
inline constexpr std::uint8_t end_list = 2;

struct head_tables {
    std::uint64_t heads[head_slots] = {};  // 0: no head
    std::uint8_t lists[head_slots] = {};   // start_list | end_list
    // Odd, and chosen so that no two heads share a slot when one such is
    // found among a few tries.
    std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
    bool every_line = false;
};

// Adds `text` (a C string: it ends at its first NUL, if any) at the end of
// `list`, lower-cased.
void append_strings(string_lists& list, std::string_view text);

// The matcher's model: `matches` compares byte by byte, string after string.
bool matches_bytewise(const string_lists& list, std::string_view message);

// The heads of both lists.
head_tables make_head_table(const string_lists& start_strings, const string_lists& end_strings);

// 8 message bytes as the table holds them: bit 0x20 set in every byte. It
// lower-cases the letters in one step, and it also folds a few other pairs
// of bytes together, which only makes a head "may match" more often: the
// lists themselves are exact.
inline std::uint64_t fold_head(std::uint64_t word) {
    return word | 0x2020202020202020ULL;
}

// The bucket of a string or message whose first 8 bytes are `word`.
inline std::size_t string_bucket(std::uint64_t word) {
    static_assert(string_buckets == 256);
    return static_cast<std::size_t>((fold_head(word) * 0x9E3779B97F4A7C15ULL) >> 56);
}

// Whether the message at `m`, at least as long as `f`, matches its head,
// second and last words: all of `f` unless it is longer than 24.
inline bool three_words_match(const filed_strings& f, const char* m) {
    std::uint64_t head;
    std::uint64_t second;
    std::uint64_t last;
    std::memcpy(&head, m, 8);
    std::memcpy(&second, m + (f.length < 16 ? f.length - 8 : 8), 8);
    std::memcpy(&last, m + f.length - 8, 8);
    return (((head | f.head.fold) ^ f.head.value) | ((second | f.second.fold) ^ f.second.value) |
            ((last | f.last.fold) ^ f.last.value)) == 0;
}

// The whole test, out of line: the filed strings of a message of 8 bytes or
// more from the string `from` of its bucket (1 + its index in `filed`) on,
// their middle words too; and the same after the strings under 8
// characters. matches hands over to them where they are needed, so that its
// own path calls nothing.
bool filed_strings_match(const string_lists& list, std::string_view message, std::uint32_t from);
bool matches_with_short_strings(const string_lists& list, std::string_view message);

// True when a string of `list` is a prefix of `message` lower-cased (A-Z to
// a-z). The message itself is not changed. Inline, for the scan's few
// candidate lines: a message is compared with the strings of its bucket
// only, in three words each unless a string is longer than 24.
inline bool matches(const string_lists& list, std::string_view message) {
    if (!list.short_nodes.empty()) return matches_with_short_strings(list, message);
    if (message.size() < 8) return false;
    std::uint64_t head;
    std::memcpy(&head, message.data(), 8);
    for (std::uint32_t i = list.bucket_first[string_bucket(head)]; i != 0;) {
        const filed_strings& f = list.filed[i - 1];
        if (f.length <= message.size() && three_words_match(f, message.data())) {
            return f.middles == 0 || filed_strings_match(list, message, i);
        }
        i = f.next;
    }
    return false;
}

// The slot of a folded head in the table.
inline std::size_t head_slot(const head_tables& t, std::uint64_t head) {
    static_assert(head_slots == 1024);
    return static_cast<std::size_t>((head * t.multiplier) >> 54);
}

// Whether the slot of `head` holds a list: false when no string of 8
// characters or more can begin `head`; true also for a few heads that only
// share the slot of one.
inline bool may_match_slot(const head_tables& t, std::uint64_t head) {
    return t.lists[head_slot(t, head)] != 0;
}

// The lists (start_list, end_list, both or none) that hold a string that
// can begin `head`, a message's first 8 bytes folded; a list named
// here must still be tried.
inline std::uint8_t lists_of_head(const head_tables& t, std::uint64_t head) {
    const std::size_t i = head_slot(t, head);
    const std::uint64_t slot = t.heads[i];
    const bool taken = (slot == head) | (slot == crowded_slot);
    return static_cast<std::uint8_t>(t.lists[i] & -static_cast<int>(taken));
}

// Whether a string of the `lists` can begin `head`.
inline bool may_match(const head_tables& t, std::uint64_t head, std::uint8_t lists) {
    return (lists_of_head(t, head) & lists) != 0;
}

// Fills both lists from the search file `searchfile`, or from the built-in
// table when the name is empty. A line that begins with neither "+" nor "-"
// costs the "Bad search string" warning on io.err and is skipped. Returns
// cannot_open when the file cannot be opened (the lists are then untouched),
// cannot_read when reading it fails: a file that cannot be read whole is not
// taken for a short one.
//
// With `keyed`, it is filled too: a line "[+text", "[-text" or "[!text" of
// the file is a keyed start, end or restart string, and a line "[" alone
// sets keyed strings without adding one. A file with such a line replaces
// all the built-in keyed strings (so "[" alone switches keyed lines off);
// a file without one, or no file, keeps them. Without `keyed` such lines
// are bad search strings, as every other line.
file_status build_search_strings(const char* searchfile, string_lists& start_strings,
                                 string_lists& end_strings, const streams& io,
                                 keyed_string_lists* keyed = nullptr);

}  // namespace kirvo
