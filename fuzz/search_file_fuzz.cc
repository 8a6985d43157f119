// The search-file reader and the prefix match held to a plain model.
//
// Input: the search file itself. The reader stops at the first byte 0x1A,
// so whatever follows it is free for the target: split at line feeds, those
// pieces (each with its line feed) are the message parts matched against
// both lists, beside every string read, in upper case and cut by one byte.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/streams.h"
#include "fuzz/fuzz_support.h"
#include "scan/search_strings.h"

namespace {

using kirvo_fuzz::check;

// A list string matches when it is a prefix of the message with A-Z lowered.
bool model_matches(const std::vector<std::string>& list, std::string_view message) {
    const std::string low = kirvo_model::lowered(message);
    for (const std::string& s : list) {
        if (s.size() <= low.size() && low.compare(0, s.size(), s) == 0) return true;
    }
    return false;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

struct memory_streams {
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* f = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = kirvo_fuzz::scratch_file("search.txt");
    kirvo_fuzz::put_file(path, bytes);

    // What the reader must make of the file.
    std::vector<std::string> model_starts;
    std::vector<std::string> model_ends;
    std::string model_err;
    for (const auto& line : kirvo_model::split_model_lines(bytes, 0)) {
        std::string_view text = line.text;
        const std::size_t cut = text.find_first_of("\r\n");
        if (cut != std::string_view::npos) text = text.substr(0, cut);
        if (!text.empty() && text[0] == '+') {
            model_starts.push_back(kirvo_model::lowered(text.substr(1)));
        } else if (!text.empty() && text[0] == '-') {
            model_ends.push_back(kirvo_model::lowered(text.substr(1)));
        } else {
            model_err += "KIRVO: Bad search string \"" + std::string(text) + "\"\n";
        }
    }

    memory_streams out;
    memory_streams err;
    out.f = open_memstream(&out.buf, &out.size);
    err.f = open_memstream(&err.buf, &err.size);
    kirvo::streams io;
    io.out = out.f;
    io.err = err.f;
    kirvo::string_lists starts;
    kirvo::string_lists ends;
    check(kirvo::build_search_strings(path.c_str(), starts, ends, io) == kirvo::file_status::ok,
          "a search file that exists is read");
    std::fclose(out.f);
    std::fclose(err.f);
    check(out.size == 0, "the reader prints nothing on the progress stream");
    check(std::string_view(err.buf, err.size) == model_err,
          "every line without a sign is reported once, as cut");
    std::free(out.buf);
    std::free(err.buf);

    const auto same_list = [](const kirvo::string_lists& list,
                              const std::vector<std::string>& model) {
        if (list.nodes.size() != model.size()) return false;
        for (std::size_t i = 0; i < model.size(); ++i) {
            if (list.nodes[i].string != model[i]) return false;
            if (list.nodes[i].length != static_cast<std::int32_t>(model[i].size())) return false;
        }
        return true;
    };
    check(same_list(starts, model_starts), "the start list holds the + lines in order");
    check(same_list(ends, model_ends), "the end list holds the - lines in order");

    std::vector<std::string> probes;
    const std::size_t text_end = bytes.find('\x1a');
    if (text_end != std::string_view::npos) {
        std::string_view rest = bytes.substr(text_end + 1);
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            const std::size_t n = lf == std::string_view::npos ? rest.size() : lf + 1;
            probes.emplace_back(rest.substr(0, n));
            rest.remove_prefix(n);
        }
    }
    for (const auto* model : {&model_starts, &model_ends}) {
        for (const std::string& s : *model) {
            probes.push_back(s);
            probes.push_back(upper(s) + "\n");
            if (!s.empty()) probes.push_back(s.substr(0, s.size() - 1));
        }
    }
    probes.emplace_back();
    for (const std::string& probe : probes) {
        // A copy of exactly the probe's size, so that a read past the message
        // is a read past its heap block.
        const std::unique_ptr<char[]> message(new char[probe.size()]);
        probe.copy(message.get(), probe.size());
        const std::string_view m(message.get(), probe.size());
        check(kirvo::matches(starts, m) == model_matches(model_starts, m),
              "the start list matches as the prefix rule says");
        check(kirvo::matches(ends, m) == model_matches(model_ends, m),
              "the end list matches as the prefix rule says");
    }
    return 0;
}
