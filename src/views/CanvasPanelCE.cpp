/*
 * Turns one failing connection number and the board count into the texts and the picture of the
 * communication error view. The number is sorted into a case that selects the finding, items and
 * steps, and separately turned into board colours and yellow marks for the chain drawing. SetData
 * comes first, because FillErrorText and Draw both work from the layout and number it stores.
 */
#include "views/CanvasPanelCE.h"

#include <wx/dcmemory.h>

#include "views/OverlayText.h"

// The short circuit value is tested first, so it wins even if it equals n. With n = 4, connections
// 0 and 4 touch the TC and give Outline, while 1 to 3 give Circle. Other numbers also end in
// Circle.
CommunicationCase CommunicationCaseOf(int failedConnection, int n) {
  if (failedConnection == kShortCircuitConnection) return CommunicationCase::ShortCircuit;
  if (failedConnection == 0 || failedConnection == n) return CommunicationCase::Outline;
  return CommunicationCase::Circle;
}

BoardChainMarks CommunicationMarks(int failedConnection, int n) {
  BoardChainMarks marks;
  const bool shortCircuit = failedConnection == kShortCircuitConnection;
  for (int b = 1; b <= n; ++b) {
    // With four boards and connection 2, boards 1 and 2 are reached, 3 and 4 failed, and 2 and 3
    // outlined. Connection 0 fails the whole chain and outlines board 1; connection 4 leaves all
    // boards reached and outlines board 4.
    marks.looks.push_back(shortCircuit || failedConnection < b ? BoardLook::Failed : BoardLook::Reached);
    // A short circuit has no position to mark.
    marks.outlined.push_back(!shortCircuit && (b == failedConnection || b == failedConnection + 1));
  }
  if (!shortCircuit) {
    marks.tcOutlined = failedConnection == 0 || failedConnection == n;
    // Connection 0 has no junction of its own, so it borrows the last board's, which is the corner
    // at the TC. Numbers outside 0 to n get no circle.
    if (failedConnection >= 0 && failedConnection <= n) marks.circles.push_back(failedConnection == 0 ? n : failedConnection);
  }
  return marks;
}

CommunicationTexts CommunicationTextsOf(CommunicationCase c) {
  CommunicationTexts t;
  switch (c) {
    case CommunicationCase::ShortCircuit:
      t.finding = "Short circuit detected";
      t.items = {"FFC/FPC/B2B connector", "ED PCBA", "TC"};
      t.steps = {
          wxString(L"For products with FFC - Make sure that the FFC from TC board connector marked A/\u2A00 is "
                   L"connected to ED PCBA connector marked A/\u2A02 and that the FFC from TC board connector marked "
                   L"B/\u2A02 is connected to ED PCBA connector marked B/\u2A00"),
          "For products with FPC - Make sure that all the FPCs/B2B connectors are properly connected and that all "
          "pins on the male side are inside the holes in the female connectors",
          "Make sure that the orientation of all ED PCBAs are correct",
          "Make sure that the FFC stiffener (blue) is facing up in all connectors",
          "Replace TC PCBA",
          "Replace all ED PCBAs"};
      break;
    case CommunicationCase::Circle:
      t.finding = "Connection failure detected";
      t.items = {"FFC/FPC/B2B connector - with yellow circle", "ED PCBA - with yellow outline"};
      // These steps rely on the colours set by CommunicationMarks: at a circled connection k,
      // board k is green and board k + 1 is red.
      t.steps = {"Check the connection marked with a yellow circle",
                 "Replace FFC/FPC at the location marked with a yellow circle",
                 "Replace the one ED PCBA marked with red color next to yellow circle",
                 "Replace the one ED PCBA marked with green color next to yellow circle"};
      break;
    case CommunicationCase::Outline:
      t.finding = "Connection failure detected";
      t.items = {"FFC/FPC/B2B connector - with yellow outline", "ED PCBA - with yellow outline",
                 "TC - with yellow outline"};
      t.steps = {"Check FFC/FPC connection between TC and ED PCBA marked with yellow outline",
                 "Replace FFC/FPC between TC and ED PCBA marked with yellow outline",
                 "Replace ED PCBA marked with yellow outline", "Replace TC PCBA"};
      break;
  }
  return t;
}

CanvasPanelCE::CanvasPanelCE(wxWindow *parent) : ErrorTextPanel(parent) {}

void CanvasPanelCE::SetData(const BoardChainLayout &layout, int failedConnection) {
  // Only stores the values; the texts and the picture pick them up at the next FillErrorText and
  // the next paint.
  m_layout = layout;
  m_failedConnection = failedConnection;
}

void CanvasPanelCE::FillErrorText() {
  const CommunicationTexts t = CommunicationTextsOf(CommunicationCaseOf(m_failedConnection, m_layout.BoardCount()));
  overlay::BeginWhite(m_resultText);
  overlay::Underlined(m_resultText, overlay::kFrontView);
  overlay::Paragraphs(m_resultText, 2);
  m_resultText->WriteText("FAIL - Communication test");
  overlay::Paragraphs(m_resultText, 2);
  m_resultText->WriteText(t.finding);
  m_resultText->EndStyle();
  overlay::LegendBlock(m_legendText, overlay::kLegendHeading, t.items);
  overlay::InstructionBlock(m_instructionText, t.steps, false);
}

Picture CanvasPanelCE::Draw(const wxSize &size, const TextMeasure &measure) const {
  return DrawBoardChain(size, m_layout, CommunicationMarks(m_failedConnection, m_layout.BoardCount()), measure);
}

void CanvasPanelCE::OnPaint(wxPaintEvent &) {
  // Texts are measured on the same DC the picture is replayed to, so the measured sizes fit what
  // is drawn.
  PaintPicture([this](wxMemoryDC &dc, const wxSize &size) { Draw(size, MeasureOn(dc)).Replay(dc); }, false);
}
