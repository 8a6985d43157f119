// Power loss at any instant of a run: the run's changes to its folder are
// recorded (testing/trace_shim.cc), and from them every state is rebuilt
// that a journaling file system may leave after a power loss at each point
// of the run: each file as of its last sync plus a prefix of its later
// writes, the folder as of its last sync plus a prefix of its later entries
// (files created, removed, renamed). The states tried at each point are: all
// later changes kept, all lost, and each file or the folder alone at each
// prefix of its later changes while every other one keeps all of its, or
// loses all. A file's size change may also reach the disk before the writes
// made before it since its last sync: each size set is tried, so, on each
// shorter prefix of those writes. The next run's open (recovery) on each state must leave the
// increments and history files as before the run or as after it, and no
// journal; after the run's exit, as after it. A piece shorter than a record at the history's end is
// never read, so the history is compared by its whole records.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records/histories.h"
#include "records/test_histories.h"
#include "store/stored_state.h"
#include "testing/program_runner.h"
#include "testing/test_records.h"

namespace {

using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

const std::string clock_reading = "1993-02-10 12:00:00";

// One change to a file's bytes.
struct byte_changes {
    bool cut = false;  // a size set, else a write
    std::int64_t at = 0;
    std::string bytes;
};

// One change to the folder's entries.
struct entry_changes {
    enum kinds { create, remove, rename } kind = create;
    std::string name, to;
    int file = -1;
};

struct model_files {
    std::string durable;  // as of the last sync
    std::vector<byte_changes> later;
};

struct model_folders {
    std::map<std::string, int> durable;  // name -> file
    std::vector<entry_changes> later;
};

void apply(std::string& f, const byte_changes& c) {
    if (c.cut) {
        f.resize(static_cast<std::size_t>(c.at), '\0');
        return;
    }
    const auto at = static_cast<std::size_t>(c.at);
    if (f.size() < at + c.bytes.size()) f.resize(at + c.bytes.size(), '\0');
    f.replace(at, c.bytes.size(), c.bytes);
}

void apply(std::map<std::string, int>& entries, const entry_changes& c) {
    if (c.kind == entry_changes::create) entries[c.name] = c.file;
    if (c.kind == entry_changes::remove) entries.erase(c.name);
    if (c.kind == entry_changes::rename && entries.count(c.name) != 0) {
        entries[c.to] = entries[c.name];
        entries.erase(c.name);
    }
}

std::string unhex(const std::string& h) {
    std::string out;
    if (h == "-") return out;
    for (std::size_t k = 0; k + 1 < h.size(); k += 2) {
        out.push_back(static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16)));
    }
    return out;
}

std::string base_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// A state after a power loss: the files the folder names, by name.
using crash_states = std::map<std::string, std::string>;

// The model of a run's folder, moved on by the trace one call at a time.
struct folder_models {
    std::string folder;
    std::vector<model_files> files;
    model_folders entries;
    std::map<int, int> open;  // descriptor -> file, -2 for the folder

    // How many later changes each file (by index) and the folder (index
    // files.size()) keep; file `early` also keeps its later change
    // `early_at`, a size set, on top of those.
    crash_states state(const std::vector<std::size_t>& kept, int early = -1,
                       std::size_t early_at = 0) const {
        std::map<std::string, int> names = entries.durable;
        for (std::size_t k = 0; k < kept.back(); ++k) apply(names, entries.later[k]);
        crash_states out;
        for (const auto& [name, file] : names) {
            const model_files& f = files[static_cast<std::size_t>(file)];
            std::string bytes = f.durable;
            for (std::size_t k = 0; k < kept[static_cast<std::size_t>(file)]; ++k) {
                apply(bytes, f.later[k]);
            }
            if (file == early) apply(bytes, f.later[early_at]);
            out[name] = bytes;
        }
        return out;
    }

    // The states of a power loss now, as the header says.
    std::vector<crash_states> states() const {
        std::vector<std::size_t> all, none(files.size() + 1, 0);
        for (const model_files& f : files) all.push_back(f.later.size());
        all.push_back(entries.later.size());
        std::vector<crash_states> out = {state(all), state(none)};
        for (std::size_t o = 0; o < all.size(); ++o) {
            for (std::size_t c = 0; c <= all[o]; ++c) {
                for (const auto* rest : {&all, &none}) {
                    std::vector<std::size_t> kept = *rest;
                    kept[o] = c;
                    out.push_back(state(kept));
                }
            }
        }
        // A size set that reached the disk before the writes before it.
        for (std::size_t o = 0; o < files.size(); ++o) {
            for (std::size_t t = 0; t < files[o].later.size(); ++t) {
                if (!files[o].later[t].cut) continue;
                for (std::size_t c = 0; c < t; ++c) {
                    for (const auto* rest : {&all, &none}) {
                        std::vector<std::size_t> kept = *rest;
                        kept[o] = c;
                        out.push_back(state(kept, static_cast<int>(o), t));
                    }
                }
            }
        }
        return out;
    }

    // One line of the trace.
    void take(const std::string& line) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "open") {
            int fd = 0;
            std::string path;
            in >> fd >> path;
            if (path == folder) {
                open[fd] = -2;
            } else if (entries_now().count(base_name(path)) != 0) {
                open[fd] = entries_now().at(base_name(path));
            } else {
                open[fd] = -1;  // created: the next line says so
            }
            last_fd = fd;
        } else if (what == "create") {
            std::string path;
            in >> path;
            files.push_back({});
            open[last_fd] = static_cast<int>(files.size() - 1);
            entries.later.push_back(
                {entry_changes::create, base_name(path), "", static_cast<int>(files.size() - 1)});
        } else if (what == "write" || what == "trunc") {
            int fd = 0;
            std::int64_t at = 0;
            std::string h;
            in >> fd >> at;
            if (what == "write") in >> h;
            const int file = open.count(fd) != 0 ? open.at(fd) : -1;
            if (file >= 0) {
                files[static_cast<std::size_t>(file)].later.push_back(
                    {what == "trunc", at, unhex(h)});
            }
        } else if (what == "sync") {
            int fd = 0;
            in >> fd;
            const int file = open.count(fd) != 0 ? open.at(fd) : -1;
            if (file == -2) {
                entries.durable = entries_now();
                entries.later.clear();
            } else if (file >= 0) {
                model_files& f = files[static_cast<std::size_t>(file)];
                for (const byte_changes& c : f.later) apply(f.durable, c);
                f.later.clear();
            }
        } else if (what == "close") {
            int fd = 0;
            in >> fd;
            open.erase(fd);
        } else if (what == "unlink") {
            std::string path;
            in >> path;
            entries.later.push_back({entry_changes::remove, base_name(path), "", -1});
        } else if (what == "rename") {
            std::string from, to;
            in >> from >> to;
            entries.later.push_back({entry_changes::rename, base_name(from), base_name(to), -1});
        }
    }

    std::map<std::string, int> entries_now() const {
        std::map<std::string, int> names = entries.durable;
        for (const entry_changes& c : entries.later) apply(names, c);
        return names;
    }

    int last_fd = -1;
};

std::string history_record(std::int32_t firsts, std::int32_t lasts, std::int32_t uses) {
    kirvo::histories h;
    h.firsts = firsts;
    h.lasts = lasts;
    for (int k = 0; k < kirvo::day_columns; ++k) {
        h.uses[k] = uses + k;
        h.totals[k] = 2 * uses + k;
    }
    return kirvo_test::history_bytes(h);
}

std::string whole_records(const std::string& history) {
    return history.substr(0, history.size() / kirvo::histories_size * kirvo::histories_size);
}

TEST(CrashStates, EveryStateAPowerLossLeavesIsBeforeOrAfter) {
    // The third run puts back the journal of a run killed at its commit,
    // then does that run's work. With a block dropped, three records older
    // than the cut-off lie together at the front: the compaction cuts the
    // history file, and its journal copies the cut-away records back from
    // where they moved; left behind, it is the journal of a run killed once
    // the history file was cut.
    const struct {
        const char* name;
        bool new_lines, left_journal, block;
    } modes[] = {
        {"new lines", true, false, false},
        {"nothing new", false, false, false},
        {"journal left behind", true, true, false},
        {"a block dropped", true, false, true},
        {"a block dropped, journal left behind after the cut", true, true, true},
    };
    for (const auto& mode_case : modes) {
        const char* mode = mode_case.name;
        SCOPED_TRACE(mode);
        const bool left_journal = mode_case.left_journal;
        const bool new_lines = mode_case.new_lines;
        scratch_dirs dir;
        scratch_dirs side;
        const std::string inc = dir.file("KIRVO.INC");
        const std::string hst = dir.file("KIRVO.HST");
        const std::string log = dir.file("BINK.LOG");
        // With new lines the run drops the records older than the cut-off
        // (option d: the oldest and the first run's, two together, or four
        // with a block) and changes both files under a journal; with
        // nothing new it appends its record alone, without a journal.
        std::vector<std::string> argv = {KIRVOP_PATH, "/l" + log, "/i" + inc, "/h" + hst,
                                         "/u" + dir.file("KIRVO.BBS")};
        if (new_lines) argv.push_back("/d5");
        write_file(log, "+ 03 Feb 10:00:00 BINK Ring\r\n+ 03 Feb 10:30:00 BINK No Carrier\r\n");
        ASSERT_EQ(kirvo_test::run_at(clock_reading, argv, dir.path).exit_code, 0);
        const std::string dropped = mode_case.block ? history_record(0, 100, 7000) +
                                                          history_record(50, 200, 8000) +
                                                          history_record(60, 300, 9000)
                                                    : history_record(0, 100, 7000);
        const std::string kept = mode_case.block ? history_record(728920000, 728950000, 200) +
                                                       history_record(728930000, 728960000, 250)
                                                 : "";
        write_file(hst,
                   dropped + read_file(hst) + kept + history_record(728900000, 729000000, 300));
        if (new_lines) {
            write_file(log, read_file(log) + "+ 08 Feb 11:00:00 BINK Ring\r\n" +
                                "+ 08 Feb 11:40:00 BINK No Carrier\r\n");
        }
        const std::string inc_before = read_file(inc);
        const std::string hst_before = read_file(hst);
        ASSERT_EQ(kirvo_test::run_at(clock_reading, argv, dir.path).exit_code, 0);
        const std::string inc_after = read_file(inc);
        const std::string hst_after = read_file(hst);
        write_file(inc, inc_before);
        write_file(hst, hst_before);
        std::map<std::string, std::string> start = {{"KIRVO.INC", inc_before},
                                                    {"KIRVO.HST", hst_before}};
        if (left_journal) {
            // Killed at its 1st, 2nd, ... call until the journal is there and
            // the increments file changed (with a block dropped: the history
            // file cut).
            const auto left_behind = [&] {
                return kirvo_test::file_exists(inc + ".jnl") &&
                       (mode_case.block ? read_file(hst).size() < hst_before.size()
                                        : read_file(inc) != inc_before);
            };
            for (long n = 1; !left_behind(); ++n) {
                ASSERT_LT(n, 1000) << "no call left a journal";
                write_file(inc, inc_before);
                write_file(hst, hst_before);
                std::filesystem::remove(inc + ".jnl");
                kirvo_test::run_at(
                    clock_reading, argv, dir.path,
                    {"LD_PRELOAD=" FAULT_SHIM_PATH, "KIRVO_FAULT_PATTERN=" + dir.path,
                     "KIRVO_FAULT_AT=" + std::to_string(n), "KIRVO_FAULT_SIGNAL=9",
                     "KIRVO_FAULT_REPORT=" + side.file("report")});
            }
            start = {{"KIRVO.INC", read_file(inc)},
                     {"KIRVO.HST", read_file(hst)},
                     {"KIRVO.INC.jnl", read_file(inc + ".jnl")}};
        }

        const std::string trace = side.file("trace");
        const kirvo_test::program_results r =
            kirvo_test::run_at(clock_reading, argv, dir.path,
                               {"LD_PRELOAD=" TRACE_SHIM_PATH, "KIRVO_TRACE_PATTERN=" + dir.path,
                                "KIRVO_TRACE_FILE=" + trace});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(read_file(inc), inc_after);
        ASSERT_EQ(read_file(hst), hst_after);
        if (mode_case.block) {
            // The history file is cut, under a journal of version 2 (its head
            // names both files) that copies the cut-away records back.
            EXPECT_LT(hst_after.size(), hst_before.size());
            EXPECT_NE(read_file(trace).find(" 4b4a4e4c03020000"), std::string::npos);
        }

        folder_models m;
        m.folder = dir.path;
        for (const auto& [name, bytes] : start) {
            m.files.push_back({bytes, {}});
            m.entries.durable[name] = static_cast<int>(m.files.size() - 1);
        }
        std::set<crash_states> tried;
        std::istringstream lines(read_file(trace));
        std::size_t calls = 0;
        bool journaled = false;
        for (std::string line; std::getline(lines, line);) {
            // The display file is no stored file: its graph is whole or old.
            if (line.find("KIRVO.BBS") != std::string::npos) continue;
            m.take(line);
            ++calls;
            for (crash_states s : m.states()) {
                for (auto e = s.begin(); e != s.end();) {
                    e = e->first.rfind("KIRVO.BBS", 0) == 0 ? s.erase(e) : std::next(e);
                }
                if (s.count("KIRVO.INC.jnl") != 0) journaled = true;
                tried.insert(s);
            }
        }
        ASSERT_GT(calls, 5u);
        // The run ended with 0: a power loss after it leaves it stored.
        std::set<crash_states> at_exit;
        for (crash_states s : m.states()) {
            for (auto e = s.begin(); e != s.end();) {
                e = e->first.rfind("KIRVO.BBS", 0) == 0 ? s.erase(e) : std::next(e);
            }
            at_exit.insert(s);
        }
        EXPECT_EQ(journaled, new_lines);
        EXPECT_EQ(at_exit.size(), 1u);

        const char* const logs[] = {log.c_str()};
        int broken = 0;
        for (const crash_states& s : tried) {
            // The state, written into the same files (the journal names them
            // by inode).
            for (const char* name : {"KIRVO.INC", "KIRVO.HST", "KIRVO.INC.jnl"}) {
                if (s.count(name) != 0) {
                    write_file(dir.file(name), s.at(name));
                } else if (std::string(name) == "KIRVO.INC.jnl") {
                    std::filesystem::remove(dir.file(name));
                } else {
                    ADD_FAILURE() << name << " lost";
                }
            }
            kirvo::stored_states st;
            const kirvo::stored_results opened =
                kirvo::open_stored_state(st, inc.c_str(), hst.c_str(), logs);
            kirvo::close_stored_state(st);
            const std::string inc_now = read_file(inc);
            const std::string hst_now = whole_records(read_file(hst));
            const bool before = inc_now == inc_before && hst_now == whole_records(hst_before);
            const bool after = inc_now == inc_after && hst_now == whole_records(hst_after);
            const bool ok = opened.status == kirvo::file_status::ok &&
                            !kirvo_test::file_exists(inc + ".jnl") &&
                            (at_exit.count(s) != 0 ? after : before || after);
            if (!ok) ++broken;
            EXPECT_TRUE(ok) << "open " << static_cast<int>(opened.status) << " " << opened.file
                            << "; journal " << (s.count("KIRVO.INC.jnl") != 0 ? "there" : "none")
                            << ", increments " << s.at("KIRVO.INC").size() << " bytes, history "
                            << s.at("KIRVO.HST").size() << " bytes";
        }
        std::printf("%s: %zu calls traced, %zu crash states, %d broken\n", mode, calls,
                    tried.size(), broken);
    }
}

}  // namespace
