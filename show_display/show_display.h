// What show_display answers to --version, for its main and its tests.
#pragma once

#include <string_view>

namespace kirvo {

inline constexpr std::string_view show_display_banner = "show_display 2.4\n";

}  // namespace kirvo
