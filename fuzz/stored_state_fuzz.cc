// A run's stored state over arbitrary increments and history files, held to
// the plain models of the record chain and of the history step: the open
// refuses an increments file with a bad record and changes nothing; the
// commit leaves the increments file holding the image and the history file
// holding every retained record, in order, byte for byte, then this run's
// record, with the sum of both in `h`; a history file with a bad record
// leaves both files as they were and `h` this run's record alone; and no
// journal stays behind.
//
// A journal left by an earlier run, beside the history file or beside the
// increments file, is met at the open, before either file is read. A whole
// one (its hash holds) of this run's files, whose sizes it may restore (at
// most the file's size now plus the bytes it saved for it and, into a file
// shorter than its size before, the bytes it copies back from inside it),
// copies a copied tail back into a shorter file, writes its saved bytes
// back and sets each file's size, and is removed; a whole one naming
// a file this run does not hold (the increments file of a run without one),
// or claiming more, is refused by the journal's name and kept, and no file
// changes; one of a version this program does not know likewise; any other
// is dropped and changes nothing. The target writes both kinds: arbitrary
// bytes, and whole journals built by the codec of records/journal.h, naming
// this run's files by inode.
//
// A run without an increments file makes none.
//
// Input: a journal byte (bit 7 set: no increments file; bit 6 set: the
// journal lies beside the increments file rather than the history file; the
// rest modulo 3: 0 no journal, 1 arbitrary: two bytes of length and its
// bytes, 2 whole: a parts byte, four 16-bit numbers for the increments
// file's size and first saved byte and the history file's, with bit 2 of
// the parts byte two more for the length of a tail of the history file
// copied back from within it and its source (a journal of version 2), then
// the saved bytes), four bytes of the cut-off, 584 bytes of this run's record, two
// bytes for the length of the increments file, that file, a log name up to
// a line feed and 40 bytes of its header to write back, then the history file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "records/histories.h"
#include "records/increments.h"
#include "records/journal.h"
#include "store/increments_file.h"
#include "store/stored_state.h"

namespace {

using kirvo_fuzz::check;

constexpr std::size_t record = 584;

// A file after a journal's put-back: when it is shorter than `size`, the
// `copy` bytes before `size` from `copy_from` in it and its size set; then
// its saved bytes written from `from`, then its size set.
std::string put_back(std::string file, std::size_t size, std::size_t from, std::string_view saved,
                     std::size_t copy = 0, std::size_t copy_from = 0) {
    if (copy > 0 && file.size() < size) {
        const std::string moved = file.substr(copy_from, copy);
        file.resize(size, '\0');
        file.replace(size - copy, copy, moved);
    }
    if (!saved.empty()) file.replace(from, std::min(saved.size(), file.size() - from), saved);
    file.resize(size, '\0');
    return file;
}

// The parts of a whole journal, as the fuzzer chose them.
struct built_journals {
    std::string bytes;
    unsigned parts = 0;
    std::size_t inc_size = 0, inc_from = 0, hist_size = 0, hist_from = 0;
    // The history file's last hist_copy bytes are copied back from
    // hist_copy_from, wholly before them; its bytes from hist_from up to
    // them are saved.
    std::size_t hist_copy = 0, hist_copy_from = 0;
    std::string inc_saved, hist_saved;
};

std::uint64_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// Takes a whole journal's parts and saved bytes from the input; encoded by
// encode_journal once the files exist.
built_journals take_journal(kirvo_fuzz::fuzz_inputs& in) {
    built_journals j;
    const std::uint8_t parts = kirvo_fuzz::take_byte(in);
    j.parts = parts & 3;
    if (j.parts == 0) j.parts = 2;
    j.inc_size = kirvo_fuzz::take_u16(in);
    j.inc_from = kirvo_fuzz::take_u16(in);
    j.hist_size = kirvo_fuzz::take_u16(in);
    j.hist_from = kirvo_fuzz::take_u16(in);
    if ((parts & 4) != 0 && (j.parts & 2) != 0 && j.hist_from < j.hist_size) {
        // A tail inside the range from hist_from on, its source wholly before it.
        const std::size_t copy = kirvo_fuzz::take_u16(in) % (j.hist_size - j.hist_from + 1);
        const std::size_t source = kirvo_fuzz::take_u16(in);
        if (copy > 0 && j.hist_size - copy >= copy) {
            j.hist_copy = copy;
            j.hist_copy_from = source % (j.hist_size - 2 * copy + 1);
        }
    }
    for (std::size_t i = j.inc_from; (j.parts & 1) != 0 && i < j.inc_size; ++i) {
        j.inc_saved.push_back(static_cast<char>(kirvo_fuzz::take_byte(in)));
    }
    for (std::size_t i = j.hist_from; (j.parts & 2) != 0 && i < j.hist_size - j.hist_copy; ++i) {
        j.hist_saved.push_back(static_cast<char>(kirvo_fuzz::take_byte(in)));
    }
    return j;
}

kirvo::journal_files file_entry(std::uint8_t part, const std::string& path, std::size_t size,
                                std::size_t from) {
    kirvo::journal_files f;
    f.part = part;
    f.inode = inode_of(path);
    f.path = path;
    f.size = static_cast<std::int64_t>(size);
    if (from < size) {
        f.ranges.push_back(
            {static_cast<std::int64_t>(from), static_cast<std::int64_t>(size - from)});
    }
    return f;
}

void encode_built(built_journals& j, const std::string& inc_path, const std::string& hist_path) {
    kirvo::journals out;
    const std::string saved = j.inc_saved + j.hist_saved;
    if ((j.parts & 1) != 0) {
        out.files.push_back(
            file_entry(kirvo::journal_part_increments, inc_path, j.inc_size, j.inc_from));
    }
    if ((j.parts & 2) != 0) {
        kirvo::journal_files f =
            file_entry(kirvo::journal_part_history, hist_path, j.hist_size, j.hist_from);
        if (j.hist_copy > 0) {
            const auto copy_at = static_cast<std::int64_t>(j.hist_size - j.hist_copy);
            f.ranges.clear();
            if (j.hist_from < j.hist_size - j.hist_copy) {
                f.ranges.push_back({static_cast<std::int64_t>(j.hist_from),
                                    copy_at - static_cast<std::int64_t>(j.hist_from)});
            }
            f.ranges.push_back({copy_at, static_cast<std::int64_t>(j.hist_copy),
                                static_cast<std::int64_t>(j.hist_copy_from)});
        }
        out.files.push_back(f);
    }
    const std::vector<std::uint8_t> bytes =
        kirvo::encode_journal(out, std::vector<std::uint8_t>(saved.begin(), saved.end()));
    j.bytes.assign(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kirvo_fuzz::fuzz_inputs in{data, size};
    const std::string inc_path = kirvo_fuzz::scratch_file("state.inc");
    const std::string hist_path = kirvo_fuzz::scratch_file("state.hst");
    const std::uint8_t journal_byte = kirvo_fuzz::take_byte(in);
    const bool with_inc = (journal_byte & 0x80) == 0;
    const bool beside_inc = with_inc && (journal_byte & 0x40) != 0;
    const int journal_kind = (journal_byte & 0x3f) % 3;
    const std::string journal = (beside_inc ? inc_path : hist_path) + ".jnl";
    std::string journal_bytes;
    built_journals whole;
    if (journal_kind == 1) {
        journal_bytes = kirvo_fuzz::take_sized(in);
    } else if (journal_kind == 2) {
        whole = take_journal(in);
    }
    const auto ages = static_cast<std::int32_t>(kirvo_fuzz::take_u32(in));
    std::uint8_t new_bytes[record] = {};
    for (std::uint8_t& b : new_bytes) b = kirvo_fuzz::take_byte(in);
    const std::string stored_inc(kirvo_fuzz::take_sized(in));
    const std::string name = kirvo_fuzz::take_log_name(in);
    kirvo::increments fields = kirvo_fuzz::take_header_fields(in);
    const std::string stored_hist(kirvo_fuzz::take_rest(in));

    ::unlink((inc_path + ".jnl").c_str());
    ::unlink((hist_path + ".jnl").c_str());
    if (with_inc) {
        kirvo_fuzz::put_file(inc_path, stored_inc);
    } else {
        ::unlink(inc_path.c_str());
    }
    kirvo_fuzz::put_file(hist_path, stored_hist);
    if (journal_kind == 2) {
        encode_built(whole, inc_path, hist_path);
        journal_bytes = whole.bytes;
    }
    if (journal_kind != 0) kirvo_fuzz::put_file(journal, journal_bytes);

    // What the open must do with the journal: a whole one is put back only
    // into files the run holds, to at most their size now plus the bytes it
    // saved for them and, into a file shorter than its size before, the
    // bytes it copies back from sources inside it; arbitrary bytes are
    // dropped, unless they begin as a journal of an unknown version (not 0,
    // 1 or 2).
    bool refused = false;
    kirvo::file_status refusal = kirvo::file_status::foreign;
    if (journal_kind == 1 && journal_bytes.size() >= 8 &&
        journal_bytes.compare(0, 4, "KJNL") == 0 &&
        (journal_bytes[5] != 0 || journal_bytes[6] != 0 || journal_bytes[7] != 0) &&
        !((journal_bytes[5] == 1 || journal_bytes[5] == 2) && journal_bytes[6] == 0 &&
          journal_bytes[7] == 0)) {
        refused = true;
        refusal = kirvo::file_status::unknown_version;
    }
    if (journal_kind == 2) {
        const bool inc_part = (whole.parts & 1) != 0;
        const bool hist_part = (whole.parts & 2) != 0;
        // The size it restores less the bytes it saved: min(from, size); a
        // copied tail counts only into a shorter file, whose sources it
        // must hold.
        const bool hist_shorter = stored_hist.size() < whole.hist_size;
        const std::size_t hist_left =
            std::min(whole.hist_from, whole.hist_size) + (hist_shorter ? 0 : whole.hist_copy);
        refused = (inc_part &&
                   (!with_inc || std::min(whole.inc_from, whole.inc_size) > stored_inc.size())) ||
                  (hist_part &&
                   (hist_left > stored_hist.size() ||
                    (hist_shorter && whole.hist_copy_from + whole.hist_copy > stored_hist.size())));
    }
    // The files as the run finds them once the journal is put back.
    std::string inc_bytes = stored_inc;
    std::string hist_bytes = stored_hist;
    if (journal_kind == 2 && !refused && (whole.parts & 1) != 0) {
        inc_bytes = put_back(inc_bytes, whole.inc_size, whole.inc_from, whole.inc_saved);
    }
    if (journal_kind == 2 && !refused && (whole.parts & 2) != 0) {
        hist_bytes = put_back(hist_bytes, whole.hist_size, whole.hist_from, whole.hist_saved,
                              whole.hist_copy, whole.hist_copy_from);
    }

    const char* const logs[] = {name.c_str()};
    kirvo::stored_states st;
    const kirvo::stored_results opened =
        kirvo::open_stored_state(st, with_inc ? inc_path.c_str() : "", hist_path.c_str(), logs);
    if (refused) {
        check(opened.status == refusal && std::string_view(opened.file) == journal,
              "a journal this run may not put back is refused by its name");
        check(kirvo_fuzz::get_file(journal) == journal_bytes, "a refused journal is kept");
        check((!with_inc || kirvo_fuzz::get_file(inc_path) == stored_inc) &&
                  kirvo_fuzz::get_file(hist_path) == stored_hist,
              "a refused journal changes no file");
        return 0;
    }
    std::size_t end = 0;
    bool bad = false;
    kirvo_model::walk_records(inc_bytes, end, bad);
    if (with_inc && bad) {
        check(opened.status == kirvo::file_status::bad_record &&
                  std::string_view(opened.file) == inc_path,
              "an increments file with an slen outside 0..4096 is refused by name");
        check(kirvo_fuzz::get_file(inc_path) == inc_bytes &&
                  kirvo_fuzz::get_file(hist_path) == hist_bytes,
              "a refused open changes no file but the journal's put-back");
        check(::access(journal.c_str(), F_OK) != 0, "no journal stays behind");
        return 0;
    }
    check(opened.status == kirvo::file_status::ok, "an increments file of whole records opens");
    check(::access(journal.c_str(), F_OK) != 0, "the journal is gone once put back or dropped");
    check(kirvo_fuzz::get_file(hist_path) == hist_bytes,
          "the history file is as the journal's put-back leaves it");

    kirvo::increments_files* inc = kirvo::stored_increments(st);
    check((inc != nullptr) == with_inc, "the run keeps increments records when it has the file");
    // The increments file after the write-back, by the plain model of the
    // record chain: the first record of the name gets the header, or a new
    // record goes where the whole records end.
    std::string image = inc_bytes;
    if (inc != nullptr) {
        const std::vector<kirvo_model::model_records> records =
            kirvo_model::walk_records(inc_bytes, end, bad);
        const kirvo_model::model_records* hit = nullptr;
        for (const auto& r : records) {
            if (hit == nullptr && kirvo_model::lowered(r.name) == kirvo_model::lowered(name))
                hit = &r;
        }
        kirvo::increments found;
        const kirvo::lookups at = kirvo::lookup_increments(*inc, name, found);
        check(at.found == (hit != nullptr) && (hit == nullptr || at.incpos == hit->at),
              "the lookup finds what the model finds");
        if (at.found) fields.slen = found.slen;
        kirvo::write_back_increments(*inc, at, fields, name);
        std::uint8_t header[kirvo::increments_size];
        if (hit != nullptr) {
            kirvo::encode_increments(fields, header);
            image.replace(hit->at, kirvo::increments_size, reinterpret_cast<const char*>(header),
                          kirvo::increments_size);
        } else {
            fields.slen = static_cast<std::int32_t>(name.size() + 1);
            kirvo::encode_increments(fields, header);
            image.resize(end);
            image.append(reinterpret_cast<const char*>(header), kirvo::increments_size);
            image += name + '\0';
        }
    }

    const std::string_view h_new_bytes(reinterpret_cast<const char*>(new_bytes), record);
    const kirvo_model::model_histories m =
        kirvo_model::model_history_step(hist_bytes, ages, h_new_bytes);
    const kirvo::histories h_new = kirvo::decode_histories(new_bytes);
    kirvo::histories h = h_new;
    const kirvo::stored_results committed = kirvo::commit_stored_state(st, ages, h);
    kirvo::close_stored_state(st);

    if (m.bad) {
        check(committed.status == kirvo::file_status::bad_record &&
                  std::string_view(committed.file) == hist_path,
              "a history file with firsts after lasts is refused by name");
        check(std::memcmp(&h, &h_new, sizeof h) == 0, "the graph then shows this run alone");
        check((with_inc ? kirvo_fuzz::get_file(inc_path) == inc_bytes : true) &&
                  kirvo_fuzz::get_file(hist_path) == hist_bytes,
              "a refused commit leaves both files as they were");
    } else {
        check(committed.status == kirvo::file_status::ok, "the commit succeeds");
        if (with_inc) {
            check(kirvo_fuzz::get_file(inc_path) == image, "the increments file holds the image");
        }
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
    check(with_inc || ::access(inc_path.c_str(), F_OK) != 0,
          "a run without an increments file makes none");
    return 0;
}
