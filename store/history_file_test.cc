#include "store/history_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/program_runner.h"

namespace kirvo {
namespace {

constexpr std::int32_t cut = 800000000;

histories record(std::int32_t lasts, std::int32_t uses0) {
    histories h;
    h.firsts = lasts - 100;
    h.lasts = lasts;
    h.uses[0] = uses0;
    h.totals[0] = 10 * uses0;
    return h;
}

std::string bytes_of(const std::vector<histories>& records, const std::string& tail = "") {
    std::string out;
    for (const auto& h : records) {
        std::uint8_t b[histories_size];
        encode_histories(h, b);
        out.append(reinterpret_cast<const char*>(b), histories_size);
    }
    return out + tail;
}

struct step_results {
    histories sum;
    std::string file;
};

// One history step as a run takes it: open, sum, store, close.
step_results history_step(const std::string& path, std::int32_t ages, const histories& h_new) {
    history_files f;
    EXPECT_EQ(open_history_file(path.c_str(), f), file_status::ok);
    step_results r;
    r.sum = h_new;
    history_changes changes;
    EXPECT_EQ(sum_history_file(f, ages, r.sum, changes), file_status::ok);
    EXPECT_EQ(store_history_file(f, ages, h_new, changes), file_status::ok);
    EXPECT_EQ(close_history_file(f), file_status::ok);
    r.file = kirvo_test::read_file(path);
    return r;
}

TEST(HistoryFile, CompactionInPlace) {
    const histories a = record(cut - 1, 1);  // one second before the cut-off: dropped
    const histories b = record(cut, 2);      // at the cut-off: kept
    const histories c = record(cut + 5, 4);
    const histories old = record(100, 8);
    const histories mine = record(cut + 9, 16);
    const std::string piece(100, 'p');
    struct cases {
        const char* name;
        bool exists;
        std::string before;
        std::string after;
        std::int32_t uses0;  // of the sum
    } const table[] = {
        {"no file yet", false, "", bytes_of({mine}), 16},
        {"three kept", true, bytes_of({b, c, b}), bytes_of({b, c, b, mine}), 2 + 4 + 2 + 16},
        {"first dropped: not cut", true, bytes_of({a, b, c}), bytes_of({b, c, mine}), 2 + 4 + 16},
        {"first two dropped: cut", true, bytes_of({a, old, c}), bytes_of({c, mine}), 4 + 16},
        {"all dropped", true, bytes_of({a, old, a}), bytes_of({mine}), 16},
        {"a dropped record between kept ones", true, bytes_of({b, a, c}), bytes_of({b, c, mine}),
         2 + 4 + 16},
        {"short piece, none dropped: overwritten", true, bytes_of({b}, piece), bytes_of({b, mine}),
         18},
        {"short piece, one dropped: left behind", true, bytes_of({a, b}, piece),
         bytes_of({b, mine}, piece), 18},
        {"short piece, two dropped: cut away", true, bytes_of({a, a, b}, piece),
         bytes_of({b, mine}), 18},
        {"only a short piece", true, piece, bytes_of({mine}), 16},
    };
    for (const auto& c : table) {
        kirvo_test::scratch_dirs dir;
        const std::string path = dir.file("KIRVO.HST");
        if (c.exists) kirvo_test::write_file(path, c.before);
        const step_results r = history_step(path, cut, mine);
        EXPECT_EQ(r.file, c.after) << c.name;
        EXPECT_EQ(r.sum.uses[0], c.uses0) << c.name;
        EXPECT_EQ(r.sum.totals[0], 10 * c.uses0) << c.name;
        EXPECT_EQ(r.sum.lasts, mine.lasts) << c.name;  // only the columns are summed
    }
}

// Records are read 112 at a time, and the records that move up are written
// 1,795 at a time (1 MiB): dropped records at the edges of those blocks and
// pieces, and kept ones moved up across them, give the file a plain filter
// of the records gives, and the sum of the kept ones.
TEST(HistoryFile, CompactionAcrossReadBlocks) {
    const histories mine = record(cut + 9, 1);
    const std::string piece(100, 'p');
    struct cases {
        const char* name;
        int records;
        std::vector<int> dropped;  // by place in the file
        std::string tail;
    } const table[] = {
        {"drops at every block edge", 300, {0, 111, 112, 223, 224, 299}, piece},
        {"one drop opening the second block", 300, {112}, piece},
        {"one drop closing the first block", 230, {111}, ""},
        {"the first dropped: every record moves, three pieces", 4000, {0}, piece},
        {"drops at the edges of the written pieces", 4000, {0, 1795, 1796, 3591, 3999}, ""},
        {"one drop in the middle of a piece", 4000, {2000}, ""},
        {"none dropped, two whole blocks", 224, {}, piece},
        {"all of the first block dropped", 230,
         [] {
             std::vector<int> v;
             for (int k = 0; k < 112; ++k) v.push_back(k);
             return v;
         }(),
         ""},
    };
    for (const auto& c : table) {
        std::vector<histories> all;
        std::vector<histories> kept;
        std::int32_t uses0 = mine.uses[0];
        for (int k = 0; k < c.records; ++k) {
            const bool drop = std::find(c.dropped.begin(), c.dropped.end(), k) != c.dropped.end();
            all.push_back(record(drop ? cut - 1 - k : cut + k, 2 + k));
            if (!drop) {
                kept.push_back(all.back());
                uses0 += 2 + k;
            }
        }
        kept.push_back(mine);
        kirvo_test::scratch_dirs dir;
        const std::string path = dir.file("KIRVO.HST");
        kirvo_test::write_file(path, bytes_of(all, c.tail));

        history_files f;
        ASSERT_EQ(open_history_file(path.c_str(), f), file_status::ok);
        histories sum = mine;
        history_changes changes;
        EXPECT_EQ(sum_history_file(f, cut, sum, changes), file_status::ok) << c.name;
        EXPECT_EQ(changes.first_change, static_cast<std::int64_t>(histories_size) *
                                            (c.dropped.empty() ? c.records : c.dropped.front()))
            << c.name;
        EXPECT_EQ(store_history_file(f, cut, mine, changes), file_status::ok) << c.name;
        EXPECT_EQ(close_history_file(f), file_status::ok);
        EXPECT_EQ(sum.uses[0], uses0) << c.name;
        EXPECT_EQ(sum.totals[0], 10 * uses0) << c.name;
        EXPECT_EQ(kirvo_test::read_file(path), bytes_of(kept, c.dropped.size() == 1 ? c.tail : ""))
            << c.name;
    }
}

// The store takes the records in front of the sum's first change as the
// sum found them, without reading them again: a record planted there after
// the sum, one the cut-off would drop, stays. A first change that is no
// record's place in the file leaves the whole file walked, and the planted
// record dropped.
TEST(HistoryFile, StoreReadsTheFileFromTheFirstChangeOn) {
    const histories mine = record(cut + 9, 1);
    const histories planted = record(cut - 7, 99);
    constexpr int records = 300;  // three read blocks
    constexpr auto r = static_cast<std::int64_t>(histories_size);
    struct cases {
        const char* name;
        int dropped;  // by place, -1: none
        int planted_at;
        std::int64_t first_change;  // -1: the sum's
        bool planted_stays;
    } const table[] = {
        {"none dropped: the new record is only appended", -1, 150, -1, true},
        {"one dropped in the second block, planted in the first", 200, 50, -1, true},
        {"planted right in front of the first change", 200, 199, -1, true},
        {"a first change inside a record", -1, 150, 100, false},
        {"a first change past the end", 200, 50, records * r + r, false},
    };
    for (const auto& c : table) {
        std::vector<histories> all;
        for (int k = 0; k < records; ++k) {
            all.push_back(record(k == c.dropped ? cut - 1 - k : cut + k, 2 + k));
        }
        kirvo_test::scratch_dirs dir;
        const std::string path = dir.file("KIRVO.HST");
        kirvo_test::write_file(path, bytes_of(all));

        history_files f;
        ASSERT_EQ(open_history_file(path.c_str(), f), file_status::ok);
        histories sum = mine;
        history_changes changes;
        EXPECT_EQ(sum_history_file(f, cut, sum, changes), file_status::ok) << c.name;
        EXPECT_EQ(changes.first_change, r * (c.dropped < 0 ? records : c.dropped)) << c.name;
        if (c.first_change >= 0) changes.first_change = c.first_change;
        std::uint8_t b[histories_size];
        encode_histories(planted, b);
        ASSERT_EQ(::pwrite(f.fd, b, sizeof b, r * c.planted_at), r);
        EXPECT_EQ(store_history_file(f, cut, mine, changes), file_status::ok) << c.name;
        EXPECT_EQ(close_history_file(f), file_status::ok);

        all[static_cast<std::size_t>(c.planted_at)] = planted;
        std::vector<histories> after;
        for (int k = 0; k < records; ++k) {
            const bool gone = k == c.dropped || (k == c.planted_at && !c.planted_stays);
            if (!gone) after.push_back(all[static_cast<std::size_t>(k)]);
        }
        after.push_back(mine);
        EXPECT_EQ(kirvo_test::read_file(path), bytes_of(after)) << c.name;
    }
}

// A file put back by the plain rule of a journal's ranges: when `now` is
// shorter than `before`, each copied range from its source in `now` and the
// size set; then each saved range from `before`; the size set.
std::string put_back_by_ranges(std::string now, const std::string& before,
                               const std::vector<journal_ranges>& ranges) {
    if (now.size() < before.size()) {
        for (const journal_ranges& r : ranges) {
            if (r.source == journal_saved) continue;
            const std::string moved =
                now.substr(static_cast<std::size_t>(r.source), static_cast<std::size_t>(r.length));
            if (now.size() < static_cast<std::size_t>(r.offset)) {
                now.resize(static_cast<std::size_t>(r.offset), '\0');
            }
            now.replace(static_cast<std::size_t>(r.offset), moved.size(), moved);
        }
        now.resize(before.size(), '\0');
    }
    for (const journal_ranges& r : ranges) {
        if (r.source != journal_saved) continue;
        now.replace(
            static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length),
            before.substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length)));
    }
    now.resize(before.size(), '\0');
    return now;
}

// The ranges a journal needs for a compaction: saved, the bytes it
// overwrites and the dropped bytes or short piece it cuts away; copied, the
// kept records it cuts away, when the dropped ones lie together. Put back
// by them, the file as the compaction left it, and as it was before its
// cut, is the file before, and the journal saves what the table says.
TEST(HistoryFile, JournalRangesPutTheCompactedFileBack) {
    const histories mine = record(cut + 9, 1);
    const std::string piece(100, 'p');
    const auto span = [](int from, int to) {
        std::vector<int> v;
        for (int k = from; k < to; ++k) v.push_back(k);
        return v;
    };
    constexpr std::int64_t r = histories_size;
    struct cases {
        const char* name;
        int records;
        std::vector<int> dropped;
        std::string tail;
        std::int64_t saved;  // bytes saved
        std::int64_t copied;
    } const table[] = {
        {"the older half", 10, span(0, 5), "", 6 * r, 4 * r},
        {"a block in the middle", 10, span(3, 7), "", 4 * r, 3 * r},
        {"more dropped than kept behind", 10, span(1, 9), "", 8 * r, 1 * r},
        {"two dropped at the front", 10, {0, 1}, "", 9 * r, 1 * r},
        {"the older half and a short piece", 10, span(0, 5), piece, 6 * r + 100, 4 * r},
        {"a block across read blocks", 300, span(50, 250), "", 200 * r, 50 * r},
        {"a block at the end: nothing kept behind", 10, span(6, 10), piece, 4 * r + 100, 0},
        {"one dropped: not cut, the short piece stays", 10, {4}, piece, 6 * r, 0},
        {"two blocks: saved to the end", 10, {1, 2, 6}, piece, 9 * r + 100, 0},
        {"none dropped, a short piece", 10, {}, piece, 100, 0},
    };
    for (const auto& c : table) {
        std::vector<histories> all;
        for (int k = 0; k < c.records; ++k) {
            const bool drop = std::find(c.dropped.begin(), c.dropped.end(), k) != c.dropped.end();
            all.push_back(record(drop ? cut - 1 - k : cut + k, 2 + k));
        }
        kirvo_test::scratch_dirs dir;
        const std::string path = dir.file("KIRVO.HST");
        const std::string before = bytes_of(all, c.tail);
        kirvo_test::write_file(path, before);
        history_files f;
        ASSERT_EQ(open_history_file(path.c_str(), f), file_status::ok);
        histories sum;
        history_changes changes;
        EXPECT_EQ(sum_history_file(f, cut, sum, changes), file_status::ok) << c.name;
        const std::vector<journal_ranges> ranges = history_journal_ranges(f, changes);
        EXPECT_EQ(store_history_file(f, cut, mine, changes), file_status::ok) << c.name;
        EXPECT_EQ(close_history_file(f), file_status::ok);
        const std::string after = kirvo_test::read_file(path);

        journal_files entry;
        entry.ranges = ranges;
        EXPECT_EQ(saved_bytes(entry), c.saved) << c.name;
        EXPECT_EQ(copied_bytes(entry), c.copied) << c.name;
        std::int64_t end = 0;
        for (const journal_ranges& g : ranges) {
            EXPECT_GE(g.offset, end) << c.name;
            EXPECT_GT(g.length, 0) << c.name;
            end = g.offset + g.length;
        }
        EXPECT_LE(end, static_cast<std::int64_t>(before.size())) << c.name;
        EXPECT_EQ(put_back_by_ranges(after, before, ranges), before) << c.name;
        if (after.size() < before.size()) {
            // Moved and synced, not yet cut.
            EXPECT_EQ(put_back_by_ranges(after + before.substr(after.size()), before, ranges),
                      before)
                << c.name;
        }
    }
}

// A record with firsts after lasts in a later block refuses the file as well:
// nothing is summed and nothing changes.
TEST(HistoryFile, BadRecordInALaterBlock) {
    std::vector<histories> all;
    for (int k = 0; k < 250; ++k) all.push_back(record(cut + k, 1));
    all[200].firsts = all[200].lasts + 1;
    kirvo_test::scratch_dirs dir;
    const std::string path = dir.file("KIRVO.HST");
    kirvo_test::write_file(path, bytes_of(all));
    history_files f;
    ASSERT_EQ(open_history_file(path.c_str(), f), file_status::ok);
    histories h = record(cut, 5);
    EXPECT_EQ(sum_history_file(f, cut, h), file_status::bad_record);
    EXPECT_EQ(h.uses[0], 5);
    close_history_file(f);
    EXPECT_EQ(kirvo_test::read_file(path), bytes_of(all));
}

TEST(HistoryFile, WithoutCutOffEveryRecordIsKept) {
    kirvo_test::scratch_dirs dir;
    const std::string path = dir.file("KIRVO.HST");
    const histories zero;
    history_step(path, 0, zero);  // a run that counted nothing still appends
    const step_results r = history_step(path, 0, record(5, 3));
    EXPECT_EQ(r.file, bytes_of({zero, record(5, 3)}));
    EXPECT_EQ(r.sum.uses[0], 3);
    // A record with lasts 0 is dropped by any cut-off above 0.
    const step_results later = history_step(path, 1, record(7, 1));
    EXPECT_EQ(later.file, bytes_of({record(5, 3), record(7, 1)}));
}

TEST(HistoryFile, HeldByAnotherProcessCannotBeOpened) {
    kirvo_test::scratch_dirs dir;
    const std::string path = dir.file("KIRVO.HST");
    kirvo_test::write_file(path, bytes_of({record(5, 1)}));
    const int holder = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    history_files f;
    EXPECT_EQ(open_history_file(path.c_str(), f), file_status::cannot_open);
    EXPECT_EQ(f.fd, -1);
    ::close(holder);
    EXPECT_EQ(kirvo_test::read_file(path), bytes_of({record(5, 1)}));
    EXPECT_EQ(open_history_file(dir.file("no/such/dir").c_str(), f), file_status::cannot_open);
}

TEST(HistoryFile, FailedReadIsToldApartFromTheEnd) {
    // A folder opens for reading on some systems but every read fails.
    history_files f;
    f.fd = ::open("/", O_RDONLY | O_DIRECTORY);
    f.size = 1 << 20;
    ASSERT_GE(f.fd, 0);
    histories h = record(5, 1);
    EXPECT_EQ(sum_history_file(f, 0, h), file_status::cannot_read);
    EXPECT_EQ(h.uses[0], 1);  // unchanged
    close_history_file(f);
}

TEST(HistoryFile, DeviceIsRefusedAtTheOpen) {
    // /dev/full would read as endless zeros and refuse every write.
    history_files f;
    EXPECT_EQ(open_history_file("/dev/full", f), file_status::cannot_open);
    EXPECT_EQ(f.fd, -1);
}

}  // namespace
}  // namespace kirvo
