// Helpers shared by the test-engine tests: wx start-up, a scratch folder and
// running a program with an argument vector.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

extern char **environ;

// Initialises the wx base library for the whole test program.
class WxBaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { init_ = new wxInitializer; ASSERT_TRUE(init_->IsOk()); }
  void TearDown() override { delete init_; init_ = nullptr; }

 private:
  wxInitializer *init_ = nullptr;
};
