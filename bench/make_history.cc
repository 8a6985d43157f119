// make_history: writes a history file for timing the history step, or an
// increments file of many logs for measuring a run's memory.
//
//   make_history PATH RECORDS
//   make_history --increments PATH RECORDS LOG
//
// The history file: RECORDS histories records, oldest first: the first half
// end in 2001 and are dropped by any cut-off of a run in this century, the
// second half end in 2033 and are kept. Every record has its columns filled,
// so that a record moved by the compaction is told apart from any other.
//
// The increments file: RECORDS records of logs read to their start, named
// OLD0.LOG, OLD1.LOG, ... but the last, which is named LOG.
//
// The output depends on the arguments alone.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "records/histories.h"
#include "records/increments.h"

namespace {

constexpr long long max_records = 1000000;
constexpr std::int32_t old_lasts = 1000000000;  // 2001-09-09
constexpr std::int32_t new_lasts = 2000000000;  // 2033-05-18

}  // namespace

int main(int argc, char** argv) {
    const bool increments = argc == 5 && std::strcmp(argv[1], "--increments") == 0;
    if (increments) ++argv;
    char* end = nullptr;
    const long long n = argc == 3 || increments ? std::strtoll(argv[2], &end, 10) : 0;
    if ((argc != 3 && !increments) || end == argv[2] || *end != '\0' || n < 1 || n > max_records) {
        std::fprintf(stderr,
                     "usage: make_history PATH RECORDS\n"
                     "       make_history --increments PATH RECORDS LOG  (1 to %lld records)\n",
                     max_records);
        return 2;
    }
    std::FILE* fp = std::fopen(argv[1], "wb");
    if (fp == nullptr) {
        std::fprintf(stderr, "make_history: cannot create %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<std::uint8_t> record(kirvo::histories_size);
    for (long long i = 0; increments && i < n; ++i) {
        const std::string name = i + 1 < n ? "OLD" + std::to_string(i) + ".LOG" : argv[3];
        kirvo::increments rec;
        rec.slen = static_cast<std::int32_t>(name.size() + 1);
        std::uint8_t head[kirvo::increments_size];
        kirvo::encode_increments(rec, head);
        if (std::fwrite(head, 1, sizeof head, fp) != sizeof head ||
            std::fwrite(name.c_str(), 1, name.size() + 1, fp) != name.size() + 1) {
            std::fprintf(stderr, "make_history: write failed: %s\n", std::strerror(errno));
            return 1;
        }
    }
    for (long long i = 0; !increments && i < n; ++i) {
        kirvo::histories h;
        h.lasts = i < n / 2 ? old_lasts : new_lasts;
        h.firsts = h.lasts - 3600;
        for (int k = 0; k < kirvo::day_columns; ++k) {
            h.uses[k] = static_cast<std::int32_t>((i + k) % 1200);
            h.totals[k] = 1200;
        }
        kirvo::encode_histories(h, record.data());
        if (std::fwrite(record.data(), 1, record.size(), fp) != record.size()) {
            std::fprintf(stderr, "make_history: write failed: %s\n", std::strerror(errno));
            return 1;
        }
    }
    if (std::fclose(fp) != 0) {
        std::fprintf(stderr, "make_history: closing %s failed: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    std::printf("%s: %lld %s records\n", argv[1], n, increments ? "increments" : "history");
    return 0;
}
