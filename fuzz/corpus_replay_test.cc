// A fuzz target as a plain test: every input of its committed corpus
// (fuzz/corpus/<target>/) goes through the target's entry point once, so
// that each build's tests hold the code to the target's models without the
// fuzzer. A broken invariant aborts the target, and with it this test; the
// input that did it is named on standard error first. The target's files
// go to a folder of the build tree, emptied at the start, so that an abort
// leaves nothing in the system's temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FUZZ_SUITE, ReplaysItsCorpusThroughTheModels) {
    std::vector<std::filesystem::path> inputs;
    for (const auto& e : std::filesystem::directory_iterator(CORPUS_DIR)) {
        if (e.is_regular_file()) inputs.push_back(e.path());
    }
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no corpus in " << CORPUS_DIR;
    std::filesystem::remove_all(SCRATCH_DIR);
    std::filesystem::create_directories(SCRATCH_DIR);
    ASSERT_EQ(setenv("TMPDIR", SCRATCH_DIR, 1), 0);
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replaying %s\n", path.c_str());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size()),
                  0)
            << path;
    }
}

}  // namespace
