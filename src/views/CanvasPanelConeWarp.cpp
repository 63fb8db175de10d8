/*
 * Turns the values of a warp step into one outcome and writes it to the result, legend and
 * instruction overlays. ConeWarpOutcome tests for a jig detection error, an unavailable or missing
 * measurement and a pass, in that order, and returns at the first that applies; what is left is a
 * list of failed checks. The instruction title doubles as a signal between the two functions: if
 * it is empty, FillErrorText also leaves out the legend.
 */
#include "views/CanvasPanelConeWarp.h"

#include "views/NumberText.h"
#include "views/OverlayText.h"

ConeWarpTexts ConeWarpOutcome(const ConeWarpValues &v) {
  ConeWarpTexts t;
  t.instructionTitle = overlay::kInstructionTitle;
  t.instructionSentence = overlay::kInstructionSentence;
  // Used by outcomes that ask for no rework. They add no steps either, so the instruction overlay
  // ends up with blank paragraphs only.
  auto noInstructions = [&t] {
    t.instructionTitle.clear();
    t.instructionSentence.clear();
  };
  switch (v.state) {
    case 2:
    case 4:
    case 5:
      t.heading = "ERROR - Warp jig detection error";
      t.values = "Failed to detect warp jig in correct position";
      t.steps = {
          "Make sure that the screen is completely free from all objects before the test and do not place the warp "
          "jig on the screen until instructed to do so",
          "When instructed to place the jig on the screen; Hold the jig as still as possible and only hold it gently "
          "towards the screen to avoid deforming the glass",
          "Check that the jig is undamaged, especially that the base of the jig is planar and that the entire jig is "
          "free from contamination"};
      return t;
    // Only state 1 goes on to the measurement. States 0 and 3 and unknown values fall to the
    // default and are reported as not available.
    case 1:
      break;
    default:
      t.heading = "ERROR - Warp measurement not available";
      noInstructions();
      return t;
  }
  // Has to come before the indices are formatted, or the zero defaults would be shown as if they
  // had been measured.
  if (!v.hasMeasurement) {
    t.heading = "ERROR - Warp test not executed";
    noInstructions();
    return t;
  }
  // Shown for a pass as well as a failure. The closing line end lets the causes of failed checks
  // follow on lines of their own.
  t.values = "LL Warp Index: " + TruncText(v.llWarp) + " (Limit: " + TruncText(v.llLower) + "-" +
             TruncText(v.llUpper) + ")\nSS Warp Index: " + TruncText(v.ssWarp) + " (Limit: " + TruncText(v.ssLower) +
             "-" + TruncText(v.ssUpper) + ")\n";
  // The verdict rests on the four flags alone; the printed indices and limits are not compared
  // again here.
  if (v.ssBelowLimit && v.llBelowLimit && v.ssAboveLow && v.llAboveLow) {
    t.heading = "PASS - Warp test";
    noInstructions();
    return t;
  }
  struct Check {
    bool holds;
    const char *heading;
    const char *cause;
  };
  const Check checks[] = {
      {v.ssBelowLimit, "FAIL - Too concave SS", "Too much CONCAVITY from SHORT-TO-SHORT side detected"},
      {v.ssAboveLow, "FAIL - Convex SS", "CONVEXITY from SHORT-TO-SHORT side detected"},
      {v.llBelowLimit, "FAIL - Too concave LL", "Too much CONCAVITY from LONG-TO-LONG side detected"},
      {v.llAboveLow, "FAIL - Convex LL", "CONVEXITY from LONG-TO-LONG side detected"},
  };
  // Failures add up in table order. A too concave SS together with a convex LL gives two heading
  // lines, and two cause lines below the indices.
  for (const Check &c : checks) {
    if (c.holds) continue;
    t.heading += wxString(c.heading) + "\n";
    t.values += wxString(c.cause) + "\n";
  }
  // The sides cross over: a short-to-short failure points to the long side perimeters, and a
  // long-to-long failure to the short ones. A pass has already returned, so at least one of the
  // two is true and the last branch means that only the long direction failed.
  const bool shortFailed = !v.ssBelowLimit || !v.ssAboveLow;
  const bool longFailed = !v.llBelowLimit || !v.llAboveLow;
  wxString perimeter;
  if (shortFailed && longFailed)
    perimeter = "Make sure that all sides perimeters are according to Glass perimeter control in the integration guide";
  else if (shortFailed)
    perimeter = "Make sure that both long side perimeters are according to Glass perimeter control in the Integration "
                "guide";
  else
    perimeter = "Make sure that both short side perimeters are according to Glass perimeter control in the "
                "Integration guide";
  t.steps = {"Make sure that the warp test jig is held as still as possible during the test", perimeter,
             "Make sure that the gasket between the sealing window and the glass is compressed. Tighten all screws "
             "affecting the clamping force between the sealing window and the glass",
             "If none of the above helps try replacing the glass"};
  return t;
}

CanvasPanelConeWarp::CanvasPanelConeWarp(wxWindow *parent) : ErrorTextPanel(parent) {}

void CanvasPanelConeWarp::FillErrorText() {
  const ConeWarpTexts t = ConeWarpOutcome(m_values);
  overlay::ResultBlock(m_resultText, t.heading, &t.values);
  if (!t.instructionTitle.empty())
    overlay::LegendBlock(m_legendText, overlay::kLegendHeading, {"Mechanics", "Glass"});

  // Title and sentence can each be empty here, and a single paragraph then takes the place of the
  // missing one.
  overlay::BeginWhite(m_instructionText);
  if (!t.instructionTitle.empty())
    overlay::Underlined(m_instructionText, t.instructionTitle);
  else
    overlay::Paragraphs(m_instructionText, 1);
  overlay::Paragraphs(m_instructionText, 2);
  m_instructionText->SetFontScale(0.9, false);
  if (!t.instructionSentence.empty())
    m_instructionText->WriteText(t.instructionSentence);
  else
    overlay::Paragraphs(m_instructionText, 1);
  overlay::Paragraphs(m_instructionText, 2);
  // Numbering starts at 1, while the list index starts at 0.
  for (size_t k = 0; k < t.steps.size(); ++k) overlay::NumberedStep(m_instructionText, static_cast<int>(k) + 1, t.steps[k]);
  m_instructionText->EndStyle();
}
