/*
 * Assembles the dialog around a cone-warp canvas.
 */
#include "views/ConeWarpErrorViewDialog.h"

#include "views/ErrorViewFrame.h"

ConeWarpErrorViewDialog::ConeWarpErrorViewDialog(wxWindow *parent, const ConeWarpValues &values, bool moreErrors)
    : wxDialog(parent, wxID_ANY, "Warp Test Result", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "dialog") {
  SizeErrorView(this);
  m_canvas = new CanvasPanelConeWarp(this);
  // The values are handed over before FillErrorText, in the same order as set data, then write
  // text, then finish the dialog.
  m_canvas->SetValues(values);
  m_canvas->FillErrorText();
  FinishErrorView(this, m_canvas, ErrorViewButtonLabel(moreErrors));
}
