#include "graph/search_strings.h"

#include <cstring>

#include "graph/line_reader.h"

namespace kirvo {
namespace {

void sort_into_lists(std::string_view text, std::vector<strings>& start_strings,
                     std::vector<strings>& end_strings) {
    append_strings(text[0] == '+' ? start_strings : end_strings, text.substr(1));
}

}  // namespace

void append_strings(std::vector<strings>& list, std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    strings node;
    node.string.assign(text);
    for (char& c : node.string) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    node.length = static_cast<std::int32_t>(node.string.size());
    list.push_back(std::move(node));
}

bool matches(const std::vector<strings>& list, std::string_view message) {
    for (const strings& node : list) {
        const auto n = static_cast<std::size_t>(node.length);
        if (n <= message.size() && std::memcmp(message.data(), node.string.data(), n) == 0) {
            return true;
        }
    }
    return false;
}

file_status build_search_strings(const char* searchfile, std::vector<strings>& start_strings,
                                 std::vector<strings>& end_strings, const streams& io) {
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
        const std::size_t cut = text.find_first_of("\r\n");
        if (cut != std::string_view::npos) text = text.substr(0, cut);
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            sort_into_lists(text, start_strings, end_strings);
        } else {
            const std::string shown(text);
            tell(io, "KIRVO: Bad search string \"%s\"\n", shown.c_str());
        }
    }
    close_line_reader(r);
    return file_status::ok;
}

}  // namespace kirvo
