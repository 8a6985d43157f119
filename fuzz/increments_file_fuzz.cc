// The increments image over arbitrary files, held to a plain model of the
// record chain: lookups find what the model finds, a write-back lands where
// the model puts it, the lookup after it finds the record written, and the
// file after the commit holds the model's bytes. The image is cut to its
// size before each lookup, so AddressSanitizer catches any read past it.
//
// A file whose chain meets an slen outside 0..4096 is not an increments
// file: the open refuses it as a bad record and leaves it alone.
//
// Input: two bytes, the length of the file; the file; then up to eight
// operations, each a log name up to a line feed (NUL bytes left out) and 40
// bytes for the header's lastpos, last, online and start.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "records/increments.h"
#include "store/increments_file.h"

namespace {

using kirvo_fuzz::check;

const kirvo_fuzz::model_records* model_lookup(const std::vector<kirvo_fuzz::model_records>& records,
                                              std::string_view name) {
    for (const auto& r : records) {
        if (kirvo_fuzz::lowered(r.name) == kirvo_fuzz::lowered(name)) return &r;
    }
    return nullptr;
}

std::string header_bytes(const kirvo::increments& rec) {
    std::uint8_t out[kirvo::increments_size];
    kirvo::encode_increments(rec, out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string_view image_of(const kirvo::increments_files& f) {
    return std::string_view(reinterpret_cast<const char*>(f.image.data()), f.image.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const std::string file(kirvo_fuzz::take_sized(in));

    std::string model = file;
    std::size_t end = 0;
    bool bad = false;
    kirvo_fuzz::walk_records(model, end, bad);

    const std::string path = kirvo_fuzz::scratch_file("fuzz.inc");
    kirvo_fuzz::put_file(path, file);
    kirvo::increments_files f;
    const kirvo::file_status opened = kirvo::open_increments_file(path.c_str(), f);
    if (bad) {
        check(opened == kirvo::file_status::bad_record,
              "a whole header with an slen outside 0..4096 is a bad record");
        check(kirvo_fuzz::get_file(path) == file, "a refused file is not changed");
        return 0;
    }
    check(opened == kirvo::file_status::ok, "a file of whole records and a damaged tail opens");
    check(image_of(f) == file, "the image is the file's bytes");

    std::vector<std::string> names;
    for (int op = 0; op < 8 && in.size > 0; ++op) {
        const std::string name = kirvo_fuzz::take_log_name(in);
        kirvo::increments fields = kirvo_fuzz::take_header_fields(in);

        const std::vector<kirvo_fuzz::model_records> records =
            kirvo_fuzz::walk_records(model, end, bad);
        const kirvo_fuzz::model_records* hit = model_lookup(records, name);
        // Exactly the image's bytes on the heap: a read past them is a read
        // past the block.
        f.image.shrink_to_fit();
        kirvo::increments found;
        const kirvo::lookups at = kirvo::lookup_increments(f, name, found);
        check(at.found == (hit != nullptr), "the lookup finds a record when the model does");
        if (hit != nullptr) {
            check(at.incpos == hit->at, "the lookup finds the first record of that name");
            check(header_bytes(found) == model.substr(hit->at, 44),
                  "the header found is the stored one");
            fields.slen = found.slen;  // a found record keeps its name
            model.replace(hit->at, 44, header_bytes(fields));
        } else {
            check(at.incpos == end, "a new record goes where the whole records end");
            fields.slen = static_cast<std::int32_t>(name.size() + 1);
            model.resize(end);
            model += header_bytes(fields) + name + '\0';
        }
        kirvo::write_back_increments(f, at, fields, name);
        check(image_of(f) == model, "the write-back changes the image as the model says");

        f.image.shrink_to_fit();
        kirvo::increments again;
        const kirvo::lookups back = kirvo::lookup_increments(f, name, again);
        check(back.found && back.incpos == at.incpos && header_bytes(again) == header_bytes(fields),
              "the lookup after a write-back finds the record written");
        names.push_back(name);
    }

    check(kirvo::commit_increments_file(f) == kirvo::file_status::ok, "the commit succeeds");
    check(kirvo::close_increments_file(f) == kirvo::file_status::ok, "the close succeeds");
    check(kirvo_fuzz::get_file(path) == model, "the file holds the image after the commit");

    // Read again, every name finds what the model finds.
    kirvo::increments_files g;
    check(kirvo::open_increments_file(path.c_str(), g) == kirvo::file_status::ok,
          "the committed file opens again");
    const std::vector<kirvo_fuzz::model_records> records =
        kirvo_fuzz::walk_records(model, end, bad);
    for (const std::string& name : names) {
        const kirvo_fuzz::model_records* hit = model_lookup(records, name);
        kirvo::increments found;
        const kirvo::lookups at = kirvo::lookup_increments(g, name, found);
        check(at.found == (hit != nullptr) && (hit == nullptr || at.incpos == hit->at),
              "the committed file is looked up as the model says");
    }
    kirvo::close_increments_file(g);
    return 0;
}
