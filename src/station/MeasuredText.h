// A static text that measures its text itself, for texts that change while
// a window is shown (step texts, status lines, messages).
//
// wxStaticText on GTK measures by switching the label's line wrapping off and
// on, and each switch asks GTK for a new layout. wx measures texts from size
// events, which GTK raises while it lays the window out, and GTK drops a
// layout request made then: the label keeps the place and size it had before
// (a blank step text, a line cut to its old width). Measured with the
// label's font, this text asks GTK for nothing.
#pragma once

#include <wx/stattext.h>

class MeasuredText : public wxStaticText {
 public:
  using wxStaticText::wxStaticText;

 protected:
  wxSize DoGetBestSize() const override;
};
