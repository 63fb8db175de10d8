/*
 * Checks the step that judges one signal value for the lines between sides 0 and 2 (LL) and one
 * for those between sides 1 and 3 (SS). Besides the verdict, a run lists the lines under the limit
 * and gives each line a point along its side for the saved series. The geometry has to be set
 * before Run, since the points come from component positions. State 3 means SS is too low, 4 that
 * LL is, 2 that the result cannot be judged and 0 that the step did not run.
 */
#include "testengine/SignalLevelSSLL.h"

#include <cmath>
#include <vector>

#include "step_fixture.h"

using namespace step_test;

namespace {

const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

struct Line {
  int emitter, detector;
  float signal;
};

// A line family of these lines whose quantile value (the side's value) is
// `value`; a NaN value: no family at all.
qvsignalquality_line_data_t *Family(const std::vector<Line> &lines, float value) {
  if (std::isnan(value)) return nullptr;
  // The side's value is set apart from the signals of the lines, so a case can pass on the value
  // and still have weak lines to list.
  qvsignalquality_line_data_t *f = sq_record::Family(static_cast<int>(lines.size()), value, value);
  for (size_t k = 0; k < lines.size(); ++k) {
    // Overwrites the line data the helper filled in with the lines of the test.
    f->emitter[k] = lines[k].emitter;
    f->detector[k] = lines[k].detector;
    f->values[k] = lines[k].signal;
  }
  return f;
}

class SignalLevelSSLLTest : public StepTest {
 protected:
  void SetUp() override {
    StepTest::SetUp();
    ASSERT_TRUE(LoadGeometry(geometry, "component_spacing.geometry"));
    step.SetGeometry(&geometry);
    // The two limits differ, so a mix-up of LL and SS would show in the verdicts.
    ParseSetup(setup, "SignalLimitLL=100\nSignalLimitSS=80\n");
    ASSERT_TRUE(step.ReadSetup(setup));
  }
  void HoldLines(const std::vector<Line> &ll, float llValue, const std::vector<Line> &ss, float ssValue,
                 bool corners = false) {
    // The same 18 places as the geometry, so valid emitter and detector indices are 0 to 17.
    SignalQualityDataPtr record = sq_record::Record({5, 3, 7, 3});
    record->straight_02 = Family(ll, llValue);
    record->straight_13 = Family(ss, ssValue);
    if (corners) {
      // Corner minimum and mean: BL 1, 2; BR 3, 4; TR 5, 6; TL 7, 8.
      record->corner_30 = sq_record::Family(2, 2, 1);
      record->corner_01 = sq_record::Family(2, 4, 3);
      record->corner_12 = sq_record::Family(2, 6, 5);
      record->corner_23 = sq_record::Family(2, 8, 7);
    }
    Hold(std::move(record));
  }

  SystemGeometry geometry;
  ConfigFile setup;
  SignalLevelSSLL step{&wrapper};
};

TEST_F(SignalLevelSSLLTest, JudgesTheSideValuesAndListsWeakLines) {
  // LL lines run between sides 0 and 2, SS lines between sides 1 and 3.
  const std::vector<Line> ll = {{2, 10, 100}, {1, 12, 99.5f}, {3, 9, 150}};
  const std::vector<Line> ss = {{5, 16, 79}, {6, 16, 80}};
  struct Case {
    const char *what;
    float llValue, ssValue;
    // LL is looked at before SS, so 4 wins when both are too low.
    int state;
  } cases[] = {
      {"values equal to the limits pass", 100, 80, 1},
      {"SS below", 100, 79.9f, 3},
      {"LL below", 99.9f, 80, 4},
      {"both below: LL first", 99.9f, 79.9f, 4},
      {"no LL value cannot be judged", std::nanf(""), 80, 2},
      {"no SS value cannot be judged", 100, std::nanf(""), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HoldLines(ll, c.llValue, ss, c.ssValue);
    step.Reset();
    EXPECT_EQ(step.Run(nullptr, nullptr, false), c.state != 2);
    EXPECT_EQ(step.GetState(), c.state);
    // A line equal to the limit is not listed (a side without a family has
    // no lines at all).
    const auto *llFailures = step.GetSignalData(0);
    // The lists do not depend on the verdict: with both side values at their limits the state is
    // 1, and the 99.5 line is still listed.
    if (!std::isnan(c.llValue)) {
      ASSERT_EQ(llFailures->size(), 1u);
      EXPECT_EQ((*llFailures)[0].emitter, 1);
      EXPECT_EQ((*llFailures)[0].detector, 12);
      EXPECT_EQ((*llFailures)[0].signal, 99.5f);
    }
    // The SS list is filled even when the LL value is missing and the run ends in state 2.
    if (!std::isnan(c.ssValue)) {
      ASSERT_EQ(step.GetSignalData(1)->size(), 1u);
      EXPECT_EQ((*step.GetSignalData(1))[0].signal, 79.0f);
    }
  }
  // Index 0 is LL and 1 is SS; an index on either side of these answers null.
  EXPECT_EQ(step.GetSignalData(2), nullptr);
  EXPECT_EQ(step.GetWarpalyzerData(-1), nullptr);
}

TEST_F(SignalLevelSSLLTest, WarpalyzerPointsLieHalfwayAlongTheSide) {
  // Unlike the weak-line list, the series takes lines on both sides of the limit of 100. Signals
  // are cut towards zero, so 120.9 becomes 120 and -3.7 becomes -3.
  HoldLines({{2, 10, 120.9f}, {1, 12, -3.7f}}, 100, {{5, 16, 90}}, 90);
  ASSERT_TRUE(step.Run(nullptr, nullptr, false));
  const auto &ll = *step.GetWarpalyzerData(0);
  ASSERT_EQ(ll.size(), 2u);
  // Sides 0 and 2 run along x, so the point is the mean of the two x values: (300 + 400) / 2 =
  // 350.
  EXPECT_FLOAT_EQ(ll[0].position, 350.0f);  // x of (300, 0) and (400, 410.5)
  EXPECT_EQ(ll[0].signal, 120);
  EXPECT_FLOAT_EQ(ll[1].position, 175.05f);  // x of (150, 0) and (200.1, 410.5)
  EXPECT_EQ(ll[1].signal, -3);
  const auto &ss = *step.GetWarpalyzerData(1);
  ASSERT_EQ(ss.size(), 1u);
  // Sides 1 and 3 run along y, so here the y values count: (50 + 200) / 2 = 125.
  EXPECT_FLOAT_EQ(ss[0].position, 125.0f);  // y of (610, 50) and (-10.5, 200)
}

TEST_F(SignalLevelSSLLTest, WhatCannotBeJudged) {
  // A scan line naming a component this frame does not have.
  HoldLines({{2, 18, 100}}, 100, {}, 90);
  // Both side values are good here, so the error comes only from detector 18, one past the last.
  // The next record tries the other end with emitter -1.
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 2);
  HoldLines({{-1, 3, 100}}, 100, {}, 90);
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  // No measurement.
  HoldLines({}, 100, {}, 90);
  TimedOut();
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 2);
  // No geometry: not run at all.
  step.SetGeometry(nullptr);
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  // The run before ended in state 2. Without a geometry the step goes back to 0 and does not
  // report an error.
  EXPECT_EQ(step.GetState(), 0);
}

// Limits are cut to int towards zero, 12.9 to 12 and -3.5 to -3. LL is read first and its failure
// ends the reading, so SS stays 0 even where its text is good. A number outside the int range is
// refused, not clamped: 3e9 is over 2147483647, and -2147483649 is one below the smallest int.
TEST_F(SignalLevelSSLLTest, SetupLimits) {
  struct Case {
    const char *text;
    bool ok;
    int ll, ss;
  } cases[] = {
      {"SignalLimitLL=12.9\nSignalLimitSS=-3.5\n", true, 12, -3},
      {"SignalLimitSS=5\n", false, 0, 0},
      {"SignalLimitLL=7\n", false, 7, 0},
      {"SignalLimitLL=3e9\nSignalLimitSS=5\n", false, 0, 0},
      {"SignalLimitLL=7\nSignalLimitSS=-2147483649\n", false, 7, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A new step starts with both limits at 0, which shows which of them a failed read left alone.
    SignalLevelSSLL fresh(&wrapper);
    ParseSetup(setup, c.text);
    EXPECT_EQ(fresh.ReadSetup(setup), c.ok);
    EXPECT_EQ(fresh.GetLimitLL(), c.ll);
    EXPECT_EQ(fresh.GetLimitSS(), c.ss);
  }
}

TEST_F(SignalLevelSSLLTest, GroupOfEachState) {
  // Neither geometry nor limits are given to this step, so its run does nothing and the group
  // holds only the verdict.
  SignalLevelSSLL unset(&wrapper);
  EXPECT_FALSE(unset.Run(nullptr, nullptr, false));
  Save([&](H5Results &r) { unset.SaveResult(r); });
  EXPECT_EQ(back->Members("_SignalLevelSSLL"), (std::vector<std::string>{"Test Result"}));
  EXPECT_EQ(Text("_SignalLevelSSLL/Test Result"), "NOTRUN");

  HoldLines({}, std::nanf(""), {}, 90);
  step.Run(nullptr, nullptr, false);
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(back->Members("_SignalLevelSSLL"), (std::vector<std::string>{"Test Result"}));
  EXPECT_EQ(Text("_SignalLevelSSLL/Test Result"), "ERROR");

  struct Case {
    float ll, ss;
    // The table rounds halves away from zero: 112.5 is written as 113 and -12.5 as -13. This
    // differs from the series, where signals are cut.
    int llWritten, ssWritten;
    const char *verdict;
  } cases[] = {{112.5f, 80.5f, 113, 81, "PASS"}, {-12.5f, 80, -13, 80, "FAIL"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verdict);
    // SS gets a value but no lines, so it can be judged although there is no series to write for
    // it.
    HoldLines({{2, 10, 120}}, c.ll, {}, c.ss, true);
    step.Run(nullptr, nullptr, false);
    Save([&](H5Results &r) { step.SaveResult(r); });
    EXPECT_EQ(Text("_SignalLevelSSLL/Test Result"), c.verdict);
    // No SS lines: no SS series.
    EXPECT_EQ(back->Members("_SignalLevelSSLL"),
              (std::vector<std::string>{"Corners", "Table", "Test Result", "WarpalyzerLL"}));
    const CompoundTable table = Table("_SignalLevelSSLL/Table");
    // Ten bytes of name, two of padding and two 4-byte integers make 20.
    EXPECT_EQ(table.rowSize, 20u);
    EXPECT_EQ(table.layout, "Name@0:s10, Value@12:i4, Limit@16:i4");
    // SS is the first row and LL the second, the reverse of the index order in GetSignalData.
    EXPECT_EQ(table.Text(0, "Name", 10), "SS");
    EXPECT_EQ(table.Int(0, "Value"), c.ssWritten);
    EXPECT_EQ(table.Int(0, "Limit"), 80);
    EXPECT_EQ(table.Text(1, "Name", 10), "LL");
    EXPECT_EQ(table.Int(1, "Value"), c.llWritten);
    EXPECT_EQ(table.Int(1, "Limit"), 100);
  }
  const CompoundTable corners = Table("_SignalLevelSSLL/Corners");
  EXPECT_EQ(corners.rowSize, 20u);
  EXPECT_EQ(corners.layout, "Name@0:s10, Min@12:f4, Mean@16:f4");
  const char *names[] = {"BL", "BR", "TR", "TL"};
  // The rows go round the frame from the bottom left, in the order corner_30, corner_01,
  // corner_12, corner_23.
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(corners.Text(k, "Name", 10), names[k]);
  EXPECT_EQ(corners.Float(0, "Min"), 1.0f);
  EXPECT_EQ(corners.Float(0, "Mean"), 2.0f);
  EXPECT_EQ(corners.Float(1, "Min"), 3.0f);
  EXPECT_EQ(corners.Float(1, "Mean"), 4.0f);
  EXPECT_EQ(corners.Float(2, "Min"), 5.0f);
  EXPECT_EQ(corners.Float(2, "Mean"), 6.0f);
  EXPECT_EQ(corners.Float(3, "Min"), 7.0f);
  EXPECT_EQ(corners.Float(3, "Mean"), 8.0f);
  std::string value;
  ASSERT_TRUE(back->Attribute("_SignalLevelSSLL/Corners", "Maximum phi (degrees)", &value));
  EXPECT_EQ(value, "60");
  ASSERT_TRUE(back->Attribute("_SignalLevelSSLL/Corners", "Scanline length (mm)", &value));
  EXPECT_EQ(value, "150<= sl <=250");
  const CompoundTable series = Table("_SignalLevelSSLL/WarpalyzerLL");
  EXPECT_EQ(series.rowSize, 8u);
  EXPECT_EQ(series.layout, "x@0:f4, adc@4:i4");
  EXPECT_EQ(series.Float(0, "x"), 350.0f);
  EXPECT_EQ(series.Int(0, "adc"), 120);
}

}  // namespace
