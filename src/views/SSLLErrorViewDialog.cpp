/*
 * Builds the dialog in steps that depend on each other: the canvas is created as its child,
 * receives layout and values, fills its error text, and only then goes to FinishErrorView.
 */
#include "views/SSLLErrorViewDialog.h"

#include "views/ErrorViewFrame.h"

SSLLErrorViewDialog::SSLLErrorViewDialog(wxWindow *parent, const SystemGeometry &geometry, const SSLLValues &values,
                                         bool moreErrors)
    : wxDialog(parent, wxID_ANY, "SS/LL Signal Test Fail", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "dialog") {
  SizeErrorView(this);
  m_canvas = new CanvasPanelSSLL(this);
  m_canvas->SetData(FrameLayout::From(geometry), values);
  m_canvas->FillErrorText();
  FinishErrorView(this, m_canvas, ErrorViewButtonLabel(moreErrors));
}
