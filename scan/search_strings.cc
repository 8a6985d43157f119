/*
 * Builds the lists of search strings with their indexes and tests whether a message begins with
 * one of them. build_search_strings sends each line by its sign to append_strings, which keeps the
 * string in `nodes` and files it by length, either among the short ones or in a hash bucket. The
 * fast matchers walk those indexes, while matches_bytewise reads `nodes` alone and so reaches its
 * answer by another path. make_head_table takes a snapshot, so it must run after the last string
 * is added.
 */
#include "scan/search_strings.h"

#include <bit>
#include <cstring>

#include "base/ascii.h"
#include "scan/line_reader.h"

namespace kirvo {
namespace {

// Reads the first byte unchecked, so `text` must not be empty. Whatever is not "+" lands among the
// end strings; the caller has to turn other signs away first.
void sort_into_lists(std::string_view text, string_lists& start_strings,
                     string_lists& end_strings) {
    append_strings(text[0] == '+' ? start_strings : end_strings, text.substr(1));
}

// Expects the text from its sign on, without the "[" of the file. Any sign but "+" and "-" counts
// as a restart.
void add_keyed(keyed_string_lists& keyed, std::string_view text) {
    string_lists& list = text[0] == '+'   ? keyed.starts
                         : text[0] == '-' ? keyed.ends
                                          : keyed.restarts;
    append_strings(list, text.substr(1));
}

// "[" alone, or "[" and a sign of the keyed lists.
bool is_keyed_line(std::string_view text) {
    return text == "[" || (text.size() >= 2 && text[0] == '[' &&
                           (text[1] == '+' || text[1] == '-' || text[1] == '!'));
}

// The 8 message bytes from `at`, zero where the message ends before them.
// On a little-endian machine a message of 8 bytes or more is read in whole
// words only: the last one is the word that ends with the message, shifted
// down, which spares a copy of a few bytes.
std::uint64_t message_word(std::string_view message, std::size_t at) {
    std::uint64_t w = 0;
    // `at` must not lie behind the message's end, or this unsigned difference wraps. In a message
    // of 8 bytes or more it must lie before the end, so that the shift below stays under 64 bits.
    const std::size_t left = message.size() - at;
    if (left >= 8) {
        std::memcpy(&w, message.data() + at, 8);
    } else if (std::endian::native == std::endian::little && message.size() >= 8) {
        // With 11 bytes and `at` 8, `left` is 3: the word holds bytes 3 to 10, and the shift by 40
        // bits leaves bytes 8, 9 and 10 at the bottom with zeros above.
        std::memcpy(&w, message.data() + message.size() - 8, 8);
        w >>= 8 * (8 - left);
    } else if (left > 0) {  // an empty message may have no bytes at all
        std::memcpy(&w, message.data() + at, left);
    }
    return w;
}

bool word_matches(std::uint64_t word, const string_words& w) {
    // `care` clears the message bytes behind a partial word: for "done (" six bytes are compared
    // and two are masked out, where `value` is zero as well.
    return ((word | w.fold) & w.care) == w.value;
}

// The tests of the 8 bytes of `text` (lower-cased) from `at`.
word_tests word_tests_at(std::string_view text, std::size_t at) {
    // Needs 8 bytes of `text` from `at`; there is no `care` mask here because all of them count.
    unsigned char value[8];
    unsigned char fold[8];
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = text[at + i];
        value[i] = static_cast<unsigned char>(c);
        fold[i] = (c >= 'a' && c <= 'z') ? 0x20 : 0;
    }
    word_tests w;
    std::memcpy(&w.value, value, 8);
    std::memcpy(&w.fold, fold, 8);
    return w;
}

}  // namespace

void append_strings(string_lists& list, std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    strings node;
    node.string.assign(text);
    for (char& c : node.string) c = lower_ascii(c);
    node.length = static_cast<std::int32_t>(node.string.size());
    // A string of 46 characters gives six words, the last with 6 bytes in `care`. An empty string
    // gives none, which the short matcher takes as a match.
    for (std::size_t at = 0; at < node.string.size(); at += 8) {
        unsigned char value[8] = {};
        unsigned char care[8] = {};
        unsigned char fold[8] = {};
        for (std::size_t i = 0; i < 8 && at + i < node.string.size(); ++i) {
            const char c = node.string[at + i];
            value[i] = static_cast<unsigned char>(c);
            care[i] = 0xFF;
            fold[i] = (c >= 'a' && c <= 'z') ? 0x20 : 0;
        }
        string_words w;
        std::memcpy(&w.value, value, 8);
        std::memcpy(&w.care, care, 8);
        std::memcpy(&w.fold, fold, 8);
        node.words.push_back(w);
    }
    // The place the node gets at the end of this function; nothing may be added to `nodes` in
    // between.
    const auto index = static_cast<std::uint32_t>(list.nodes.size());
    if (node.string.size() < 8) {
        list.short_nodes.push_back(index);
    } else {
        filed_strings f;
        const std::size_t length = node.string.size();
        f.head = word_tests_at(node.string, 0);
        // Below 16 characters this word overlaps the head: for a length of 11 it covers bytes 3 to
        // 10.
        f.second = word_tests_at(node.string, length < 16 ? length - 8 : 8);
        f.last = word_tests_at(node.string, length - 8);
        f.length = static_cast<std::uint32_t>(length);
        f.first_middle = static_cast<std::uint32_t>(list.middle_words.size());
        // Stops before the word that `last` covers alone. A length of 24 gives no middle word; 46
        // gives those at 16, 24 and 32, and `last` covers bytes 38 to 45.
        for (std::size_t at = 16; at + 8 < length; at += 8) {
            list.middle_words.push_back(word_tests_at(node.string, at));
        }
        f.middles = static_cast<std::uint32_t>(list.middle_words.size()) - f.first_middle;
        // A new string goes first in its bucket: the order within a bucket
        // does not change whether a message matches.
        std::uint32_t& first = list.bucket_first[string_bucket(f.head.value)];
        f.next = first;
        list.filed.push_back(f);
        // The size after the push is the new string's index plus one, which keeps 0 free to mean
        // the end of a chain.
        first = static_cast<std::uint32_t>(list.filed.size());
    }
    list.nodes.push_back(std::move(node));
}

bool matches_with_short_strings(const string_lists& list, std::string_view message) {
    // One word of the message, zero behind its end, serves every string under
    // 8 characters: the length test keeps their bytes within the message.
    const std::uint64_t word = message_word(message, 0);
    for (const std::uint32_t i : list.short_nodes) {
        const strings& node = list.nodes[i];
        // The length test also keeps the zeros behind a short message from being taken for message
        // bytes.
        if (static_cast<std::size_t>(node.length) <= message.size() &&
            (node.words.empty() || word_matches(word, node.words[0]))) {
            return true;
        }
    }
    if (message.size() < 8) return false;
    return filed_strings_match(list, message, list.bucket_first[string_bucket(word)]);
}

// `from` may be a bucket's first string or the one where matches stopped because its three words
// fit. If its middle words then differ, the walk goes on to the later strings of the bucket, so
// one near miss does not hide a real match.
bool filed_strings_match(const string_lists& list, std::string_view message, std::uint32_t from) {
    const char* m = message.data();
    for (std::uint32_t i = from; i != 0;) {
        const filed_strings& f = list.filed[i - 1];
        i = f.next;
        // The length must be tested first: three_words_match reads up to the string's last byte.
        if (f.length > message.size() || !three_words_match(f, m)) continue;
        const word_tests* words = list.middle_words.data() + f.first_middle;
        bool same = true;
        for (std::uint32_t k = 0; k < f.middles && same; ++k) {
            std::uint64_t w;
            std::memcpy(&w, m + 16 + 8 * k, 8);
            same = (w | words[k].fold) == words[k].value;
        }
        if (same) return true;
    }
    return false;
}

bool matches_bytewise(const string_lists& list, std::string_view message) {
    for (const strings& node : list.nodes) {
        if (node.string.size() > message.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < node.string.size() && same; ++i) {
            // Only the message is folded here, since the nodes were lower-cased when they were
            // added.
            same = lower_ascii(message[i]) == node.string[i];
        }
        if (same) return true;
    }
    return false;
}

head_tables make_head_table(const string_lists& start_strings, const string_lists& end_strings) {
    // A few multipliers in a fixed order, so that a run's table is always
    // the same; the first that puts every head in a slot of its own wins,
    // and otherwise the last one is kept with its shared slots.
    constexpr int tries = 64;
    head_tables t;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // Each try starts from an empty table, so that no slot filled under the multiplier before
        // it stays behind.
        t = head_tables{};
        // The step is even, so the multiplier stays odd in every try.
        t.multiplier = 0x9E3779B97F4A7C15ULL + 2 * 0x5851F42D4C957F2DULL * attempt;
        bool shared = false;
        for (const string_lists* list : {&start_strings, &end_strings}) {
            t.every_line = t.every_line || !list->short_nodes.empty();
            for (const strings& node : list->nodes) {
                if (node.string.size() < 8) continue;
                const std::uint64_t head = fold_head(node.words[0].value);
                const std::size_t i = head_slot(t, head);
                // Has to look at the slot before the next line overwrites it. Equal heads are no
                // clash: "bink end of wazoo" and "bink end of connection attempt" both file "bink
                // end". A folded head has bit 0x20 in each byte, so it is never the 0 of an empty
                // slot.
                shared = shared || (t.heads[i] != 0 && t.heads[i] != head);
                t.heads[i] = t.heads[i] == 0 || t.heads[i] == head ? head : crowded_slot;
                t.lists[i] |= list == &start_strings ? start_list : end_list;
            }
        }
        if (!shared) break;
    }
    return t;
}

bool has_keyed_strings(const keyed_string_lists& keyed) {
    return !keyed.starts.nodes.empty() || !keyed.ends.nodes.empty() ||
           !keyed.restarts.nodes.empty();
}

file_status build_search_strings(const char* searchfile, string_lists& start_strings,
                                 string_lists& end_strings, const streams& io,
                                 keyed_string_lists* keyed) {
    const auto builtin_keyed = [&] {
        if (keyed == nullptr) return;
        for (std::string_view text : keyed_search_strings) add_keyed(*keyed, text);
    };
    if (searchfile[0] == '\0') {
        for (std::string_view text : search_strings)
            sort_into_lists(text, start_strings, end_strings);
        builtin_keyed();
        return file_status::ok;
    }
    line_readers r;
    if (!open_line_reader(r, searchfile, line_ends::any_piece)) return file_status::cannot_open;
    lines line;
    bool keyed_set = false;
    while (read_line(r, line)) {
        std::string_view text(line.text, line.length);
        const std::size_t cut = text.find_first_of("\r\n");
        if (cut != std::string_view::npos) text = text.substr(0, cut);
        // Each piece read is judged by its own first byte, also when it continues a long line. An
        // empty line has no sign and ends up in the warning.
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            sort_into_lists(text, start_strings, end_strings);
        } else if (keyed != nullptr && is_keyed_line(text)) {
            keyed_set = true;
            if (text.size() >= 2) add_keyed(*keyed, text.substr(1));
        } else {
            // `text` may be cut short inside the line's buffer, and "%s" needs a NUL at its end,
            // hence the copy.
            const std::string shown(text);
            tell(io, "KIRVO: Bad search string \"%s\"\n", shown.c_str());
        }
    }
    const bool failed = r.failed;
    close_line_reader(r);
    // Decided only after the last line, since a keyed line may come anywhere. After a failed read
    // the strings gathered so far stay in the lists.
    if (!keyed_set) builtin_keyed();
    return failed ? file_status::cannot_read : file_status::ok;
}

}  // namespace kirvo
