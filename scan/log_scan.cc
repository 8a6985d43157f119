#include "scan/log_scan.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "records/coding.h"
#include "records/stamps.h"
#include "scan/chunk_scan.h"

namespace kirvo {
namespace {

// Each chunk is read through a buffer of this size: small enough that the
// bytes the kernel copies in are still in the second-level cache when they
// are scanned, large enough that the calls cost little.
constexpr std::size_t read_size = 64 * 1024;
// Below this much unread text one thread is as fast as starting more (a
// thread costs about a tenth of a millisecond; 8 MiB take a few on one).
constexpr std::int64_t parallel_bytes = 8 * 1024 * 1024;
constexpr int max_threads = 8;
// A text read by several threads is cut into chunks that the threads take
// in turn, in rounds of one chunk per thread, each round's chunks of this
// many parts: on a shared machine a thread that is held back leaves its
// share to the others instead of keeping them waiting, and the small chunks
// of the last rounds leave the threads ending at nearly the same time.
constexpr int round_parts[] = {4, 4, 2, 2, 1, 1};
constexpr int chunks_per_thread = static_cast<int>(std::size(round_parts));
constexpr int parts_per_thread = [] {
    int parts = 0;
    for (const int p : round_parts) parts += p;
    return parts;
}();
// A chunk scanned on a guess (append_guessed_chunk) is read from this far
// before its start: some thousands of lines, hours of a busy mailer, among
// which the log is nearly always idle for a moment; but from no further
// than twice its own size, so that the small chunks of a text not much
// larger than parallel_bytes are not read many times over.
constexpr std::int64_t guess_bytes = 512 * 1024;

bool same_stamp(const lines& line, std::string_view last) {
    char stamp[stamp_field_size];
    take_stamp(line.text, line.length, stamp);
    return equal_ignoring_case(field_text(stamp), last);
}

// As many threads as the processors this process may run on, at most 8.
int scan_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, max_threads);
}

// Reads `fd` from `from` to `to` through `buffer` into the chunk's scan; a
// chunk that met a keyed line without a known state reads no further (it is
// scanned again behind the chunks before it).
void scan_range(chunk_scans& c, int fd, std::int64_t from, std::int64_t to, char* buffer) {
    std::int64_t at = from;
    while (at < to && !c.text_ended && !c.keyed) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - at, read_size));
        const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            c.failed = true;
            return;
        }
        if (n == 0) return;  // cut meanwhile: the text ends here
        scan_bytes(c, buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// The first offset at or after `from` right behind a line feed, `to` when
// there is none before it, -1 when a read fails.
std::int64_t line_start_at(int fd, std::int64_t from, std::int64_t to, char* buffer) {
    std::int64_t at = from - 1;
    while (at < to) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - at, read_size));
        const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return to;
        const void* lf = std::memchr(buffer, '\n', static_cast<std::size_t>(n));
        if (lf != nullptr) return at + (static_cast<const char*>(lf) - buffer) + 1;
        at += n;
    }
    return to;
}

// The processors that k scanning threads are held to: those of `allowed`
// (the ones the process may run on), in order from the one this thread runs
// on and round to the first, so that two runs that scan at once, started on
// different processors, mostly hold their threads to different ones.
std::vector<int> scan_processors(const cpu_set_t& allowed, int k) {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    if (cpus.empty()) return {};
    const auto here = std::find(cpus.begin(), cpus.end(), sched_getcpu());
    if (here != cpus.end()) std::rotate(cpus.begin(), here, cpus.end());
    std::vector<int> held(static_cast<std::size_t>(k));
    for (std::size_t j = 0; j < held.size(); ++j) held[j] = cpus[j % cpus.size()];
    return held;
}

// Holds the calling thread to processor `cpu`, where it stays until its
// affinity is set again. A kernel that packs a process's threads onto as
// few processors as it can would otherwise run two scanning threads by
// turns on one of them. A thread that cannot be held runs where the kernel
// puts it.
void hold_to_processor(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// The chunks of a text and what the threads that scan them share: the
// chunk j from bounds[j] to bounds[j + 1], its scan, and, for a chunk
// scanned on a guess (guessed[j]), the state guessed at its start.
struct chunk_jobs {
    const scan_rules* rules = nullptr;
    int fd = -1;
    std::int64_t from = 0;  // where the text begins, behind a line feed
    std::int64_t to = 0;    // where it ends, as its size was at the open
    std::vector<std::int64_t> bounds;
    std::vector<chunk_scans> chunks;
    std::vector<chunk_scans> guesses;
    std::vector<char> guessed;
    std::atomic<std::size_t> next{0};  // the next chunk no thread took yet
};

// Scans chunk j, which met a keyed line before its state was known, again
// on a guess: as if no session were open guess_bytes before its start (or
// twice its size, or at the text's start, if nearer). Without a stamped
// line in those bytes, or when they cannot be read whole, the chunk is
// left as it was.
void scan_on_guess(chunk_jobs& job, std::size_t j, char* buffer) {
    const std::int64_t begin = job.bounds[j];
    const std::int64_t size = std::min(job.bounds[j + 1], job.to) - begin;
    const std::int64_t near = std::max(job.from, begin - std::min(guess_bytes, 2 * size));
    const std::int64_t at = near == job.from ? near : line_start_at(job.fd, near, begin, buffer);
    if (at < 0 || at >= begin) return;
    chunk_scans& guess = job.guesses[j];
    begin_chunk(guess, *job.rules, at, true, 0, no_stamp);
    scan_range(guess, job.fd, at, begin, buffer);
    if (guess.failed || guess.text_ended || !guess.has_last || guess.offset != begin) return;
    chunk_scans& c = job.chunks[j];
    c = guess;
    empty_summary(c);
    scan_range(c, job.fd, begin, job.bounds[j + 1], buffer);
    job.guessed[j] = 1;
}

// Scans the chunks of `job`, taking the next one not yet taken until none
// is left, each through `buffer`; a worker thread holds itself to
// processor `cpu` first (none: -1).
void scan_chunks(chunk_jobs& job, char* buffer, int cpu) {
    if (cpu >= 0) hold_to_processor(cpu);
    for (std::size_t j = job.next++; j < job.chunks.size(); j = job.next++) {
        scan_range(job.chunks[j], job.fd, job.bounds[j], job.bounds[j + 1], buffer);
        if (job.chunks[j].keyed) scan_on_guess(job, j, buffer);
    }
}

// Scans the log's text from `from` on with the session state `online` and
// `start` carried in, up to the end of the file but not past `limit`. A
// large text (of `size` bytes at the open) is cut behind line feeds into
// chunks_per_thread chunks per thread, in rounds that shrink (round_parts);
// the threads scan them at once, each taking the next chunk left, and their
// summaries are put together in file order, which gives exactly the
// summary of one chunk.
chunk_scans scan_log_text(const scan_rules& rules, int fd, std::int64_t from, std::int64_t size,
                          std::int64_t limit, const increments& increment, int threads) {
    const std::int64_t to = std::min(size, limit);
    const std::int64_t unread = to - from;
    const int k = threads > 1 && unread >= parallel_bytes ? threads : 1;
    const int m = k > 1 ? k * chunks_per_thread : 1;  // the chunks
    const std::unique_ptr<char[]> buffers(new char[read_size * static_cast<std::size_t>(k)]);
    chunk_jobs job;
    job.rules = &rules;
    job.fd = fd;
    job.from = from;
    job.to = to;
    std::vector<std::int64_t>& bounds = job.bounds;
    bounds.resize(static_cast<std::size_t>(m) + 1);
    bounds[0] = from;
    bounds[static_cast<std::size_t>(m)] = limit;
    std::int64_t parts = 0;  // before chunk j
    for (int j = 1; j < m; ++j) {
        parts += round_parts[(j - 1) / k];
        const std::int64_t cut = from + unread / (k * parts_per_thread) * parts;
        const std::int64_t at = line_start_at(fd, cut, to, buffers.get());
        if (at < 0) {
            chunk_scans failed;
            failed.failed = true;
            return failed;
        }
        bounds[static_cast<std::size_t>(j)] = std::max(at, bounds[static_cast<std::size_t>(j) - 1]);
    }

    std::vector<chunk_scans>& chunks = job.chunks;
    chunks.resize(static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) {
        begin_chunk(chunks[static_cast<std::size_t>(j)], rules, bounds[static_cast<std::size_t>(j)],
                    j == 0, increment.online, increment.start, increment.last);
    }
    // Only a text with keyed lines has chunks scanned on a guess.
    if (k > 1 && chunks[0].keyed_lines) {
        job.guesses.resize(static_cast<std::size_t>(m));
        job.guessed.assign(static_cast<std::size_t>(m), 0);
    }
    // A thread that cannot be started (a process or memory limit) leaves the
    // chunks to the threads that run, this one at least: slower, never
    // different.
    // Each thread is held to a processor of its own while it scans; this
    // one is let go again behind the scan.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool hold = k > 1 && sched_getaffinity(0, sizeof allowed, &allowed) == 0;
    // Without the set, the threads run where the kernel puts them.
    const std::vector<int> cpus = hold ? scan_processors(allowed, k) : std::vector<int>();
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(k));
    for (int j = 1; j < k; ++j) {
        try {
            workers.emplace_back(scan_chunks, std::ref(job),
                                 buffers.get() + read_size * static_cast<std::size_t>(j),
                                 cpus.empty() ? -1 : cpus[static_cast<std::size_t>(j)]);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (!cpus.empty()) hold_to_processor(cpus[0]);
    scan_chunks(job, buffers.get(), -1);
    for (std::thread& w : workers) w.join();
    if (!cpus.empty()) sched_setaffinity(0, sizeof allowed, &allowed);

    // A chunk that cannot be put behind the ones before it (keyed sessions
    // open across its start, or a guess that missed) is scanned again
    // behind them, on this thread.
    chunk_scans whole = chunks[0];
    for (std::size_t j = 1; j < chunks.size() && !whole.text_ended && !whole.failed; ++j) {
        if (!job.guessed.empty() && job.guessed[j] != 0) {
            if (same_state(whole, job.guesses[j])) {
                append_guessed_chunk(whole, chunks[j]);
                continue;
            }
        } else if (append_chunk(whole, chunks[j])) {
            continue;
        }
        scan_range(whole, fd, bounds[j], bounds[j + 1], buffers.get());
    }
    return whole;
}

// Adds the log's observed period in this run, from `first` to the open
// session's start or else to the last bound of the text, to `observed`,
// h.firsts and h.lasts. `first` is empty when nothing bounds the period.
// A period with one bound alone (the text held no stamp that can bound
// one) is that one second of time, empty.
void count_period(const scan_rules& rules, const increments& increment,
                  const char (&first)[stamp_field_size], const chunk_scans& text,
                  std::int32_t (&observed)[day_columns], histories& h, std::FILE* out) {
    std::int32_t starts = 0;
    std::int32_t ends = 0;
    if (first[0] != '\0') {
        std::string_view end = field_text(first);
        if (increment.online != 0 && is_plausible_stamp(field_text(increment.start), rules.year)) {
            end = field_text(increment.start);
        } else if (text.has_last_bound) {
            end = field_text(text.last_bound);
        }
        stamps_to_columns(rules.ages, field_text(first), end, rules.year, rules.now, starts, ends,
                          observed);
        if (starts != 0 || ends != 0) {
            if (h.firsts == 0 || starts < h.firsts) h.firsts = starts;
            if (h.lasts == 0 || ends > h.lasts) h.lasts = ends;
        }
    }
    if (rules.volume == -1) {
        std::fprintf(out, "======================>total: %ld seconds\n",
                     static_cast<long>(ends) - starts);
    }
}

// The progress dots of a log: one at its first closed session and at every
// volume-th after it.
void print_dots(std::int64_t sessions, std::int32_t volume, std::FILE* out) {
    if (volume <= 0) return;
    for (std::int64_t dots = (sessions + volume - 1) / volume; dots > 0; --dots) {
        std::fputc('.', out);
    }
}

}  // namespace

bool resume_log(line_readers& log, std::int64_t size, const increments& increment) {
    if (size < increment.lastpos) return false;
    seek_line_reader(log, increment.lastpos);
    lines line;
    const bool got = read_line(log, line);
    const std::string_view last = field_text(increment.last);
    // No stored stamp: a converted record, which resumes behind the line at
    // lastpos unchecked, or one of a log in which no stamped line was read
    // yet. At offset 0 it is the latter, or could be: the first line is read
    // again rather than lost.
    if (last.empty()) {
        if (increment.lastpos == 0) seek_line_reader(log, 0);
        return false;
    }
    if (!got || !same_stamp(line, last)) {
        seek_line_reader(log, 0);
        return false;
    }
    return true;
}

scan_results scan_logs(const scan_inputs& s, const string_lists& start_strings,
                       const string_lists& end_strings, increments_files* inc, histories& h,
                       const streams& io, const keyed_string_lists* keyed) {
    scan_rules rules;
    rules.start_strings = &start_strings;
    rules.end_strings = &end_strings;
    rules.keyed = keyed;
    rules.heads = make_head_table(start_strings, end_strings);
    rules.ages = s.ages;
    rules.year = s.datep.da_year;
    rules.now = date_to_secs(s.datep, s.timep);
    rules.volume = s.volume;
    rules.out = io.out;
    // At level -1 the sessions are printed as they are read: one thread.
    const int threads = s.volume == -1 ? 1 : scan_threads();

    for (int curlog = 0; curlog < s.logs; ++curlog) {
        const char* name = s.logfile[curlog];
        line_readers log;
        if (!open_line_reader(log, name, line_ends::whole_lines)) {
            return {file_status::cannot_open, curlog};
        }
        const std::int64_t size = line_reader_size(log);
        if (size < 0 || (inc != nullptr && size > max_log_size)) {
            close_line_reader(log);
            return {size < 0 ? file_status::cannot_read : file_status::too_large, curlog};
        }
        std::fprintf(io.out, "Processing %s ", name);

        increments increment;
        lookups at;
        bool resumed = false;  // behind the line that carries the stored `last`
        if (inc != nullptr) {
            at = lookup_increments(*inc, name, increment);
            if (at.found) resumed = resume_log(log, size, increment);
        }
        // Where this run's observed period begins, when a stamp that can
        // bound it is known before the text: at a session carried in, and
        // otherwise, on a log resumed behind its last counted line, at that
        // line's stamp, so that the time between two runs is observed by
        // the later one; the earlier ended its period there.
        char first[stamp_field_size] = {};
        const bool carried = increment.online != 0;
        const std::string_view known = carried   ? field_text(increment.start)
                                       : resumed ? field_text(increment.last)
                                                 : "";
        if (is_plausible_stamp(known, s.datep.da_year)) {
            std::memcpy(first, known.data(), known.size());
        }

        chunk_scans text;
        if (!log.failed) {
            // Lines are stored by offset only below 4 GiB; without the
            // increments file any length is read.
            const std::int64_t limit = inc != nullptr ? max_log_size : INT64_MAX;
            text = scan_log_text(rules, log.fd, next_line_offset(log), size, limit, increment,
                                 threads);
        }
        print_dots(text.sessions, s.volume, io.out);
        std::fputc('\n', io.out);
        const bool failed = log.failed || text.failed;
        close_line_reader(log);
        // A failed read leaves the text unknown from there on: nothing of this
        // log may be stored, or its lines would never be counted.
        if (failed) return {file_status::cannot_read, curlog};

        // A run that reads no new stamped line observes nothing of a log
        // whose session was not carried in.
        if (!carried && !text.has_last) first[0] = '\0';
        if (first[0] == '\0' && text.has_first) std::memcpy(first, text.first, stamp_field_size);
        if (text.has_last) {
            std::memcpy(increment.last, text.last, stamp_field_size);
            increment.lastpos = text.lastpos;
        }
        increment.online = text.online;
        std::memcpy(increment.start, text.start, stamp_field_size);
        if (inc != nullptr) write_back_increments(*inc, at, increment, name);
        std::int32_t observed[day_columns] = {};
        count_period(rules, increment, first, text, observed, h, io.out);
        // A log is never busier than it was observed: where its stamps went
        // back (a clock set back, a damaged day), sessions can overlap or
        // lie outside the period, and a column keeps at most the seconds
        // the period gave it.
        for (int k = 0; k < day_columns; ++k) {
            h.uses[k] = add_wrapping(h.uses[k], std::min(text.uses[k], observed[k]));
            h.totals[k] = add_wrapping(h.totals[k], observed[k]);
        }
    }
    return {};
}

}  // namespace kirvo
