// daxolt's conversion of an old-layout file held to a model that reads the
// two old layouts field by field and writes the current layout.
//
// Input: one byte whose lowest bit picks the layout (0: layout 1, 1: layout
// 2), then the old file. The new file holds other bytes before the run, so
// that anything left of them shows.
#include <cstdint>
#include <string>
#include <string_view>

#include "daxolt/convert.h"
#include "fuzz/fuzz_support.h"

namespace {

using kirvo_fuzz::check;

// The records of `old` in the current layout, record by record, until the
// file ends inside a record (that record is left out) or an slen lies
// outside 0..4096 (`bad` is then set).
std::string model_convert(std::string_view old, int layout, bool& bad) {
    std::string out;
    std::size_t at = 0;
    bad = false;
    const std::size_t fixed = layout == 1 ? 8 : 28;
    while (old.size() - at >= fixed) {
        const std::string_view lastpos = old.substr(at, 4);
        const std::int32_t slen = kirvo_model::le32_at(old, at + fixed - 4);
        if (slen < 0 || slen > 4096) {
            bad = true;
            break;
        }
        if (old.size() - at - fixed < static_cast<std::size_t>(slen)) break;
        out += lastpos;
        out += std::string(16, '\0');                                           // last
        out += layout == 2 ? old.substr(at + 4, 20) : std::string(20, '\0');    // online, start
        out += old.substr(at + fixed - 4, 4 + static_cast<std::size_t>(slen));  // slen, name
        at += fixed + static_cast<std::size_t>(slen);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const int layout = 1 + (kirvo_fuzz::take_byte(in) & 1);
    const std::string_view old = kirvo_fuzz::take_rest(in);

    const std::string old_path = kirvo_fuzz::scratch_file("old.inc");
    const std::string new_path = kirvo_fuzz::scratch_file("new.inc");
    kirvo_fuzz::put_file(old_path, old);
    kirvo_fuzz::put_file(new_path, std::string(100, '\xee'));

    kirvo::daxolt_args args;
    args.old_path = old_path.c_str();
    args.new_path = new_path.c_str();
    args.layout = layout;
    const kirvo::convert_status status = kirvo::convert_files(args);

    bool bad = false;
    const std::string expected = model_convert(old, layout, bad);
    check(status == (bad ? kirvo::convert_status::bad_record : kirvo::convert_status::ok),
          "the run ends ok, or with bad_record at an slen outside 0..4096");
    // All or nothing: a run refused at a bad record leaves the new file as it
    // was, byte for byte.
    check(kirvo_fuzz::get_file(new_path) == (bad ? std::string(100, '\xee') : expected),
          "the new file holds the records the model converts, and nothing else");
    check(kirvo_fuzz::get_file(old_path) == old, "the old file is only read");
    return 0;
}
