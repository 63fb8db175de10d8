/*
 * Formats measured display offsets as PASS or FAIL lines and writes them above fixed rework
 * advice. The array is read as x and y pairs with the average as the last pair.
 */
#include "views/CanvasPanelDisplayOffset.h"

#include "rundata/DisplayOffsetVerdict.h"
#include "views/NumberText.h"
#include "views/OverlayText.h"

namespace {

const char *const kPointNames[] = {"Top left", "Bottom left", "Center", "Bottom right", "Top right"};
// Five named points and the average, two values each: 2 * 5 + 2 = 12.
constexpr int kMaxCount = 2 * (sizeof kPointNames / sizeof kPointNames[0]) + 2;

wxString Line(const wxString &name, float x, float y, double limit) {
  // The verdict uses the unrounded offsets, so the printed figures alone may not explain it.
  return wxString(DisplayOffsetPasses(x, y, limit) ? "PASS" : "FAIL") + " " + name + " (x, y): " +
         FixedText(x, 2) + ", " + FixedText(y, 2) + "\n";
}

}  // namespace

CanvasPanelDisplayOffset::CanvasPanelDisplayOffset(wxWindow *parent) : ErrorTextPanel(parent) {}

wxString CanvasPanelDisplayOffset::ValueLines(const DisplayOffsetValues &v) {
  // The view names five points at most: any other count would read names or
  // offsets that are not there.
  if (!v.offsets || v.count < 2 || v.count > kMaxCount || v.count % 2 != 0) return wxString();
  wxString lines;
  // With a count of 6, i takes 0 and 2, giving Top left and Bottom left, and entries 4 and 5 are
  // the average. A count of 2 gives the average line alone.
  for (int i = 0; i < v.count - 2; i += 2) lines += Line(kPointNames[i / 2], v.offsets[i], v.offsets[i + 1], v.pointLimit);
  lines += Line("Average", v.offsets[v.count - 2], v.offsets[v.count - 1], v.averageLimit);
  return lines;
}

void CanvasPanelDisplayOffset::FillErrorText() {
  const wxString values = ValueLines(m_values);
  overlay::ResultBlock(m_resultText, "FAIL - Display offset test", &values);
  overlay::LegendBlock(m_legendText, overlay::kLegendHeading, {"Assembly"});
  overlay::InstructionBlock(m_instructionText,
                            {"Check that the ED PCBA's are correctly placed lengthwise in its carries.",
                             "Check that the display position relative to the touch module is correct."});
}
