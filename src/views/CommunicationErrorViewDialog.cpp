/*
 * Assembles the dialog around a board-chain canvas that gets its data before its text is written.
 */
#include "views/CommunicationErrorViewDialog.h"

#include "views/ErrorViewFrame.h"

CommunicationErrorViewDialog::CommunicationErrorViewDialog(wxWindow *parent, const SystemGeometry &geometry,
                                                           int failedConnection)
    : wxDialog(parent, wxID_ANY, "Communication Test Fail", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog") {
  SizeErrorView(this);
  // The dialog is the parent and so destroys the canvas; m_canvas is only a pointer for access and
  // must not be deleted.
  m_canvas = new CanvasPanelCE(this);
  m_canvas->SetData(BoardChainLayout::From(geometry), failedConnection);
  m_canvas->SetBackgroundColour(*wxBLACK);
  m_canvas->FillErrorText();
  FinishErrorView(this, m_canvas, "Next");
}
