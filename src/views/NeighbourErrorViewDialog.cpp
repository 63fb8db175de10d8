/*
 * Builds the dialog from its own copy of the signal values: the side ends are filled in from the
 * geometry before the canvas takes the data, and the texts are written after that.
 */
#include "views/NeighbourErrorViewDialog.h"

#include "views/ErrorViewFrame.h"

NeighbourErrorViewDialog::NeighbourErrorViewDialog(wxWindow *parent, const SystemGeometry &geometry,
                                                   ComponentSignalValues values, bool moreErrors)
    : wxDialog(parent, wxID_ANY, "Component Signal Test Fail", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog") {
  SizeErrorView(this);
  m_canvas = new CanvasPanelNeighbour(this);
  values.TakeSideEnds(geometry);
  m_canvas->SetData(FrameLayout::From(geometry), values);
  m_canvas->FillErrorText();
  FinishErrorView(this, m_canvas, ErrorViewButtonLabel(moreErrors));
}
