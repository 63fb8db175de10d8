// The twist analyzer's verdicts, its simulated cycle and its result-file
// group, on a wrapper that measures hand-made records.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/src/testengine/step_fixture.h"
#include "tests/src/testengine/signal_quality_record.h"
#include "touchtool/TwistAnalyzer.h"

using namespace step_test;

namespace {

// Registered during static initialisation, so gtest runs its set-up before the first test. Gtest
// also takes ownership, so nothing here may delete the pointer.
const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// NaN compares unequal even to itself, so it has to be detected with std::isnan. Zero could not
// mark an absent family, because the limit 0 rows use it as a real measure.
constexpr float kNoFamily = std::numeric_limits<float>::quiet_NaN();

const char *Name(TwistState state) {
  switch (state) {
    case TwistState::NotRun: return "NotRun";
    case TwistState::Pass: return "Pass";
    case TwistState::Error: return "Error";
    case TwistState::TwistedBrtl: return "TwistedBrtl";
    case TwistState::TwistedBltr: return "TwistedBltr";
  }
  return "?";
}

class TwistAnalyzerTest : public StepTest {
 protected:
  // A finished measurement whose diagonal families have these means; NaN:
  // the family is absent from the record.
  void HoldDiagonals(float bltr, float brtl) {
    // The lambda copies both floats, so it does not depend on this call's arguments staying alive.
    // A NaN leaves that family as the record had it.
    Measured([=](qvsignalquality_data_t &r) {
      if (!std::isnan(bltr)) r.diagonal_02 = sq_record::Family(4, bltr, bltr);
      if (!std::isnan(brtl)) r.diagonal_13 = sq_record::Family(4, brtl, brtl);
    });
    // A fatal assertion in a helper returns from the helper only. The failure is recorded, but the
    // calling test goes on.
    ASSERT_EQ(wrapper.GetMeasureState(), 1);
  }
  TwistAnalyzer analyzer{&wrapper};
};

// Each row judges a measurement the wrapper already holds. The comparison is strict and keeps the
// fraction: 20 against limit 20 passes, while 19.9, which rounding would turn into 20, is below.
// With 5 and 1 both are too low, and BLTR is the one reported although BRTL is lower.
TEST_F(TwistAnalyzerTest, JudgesTheDiagonalsAgainstTheLimit) {
  struct Case {
    const char *what;
    int limit;
    float bltr, brtl;
    bool done;  // the wrapper holds a finished measurement
    // The two differ in every row, so a Run that left the state untouched would fail the case.
    TwistState before, after;
    // Run's return value tells whether a judgement was reached, not whether the glass passed: the
    // twisted rows expect true, and only the row without a measurement expects false.
    bool verdict;
  } cases[] = {
      {"both above", 20, 500, 480, true, TwistState::NotRun, TwistState::Pass, true},
      {"equal to the limit passes", 20, 20, 20, true, TwistState::TwistedBltr, TwistState::Pass, true},
      {"BLTR below", 20, 19.9f, 500, true, TwistState::Pass, TwistState::TwistedBltr, true},
      {"BRTL below", 20, 500, 19.9f, true, TwistState::Pass, TwistState::TwistedBrtl, true},
      {"both below: BLTR first", 20, 5, 1, true, TwistState::Pass, TwistState::TwistedBltr, true},
      {"no BLTR is never below", 20, kNoFamily, 500, true, TwistState::TwistedBltr, TwistState::Pass, true},
      {"no BLTR, BRTL below", 20, kNoFamily, 3, true, TwistState::Pass, TwistState::TwistedBrtl, true},
      {"neither family", 20, kNoFamily, kNoFamily, true, TwistState::Error, TwistState::Pass, true},
      {"limit 0: zero passes", 0, 0, 0, true, TwistState::TwistedBrtl, TwistState::Pass, true},
      {"limit 0: a negative measure is below", 0, -0.5f, 0, true, TwistState::Pass, TwistState::TwistedBltr, true},
      {"no finished measurement", 20, 500, 500, false, TwistState::Pass, TwistState::Error, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.done) {
      HoldDiagonals(c.bltr, c.brtl);
    } else {
      TimedOut();
      // The rows share one wrapper. If the previous row's finished measurement were still held,
      // this row would not test its absence.
      ASSERT_NE(wrapper.GetMeasureState(), 1);
    }
    analyzer.SetLimit(c.limit);
    analyzer.state = c.before;
    EXPECT_EQ(analyzer.Run(nullptr, nullptr, false), c.verdict);
    EXPECT_STREQ(Name(analyzer.state), Name(c.after));
  }
}

TEST_F(TwistAnalyzerTest, ASetupThatFailsIsAnError) {
  // No geometry held and no bridge to fetch one from.
  analyzer.state = TwistState::Pass;
  // True asks for a new measurement, which cannot be set up here. The earlier Pass must not
  // survive the failure.
  EXPECT_FALSE(analyzer.Run(nullptr, nullptr, true));
  EXPECT_STREQ(Name(analyzer.state), "Error");
}

TEST_F(TwistAnalyzerTest, MeasuresWithTheIntegrationTestSetAndNoRecording) {
  // With a geometry held, Run gets past the set-up that fails in the test above.
  PreloadGeometry(wrapper);
  fake.script().makeRecord = [] {
    SignalQualityDataPtr r = sq_record::Record();
    // BLTR at 10 lies under the limit of 20 and BRTL at 300 above it, hence TwistedBltr below.
    r->diagonal_02 = sq_record::Family(4, 10, 10);
    r->diagonal_13 = sq_record::Family(4, 300, 300);
    return r;
  };
  fake.script().codes = {{50, -10}};
  analyzer.SetLimit(20);
  EXPECT_TRUE(analyzer.Run(nullptr, nullptr, true));
  EXPECT_STREQ(Name(analyzer.state), "TwistedBltr");
  // Fatal, because the next line indexes the first entry.
  ASSERT_EQ(fake.created().size(), 1u);
  EXPECT_EQ(fake.created()[0].recording, "(none)");
  const IntegrationTestParameters used = wrapper.GetParameters();
  EXPECT_EQ(used.sectionName, wxString("_IntegrationTest"));
  EXPECT_FLOAT_EQ(used.neighbourMeritLimit, 0.6f);
}

TEST_F(TwistAnalyzerTest, SimulationCyclesThroughTheVerdicts) {
  analyzer.EnableSimulation();
  EXPECT_TRUE(analyzer.IsSimulating());
  // Simulation starts on the last verdict of the cycle, so the first Run moves on to Pass.
  EXPECT_STREQ(Name(analyzer.state), "TwistedBrtl");
  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    // The flag alternates between true and false to show that the cycle ignores it.
    EXPECT_TRUE(analyzer.Run(nullptr, nullptr, i % 2 == 0));
    seen.push_back(Name(analyzer.state));
  }
  // Five runs go once round the three verdicts and two steps into the next round, which proves the
  // wrap from TwistedBrtl to Pass.
  EXPECT_EQ(seen, (std::vector<std::string>{"Pass", "TwistedBltr", "TwistedBrtl", "Pass", "TwistedBltr"}));
  // Simulating never measures.
  EXPECT_EQ(fake.creates(), 0);
  // These two states lie outside the cycle: Run returns false and stays there.
  for (TwistState stuck : {TwistState::NotRun, TwistState::Error}) {
    analyzer.state = stuck;
    EXPECT_FALSE(analyzer.Run(nullptr, nullptr, true));
    EXPECT_EQ(analyzer.state, stuck);
  }
}

TEST_F(TwistAnalyzerTest, NotRunWritesOnlyItsResult) {
  Save([&](H5Results &results) { analyzer.WriteResult(results); });
  EXPECT_EQ(back->Members("/_TwistAnalyzer"), std::vector<std::string>{"Test Result"});
  EXPECT_EQ(Text("/_TwistAnalyzer/Test Result"), "NOTRUN");
}

TEST_F(TwistAnalyzerTest, TheTableHoldsBothMeasuresAndTheLimit) {
  struct Case {
    const char *what;
    bool done;
    float bltr, brtl;
    TwistState state;
    // The table stores whole numbers: 25.9 becomes 25, and -3.7 becomes -3 where rounding down
    // would give -4. A missing family is written as 0, and so is 3e9, which exceeds the int32_t
    // maximum of 2147483647.
    int32_t bltrValue, brtlValue;
    // Error and both twisted states are all written as FAIL, so the text alone does not tell them
    // apart.
    const char *result;
  } cases[] = {
      {"an error without a measurement", false, 0, 0, TwistState::Error, 0, 0, "FAIL"},
      {"pass, truncated toward zero", true, 25.9f, -3.7f, TwistState::Pass, 25, -3, "PASS"},
      {"twisted", true, 12.5f, 400, TwistState::TwistedBltr, 12, 400, "FAIL"},
      {"twisted the other way", true, 400, 12.5f, TwistState::TwistedBrtl, 400, 12, "FAIL"},
      {"a family missing and a measure too large", true, kNoFamily, 3e9f, TwistState::Pass, 0, 0, "PASS"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.done)
      HoldDiagonals(c.bltr, c.brtl);
    else
      TimedOut();
    analyzer.SetLimit(20);
    // WriteResult reports this stored state without judging again: the second row is written as
    // PASS although its BRTL of -3.7 is below the limit.
    analyzer.state = c.state;
    Save([&](H5Results &results) { analyzer.WriteResult(results); });
    EXPECT_EQ(back->Members("/_TwistAnalyzer"), (std::vector<std::string>{"Table", "Test Result"}));
    EXPECT_EQ(Text("/_TwistAnalyzer/Test Result"), c.result);
    const CompoundTable table = Table("/_TwistAnalyzer/Table");
    EXPECT_EQ(table.rowSize, 20u);
    // The name ends at byte 10 and Value starts at 12, a multiple of its four bytes. Limit then
    // ends at 20, the row size.
    EXPECT_EQ(table.layout, "Name@0:s10, Value@12:i4, Limit@16:i4");
    ASSERT_EQ(table.rows, 2u);
    EXPECT_EQ(table.Text(0, "Name", 10), "BLTR");
    EXPECT_EQ(table.Text(1, "Name", 10), "BRTL");
    EXPECT_EQ(table.Int(0, "Value"), c.bltrValue);
    EXPECT_EQ(table.Int(1, "Value"), c.brtlValue);
    EXPECT_EQ(table.Int(0, "Limit"), 20);
    EXPECT_EQ(table.Int(1, "Limit"), 20);
  }
}

TEST_F(TwistAnalyzerTest, AFailedTableLeavesOutTheResultAndThrowsNothing) {
  HoldDiagonals(500, 500);
  // With a finished measurement and a Pass, the name clash is what keeps the result out.
  analyzer.state = TwistState::Pass;
  Save([&](H5Results &results) {
    // A table already there: the library refuses the second.
    ASSERT_TRUE(results.CreateGroup("_TwistAnalyzer"));
    ASSERT_TRUE(results.WriteString("_TwistAnalyzer/Table", "taken"));
    EXPECT_NO_THROW(analyzer.WriteResult(results));
  });
  // The result is missing altogether, so a file whose table failed does not show a PASS without
  // its measures.
  EXPECT_EQ(back->Members("/_TwistAnalyzer"), std::vector<std::string>{"Table"});
  // And with no file open at all.
  H5Results closed(wxString::FromUTF8(dir.path("never.h5").c_str()));
  EXPECT_NO_THROW(analyzer.WriteResult(closed));
}

}  // namespace
