#include "store/stored_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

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

// FNV-1a, 64 bits: the journal's closing hash.
std::string hash_of(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 1099511628211ull;
    }
    return le64(static_cast<std::int64_t>(h));
}

// The two name lengths and the names of the files a journal belongs to.
std::string names(const std::string& inc, const std::string& hst) {
    return le32(static_cast<std::int32_t>(inc.size())) +
           le32(static_cast<std::int32_t>(hst.size())) + inc + hst;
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
    ASSERT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str()).status, file_status::ok);
    increments_files* inc = stored_increments(st);
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->image, std::vector<std::uint8_t>(t.inc_before.begin(), t.inc_before.end()));
    inc->image[0] = 'z';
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

// A journal in the documented layout, left beside the history file by a run
// that was killed after it changed both files, is written back by the next
// open of the increments file.
TEST(StoredState, JournalLeftBehindIsWrittenBackAtTheOpen) {
    stored_fixtures t;
    const std::string body = std::string("KJNL") + le32(3) + le64(t.inc_before.size()) + le64(40) +
                             le64(t.hst_before.size()) + le64(0) + names(t.inc, t.hst) +
                             t.inc_before.substr(40) + t.hst_before;
    write_file(t.hst + ".jnl", body + hash_of(body));
    // What the killed run left: other bytes, other sizes.
    write_file(t.inc, t.inc_before.substr(0, 40) + le32(9) + "B.LOG" + std::string(20, 'x'));
    write_file(t.hst, record_bytes(cut + 1, 2));

    stored_states st;
    EXPECT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str()).status, file_status::ok);
    EXPECT_EQ(stored_increments(st)->before.size(), t.inc_before.size());
    close_stored_state(st);
    EXPECT_EQ(read_file(t.inc), t.inc_before);
    EXPECT_EQ(read_file(t.hst), t.hst_before);
    EXPECT_FALSE(file_exists(t.hst + ".jnl"));
}

// The same journal met by a run that keeps no increments file: its history
// step puts both files back, the increments file opened and held for it.
TEST(StoredState, JournalLeftBehindIsWrittenBackWithoutTheIncrementsFile) {
    stored_fixtures t;
    const std::string body = std::string("KJNL") + le32(3) + le64(t.inc_before.size()) + le64(40) +
                             le64(t.hst_before.size()) + le64(0) + names(t.inc, t.hst) +
                             t.inc_before.substr(40) + t.hst_before;
    write_file(t.hst + ".jnl", body + hash_of(body));
    write_file(t.inc, t.inc_before.substr(0, 40) + std::string(30, 'x'));
    write_file(t.hst, record_bytes(cut + 1, 2));

    stored_states st;
    ASSERT_EQ(open_stored_state(st, "", t.hst.c_str()).status, file_status::ok);
    histories h = run_record(4);
    EXPECT_EQ(commit_stored_state(st, 0, h).status, file_status::ok);
    EXPECT_EQ(h.uses[0], 4 + 1 + 2);
    close_stored_state(st);
    EXPECT_EQ(read_file(t.inc), t.inc_before);
    EXPECT_EQ(read_file(t.hst).substr(0, t.hst_before.size()), t.hst_before);
    EXPECT_FALSE(file_exists(t.hst + ".jnl"));
}

// The increments file itself gone, its journal still there: the journal puts
// the file back, and a run that then fails keeps it.
TEST(StoredState, JournalPutsBackAnIncrementsFileThatWasRemoved) {
    stored_fixtures t;
    const std::string body = std::string("KJNL") + le32(1) + le64(t.inc_before.size()) + le64(0) +
                             le64(0) + le64(0) + names(t.inc, "") + t.inc_before;
    write_file(t.inc + ".jnl", body + hash_of(body));
    std::filesystem::remove(t.inc);
    stored_states st;
    ASSERT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str()).status, file_status::ok);
    close_stored_state(st);
    EXPECT_EQ(read_file(t.inc), t.inc_before);
}

// A journal cut short, or with a wrong hash, was never synced: no stored
// file had changed, so it is dropped and the files are left alone. So is one
// whose header claims more saved bytes than any file holds: their sum must
// not overflow on the way to that verdict.
TEST(StoredState, JournalCutShortIsDropped) {
    stored_fixtures t;
    const std::string body = std::string("KJNL") + le32(1) + le64(t.inc_before.size()) + le64(0) +
                             le64(0) + le64(0) + names(t.inc, "") +
                             std::string(t.inc_before.size(), 'q');
    const std::string whole = body + hash_of(body);
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const std::string oversized = std::string("KJNL") + le32(3) + le64(huge) + le64(0) +
                                  le64(huge) + le64(0) + names("", "") + std::string(16, 'q');
    for (const std::string& journal :
         {whole.substr(0, whole.size() - 1), body + hash_of(body + "x"), std::string("KJ"),
          oversized + hash_of(oversized)}) {
        write_file(t.inc + ".jnl", journal);
        stored_states st;
        EXPECT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str()).status, file_status::ok);
        close_stored_state(st);
        EXPECT_EQ(read_file(t.inc), t.inc_before);
        EXPECT_FALSE(file_exists(t.inc + ".jnl"));
    }
}

// Without an increments file the journal lies beside the history file, and
// the history step writes it back.
TEST(StoredState, HistoryJournalIsWrittenBackByTheHistoryStep) {
    stored_fixtures t;
    const std::string body = std::string("KJNL") + le32(2) + le64(0) + le64(0) +
                             le64(t.hst_before.size()) + le64(584) + names("", t.hst) +
                             t.hst_before.substr(584);
    write_file(t.hst + ".jnl", body + hash_of(body));
    write_file(t.hst, t.hst_before.substr(0, 584) + "partial");
    stored_states st;
    ASSERT_EQ(open_stored_state(st, "", t.hst.c_str()).status, file_status::ok);
    EXPECT_EQ(stored_increments(st), nullptr);
    histories h = run_record(4);
    EXPECT_EQ(commit_stored_state(st, 0, h).status, file_status::ok);
    EXPECT_EQ(h.uses[0], 4 + 1 + 2);
    close_stored_state(st);
    EXPECT_EQ(read_file(t.hst).substr(0, t.hst_before.size()), t.hst_before);
    EXPECT_EQ(read_file(t.hst).size(), t.hst_before.size() + histories_size);
    EXPECT_FALSE(file_exists(t.hst + ".jnl"));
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
        ASSERT_EQ(open_stored_state(st, t.inc.c_str(), t.hst.c_str()).status, file_status::ok);
        stored_increments(st)->image.push_back('n');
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
    ASSERT_EQ(open_stored_state(failed, inc.c_str(), "").status, file_status::ok);
    EXPECT_TRUE(file_exists(inc));
    close_stored_state(failed);
    EXPECT_FALSE(file_exists(inc));

    stored_states done;
    ASSERT_EQ(open_stored_state(done, inc.c_str(), "").status, file_status::ok);
    stored_increments(done)->image.assign(3, 'y');
    histories h;
    EXPECT_EQ(commit_stored_state(done, 0, h).status, file_status::ok);
    close_stored_state(done);
    EXPECT_EQ(read_file(inc), "yyy");
}

TEST(StoredState, IncrementsFileWithABadSlenIsRefused) {
    scratch_dirs dir;
    const std::string inc = dir.file("KIRVO.INC");
    const std::string bytes = std::string(40, '\0') + le32(2) + "a" + std::string(1, '\0') +
                              std::string(40, '\0') + le32(4097) + "rest of the file";
    write_file(inc, bytes);
    stored_states st;
    const stored_results r = open_stored_state(st, inc.c_str(), "");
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
