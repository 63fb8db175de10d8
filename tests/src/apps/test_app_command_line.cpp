// The application's own command-line switches and the options that change
// its start-up. The switches stay set for the rest of the process, so the
// cases run in one order inside each test, batch mode last, in a program of
// their own.
#include <string>

#include "test_app.h"

namespace {

TEST(AppCommandLine, TheNoRfSwitchTurnsTheRadioTestOff) {
  EXPECT_TRUE(App().IsRfTestEnabled());
  ASSERT_TRUE(App().ParseCommandLine("--no-rf"));
  EXPECT_FALSE(App().IsRfTestEnabled());
}

TEST(AppCommandLine, TheTestInputOptionWinsOverTheSetupFile) {
  const std::string testSetup = App().folder.path("test-setup.txt");
  const std::string recording = App().folder.path("from command line.qvdata");
  ASSERT_TRUE(App().ParseCommandLine("-t \"" + recording + "\""));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(App().Start(SetupNaming(testSetup, "QVData=from-setup.qvdata\n"), FullTestSetup()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "QVDataFileName=" + recording + "\n");
  EXPECT_EQ(App().GetTestInputFile(), recording);
  EXPECT_FALSE(App().IsConeWarpEnabled());
}

TEST(AppCommandLine, TheNoWarpSwitchCountsInBatchModeOnly) {
  const std::string testSetup = App().folder.path("test-setup.txt");
  // No recording (another test may have named one): the cone-warp test is on.
  ASSERT_TRUE(App().ParseCommandLine("--no-warp -t \"\""));
  ASSERT_TRUE(App().Start(SetupNaming(testSetup), FullTestSetup()));
  EXPECT_TRUE(App().IsConeWarpEnabled());

  testing::internal::CaptureStdout();
  ASSERT_TRUE(App().ParseCommandLine("--batch-mode --no-warp"));
  ASSERT_TRUE(App().Start(SetupNaming(testSetup), FullTestSetup()));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(App().IsBatchMode());
  EXPECT_FALSE(App().IsConeWarpEnabled());

  // In batch mode an invalid pattern is printed, not boxed.
  ASSERT_TRUE(UserConfig(App().SettingsFile()).WriteString(UserConfigKey::SerialNumberPattern, "(["));
  ASSERT_TRUE(App().Start(SetupNaming(testSetup), FullTestSetup()));
  guitest::ModalRecorder recorder;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(App().ValidateSerialNumber("A123"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Invalid serial number validation pattern!");
  EXPECT_TRUE(recorder.seen.empty());
}

}  // namespace

TOUCH_GUI_LSAN_SUPPRESSIONS

int main(int argc, char **argv) { return guitest::StartGuiTests(argc, argv, new TestApp); }
