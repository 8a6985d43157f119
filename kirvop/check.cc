/*
 * Takes the mode switches out of the arguments and reports what a run with the given settings
 * would find. Files are judged by stat and access; only the search file is actually read, to
 * collect its warnings. For that, the error stream is swapped for one in memory between
 * begin_capture and end_capture, which must be called as a pair. The report goes to io.out, and
 * the exit code reflects the warnings, the inputs and whether the report could be written.
 */
#include "kirvop/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "records/stamps.h"
#include "scan/search_strings.h"

namespace kirvo {
namespace {

// The folder that holds `path`: where a missing file would be created.
std::string folder_of(const char* path) {
    // "log" gives ".", "/log" gives "/", and "a/b/log" gives "a/b". The root needs its own case,
    // as cutting at the slash would leave an empty name.
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<std::size_t>(slash - path));
}

// A name as the report shows it: as given, or that it is empty.
std::string shown_name(const char* name) {
    return name[0] == '\0' ? std::string("(empty name)") : std::string(name);
}

// Whether an input can be read: found (a regular file that may be read, and
// its size), or why not. False when the run could not read it.
bool describe_input(const char* name, std::string& text) {
    struct stat st;
    // stat follows links, so a link to a regular file counts as one. Any failure of stat is shown
    // as missing, including a folder that may not be entered.
    if (name[0] == '\0' || ::stat(name, &st) != 0) {
        text = "missing";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        text = "not a regular file";
        return false;
    }
    if (::access(name, R_OK) != 0) {
        text = "found, but not permitted to read";
        return false;
    }
    text = "found, " + std::to_string(static_cast<long long>(st.st_size)) + " bytes";
    return true;
}

// Whether a stored or display file exists and could be written (or, when
// missing, created in its folder).
std::string describe_output(const char* name) {
    if (name[0] == '\0') return "cannot be opened";
    struct stat st;
    if (::stat(name, &st) == 0) {
        return ::access(name, W_OK) == 0 ? "exists, could be written"
                                         : "exists, could not be written";
    }
    // Creating a file takes both write and search permission on its folder, not just one of them.
    return ::access(folder_of(name).c_str(), W_OK | X_OK) == 0 ? "missing, could be created"
                                                               : "missing, could not be created";
}

bool has_number(const char* value) {
    const char* p = value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // At most one sign is passed over: "+7" has a number, while "+-7" and a lone "-" have none.
    if (*p == '+' || *p == '-') ++p;
    return *p >= '0' && *p <= '9';
}

}  // namespace

run_modes take_modes(int argc, char* const* argv, std::vector<char*>& rest) {
    run_modes modes;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check") {
            modes.check = true;
        } else if (arg == "--strict") {
            modes.strict = true;
        } else {
            // The words keep their order and are the caller's own pointers, so argv must outlive
            // the list. Only an exact match is taken out.
            rest.push_back(argv[i]);
        }
    }
    return modes;
}

streams begin_capture(captures& c, const streams& io) {
    // The stream keeps the addresses of bytes and size and updates them on flush and close, so the
    // captures object must not move until end_capture. If the stream cannot be made, messages go
    // to the usual error stream and are not collected.
    c.file = open_memstream(&c.bytes, &c.size);
    return c.file != nullptr ? streams{io.out, c.file} : io;
}

std::string end_capture(captures& c) {
    if (c.file == nullptr) return {};
    // The close must come first: it brings bytes and size up to date. The buffer then belongs to
    // the caller and is freed once copied.
    std::fclose(c.file);
    std::string text(c.bytes, c.size);
    std::free(c.bytes);
    // Resetting clears the file pointer, so a second call returns an empty text instead of freeing
    // twice.
    c = captures{};
    return text;
}

void tell_strict_days(const settings& s, const streams& io) {
    // The + 2 steps over the slash and the switch letter.
    if (s.days_argument != nullptr && !has_number(s.days_argument + 2)) {
        tell(io, "KIRVO: No number in %s\n", s.days_argument);
    }
}

int report_check(const settings& s, std::string warnings, const streams& io) {
    bool inputs = true;
    std::string text;
    for (int k = 0; k < s.logs; ++k) {
        // The call stands on the left so that it runs for every log. The other way round, one bad
        // log would stop the calls and the old text would be printed for the rest.
        inputs = describe_input(s.logfile[k], text) && inputs;
        std::fprintf(io.out, "Log %s: %s\n", shown_name(s.logfile[k]).c_str(), text.c_str());
    }
    if (s.searchfile[0] == '\0') {
        std::fputs("Search file: none, the built-in strings\n", io.out);
    } else {
        inputs = describe_input(s.searchfile, text) && inputs;
        std::fprintf(io.out, "Search file %s: %s\n", s.searchfile, text.c_str());
        if (inputs) {
            // Its warnings, as the run would give them.
            string_lists starts;
            string_lists ends;
            keyed_string_lists keyed;
            captures c;
            const streams w = begin_capture(c, io);
            const file_status read = build_search_strings(s.searchfile, starts, ends, w, &keyed);
            warnings += end_capture(c);
            if (read != file_status::ok) inputs = false;
        }
    }
    const struct {
        const char* what;
        const char* name;
        // Null marks a file that cannot be switched off: an empty name then goes through
        // describe_output and is shown as one that cannot be opened.
        const char* off;  // what an empty name means
    } stored[] = {
        {"Increments file", s.incfile, "none, every log is read from its start"},
        {"History file", s.histfile, "none, no history is kept"},
        {"Display file", s.usefile, nullptr},
    };
    for (const auto& f : stored) {
        if (f.name[0] == '\0' && f.off != nullptr) {
            std::fprintf(io.out, "%s: %s\n", f.what, f.off);
        } else {
            std::fprintf(io.out, "%s %s: %s\n", f.what, shown_name(f.name).c_str(),
                         describe_output(f.name).c_str());
        }
    }
    if (s.ages == 0) {
        std::fputs("Cut-off: none, every record is kept\n", io.out);
    } else {
        std::fprintf(io.out, "Cut-off: %s, nothing at or before it counts\n",
                     secs_to_text(s.ages).c_str());
    }
    std::fprintf(io.out, "Title: %s\n", s.title);
    // Freshly made settings serve as the yardstick, so a colour set to its default value does not
    // count as changed.
    const settings defaults;
    std::string colours;
    for (int k = 0; k < color_slots; ++k) {
        if (s.colors[k] != defaults.colors[k]) {
            char slot[16];
            std::snprintf(slot, sizeof slot, " %d=%02X", k, s.colors[k]);
            colours += slot;
        }
    }
    std::fprintf(io.out, "Colours changed:%s\n", colours.empty() ? " none" : colours.c_str());
    std::fprintf(io.out, "24-hour labels: %s\n", s.military != 0 ? "yes" : "no");
    std::fputs(warnings.empty() ? "Warnings: none\n" : "Warnings:\n", io.out);
    std::fwrite(warnings.data(), 1, warnings.size(), io.out);
    // Output is buffered, so a write error may show up only at the flush.
    const bool written = std::fflush(io.out) == 0 && std::ferror(io.out) == 0;
    if (!written) return 1;
    // Stored and display files that could not be written appear in the report but do not change
    // the exit code.
    return warnings.empty() && inputs ? 0 : warned_exit_code;
}

}  // namespace kirvo
