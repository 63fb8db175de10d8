/*
 * Lays three text controls over a painted canvas and keeps them in step with it. A size event
 * derives the font and the text area from the new size, then lays out and repaints; a mouse event,
 * on the canvas or on a text, only asks for a repaint. Painting renders off screen, copies the
 * bitmap to the window and, on request, hands that same bitmap to the texts as their background.
 */
#include "views/ErrorTextPanel.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>

#include "views/Picture.h"

wxBEGIN_EVENT_TABLE(ErrorTextPanel, wxPanel)
  EVT_MOUSE_EVENTS(ErrorTextPanel::OnMouse)
  EVT_PAINT(ErrorTextPanel::OnPaint)
  EVT_ERASE_BACKGROUND(ErrorTextPanel::OnEraseBackground)
  EVT_SIZE(ErrorTextPanel::OnSize)
wxEND_EVENT_TABLE()

ErrorTextPanel::ErrorTextPanel(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size, long style,
                               const wxString &name)
    : wxPanel(parent, id, pos, size, style, name) {
  m_textPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(100, 100), wxTAB_TRAVERSAL | wxNO_BORDER,
                            "panel");
  m_leftPanel = new wxPanel(m_textPanel, wxID_ANY, wxDefaultPosition, wxSize(100, 100),
                            wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  m_textPanel->SetBackgroundColour(*wxBLACK);
  m_leftPanel->SetBackgroundColour(*wxBLACK);
  const long textStyle = wxRE_MULTILINE | wxRE_READONLY | wxNO_BORDER;
  m_resultText = new ErrorTextCtrl(m_leftPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   textStyle, wxDefaultValidator, "text");
  m_legendText = new ErrorTextCtrl(m_leftPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   textStyle, wxDefaultValidator, "text");
  m_instructionText = new ErrorTextCtrl(m_textPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        textStyle, wxDefaultValidator, "text");
  for (ErrorTextCtrl *text : {m_resultText, m_legendText, m_instructionText}) {
    text->SetBackgroundColour(*wxBLACK);
    // Mouse events do not travel from a child to its parent: the canvas
    // repaints its hover information over the texts too.
    text->Bind(wxEVT_MOTION, &ErrorTextPanel::OnMouse, this);
    text->SetCursor(wxNullCursor);
  }

  auto *left = new wxBoxSizer(wxVERTICAL);
  // The proportions share out the column's height: of 500 pixels the result text gets 300 and the
  // legend 200.
  left->Add(m_resultText, 3, wxEXPAND, 0);
  left->Add(m_legendText, 2, wxEXPAND, 0);
  m_leftPanel->SetSizer(left, true);

  auto *columns = new wxBoxSizer(wxHORIZONTAL);
  columns->Add(m_leftPanel, 1, wxEXPAND, 0);
  columns->Add(m_instructionText, 1, wxEXPAND, 0);
  m_textPanel->SetSizer(columns, true);

  auto *canvas = new wxBoxSizer(wxVERTICAL);
  // Equal spacers above and below hold the text area in the vertical middle. Its own proportion of
  // 0 leaves it at the minimum size that OnSize sets.
  canvas->AddStretchSpacer(1);
  canvas->Add(m_textPanel, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 0);
  canvas->AddStretchSpacer(1);
  SetSizer(canvas, true);

  SetBackgroundColour(*wxBLACK);
}

void ErrorTextPanel::SetTextFont(wxFont font) {
  for (ErrorTextCtrl *text : {m_resultText, m_legendText, m_instructionText}) {
    text->SetFont(font);
    text->SetFontScale(0.9, false);
  }
}

// x and y are the text panel's corner on the canvas. GetPosition is relative to the direct parent;
// for the result text and the legend that is the left panel, which sits at the text panel's
// origin, so one sum serves all three. With x = 100 and the instruction text at 300, its offset is
// 400.
void ErrorTextPanel::SetTextBackground(const wxBitmap &picture, int x, int y) {
  for (ErrorTextCtrl *text : {m_resultText, m_legendText, m_instructionText}) {
    wxPoint at = text->GetPosition();
    text->SetBackgroundBitmap(picture, x + at.x, y + at.y);
  }
}

void ErrorTextPanel::HideErrorText(bool hide) { m_textPanel->Show(!hide); }

void ErrorTextPanel::OnSize(wxSizeEvent &event) {
  const wxSize size = event.GetSize();
  wxFont font = m_textPanel->GetFont();
  // A canvas lower than 50 pixels still gets a font of 1 point: the toolkit
  // asserts on a point size of 0.
  int points = size.GetHeight() / 50;
  // A height of 1080 pixels gives 21 points, by integer division.
  font.SetPointSize(points < 1 ? 1 : points);
  SetTextFont(font);
  m_textPanel->SetMinSize(wxSize(static_cast<int>(size.GetWidth() * 0.75), static_cast<int>(size.GetHeight() * 0.75)));
  // The new minimum size takes effect only through this layout.
  Layout();
  Refresh(true);
}

void ErrorTextPanel::OnEraseBackground(wxEraseEvent &) {
  // The paint handler covers the whole client area.
}

void ErrorTextPanel::OnMouse(wxMouseEvent &) { Refresh(true); }

void ErrorTextPanel::OnPaint(wxPaintEvent &) { PaintPicture({}, false); }

void ErrorTextPanel::PaintPicture(const std::function<void(wxMemoryDC &, const wxSize &)> &draw,
                                  bool showThroughTexts) {
  // Created before the early return below, because a paint handler must make its paint DC even
  // when it has nothing to draw.
  wxPaintDC dc(this);
  const wxBitmap picture = PaintOffScreen(GetClientSize(), draw);
  if (!picture.IsOk()) return;
  dc.DrawBitmap(picture, 0, 0, false);
  if (showThroughTexts) {
    wxPoint at = GetTextPanel()->GetPosition();
    SetTextBackground(picture, at.x, at.y);
  }
}
