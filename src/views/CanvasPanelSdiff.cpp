/*
 * Writes the noise result, the suspected causes and the rework steps as plain text blocks.
 * FillErrorText takes the numbers from the stored values at the moment it runs, so SetValues has
 * to come first.
 */
#include "views/CanvasPanelSdiff.h"

#include "views/NumberText.h"
#include "views/OverlayText.h"

CanvasPanelSdiff::CanvasPanelSdiff(wxWindow *parent) : ErrorTextPanel(parent) {}

// Gives two lines for a whole-system result and four when split is set, measured values before
// limits, with two decimals requested for each number.
wxString CanvasPanelSdiff::ValueLines(const SdiffValues &v) {
  auto line = [](const char *what, float number) { return wxString(what) + " = " + FixedText(number, 2) + "\n"; };
  if (!v.split) return line("Sdiff noise value", v.value) + line("Sdiff noise limit", v.limit);
  return line("Sdiff noise bottom value", v.bottomValue) + line("Sdiff noise other value", v.otherValue) +
         line("Sdiff noise bottom limit", v.bottomLimit) + line("Sdiff noise other limit", v.otherLimit);
}

void CanvasPanelSdiff::FillErrorText() {
  const wxString values = ValueLines(m_values);
  overlay::ResultBlock(m_resultText, "FAIL - Sdiff noise level test", &values);
  overlay::LegendBlock(m_legendText, overlay::kLegendHeading, {"Grounding", "Ambient light", "IR system"});
  overlay::InstructionBlock(
      m_instructionText,
      {"Block or turn off any light source close to the system during test",
       "Turn off or remove any other IR touch system running in the vicinity of the system during test",
       "Ensure that the TC PCBA is sufficiently grounded to the system and the touch sensor frame"});
}
