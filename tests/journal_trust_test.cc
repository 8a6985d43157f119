// kirvop and the journals it finds: a run puts back only a journal of the
// very files it holds, refuses and keeps every other one, writes nothing
// but its own files, and leaves the display file as it was when it could not
// store what it counted. Journals are planted as an attacker or a careless
// operator would leave them, or left by a run killed at its commit (through
// the fault_shim library, see testing/fault_shim.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records/coding.h"
#include "records/histories.h"
#include "records/journal.h"
#include "testing/program_runner.h"

namespace {

using kirvo_test::file_exists;
using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

const std::string clock_reading = "1993-02-10 12:00:00";
const std::string first_lines =
    "+ 03 Feb 10:00:00 BINK Ring\r\n"
    "+ 03 Feb 10:30:00 BINK No Carrier\r\n";
const std::string more_lines =
    "+ 04 Feb 10:00:00 BINK Ring\r\n"
    "+ 04 Feb 11:00:00 BINK No Carrier\r\n";

// A run that waited would be killed and end with 137.
program_results kirvop(const std::string& cwd, std::vector<std::string> args,
                       const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), KIRVOP_PATH);
    kirvo_test::run_limits limits;
    limits.kill_after = 20;
    return kirvo_test::run_at(clock_reading, args, cwd, env, limits);
}

using file_sets = std::map<std::string, std::string>;

file_sets files_of(const std::string& dir) {
    file_sets out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out[e.path().filename().string()] =
            e.is_regular_file() ? read_file(e.path().string()) : "(not a file)";
    }
    return out;
}

// Rewrites the files in place, so that they keep their inodes.
void put_files(const std::string& dir, const file_sets& files) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (files.count(e.path().filename().string()) == 0) std::filesystem::remove_all(e.path());
    }
    for (const auto& [name, bytes] : files) write_file(dir + "/" + name, bytes);
}

std::string le32(std::int32_t v) {
    std::uint8_t b[4];
    kirvo::put_le32(b, v);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

std::string le64(std::uint64_t v) {
    std::uint8_t b[8];
    kirvo::put_le64(b, v);
    return std::string(reinterpret_cast<const char*>(b), 8);
}

std::uint64_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// A board after one run, and the log grown since: `before` is every file as
// the next run finds it, `after` as that run leaves them.
struct boards {
    scratch_dirs dir;
    file_sets before;
    file_sets after;

    boards() {
        write_file(dir.file("BINK.LOG"), first_lines);
        EXPECT_EQ(kirvop(dir.path, {}).exit_code, 0);
        write_file(dir.file("BINK.LOG"), first_lines + more_lines);
        before = files_of(dir.path);
        EXPECT_EQ(kirvop(dir.path, {}).exit_code, 0);
        after = files_of(dir.path);
        put_files(dir.path, before);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

// Kills a run on `b` at its 1st, 2nd, ... call on its files until one leaves
// its journal behind with the increments file already changed (the calls
// on the files named KIRVO.*, as a run in the board folder names them). The files
// are then as that run left them.
void leave_journal(const boards& b, const std::vector<std::string>& args) {
    scratch_dirs side;
    for (long n = 1; n < 5000; ++n) {
        put_files(b.dir.path, b.before);
        const std::vector<std::string> env = {
            "LD_PRELOAD=" FAULT_SHIM_PATH,
            "KIRVO_FAULT_PATTERN=KIRVO.",
            "KIRVO_FAULT_AT=" + std::to_string(n),
            "KIRVO_FAULT_SIGNAL=9",
            "KIRVO_FAULT_REPORT=" + side.file("report"),
        };
        const program_results r = kirvop(b.dir.path, args, env);
        ASSERT_EQ(r.exit_code, 128 + SIGKILL) << "no call left a journal: " << n;
        if (file_exists(b.file("KIRVO.INC.jnl")) &&
            read_file(b.file("KIRVO.INC")) != b.before.at("KIRVO.INC")) {
            return;
        }
    }
    FAIL() << "no call left a journal";
}

// A journal naming a file outside the board, planted beside the increments
// file in the layout runs write and in the layout before versions (beside
// the history file): the run refuses it by name with exit 1, and no file
// changes, the outside one least of all.
TEST(JournalTrust, PlantedJournalNamingAnOutsideFileChangesNothing) {
    scratch_dirs elsewhere;
    const std::string outside = elsewhere.file("shadow");
    const std::string outside_bytes = "root:$6$secret:19000:0:99999:7:::\n";
    write_file(outside, outside_bytes);
    const std::string planted(3000, 'P');

    // A journal of the layout runs write: `file`'s inode and path, `size`
    // bytes before, `saved` put back at `offset`.
    const auto v1 = [](const std::string& file, std::int64_t size, std::int64_t offset,
                       const std::string& saved) {
        kirvo::journals j;
        kirvo::journal_files f;
        f.part = kirvo::journal_part_increments;
        f.inode = inode_of(file);
        f.path = file;
        f.size = size;
        f.ranges = {{offset, static_cast<std::int64_t>(saved.size())}};
        j.files = {f};
        const std::vector<std::uint8_t> bytes =
            kirvo::encode_journal(j, std::vector<std::uint8_t>(saved.begin(), saved.end()));
        return std::string(bytes.begin(), bytes.end());
    };
    std::string v0 = "KJNL" + le32(1) + le64(planted.size()) + le64(0) + le64(0) + le64(0) +
                     le32(static_cast<std::int32_t>(outside.size())) + le32(0) + outside + planted;
    v0 += le64(kirvo::journal_hash(kirvo::journal_hash_start,
                                   reinterpret_cast<const std::uint8_t*>(v0.data()), v0.size()));

    const std::int64_t tebibyte = std::int64_t{1} << 40;
    const struct {
        const char* what;
        std::string name;
        bool huge;  // the increments file itself, 2^40 bytes claimed
    } cases[] = {
        {"version 1", "KIRVO.INC.jnl", false},
        {"2^40 bytes claimed", "KIRVO.INC.jnl", true},
        {"version 0", "KIRVO.HST.jnl", false},
    };
    for (const auto& c : cases) {
        boards b;
        const std::string bytes =
            c.name == "KIRVO.HST.jnl" ? v0
            : c.huge                  ? v1(b.file("KIRVO.INC"), tebibyte, tebibyte - 4, "abcd")
                     : v1(outside, static_cast<std::int64_t>(planted.size()), 0, planted);
        write_file(b.file(c.name), bytes);
        const program_results r = kirvop(b.dir.path, {});
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.err, "KIRVO: " + c.name + " belongs to other files\n") << c.what;
        EXPECT_EQ(read_file(outside), outside_bytes) << c.what;
        file_sets want = b.before;
        want[c.name] = bytes;
        EXPECT_EQ(files_of(b.dir.path), want) << c.what;
    }
}

// A link (dangling or not), a FIFO or a folder at the journal's name: a
// clear message at once, exit 1, nothing changed, the link's target not
// made, and no run left waiting (it would be killed, exit 137).
TEST(JournalTrust, NoRegularFileAtTheJournalsNameEndsTheRunAtOnce) {
    for (const char* kind : {"dangling link", "fifo", "folder"}) {
        boards b;
        const std::string journal = b.file("KIRVO.INC.jnl");
        const std::string k = kind;
        if (k == "dangling link") {
            ASSERT_EQ(::symlink(b.file("made").c_str(), journal.c_str()), 0);
        } else if (k == "fifo") {
            ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
        }
        const file_sets with_it = files_of(b.dir.path);
        const program_results r = kirvop(b.dir.path, {});
        EXPECT_EQ(r.exit_code, 1) << kind;
        EXPECT_EQ(r.err, "KIRVO: KIRVO.INC.jnl is not a regular file\n") << kind;
        EXPECT_FALSE(file_exists(b.file("made"))) << kind;
        EXPECT_EQ(files_of(b.dir.path), with_it) << kind;
    }
}

// A journal left by a run killed at its commit: a run in another folder with
// the same names finds a copy of it beside its own files and refuses it;
// the run in the board's folder that spells the names otherwise puts it
// back and goes on as the killed run would have. The journal has the stored
// files' permission bits, also under umask 000.
TEST(JournalTrust, LeftJournalIsPutBackOnlyIntoItsOwnFiles) {
    boards b;
    for (const char* name : {"KIRVO.INC", "KIRVO.HST"}) {
        ASSERT_EQ(::chmod(b.file(name).c_str(), 0600), 0);
    }
    b.before = files_of(b.dir.path);
    const mode_t mask = ::umask(0);
    leave_journal(b, {});
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(b.file("KIRVO.INC.jnl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const file_sets left = files_of(b.dir.path);

    boards other;  // another group's board, the same names
    std::filesystem::copy_file(b.file("KIRVO.INC.jnl"), other.file("KIRVO.INC.jnl"));
    const file_sets other_before = files_of(other.dir.path);
    program_results r = kirvop(other.dir.path, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: KIRVO.INC.jnl belongs to other files\n");
    EXPECT_EQ(files_of(other.dir.path), other_before);
    EXPECT_EQ(files_of(b.dir.path), left);

    r = kirvop(b.dir.path, {"/i./KIRVO.INC", "/h" + b.dir.path + "//KIRVO.HST"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files_of(b.dir.path), b.after);
}

// A journal of the layout before versions, beside the history file, naming
// the files as a run in the board's folder was given them: a run from
// another folder that names the history file by its full path resolves
// those names to other files and refuses it; a run in the folder puts it
// back and stores what the killed run would have.
TEST(JournalTrust, JournalOfTheLayoutBeforeVersions) {
    boards b;
    const std::string inc = b.before.at("KIRVO.INC");
    const std::string hst = b.before.at("KIRVO.HST");
    const std::string body = "KJNL" + le32(3) + le64(inc.size()) + le64(0) + le64(hst.size()) +
                             le64(0) + le32(9) + le32(9) + "KIRVO.INCKIRVO.HST" + inc + hst;
    const std::string journal =
        body +
        le64(kirvo::journal_hash(kirvo::journal_hash_start,
                                 reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    // What the killed run had left in the files.
    write_file(b.file("KIRVO.INC"), std::string(inc.size() + 7, 'x'));
    write_file(b.file("KIRVO.HST"), hst + std::string(600, 'y'));
    write_file(b.file("KIRVO.HST.jnl"), journal);
    const file_sets left = files_of(b.dir.path);

    boards other;
    const file_sets other_before = files_of(other.dir.path);
    program_results r = kirvop(other.dir.path, {"/h" + b.file("KIRVO.HST")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: " + b.file("KIRVO.HST.jnl") + " belongs to other files\n");
    EXPECT_EQ(files_of(other.dir.path), other_before);
    EXPECT_EQ(files_of(b.dir.path), left);

    r = kirvop(b.dir.path, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_of(b.dir.path), b.after);
}

// A journal of a version this program does not know is refused and kept
// byte for byte; removing it is the operator's decision.
TEST(JournalTrust, JournalOfAnUnknownVersionIsKept) {
    boards b;
    const std::string later = std::string("KJNL\x03\x03\0\0", 8) + std::string(200, 'L');
    write_file(b.file("KIRVO.INC.jnl"), later);
    const program_results r = kirvop(b.dir.path, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: KIRVO.INC.jnl is of an unknown version\n");
    file_sets want = b.before;
    want["KIRVO.INC.jnl"] = later;
    EXPECT_EQ(files_of(b.dir.path), want);
}

// A commit that fails (a file-size limit just under the history's new
// size) stores nothing and leaves the display file as it was.
TEST(JournalTrust, FailedCommitLeavesTheDisplayFile) {
    boards b;
    kirvo_test::run_limits limits;
    limits.file_size = static_cast<long long>(b.after.at("KIRVO.HST").size()) - 1;
    const program_results r =
        kirvo_test::run_at(clock_reading, {KIRVOP_PATH}, b.dir.path, {}, limits);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: Unable to write KIRVO.HST\n");
    EXPECT_EQ(files_of(b.dir.path), b.before);
}

// A history file that cannot be held (another run has it) still gets the
// run's own graph, as before, and exit 1; neither stored file changes.
TEST(JournalTrust, HistoryHeldElsewhereStillDrawsTheRunsGraph) {
    boards b;
    std::filesystem::remove(b.file("KIRVO.BBS"));
    const program_results alone = kirvop(b.dir.path, {"/h"});  // the graph of this run alone
    ASSERT_EQ(alone.exit_code, 0);
    const std::string graph = read_file(b.file("KIRVO.BBS"));
    put_files(b.dir.path, b.before);
    ASSERT_EQ(::mkdir(b.file("KIRVO.HST.jnl").c_str(), 0700), 0);  // never looked at
    std::filesystem::remove(b.file("KIRVO.HST"));
    ASSERT_EQ(::mkdir(b.file("KIRVO.HST").c_str(), 0700), 0);  // cannot be held
    const program_results r = kirvop(b.dir.path, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: Unable to open KIRVO.HST\n");
    EXPECT_EQ(read_file(b.file("KIRVO.INC")), b.before.at("KIRVO.INC"));
    EXPECT_EQ(read_file(b.file("KIRVO.BBS")), graph);
}

// Runs on different increments files that all create one display file at
// once each write a new file of their own: the display file is always one
// run's whole graph, and no new file is left behind.
TEST(JournalTrust, RunsCreatingOneDisplayFileAtOnce) {
    scratch_dirs dir;
    std::vector<std::vector<std::string>> argvs;
    std::set<std::string> graphs;
    for (int k = 0; k < 4; ++k) {
        const std::string number = std::to_string(k);
        std::string log = "L";
        log.append(number).append(".LOG");
        std::string lines;
        for (int s = 0; s <= k; ++s) {
            const std::string day = std::to_string(3 + s);
            lines.append("+ 0").append(day).append(" Feb 10:00:00 BINK Ring\r\n+ 0").append(day);
            lines.append(" Feb 1").append(number).append(":30:00 BINK No Carrier\r\n");
        }
        write_file(dir.file(log), lines);
        std::string log_option = "/l";
        log_option.append(log);
        std::string graph = "G";
        graph.append(number);
        ASSERT_EQ(kirvop(dir.path, {log_option, "/h", "/i", "/u" + graph}).exit_code, 0);
        graphs.insert(read_file(dir.file(graph)));
        argvs.push_back({KIRVOP_PATH, log_option, "/h", "/i", "/uKIRVO.BBS"});
    }
    ASSERT_EQ(graphs.size(), 4u);
    const std::vector<std::string> env = kirvo_test::clock_environment(clock_reading);
    for (int round = 0; round < 25; ++round) {
        std::filesystem::remove(dir.file("KIRVO.BBS"));
        const std::vector<program_results> rs =
            kirvo_test::run_programs_at_once(argvs, dir.path, env);
        for (const program_results& r : rs) {
            EXPECT_TRUE(r.exit_code == 0 ||
                        (r.exit_code == 1 && r.err == "KIRVO: Unable to open KIRVO.BBS\n"))
                << r.exit_code << " " << r.err;
        }
        EXPECT_EQ(graphs.count(read_file(dir.file("KIRVO.BBS"))), 1u) << "round " << round;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
            EXPECT_NE(e.path().filename().string().rfind("KIRVO.BBS.", 0), 0u) << e.path();
        }
    }
}

// A display file of another user, replaced by a run of root: its owner,
// group and permission bits stay.
TEST(JournalTrust, DisplayFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run as one user on another's file";
    boards b;
    ASSERT_EQ(::chown(b.file("KIRVO.BBS").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(b.file("KIRVO.BBS").c_str(), 0640), 0);
    ASSERT_EQ(kirvop(b.dir.path, {}).exit_code, 0);
    EXPECT_EQ(read_file(b.file("KIRVO.BBS")), b.after.at("KIRVO.BBS"));
    struct stat st;
    ASSERT_EQ(::stat(b.file("KIRVO.BBS").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An increments file of 1 TiB (sparse) is refused by its size before any
// log is opened, with a message instead of an abort.
TEST(JournalTrust, HugeIncrementsFileIsTooLarge) {
    boards b;
    ASSERT_EQ(::truncate(b.file("KIRVO.INC").c_str(), off_t{1} << 40), 0);
    std::filesystem::remove(b.file("BINK.LOG"));  // never opened
    const program_results r = kirvop(b.dir.path, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "KIRVO: KIRVO.INC is too large\n");
    struct stat st;
    ASSERT_EQ(::stat(b.file("KIRVO.INC").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t{1} << 40);
    EXPECT_EQ(read_file(b.file("KIRVO.HST")), b.before.at("KIRVO.HST"));
}

// The largest resident memory, in KiB, of kirvop run in `dir` with `args`
// (and its exit code in `exit_code`), as /usr/bin/time tells it: the
// program is started by that small process, so its peak holds none of the
// memory of this one (a child made by fork counts its copy of the parent's).
long peak_kib(const std::string& dir, const std::vector<std::string>& args, int& exit_code) {
    scratch_dirs side;
    std::vector<std::string> argv = {"/usr/bin/time",   "-f",       "%M", "-o",
                                     side.file("peak"), KIRVOP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const program_results r = kirvo_test::run_program(argv, dir);
    exit_code = r.exit_code;
    const std::string peak = read_file(side.file("peak"));
    // A program that ends with a code other than 0 makes time say so first.
    const std::size_t digits = peak.find_last_of("0123456789");
    if (digits == std::string::npos) return -1;
    const std::size_t from = peak.find_last_not_of("0123456789", digits);
    return std::stol(peak.substr(from == std::string::npos ? 0 : from + 1));
}

// A run's memory does not grow with its increments file: with 100,000
// records it stays within 1 MiB of a run on 10, the log named being the
// file's last record in both; a 1 TiB file is refused at a small size too.
TEST(JournalTrust, MemoryDoesNotGrowWithTheIncrementsFile) {
    ASSERT_TRUE(file_exists("/usr/bin/time")) << "this test needs /usr/bin/time (Debian: time)";
    std::map<std::string, long> peaks;
    for (const int records : {10, 100000}) {
        scratch_dirs dir;
        write_file(dir.file("BINK.LOG"), first_lines);
        // Written record by record from one buffer.
        std::string last;
        std::size_t size = 0;
        {
            std::ofstream out(dir.file("KIRVO.INC"), std::ios::binary);
            char record[64] = {};
            for (int k = 0; k < records; ++k) {
                char* name = record + 44;
                const int n = k + 1 < records ? std::snprintf(name, 20, "OLD%d.LOG", k)
                                              : std::snprintf(name, 20, "BINK.LOG");
                kirvo::put_le32(reinterpret_cast<std::uint8_t*>(record) + 40, n + 1);
                out.write(record, 44 + n + 1);
                size += static_cast<std::size_t>(44 + n + 1);
            }
            last = std::string(record, 44 + 9);
            ASSERT_TRUE(out.flush());
        }
        int rc = -1;
        peaks[std::to_string(records)] = peak_kib(dir.path, {"/h", "/u/dev/null"}, rc);
        EXPECT_EQ(rc, 0) << records;
        // The run changed only the last record's header.
        const std::string after = read_file(dir.file("KIRVO.INC"));
        ASSERT_EQ(after.size(), size);
        EXPECT_EQ(after.substr(size - 9), last.substr(44));
        EXPECT_NE(after.substr(size - 53), last);
        if (records == 10) {
            ASSERT_EQ(::truncate(dir.file("KIRVO.INC").c_str(), off_t{1} << 40), 0);
            peaks["1 TiB"] = peak_kib(dir.path, {"/h", "/u/dev/null"}, rc);
            EXPECT_EQ(rc, 1);
        }
    }
    std::printf(
        "largest resident memory: 10 records %ld KiB, 100,000 records %ld KiB, "
        "1 TiB refused %ld KiB\n",
        peaks["10"], peaks["100000"], peaks["1 TiB"]);
    RecordProperty("peak_kib_10", std::to_string(peaks["10"]));
    RecordProperty("peak_kib_100000", std::to_string(peaks["100000"]));
    EXPECT_GT(peaks["10"], 0);
#ifdef __SANITIZE_ADDRESS__
    // A sanitized run's memory is mostly the sanitizer's own (freed blocks
    // are held back, shadow memory), and grows with what the run frees: the
    // bound is the optimised program's.
    GTEST_SKIP() << "resident memory is compared in the optimised build only";
#endif
    EXPECT_LT(peaks["100000"] - peaks["10"], 1024);
    EXPECT_LT(peaks["1 TiB"] - peaks["10"], 1024);
}

}  // namespace
