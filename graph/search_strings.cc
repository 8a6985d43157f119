/*
 * Builds the two lists of search strings and tests messages against them. Each string is stored in
 * lower case and packed into 8-byte words with masks, so that a message is compared a word at a
 * time and without regard to case. A string matches when the message begins with it. The heads,
 * lengths and nodes of a list share one index and must grow together.
 */
#include "graph/search_strings.h"

#include <cstring>

#include "graph/line_reader.h"

namespace kirvo {
namespace {

// The text must not be empty: its first character picks the list and is then cut off, and any sign
// but '+' means an end string.
void sort_into_lists(std::string_view text, string_lists& start_strings,
                     string_lists& end_strings) {
    append_strings(text[0] == '+' ? start_strings : end_strings, text.substr(1));
}

}  // namespace

void append_strings(string_lists& list, std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    strings node;
    node.string.assign(text);
    for (char& c : node.string) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    node.length = static_cast<std::int32_t>(node.string.size());
    // A string of 20 characters gives three words, the last with 4 bytes in use. Unused bytes keep
    // a zero care mask, so whatever the message holds there is ignored.
    for (std::size_t at = 0; at < node.string.size(); at += 8) {
        unsigned char value[8] = {};
        unsigned char care[8] = {};
        unsigned char fold[8] = {};
        for (std::size_t i = 0; i < 8 && at + i < node.string.size(); ++i) {
            const char c = node.string[at + i];
            value[i] = static_cast<unsigned char>(c);
            care[i] = 0xFF;
            // Bit 0x20 is what separates the ASCII cases: 'B' is 0x42, and 0x42 | 0x20 is 0x62,
            // 'b'. Other characters get no fold and must match exactly.
            fold[i] = (c >= 'a' && c <= 'z') ? 0x20 : 0;
        }
        string_words w;
        std::memcpy(&w.value, value, 8);
        std::memcpy(&w.care, care, 8);
        std::memcpy(&w.fold, fold, 8);
        node.words.push_back(w);
    }
    // An empty string has no words but still gets a head, which keeps the three vectors in step.
    list.heads.push_back(node.words.empty() ? string_words{} : node.words[0]);
    list.lengths.push_back(node.string.size());
    list.nodes.push_back(std::move(node));
}

namespace {

// The 8 message bytes from `at`, zero where the message ends before them.
std::uint64_t message_word(std::string_view message, std::size_t at) {
    std::uint64_t w = 0;
    // The position must not lie behind the end of the message, or the unsigned difference would
    // wrap.
    if (message.size() - at >= 8) {
        std::memcpy(&w, message.data() + at, 8);
    } else {
        std::memcpy(&w, message.data() + at, message.size() - at);
    }
    return w;
}

bool word_matches(std::uint64_t word, const string_words& w) {
    return ((word | w.fold) & w.care) == w.value;
}

}  // namespace

bool matches(const string_lists& list, std::string_view message) {
    // Most strings differ from the message in their first 8 bytes; that word
    // is read once and compared with every string's first word.
    const std::uint64_t head = message_word(message, 0);
    const std::size_t n = list.heads.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The length test also protects the loop below: with the string no longer than the
        // message, each 8 * k lies inside the message.
        if (!word_matches(head, list.heads[i]) || list.lengths[i] > message.size()) continue;
        const std::vector<string_words>& words = list.nodes[i].words;
        bool all = true;
        for (std::size_t k = 1; k < words.size() && all; ++k) {
            all = word_matches(message_word(message, 8 * k), words[k]);
        }
        if (all) return true;
    }
    return false;
}

file_status build_search_strings(const char* searchfile, string_lists& start_strings,
                                 string_lists& end_strings, const streams& io) {
    if (searchfile[0] == '\0') {
        for (std::string_view text : search_strings)
            sort_into_lists(text, start_strings, end_strings);
        return file_status::ok;
    }
    line_readers r;
    if (!open_line_reader(r, searchfile)) return file_status::cannot_open;
    lines line;
    while (read_line(r, line)) {
        std::string_view text(line.text, line.length);
        // Lines come with their line feed, which must not become part of the string. A blank line
        // is left empty by this and is reported as bad.
        const std::size_t cut = text.find_first_of("\r\n");
        if (cut != std::string_view::npos) text = text.substr(0, cut);
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            sort_into_lists(text, start_strings, end_strings);
        } else {
            // A string_view need not end in NUL, which %s relies on, hence the copy.
            const std::string shown(text);
            tell(io, "KIRVO: Bad search string \"%s\"\n", shown.c_str());
        }
    }
    close_line_reader(r);
    return file_status::ok;
}

}  // namespace kirvo
