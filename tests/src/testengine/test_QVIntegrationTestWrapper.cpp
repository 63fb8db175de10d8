// The integration-test wrapper on a scripted tester and the virtual clock:
// what each kind of run leaves in the state word, the error text and the
// progress reports, and the faults of the live-wrapper pointer, the order of
// release and reset, and long paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/event.h>

#include "platform/clock.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "tests/src/testengine/fake_tester.h"
#include "tests/src/testengine/testengine_support.h"
#include "tests/support/sim_bed.h"

namespace {

::testing::Environment *const wx_env = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

wxDEFINE_EVENT(EVT_TEST_PROGRESS_COPY, wxCommandEvent);

// Progress reports as the GUI thread would get them: queued copies, drained.
class ProgressLog : public wxEvtHandler {
 public:
  ProgressLog() {
    Bind(EVT_TEST_PROGRESS_COPY, [this](wxCommandEvent &e) { reports.emplace_back(e.GetString().ToStdString(), e.GetInt()); });
  }
  std::vector<std::pair<std::string, int>> Drain() {
    // Each call handles one queued event.
    while (m_pendingEvents && !m_pendingEvents->IsEmpty()) ProcessPendingEvents();
    return reports;
  }
  std::vector<std::pair<std::string, int>> reports;
};

std::vector<std::pair<std::string, int>> Reports(std::vector<int> percents, bool withFinal = true) {
  std::vector<std::pair<std::string, int>> out{{"Measuring", 0}};
  for (int p : percents) out.emplace_back("", p);
  if (withFinal) out.emplace_back("", 100);
  return out;
}

std::vector<int> Steps(int from, int to, int step) {
  std::vector<int> v;
  for (int p = from; p <= to; p += step) v.push_back(p);
  return v;
}

struct WrapperBed : VirtualClockBed {
  FakeTesterPort fake{clock};
};


TEST(QVIntegrationTestWrapper, ScriptedRunsEndInTheirStateTextAndProgress) {
  struct Case {
    const char *name;
    FakeScript script;
    bool result;
    int state;
    const char *text;
    std::vector<std::pair<std::string, int>> progress;
    int creates;
    uint64_t elapsedMs;
  };
  auto script = [](auto fill) {
    FakeScript s;
    fill(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"analysis frames during the first sleep", script([](FakeScript &s) { s.codes = {{50, -10}}; }), true, 1, "",
       Reports({0}), 1, 100},
      {"400 warm-up frames, never done", script([](FakeScript &) {}), false, 3, "Integration test timeout",
       Reports(Steps(0, 98, 2)), 1, 5000},
      {"worker ends early", script([](FakeScript &s) { s.diesAtMs = 250; }), false, 4,
       "Integration test measure error", Reports({0, 2, 4}), 1, 300},
      {"three failed creates", script([](FakeScript &s) { s.failedCreates = 3; }), false, 4,
       "Integration test measure error", Reports({}), 3, 0},
      {"third create succeeds", script([](FakeScript &s) {
         s.failedCreates = 2;
         s.codes = {{150, -10}};
       }),
       true, 1, "", Reports({0, 2}), 3, 200},
      {"done without a record", script([](FakeScript &s) {
         s.codes = {{50, -10}};
         s.noRecord = true;
       }),
       false, 4, "Failed to get result data", Reports({0}), 1, 100},
      {"several pens is a good result", script([](FakeScript &s) {
         s.codes = {{50, -10}};
         s.flags = 2;
       }),
       true, 1, "", Reports({0}), 1, 100},
      {"any other flag is bad data", script([](FakeScript &s) {
         s.codes = {{50, -10}};
         s.flags = 3;
       }),
       false, 2, "Integration test data error", Reports({0}), 1, 100},
      // -10 came before the first poll and the worker ended right after:
      // the measurement is done, not lost.
      {"worker ends after reporting its frames", script([](FakeScript &s) {
         s.codes = {{0, -10}};
         s.diesAtMs = 0;
       }),
       true, 1, "", Reports({}), 1, 0},
      {"warm-up and cone codes leave the measurement waiting", script([](FakeScript &s) {
         s.codes = {{50, -9}, {60, -11}, {70, -12}, {80, -13}, {90, 5}, {95, -8}};
         s.diesAtMs = 150;
       }),
       false, 4, "Integration test measure error", Reports({0, 2}), 1, 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WrapperBed bed;
    bed.fake.script() = c.script;
    QVIntegrationTestWrapper w(bed.fake.port());
    ProgressLog log;
    wxCommandEvent progress(EVT_TEST_PROGRESS_COPY);
    const uint64_t start = bed.clock->now_ms();
    EXPECT_EQ(w.Measure(&log, &progress, false), c.result);
    EXPECT_EQ(w.GetMeasureState(), c.state);
    EXPECT_EQ(w.GetErrorText(), c.text);
    EXPECT_EQ(log.Drain(), c.progress);
    EXPECT_EQ(bed.fake.creates(), c.creates);
    EXPECT_EQ(bed.clock->now_ms() - start, c.elapsedMs);
    EXPECT_FALSE(w.HasTester());
    EXPECT_TRUE(progress.GetString().empty());
  }
}

TEST(QVIntegrationTestWrapper, TimeOutGrowsWithTheWarmUpIn64Bits) {
  EXPECT_EQ(QVIntegrationTestWrapper::MeasureTimeoutMs(400), 5000);
  // A warm-up of 0 never ends in the library; its time-out is the bare 2 s.
  EXPECT_EQ(QVIntegrationTestWrapper::MeasureTimeoutMs(0), 2000);
  EXPECT_EQ(QVIntegrationTestWrapper::MeasureTimeoutMs(-40), 2000);
  EXPECT_EQ(QVIntegrationTestWrapper::MeasureTimeoutMs(3), 2022);
  EXPECT_EQ(QVIntegrationTestWrapper::MeasureTimeoutMs(INT32_MAX), 16106127360LL + 2000 - 8);
}

TEST(QVIntegrationTestWrapper, KeptTesterRunsUntilClose) {
  WrapperBed bed;
  bed.fake.script().codes = {{50, -10}};
  QVIntegrationTestWrapper w(bed.fake.port());
  ASSERT_TRUE(w.Measure(nullptr, nullptr, true));
  EXPECT_TRUE(w.HasTester());
  EXPECT_TRUE(w.IsTesterKept());
  EXPECT_EQ(bed.fake.frees(), 0);
  w.Close();
  EXPECT_FALSE(w.HasTester());
  EXPECT_FALSE(w.IsTesterKept());
  EXPECT_EQ(bed.fake.frees(), 1);
  // The result stays for the steps.
  EXPECT_NE(w.GetSignalQuality().GetRecord(), nullptr);
  EXPECT_EQ(w.GetMeasureState(), 1);
}

// The worker of a kept tester reports once more while it is freed by the next
// Measure; that code belongs to the old run, not to the new one, which times out.
TEST(QVIntegrationTestWrapper, OldWorkersLastCodeDoesNotFinishTheNextRun) {
  WrapperBed bed;
  bed.fake.script().codes = {{50, -10}};
  QVIntegrationTestWrapper w(bed.fake.port());
  PreloadGeometry(w);
  IntegrationTestParameters p = w.GetParameters();
  p.warmupFrames = 0;
  ASSERT_TRUE(w.Setup(p, wxEmptyString));
  ASSERT_TRUE(w.Measure(nullptr, nullptr, true));
  bed.fake.script().codes.clear();
  bed.fake.script().onFree = {-10, -12};
  EXPECT_FALSE(w.Measure(nullptr, nullptr, false));
  EXPECT_EQ(w.GetMeasureState(), 3);
  EXPECT_EQ(w.GetTesterState(), 0);
  EXPECT_EQ(w.GetErrorText(), "Integration test timeout");
}

TEST(QVIntegrationTestWrapper, CallbackReachesTheNewestWrapperUntilItGoes) {
  WrapperBed bed;
  bed.fake.script().codes = {{50, -10}};
  auto older = std::make_unique<QVIntegrationTestWrapper>(bed.fake.port());
  QVIntegrationTestWrapper newer(bed.fake.port());
  older.reset();  // must not take the pointer from the newer one
  EXPECT_TRUE(newer.Measure(nullptr, nullptr, false));

  TesterErrorCallback(-9);
  EXPECT_EQ(newer.GetTesterState(), 7);
  TesterErrorCallback(-11);
  EXPECT_EQ(newer.GetTesterState(), 2);
  TesterErrorCallback(-13);
  EXPECT_EQ(newer.GetTesterState(), 3);
  TesterErrorCallback(-12);
  EXPECT_EQ(newer.GetTesterState(), 4);
  for (int code : {0, -1, -8, -14, 10}) TesterErrorCallback(code);
  EXPECT_EQ(newer.GetTesterState(), 4);
  EXPECT_EQ(newer.GetMeasureState(), 1);
  newer.Reset();
  EXPECT_EQ(newer.GetTesterState(), 0);
  EXPECT_EQ(newer.GetSignalQuality().GetRecord(), nullptr);
  EXPECT_EQ(newer.GetMeasureState(), 1);
}

// A wrapper made and gone while an older one lives (a step's own wrapper
// beside the program's) leaves the older one's measurements reaching it.
TEST(QVIntegrationTestWrapper, AWrapperThatCameAndWentLeavesTheOlderOneMeasuring) {
  WrapperBed bed;
  bed.fake.script().codes = {{50, -10}};
  QVIntegrationTestWrapper older(bed.fake.port());
  std::make_unique<QVIntegrationTestWrapper>(bed.fake.port()).reset();
  EXPECT_TRUE(older.Measure(nullptr, nullptr, false));
  EXPECT_EQ(older.GetMeasureState(), 1);
}

struct NoListener : ConeWarpListener {
  void OnStarted() override {}
  void OnWarmedUp() override {}
  void OnUpdate(int32_t, int32_t, int32_t) override {}
};

// Both stages of a kept tester take its events back: a wrapper made after
// the measurement (a step's own, still there or come and gone) takes neither
// the analysis frames of the next measurement nor the cone-warp codes.
TEST(QVIntegrationTestWrapper, EachStageTakesItsTestersEventsBackFromAWrapperMadeLater) {
  struct Case {
    const char *name;
    bool coneWarp;     // the stage run after the newer wrapper came
    bool newerStays;   // the newer wrapper still lives during it
  };
  const Case cases[] = {
      {"measure, newer still there", false, true},
      {"measure, newer gone", false, false},
      {"cone warp, newer still there", true, true},
      {"cone warp, newer gone", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConeBed bed;
    auto newer = std::make_unique<QVIntegrationTestWrapper>(bed.fake.port());
    if (!c.newerStays) newer.reset();
    if (c.coneWarp) {
      bed.fake.script().coneStartCodes = {{1000, -11}};
      bed.fake.script().coneDetectCodes = {{300, -12}};
      bed.fake.script().coneRecord = ConeRecord(50, 30, -20, 20, 0.4f, -20, 20, 0.5f);
      NoListener listener;
      EXPECT_TRUE(bed.wrapper.MeasureConeWarp(50, 30, &listener)) << bed.wrapper.GetErrorText();
      EXPECT_EQ(bed.wrapper.GetConeWarpCode(), 1);
      EXPECT_EQ(bed.wrapper.GetTesterState(), 4);
    } else {
      EXPECT_TRUE(bed.wrapper.Measure(nullptr, nullptr, true)) << bed.wrapper.GetErrorText();
    }
    if (newer) {
      EXPECT_EQ(newer->GetTesterState(), 0);
      EXPECT_EQ(newer->GetMeasureState(), 0);
    }
  }
}

// A tester's worker reports while wrappers are made and destroyed on another
// thread: no report lands in a wrapper being destroyed. A fault here is a
// race that ThreadSanitizer reports (scripts/tsan_threaded.sh).
TEST(QVIntegrationTestWrapper, ReportsNeverReachAWrapperBeingDestroyed) {
  WrapperBed bed;
  std::atomic<bool> stop{false};
  std::thread worker([&stop] {
    while (!stop) TesterErrorCallback(QVSIGPROC_TESTER_EVENT_WARM_UP_DONE);
  });
  for (int i = 0; i < 50; i++) {
    auto w = std::make_unique<QVIntegrationTestWrapper>(bed.fake.port());
    // Destroyed only once the worker's reports reach it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w->GetTesterState() != 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(w->GetTesterState(), 7);
    w.reset();
  }
  stop = true;
  worker.join();
}

TEST(QVIntegrationTestWrapper, PathsGoToTheTesterAsUtf8AndTooLongASourceIsAnError) {
  WrapperBed bed;
  bed.fake.script().codes = {{50, -10}};
  QVIntegrationTestWrapper w(bed.fake.port());
  PreloadGeometry(w);
  IntegrationTestParameters p = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
  p.warmupFrames = 12;
  p.analyzeFrames = 34;
  p.sdiffPercentile = 0.5f;
  w.Setup(p, wxString::FromUTF8("/tmp/r\xc3\xa9sultat.qvd"));
  w.SetInputFilePath(wxString::FromUTF8("/data/\xc3\xbcnit.qvd"));
  ASSERT_TRUE(w.Measure(nullptr, nullptr, false));
  ASSERT_EQ(bed.fake.created().size(), 1u);
  const FakeTesterPort::Created &c = bed.fake.created()[0];
  EXPECT_EQ(c.source, "/data/\xc3\xbcnit.qvd");
  EXPECT_EQ(c.recording, "/tmp/r\xc3\xa9sultat.qvd");
  EXPECT_EQ(c.warmup, 12);
  EXPECT_EQ(c.analyze, 34);
  EXPECT_FLOAT_EQ(c.config.sdiff_percentile, 0.5f);
  // A fifth of the held display's 60 mm height.
  EXPECT_FLOAT_EQ(c.config.diagonal_corner_radius_mm, 12.0f);

  // The tester keeps 255 bytes of a source path: a longer one would be another file.
  w.SetInputFilePath(wxString('a', 255));
  EXPECT_TRUE(w.Measure(nullptr, nullptr, false));
  w.SetInputFilePath(wxString::FromUTF8("/") + wxString(wxUniChar(0xE9), 128));  // 257 bytes
  EXPECT_FALSE(w.Measure(nullptr, nullptr, false));
  EXPECT_EQ(w.GetMeasureState(), 4);
  EXPECT_EQ(w.GetErrorText(), "Integration test measure error");
  EXPECT_EQ(bed.fake.creates(), 2);

  w.SetInputFilePath(wxEmptyString);
  w.Setup(p, wxEmptyString);
  EXPECT_TRUE(w.Measure(nullptr, nullptr, false));
  EXPECT_EQ(bed.fake.created().back().source, "(live)");
  EXPECT_EQ(bed.fake.created().back().recording, "(none)");
}

TEST(QVIntegrationTestWrapper, ProgressNeedsAnEventAndGoesOutAsCopies) {
  ProgressLog log;
  PostTestStatus(&log, nullptr, "x", 5);
  EXPECT_TRUE(log.Drain().empty());
  wxCommandEvent e(EVT_TEST_PROGRESS_COPY);
  PostTestStatus(nullptr, &e, "y", 6);
  EXPECT_TRUE(e.GetString().empty());
  PostTestStatus(&log, &e, "z", 7);
  EXPECT_TRUE(e.GetString().empty());
  EXPECT_EQ(e.GetInt(), 7);
  EXPECT_EQ(log.Drain(), (std::vector<std::pair<std::string, int>>{{"z", 7}}));
}

}  // namespace
