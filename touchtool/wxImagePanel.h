// A panel that paints one picture decoded from PNG bytes built into the
// program (a class of touchtool, not of the toolkit). A picture that does
// not decode leaves the panel empty with a minimum size of 0 x 0.
#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>

#include <cstddef>

class wxImagePanel : public wxPanel {
 public:
  wxImagePanel(wxWindow *parent, const unsigned char *png, size_t length);
  ~wxImagePanel() override;

  const wxBitmap &GetPicture() const { return bitmap_; }

 private:
  void OnPaint(wxPaintEvent &event);

  wxBitmap bitmap_;

  wxDECLARE_EVENT_TABLE();
};
