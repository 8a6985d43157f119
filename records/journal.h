// The rollback journal: the bytes a run saves of its stored files (the
// increments file and the history file) before it changes them, and who
// those files are.
//
// Version 2, written when a range is copied back from within its file (a
// compaction that cuts the history file), version 1 otherwise: a journal of
// every other run stays readable by the builds before version 2. Every
// number is little-endian:
//
//   offset  width  field
//        0      4  magic "KJNL"
//        4      1  parts: bit 0 the increments file, bit 1 the history file
//        5      3  version: 1 or 2
//        8         one file entry per part, the increments file's first:
//                    +0   8  inode number of the file when the journal was written
//                    +8   8  size of the file before the run
//                   +16   4  r: ranges, 0..max_journal_ranges
//                   +20   4  p: bytes of the path, 1..max_journal_path
//                   +24   p  the file's absolute path when the journal was written
//                 +24+p  wr  r ranges of w bytes (version 1: 16, version 2: 24);
//                            ascending, apart, each length > 0, inside the size
//                            before:
//                              +0   8  offset
//                              +8   8  length
//                             +16   8  version 2: source, the offset the
//                                      bytes are copied back from within
//                                      the file, or -1: saved in the journal
//                                      (every range of version 1 is saved)
//      ...         ...  the saved bytes: every saved range of every entry, in order
//      end           8  FNV-1a 64-bit hash of every byte before it
//
// A copied range is what a compaction cuts away: its bytes before the run
// are kept records that now lie, moved, lower down in the same file. Every
// source of a file lies wholly before its first copied range, so the copies
// read only bytes that no copy writes. The compaction makes the moved
// records durable before it cuts the file, so a file shorter than its size
// before holds them whole: then the copies are made first and synced, the
// file is set to its size before and synced, and only then are the saved
// ranges (which overwrite the sources) written back. A file not shorter than its size
// before still holds those bytes where they were: its copied ranges are
// left alone.
//
// The inode number is the file's identity; the path is what an operator
// reads. The device number is not stored: a reboot can change it (LVM,
// NFS, overlay mounts).
//
// Version 0, the layout before the version field, still read: the parts
// field was 32 bits wide, so that its upper bytes, where the version now
// lies, are 0. It names the files as the run that wrote it was given them
// and saves one range per file, from its first saved byte to its size:
//
//   offset  width  field
//        0      4  magic "KJNL"
//        4      4  parts
//        8      8  increments file: size before the run
//       16      8  increments file: offset of the first saved byte
//       24      8  history file: size before the run
//       32      8  history file: offset of the first saved byte
//       40      4  i: bytes of the increments file's name (0 without that part)
//       44      4  h: bytes of the history file's name (0 without that part)
//       48  i + h  the two names
//  48+i+h     ...  the increments file's saved bytes, then the history file's
//      end      8  FNV-1a 64-bit hash of every byte before it
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kirvo {

inline constexpr std::uint8_t journal_magic[4] = {'K', 'J', 'N', 'L'};
// The newest version this program reads; it writes 1 or 2 (above).
inline constexpr std::uint32_t journal_version = 2;

inline constexpr std::uint8_t journal_part_increments = 1;
inline constexpr std::uint8_t journal_part_history = 2;

inline constexpr std::size_t journal_prefix_size = 8;     // magic, parts, version
inline constexpr std::size_t journal_entry_size = 24;     // a file entry before its path
inline constexpr std::size_t journal_range_size = 16;     // version 1
inline constexpr std::size_t journal_v2_range_size = 24;  // version 2
inline constexpr std::size_t journal_hash_size = 8;
inline constexpr std::size_t journal_v0_header_size = 48;
static_assert(journal_prefix_size == 4 + 1 + 3);
static_assert(journal_entry_size == 8 + 8 + 4 + 4);
static_assert(journal_range_size == 8 + 8);
static_assert(journal_v2_range_size == 8 + 8 + 8);
static_assert(journal_v0_header_size == 4 + 4 + 4 * 8 + 2 * 4);

// A run writes at most one range per log it names (16) and three for the
// history file; larger counts and paths mark a damaged journal.
inline constexpr std::uint32_t max_journal_ranges = 32;
inline constexpr std::uint32_t max_journal_path = 4096;

// The most bytes the part before the saved bytes can take, in any version.
inline constexpr std::size_t max_journal_head_size =
    journal_prefix_size +
    2 * (journal_entry_size + max_journal_path + max_journal_ranges * journal_v2_range_size);
static_assert(max_journal_head_size >= journal_v0_header_size + 2 * max_journal_path);

// The source of a range whose bytes the journal holds.
inline constexpr std::int64_t journal_saved = -1;

struct journal_ranges {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t source = journal_saved;  // else copied back from here in the file
};

// One stored file a journal puts back.
struct journal_files {
    std::uint8_t part = 0;    // journal_part_increments or journal_part_history
    std::uint64_t inode = 0;  // versions 1 and 2
    std::int64_t size = 0;    // the file's size before the run: it is cut to it
    std::string path;         // versions 1, 2: absolute; version 0: as given to its writer
    std::vector<journal_ranges> ranges;
};

struct journals {
    std::uint32_t version = journal_version;
    std::vector<journal_files> files;  // the increments file's first
    std::int64_t saved_at = 0;         // where the saved bytes begin (set by the decoder)
};

// What the head of a journal says.
enum class journal_verdicts {
    whole,            // a journal of a known version whose sizes add up to its length
    cut_short,        // not a whole journal: its writer ended before syncing it
    unknown_version,  // the magic of a journal, a version this program does not know
};

// The sum of the lengths of `f`'s saved ranges: the bytes the journal holds
// for it.
std::int64_t saved_bytes(const journal_files& f);

// The sum of the lengths of `f`'s copied ranges.
std::int64_t copied_bytes(const journal_files& f);

// The version a journal of `j` is written in: 2 when a range is copied,
// else 1.
std::uint32_t journal_version_of(const journals& j);

// The head of a journal (version journal_version_of(j)): everything before
// the saved bytes. `j.files` must be in part order and within the limits
// above.
std::vector<std::uint8_t> encode_journal_head(const journals& j);

// A whole journal: its head, `saved` (the bytes of every saved range in
// order) and the hash.
std::vector<std::uint8_t> encode_journal(const journals& j, const std::vector<std::uint8_t>& saved);

// Reads the head of a journal from its first `n` bytes `in` (all of it, or
// at least max_journal_head_size bytes) given its whole length
// `journal_size`. `whole` checks every field and that the head, the saved
// bytes and the hash add up to `journal_size` exactly, never overflowing on
// the way; the hash itself is checked by its reader, who streams the saved
// bytes (journal_hash).
journal_verdicts decode_journal_head(const std::uint8_t* in, std::size_t n,
                                     std::int64_t journal_size, journals& j);

// FNV-1a over `n` bytes, going on from `hash` (journal_hash_start at first).
inline constexpr std::uint64_t journal_hash_start = 14695981039346656037ull;
std::uint64_t journal_hash(std::uint64_t hash, const std::uint8_t* p, std::size_t n);

}  // namespace kirvo
