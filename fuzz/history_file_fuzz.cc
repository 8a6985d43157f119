// The history step over arbitrary files, held to a plain model: the sum is
// this run's record plus every retained record (lasts not before the
// cut-off), and afterwards every retained record is still in the file, in
// order, byte for byte, followed by this run's record, with a short piece at
// the end cut away, overwritten or left behind as the compaction rules say.
//
// A whole record whose firsts lies after its lasts is never written by this
// system: the sum refuses the file as a bad record and nothing changes.
//
// Input: four bytes of the cut-off (little-endian, signed), 584 bytes of
// this run's record, then the history file.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "records/histories.h"
#include "store/history_file.h"

namespace {

using kirvo_fuzz::check;

constexpr std::size_t record = 584;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const auto ages = static_cast<std::int32_t>(kirvo_fuzz::take_u32(in));
    std::uint8_t new_bytes[record] = {};
    for (std::uint8_t& b : new_bytes) b = kirvo_fuzz::take_byte(in);
    const std::string file(kirvo_fuzz::take_rest(in));

    const kirvo_model::model_histories m = kirvo_model::model_history_step(
        file, ages, std::string_view(reinterpret_cast<const char*>(new_bytes), record));

    const std::string path = kirvo_fuzz::scratch_file("fuzz.hst");
    kirvo_fuzz::put_file(path, file);
    const kirvo::histories h_new = kirvo::decode_histories(new_bytes);
    kirvo::histories h = h_new;
    kirvo::history_files f;
    check(kirvo::open_history_file(path.c_str(), f) == kirvo::file_status::ok,
          "a regular history file opens");
    kirvo::history_changes change;
    change.first_change = -2;
    const kirvo::file_status summed = kirvo::sum_history_file(f, ages, h, change);
    if (m.bad) {
        check(summed == kirvo::file_status::bad_record,
              "a whole record with firsts after lasts is a bad record");
        check(std::memcmp(&h, &h_new, sizeof h) == 0, "a refused sum leaves the record alone");
        kirvo::close_history_file(f);
        check(kirvo_fuzz::get_file(path) == file, "a refused file is not changed");
        return 0;
    }
    check(summed == kirvo::file_status::ok, "the sum reads the file");
    check(change.first_change == m.first_change,
          "the first change is the first dropped record, or where the new one goes");
    check(h.firsts == h_new.firsts && h.lasts == h_new.lasts,
          "the sum leaves this run's firsts and lasts alone");
    for (int k = 0; k < kirvo::day_columns; ++k) {
        check(static_cast<std::uint32_t>(h.uses[k]) == m.uses[k] &&
                  static_cast<std::uint32_t>(h.totals[k]) == m.totals[k],
              "the sum is this run's record plus every retained record");
    }
    check(kirvo::store_history_file(f, ages, h_new, change) == kirvo::file_status::ok,
          "the compaction succeeds");
    check(kirvo::close_history_file(f) == kirvo::file_status::ok, "the close succeeds");
    check(kirvo_fuzz::get_file(path) == m.after,
          "every retained record is still there, in order, byte for byte, then this run's");
    return 0;
}
