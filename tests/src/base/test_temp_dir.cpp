// The tests' own temporary folders: fresh ones under TMPDIR, closed to
// others, gone with everything in them; no folder is an error, never a
// shared path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_file.h"

namespace {

namespace fs = std::filesystem;

TEST(TempDir, AFreshPrivateFolderUnderTmpdirGoneWithItsContents) {
  const TempDir tmpdir;
  const ScopedTmpdir pointed(tmpdir.dir());
  {
    const TempDir first, second;
    EXPECT_NE(first.dir(), second.dir());
    EXPECT_EQ(fs::path(first.dir()).parent_path(), tmpdir.dir());
    struct stat st {};
    ASSERT_EQ(stat(first.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder a test left read-only, with a file in it.
    fs::create_directories(first.path("kept/inner"));
    first.write("kept/inner/file", "x");
    ASSERT_EQ(chmod(first.path("kept/inner").c_str(), 0500), 0);
    ASSERT_EQ(chmod(first.path("kept").c_str(), 0500), 0);
  }
  EXPECT_TRUE(fs::is_empty(tmpdir.dir()));

  const ScopedTmpdir missing(tmpdir.path("missing"));
  EXPECT_THROW(TempDir(), std::system_error);
}

}  // namespace
