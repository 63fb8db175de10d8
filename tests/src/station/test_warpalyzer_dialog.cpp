// The warp analyser: the extremes of the two scan-line series, the plot data
// gathered from the cone-warp step and the geometry, and the dialog's frame.
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <cmath>
#include <vector>

#include "comm/SystemGeometry.h"
#include "station/WarpalyzerDialog.h"
#include "testengine/ConeWarp.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "views/CanvasPanelPL.h"
#include "tests/src/views/views_test_support.h"
#include "tests/support/gui_test.h"

namespace {

// Feeds the two scan-line series, the cone-warp step and the geometry through the analyser's
// calculation, its plot data and its window, and compares what comes out. The early tests use
// plain arrays or a single source, with null for the absent ones, so each part of the result is
// checked alone. The window tests then check that the canvas is wired to the dialog's own data.
// They need a running GUI, and the dialog must be gone before its parent frame is destroyed.
struct Point {
  float position;
  int signal;
};

TEST(WarpalyzerExtremes, ComputedOnlyWhenBothSeriesHavePoints) {
  // Position and signal must be tracked apart: the lowest signal, -7, belongs to position 99,
  // while the lowest position, -4, carries signal 120. The -7 is also in the last point, so a loop
  // that ends one early would miss it.
  const std::vector<Point> ll = {{10.5f, 300}, {-4.0f, 120}, {250.0f, 900}, {99.0f, -7}};
  const std::vector<Point> ss = {{3.0f, 410}, {150.25f, 380}};
  WarpalyzerExtremes llOut, ssOut;
  ASSERT_TRUE(ComputeWarpalyzerExtremes(ll.data(), 4, ss.data(), 2, llOut, ssOut));
  EXPECT_EQ(llOut.largestSignal, 900);
  EXPECT_EQ(llOut.smallestSignal, -7);
  EXPECT_FLOAT_EQ(llOut.largestPosition, 250.0f);
  EXPECT_FLOAT_EQ(llOut.smallestPosition, -4.0f);
  // The shorter series stops at its own end.
  EXPECT_EQ(ssOut.largestSignal, 410);
  // Both minima of this series, 380 and 3.0, lie above zero, so a search that started from 0
  // instead of a real point would fail here.
  EXPECT_EQ(ssOut.smallestSignal, 380);
  EXPECT_FLOAT_EQ(ssOut.largestPosition, 150.25f);
  EXPECT_FLOAT_EQ(ssOut.smallestPosition, 3.0f);

  // One series empty, or none: nothing is computed and the outputs stay.
  struct Case {
    const Point *ll;
    int llCount;
    const Point *ss;
    int ssCount;
  };
  // The third case has a valid pointer with a count of 0, so the count alone must be enough to
  // make a series empty.
  const Case empty[] = {{ll.data(), 4, nullptr, 0}, {nullptr, 0, ss.data(), 2}, {ll.data(), 4, ss.data(), 0},
                        {nullptr, 0, nullptr, 0}};
  for (const Case &c : empty) {
    // Fresh zeroed outputs for each case. If the LL series were handled before the empty SS series
    // was noticed, a would hold 900 and 250 instead of 0.
    WarpalyzerExtremes a, b;
    EXPECT_FALSE(ComputeWarpalyzerExtremes(c.ll, c.llCount, c.ss, c.ssCount, a, b));
    EXPECT_EQ(a.largestSignal, 0);
    EXPECT_EQ(b.smallestSignal, 0);
    EXPECT_EQ(a.largestPosition, 0.0f);
  }
}

TEST(WarpalyzerPlotData, FrameFromAValidGeometryOnly) {
  // Not null, but nothing has been loaded into it: the frame must stay zero for such a geometry
  // too.
  SystemGeometry empty;
  WarpalyzerPlotData data = MakeWarpalyzerPlotData(nullptr, nullptr, &empty);
  EXPECT_EQ(data.minX, 0.0f);
  EXPECT_EQ(data.minY, 0.0f);
  EXPECT_EQ(data.width, 0.0f);
  EXPECT_EQ(data.height, 0.0f);
  EXPECT_FALSE(data.warp.hasMeasurement);

  SystemGeometry geometry;
  ASSERT_TRUE(viewtest::LoadGeometry(geometry, "four_boards.geometry"));
  float minX, maxX, minY, maxY;
  // The expected frame comes from the geometry itself, so the test doesn't depend on the
  // dimensions in the board file.
  geometry.GetBoundingBox(&minX, &maxX, &minY, &maxY);
  data = MakeWarpalyzerPlotData(nullptr, nullptr, &geometry);
  EXPECT_FLOAT_EQ(data.minX, minX);
  EXPECT_FLOAT_EQ(data.minY, minY);
  EXPECT_FLOAT_EQ(data.width, maxX - minX);
  EXPECT_FLOAT_EQ(data.height, maxY - minY);
  // Rules out a pass in which both sides of the comparisons above are zero.
  EXPECT_GT(data.width, 0.0f);
}

// The cone warp's limits from a setup text.
bool ReadWarpLimits(ConeWarp &coneWarp) {
  ConfigFile setup;
  // The four limits all differ, so a mix-up of SS with LL or of upper with lower shows in the
  // comparisons.
  const char text[] = "WarpLimitLL=1.2\nWarpLimitSS=1.1\nWarpLimitLowSS=-0.5\nWarpLimitLowLL=-0.6\nConeRadiusDiffMax=4\n";
  // sizeof counts the closing zero of the literal; the parser gets the text without it.
  setup.ParseText(text, sizeof text - 1);
  IntegrationTestParameters parameters;
  return coneWarp.ReadSetup(setup, &parameters);
}

TEST(WarpalyzerPlotData, ConeWarpLimitsWithoutAMeasurement) {
  QVIntegrationTestWrapper wrapper;
  ConeWarp coneWarp(&wrapper);
  ASSERT_TRUE(ReadWarpLimits(coneWarp));
  const WarpalyzerPlotData data = MakeWarpalyzerPlotData(nullptr, &coneWarp, nullptr);
  EXPECT_FALSE(data.warp.hasMeasurement);
  EXPECT_EQ(data.warp.state, 0);
  float upperSS, upperLL, lowSS, lowLL;
  // Both getters fill SS first and LL second.
  coneWarp.GetLimits(upperSS, upperLL);
  coneWarp.GetLowLimits(lowSS, lowLL);
  EXPECT_FLOAT_EQ(data.warp.ssUpper, upperSS);
  EXPECT_FLOAT_EQ(data.warp.llUpper, upperLL);
  EXPECT_FLOAT_EQ(data.warp.ssLower, lowSS);
  EXPECT_FLOAT_EQ(data.warp.llLower, lowLL);
  EXPECT_FALSE(data.warp.ssBelowLimit);
  EXPECT_FALSE(data.warp.llAboveLow);
}

TEST(WarpalyzerDialogWindow, CanvasDrawsTheGatheredData) {
  // wx deletes a top-level window through Destroy(), hence new. The dialog lives on the stack as a
  // child of this frame, so the inner block must end first; otherwise the frame would delete an
  // object that isn't on the heap.
  auto *parent = new wxFrame(nullptr, wxID_ANY, "station", wxDefaultPosition, wxSize(1000, 800));
  {
    QVIntegrationTestWrapper wrapper;
    ConeWarp coneWarp(&wrapper);
    ASSERT_TRUE(ReadWarpLimits(coneWarp));
    SystemGeometry geometry;
    ASSERT_TRUE(viewtest::LoadGeometry(geometry, "four_boards.geometry"));
    WarpalyzerDialog dialog(parent, nullptr, &coneWarp, &geometry);
    // Must be a reference: the canvas is expected to point at the dialog's own vectors, and a copy
    // would have other addresses.
    const WarpalyzerPlotData &data = dialog.GetPlotData();
    CanvasPanelPL *canvas = dialog.GetCanvas();
    EXPECT_EQ(canvas->coneWarpStep, &coneWarp);
    EXPECT_EQ(canvas->geometry, &geometry);
    EXPECT_EQ(canvas->llSeries, &data.llPoints);
    EXPECT_EQ(canvas->ssSeries, &data.ssPoints);
    EXPECT_FLOAT_EQ(canvas->minimumX, data.minX);
    EXPECT_FLOAT_EQ(canvas->geometryHeight, data.height);
    EXPECT_FLOAT_EQ(canvas->llLowerLimit, data.warp.llLower);
    EXPECT_FLOAT_EQ(canvas->ssUpperLimit, data.warp.ssUpper);
    EXPECT_FALSE(canvas->hasWarp);
    // Nothing measured: the canvas says so.
    const Picture picture = canvas->Draw(wxSize(1000, 800), [](const wxString &t, const PictureFont &) {
      // A fixed text measure, 10 wide per character and 12 high, keeps fonts out of the test: the
      // 17 characters below measure 170 x 12.
      return wxSize(10 * static_cast<int>(t.length()), 12);
    });
    ASSERT_EQ(picture.Ops().size(), 1u);
    EXPECT_EQ(picture.Ops()[0].text, "No data available");
    dialog.Show();
    guitest::Drain();
    dialog.Hide();
  }
  parent->Destroy();
  guitest::Drain();
}

TEST(WarpalyzerDialogWindow, TitleStyleSizeAndButton) {
  auto *parent = new wxFrame(nullptr, wxID_ANY, "station", wxDefaultPosition, wxSize(1000, 800));
  {
    WarpalyzerDialog dialog(parent, nullptr, nullptr, nullptr);
    EXPECT_EQ(dialog.GetTitle(), "SS/LL Signal ");
    // The mask includes wxRESIZE_BORDER but the expected value doesn't, so a resizable dialog
    // fails. Style bits outside the mask are ignored.
    EXPECT_EQ(dialog.GetWindowStyleFlag() & (wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    // Taken from the parent's actual size, multiplying before the integer division: 1000 x 800
    // gives 950 x 760.
    EXPECT_EQ(dialog.GetSize(), wxSize(parent->GetSize().GetWidth() * 95 / 100, parent->GetSize().GetHeight() * 95 / 100));
    EXPECT_EQ(dialog.GetCloseButton()->GetId(), wxID_OK);
    EXPECT_EQ(dialog.GetCloseButton()->GetLabel(), "Close");
    EXPECT_EQ(dialog.GetCloseButton()->GetSize(), wxSize(200, 100));
    // The canvas takes the room above the button.
    EXPECT_GT(dialog.GetCanvas()->GetSize().GetHeight(), dialog.GetSize().GetHeight() / 2);

    // Has to exist before ShowModal so that it sees the dialog open.
    guitest::ModalRecorder recorder;
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    ASSERT_EQ(recorder.seen.size(), 1u);
  }
  parent->Destroy();
  guitest::Drain();
}

}  // namespace

