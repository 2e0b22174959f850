// The one safe write: a file replaced whole through a temporary file beside
// it, keeping the old file's mode and links, never leaving the temporary
// file behind, and failing with errno set.
#include "file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "process_runner.h"

namespace fs = std::filesystem;

namespace {

// Counts direct entries only, without "." and "..", and a symbolic link counts as one. A leftover
// temporary file therefore raises the number.
std::size_t entries_in(const fs::path& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
  return count;
}

mode_t mode_of(const fs::path& path) {
  // stat() follows links, so this is the mode of the file a link leads to. The mask keeps the
  // permission and set-id bits and drops the file type: 0100640 becomes 0640.
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(FileReplacement, ANewFileGetsTheUmasksMode) {
  temp_dir dir;
  const fs::path target = dir.path() / "new";
  // The umask belongs to the whole process, so the old one is kept and restored. With 022, 0666
  // becomes 0644.
  const mode_t mask = umask(022);
  ASSERT_TRUE(replace_file_whole(target.c_str(), "contents\n"));
  umask(mask);
  EXPECT_EQ(read_file(target), "contents\n");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileReplacement, AnOldFileKeepsItsModeAndALinkStaysALink) {
  temp_dir dir;
  const fs::path target = dir.path() / "old";
  write_file(target, "old contents, longer than the new\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const fs::path link = dir.path() / "link";
  // The relative target is resolved from the link's own directory.
  fs::create_symlink("old", link);
  ASSERT_TRUE(replace_file_whole(link.c_str(), "new\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_EQ(mode_of(target), 0640u);
  // Just the old file and the link remain.
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(FileReplacement, AFailureSetsErrnoAndLeavesNoTemporaryFile) {
  temp_dir dir;
  const fs::path directory = dir.path() / "a directory";
  fs::create_directory(directory);
  // Cleared first, so that a stale value cannot pass for the one expected.
  errno = 0;
  EXPECT_FALSE(replace_file_whole(directory.c_str(), "x"));
  EXPECT_EQ(errno, EISDIR);
  const fs::path missing = dir.path() / "missing" / "file";
  errno = 0;
  EXPECT_FALSE(replace_file_whole(missing.c_str(), "x"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileReplacement, TheTemporaryNameOfTheLongestBaseStaysAValidName) {
  temp_dir dir;
  // 255 bytes is the usual limit for one file name, so a suffix simply added to this base would
  // make it too long.
  const fs::path target = dir.path() / std::string(255, 'm');
  char temp[4096];
  ASSERT_TRUE(temporary_name_beside(target.c_str(), temp, sizeof temp));
  EXPECT_LE(fs::path(temp).filename().string().size(), 255u);
  EXPECT_EQ(fs::path(temp).parent_path(), dir.path());
  ASSERT_TRUE(replace_file_whole(target.c_str(), "long\n"));
  EXPECT_EQ(read_file(target), "long\n");
  EXPECT_EQ(entries_in(dir.path()), 1u);
  // Eight bytes cannot hold the path, and this must be reported as a failure.
  EXPECT_FALSE(temporary_name_beside(target.c_str(), temp, 8));
}

}  // namespace
