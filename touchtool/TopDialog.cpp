/*
 * Builds the whole window in the constructor from nested sizers and leaves its controls for the
 * application to fill. The order of the steps counts: fonts are scaled before text is measured,
 * inner sizers are filled before their panel is fitted, and the frame is fitted last and then cut
 * to the size given. Once built, the class itself handles only closing, which OnClose allows or
 * refuses by the mayClose flag that the application sets.
 */
#include "touchtool/TopDialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "touchtool/Pictures.h"
#include "touchtool/wxImagePanel.h"

// Only the close event is handled here. Button clicks are command events, so they pass up through
// the parent windows and reach the application object unhandled.
wxBEGIN_EVENT_TABLE(TopDialog, wxFrame)
  EVT_CLOSE(TopDialog::OnClose)
wxEND_EVENT_TABLE()

namespace {

// Multiplies the window's current font size, so the result follows the platform's default: 10
// points times 1.5 gives 15. GetFont returns a copy, hence the SetFont at the end; the floor of 1
// point keeps the size valid.
void ScaleFont(wxWindow *window, double factor) {
  wxFont font = window->GetFont();
  font.SetFractionalPointSize(std::max(1.0, font.GetFractionalPointSize() * factor));
  window->SetFont(font);
}

}  // namespace

// The frame starts at the default size because its real one is known only after all controls
// exist; `size` is just an upper bound.
TopDialog::TopDialog(const wxString &title, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame") {
  SetMaxSize(size);

  mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");

  auto *titleText = new wxStaticText(mainPanel, wxID_ANY, "Korvalen Test Tool 2.0", wxDefaultPosition,
                                     wxSize(400, -1), wxALIGN_CENTRE_HORIZONTAL, "staticText");
  ScaleFont(titleText, 2);
  productNameField = new wxTextCtrl(mainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxTE_READONLY, wxDefaultValidator, "text");
  firmwareVersionField = new wxTextCtrl(mainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxTE_READONLY, wxDefaultValidator, "text");

  // Two columns, labels and fields; only the field column grows, so the labels keep their width
  // when the window widens.
  auto *infoGrid = new wxFlexGridSizer(2, 10, 10);
  infoGrid->AddGrowableCol(1, 1);
  infoGrid->Add(new wxStaticText(mainPanel, wxID_ANY, "Product name", wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_RIGHT),
                0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
  infoGrid->Add(productNameField, 0, wxEXPAND);
  infoGrid->Add(new wxStaticText(mainPanel, wxID_ANY, "Firmware version", wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_RIGHT),
                0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
  infoGrid->Add(firmwareVersionField, 0, wxEXPAND);

  auto *titleColumn = new wxBoxSizer(wxVERTICAL);
  titleColumn->Add(titleText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  titleColumn->Add(infoGrid, 0, wxEXPAND);

  const EmbeddedPicture logo = LogoPicture();
  logoPanel = new wxImagePanel(mainPanel, logo.bytes, logo.length);
  auto *headerGrid = new wxFlexGridSizer(2, 10, 10);
  // A proportion of 0 still lets the column grow, as it is the only growable one: the title side
  // takes the extra width and the logo keeps its own.
  headerGrid->AddGrowableCol(0, 0);
  headerGrid->Add(titleColumn, 0, wxEXPAND);
  headerGrid->Add(logoPanel, 0, wxALIGN_CENTER | wxALL, 10);

  statusLine = new wxStaticText(mainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE_HORIZONTAL, "staticText");
  statusLine->SetBackgroundColour(mainPanel->GetBackgroundColour());
  // The range of 100 matches the 0 to 100 that progress events carry, so their value can be set
  // unscaled.
  gauge = new wxGauge(mainPanel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH,
                      wxDefaultValidator, "gauge");
  auto *progressBox = new wxBoxSizer(wxVERTICAL);
  progressBox->Add(statusLine, 0, wxALIGN_CENTER_HORIZONTAL);
  progressBox->Add(gauge, 0, wxEXPAND);

  resultPanel = new wxPanel(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER, "panel");
  statusWord = new wxStaticText(resultPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE_HORIZONTAL, "staticText");
  // Must come before the words are measured below, because GetTextExtent uses the control's
  // current font.
  ScaleFont(statusWord, 3);
  // The panel is fitted while the word is still empty: the height of the
  // words it will show, at its font, is kept from the start. Its width
  // follows the word (the toolkit may round a label wider than the text's
  // extent), on a panel that spans the window anyway.
  int wordHeight = 0;
  for (const char *word : {"PASS", "FAIL", "Attention"})
    wordHeight = std::max(wordHeight, statusWord->GetTextExtent(word).GetHeight());
  statusWord->SetMinSize(wxSize(-1, wordHeight));
  auto *resultBox = new wxBoxSizer(wxVERTICAL);
  resultBox->Add(statusWord, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  resultPanel->SetSizerAndFit(resultBox);

  // The height of 500 counts when the window is fitted, which can make the frame taller than a
  // small display; the cut at the end of the constructor deals with that.
  adviceText = new wxRichTextCtrl(mainPanel, wxID_ANY, "Press Start button to initiate test", wxDefaultPosition,
                                  wxSize(-1, 500), wxRE_MULTILINE | wxRE_READONLY, wxDefaultValidator, "text");
  ScaleFont(adviceText, 1.5);
  adviceText->SetBackgroundColour(mainPanel->GetBackgroundColour());
  auto *adviceGrid = new wxFlexGridSizer(1, 10, 10);
  adviceGrid->AddGrowableRow(0);
  adviceGrid->AddGrowableCol(0);
  adviceGrid->Add(adviceText, 0, wxEXPAND);

  aboutButton = new wxButton(mainPanel, ID_ABOUT, "About", wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "button");
  startButton = new wxButton(mainPanel, ID_START, "Start", wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "button");
  saveResultsButton = new wxButton(mainPanel, ID_SAVE_RESULTS, "Save results", wxDefaultPosition, wxDefaultSize,
                                   0, wxDefaultValidator, "button");
  twistAnalyzerButton = new wxButton(mainPanel, ID_TWIST_ANALYZER, "Twist analyzer", wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, "button");
  // State before the first check run: Start has the focus, and there is nothing to save or correct
  // yet. Nothing in this class shows or enables the other two buttons later.
  startButton->SetFocus();
  twistAnalyzerButton->Hide();
  saveResultsButton->Disable();

  auto *buttonRow = new wxBoxSizer(wxHORIZONTAL);
  buttonRow->Add(aboutButton, 0, wxLEFT | wxRIGHT, 5);
  // Takes all the spare width, which leaves About at the left edge and pushes the other buttons to
  // the right.
  buttonRow->AddStretchSpacer(1);
  // Its space stays reserved while hidden, so Start and Save results never move.
  buttonRow->Add(twistAnalyzerButton, 0, wxLEFT | wxRIGHT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);
  buttonRow->Add(startButton, 0, wxLEFT | wxRIGHT, 5);
  buttonRow->Add(saveResultsButton, 0, wxLEFT | wxRIGHT, 5);

  auto *mainBox = new wxBoxSizer(wxVERTICAL);
  mainBox->Add(headerGrid, 0, wxEXPAND | wxALL, 10);
  mainBox->Add(buttonRow, 0, wxEXPAND | wxALL, 10);
  mainBox->AddSpacer(10);
  mainBox->Add(resultPanel, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  mainBox->AddSpacer(20);
  // The only item with a proportion, so the advice text gets all the spare height and the other
  // rows keep theirs.
  mainBox->Add(adviceGrid, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  mainBox->AddSpacer(20);
  mainBox->Add(progressBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  mainBox->AddSpacer(10);
  // Comes after the last item is added, since fitting measures what the sizer holds at that
  // moment.
  mainPanel->SetSizerAndFit(mainBox);
  mainBox->Layout();

  auto *frameGrid = new wxFlexGridSizer(1, 1, 0, 0);
  frameGrid->AddGrowableRow(0);
  frameGrid->AddGrowableCol(0);
  frameGrid->Add(mainPanel, 0, wxEXPAND);
  // Fitted to its contents without taking them as its minimum size, which
  // may be larger than the display. Without a window manager nothing
  // enforces the maximum size either: keep the frame inside it ourselves.
  SetSizer(frameGrid);
  Fit();
  const wxSize fitted = GetSize();
  // Each side is cut on its own: 900 by 1000 fitted into 1280 by 720 gives 900 by 720. A size with
  // a zero or negative side counts as no limit, as cutting to it would give the frame no usable
  // size.
  if (size.x > 0 && size.y > 0 && (fitted.x > size.x || fitted.y > size.y))
    SetSize(std::min(fitted.x, size.x), std::min(fitted.y, size.y));
  Layout();
  Refresh();
}

// Nothing to release by hand: a window deletes its children and its sizer along with itself.
TopDialog::~TopDialog() = default;

void TopDialog::OnClose(wxCloseEvent &event) {
  // A close that cannot be vetoed, such as a forced one, goes through even while mayClose is
  // clear. Destroy is used instead of delete because it puts off the deletion until pending events
  // have been handled.
  if (mayClose || !event.CanVeto()) {
    Destroy();
    return;
  }
  // The window stays open without a message, and the Close call that asked for it returns false.
  event.Veto();
}
