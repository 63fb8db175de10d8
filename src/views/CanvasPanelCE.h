// The communication-error canvas: the chain of edge boards seen from the
// front, green up to the failing connection and red beyond it, the failing
// connection marked in yellow, and the texts of its case: short circuit,
// a connection between two boards, or a connection at the TC.
#pragma once

#include <vector>

#include "views/BoardChain.h"
#include "views/ErrorTextPanel.h"

// The failing connection: 0 between the TC and board 1, k between boards k
// and k + 1, N between board N and the TC; this value for a short circuit.
constexpr int kShortCircuitConnection = 254;

enum class CommunicationCase { ShortCircuit, Circle, Outline };

// The case of a failing connection in a chain of n boards.
CommunicationCase CommunicationCaseOf(int failedConnection, int n);

// How the chain of n boards is drawn for a failing connection.
BoardChainMarks CommunicationMarks(int failedConnection, int n);

// The texts of one case.
struct CommunicationTexts {
  wxString finding;  // "Short circuit detected" or "Connection failure detected"
  std::vector<wxString> items;
  std::vector<wxString> steps;
};
CommunicationTexts CommunicationTextsOf(CommunicationCase c);

class CanvasPanelCE : public ErrorTextPanel {
 public:
  explicit CanvasPanelCE(wxWindow *parent);

  void SetData(const BoardChainLayout &layout, int failedConnection);
  void FillErrorText() override;
  void OnPaint(wxPaintEvent &event) override;

  // The picture for a client area of `size`.
  Picture Draw(const wxSize &size, const TextMeasure &measure) const;

 private:
  BoardChainLayout m_layout;
  int m_failedConnection = 0;
};
