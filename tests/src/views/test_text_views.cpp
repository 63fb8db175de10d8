// The overlays of the views without a picture: the generic error view, the
// Sdiff-noise, display-offset and cone-warp views.
#include <cmath>

#include "rundata/ErrorDescription.h"
#include "views/CanvasPanel.h"
#include "views/CanvasPanelConeWarp.h"
#include "views/CanvasPanelDisplayOffset.h"
#include "views/CanvasPanelSdiff.h"
#include "views_test_support.h"

using viewtest::CanvasHost;
using viewtest::DumpOverlay;
using viewtest::InstructionDump;
using viewtest::LegendDump;
using Lines = std::vector<std::string>;

namespace {

// The result block: three empty paragraphs, the heading, then the values.
Lines ResultDump(const std::string &heading, const Lines &values) {
  Lines out = {"", "", "", heading};
  // With no values the dump ends at the heading and the separating empty paragraph is left out
  // too. A view that leaves blank paragraphs after its heading therefore needs them appended by
  // the caller.
  if (!values.empty()) {
    out.push_back("");
    out.insert(out.end(), values.begin(), values.end());
  }
  return out;
}

// Canvas cannot be deduced from the arguments, so a caller names the view, while Values follows
// from what is passed. One host may carry several canvases; the tests create a fresh one per case
// so that no text is left over from the case before.
template <typename Canvas, typename Values>
Canvas *Filled(CanvasHost &host, const Values &values) {
  auto *canvas = new Canvas(host.Host());
  // The values go in before the fill, because the overlay texts are built from them.
  canvas->SetValues(values);
  canvas->FillErrorText();
  return canvas;
}

}  // namespace

TEST(GenericErrorView, RecoveryActionsAreNumberedStepsUnderTheErrorText) {
  CanvasHost host;
  ErrorValues three{"Device not found", 3, {}};
  three.recoveryActions.Add("Check the USB cable");
  three.recoveryActions.Add("Restart the station");
  three.recoveryActions.Add("Call service");
  // The steps shown are the ones added to the list above, in that order, so the view prints the
  // list it is given and does not look actions up by the type 3.
  auto *canvas = Filled<CanvasPanel>(host, three);
  EXPECT_EQ(DumpOverlay(canvas->ResultText()), ResultDump("Device not found", {}));
  EXPECT_EQ(DumpOverlay(canvas->LegendText()), Lines{});
  EXPECT_EQ(DumpOverlay(canvas->InstructionText()),
            InstructionDump({"Check the USB cable", "Restart the station", "Call service"}));

  // From the station's record: its text and the actions of its type.
  ErrorDescription description("Communication error", 0);
  // From() takes text, type and actions out of the record. The expected actions are asked of the
  // same description below instead of being spelled out, so rewording the actions of type 0 does
  // not break this test.
  ErrorValues fromRecord = ErrorValues::From(&description);
  EXPECT_EQ(fromRecord.text, "Communication error");
  EXPECT_EQ(fromRecord.type, 0);
  wxArrayString actions;
  description.GetRecoveryActions(actions);
  EXPECT_EQ(fromRecord.recoveryActions, actions);
  // A null record is allowed and gives type -1, which keeps it apart from the real type 0 checked
  // above.
  EXPECT_EQ(ErrorValues::From(nullptr).type, -1);

  // Type 15 has no recovery actions: the heading and sentence, no step.
  auto *textOnly = Filled<CanvasPanel>(host, ErrorValues{"Log error", 15, {}});
  EXPECT_EQ(DumpOverlay(textOnly->InstructionText()), InstructionDump({}));
}

// The split flag, the last field, selects which fields are printed: off, the first value and
// limit; on, the bottom and other pairs. The fields of the unused mode hold NAN and 0 here, so a
// line printed from the wrong mode would show up in the comparison.
TEST(SdiffView, ValueLinesFollowTheSplitMode) {
  struct Case {
    const char *what;
    SdiffValues values;
    Lines lines;
  };
  // The initialisers run value, limit, bottom value, bottom limit, other value, other limit,
  // split. The printed order differs in split mode: both values come first, then both limits, so
  // 8.1, 6, 4.25, 5 prints as 8.10, 4.25, 6.00, 5.00.
  const Case cases[] = {
      {"whole system", {12.345f, 10, NAN, 0, NAN, 0, false},
       {"Sdiff noise value = 12.35", "Sdiff noise limit = 10.00"}},
      {"split", {NAN, 0, 8.1f, 6, 4.25f, 5, true},
       {"Sdiff noise bottom value = 8.10", "Sdiff noise other value = 4.25", "Sdiff noise bottom limit = 6.00",
        "Sdiff noise other limit = 5.00"}},
      // A value the step did not measure prints as NAN, never as an
      // undefined conversion.
      {"not measured", {NAN, 10, NAN, 0, NAN, 0, false}, {"Sdiff noise value = NAN", "Sdiff noise limit = 10.00"}},
  };
  CanvasHost host;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto *canvas = Filled<CanvasPanelSdiff>(host, c.values);
    // Heading, legend and instructions are the same for the three rows, even for a value that was
    // not measured; only the value lines depend on the input.
    EXPECT_EQ(DumpOverlay(canvas->ResultText()), ResultDump("FAIL - Sdiff noise level test", c.lines));
    EXPECT_EQ(DumpOverlay(canvas->LegendText()),
              LegendDump("Items thay may cause the problem", {"Grounding", "Ambient light", "IR system"}));
    EXPECT_EQ(DumpOverlay(canvas->InstructionText()),
              InstructionDump({"Block or turn off any light source close to the system during test",
                               "Turn off or remove any other IR touch system running in the vicinity of the system "
                               "during test",
                               "Ensure that the TC PCBA is sufficiently grounded to the system and the touch sensor "
                               "frame"}));
  }
}

// The offsets are x, y pairs and count is the number of floats, not of pairs. The last pair is the
// average and the ones before it take the point names in order from "Top left". So 12 floats give
// five points and the average, 4 give one point and the average, and 2 give the average alone.
TEST(DisplayOffsetView, EachPointAndTheAverageAreJudgedAgainstTheirLimit) {
  struct Case {
    const char *what;
    std::vector<float> offsets;
    int count;
    double pointLimit, averageLimit;
    Lines lines;
  };
  // A verdict uses the unrounded offset: 0.501 against 0.5 prints as 0.50 and still fails. Widened
  // to double, 0.1f is slightly more than 0.1, so a double comparison would fail the row that lies
  // on its limit. NAN compares false with everything, so a pair passes only when it is shown to be
  // within the limit. Of the refused counts, 13 is odd and 14 would make seven pairs for six
  // names.
  const Case cases[] = {
      {"all within",
       {0.1f, -0.2f, 0, 0, 0.3f, 0.3f, -0.3f, 0.1f, 0.05f, 0.05f, 0.25f, -0.5f},
       12, 0.5, 0.5,
       {"PASS Top left (x, y): 0.10, -0.20", "PASS Bottom left (x, y): 0.00, 0.00",
        "PASS Center (x, y): 0.30, 0.30", "PASS Bottom right (x, y): -0.30, 0.10",
        "PASS Top right (x, y): 0.05, 0.05", "PASS Average (x, y): 0.25, -0.50"}},
      // x on the limit passes; |y| beyond by 0.001 fails; a negative beyond
      // fails by its absolute value; -0.004 prints -0.00.
      {"limits", {0.5f, 0, 0, 0.501f, -0.6f, 0, -0.004f, 0, 0, 0, 0, 0}, 12, 0.5, 0.5,
       {"PASS Top left (x, y): 0.50, 0.00", "FAIL Bottom left (x, y): 0.00, 0.50", "FAIL Center (x, y): -0.60, 0.00",
        "PASS Bottom right (x, y): -0.00, 0.00", "PASS Top right (x, y): 0.00, 0.00",
        "PASS Average (x, y): 0.00, 0.00"}},
      // The average has its own limit, smaller or larger than the points'.
      {"smaller average limit", {0.3f, 0, 0.3f, 0}, 4, 0.5, 0.2,
       {"PASS Top left (x, y): 0.30, 0.00", "FAIL Average (x, y): 0.30, 0.00"}},
      {"larger average limit", {0.7f, 0, 0.7f, 0}, 4, 0.5, 1.0,
       {"FAIL Top left (x, y): 0.70, 0.00", "PASS Average (x, y): 0.70, 0.00"}},
      // The float 0.1 on a limit of 0.1 passes: compared in single precision.
      {"float on its limit", {0.1f, -0.1f}, 2, 0.1, 0.1, {"PASS Average (x, y): 0.10, -0.10"}},
      {"not a number", {NAN, 0}, 2, 0.5, 0.5, {"FAIL Average (x, y): NAN, 0.00"}},
      // Counts the view cannot name print no values and read nothing.
      {"count 0", {}, 0, 0.5, 0.5, {}},
      {"count 13", std::vector<float>(13, 0.0f), 13, 0.5, 0.5, {}},
      {"count 14", std::vector<float>(14, 0.0f), 14, 0.5, 0.5, {}},
  };
  CanvasHost host;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly as long as the count says, so ASan sees any read beyond it.
    std::vector<float> exact(c.offsets.begin(), c.offsets.begin() + std::min<size_t>(c.offsets.size(), c.count));
    // The values carry a bare pointer into the vector, which must stay alive until the overlay has
    // been dumped; both live to the end of the loop body. An empty vector is passed as nullptr.
    auto *canvas = Filled<CanvasPanelDisplayOffset>(
        host, DisplayOffsetValues{exact.empty() ? nullptr : exact.data(), c.count, c.pointLimit, c.averageLimit});
    Lines expected = ResultDump("FAIL - Display offset test", c.lines);
    // Without values the two paragraphs after the heading stay empty.
    if (c.lines.empty()) expected.insert(expected.end(), {"", ""});
    EXPECT_EQ(DumpOverlay(canvas->ResultText()), expected);
  }
  // Default values are enough here, since the legend and the instructions do not depend on the
  // offsets.
  auto *canvas = Filled<CanvasPanelDisplayOffset>(host, DisplayOffsetValues{});
  EXPECT_EQ(DumpOverlay(canvas->LegendText()), LegendDump("Items thay may cause the problem", {"Assembly"}));
  EXPECT_EQ(DumpOverlay(canvas->InstructionText()),
            InstructionDump({"Check that the ED PCBA's are correctly placed lengthwise in its carries.",
                             "Check that the display position relative to the touch module is correct."}));
}

namespace {

// Shared by the states 2, 4 and 5. Neighbouring literals join into one string, so the commas alone
// separate the three steps; dropping one would silently merge two of them.
const std::vector<std::string> kJigSteps = {
    "Make sure that the screen is completely free from all objects before the test and do not place the warp jig "
    "on the screen until instructed to do so",
    "When instructed to place the jig on the screen; Hold the jig as still as possible and only hold it gently "
    "towards the screen to avoid deforming the glass",
    "Check that the jig is undamaged, especially that the base of the jig is planar and that the entire jig is "
    "free from contamination"};

// Only the second step varies with the failing side. A failure of SS alone points to the long side
// perimeters, of LL alone to the short side ones, and of both to all sides.
std::vector<std::string> FailSteps(const std::string &perimeter) {
  return {"Make sure that the warp test jig is held as still as possible during the test", perimeter,
          "Make sure that the gasket between the sealing window and the glass is compressed. Tighten all screws "
          "affecting the clamping force between the sealing window and the glass",
          "If none of the above helps try replacing the glass"};
}

// The instruction area of an outcome without instructions: empty paragraphs.
const Lines kNoInstructions = {"", "", "", "", "", ""};

// Builds state 1 with a measurement, the one combination in which the flags decide the outcome.
// The flags are set independently of the numbers: 12.9 lies between -3.7 and 40, yet ssBelow =
// false makes it "Too concave SS". The four bools swap without a compiler error, so mind the
// order: SS before LL, below before above.
ConeWarpValues Measured(float ss, float ll, bool ssBelow, bool llBelow, bool ssAbove, bool llAbove) {
  ConeWarpValues v;
  v.state = 1;
  v.hasMeasurement = true;
  v.ssWarp = ss;
  v.llWarp = ll;
  v.ssUpper = 40.0f;
  v.llUpper = 40.0f;
  v.ssLower = -3.7f;
  v.llLower = -3.7f;
  v.ssBelowLimit = ssBelow;
  v.llBelowLimit = llBelow;
  v.ssAboveLow = ssAbove;
  v.llAboveLow = llAbove;
  return v;
}

}  // namespace

// The state is judged first: 2, 4 and 5 give the jig error, while 0, 3 and 7 give "not available".
// State 1 goes on to hasMeasurement and then to the four flags, where a cleared below flag reads
// as too concave and a cleared above flag as convex.
TEST(ConeWarpView, EveryStateLeadsToOneOutcome) {
  struct Case {
    const char *what;
    ConeWarpValues values;
    Lines result;
    bool legend;
    Lines instructions;
  };
  ConeWarpValues notRun;
  ConeWarpValues noMeasurement;
  noMeasurement.state = 1;
  // hasMeasurement keeps its default here, so these outcomes follow from the state alone.
  auto state = [](int s) {
    ConeWarpValues v;
    v.state = s;
    return v;
  };
  const Lines jigResult = ResultDump("ERROR - Warp jig detection error", {"Failed to detect warp jig in correct position"});
  // LL is printed before SS, the reverse of the argument order of Measured(). Both 12.9 and 12.1
  // print as 12, and "-3-40" is the range from -3 to 40.
  const Lines values = {"LL Warp Index: 12 (Limit: -3-40)", "SS Warp Index: 12 (Limit: -3-40)"};
  // The failing rows spell out their result because the layout differs from ResultDump(): one
  // heading per failing side, SS first, then two empty paragraphs instead of one, the values, and
  // one explanation per failing side.
  const Case cases[] = {
      {"state 0", notRun, {"", "", "", "ERROR - Warp measurement not available", "", ""}, false, kNoInstructions},
      {"state 2", state(2), jigResult, true, InstructionDump(kJigSteps)},
      {"state 3", state(3), {"", "", "", "ERROR - Warp measurement not available", "", ""}, false, kNoInstructions},
      {"state 4", state(4), jigResult, true, InstructionDump(kJigSteps)},
      {"state 5", state(5), jigResult, true, InstructionDump(kJigSteps)},
      {"state 7", state(7), {"", "", "", "ERROR - Warp measurement not available", "", ""}, false, kNoInstructions},
      {"no measurement", noMeasurement, {"", "", "", "ERROR - Warp test not executed", "", ""}, false,
       kNoInstructions},
      // Values of 12.9 and limits of -3.7 and 40.0 print truncated.
      {"pass", Measured(12.9f, 12.1f, true, true, true, true), ResultDump("PASS - Warp test", values), false,
       kNoInstructions},
      {"SS too concave, LL convex", Measured(12.9f, 12.1f, false, true, true, false),
       {"", "", "", "FAIL - Too concave SS", "FAIL - Convex LL", "", "", values[0], values[1],
        "Too much CONCAVITY from SHORT-TO-SHORT side detected", "CONVEXITY from LONG-TO-LONG side detected"},
       true,
       InstructionDump(FailSteps(
           "Make sure that all sides perimeters are according to Glass perimeter control in the integration guide"))},
      {"only LL", Measured(12.9f, 12.1f, true, false, true, true),
       {"", "", "", "FAIL - Too concave LL", "", "", values[0], values[1],
        "Too much CONCAVITY from LONG-TO-LONG side detected"},
       true,
       InstructionDump(FailSteps("Make sure that both short side perimeters are according to Glass perimeter control "
                                 "in the Integration guide"))},
      {"only SS", Measured(12.9f, 12.1f, true, true, false, true),
       {"", "", "", "FAIL - Convex SS", "", "", values[0], values[1], "CONVEXITY from SHORT-TO-SHORT side detected"},
       true,
       InstructionDump(FailSteps("Make sure that both long side perimeters are according to Glass perimeter control "
                                 "in the Integration guide"))},
  };
  CanvasHost host;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto *canvas = Filled<CanvasPanelConeWarp>(host, c.values);
    EXPECT_EQ(DumpOverlay(canvas->ResultText()), c.result);
    // The legend appears for the jig errors and the failures only. A pass or an unavailable
    // measurement leaves it without a single paragraph, unlike the instruction area, which keeps
    // its empty ones.
    EXPECT_EQ(DumpOverlay(canvas->LegendText()),
              c.legend ? LegendDump("Items thay may cause the problem", {"Mechanics", "Glass"}) : Lines{});
    EXPECT_EQ(DumpOverlay(canvas->InstructionText()), c.instructions);
  }
}

// Calls ConeWarpOutcome() directly, without a canvas, so the raw text is visible: one string with
// a line break after each value line. Rounding down would turn -3.7 into -4; truncation gives -3
// for the value and for the limit.
TEST(ConeWarpView, NegativeValuesTruncateTowardZero) {
  ConeWarpValues v = Measured(-3.7f, 40.0f, true, true, true, true);
  EXPECT_EQ(ConeWarpOutcome(v).values, "LL Warp Index: 40 (Limit: -3-40)\nSS Warp Index: -3 (Limit: -3-40)\n");
  // Converting NAN to an integer is undefined in C++, so it has to be caught before the truncation
  // and printed as a word. The LL line is unaffected.
  v.ssWarp = NAN;
  EXPECT_EQ(ConeWarpOutcome(v).values, "LL Warp Index: 40 (Limit: -3-40)\nSS Warp Index: NAN (Limit: -3-40)\n");
}

