/*
 * Builds the dialog in one pass: it is sized first, the canvas then gets its values and writes its
 * texts from them, and the shared frame code adds the button and lays everything out.
 */
#include "views/DisplayOffsetErrorViewDialog.h"

#include "views/ErrorViewFrame.h"

DisplayOffsetErrorViewDialog::DisplayOffsetErrorViewDialog(wxWindow *parent, const float *offsets, int count,
                                                           double pointLimit, double averageLimit, bool moreErrors)
    : wxDialog(parent, wxID_ANY, "Display Offset Test Fail", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog") {
  SizeErrorView(this);
  m_canvas = new CanvasPanelDisplayOffset(this);
  m_canvas->SetValues({offsets, count, pointLimit, averageLimit});
  m_canvas->FillErrorText();
  FinishErrorView(this, m_canvas, ErrorViewButtonLabel(moreErrors));
}
