// What show_records answers to --version, for its main and its tests.
#pragma once

#include <string_view>

namespace kirvo {

inline constexpr std::string_view show_records_banner = "show_records 2.4\n";

}  // namespace kirvo
