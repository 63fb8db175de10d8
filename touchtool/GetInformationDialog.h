// The dialog that asks, before every save of a result archive, for free
// text and one attached file. The application builds it once, hidden, and
// shows it again for every save; each showing starts empty.
//
// Its controls belong to the GUI thread. The save thread gets what the
// dialog held when it closed as an OperatorInformation, taken on the GUI
// thread.
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>

class AttachFilePanel;
class H5Results;
class wxTextCtrl;

// What the operator entered: the attached file's full path (empty: none)
// and the free text, one element per line as the text control counts them.
struct OperatorInformation {
  wxString attachmentPath;
  wxArrayString freeTextLines;
};

// The group "_Information": "/Attachment" and "/Free text". Failed writes
// leave their data set out.
void WriteInformation(H5Results &results, const OperatorInformation &information);

class GetInformationDialog : public wxDialog {
 public:
  GetInformationDialog(wxWindow *parent, const wxString &title);
  ~GetInformationDialog() override;

  // Empties the dialog, centres it over its parent and runs the modal loop.
  int ShowModal() override;

  // GUI thread only.
  wxString GetAttachmentPath() const;
  OperatorInformation TakeInformation() const;
  void WriteInformation(H5Results &results) const;

  AttachFilePanel *attachPanel = nullptr;
  wxTextCtrl *freeText = nullptr;
};
