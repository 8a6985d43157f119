/*
 * Chains painting and writing: the bytes paint_graph returns go straight to write_display_file,
 * whose status becomes draw_graph's own result, so painting has no way to report an error.
 */
#include "graph/draw_graph.h"

namespace kirvo {

// Placeholder until the graph writer lands.
std::string paint_graph(const histories&, const std::uint8_t (&)[color_slots], std::int32_t,
                        std::string_view) {
    return std::string();
}

file_status write_display_file(const char*, std::string_view) { return file_status::ok; }

file_status draw_graph(const histories& h, const std::uint8_t (&colors)[color_slots],
                       std::int32_t military, const char* usefile, std::string_view title) {
    return write_display_file(usefile, paint_graph(h, colors, military, title));
}

}  // namespace kirvo
