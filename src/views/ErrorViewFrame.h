// The frame every error-view dialog shares: 95 % of its parent, the canvas
// over a single centred button, a 10-pixel margin, centred on the parent.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>

// "Next Error" when another view follows, otherwise "Close".
wxString ErrorViewButtonLabel(bool moreErrors);

// Sizes the dialog to 95 % of the parent's outer size; without a parent, of
// the display's client area (there is no parent size to take).
void SizeErrorView(wxDialog *dialog);

// Adds the one button (standard OK id, 200 x 100) below the canvas, lays the
// dialog out, gives the button the focus and centres the dialog.
wxButton *FinishErrorView(wxDialog *dialog, wxWindow *canvas, const wxString &label);

// Places `buttons` (a window or panel) below the canvas, lays out and
// centres; the frame's steps after the button is made.
void PlaceErrorViewButtons(wxDialog *dialog, wxWindow *canvas, wxWindow *buttons);
