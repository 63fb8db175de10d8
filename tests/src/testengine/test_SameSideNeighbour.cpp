/*
 * Holds chosen neighbour merits in the wrapper's measurement record, runs the same-side neighbour
 * step on them, and checks the state, the result rows and the saved group. The complete test holds
 * each merit to the limit from the setup file, while the reduced test does so only at the ends of
 * a side and asks just for a merit not below 0 in between. The reduced test therefore needs a
 * geometry that fits the merits. The fixture must load the geometry and read the limit before a
 * run, and a measurement has to be held before the step can judge it.
 */
#include "testengine/SameSideNeighbour.h"

#include <cmath>
#include <vector>

#include "step_fixture.h"

using namespace step_test;

namespace {

const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// Neighbour tests of these merits (the other arrays of a test stay as made).
void SetMerits(qvsignalquality_neighbour_test_t *&test, const std::vector<double> &merits) {
  // The pointer is taken by reference so that the record itself gets the new test; the old one is
  // freed first, or it would leak.
  qvsignalquality_neighbour_test_free(test);
  test = qvsignalquality_neighbour_test_create(static_cast<int>(merits.size()));
  for (size_t i = 0; i < merits.size(); ++i) {
    test->ratio[i] = merits[i];
    // fmin returns the other operand when one is NaN, so a NaN merit does not spread into the
    // minimum.
    test->min_ratio = std::fmin(test->min_ratio, static_cast<float>(merits[i]));
  }
}

std::vector<int> Results(const std::vector<NeighbourResult> &rows) {
  std::vector<int> out;
  for (const NeighbourResult &r : rows) out.push_back(r.result);
  return out;
}

class SameSideNeighbourTest : public StepTest {
 protected:
  // The two kinds of count differ on purpose: indices 12 and 13 exist for detectors only, so using
  // an emitter count for detectors would be noticed.
  void SetUp() override {
    StepTest::SetUp();
    // 12 emitters (4/2/4/2 per side) and 14 detectors (4/3/4/3).
    ASSERT_TRUE(LoadGeometry(geometry, "more_detectors_than_emitters.geometry"));
    step.SetGeometry(&geometry);
    ParseSetup(setup, "SameSideNeighbour=0.8\n");
    ASSERT_TRUE(step.ReadSetup(setup));
  }
  // The emitter and detector lists may have different lengths, also shorter than the geometry's
  // counts. The record is moved into Hold and must not be used here afterwards.
  void HoldMerits(const std::vector<double> &emitters, const std::vector<double> &detectors) {
    SignalQualityDataPtr record = sq_record::Record();
    SetMerits(record->emitter_neighbour_test, emitters);
    SetMerits(record->detector_neighbour_test, detectors);
    Hold(std::move(record));
  }
  std::vector<NeighbourResult> EmitterRows() const {
    // The 64 rows are ample for this geometry; the returned count then trims the unused ones.
    std::vector<NeighbourResult> rows(64);
    rows.resize(static_cast<size_t>(step.GetEmitterResults(rows.data(), 64)));
    return rows;
  }
  std::vector<NeighbourResult> DetectorRows() const {
    std::vector<NeighbourResult> rows(64);
    rows.resize(static_cast<size_t>(step.GetDetectorResults(rows.data(), 64)));
    return rows;
  }

  SystemGeometry geometry;
  ConfigFile setup;
  // Declared after the geometry, the step is destroyed before it. The wrapper lives in the base
  // class and so already exists when its address is taken.
  SameSideNeighbour step{&wrapper};
};

std::vector<double> Filled(size_t n, double v) { return std::vector<double>(n, v); }

TEST_F(SameSideNeighbourTest, CompleteAndReducedTests) {
  const double nan = std::nan("");
  struct Case {
    const char *what;
    bool complete;
    std::vector<double> emitters, detectors;
    std::vector<int> emitterResults, detectorResults;
    int state;
  };
  // Emitter 0 ends side 0, emitter 1 is in its middle; detectors 12 and 13
  // (no emitter of their index) are the middle and the end of side 3.
  std::vector<double> reducedEmitters = Filled(12, 0.9), reducedDetectors = Filled(14, 0.9);
  reducedEmitters[0] = 0.5;    // end: held to 0.8, fails
  reducedEmitters[1] = 0.5;    // middle: held to 0, passes
  reducedEmitters[2] = -0.01;  // middle: fails
  reducedDetectors[13] = 0.5;  // end: fails
  reducedDetectors[12] = 0.0;  // middle: passes
  // Expected results start as all passed and only the failing indices are cleared. A middle merit
  // of exactly 0 passes and -0.01 does not, so the limit itself counts as a pass.
  std::vector<int> reducedE(12, 1), reducedD(14, 1);
  reducedE[0] = 0;
  reducedE[2] = 0;
  reducedD[13] = 0;
  // The merit 0.8 must pass at the limit. As 0.8f is slightly more than the double 0.8, a limit
  // held in float would fail it unless the merit is narrowed to float first. Empty lists have
  // nothing to fail and end as passed.
  const Case cases[] = {
      {"complete, at the limit", true, {0.9, 0.8, 0.79}, {0.8}, {1, 1, 0}, {1}, 3},
      {"complete, all pass", true, {0.9, 0.8}, {1.2}, {1, 1}, {1}, 1},
      {"complete, NaN fails", true, {nan}, {}, {0}, {}, 3},
      {"reduced, ends held to the limit", false, reducedEmitters, reducedDetectors, reducedE, reducedD, 3},
      {"reduced, NaN fails", false, Filled(12, 0.9), {nan}, std::vector<int>(12, 1), {0}, 3},
      {"no merits at all", true, {}, {}, {}, {}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HoldMerits(c.emitters, c.detectors);
    // Run reports whether the merits could be judged, not the verdict: it is true for failed
    // merits too, and the state tells them apart, 1 for passed and 3 for failed.
    EXPECT_TRUE(step.Run(nullptr, nullptr, false, c.complete));
    EXPECT_EQ(step.GetState(), c.state);
    EXPECT_EQ(step.complete, c.complete);
    EXPECT_EQ(Results(EmitterRows()), c.emitterResults);
    EXPECT_EQ(Results(DetectorRows()), c.detectorResults);
  }
}

// The limits follow from the geometry and the setup alone, so no run is needed. An index past the
// last emitter or detector gives 0 and is no error.
TEST_F(SameSideNeighbourTest, LimitsOfTheReducedTest) {
  EXPECT_EQ(step.GetMeritLimit(0), 0.8f);   // first of side 0
  EXPECT_EQ(step.GetMeritLimit(1), 0.0f);
  EXPECT_EQ(step.GetMeritLimit(11), 0.8f);  // last of side 3
  EXPECT_EQ(step.GetMeritLimit(12), 0.0f);  // no such emitter
  EXPECT_EQ(step.GetDetectorMeritLimit(13), 0.8f);
  EXPECT_EQ(step.GetDetectorMeritLimit(12), 0.0f);
  EXPECT_EQ(step.GetDetectorMeritLimit(14), 0.0f);
}

TEST_F(SameSideNeighbourTest, ErrorsAndRowCopies) {
  // Before any run there is nothing to copy.
  NeighbourResult rows[4];
  // A return of 0 means that the caller's rows were not touched, so they still show their
  // defaults.
  EXPECT_EQ(step.GetEmitterResults(rows, 4), 0);
  EXPECT_EQ(rows[0].index, 1);  // a default row
  EXPECT_TRUE(std::isnan(rows[0].merit));
  EXPECT_EQ(rows[0].result, 0);

  HoldMerits({0.9, 0.9, 0.9}, {0.9});
  ASSERT_TRUE(step.Run(nullptr, nullptr, false, true));
  // The copy stops at the smaller of the rows held and the room given: three rows with room for
  // four, two with room for two, and none for a null target.
  EXPECT_EQ(step.GetEmitterResults(rows, 4), 3);
  EXPECT_EQ(step.GetEmitterResults(rows, 2), 2);
  EXPECT_EQ(step.GetEmitterResults(nullptr, 4), 0);
  EXPECT_EQ(rows[1].index, 1);
  EXPECT_FLOAT_EQ(rows[1].merit, 0.9f);

  // A second run replaces the rows.
  HoldMerits({0.9}, {});
  ASSERT_TRUE(step.Run(nullptr, nullptr, false, true));
  EXPECT_EQ(step.GetEmitterResults(rows, 4), 1);
  EXPECT_EQ(step.GetDetectorResults(rows, 4), 0);

  // The reduced test needs the geometry, and merits of this frame.
  step.SetGeometry(nullptr);
  // State 2 stands for a test that could not be judged. Only the reduced test ends so without a
  // geometry, since the complete one never asks where an emitter sits.
  EXPECT_FALSE(step.Run(nullptr, nullptr, false, false));
  EXPECT_EQ(step.GetState(), 2);
  EXPECT_TRUE(step.Run(nullptr, nullptr, false, true));
  step.SetGeometry(&geometry);
  // Fifteen merits cannot belong to a frame with 14 detectors, so the run is refused and no rows
  // are left to copy.
  HoldMerits({0.9}, Filled(15, 0.9));
  EXPECT_FALSE(step.Run(nullptr, nullptr, false, false));
  EXPECT_EQ(step.GetState(), 2);
  EXPECT_EQ(step.GetDetectorResults(rows, 4), 0);

  // Without a good measurement the complete test fails as well, even though it needs no geometry.
  TimedOut();
  EXPECT_FALSE(step.Run(nullptr, nullptr, false, true));
  EXPECT_EQ(step.GetState(), 2);

  // A missing key keeps the limit.
  ParseSetup(setup, "SameSideNeighbour=high\n");
  EXPECT_FALSE(step.ReadSetup(setup));
  EXPECT_EQ(step.GetLimit(), 0.8f);
}

// The group grows with the state: only the verdict before a run, the limit and the kind of test
// after an error, and the minima and row tables once merits were judged.
TEST_F(SameSideNeighbourTest, GroupOfEachState) {
  ParseSetup(setup, "SameSideNeighbour=0.85\n");
  ASSERT_TRUE(step.ReadSetup(setup));
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(back->Members("_SameSideNeighbour"), (std::vector<std::string>{"Test Result"}));
  EXPECT_EQ(Text("_SameSideNeighbour/Test Result"), "NOTRUN");

  TimedOut();
  step.Run(nullptr, nullptr, false, false);
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(back->Members("_SameSideNeighbour"),
            (std::vector<std::string>{"CompleteNeighbourTest", "Limit", "Test Result"}));
  EXPECT_EQ(Text("_SameSideNeighbour/Test Result"), "ERROR");
  EXPECT_EQ(Text("_SameSideNeighbour/CompleteNeighbourTest"), "False");

  // At a limit of 0.85 the emitter merit 0.8 fails while the detector merit 0.86 passes; one
  // failing row is enough for FAIL.
  HoldMerits({0.9, 0.8}, {0.86});
  ASSERT_TRUE(step.Run(nullptr, nullptr, false, true));
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(Text("_SameSideNeighbour/Test Result"), "FAIL");
  EXPECT_EQ(Text("_SameSideNeighbour/Limit"), "0.850000");
  EXPECT_EQ(Text("_SameSideNeighbour/CompleteNeighbourTest"), "True");
  EXPECT_EQ(Text("_SameSideNeighbour/Min emitter merit"), "0.800000");
  EXPECT_EQ(Text("_SameSideNeighbour/Min detector merit"), "0.860000");
  const CompoundTable emitters = Table("_SameSideNeighbour/Emitter results");
  // Three fields of four bytes at offsets 0, 4 and 8 make 12 bytes without padding. Names, order
  // and types are pinned because they are the table's format in the file.
  EXPECT_EQ(emitters.rowSize, 12u);
  EXPECT_EQ(emitters.layout, "Emitter@0:i4, Merit@4:f4, Result@8:i4");
  EXPECT_EQ(emitters.rows, 2u);
  EXPECT_EQ(emitters.Int(1, "Emitter"), 1);
  EXPECT_FLOAT_EQ(emitters.Float(1, "Merit"), 0.8f);
  EXPECT_EQ(emitters.Int(1, "Result"), 0);
  const CompoundTable detectors = Table("_SameSideNeighbour/Detector result");
  EXPECT_EQ(detectors.layout, "Detector@0:i4, Merit@4:f4, Result@8:i4");
  EXPECT_EQ(detectors.Int(0, "Result"), 1);
}

}  // namespace
