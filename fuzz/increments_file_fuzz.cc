// The increments file read as a stream over arbitrary files, held to a plain
// model of the record chain: lookups find what the model finds, a write-back
// lands where the model puts it, the lookup after it finds the record
// written, and the file after the commit holds the model's bytes. The
// appended records are cut to their size before each lookup, so
// AddressSanitizer catches any read past them.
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

const kirvo_model::model_records* model_lookup(
    const std::vector<kirvo_model::model_records>& records, std::string_view name) {
    for (const auto& r : records) {
        if (kirvo_model::lowered(r.name) == kirvo_model::lowered(name)) return &r;
    }
    return nullptr;
}

std::string header_bytes(const kirvo::increments& rec) {
    std::uint8_t out[kirvo::increments_size];
    kirvo::encode_increments(rec, out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const std::string file(kirvo_fuzz::take_sized(in));

    std::string model = file;
    std::size_t end = 0;
    bool bad = false;
    kirvo_model::walk_records(model, end, bad);

    // The logs of the run, named before the file is read.
    std::vector<std::string> names;
    std::vector<kirvo::increments> headers;
    for (int op = 0; op < 8 && in.size > 0; ++op) {
        names.push_back(kirvo_fuzz::take_log_name(in));
        headers.push_back(kirvo_fuzz::take_header_fields(in));
    }
    std::vector<const char*> given;
    for (const std::string& name : names) given.push_back(name.c_str());

    const std::string path = kirvo_fuzz::scratch_file("fuzz.inc");
    kirvo_fuzz::put_file(path, file);
    kirvo::increments_files f;
    const kirvo::file_status opened = kirvo::open_increments_file(path.c_str(), f, given);
    if (bad) {
        check(opened == kirvo::file_status::bad_record,
              "a whole header with an slen outside 0..4096 is a bad record");
        check(kirvo_fuzz::get_file(path) == file, "a refused file is not changed");
        return 0;
    }
    check(opened == kirvo::file_status::ok, "a file of whole records and a damaged tail opens");
    check(f.tail == static_cast<std::int64_t>(end), "the whole records end where the model's do");

    for (std::size_t op = 0; op < names.size(); ++op) {
        const std::string& name = names[op];
        kirvo::increments fields = headers[op];

        const std::vector<kirvo_model::model_records> records =
            kirvo_model::walk_records(model, end, bad);
        const kirvo_model::model_records* hit = model_lookup(records, name);
        // Exactly the appended bytes on the heap: a read past them is a read
        // past the block.
        f.appended.shrink_to_fit();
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

        f.appended.shrink_to_fit();
        kirvo::increments again;
        const kirvo::lookups back = kirvo::lookup_increments(f, name, again);
        check(back.found && back.incpos == at.incpos && header_bytes(again) == header_bytes(fields),
              "the lookup after a write-back finds the record written");
    }

    // The ranges a journal saves cover every byte the commit changes.
    const std::vector<kirvo::increments_ranges> ranges = kirvo::changed_increments(f);
    std::string outside_ranges = file;
    std::string model_outside = model;
    model_outside.resize(file.size(), '\0');
    for (const kirvo::increments_ranges& r : ranges) {
        check(r.offset >= 0 && r.length > 0 &&
                  r.offset + r.length <= static_cast<std::int64_t>(file.size()),
              "a saved range lies inside the file");
        for (std::int64_t k = r.offset; k < r.offset + r.length; ++k) {
            outside_ranges[static_cast<std::size_t>(k)] = '\0';
            model_outside[static_cast<std::size_t>(k)] = '\0';
        }
    }
    check(model.size() >= file.size() || !ranges.empty(), "a file cut shorter has a saved range");
    check(outside_ranges == model_outside, "no byte outside the saved ranges changes");

    check(kirvo::commit_increments_file(f) == kirvo::file_status::ok, "the commit succeeds");
    check(kirvo::close_increments_file(f) == kirvo::file_status::ok, "the close succeeds");
    check(kirvo_fuzz::get_file(path) == model, "the file holds the model's bytes after the commit");

    // Read again, every name finds what the model finds.
    kirvo::increments_files g;
    check(kirvo::open_increments_file(path.c_str(), g, given) == kirvo::file_status::ok,
          "the committed file opens again");
    const std::vector<kirvo_model::model_records> records =
        kirvo_model::walk_records(model, end, bad);
    for (const std::string& name : names) {
        const kirvo_model::model_records* hit = model_lookup(records, name);
        kirvo::increments found;
        const kirvo::lookups at = kirvo::lookup_increments(g, name, found);
        check(at.found == (hit != nullptr) && (hit == nullptr || at.incpos == hit->at),
              "the committed file is looked up as the model says");
    }
    kirvo::close_increments_file(g);
    return 0;
}
