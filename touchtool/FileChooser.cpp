/*
 * Routes file choices to native modal dialogs unless another chooser has been installed. The
 * choice is one process-wide pointer, read afresh at each request for the current chooser.
 */
#include "touchtool/FileChooser.h"

#include <wx/filedlg.h>

namespace {

class NativeFileChooser : public FileChooser {
 public:
  wxString ChooseFileToOpen(wxWindow *parent, const wxString &title, const wxString &wildcard) override {
    wxFileDialog dialog(parent, title, wxEmptyString, wxEmptyString, wildcard, wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK) return wxEmptyString;
    return dialog.GetPath();
  }

  wxString ChooseFileToSave(wxWindow *parent, const wxString &title, const wxString &proposedName,
                            const wxString &wildcard) override {
    wxFileDialog dialog(parent, title, wxEmptyString, proposedName, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return wxEmptyString;
    return dialog.GetPath();
  }
};

NativeFileChooser nativeChooser;
FileChooser *installed = nullptr;

}  // namespace

FileChooser::~FileChooser() = default;

FileChooser &CurrentFileChooser() { return installed ? *installed : nativeChooser; }

// Returning the old pointer lets a caller put it back later; null stands for the native dialogs.
// An installed chooser must outlive its time here.
FileChooser *SetFileChooser(FileChooser *chooser) {
  FileChooser *previous = installed;
  installed = chooser;
  return previous;
}
