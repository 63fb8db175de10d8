/*
 * Builds the dialog around one canvas, which gets its values before FillErrorText runs and is
 * handed to FinishErrorView last, with the button label.
 */
#include "views/SdiffErrorViewDialog.h"

#include "views/ErrorViewFrame.h"

SdiffErrorViewDialog::SdiffErrorViewDialog(wxWindow *parent, const SdiffValues &values, bool moreErrors)
    : wxDialog(parent, wxID_ANY, "Sdiff Noise Test Fail", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "dialog") {
  SizeErrorView(this);
  m_canvas = new CanvasPanelSdiff(this);
  m_canvas->SetValues(values);
  m_canvas->FillErrorText();
  FinishErrorView(this, m_canvas, ErrorViewButtonLabel(moreErrors));
}
