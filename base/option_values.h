// An option of a viewer's command line that takes a value, given as one
// argument "--name=value" or as two, "--name value".
#pragma once

#include <string_view>

namespace kirvo {

enum class option_values {
    other,    // argv[a] is not the option
    taken,    // `value` holds its value; `a` is at its last argument
    missing,  // "--name" was the last argument
};

// Looks at argv[a] for the option `name` ("--days", say).
inline option_values take_option_value(int argc, char* const* argv, int& a, std::string_view name,
                                       std::string_view& value) {
    const std::string_view arg = argv[a];
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return option_values::taken;
    }
    if (arg != name) return option_values::other;
    if (a + 1 >= argc) return option_values::missing;
    value = argv[++a];
    return option_values::taken;
}

}  // namespace kirvo
