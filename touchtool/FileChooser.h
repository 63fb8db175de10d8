// The open-file and save-file choosers of touchtool behind one small seam:
// the program uses the toolkit's native dialogs, a test installs its own
// chooser (a native GTK chooser cannot be driven reliably without a person).
#pragma once

#include <wx/string.h>

class wxWindow;

class FileChooser {
 public:
  virtual ~FileChooser();
  // The chosen path; empty when the chooser was cancelled.
  virtual wxString ChooseFileToOpen(wxWindow *parent, const wxString &title, const wxString &wildcard) = 0;
  // Asks before an existing file is overwritten.
  virtual wxString ChooseFileToSave(wxWindow *parent, const wxString &title, const wxString &proposedName,
                                    const wxString &wildcard) = 0;
};

// The chooser in use (GUI thread only).
FileChooser &CurrentFileChooser();
// Installs `chooser` (not owned; null restores the native dialogs) and
// returns the one it replaces.
FileChooser *SetFileChooser(FileChooser *chooser);
