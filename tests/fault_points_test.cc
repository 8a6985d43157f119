// Kill points and failure points: a run of kirvop or daxolt is killed at its
// 1st, 2nd, ... system call on its files, or that call fails once, until the
// run gets through untouched. Whatever happens, the stored files must end up
// as before the run or as after a whole run, and one clean run afterwards
// must leave what an uninterrupted run leaves.
//
// The calls are counted, and the fault made, by the fault_shim library
// loaded with LD_PRELOAD (see testing/fault_shim.cc).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records/coding.h"
#include "records/histories.h"
#include "testing/program_runner.h"

namespace {

using kirvo::histories;
using kirvo_test::program_results;
using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

const std::string clock_reading = "1993-02-10 12:00:00";

// No run of these tests makes more calls on its files than this; a loop that
// reaches it has lost its way.
constexpr long call_bound = 5000;

struct faults {
    long at = 0;     // the call, counted from 1
    int signal = 0;  // raised at that call, or
    int error = 0;   // the errno it fails with
};

// What the shim saw in one run.
struct fault_reports {
    bool fired = false;   // the fault happened
    bool passed = false;  // call N could not fail with EINTR and was made
    long calls = -1;      // calls counted, when the run reached its exit
    long killed = 0;      // the process number of a killed run
};

fault_reports read_report(const std::string& path) {
    fault_reports r;
    std::istringstream in(read_file(path));
    std::string what;
    long n = 0;
    while (in >> what >> n) {
        if (what == "fired") r.fired = true;
        if (what == "passed") r.passed = true;
        if (what == "calls") r.calls = n;
        if (what == "killed") r.killed = n;
    }
    return r;
}

// Runs `argv` in `dir` with the clock pinned and `f` planned on the calls on
// files under `dir`.
program_results run_with_fault(const scratch_dirs& dir, const scratch_dirs& side,
                               const std::vector<std::string>& argv, const faults& f,
                               fault_reports& report) {
    const std::string report_path = side.file("report");
    std::filesystem::remove(report_path);
    const std::vector<std::string> env = {
        "LD_PRELOAD=" FAULT_SHIM_PATH,
        "KIRVO_FAULT_PATTERN=" + dir.path,
        "KIRVO_FAULT_AT=" + std::to_string(f.at),
        "KIRVO_FAULT_SIGNAL=" + std::to_string(f.signal),
        "KIRVO_FAULT_ERRNO=" + std::to_string(f.error),
        "KIRVO_FAULT_REPORT=" + report_path,
    };
    const program_results r = kirvo_test::run_at(clock_reading, argv, dir.path, env);
    report = read_report(report_path);
    return r;
}

// The files of a folder, by name.
using file_sets = std::map<std::string, std::string>;

file_sets files_of(const scratch_dirs& dir) {
    file_sets out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        out[e.path().filename().string()] = read_file(e.path().string());
    }
    return out;
}

// Files of the set are rewritten in place, keeping their inodes: a journal
// left by a run names its files by inode.
void put_files(const scratch_dirs& dir, const file_sets& files) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        if (files.count(e.path().filename().string()) == 0 || !e.is_regular_file() ||
            e.is_symlink()) {
            std::filesystem::remove_all(e.path());
        }
    }
    for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
}

std::string le32(std::int32_t v) {
    std::uint8_t b[4];
    kirvo::put_le32(b, v);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

std::string history_record(std::int32_t firsts, std::int32_t lasts, std::int32_t uses) {
    histories h;
    h.firsts = firsts;
    h.lasts = lasts;
    for (int k = 0; k < kirvo::day_columns; ++k) {
        h.uses[k] = uses + k;
        h.totals[k] = 2 * uses + k;
    }
    std::uint8_t b[kirvo::histories_size];
    kirvo::encode_histories(h, b);
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// The column sums of every whole record of a history file.
histories history_sums(const std::string& bytes) {
    histories sum;
    for (std::size_t at = 0; at + kirvo::histories_size <= bytes.size();
         at += kirvo::histories_size) {
        kirvo::add_columns(
            sum, kirvo::decode_histories(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at));
    }
    return sum;
}

bool same_sums(const histories& a, const histories& b) {
    return std::memcmp(a.uses, b.uses, sizeof a.uses) == 0 &&
           std::memcmp(a.totals, b.totals, sizeof a.totals) == 0;
}

// A display file as the program writes it: whole, never cut.
bool whole_graph(const std::string& bytes) {
    return bytes.size() > 100 && bytes.compare(0, 2, "\x0C\x0B") == 0 && bytes.back() == '\x01';
}

// A run with the clock pinned and no fault.
program_results run_clean(const scratch_dirs& dir, const std::vector<std::string>& argv) {
    return kirvo_test::run_at(clock_reading, argv, dir.path);
}

const int kill_signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};

// Runs the cases `t` with a fault at call n = 1, 2, ... (the signals of
// kill_signals in turn when `error` is 0, else that errno) until a run gets
// through untouched; `judge` checks each faulted run, and one clean run after
// it must agree with an uninterrupted run. Returns the n of that last run.
template <typename Cases, typename Judge>
long every_point(Cases& t, int error, Judge judge) {
    long n = 1;
    for (; n < call_bound; ++n) {
        put_files(t.dir, t.before);
        const faults f{n, error == 0 ? kill_signals[n % 4] : 0, error};
        fault_reports report;
        const program_results r = run_with_fault(t.dir, t.side, t.argv, f, report);
        const std::string trace = (error == 0 ? "signal " + std::to_string(f.signal)
                                              : std::string(std::strerror(error))) +
                                  " at call " + std::to_string(n) + ": " + r.err;
        if (!report.fired && !report.passed) {
            EXPECT_EQ(r.exit_code, 0) << trace;
            EXPECT_TRUE(t.stored_after()) << trace;
            break;
        }
        judge(r, f, trace);
        t.expect_clean_run_agrees(trace);
        if (testing::Test::HasFailure()) break;
    }
    return n;
}

enum class kirvop_modes { new_lines, nothing_new, nothing_new_again, no_increments, block_dropped };

const struct {
    kirvop_modes mode;
    const char* name;
} kirvop_runs[] = {
    {kirvop_modes::new_lines, "new lines"},
    {kirvop_modes::nothing_new, "nothing new"},
    {kirvop_modes::nothing_new_again, "nothing new again"},
    {kirvop_modes::no_increments, "no increments file"},
    {kirvop_modes::block_dropped, "a block dropped"},
};

// kirvop over two logs with an increments file, a history file of which
// option d drops records (so the history is compacted), and a display file.
struct kirvop_cases {
    scratch_dirs dir;
    scratch_dirs side;
    std::vector<std::string> argv;
    file_sets before;  // every file before the run
    file_sets after;   // every file after an uninterrupted run
    // Without an increments file every run counts the logs whole, so the
    // clean run after one that committed leaves what two runs leave.
    file_sets after_two;

    // Without an increments file the logs are read whole and the journal
    // lies beside the history file. A run that finds nothing new only
    // appends its record, without a journal. With a block dropped the
    // records older than the cut-off lie together, so the compaction cuts
    // the history file and its journal copies the cut-away records back
    // from where they moved.
    explicit kirvop_cases(kirvop_modes mode) {
        const bool increments = mode != kirvop_modes::no_increments;
        argv = {KIRVOP_PATH,
                "/l" + dir.file("BINK.LOG"),
                "/l" + dir.file("MAX.LOG"),
                increments ? "/i" + dir.file("KIRVO.INC") : "/i",
                "/h" + dir.file("KIRVO.HST"),
                "/u" + dir.file("KIRVO.BBS"),
                "/d5"};
        write_file(dir.file("BINK.LOG"),
                   "+ 03 Feb 10:00:00 BINK Ring\r\n"
                   "+ 03 Feb 10:30:00 BINK No Carrier\r\n"
                   "+ 03 Feb 11:00:00 BINK Ring\r\n");
        write_file(dir.file("MAX.LOG"),
                   "+ 07 Feb 09:00:00 MAX  Connected at 2400\r\n"
                   "+ 07 Feb 09:10:00 MAX  Begin, 0 bytes\r\n");
        EXPECT_EQ(run_clean(dir, argv).exit_code, 0);
        // Records older than the cut-off lie before and between the kept
        // ones (or before them all), so the kept ones move when the history
        // is compacted.
        const std::string kept = read_file(dir.file("KIRVO.HST"));
        if (mode == kirvop_modes::block_dropped) {
            write_file(dir.file("KIRVO.HST"), history_record(0, 100, 7000) +
                                                  history_record(50, 200, 9000) +
                                                  history_record(60, 300, 8000) + kept +
                                                  history_record(728900000, 729000000, 300) +
                                                  history_record(728950000, 729100000, 400));
        } else {
            write_file(dir.file("KIRVO.HST"), history_record(0, 100, 7000) + kept +
                                                  history_record(50, 200, 9000) +
                                                  history_record(728900000, 729000000, 300));
        }
        write_file(dir.file("BINK.LOG"), read_file(dir.file("BINK.LOG")) +
                                             "+ 08 Feb 11:20:00 BINK End of WaZOO\r\n"
                                             "+ 08 Feb 12:00:00 BINK Ring\r\n"
                                             "+ 08 Feb 12:40:00 BINK No Carrier\r\n");
        write_file(dir.file("MAX.LOG"), read_file(dir.file("MAX.LOG")) +
                                            "+ 09 Feb 22:00:00 MAX  Connected at 9600\r\n"
                                            "+ 09 Feb 23:30:00 MAX  Begin, 5 bytes\r\n");
        before = files_of(dir);
        EXPECT_EQ(run_clean(dir, argv).exit_code, 0);
        after = files_of(dir);
        EXPECT_NE(after.at("KIRVO.HST").size(), before.at("KIRVO.HST").size() + 584)
            << "option d drops records";
        if (mode == kirvop_modes::block_dropped) {
            EXPECT_EQ(after.at("KIRVO.HST").size(), before.at("KIRVO.HST").size() - 2 * 584)
                << "three dropped together, one added: the file is cut";
        }
        if (!increments) {
            EXPECT_EQ(run_clean(dir, argv).exit_code, 0);
            after_two = files_of(dir);
        }
        if (mode == kirvop_modes::nothing_new) {
            before = after;
            EXPECT_EQ(run_clean(dir, argv).exit_code, 0);
            after = files_of(dir);
            EXPECT_EQ(after.at("KIRVO.HST").size(), before.at("KIRVO.HST").size() + 584);
        }
        if (mode == kirvop_modes::nothing_new_again) {
            // The second run that finds nothing drops the first one's empty
            // record and stores its own, the same bytes: no file changes.
            EXPECT_EQ(run_clean(dir, argv).exit_code, 0);
            before = files_of(dir);
            EXPECT_EQ(run_clean(dir, argv).exit_code, 0);
            after = files_of(dir);
            EXPECT_EQ(after, before);
        }
        put_files(dir, before);
    }

    // One clean run after the faulted one leaves what an uninterrupted run
    // leaves: the same increments bytes, history sums and graph, and no
    // journal behind.
    void expect_clean_run_agrees(const std::string& trace) {
        const program_results r = run_clean(dir, argv);
        EXPECT_EQ(r.exit_code, 0) << trace << r.err;
        file_sets now = files_of(dir);
        EXPECT_EQ(entry(now, "KIRVO.INC"), entry(after, "KIRVO.INC")) << trace;
        const histories sums = history_sums(now["KIRVO.HST"]);
        const bool as_one = same_sums(sums, history_sums(after.at("KIRVO.HST"))) &&
                            now["KIRVO.BBS"] == after.at("KIRVO.BBS");
        const bool as_two = !after_two.empty() &&
                            same_sums(sums, history_sums(after_two.at("KIRVO.HST"))) &&
                            now["KIRVO.BBS"] == after_two.at("KIRVO.BBS");
        EXPECT_TRUE(as_one || as_two) << trace;
        // The new graph a killed run was writing, if it was.
        std::erase_if(now, [](const auto& e) { return e.first.rfind("KIRVO.BBS.", 0) == 0; });
        EXPECT_EQ(names_of(now), names_of(after)) << trace;
    }

    static std::string entry(const file_sets& files, const std::string& name) {
        const auto at = files.find(name);
        return at == files.end() ? "(missing)" : at->second;
    }

    static std::set<std::string> names_of(const file_sets& files) {
        std::set<std::string> names;
        for (const auto& [name, bytes] : files) names.insert(name);
        return names;
    }

    bool stored_as(const file_sets& now, const file_sets& state) const {
        return now.count("KIRVO.INC.jnl") == 0 && now.count("KIRVO.HST.jnl") == 0 &&
               entry(now, "KIRVO.INC") == entry(state, "KIRVO.INC") &&
               entry(now, "KIRVO.HST") == entry(state, "KIRVO.HST");
    }

    bool stored_after() const { return stored_as(files_of(dir), after); }
};

// Each kind of run is a test of its own, so that they run side by side.
struct KirvopFaultPoints : testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Runs, KirvopFaultPoints, testing::Values(0, 1, 2, 3, 4),
                         [](const testing::TestParamInfo<int>& p) {
                             std::string name = kirvop_runs[p.param].name;
                             for (char& c : name) c = c == ' ' ? '_' : c;
                             return name;
                         });

TEST_P(KirvopFaultPoints, KilledAtEveryCall) {
    const auto& run = kirvop_runs[GetParam()];
    kirvop_cases t(run.mode);
    const long n =
        every_point(t, 0, [&](const program_results& r, const faults& f, const std::string& trace) {
            EXPECT_EQ(r.exit_code, 128 + f.signal) << trace;
            // Only SIGKILL can end a run while the files change: after the
            // others both files are as before or as after, with no journal.
            if (f.signal != SIGKILL) {
                const file_sets now = files_of(t.dir);
                EXPECT_TRUE(t.stored_as(now, t.before) || t.stored_as(now, t.after)) << trace;
            }
            const std::string graph = read_file(t.dir.file("KIRVO.BBS"));
            EXPECT_TRUE(graph == t.before.at("KIRVO.BBS") || whole_graph(graph)) << trace;
        });
    EXPECT_GT(n, 20);
    std::printf("kirvop %s killed at calls 1 to %ld, uninterrupted at %ld\n", run.name, n - 1, n);
}

// The run after a SIGKILL that left a journal and half-changed files is
// itself killed at each of its calls, or meets each failing once, the
// putting back of the journal included; a clean run after it still agrees
// with an uninterrupted one. Left: the increments file changed (new lines),
// or the history file cut, its journal copying the cut-away records back
// (a block dropped).
struct KirvopPutBackFaultPoints : testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Runs, KirvopPutBackFaultPoints, testing::Values(0, 4),
                         [](const testing::TestParamInfo<int>& p) {
                             std::string name = kirvop_runs[p.param].name;
                             for (char& c : name) c = c == ' ' ? '_' : c;
                             return name;
                         });

TEST_P(KirvopPutBackFaultPoints, KilledOrFailingWhilePuttingBackAJournal) {
    const bool block = kirvop_runs[GetParam()].mode == kirvop_modes::block_dropped;
    kirvop_cases t(kirvop_runs[GetParam()].mode);
    const file_sets before = t.before;
    file_sets left;
    for (long n = 1; left.empty(); ++n) {
        ASSERT_LT(n, call_bound) << "no kill point leaves a journal and changed files";
        put_files(t.dir, before);
        fault_reports report;
        run_with_fault(t.dir, t.side, t.argv, {n, SIGKILL, 0}, report);
        ASSERT_TRUE(report.fired) << "no kill point leaves a journal and changed files";
        const file_sets now = files_of(t.dir);
        const bool changed = block ? now.at("KIRVO.HST").size() < before.at("KIRVO.HST").size()
                                   : now.at("KIRVO.INC") != before.at("KIRVO.INC");
        if (now.count("KIRVO.INC.jnl") != 0 && changed) left = now;
    }
    if (block) {
        // A journal of version 2: its head names both files.
        EXPECT_EQ(left.at("KIRVO.INC.jnl").compare(0, 8, std::string("KJNL\x03\x02\0\0", 8)), 0);
    }
    t.before = left;
    const long n =
        every_point(t, 0, [&](const program_results& r, const faults& f, const std::string& trace) {
            EXPECT_EQ(r.exit_code, 128 + f.signal) << trace;
            // Ended by another signal, the run either had not begun to put
            // the journal back, or it had put it back whole.
            if (f.signal != SIGKILL) {
                const file_sets now = files_of(t.dir);
                const bool untouched = now.count("KIRVO.INC.jnl") != 0 &&
                                       now.at("KIRVO.INC") == left.at("KIRVO.INC") &&
                                       now.at("KIRVO.HST") == left.at("KIRVO.HST");
                EXPECT_TRUE(untouched || t.stored_as(now, before) || t.stored_as(now, t.after))
                    << trace;
            }
        });
    EXPECT_GT(n, 20);
    std::printf(
        "kirvop putting back a journal (%s) killed at calls 1 to %ld, uninterrupted at %ld\n",
        kirvop_runs[GetParam()].name, n - 1, n);

    // Each call of that run failing once: the journal is put back first, at
    // the open, so a failure leaves it untouched (nothing put back yet, or
    // put back but not removed), or kept with its files partly put back
    // when a write of the put-back fails (told by the journal's name; the
    // clean run after it puts it back whole), or the files as before the
    // killed run; a failure after that is one of an ordinary run.
    for (const int error : {EIO, ENOSPC}) {
        const long m = every_point(
            t, error, [&](const program_results& r, const faults&, const std::string& trace) {
                const file_sets now = files_of(t.dir);
                if (r.exit_code == 0) {
                    EXPECT_TRUE(t.stored_as(now, t.after)) << trace;
                    return;
                }
                EXPECT_EQ(r.exit_code, 1) << trace;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << trace;
                const bool journal_kept = now.count("KIRVO.INC.jnl") != 0 &&
                                          now.at("KIRVO.INC.jnl") == left.at("KIRVO.INC.jnl");
                const bool untouched = journal_kept &&
                                       now.at("KIRVO.INC") == left.at("KIRVO.INC") &&
                                       now.at("KIRVO.HST") == left.at("KIRVO.HST");
                const bool put_back = journal_kept &&
                                      now.at("KIRVO.INC") == before.at("KIRVO.INC") &&
                                      now.at("KIRVO.HST") == before.at("KIRVO.HST");
                const bool partly_put_back =
                    journal_kept &&
                    r.err == "KIRVO: Unable to write " + t.dir.file("KIRVO.INC.jnl") + "\n";
                const bool at_graph =
                    r.err.find("KIRVO.BBS") != std::string::npos && t.stored_as(now, t.after);
                EXPECT_TRUE(untouched || put_back || partly_put_back || t.stored_as(now, before) ||
                            at_graph)
                    << trace;
            });
        EXPECT_GT(m, 20);
        std::printf(
            "kirvop putting back a journal (%s), %s at calls 1 to %ld, uninterrupted at %ld\n",
            kirvop_runs[GetParam()].name, std::strerror(error), m - 1, m);
    }
}

TEST_P(KirvopFaultPoints, EachCallFailingOnce) {
    const auto& run = kirvop_runs[GetParam()];
    kirvop_cases t(run.mode);
    for (const int error : {EIO, ENOSPC, EINTR}) {
        const long n = every_point(
            t, error, [&](const program_results& r, const faults&, const std::string& trace) {
                const file_sets now = files_of(t.dir);
                if (r.exit_code == 0) {
                    EXPECT_EQ(r.err, "") << trace;
                    EXPECT_TRUE(t.stored_as(now, t.after)) << trace;
                    return;
                }
                EXPECT_EQ(r.exit_code, 1) << trace;
                EXPECT_EQ(r.err.rfind("KIRVO: ", 0), 0u) << trace;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << trace;
                // Only a failure at the graph, after the history was stored,
                // leaves the stored files as after the run.
                const bool at_graph =
                    r.err.find("KIRVO.BBS") != std::string::npos && t.stored_as(now, t.after);
                EXPECT_TRUE(t.stored_as(now, t.before) || at_graph) << trace;
            });
        EXPECT_GT(n, 20);
        std::printf("kirvop %s, %s at calls 1 to %ld, uninterrupted at %ld\n", run.name,
                    std::strerror(error), n - 1, n);
    }
}

// A history file several read blocks long, with each call on it (and on its
// journal and folder) failing once in turn: a read that fails in a later
// block is a failure of the run like one in the first, never the end of the
// file, and a failure while records move across the blocks leaves both
// stored files as before. Runs: a compaction under the journal (records in
// the first and second blocks dropped, the later ones moved up), one that
// drops a block of 150 records across the read blocks (the file is cut, and
// a failure after the cut copies the cut-away records back from where they
// moved), and a run that finds nothing new and only appends.
TEST(FaultPoints, KirvopWithEachCallOnALongHistoryFailingOnce) {
    for (const int dropped : {2, 150, 0}) {
        const bool compacted = dropped > 0;
        scratch_dirs dir;     // the logs, increments and display files
        scratch_dirs stored;  // the history file alone: the calls counted
        scratch_dirs side;
        const std::string hist = stored.file("KIRVO.HST");
        std::vector<std::string> argv = {KIRVOP_PATH, "/l" + dir.file("BINK.LOG"),
                                         "/i" + dir.file("KIRVO.INC"), "/h" + hist,
                                         "/u" + dir.file("KIRVO.BBS")};
        if (compacted) argv.push_back("/d5");
        write_file(dir.file("BINK.LOG"),
                   "+ 08 Feb 11:00:00 BINK Ring\r\n+ 08 Feb 11:20:00 BINK End of WaZOO\r\n");
        std::string records;
        for (int k = 0; k < 230; ++k) {
            const bool old =
                dropped == 2 ? k == 100 || k == 150 : dropped > 0 && k >= 20 && k < 170;
            records += old ? history_record(50, 200, k) : history_record(728900000, 729000000, k);
        }
        write_file(hist, records);
        if (!compacted) {
            ASSERT_EQ(run_clean(dir, argv).exit_code, 0);  // the log is read now
        }
        const file_sets before = files_of(dir);
        const std::string hist_before = read_file(hist);
        ASSERT_GT(hist_before.size(), 2 * 65536u) << "the history spans three read blocks";
        ASSERT_EQ(run_clean(dir, argv).exit_code, 0);
        const file_sets after = files_of(dir);
        const std::string hist_after = read_file(hist);
        // The records dropped and one appended.
        ASSERT_EQ(hist_after.size(), hist_before.size() - dropped * 584u + 584);

        std::map<std::string, int> messages;
        for (long n = 1;; ++n) {
            ASSERT_LT(n, call_bound);
            put_files(dir, before);
            write_file(hist, hist_before);
            std::filesystem::remove(hist + ".jnl");
            fault_reports report;
            const program_results r = run_with_fault(stored, side, argv, {n, 0, EIO}, report);
            const std::string trace = "call " + std::to_string(n) + ": " + r.err;
            const bool as_after = files_of(dir) == after && read_file(hist) == hist_after;
            const bool no_journal = !kirvo_test::file_exists(hist + ".jnl");
            if (!report.fired) {
                EXPECT_EQ(r.exit_code, 0) << trace;
                EXPECT_TRUE(as_after && no_journal) << trace;
                break;
            }
            ++messages[r.err];
            if (r.exit_code == 0) {
                // Only a close after the commit may fail unnoticed; the sums
                // (in the graph) and the files are those of a whole run.
                EXPECT_EQ(r.err, "") << trace;
                EXPECT_TRUE(as_after && no_journal) << trace;
                continue;
            }
            EXPECT_EQ(r.exit_code, 1) << trace;
            EXPECT_EQ(r.err.rfind("KIRVO: ", 0), 0u) << trace;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << trace;
            EXPECT_NE(r.err.find(hist), std::string::npos) << trace;
            EXPECT_EQ(read_file(hist), hist_before) << trace;
            EXPECT_EQ(kirvop_cases::entry(files_of(dir), "KIRVO.INC"),
                      kirvop_cases::entry(before, "KIRVO.INC"))
                << trace;
            EXPECT_TRUE(no_journal) << trace;
        }
        for (const auto& [message, count] : messages) {
            std::printf("long history, %d dropped: %d failed calls: %s", dropped, count,
                        message.empty() ? "(none)\n" : message.c_str());
        }
    }
}

// daxolt converting a layout 2 file over a new file that holds other bytes.
struct daxolt_cases {
    scratch_dirs dir;
    scratch_dirs side;
    std::vector<std::string> argv;
    file_sets before;
    std::string converted;  // the whole conversion
    const std::string earlier = "bytes the new file held before";

    daxolt_cases() {
        argv = {DAXOLT_PATH, dir.file("OLD.INC"), dir.file("NEW.INC"), "2"};
        std::string old;
        for (const char* name : {"BINK.LOG", "MAX.LOG", "OTHER.LOG"}) {
            const std::string stored = std::string(name) + '\0';
            old += le32(1000) + le32(1) + std::string("03 feb 10:00:00\0", 16) +
                   le32(static_cast<std::int32_t>(stored.size())) + stored;
        }
        write_file(dir.file("OLD.INC"), old);
        write_file(dir.file("NEW.INC"), earlier);
        before = files_of(dir);
        EXPECT_EQ(run_clean(dir, argv).exit_code, 0);
        converted = read_file(dir.file("NEW.INC"));
        EXPECT_EQ(converted.size(), 3 * 44 + 9 + 8 + 10u);
        put_files(dir, before);
    }

    void expect_clean_run_agrees(const std::string& trace) {
        EXPECT_EQ(run_clean(dir, argv).exit_code, 0) << trace;
        EXPECT_TRUE(stored_after()) << trace;
        EXPECT_EQ(read_file(dir.file("OLD.INC")), before.at("OLD.INC")) << trace;
    }

    bool stored_after() const { return read_file(dir.file("NEW.INC")) == converted; }
};

TEST(FaultPoints, DaxoltKilledAtEveryCall) {
    daxolt_cases t;
    const long n =
        every_point(t, 0, [&](const program_results& r, const faults& f, const std::string& trace) {
            EXPECT_EQ(r.exit_code, 128 + f.signal) << trace;
            const std::string now = read_file(t.dir.file("NEW.INC"));
            EXPECT_TRUE(now == t.earlier || now.empty() || now == t.converted) << trace;
        });
    EXPECT_GT(n, 5);
    std::printf("daxolt killed at calls 1 to %ld, uninterrupted at %ld\n", n - 1, n);
}

TEST(FaultPoints, DaxoltWithEachCallFailingOnce) {
    daxolt_cases t;
    for (const int error : {EIO, ENOSPC, EINTR}) {
        const long n = every_point(
            t, error, [&](const program_results& r, const faults&, const std::string& trace) {
                const std::string now = read_file(t.dir.file("NEW.INC"));
                if (r.exit_code == 0) {
                    EXPECT_EQ(now, t.converted) << trace;
                    return;
                }
                EXPECT_EQ(r.exit_code, 1) << trace;
                EXPECT_EQ(r.err.rfind("DAXOLT: ", 0), 0u) << trace;
                // Failed while writing the new file: empty; before: untouched.
                if (r.err.starts_with("DAXOLT: Unable to write ")) {
                    EXPECT_EQ(now, "") << trace;
                } else {
                    EXPECT_EQ(now, t.earlier) << trace;
                }
            });
        EXPECT_GT(n, 5);
        std::printf("daxolt with %s at calls 1 to %ld, uninterrupted at %ld\n",
                    std::strerror(error), n - 1, n);
    }
}

// A failed read, seek or size query of a log or of the search file is a
// failure of the run, never taken for the end of the text: each call on the
// two fails once in turn, and the run ends with that file's message and
// leaves the stored files as they were. Only the close of a file that was
// only read may fail unnoticed.
TEST(FaultPoints, KirvopWithEachCallOnItsInputsFailingOnce) {
    scratch_dirs inputs;  // the log and the search file: the calls counted
    scratch_dirs stored;  // the increments, history and display files
    scratch_dirs side;
    const std::string log = inputs.file("BINK.LOG");
    const std::string search = inputs.file("SEARCH.TXT");
    write_file(log,
               "+ 03 Feb 10:00:00 BINK Ring\r\n+ 03 Feb 10:30:00 BINK No Carrier\r\n"
               "+ 03 Feb 11:00:00 BINK Ring\r\n");
    write_file(search, "+BINK Ring\r\n-BINK No Carrier\r\n-BINK End of WaZOO\r\n");
    const std::vector<std::string> argv = {KIRVOP_PATH,
                                           "/l" + log,
                                           "/s" + search,
                                           "/i" + stored.file("KIRVO.INC"),
                                           "/h" + stored.file("KIRVO.HST"),
                                           "/u" + stored.file("KIRVO.BBS")};
    // A first run leaves a record, so that the next one seeks the log.
    ASSERT_EQ(run_clean(stored, argv).exit_code, 0);
    write_file(log, read_file(log) + "+ 03 Feb 11:20:00 BINK End of WaZOO\r\n");
    const file_sets before = files_of(stored);
    ASSERT_EQ(run_clean(stored, argv).exit_code, 0);
    const file_sets after = files_of(stored);

    const std::string log_unread = "KIRVO: Unable to read " + log + "\n";
    const std::string search_unread = "KIRVO: Unable to read " + search + "\n";
    std::map<std::string, int> messages;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, call_bound);
        put_files(stored, before);
        fault_reports report;
        const program_results r = run_with_fault(inputs, side, argv, {n, 0, EIO}, report);
        const std::string trace = "call " + std::to_string(n) + ": " + r.err;
        if (!report.fired) {
            EXPECT_EQ(r.exit_code, 0) << trace;
            EXPECT_EQ(files_of(stored), after) << trace;
            break;
        }
        ++messages[r.err];
        if (r.exit_code == 0) {
            EXPECT_EQ(r.err, "") << trace;
            EXPECT_EQ(files_of(stored), after) << trace;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << trace;
        EXPECT_TRUE(r.err == log_unread || r.err == search_unread ||
                    r.err == "KIRVO: Unable to open the log file: " + log + "\n" ||
                    r.err == "KIRVO: Unable to open " + search + "\n")
            << trace;
        EXPECT_EQ(files_of(stored), before) << trace;
    }
    // The log's size query, seek, resume read and scan reads; the search
    // file's reads.
    EXPECT_GE(messages[log_unread], 4);
    EXPECT_GE(messages[search_unread], 1);
    for (const auto& [message, count] : messages) {
        std::printf("%d failed calls: %s", count, message.empty() ? "(none)\n" : message.c_str());
    }
}

}  // namespace
