// The installation folder: the environment variable wins; without it a test
// program (not installed) finds the source tree's etc/; the frame source
// loads its default geometry from the folder found when given none.
#include <cstdlib>

#include "platform/install_dir.h"
#include "tests/src/touchctl/controller/test_qvasic_emulator_support.h"
#include "tests/support/capture_log.h"

namespace {

using namespace emutest;

class InstallDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *old = getenv("TOUCH_INSTALL_DIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) {
      setenv("TOUCH_INSTALL_DIR", old_.c_str(), 1);
    } else {
      unsetenv("TOUCH_INSTALL_DIR");
    }
  }
  bool had_ = false;
  std::string old_;
};

TEST_F(InstallDirTest, EnvironmentThenSourceTree) {
  setenv("TOUCH_INSTALL_DIR", "/opt/somewhere", 1);
  EXPECT_EQ(platform::install_dir(), "/opt/somewhere");
  // Empty counts as unset.
  for (bool empty : {true, false}) {
    if (empty) {
      setenv("TOUCH_INSTALL_DIR", "", 1);
    } else {
      unsetenv("TOUCH_INSTALL_DIR");
    }
    const std::string dir = platform::install_dir();
    struct stat st;
    EXPECT_EQ(stat((dir + "/etc/geometry_descriptions/default.geometry").c_str(), &st), 0) << dir;
  }
}

TEST_F(InstallDirTest, SourceWithoutAFolderUsesTheFoundOne) {
  InstallDir install;
  GeometryPtr g = load_geometry("small_four_sided.geometry");
  ASSERT_NE(g, nullptr);
  LegacyScheme legacy(g.get());
  ASSERT_NE(legacy.scheme, nullptr);
  const std::string path = install.file("dump.bin");
  write_file(path, sim::make_legacy_frame_builder(g.get(), legacy.scheme, 4)->next());
  setenv("TOUCH_INSTALL_DIR", install.dir().c_str(), 1);
  for (const char *given : {"", static_cast<const char *>(nullptr)}) {
    qvasic_emulator_config_t config = file_config(path, "");
    config.install_dir = given;
    qvasic_emulator_t *e = qvasic_emulator_create(&config);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qvasic_emulator_get_geometry(e)->nbr_detectors, g->nbr_detectors);
    qvasic_emulator_destroy(e);
  }
  // A folder named in the configuration wins over the environment.
  setenv("TOUCH_INSTALL_DIR", "/nonexistent", 1);
  qvasic_emulator_config_t config = file_config(path, install.dir());
  qvasic_emulator_t *e = qvasic_emulator_create(&config);
  EXPECT_NE(e, nullptr);
  qvasic_emulator_destroy(e);
}

}  // namespace
