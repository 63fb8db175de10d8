/*
 * Decodes PNG bytes once at construction and paints the resulting bitmap at the panel's top-left
 * corner whenever a repaint is asked for.
 */
#include "touchtool/wxImagePanel.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

wxBEGIN_EVENT_TABLE(wxImagePanel, wxPanel)
  EVT_PAINT(wxImagePanel::OnPaint)
wxEND_EVENT_TABLE()

wxImagePanel::wxImagePanel(wxWindow *parent, const unsigned char *png, size_t length)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  wxImage image;
  if (png && length > 0) {
    // A picture that does not decode must not queue an error box.
    wxLogNull quiet;
    wxMemoryInputStream stream(png, length);
    if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) image = wxImage();
  }
  if (image.IsOk()) bitmap_ = wxBitmap(image);
  // Sizers read this minimum, so the picture gets its full pixel size.
  SetMinSize(bitmap_.IsOk() ? bitmap_.GetSize() : wxSize(0, 0));
}

wxImagePanel::~wxImagePanel() = default;

void wxImagePanel::OnPaint(wxPaintEvent &) {
  // Created even without a bitmap, because a paint handler must construct one.
  wxPaintDC dc(this);
  if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0, false);
}
