#include "views/CanvasPanel.h"

#include "views/OverlayText.h"

CanvasPanel::CanvasPanel(wxWindow *parent) : ErrorTextPanel(parent) {}

void CanvasPanel::FillErrorText() {
  overlay::ResultBlock(m_resultText, m_values.text, nullptr);
  std::vector<wxString> steps(m_values.recoveryActions.begin(), m_values.recoveryActions.end());
  overlay::InstructionBlock(m_instructionText, steps);
}
