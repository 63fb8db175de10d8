// The simulated bridge for the wrapper's tests with the library's tester: a
// device on the real clock (the tester waits on the process clock for its
// worker), an unpaced controller, and a frame with every line family the
// analysis looks for.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testengine/QVIntegrationTestWrapper.h"
#include "tests/support/sim_bed.h"
#include "touchctl/controller/qvprotocol_config.h"

// A frame large enough for every line family the analysis looks for (the
// built-in frame has no diagonal lines, a result the wrapper takes as bad data).
inline const std::string kSidesGeometry = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry";

inline std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline std::string SidesGeometryText() { return FileText(kSidesGeometry); }

class WrapperOnBridge : public ::testing::Test, protected SimBed {
 protected:
  void SetUp() override { qvprotocol_param_reset(); }
  void TearDown() override {
    backend.reset();
    bus.reset();
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }

  // The bridge with an unpaced controller and the given scenario values.
  void StartBridge(std::map<std::string, std::string> values = {}) {
    values.emplace("controller.frame_rate_hz", "0");
    values.emplace("bridge.geometry_file", kSidesGeometry);
    start_bus("bridge", values);
    ASSERT_TRUE(wait_for_device());
  }

  static IntegrationTestParameters FewFrames() {
    IntegrationTestParameters p = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
    p.warmupFrames = 3;
    p.analyzeFrames = 4;
    return p;
  }

  size_t DlgdCount() const {
    const std::vector<std::string> w = words()->word_list();
    return static_cast<size_t>(std::count(w.begin(), w.end(), std::string("DLGD")));
  }
};

