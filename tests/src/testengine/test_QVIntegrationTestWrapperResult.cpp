// The measurement record the wrapper writes into a result file.
#include <climits>
#include <cmath>
#include <vector>

#include "step_fixture.h"

using namespace step_test;

namespace {

// Registering at namespace scope runs the call before main, so gtest sets the environment up ahead
// of the first test. gtest owns the object; the pointer exists only to give the call a place to
// stand.
const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// Each test brings the wrapper into a state, writes it with SaveWrapper and then reads the file
// again through back and Text, so the checks see what reached the file and not the wrapper's
// memory.
class WrapperResultTest : public StepTest {
 protected:
  // The base goes first because the geometry is loaded into its wrapper. A failed ASSERT in SetUp
  // makes gtest skip the test body.
  void SetUp() override {
    StepTest::SetUp();
    // A held geometry: Setup downloads nothing.
    ASSERT_TRUE(LoadGeometry(wrapper.GetGeometry(), "small_four_sided.geometry"));
  }
  // A failed ASSERT leaves only this helper: the test is marked as failed, but its next lines
  // still run.
  void Use(const IntegrationTestParameters &parameters) { ASSERT_TRUE(wrapper.Setup(parameters, wxString())); }
  // A good measurement whose summary values are recognisable.
  void MeasuredGood() {
    // The straight families are reported by their third argument and the diagonal one by its
    // second: 12.345 becomes Measure_SS 12.35 and 30.5 becomes Measure_BLTR 30.50. The second
    // diagonal family and the other sides' difference stay unset on purpose, so that their members
    // read NAN.
    Measured([](qvsignalquality_data_t &r) {
      r.straight_13 = sq_record::Family(2, 50, 12.345f);  // SS
      r.straight_02 = sq_record::Family(2, 60, 23.456f);  // LL
      r.diagonal_02 = sq_record::Family(2, 30.5f, 1);
      r.sdiff_mean = 4.5f;
      r.sdiff_side0 = 1.25f;
      r.sample_divisor = 9;
    });
  }
  void SaveWrapper() {
    Save([&](H5Results &r) { wrapper.SaveResult(r); });
  }
};

TEST_F(WrapperResultTest, GroupFollowsTheStateAndTheParameterSet) {
  const std::vector<std::string> always = {"Analyze frames", "Error", "Error_code", "Warmup frames"};
  struct Case {
    const char *what;
    IntegrationTestParameters parameters;
    int how;  // 0 never measured, 1 timed out, 2 good
    // Compared as a whole vector, so a missing member, an extra one or another order fails the
    // case.
    std::vector<std::string> members;
  } cases[] = {
      {"never measured", QVIntegrationTestWrapper::DefaultIntegrationTestParameters(), 0,
       {"Analyze frames", "Error", "Error_code", "Geometry", "Warmup frames"}},
      {"timed out", QVIntegrationTestWrapper::DefaultIntegrationTestParameters(), 1,
       {"Analyze frames", "CornerDistance", "EmitterDac", "Error", "Error_code", "Geometry", "Integration time",
        "Measure_BLTR", "Measure_BRTL", "Measure_LL", "Measure_SDIFF", "Measure_SDIFF_Bottom", "Measure_SDIFF_Other",
        "Measure_SS", "Warmup frames"}},
      {"good", QVIntegrationTestWrapper::DefaultIntegrationTestParameters(), 2,
       {"Analyze frames", "CornerDistance", "EmitterDac", "Error", "Error_code", "Geometry", "Integration time",
        "Measure_BLTR", "Measure_BRTL", "Measure_LL", "Measure_SDIFF", "Measure_SDIFF_Bottom", "Measure_SDIFF_Other",
        "Measure_SS", "SignalMatrix Mean", "SignalMatrix StdDev", "SignalMatrix StdDevIF", "Warmup frames"}},
      {"good, the other default set", QVIntegrationTestWrapper::DefaultTspTestParameters(), 2,
       {"Analyze frames", "EmitterDac", "Error", "Error_code", "Integration time", "SignalMatrix Mean",
        "SignalMatrix StdDev", "Warmup frames"}},
  };
  // All cases share one wrapper, and the unmeasured case must come first while no measurement has
  // been made. Use has to precede the measurement, since it brings in the parameters that name the
  // group.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Use(c.parameters);
    if (c.how == 1) TimedOut();
    if (c.how == 2) MeasuredGood();
    SaveWrapper();
    const std::string group = std::string(c.parameters.sectionName.utf8_str());
    EXPECT_EQ(back->Members(group), c.members);
    // Both frame counts are parameters, not results, so they are expected even when nothing was
    // measured.
    EXPECT_EQ(Text(group + "/Analyze frames"), "100");
    EXPECT_EQ(Text(group + "/Warmup frames"), "400");
    EXPECT_EQ(Text(group + "/Error_code"), "0");
    if (c.how == 0) {
      EXPECT_EQ(Text(group + "/Error"), "");
    }
    // A timeout still writes the measure members, with NAN for the missing values and -1 for the
    // integration time and drive. The corner distance does not depend on the frames and keeps its
    // number. The error code stays 0, so only the Error text tells of the timeout.
    if (c.how == 1) {
      EXPECT_EQ(Text(group + "/Error"), "Integration test timeout");
      EXPECT_EQ(Text(group + "/Measure_SS"), "NAN");
      EXPECT_EQ(Text(group + "/Measure_SDIFF_Other"), "NAN");
      EXPECT_EQ(Text(group + "/CornerDistance"), "150.00");
      EXPECT_EQ(Text(group + "/Integration time"), "-1");
      EXPECT_EQ(Text(group + "/EmitterDac"), "-1");
    }
    if (c.how == 2) {
      EXPECT_EQ(Text(group + "/Error"), "");
      EXPECT_EQ(Text(group + "/Integration time"), "9");
      EXPECT_EQ(Text(group + "/EmitterDac"), "0");
    }
    // Without saveMeasures the group has no Measure_ members, so reading them here would fail for
    // the second default set.
    if (c.how == 2 && c.parameters.saveMeasures) {
      EXPECT_EQ(Text(group + "/Measure_SS"), "12.35");
      EXPECT_EQ(Text(group + "/Measure_LL"), "23.46");
      EXPECT_EQ(Text(group + "/Measure_BLTR"), "30.50");
      EXPECT_EQ(Text(group + "/Measure_BRTL"), "NAN");
      EXPECT_EQ(Text(group + "/Measure_SDIFF"), "4.50");
      EXPECT_EQ(Text(group + "/Measure_SDIFF_Bottom"), "1.25");
      EXPECT_EQ(Text(group + "/Measure_SDIFF_Other"), "NAN");
    }
  }
}

// The section name is the group's name. Without one even a good measurement has nowhere to go, and
// the root must stay empty.
TEST_F(WrapperResultTest, AnEmptySectionNameWritesNothing) {
  MeasuredGood();  // the parameters of a wrapper never set up have no name
  SaveWrapper();
  EXPECT_EQ(back->Members("/"), std::vector<std::string>{});
}

// The record keeps its values emitter by emitter, while the file has a row per detector, so saving
// has to transpose. Each value names its own place: emitter 63 and detector 7 give 6307, expected
// in row 7, column 63. The counts 64 and 60 differ so that swapped dimensions show up.
TEST_F(WrapperResultTest, MatricesAreStoredOneRowPerDetector) {
  Use(QVIntegrationTestWrapper::DefaultIntegrationTestParameters());
  const int emitters = 64, detectors = 60;
  MeasuredRecord([&] {
    SignalQualityDataPtr r = sq_record::Record();
    r->nbr_emitters = emitters;
    r->nbr_detectors = detectors;
    // The record's own matrices are freed before new ones of this size replace them. The loop goes
    // through pointers to the record's fields, as a copied pointer would leave the record holding
    // freed memory.
    for (qvsignalquality_signal_matrix_t **m : {&r->mean_matrix, &r->stddev_matrix, &r->interframe_matrix}) {
      qvsignalquality_signal_matrix_free(*m);
      *m = qvsignalquality_signal_matrix_create(emitters, detectors);
      for (int e = 0; e < emitters; ++e)
        for (int d = 0; d < detectors; ++d) (*m)->values[e * detectors + d] = static_cast<float>(e * 100 + d);
    }
    // Means that must not be converted as they stand.
    float *mean = r->mean_matrix->values;
    // Converting NaN or a value beyond int's range is undefined in C++, so these need fixed
    // outcomes: NaN gives 0, and 3e9 and -3e9 stop at INT_MAX and INT_MIN. Fractions are cut
    // toward zero, 1234.9 to 1234 and -0.7 to 0.
    mean[0 * detectors + 1] = 1234.9f;
    mean[1 * detectors + 0] = -0.7f;
    mean[2 * detectors + 0] = std::nanf("");
    mean[3 * detectors + 0] = 3e9f;
    mean[4 * detectors + 0] = -3e9f;
    return r;
  });
  SaveWrapper();
  hsize_t rows = 0, columns = 0;
  std::vector<int> means;
  ASSERT_TRUE(back->Matrix("_IntegrationTest/SignalMatrix Mean", false, &rows, &columns, &means));
  EXPECT_EQ(rows, 60u);
  EXPECT_EQ(columns, 64u);
  auto at = [&](int d, int e) { return means[static_cast<size_t>(d) * 64 + e]; };
  EXPECT_EQ(at(0, 5), 500);  // row 0: detector 0 for emitters 0 to 63
  EXPECT_EQ(at(7, 63), 6307);
  EXPECT_EQ(at(1, 0), 1234);
  EXPECT_EQ(at(0, 1), 0);
  EXPECT_EQ(at(0, 2), 0);
  EXPECT_EQ(at(0, 3), INT_MAX);
  EXPECT_EQ(at(0, 4), INT_MIN);
  std::vector<float> deviations;
  // Deviations are read as floats, unlike the means, and come back without rounding.
  ASSERT_TRUE(back->Matrix("_IntegrationTest/SignalMatrix StdDevIF", true, &rows, &columns, &deviations));
  EXPECT_EQ(deviations[7 * 64 + 63], 6307.0f);
  for (const char *set : {"SignalMatrix Mean", "SignalMatrix StdDev", "SignalMatrix StdDevIF"}) {
    SCOPED_TRACE(set);
    const std::string path = std::string("_IntegrationTest/") + set;
    // The count is checked as well as the four values, so an added attribute does not go
    // unnoticed.
    EXPECT_EQ(back->AttributeCount(path), 4);
    const std::pair<const char *, const char *> attributes[] = {
        {"Y-axis label", "Detector #"}, {"X-axis label", "Emitter #"}, {"Scale", "1.000000"}, {"Frames", "100"}};
    for (const auto &[name, text] : attributes) {
      std::string value;
      ASSERT_TRUE(back->Attribute(path, name, &value)) << name;
      EXPECT_EQ(value, text) << name;
    }
  }
}

TEST_F(WrapperResultTest, EmitterDriveWithAndWithoutItsCurrent) {
  SimBed bed;
  // The bus must be up before the measurement, because the current in brackets comes from the
  // bridge and the 7 from the scripted frames.
  bed.start_bus("bridge", {{"bridge.level.Ie", "55"}});
  Use(QVIntegrationTestWrapper::DefaultIntegrationTestParameters());
  fake.script().fdivAux = 7;
  MeasuredGood();
  SaveWrapper();
  EXPECT_EQ(Text("_IntegrationTest/EmitterDac"), "7 (55 mA)");

  // The wrapper is not set up again here, so this also shows that the 55 mA of the previous
  // measurement is not carried over.
  bed.start_bus("normal");  // no bridge: no current
  MeasuredGood();
  SaveWrapper();
  EXPECT_EQ(Text("_IntegrationTest/EmitterDac"), "7");

  // The flag word is written as a plain decimal number.
  Measured([](qvsignalquality_data_t &) {}, 6);  // a flag word of bad data
  SaveWrapper();
  EXPECT_EQ(Text("_IntegrationTest/Error_code"), "6");
}

}  // namespace
