// Fixture of the wirepilot tests: a private folder standing for the folder of
// the host executable (settings file and log), a private lock folder and
// short link waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "displaylink/wirepilot/wirepilot.h"
#include "displaylink/wirepilot/wp_internal.h"
#include "tests/support/temp_file.h"

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    wplt::timing().poll_ms = 40;
    wplt::timing().lock_slot_ms = 50;
  }
  void TearDown() override { wplt::shutdown(); }
  // Writes the settings file and (re)starts the library context.
  void start(const std::string &ini = "") {
    if (!ini.empty()) {
      std::ofstream f(dir_ + "/Octetwire.ini", std::ios::binary);
      f << ini;
    }
    wplt::startup(dir_);
  }
  std::string log_path() const { return dir_ + "/Log/OctetwireLan.log"; }
  std::string log() const {
    std::ifstream f(log_path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool log_has(const std::string &s) const { return log().find(s) != std::string::npos; }
  TempDir folder_;
  std::string dir_ = folder_.dir();
};
