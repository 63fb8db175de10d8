/*
 * Checks the noise judgement of DetectorNoiseTest on measurements built by hand. Each detector is
 * one matrix column: the median of its non-zero deviations is held against one limit, and a
 * low-ranked value of its positive inter-frame deviations against another. A test sets the limits
 * from setup text, holds a record, calls Run and reads the state and the entries per channel. Runs
 * append their entries until Reset, so tests that judge several records with one step reset it in
 * between. The last test reads the saved result group back.
 */
#include "testengine/DetectorNoiseTest.h"

#include <cmath>
#include <vector>

#include "step_fixture.h"

using namespace step_test;

namespace {

const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

using Columns = std::vector<std::vector<float>>;

// Fills a matrix of the record's size: column d from columns[d], padded
// with zeros.
void Fill(qvsignalquality_signal_matrix_t *m, const Columns &columns) {
  // Values lie emitter by emitter, so detector d of emitter e is at e * nbr_detectors + d: with 2
  // detectors, emitter 1 of detector 0 is at index 2. Columns may be shorter than the matrix or
  // absent.
  for (int d = 0; d < m->nbr_detectors; ++d)
    for (int e = 0; e < m->nbr_emitters; ++e) {
      const bool given = d < static_cast<int>(columns.size()) && e < static_cast<int>(columns[d].size());
      m->values[e * m->nbr_detectors + d] = given ? columns[d][e] : 0.0f;
    }
}

// Gives n values that step down by one to from: Positives(10, 5) is 14 to 5. In descending order
// the smallest comes last, so code that took values without sorting them would pick wrong ones.
std::vector<float> Positives(int n, float from = 1.0f) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(from + static_cast<float>(n - 1 - i));  // descending
  return v;
}

// Holds one step with a small geometry already set. The geometry is declared before the step and
// is therefore destroyed after it.
class DetectorNoiseTestTest : public StepTest {
 protected:
  void SetUp() override {
    StepTest::SetUp();
    ASSERT_TRUE(LoadGeometry(geometry, "small_four_sided.geometry"));
    step.SetGeometry(&geometry);
  }
  // A done measurement of `rows` emitters whose deviation and inter-frame
  // matrices have these columns (both tables as many as the deviation has).
  void HoldColumns(int rows, const Columns &deviation, const Columns &interframe) {
    // The number of columns comes from the deviation, and the inter-frame table is made equally
    // wide; columns it lacks are filled with zeros.
    SignalQualityDataPtr record = sq_record::Record();
    const int columns = static_cast<int>(deviation.size());
    record->nbr_emitters = rows;
    record->nbr_detectors = columns;
    for (qvsignalquality_signal_matrix_t **m :
         {&record->mean_matrix, &record->stddev_matrix, &record->interframe_matrix}) {
      // The record's matrices are replaced because their size has to match the new counts. The
      // loop goes through the addresses of the pointers so that the record itself gets the new
      // matrices.
      qvsignalquality_signal_matrix_free(*m);
      *m = qvsignalquality_signal_matrix_create(rows, columns);
    }
    Fill(record->stddev_matrix, deviation);
    Fill(record->interframe_matrix, interframe);
    Hold(std::move(record));
  }
  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  void Limits(const std::string &text) {
    ParseSetup(setup, text);
    ASSERT_TRUE(step.ReadSetup(setup));
  }

  SystemGeometry geometry;
  ConfigFile setup;
  DetectorNoiseTest step{&wrapper};
};

// The gathered values are sorted and the one at index n / 2 is taken: 3, 5, 4, 6 become 3, 4, 5,
// 6, and index 2 gives 5. A channel passes when its median is below the limit, which is why a
// median of 0 fails a limit of 0 and a NaN, for which every such comparison is false, fails too.
TEST_F(DetectorNoiseTestTest, MedianOfTheNonZeroDeviations) {
  struct Case {
    const char *what;
    std::vector<float> column;
    int limit;
    float median;
    bool passed;
  } cases[] = {
      {"zeros are not gathered", {3, 0, 5, 4, 6}, 6, 5.0f, true},
      {"even count: the upper middle value", {1, 2, 3, 4}, 6, 3.0f, true},
      {"all zero, limit 0", {0, 0, 0}, 0, 0.0f, false},
      {"all zero, limit 1", {0, 0, 0}, 1, 0.0f, true},
      {"equal to the limit fails", {7, 7, 7}, 7, 7.0f, false},
      // NaN sorts after every number: the middle of 3, 4, NaN is 4...
      {"one NaN", {kNaN, 3, 4}, 6, 4.0f, true},
      // ... and a column of mostly NaN has a NaN median, which fails.
      {"NaN median", {kNaN, kNaN, 4}, 6, kNaN, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Limits("DetectorNoiseAdcCounts=" + std::to_string(c.limit) + "\nDetectorNoiseNthLimit=2000\n");
    step.Reset();
    // Columns shorter than five rows are padded with zeros, which do not change the median because
    // zeros are not gathered.
    HoldColumns(5, {c.column}, {{1}});
    EXPECT_TRUE(step.Run(nullptr, nullptr, false));
    // State 1 stands for a judged run without failed channels, 3 for one with a failed channel. A
    // run that could not be judged gives 2, as ErrorsAndEmptyTables shows.
    EXPECT_EQ(step.GetState(), c.passed ? 1 : 3);
    EXPECT_EQ(step.IsChannelPassed(0), c.passed);
    int noise = -1, limit = -1;
    step.GetChannelEntry(0, noise, limit);
    EXPECT_EQ(limit, c.limit);
    // Converting NaN to int is undefined, so the reported level is not compared in that case.
    if (!std::isnan(c.median)) {
      EXPECT_EQ(noise, static_cast<int>(c.median));
    }
    EXPECT_EQ(step.IsPassed(), c.passed);  // the inter-frame value 1 passes
  }
}

// The rank grows by one with every ten further values: 10 values give the smallest, 11 the second
// smallest, 21 the third, which fits an index of (n - 1) / 10 from the low end. Without a positive
// value the result is 1000, far above the limit set here.
TEST_F(DetectorNoiseTestTest, NthValueOfThePositiveInterFrameDeviations) {
  struct Case {
    const char *what;
    std::vector<float> column;
    float nth;
  } cases[] = {
      {"10 values: the smallest", Positives(10, 5), 5},
      {"11 values: the second smallest", Positives(11, 5), 6},
      {"21 values: the third smallest", Positives(21, 5), 7},
      {"zero, negative and NaN are not counted", {0, -3, kNaN, 9, 8}, 8},
      {"none: 1000", {0, -1}, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Limits("DetectorNoiseAdcCounts=10\nDetectorNoiseNthLimit=7.8\n");
    step.Reset();
    // The deviation of 1 is below its limit of 10, so the verdict of the whole step hangs on the
    // inter-frame value.
    HoldColumns(21, {{1}}, {c.column});
    EXPECT_TRUE(step.Run(nullptr, nullptr, false));
    int noise = -1, limit = -1;
    step.GetNthChannelEntry(0, noise, limit);
    EXPECT_EQ(noise, static_cast<int>(c.nth));
    EXPECT_EQ(limit, 7);  // 7.8 truncated
    // The comparison uses the unrounded 7.8: a value of 7 passes although the entry reports both
    // noise and limit as 7, and 8 fails.
    EXPECT_EQ(step.IsNthChannelPassed(0), c.nth < 7.8f);
    EXPECT_EQ(step.IsPassed(), c.nth < 7.8f);
  }
}

TEST_F(DetectorNoiseTestTest, EachDetectorReadsItsOwnColumn) {
  SystemGeometry large;
  ASSERT_TRUE(LoadGeometry(large, "sides_48_36_48_36.geometry"));
  step.SetGeometry(&large);
  Limits("DetectorNoiseAdcCounts=100\n");
  // Column d of 96 x 128 holds d + 1 at every row but one (0 there).
  std::vector<std::vector<float>> columns(128);
  for (int d = 0; d < 128; ++d) {
    columns[d].assign(96, static_cast<float>(d + 1));
    // The zero sits in another row from one column to the next. With the matrix not being square,
    // mixing up rows and columns would change the medians.
    columns[d][d % 96] = 0;
  }
  HoldColumns(96, columns, columns);
  EXPECT_TRUE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 3);  // detectors 99 and up reach the limit
  for (unsigned d : {0u, 5u, 98u, 99u, 127u}) {
    int noise = 0, limit = 0;
    step.GetChannelEntry(d, noise, limit);
    EXPECT_EQ(noise, static_cast<int>(d + 1)) << d;
    EXPECT_EQ(step.IsChannelPassed(d), d + 1 < 100) << d;
  }
  // Detector d has the median d + 1, so 98 passes with 99 and 99 fails with 100. Detectors 99 to
  // 127 make 29 failures.
  EXPECT_EQ(step.CountFailedChannels(), 29);
  EXPECT_EQ(step.CountFailedNthChannels(), 0);  // the Nth limit is 1000 without its key
}

TEST_F(DetectorNoiseTestTest, ErrorsAndEmptyTables) {
  Limits("DetectorNoiseAdcCounts=10\n");
  // Both tables without columns: judged, yet not passed.
  HoldColumns(12, {}, {});
  EXPECT_TRUE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 1);
  EXPECT_FALSE(step.IsPassed());
  // -1 means that there are no entries to count, as opposed to 0 for entries that passed.
  EXPECT_EQ(step.CountFailedChannels(), -1);

  // A matrix with more detector columns than the geometry has (a recording
  // of another frame) cannot be judged on it.
  step.Reset();
  HoldColumns(2, Columns(13, {1, 1}), Columns(13, {1, 1}));
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 2);
  EXPECT_EQ(step.CountFailedChannels(), -1);

  // No geometry, or no done measurement.
  HoldColumns(2, {{1, 1}}, {{1, 1}});
  step.SetGeometry(nullptr);
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  step.SetGeometry(&geometry);
  TimedOut();
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 2);

  // Past the end of a table.
  int noise = 5, limit = 5;
  step.GetChannelEntry(99, noise, limit);
  EXPECT_EQ(noise, 0);
  EXPECT_EQ(limit, 0);
  EXPECT_FALSE(step.IsChannelPassed(99));
  EXPECT_FALSE(step.IsNthChannelPassed(99));
}

TEST_F(DetectorNoiseTestTest, RunsAppendUntilReset) {
  Limits("DetectorNoiseAdcCounts=10\nDetectorNoiseNthLimit=50\n");
  // Two detectors per run: entries 0 and 1 belong to the first run, 2 and 3 to the second. The
  // level 12.9 is reported as 12.
  HoldColumns(3, {{12.9f, 12.9f, 12.9f}, {1, 1, 1}}, {{2}, {3}});
  EXPECT_TRUE(step.Run(nullptr, nullptr, false));
  EXPECT_TRUE(step.Run(nullptr, nullptr, false));
  int noise = 0, limit = 0;
  step.GetChannelEntry(2, noise, limit);  // detector 0 of the second run
  EXPECT_EQ(noise, 12);
  EXPECT_EQ(limit, 10);
  EXPECT_EQ(step.CountFailedChannels(), 2);  // detector 0 of each run
  step.Reset();
  EXPECT_EQ(step.CountFailedChannels(), -1);
}

TEST_F(DetectorNoiseTestTest, ReadSetup) {
  struct Case {
    const char *text;
    bool ok;
    int counts;
    float nth;
  } cases[] = {
      {"DetectorNoiseAdcCounts=12\nDetectorNoiseNthLimit=7.5\n", true, 12, 7.5f},
      {"DetectorNoiseAdcCounts=12\n", true, 12, 1000},
      {"DetectorNoiseAdcCounts=12\nDetectorNoiseNthLimit=x\n", true, 12, 1000},
      {"DetectorNoiseAdcCounts=1.5\nDetectorNoiseNthLimit=7.5\n", false, 0, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A new step for each case, so that no limit read earlier hides a default.
    DetectorNoiseTest fresh(&wrapper);
    ParseSetup(setup, c.text);
    EXPECT_EQ(fresh.ReadSetup(setup), c.ok);
    EXPECT_EQ(fresh.GetAdcCountLimit(), c.counts);
    EXPECT_EQ(fresh.GetNthLimit(), c.nth);
  }
}

TEST_F(DetectorNoiseTestTest, GroupOfEachState) {
  // The group is saved in three states: before a run, after one that could not be judged, and
  // after a judged one. The first two write the result text alone, and the tables appear with the
  // third.
  Limits("DetectorNoiseAdcCounts=10\nDetectorNoiseNthLimit=50\n");
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(back->Members("_DetectorNoise"), (std::vector<std::string>{"Test Result"}));
  EXPECT_EQ(Text("_DetectorNoise/Test Result"), "NOTRUN");

  TimedOut();
  step.Run(nullptr, nullptr, false);
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(back->Members("_DetectorNoise"), (std::vector<std::string>{"Test Result"}));
  EXPECT_EQ(Text("_DetectorNoise/Test Result"), "FAIL");

  HoldColumns(3, {{4, 4, 4}, {11, 11, 11}}, {{2}, {3}});
  step.Reset();
  ASSERT_TRUE(step.Run(nullptr, nullptr, false));
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(Text("_DetectorNoise/Test Result"), "FAIL");
  const CompoundTable noise = Table("_DetectorNoise/Detector Noise Result");
  // The members end at byte 21, as the text takes 5 bytes from offset 16; padding to the alignment
  // of the 4-byte numbers makes 24.
  EXPECT_EQ(noise.rowSize, 24u);
  EXPECT_EQ(noise.rows, 2u);
  EXPECT_EQ(noise.layout, "Detector@0:i4, ED Board@4:i4, Noise Level@8:f4, Test Limit@12:i4, Result@16:s5");
  EXPECT_EQ(noise.Int(1, "Detector"), 1);
  EXPECT_EQ(noise.Int(1, "ED Board"), geometry.GetDetectorBoard(1));
  EXPECT_EQ(noise.Float(1, "Noise Level"), 11.0f);
  EXPECT_EQ(noise.Int(1, "Test Limit"), 10);
  EXPECT_EQ(noise.Text(0, "Result", 5), "PASS");
  EXPECT_EQ(noise.Text(1, "Result", 5), "FAIL");
  const CompoundTable nth = Table("_DetectorNoise/Detector Noise Nth Result");
  // This limit is stored as a float, unlike the integer limit of the other table, since it may
  // have decimals.
  EXPECT_EQ(nth.layout, "Detector@0:i4, ED Board@4:i4, Noise Level@8:f4, Test Limit@12:f4, Result@16:s5");
  EXPECT_EQ(nth.Float(1, "Noise Level"), 3.0f);
  EXPECT_EQ(nth.Float(1, "Test Limit"), 50.0f);
}

}  // namespace
