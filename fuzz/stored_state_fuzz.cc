// A run's stored state over arbitrary increments and history files, held to
// the plain models of the record chain and of the history step: the open
// refuses an increments file with a bad record and changes nothing; the
// commit leaves the increments file holding the image and the history file
// holding every retained record, in order, byte for byte, then this run's
// record, with the sum of both in `h`; a history file with a bad record
// leaves both files as they were and `h` this run's record alone; and no
// journal stays behind.
//
// Input: four bytes of the cut-off, 584 bytes of this run's record, two
// bytes for the length of the increments file, that file, a log name up to
// a line feed and 40 bytes of its header to write back, then the history file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "graph/increments_file.h"
#include "graph/stored_state.h"
#include "records/histories.h"
#include "records/increments.h"

namespace {

using kirvo_fuzz::check;

constexpr std::size_t record = 584;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const auto ages = static_cast<std::int32_t>(kirvo_fuzz::take_u32(in));
    std::uint8_t new_bytes[record] = {};
    for (std::uint8_t& b : new_bytes) b = kirvo_fuzz::take_byte(in);
    const std::size_t inc_size =
        kirvo_fuzz::take_byte(in) | static_cast<std::size_t>(kirvo_fuzz::take_byte(in)) << 8;
    const std::size_t n = std::min(inc_size, in.size);
    const std::string inc_bytes(reinterpret_cast<const char*>(in.data), n);
    in.data += n;
    in.size -= n;
    const std::string name = kirvo_fuzz::take_log_name(in);
    kirvo::increments fields = kirvo_fuzz::take_header_fields(in);
    const std::string hist_bytes(kirvo_fuzz::take_rest(in));

    const std::string inc_path = kirvo_fuzz::scratch_file("state.inc");
    const std::string hist_path = kirvo_fuzz::scratch_file("state.hst");
    const std::string journal = inc_path + ".jnl";
    kirvo_fuzz::put_file(inc_path, inc_bytes);
    kirvo_fuzz::put_file(hist_path, hist_bytes);

    kirvo::stored_states st;
    const kirvo::stored_results opened =
        kirvo::open_stored_state(st, inc_path.c_str(), hist_path.c_str());
    std::size_t end = 0;
    bool bad = false;
    kirvo_fuzz::walk_records(inc_bytes, end, bad);
    if (bad) {
        check(opened.status == kirvo::file_status::bad_record &&
                  std::string_view(opened.file) == inc_path,
              "an increments file with an slen outside 0..4096 is refused by name");
        check(kirvo_fuzz::get_file(inc_path) == inc_bytes &&
                  kirvo_fuzz::get_file(hist_path) == hist_bytes,
              "a refused open changes no file");
        check(::access(journal.c_str(), F_OK) != 0, "no journal stays behind");
        return 0;
    }
    check(opened.status == kirvo::file_status::ok, "an increments file of whole records opens");

    kirvo::increments_files* inc = kirvo::stored_increments(st);
    check(inc != nullptr, "the run keeps an increments image");
    kirvo::increments found;
    const kirvo::lookups at = kirvo::lookup_increments(*inc, name, found);
    if (at.found) fields.slen = found.slen;
    kirvo::write_back_increments(*inc, at, fields, name);
    const std::string image(reinterpret_cast<const char*>(inc->image.data()), inc->image.size());

    const std::string_view h_new_bytes(reinterpret_cast<const char*>(new_bytes), record);
    const kirvo_fuzz::model_histories m =
        kirvo_fuzz::model_history_step(hist_bytes, ages, h_new_bytes);
    const kirvo::histories h_new = kirvo::decode_histories(new_bytes);
    kirvo::histories h = h_new;
    const kirvo::stored_results committed = kirvo::commit_stored_state(st, ages, h);
    kirvo::close_stored_state(st);

    if (m.bad) {
        check(committed.status == kirvo::file_status::bad_record &&
                  std::string_view(committed.file) == hist_path,
              "a history file with firsts after lasts is refused by name");
        check(std::memcmp(&h, &h_new, sizeof h) == 0, "the graph then shows this run alone");
        check(kirvo_fuzz::get_file(inc_path) == inc_bytes &&
                  kirvo_fuzz::get_file(hist_path) == hist_bytes,
              "a refused commit leaves both files as they were");
    } else {
        check(committed.status == kirvo::file_status::ok, "the commit succeeds");
        check(kirvo_fuzz::get_file(inc_path) == image, "the increments file holds the image");
        check(kirvo_fuzz::get_file(hist_path) == m.after,
              "every retained record is still there, in order, byte for byte, then this run's");
        check(h.firsts == h_new.firsts && h.lasts == h_new.lasts, "firsts and lasts stay");
        for (int k = 0; k < kirvo::day_columns; ++k) {
            check(static_cast<std::uint32_t>(h.uses[k]) == m.uses[k] &&
                      static_cast<std::uint32_t>(h.totals[k]) == m.totals[k],
                  "the sum is this run's record plus every retained record");
        }
    }
    check(::access(journal.c_str(), F_OK) != 0, "no journal stays behind");
    return 0;
}
