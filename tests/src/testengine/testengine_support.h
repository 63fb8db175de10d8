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

extern char **environ;

// Initialises the wx base library for the whole test program.
class WxBaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { init_ = new wxInitializer; ASSERT_TRUE(init_->IsOk()); }
  void TearDown() override { delete init_; init_ = nullptr; }

 private:
  wxInitializer *init_ = nullptr;
};

// A fresh folder removed with everything in it at the end of a test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "testengine-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  bool ok() const { return !path_.empty(); }
  std::string file(const std::string &name) const { return (path_ / name).string(); }
  std::string write(const std::string &name, const std::string &bytes) const {
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

