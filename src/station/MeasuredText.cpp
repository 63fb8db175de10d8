#include "station/MeasuredText.h"

#include <wx/arrstr.h>

#include <algorithm>

wxSize MeasuredText::DoGetBestSize() const {
  int lineHeight = 0;
  GetTextExtent("Mg", nullptr, &lineHeight);
  wxSize size(0, 0);
  for (const wxString &line : wxSplit(GetLabelText(), '\n', '\0')) {
    int width = 0;
    if (!line.empty()) GetTextExtent(line, &width, nullptr);
    size.x = std::max(size.x, width);
    size.y += lineHeight;
  }
  // GTK breaks a label whose allocation is exactly its text's width.
  size.x += 1;
  size.y = std::max(size.y, lineHeight);
  return size;
}
