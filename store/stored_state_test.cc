#include "store/stored_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "records/journal.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace kirvo {
namespace {

using kirvo_test::file_exists;
using kirvo_test::le32;
using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

constexpr std::int32_t cut = 800000000;

std::string record_bytes(std::int32_t lasts, std::int32_t uses0) {
    histories h;
    h.firsts = lasts - 100;
    h.lasts = lasts;
    h.uses[0] = uses0;
    h.totals[0] = 10 * uses0;
    std::uint8_t b[histories_size];
    encode_histories(h, b);
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

histories run_record(std::int32_t uses0) {
    histories h;
    h.firsts = cut + 10;
    h.lasts = cut + 20;
    h.uses[0] = uses0;
    h.totals[0] = 10 * uses0;
    return h;
}

std::string le64(std::int64_t v) {
    return le32(static_cast<std::int32_t>(v)) + le32(static_cast<std::int32_t>(v >> 32));
}

std::string text_of(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

std::uint64_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// One file's entry of a journal: `path`'s inode now, its size before, and
// the bytes saved from `from` on.
journal_files entry(std::uint8_t part, const std::string& path, const std::string& before,
                    std::size_t from) {
    journal_files f;
    f.part = part;
    f.inode = inode_of(path);
    f.path = path;
    f.size = static_cast<std::int64_t>(before.size());
    if (from < before.size()) {
        f.ranges.push_back(
            {static_cast<std::int64_t>(from), static_cast<std::int64_t>(before.size() - from)});
    }
    return f;
}

// A whole journal of the files `files`, whose bytes before were `befores`.
std::string journal_of(const std::vector<journal_files>& files,
                       const std::vector<std::string>& befores) {
    journals j;
    j.files = files;
    std::vector<std::uint8_t> saved;
    for (std::size_t k = 0; k < files.size(); ++k) {
        for (const journal_ranges& r : files[k].ranges) {
            if (r.source != journal_saved) continue;  // not in the journal
            const std::string part = befores[k].substr(static_cast<std::size_t>(r.offset),
                                                       static_cast<std::size_t>(r.length));
            saved.insert(saved.end(), part.begin(), part.end());
        }
    }
    return text_of(encode_journal(j, saved));
}

// A journal of the layout before versions, spelled out byte by byte: both
// files, named as given, each saved from its first byte `from` on.
std::string version0_journal(const std::string& inc, const std::string& inc_before,
                             std::size_t inc_from, const std::string& hst,
                             const std::string& hst_before, std::size_t hst_from) {
    const std::string body = std::string("KJNL") + le32(3) + le64(inc_before.size()) +
                             le64(inc_from) + le64(hst_before.size()) + le64(hst_from) +
                             le32(static_cast<std::int32_t>(inc.size())) +
                             le32(static_cast<std::int32_t>(hst.size())) + inc + hst +
                             inc_before.substr(inc_from) + hst_before.substr(hst_from);
    const std::uint64_t hash = journal_hash(
        journal_hash_start, reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    return body + le64(static_cast<std::int64_t>(hash));
}

// The logs every run here names: the fixture's record, and one it lacks.
const char* const log_names[] = {"A.LOG", "NEW.LOG"};
const std::span<const char* const> logs(log_names);

// Writes `lastpos` back for `name`, as the scan of that log does.
void write_back(stored_states& st, const char* name, std::uint32_t lastpos) {
    increments_files* inc = stored_increments(st);
    increments rec;
    const lookups at = lookup_increments(*inc, name, rec);
    rec.lastpos = lastpos;
    write_back_increments(*inc, at, rec, name);
}

// The files of one run: an increments file with one record and a history
// file whose first record is older than the cut-off.
struct stored_fixtures {
    scratch_dirs dir;
    std::string inc = dir.file("KIRVO.INC");
    std::string hst = dir.file("KIRVO.HST");
    std::string inc_before = std::string(40, 'a') + le32(5) + std::string("A.LOG", 5);
    std::string hst_before = record_bytes(cut - 1, 1) + record_bytes(cut + 1, 2);

    stored_fixtures() {
        write_file(inc, inc_before);
        write_file(hst, hst_before);
    }
};

TEST(StoredState, CommitChangesBothFilesAndLeavesNoJournal) {
    stored_fixtures t;
    stored_states st;
    ASSERT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str(), logs).status, file_status::ok);
    increments_files* inc = stored_increments(st);
    ASSERT_NE(inc, nullptr);
    increments rec;
    ASSERT_TRUE(lookup_increments(*inc, "a.log", rec).found);
    EXPECT_EQ(rec.lastpos, 0x61616161u);
    write_back(st, "A.LOG", 0x6161617a);
    histories h = run_record(4);
    EXPECT_EQ(commit_stored_state(st, cut, h).status, file_status::ok);
    EXPECT_EQ(h.uses[0], 4 + 2);  // the retained record summed in
    close_stored_state(st);

    EXPECT_EQ(read_file(t.inc), std::string("z") + t.inc_before.substr(1));
    std::uint8_t mine[histories_size];
    encode_histories(run_record(4), mine);
    EXPECT_EQ(read_file(t.hst), record_bytes(cut + 1, 2) +
                                    std::string(reinterpret_cast<const char*>(mine), sizeof mine));
    EXPECT_FALSE(file_exists(t.inc + ".jnl"));
}

// What a run killed after it changed both files leaves: other bytes, other
// sizes, in the same files (the same inodes).
void spoil(const stored_fixtures& t) {
    write_file(t.inc, t.inc_before.substr(0, 40) + le32(9) + "B.LOG" + std::string(20, 'x'));
    write_file(t.hst, record_bytes(cut + 1, 2));
}

// A journal of the layout runs write, beside the increments file, naming
// both files by inode: put back at the open, before the increments file is
// read, also when the run spells the names otherwise.
TEST(StoredState, JournalOfBothFilesIsPutBackAtTheOpen) {
    stored_fixtures t;
    write_file(t.inc + ".jnl", journal_of({entry(journal_part_increments, t.inc, t.inc_before, 40),
                                           entry(journal_part_history, t.hst, t.hst_before, 0)},
                                          {t.inc_before, t.hst_before}));
    spoil(t);
    const std::string inc_spelled = t.dir.path + "/./KIRVO.INC";
    const std::string hst_spelled = t.dir.path + "//KIRVO.HST";
    stored_states st;
    EXPECT_EQ(open_stored_state(st, inc_spelled.c_str(), hst_spelled.c_str(), logs).status,
              file_status::ok);
    EXPECT_EQ(read_file(t.inc), t.inc_before);  // before it is read
    EXPECT_EQ(stored_increments(st)->size, static_cast<std::int64_t>(t.inc_before.size()));
    close_stored_state(st);
    EXPECT_EQ(read_file(t.inc), t.inc_before);
    EXPECT_EQ(read_file(t.hst), t.hst_before);
    EXPECT_FALSE(file_exists(t.inc + ".jnl"));
}

// A journal of the layout before versions (beside the history file, the
// names as given) is version 0: put back when its names resolve to the
// files this run holds.
TEST(StoredState, JournalOfTheLayoutBeforeVersionsIsPutBack) {
    stored_fixtures t;
    write_file(t.hst + ".jnl", version0_journal(t.inc, t.inc_before, 40, t.hst, t.hst_before, 0));
    spoil(t);
    stored_states st;
    EXPECT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str(), logs).status, file_status::ok);
    EXPECT_EQ(stored_increments(st)->size, static_cast<std::int64_t>(t.inc_before.size()));
    close_stored_state(st);
    EXPECT_EQ(read_file(t.inc), t.inc_before);
    EXPECT_EQ(read_file(t.hst), t.hst_before);
    EXPECT_FALSE(file_exists(t.hst + ".jnl"));
}

// Journals this run may not put back: each is refused by its name and kept
// as it is, no stored file changes, and no other file is touched.
TEST(StoredState, JournalOfOtherFilesIsRefusedAndKept) {
    stored_fixtures t;
    scratch_dirs elsewhere;
    const std::string outside = elsewhere.file("passwd");
    const std::string outside_bytes = "root:x:0:0\n";
    write_file(outside, outside_bytes);
    const std::string other_inc = elsewhere.file("KIRVO.INC");
    write_file(other_inc, t.inc_before);
    const journal_files mine = entry(journal_part_increments, t.inc, t.inc_before, 0);
    const struct {
        const char* what;
        std::string journal;
        bool with_inc;  // the run holds the increments file
        file_status status;
    } cases[] = {
        {"an outside file by inode and path",
         journal_of({entry(journal_part_increments, outside, "planted bytes, more of them", 0)},
                    {"planted bytes, more of them"}),
         true, file_status::foreign},
        {"another folder's increments file",
         journal_of({entry(journal_part_increments, other_inc, t.inc_before, 0)}, {t.inc_before}),
         true, file_status::foreign},
        {"the history file as the increments file",
         journal_of({entry(journal_part_increments, t.hst, t.hst_before, 0)}, {t.hst_before}), true,
         file_status::foreign},
        {"more than the file's size and the saved bytes",
         [&] {
             journal_files f = mine;
             f.size = 1 << 20;
             f.ranges = {{100, 5}};
             return journal_of({f}, {std::string(105, 'z')});
         }(),
         true, file_status::foreign},
        {"version 0 naming files by another spelling of other files",
         version0_journal(other_inc, t.inc_before, 0, t.hst, t.hst_before, 0), true,
         file_status::foreign},
        {"both files for a run without the increments file",
         version0_journal(t.inc, t.inc_before, 40, t.hst, t.hst_before, 0), false,
         file_status::foreign},
        {"a later version", std::string("KJNL\x01\x03\0\0", 8) + std::string(64, 'v'), true,
         file_status::unknown_version},
    };
    for (const auto& c : cases) {
        const std::string journal = (c.with_inc ? t.inc : t.hst) + ".jnl";
        write_file(journal, c.journal);
        stored_states st;
        const stored_results r =
            open_stored_state(st, c.with_inc ? t.inc.c_str() : "", t.hst.c_str(), logs);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(std::string(r.file), journal) << c.what;
        EXPECT_EQ(st.inc.fd, -1) << c.what;
        EXPECT_EQ(st.hist.fd, -1) << c.what;
        EXPECT_EQ(read_file(journal), c.journal) << c.what;
        EXPECT_EQ(read_file(t.inc), t.inc_before) << c.what;
        EXPECT_EQ(read_file(t.hst), t.hst_before) << c.what;
        EXPECT_EQ(read_file(outside), outside_bytes) << c.what;
        EXPECT_EQ(read_file(other_inc), t.inc_before) << c.what;
        std::filesystem::remove(journal);
    }
}

// A journal someone else could have written is not trusted with the files:
// one owned by another user, and one others may write while the files are
// not theirs to write.
TEST(StoredState, JournalThatOthersCouldWriteIsRefused) {
    stored_fixtures t;
    ASSERT_EQ(::chmod(t.inc.c_str(), 0644), 0);
    const std::string journal =
        journal_of({entry(journal_part_increments, t.inc, t.inc_before, 40)}, {t.inc_before});
    const bool root = ::geteuid() == 0;
    for (const bool by_other_user : {false, true}) {
        if (by_other_user && !root) continue;  // only root can give a file away
        write_file(t.inc + ".jnl", journal);
        if (by_other_user) {
            ASSERT_EQ(::chown((t.inc + ".jnl").c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod((t.inc + ".jnl").c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::chmod((t.inc + ".jnl").c_str(), 0666), 0);
        }
        stored_states st;
        EXPECT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str(), logs).status,
                  file_status::foreign)
            << by_other_user;
        EXPECT_EQ(read_file(t.inc + ".jnl"), journal);
        EXPECT_EQ(read_file(t.inc), t.inc_before);
    }
}

// A link, a FIFO or a folder at the journal's name ends the open without
// waiting and without changing anything; a dangling link's target is never
// made.
TEST(StoredState, NoRegularFileAtTheJournalsNameIsRefused) {
    for (const char* kind : {"dangling link", "link to a journal", "fifo", "folder"}) {
        stored_fixtures t;
        const std::string journal = t.inc + ".jnl";
        const std::string target = t.dir.file("target");
        const std::string k = kind;
        if (k == "dangling link") {
            ASSERT_EQ(::symlink(target.c_str(), journal.c_str()), 0);
        }
        if (k == "link to a journal") {
            write_file(target, journal_of({entry(journal_part_increments, t.inc, t.inc_before, 0)},
                                          {t.inc_before}));
            ASSERT_EQ(::symlink(target.c_str(), journal.c_str()), 0);
        }
        if (k == "fifo") {
            ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
        }
        if (k == "folder") {
            ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
        }
        stored_states st;
        const stored_results r = open_stored_state(st, t.inc.c_str(), t.hst.c_str(), logs);
        EXPECT_EQ(r.status, file_status::not_regular) << kind;
        EXPECT_EQ(std::string(r.file), journal) << kind;
        EXPECT_EQ(read_file(t.inc), t.inc_before) << kind;
        EXPECT_EQ(file_exists(target), k == "link to a journal") << kind;
        struct stat st_now;
        EXPECT_EQ(::lstat(journal.c_str(), &st_now), 0) << kind;
    }
}

// The history file held by another: a journal that names it can be neither
// put back nor left half put back, so the open fails naming the history
// file; one that names the increments file alone is put back before the
// increments file is read, and the commit then fails at the history file
// with both files as before.
TEST(StoredState, HistoryHeldElsewhereAtTheOpen) {
    for (const bool names_history : {true, false}) {
        stored_fixtures t;
        std::vector<journal_files> files = {
            entry(journal_part_increments, t.inc, t.inc_before, 40)};
        std::vector<std::string> befores = {t.inc_before};
        if (names_history) {
            files.push_back(entry(journal_part_history, t.hst, t.hst_before, 0));
            befores.push_back(t.hst_before);
        }
        const std::string journal = journal_of(files, befores);
        write_file(t.inc + ".jnl", journal);
        const std::string spoiled = t.inc_before.substr(0, 40) + le32(9) + "B.LOG";
        write_file(t.inc, spoiled);
        const int other = ::open(t.hst.c_str(), O_RDWR);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

        stored_states st;
        const stored_results r = open_stored_state(st, t.inc.c_str(), t.hst.c_str(), logs);
        if (names_history) {
            EXPECT_EQ(r.status, file_status::cannot_open);
            EXPECT_EQ(std::string(r.file), t.hst);
            EXPECT_EQ(read_file(t.inc + ".jnl"), journal);
            EXPECT_EQ(read_file(t.inc), spoiled);
        } else {
            ASSERT_EQ(r.status, file_status::ok);
            EXPECT_EQ(read_file(t.inc), t.inc_before);
            write_back(st, "NEW.LOG", 1);
            histories h = run_record(4);
            const stored_results c = commit_stored_state(st, cut, h);
            EXPECT_EQ(c.status, file_status::cannot_open);
            EXPECT_EQ(std::string(c.file), t.hst);
            EXPECT_EQ(h.uses[0], 4);
            close_stored_state(st);
            EXPECT_EQ(read_file(t.inc), t.inc_before);
            EXPECT_FALSE(file_exists(t.inc + ".jnl"));
        }
        EXPECT_EQ(read_file(t.hst), t.hst_before);
        ::close(other);
    }
}

// A journal cut short, or with a wrong hash, was never synced: no stored
// file had changed, so it is dropped and the files are left alone. So is one
// whose header claims more saved bytes than any file holds: their sum must
// not overflow on the way to that verdict.
TEST(StoredState, JournalCutShortIsDropped) {
    stored_fixtures t;
    const std::string whole = journal_of(
        {entry(journal_part_increments, t.inc, std::string(t.inc_before.size(), 'q'), 0)},
        {std::string(t.inc_before.size(), 'q')});
    std::string bad_hash = whole;
    bad_hash.back() ^= 1;
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const std::string oversized = std::string("KJNL") + le32(3) + le64(huge) + le64(0) +
                                  le64(huge) + le64(0) + le32(0) + le32(0) + std::string(16, 'q');
    for (const std::string& journal :
         {whole.substr(0, whole.size() - 1), bad_hash, std::string("KJ"), oversized}) {
        write_file(t.inc + ".jnl", journal);
        stored_states st;
        EXPECT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str(), logs).status,
                  file_status::ok);
        close_stored_state(st);
        EXPECT_EQ(read_file(t.inc), t.inc_before);
        EXPECT_FALSE(file_exists(t.inc + ".jnl"));
    }
}

// Without an increments file the journal lies beside the history file, and
// the open puts it back.
TEST(StoredState, HistoryJournalIsPutBackWithoutAnIncrementsFile) {
    stored_fixtures t;
    write_file(t.hst + ".jnl",
               journal_of({entry(journal_part_history, t.hst, t.hst_before, 584)}, {t.hst_before}));
    write_file(t.hst, t.hst_before.substr(0, 584) + "partial");
    stored_states st;
    ASSERT_EQ(open_stored_state(st, "", t.hst.c_str(), logs).status, file_status::ok);
    EXPECT_EQ(stored_increments(st), nullptr);
    EXPECT_EQ(read_file(t.hst), t.hst_before);
    histories h = run_record(4);
    EXPECT_EQ(commit_stored_state(st, 0, h).status, file_status::ok);
    EXPECT_EQ(h.uses[0], 4 + 1 + 2);
    close_stored_state(st);
    EXPECT_EQ(read_file(t.hst).substr(0, t.hst_before.size()), t.hst_before);
    EXPECT_EQ(read_file(t.hst).size(), t.hst_before.size() + histories_size);
    EXPECT_FALSE(file_exists(t.hst + ".jnl"));
}

// A journal of a compaction that cut the history file (records A B C
// dropped, D E F moved to the front, this run's N behind them, the file cut
// to four records): A B C D saved, E F copied back from where they moved.
// A file shorter than its size before gets E F from there first; one that
// is not shorter still holds them and gets the saved bytes only; one too
// short to hold the sources is refused and kept.
TEST(StoredState, CompactionJournalCopiesTheCutAwayRecordsBack) {
    stored_fixtures t;
    std::string rec[7];
    for (int k = 0; k < 7; ++k) rec[k] = record_bytes(cut + k, 10 + k);
    const std::string before = rec[0] + rec[1] + rec[2] + rec[3] + rec[4] + rec[5];
    const std::int64_t r = histories_size;
    const struct {
        const char* what;
        std::string state;
        file_status status;
    } cases[] = {
        {"cut", rec[3] + rec[4] + rec[5] + rec[6], file_status::ok},
        {"cut, the tail partly copied back",
         rec[3] + rec[4] + rec[5] + rec[6] + rec[4].substr(0, 9), file_status::ok},
        {"moved in part, not cut", rec[3] + rec[4] + rec[2] + rec[3] + rec[4] + rec[5],
         file_status::ok},
        {"moved, not cut", rec[3] + rec[4] + rec[5] + rec[6] + rec[4] + rec[5], file_status::ok},
        {"too short for the sources", rec[3] + rec[4] + rec[5].substr(0, 100),
         file_status::foreign},
    };
    for (const auto& c : cases) {
        write_file(t.hst, before);  // the journal names it by inode
        journal_files f = entry(journal_part_history, t.hst, before, 0);
        f.ranges = {{0, 4 * r}, {4 * r, 2 * r, 1 * r}};
        const std::string journal = journal_of({f}, {before});
        ASSERT_EQ(journal.compare(0, 8, std::string("KJNL\x02\x02\0\0", 8)), 0);
        ASSERT_EQ(journal.size(), 8 + 24 + t.hst.size() + 2 * 24 + 4 * r + 8) << c.what;
        write_file(t.hst + ".jnl", journal);
        write_file(t.hst, c.state);
        stored_states st;
        EXPECT_EQ(open_stored_state(st, "", t.hst.c_str(), logs).status, c.status) << c.what;
        close_stored_state(st);
        if (c.status == file_status::ok) {
            EXPECT_EQ(read_file(t.hst), before) << c.what;
            EXPECT_FALSE(file_exists(t.hst + ".jnl")) << c.what;
        } else {
            EXPECT_EQ(read_file(t.hst), c.state) << c.what;
            EXPECT_EQ(read_file(t.hst + ".jnl"), journal) << c.what;
        }
        std::filesystem::remove(t.hst + ".jnl");
    }
}

// An increments file larger than the bound is refused before a byte of it
// is read: a 1 TiB sparse file gives the message, not an abort.
TEST(StoredState, IncrementsFileOverTheBoundIsTooLarge) {
    stored_fixtures t;
    for (const std::int64_t size : {max_increments_file_bytes + 1, std::int64_t{1} << 40}) {
        ASSERT_EQ(::truncate(t.inc.c_str(), static_cast<off_t>(size)), 0);
        stored_states st;
        const stored_results r = open_stored_state(st, t.inc.c_str(), t.hst.c_str(), logs);
        EXPECT_EQ(r.status, file_status::too_large);
        EXPECT_EQ(std::string(r.file), t.inc);
        struct stat now;
        ASSERT_EQ(::stat(t.inc.c_str(), &now), 0);
        EXPECT_EQ(now.st_size, size);
    }
}

// Every way the history step can fail before the commit: nothing written,
// the increments file as before, the sum this run's record alone.
TEST(StoredState, HistoryThatFailsLeavesBothFilesAsBefore) {
    const struct {
        const char* what;
        std::string history;  // the bytes of the history file; "" a folder
        file_status status;
    } cases[] = {
        {"not a history file",
         record_bytes(cut + 1, 2) + record_bytes(cut - 500, 1).replace(0, 4, le32(cut)),
         file_status::bad_record},
        {"a folder", "", file_status::cannot_open},
    };
    for (const auto& c : cases) {
        stored_fixtures t;
        if (c.history.empty()) {
            std::filesystem::remove(t.hst);
            ASSERT_EQ(::mkdir(t.hst.c_str(), 0777), 0);
        } else {
            write_file(t.hst, c.history);
        }
        stored_states st;
        ASSERT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str(), logs).status,
                  file_status::ok);
        write_back(st, "NEW.LOG", 1);
        histories h = run_record(4);
        const stored_results r = commit_stored_state(st, cut, h);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(std::string(r.file), t.hst) << c.what;
        EXPECT_EQ(h.uses[0], 4) << c.what;
        close_stored_state(st);
        EXPECT_EQ(read_file(t.inc), t.inc_before) << c.what;
        if (!c.history.empty()) {
            EXPECT_EQ(read_file(t.hst), c.history) << c.what;
        }
    }
}

// An increments file the run created is gone again when the run ends without
// its commit, and stays when it commits.
TEST(StoredState, CreatedIncrementsFileStaysOnlyWithTheCommit) {
    scratch_dirs dir;
    const std::string inc = dir.file("NEW.INC");
    stored_states failed;
    ASSERT_EQ(open_stored_state(failed, inc.c_str(), "", logs).status, file_status::ok);
    EXPECT_TRUE(file_exists(inc));
    close_stored_state(failed);
    EXPECT_FALSE(file_exists(inc));

    stored_states done;
    ASSERT_EQ(open_stored_state(done, inc.c_str(), "", logs).status, file_status::ok);
    write_back(done, "NEW.LOG", 7);
    histories h;
    EXPECT_EQ(commit_stored_state(done, 0, h).status, file_status::ok);
    close_stored_state(done);
    EXPECT_EQ(read_file(inc), kirvo_test::new_record(7, 0, "", std::string("NEW.LOG\0", 8)));
}

TEST(StoredState, IncrementsFileWithABadSlenIsRefused) {
    scratch_dirs dir;
    const std::string inc = dir.file("KIRVO.INC");
    const std::string bytes = std::string(40, '\0') + le32(2) + "a" + std::string(1, '\0') +
                              std::string(40, '\0') + le32(4097) + "rest of the file";
    write_file(inc, bytes);
    stored_states st;
    const stored_results r = open_stored_state(st, inc.c_str(), "", logs);
    EXPECT_EQ(r.status, file_status::bad_record);
    EXPECT_EQ(std::string(r.file), inc);
    EXPECT_EQ(st.inc.fd, -1);
    EXPECT_EQ(read_file(inc), bytes);
}

// Through the command line.

const std::string clock_reading = "1993-02-10 12:00:00";
const std::string first_lines =
    "+ 03 Feb 10:00:00 BINK Ring\r\n"
    "+ 03 Feb 10:30:00 BINK No Carrier\r\n";
const std::string more_lines = "+ 04 Feb 10:00:00 BINK Ring\r\n";

kirvo_test::program_results kirvop(const scratch_dirs& dir, std::vector<std::string> args) {
    args.insert(args.begin(), KIRVOP_PATH);
    return kirvo_test::run_at(clock_reading, args, dir.path);
}

TEST(StoredStateRuns, IncrementsFileCreatedByAFailedRunIsRemoved) {
    scratch_dirs dir;
    const kirvo_test::program_results r = kirvop(dir, {"/lnone.log"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: Unable to open the log file: none.log\n");
    EXPECT_FALSE(file_exists(dir.file("KIRVO.INC")));
    EXPECT_FALSE(file_exists(dir.file("KIRVO.INC.jnl")));
    EXPECT_FALSE(file_exists(dir.file("KIRVO.HST.jnl")));
}

// A file-size limit fails the history write (no SIGXFSZ ends the run): the
// message, exit 1, and both files as before the run.
TEST(StoredStateRuns, FileSizeLimitFailsTheWriteAndPutsBothFilesBack) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), first_lines);
    ASSERT_EQ(kirvop(dir, {}).exit_code, 0);
    write_file(dir.file("BINK.LOG"), first_lines + more_lines);
    const std::string inc = read_file(dir.file("KIRVO.INC"));
    const std::string hst = read_file(dir.file("KIRVO.HST"));
    kirvo_test::run_limits limits;
    limits.file_size = 1000;
    const kirvo_test::program_results r =
        kirvo_test::run_at(clock_reading, {KIRVOP_PATH, "/u/dev/null"}, dir.path, {}, limits);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: Unable to write KIRVO.HST\n");
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")), inc);
    EXPECT_EQ(read_file(dir.file("KIRVO.HST")), hst);
    EXPECT_FALSE(file_exists(dir.file("KIRVO.INC.jnl")));
    EXPECT_FALSE(file_exists(dir.file("KIRVO.HST.jnl")));
}

// Standard output a pipe that nobody reads: the run still stores its files
// and ends with 0 instead of dying of SIGPIPE.
TEST(StoredStateRuns, ClosedPipeAsOutputDoesNotEndTheRun) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), first_lines);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(ends[1], 1);
        if (::chdir(dir.path.c_str()) != 0) _exit(126);
        ::execl(KIRVOP_PATH, KIRVOP_PATH, "/v", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir.file("KIRVO.INC")).size(), 53u);
    EXPECT_EQ(read_file(dir.file("KIRVO.HST")).size(), histories_size);
}

// A history file named through a symbolic link: the file it names changes,
// in place, keeping its permissions, and the link stays a link, also when
// option d compacts the file.
TEST(StoredStateRuns, HistoryBehindALinkKeepsTheLinkAndItsPermissions) {
    scratch_dirs dir;
    write_file(dir.file("BINK.LOG"), first_lines);
    write_file(dir.file("real.hst"), record_bytes(100, 5) + record_bytes(200, 6));
    ASSERT_EQ(::chmod(dir.file("real.hst").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.hst", dir.file("KIRVO.HST").c_str()), 0);
    for (const std::string& lines : {first_lines, first_lines + more_lines}) {
        write_file(dir.file("BINK.LOG"), lines);
        ASSERT_EQ(kirvop(dir, {"/d30"}).exit_code, 0);
    }
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("KIRVO.HST").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(dir.file("real.hst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir.file("real.hst")).size(), 2 * histories_size);
}

}  // namespace
}  // namespace kirvo
