/*
 * Assembles the dialog around a detector-noise canvas, turning the system geometry into the frame
 * layout the canvas draws.
 */
#include "views/ComponentNoiseErrorViewDialog.h"

#include "views/ErrorViewFrame.h"

ComponentNoiseErrorViewDialog::ComponentNoiseErrorViewDialog(wxWindow *parent, const SystemGeometry &geometry,
                                                             const DetectorNoiseValues &noise, bool moreErrors)
    : wxDialog(parent, wxID_ANY, "Component Noise Test Fail", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog") {
  SizeErrorView(this);
  m_canvas = new CanvasPanelSE(this);
  // The canvas keeps its own copies of layout and noise, so the caller's noise values need not
  // outlive this constructor.
  m_canvas->SetData(FrameLayout::From(geometry), noise);
  m_canvas->FillErrorText();
  FinishErrorView(this, m_canvas, ErrorViewButtonLabel(moreErrors));
}
