// The two requests every program of the system answers before it looks at
// anything else on its command line: a short usage, or its version alone.
// Both are answered on standard output with exit code 0, before any file is
// opened or created; every other argument keeps its meaning for the program.
// The requests count anywhere, also behind a "--" that ends a program's
// options.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace kirvo {

enum class command_requests {
    run,      // neither request: the program does its work
    help,     // the banner and a short usage
    version,  // the banner alone
};

// Looks at every argument of argv[0..argc-1] (the program name is not among
// them). "--help", or `other_help_word` when it is not empty, anywhere gives
// help; otherwise "--version" anywhere gives version. Only whole arguments
// count: "--helpme" or "/?x" are no requests.
inline command_requests find_request(int argc, const char* const* argv,
                                     std::string_view other_help_word = {}) {
    command_requests found = command_requests::run;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || (!other_help_word.empty() && arg == other_help_word)) {
            return command_requests::help;
        }
        if (arg == "--version") found = command_requests::version;
    }
    return found;
}

// A word of a viewer's command line that is none of its options: "--" ends
// the options; before that, any other word of two characters or more that
// begins with "-" is an unknown option; every other word is the file, of
// which there is one at most. False after telling on standard error what is
// wrong, with `usage` behind it: the program then ends with exit code 1.
inline bool take_operand(const char* program, const char* arg, const char* usage,
                         bool& options_done, const char*& path) {
    const std::string_view word = arg;
    if (!options_done && word == "--") {
        options_done = true;
    } else if (!options_done && word.size() > 1 && word[0] == '-') {
        std::fprintf(stderr, "%s: unknown option %s\n%s", program, arg, usage);
        return false;
    } else if (path != nullptr) {
        std::fprintf(stderr, "%s: one file at a time\n%s", program, usage);
        return false;
    } else {
        path = arg;
    }
    return true;
}

// Writes the answer to a request, `first` then `second`, on `out` and
// flushes it. Returns the exit code: 0, or 1 when any of it could not be
// written (a request whose answer could not be written has not been
// answered).
inline int answer_request(std::FILE* out, std::string_view first, std::string_view second = {}) {
    // An empty part may have no data pointer at all, which fwrite must not
    // be given.
    for (const std::string_view part : {first, second}) {
        if (!part.empty()) std::fwrite(part.data(), 1, part.size(), out);
    }
    return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
}

// What a program answers to each request; every program of the system
// names its answers here and leaves the rest to answer_requests.
struct request_answers {
    std::string_view help = {};             // the answer to --help
    std::string_view help_more = {};        // and what follows it
    std::string_view version = {};          // the answer to --version
    std::string_view other_help_word = {};  // a second word for --help ("/?"), or none
};

// Answers the request among argv[0..argc-1], if any, on `out`. The exit code
// of answer_request, or -1 when neither was asked and the program does its
// work.
inline int answer_requests(std::FILE* out, int argc, const char* const* argv,
                           const request_answers& answers) {
    switch (find_request(argc, argv, answers.other_help_word)) {
        case command_requests::help:
            return answer_request(out, answers.help, answers.help_more);
        case command_requests::version:
            return answer_request(out, answers.version);
        case command_requests::run:
            break;
    }
    return -1;
}

}  // namespace kirvo
