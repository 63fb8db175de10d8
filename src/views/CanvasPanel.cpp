/*
 * Copies the text, type and recovery actions out of an error record and writes them as the result
 * text and the instruction steps of a plain error view.
 */
#include "views/CanvasPanel.h"

#include "rundata/ErrorDescription.h"
#include "views/OverlayText.h"

ErrorValues ErrorValues::From(const ErrorDescription *description) {
  ErrorValues values{wxString(), -1, {}};
  // A missing record keeps type -1, not the member default of 0.
  if (!description) return values;
  values.text = description->GetText();
  values.type = description->GetType();
  description->GetRecoveryActions(values.recoveryActions);
  return values;
}

CanvasPanel::CanvasPanel(wxWindow *parent) : ErrorTextPanel(parent) {}

void CanvasPanel::FillErrorText() {
  overlay::ResultBlock(m_resultText, m_values.text, nullptr);
  std::vector<wxString> steps(m_values.recoveryActions.begin(), m_values.recoveryActions.end());
  overlay::InstructionBlock(m_instructionText, steps);
}
