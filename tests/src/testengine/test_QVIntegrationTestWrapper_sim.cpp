// The integration-test wrapper with the library's tester on the simulated
// bridge: the geometry comes over DLGD (once), the frames follow it, the
// emitter current is read over GELV when the tester is let go, and a
// recording made by a measurement, or written from the same frame picture,
// measures alike.
//
// The tester waits on the process clock for its worker, so this runs on the
// real clock with an unpaced controller and a few frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_frame_picture.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "tests/src/testengine/testengine_support.h"
#include "tests/support/capture_log.h"
#include "tests/support/sim_bed.h"
#include "tests/support/temp_file.h"
#include "tests/src/testengine/wrapper_on_bridge.h"
#include "touchctl/controller/qvprotocol_config.h"

namespace {

::testing::Environment *const wx_env = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// Each scenario key is followed to its place in the result: signal to the emitter levels,
// integration to integrationTime, edac to emitterDac and Ie to the current. The values differ from
// one another, so a mix-up between fields would fail.
TEST_F(WrapperOnBridge, FramesFollowTheServedGeometryAndTheSignalKeys) {
  StartBridge({{"controller.frames.signal", "1000"},
               {"controller.frames.noise", "0"},
               {"controller.frames.integration", "4"},
               {"controller.frames.edac", "7"},
               {"bridge.level.Ie", "55"}});
  // Collects the log so that a failed Setup or Measure prints its reason with the assertion.
  CaptureLog log;
  QVIntegrationTestWrapper w;
  ASSERT_TRUE(w.Setup(FewFrames(), wxEmptyString)) << log.text();
  EXPECT_TRUE(w.GetGeometryText().StartsWith("geometry_version = 4\n\n# Default touch frame"));
  EXPECT_TRUE(w.GetGeometryText().Contains("system_id = 0x0027\n"));
  // A fifth of the 803.52 mm display height.
  EXPECT_NEAR(w.GetAnalysisConfig().diagonal_corner_radius_mm, 160.704f, 1e-3f);

  // The last argument says whether to keep the tester. With false it is let go before Measure
  // returns, which is why the current is already known below.
  ASSERT_TRUE(w.Measure(nullptr, nullptr, false)) << w.GetErrorText() << log.text();
  const SignalQualityResultData &r = w.GetSignalQuality();
  ASSERT_NE(r.GetRecord(), nullptr);
  EXPECT_EQ(r.GetRecord()->nbr_emitters, 168);
  EXPECT_EQ(r.GetRecord()->nbr_detectors, 168);
  int count = 0;
  const float *levels = r.GetEmitterLevels(&count);
  ASSERT_EQ(count, 168);
  // With the noise at 0 each emitter level should match the signal key, within 1 count of 1000.
  for (int e = 0; e < count; e++) EXPECT_NEAR(levels[e], 1000.0f, 1.0f) << e;
  EXPECT_EQ(r.integrationTime, 4);
  EXPECT_EQ(r.emitterDac, 7);
  // Not kept: the current is read over the bridge at once.
  EXPECT_EQ(r.emitterCurrentMa, 55);
  EXPECT_FALSE(w.HasTester());
}

// The drive value arrives with the frames and is known at once, but the current needs the bridge,
// which is asked only when the tester is let go. Until Close the current therefore reads -1,
// meaning not known.
TEST_F(WrapperOnBridge, KeptTesterLeavesTheCurrentUnreadUntilClose) {
  StartBridge({{"controller.frames.edac", "7"}, {"bridge.level.Ie", "55"}});
  QVIntegrationTestWrapper w;
  ASSERT_TRUE(w.Setup(FewFrames(), wxEmptyString));
  ASSERT_TRUE(w.Measure(nullptr, nullptr, true)) << w.GetErrorText();
  EXPECT_TRUE(w.IsTesterKept());
  EXPECT_EQ(w.GetSignalQuality().emitterDac, 7);
  EXPECT_EQ(w.GetSignalQuality().emitterCurrentMa, -1);
  w.Close();
  EXPECT_FALSE(w.HasTester());
  EXPECT_EQ(w.GetSignalQuality().emitterCurrentMa, 55);
}

// The current is an extra: a refused GELV leaves it at -1, and Measure still succeeds.
TEST_F(WrapperOnBridge, RefusedCurrentReadLeavesMinusOne) {
  StartBridge({{"controller.frames.edac", "7"}, {"bridge.fault.GELV", "refuse"}});
  QVIntegrationTestWrapper w;
  ASSERT_TRUE(w.Setup(FewFrames(), wxEmptyString));
  ASSERT_TRUE(w.Measure(nullptr, nullptr, false));
  EXPECT_EQ(w.GetSignalQuality().emitterCurrentMa, -1);
}

// Without a geometry Setup must fail and leave nothing half loaded: no text, no valid geometry,
// and a measure state still at 0.
TEST_F(WrapperOnBridge, RefusedGeometryFailsSetup) {
  StartBridge({{"bridge.fault.DLGD", "refuse"}});
  QVIntegrationTestWrapper w;
  EXPECT_FALSE(w.Setup(FewFrames(), wxEmptyString));
  EXPECT_EQ(w.GetErrorText(), "Integration test setup failed");
  EXPECT_TRUE(w.GetGeometryText().empty());
  EXPECT_FALSE(w.GetGeometry().IsValid());
  EXPECT_EQ(w.GetMeasureState(), 0);
}

// A geometry already held is reused, so the second Setup only exchanges the parameters. The DLGD
// count staying at 1 proves it, which the unchanged text alone could not.
TEST_F(WrapperOnBridge, SecondSetupDownloadsNothing) {
  StartBridge();
  QVIntegrationTestWrapper w;
  ASSERT_TRUE(w.Setup(FewFrames(), wxEmptyString));
  const wxString text = w.GetGeometryText();
  // The served text, one "\n" per line.
  EXPECT_EQ(text, wxString::FromUTF8(SidesGeometryText()));
  EXPECT_EQ(DlgdCount(), 1u);
  ASSERT_TRUE(w.Setup(QVIntegrationTestWrapper::DefaultTspTestParameters(), wxEmptyString));
  EXPECT_EQ(DlgdCount(), 1u);
  EXPECT_EQ(w.GetGeometryText(), text);
  EXPECT_EQ(w.GetParameters().sectionName, "_TspTest");
}

// The text is kept line by line whatever the line ends, and only when it loads.
TEST_F(WrapperOnBridge, GeometryTextIsKeptByLinesAfterAGoodLoadOnly) {
  TempDir tmp;
  std::string crlf;
  // Puts a carriage return before each newline, giving the same geometry with CRLF line ends.
  for (char c : SidesGeometryText()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string crlfFile = tmp.path("crlf.geometry"), badFile = tmp.path("bad.geometry");
  // Binary mode keeps the line ends as built; text mode on Windows would turn each newline into
  // CRLF again.
  std::ofstream(crlfFile, std::ios::binary) << crlf;
  // A detector count that is not a number makes the load fail after the download itself has
  // succeeded.
  std::ofstream(badFile, std::ios::binary) << "geometry_version = 4\nnbr_detectors = x\n";

  StartBridge({{"bridge.geometry_file", badFile}});
  QVIntegrationTestWrapper w;
  EXPECT_FALSE(w.Setup(FewFrames(), wxEmptyString));
  EXPECT_EQ(w.GetErrorText(), "Integration test setup failed");
  EXPECT_TRUE(w.GetGeometryText().empty());

  // The file is exchanged on the running bus. As the failed load left no geometry behind, this
  // Setup has to download again, which makes two DLGD requests in all.
  bus->set_value("bridge.geometry_file", crlfFile);
  ASSERT_TRUE(w.Setup(FewFrames(), wxEmptyString));
  EXPECT_EQ(w.GetGeometryText(), wxString::FromUTF8(SidesGeometryText()));
  EXPECT_EQ(DlgdCount(), 2u);
}

// What Measure records replays to the same result; a recording too short
// for the warm-up and the analysis ends as a measure error, without waiting
// for the time-out.
TEST_F(WrapperOnBridge, RecordingMadeByMeasureReplaysAlike) {
  // Noise makes the comparison stricter than a steady signal would, because the means then depend
  // on which frames are analysed.
  StartBridge({{"controller.frames.signal", "800"}, {"controller.frames.noise", "40"}});
  TempDir tmp;
  const std::string path = tmp.path("unit.qvd");
  QVIntegrationTestWrapper w;
  // The second argument of Setup names the file that Measure records to; the other tests leave it
  // empty and record nothing.
  ASSERT_TRUE(w.Setup(FewFrames(), wxString::FromUTF8(path.c_str())));
  ASSERT_TRUE(w.Measure(nullptr, nullptr, false)) << w.GetErrorText();
  int rows = 0, columns = 0;
  const float *live = nullptr;
  ASSERT_TRUE(w.GetSignalQuality().GetNoiseStatistics(0, &rows, &columns, &live));
  // The getter hands out a pointer into the result, so the values are copied for the later
  // comparison.
  const std::vector<float> liveMean(live, live + rows * columns);
  const float liveSdiff = w.GetSignalQuality().sdiffMean;

  backend.reset();  // no device: the replay cannot reach one
  QVIntegrationTestWrapper replay;
  // The loader takes a writable buffer, hence the local copy of the text. Loading by hand gives
  // Setup a geometry to reuse, as there is no bridge left to serve one.
  std::string text = SidesGeometryText();
  ASSERT_TRUE(replay.GetGeometry().LoadFromBufferAtConnector(text.data(), true, 0));
  ASSERT_TRUE(replay.Setup(FewFrames(), wxEmptyString));
  replay.SetInputFilePath(wxString::FromUTF8(path.c_str()));
  ASSERT_TRUE(replay.Measure(nullptr, nullptr, false)) << replay.GetErrorText();
  const float *again = nullptr;
  ASSERT_TRUE(replay.GetSignalQuality().GetNoiseStatistics(0, &rows, &columns, &again));
  EXPECT_EQ(std::vector<float>(again, again + rows * columns), liveMean);
  // NaN never equals itself, so a missing difference has to be compared by isnan.
  if (std::isnan(liveSdiff))
    EXPECT_TRUE(std::isnan(replay.GetSignalQuality().sdiffMean));
  else
    EXPECT_FLOAT_EQ(replay.GetSignalQuality().sdiffMean, liveSdiff);
}

TEST_F(WrapperOnBridge, WrittenRecordingOfThePictureMeasuresLikeTheDevice) {
  // One map feeds both the bridge and the written recording, so the two sources cannot drift
  // apart.
  const std::map<std::string, std::string> picture = {{"controller.frames.signal", "1500"},
                                                      {"controller.frames.noise", "0"},
                                                      {"controller.frames.integration", "3"}};
  StartBridge(picture);
  QVIntegrationTestWrapper w;
  ASSERT_TRUE(w.Setup(FewFrames(), wxEmptyString));
  ASSERT_TRUE(w.Measure(nullptr, nullptr, false)) << w.GetErrorText();
  int count = 0;
  const float *liveLevels = w.GetSignalQuality().GetEmitterLevels(&count);
  // Copied because the same wrapper measures again below and replaces its result.
  const std::vector<float> live(liveLevels, liveLevels + count);
  // With the device gone, the measurements that follow can only take their frames from the files.
  backend.reset();

  sim::Scenario sc;
  for (const auto &[k, v] : picture) sc.set(k, v);
  TempDir tmp;
  std::string error;
  const std::string full = tmp.path("full.qvd"), shortFile = tmp.path("short.qvd");
  // Ten frames are enough for the warm-up and the analysis of FewFrames; the five of the second
  // file are not.
  ASSERT_TRUE(sim::write_frame_recording(full, SidesGeometryText(), sim::FramePicture::from_scenario(sc), 10,
                                         &error))
      << error;
  ASSERT_TRUE(sim::write_frame_recording(shortFile, SidesGeometryText(), sim::FramePicture::from_scenario(sc),
                                         5, &error))
      << error;

  w.SetInputFilePath(wxString::FromUTF8(full.c_str()));
  ASSERT_TRUE(w.Measure(nullptr, nullptr, false)) << w.GetErrorText();
  const float *levels = w.GetSignalQuality().GetEmitterLevels(&count);
  EXPECT_EQ(std::vector<float>(levels, levels + count), live);
  EXPECT_EQ(w.GetSignalQuality().integrationTime, 3);

  // The wrapper has just measured well, so state 4 also shows that a failure replaces the earlier
  // success. The bound of 1500 ms separates stopping at the end of the file from waiting for the
  // time-out.
  w.SetInputFilePath(wxString::FromUTF8(shortFile.c_str()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(w.Measure(nullptr, nullptr, false));
  EXPECT_EQ(w.GetMeasureState(), 4);
  EXPECT_EQ(w.GetErrorText(), "Integration test measure error");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
