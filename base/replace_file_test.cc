#include "base/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testing/program_runner.h"

namespace kirvo {
namespace {

using kirvo_test::read_file;
using kirvo_test::scratch_dirs;
using kirvo_test::write_file;

std::size_t entries_of(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(ReplaceFile, PutsTheNewBytesInPlaceAndLeavesNothingBeside) {
    scratch_dirs dir;
    const std::string path = dir.file("kirvo.prom");
    ASSERT_EQ(replace_file(path.c_str(), "first\n"), 0);
    EXPECT_EQ(read_file(path), "first\n");
    write_file(path, "a longer old file\n");
    ASSERT_EQ(replace_file(path.c_str(), "new\n"), 0);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(entries_of(dir.path), 1u);
    // Mode 0666 less the umask, as any file the program creates.
    const mode_t mask = umask(022);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A link planted at the name of the new file is removed, never followed:
// the file it names keeps its bytes.
TEST(ReplaceFile, NeverWritesThroughALinkAtTheNewFilesName) {
    scratch_dirs dir;
    const std::string path = dir.file("kirvo.prom");
    const std::string victim = dir.file("victim");
    write_file(victim, "not yours\n");
    const std::string beside = path + ".new-" + std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), beside.c_str()), 0);
    ASSERT_EQ(replace_file(path.c_str(), "metrics\n"), 0);
    EXPECT_EQ(read_file(path), "metrics\n");
    EXPECT_EQ(read_file(victim), "not yours\n");
    EXPECT_FALSE(std::filesystem::is_symlink(beside));
    EXPECT_EQ(entries_of(dir.path), 2u);
}

TEST(ReplaceFile, FailsWithTheErrnoAndLeavesNoNewFile) {
    scratch_dirs dir;
    EXPECT_EQ(replace_file(dir.file("no/such/folder.prom").c_str(), "x"), ENOENT);
    // A folder at the name: the rename fails, the new file is removed.
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0777), 0);
    EXPECT_EQ(replace_file(dir.file("taken").c_str(), "x"), EISDIR);
    EXPECT_EQ(entries_of(dir.path), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken")));
}

}  // namespace
}  // namespace kirvo
