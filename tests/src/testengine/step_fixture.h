// Shared fixture of the step tests: a wrapper that measures hand-made
// records through the scripted tester, geometries of the test files, and a
// result file to read back.
#pragma once

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "comm/SystemGeometry.h"
#include "h5_compound.h"
#include "h5_readback.h"
#include "fake_tester.h"
#include "testengine/ConfigFile.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine_support.h"
#include "tests/support/sim_bed.h"

namespace step_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Loads a geometry of tests/data/geometry at connector position 0.
inline bool LoadGeometry(SystemGeometry &geometry, const std::string &name) {
  std::ifstream in(std::string(TOUCH_TEST_DATA_DIR "/geometry/") + name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !text.empty() && geometry.LoadFromBufferAtConnector(text.data(), true, 0);
}

// A setup file from its text.
inline void ParseSetup(ConfigFile &setup, const std::string &text) {
  setup.ParseText(text.c_str(), static_cast<unsigned>(text.size()));
}

class StepTest : public ::testing::Test {
 protected:
  // Runs a measurement whose record is made by `make`; done (state 1)
  // unless the record carries a bad-data flag (state 2).
  void MeasuredRecord(std::function<SignalQualityDataPtr()> make, uint32_t flags = 0) {
    fake.script().makeRecord = std::move(make);
    fake.script().flags = flags;
    fake.script().codes = {{50, -10}};
    wrapper.Measure(nullptr, nullptr, false);
  }
  // The scripted tester's default record with changes.
  void Measured(const std::function<void(qvsignalquality_data_t &)> &change, uint32_t flags = 0) {
    MeasuredRecord([change] {
      SignalQualityDataPtr r = sq_record::Record();
      change(*r);
      return r;
    }, flags);
  }
  // A measurement of this record.
  // (The library's clone asserts that a record is whole: both component
  // and both neighbour tests present, all three matrices of the record's
  // emitter and detector counts.)
  void Hold(SignalQualityDataPtr record, uint32_t flags = 0) {
    std::shared_ptr<qvsignalquality_data_t> held(record.release(), qvsignalquality_data_free);
    MeasuredRecord([held] { return SignalQualityDataPtr(qvsignalquality_data_clone(held.get())); }, flags);
  }
  // A measurement that times out: the tester never reports its frames.
  void TimedOut() {
    fake.script().makeRecord = nullptr;
    fake.script().codes.clear();
    wrapper.Measure(nullptr, nullptr, false);
  }

  // Writes a result file with `save` and opens it for reading back.
  template <typename Writer>
  void Save(Writer save) {
    back.reset();  // the file is replaced
    {
      H5Results results(wxString::FromUTF8(path.c_str()));
      ASSERT_TRUE(results.Open());
      save(results);
    }
    back = std::make_unique<H5Readback>(path);
    ASSERT_TRUE(back->ok());
  }
  std::string Text(const std::string &dataSet) const {
    std::string value;
    EXPECT_TRUE(back->ScalarString(dataSet, &value)) << dataSet;
    return value;
  }
  CompoundTable Table(const std::string &dataSet) const {
    CompoundTable table;
    EXPECT_TRUE(ReadCompound(path, dataSet, &table)) << dataSet;
    return table;
  }

  VirtualClockBed clockBed;
  FakeTesterPort fake{clockBed.clock};
  QVIntegrationTestWrapper wrapper{fake.port()};
  TempDir dir;
  std::string path = dir.path("steps.h5");
  std::unique_ptr<H5Readback> back;
};

}  // namespace step_test
