#include "station/CommtestView.h"

#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "station/shared/CommtestLiveData.h"
#include "station/shared/ErrorDescription.h"

namespace {

class CommtestPlainPanel : public wxPanel {
 public:
  CommtestPlainPanel(wxWindow *parent, const CommtestLiveData *live)
      : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "panel"), live_(live) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    text_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    text_->SetForegroundColour(*wxWHITE);
    text_->SetBackgroundColour(*wxBLACK);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text_, 0, wxALL, 20);
    SetSizer(sizer);
    text_->Hide();
    Bind(wxEVT_PAINT, &CommtestPlainPanel::OnPaint, this);
  }

  wxStaticText *text_;

 private:
  void OnPaint(wxPaintEvent &) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0 || live_ == nullptr) return;
    const CommtestLiveState state = live_->Snapshot();
    if (state.phase != kCommtestBoardcomm || text_->IsShown()) return;
    dc.SetTextForeground(state.errorTextShown ? wxColour(255, 255, 0) : *wxWHITE);
    const wxString text = state.errorTextShown
                              ? wxString::Format("Running communication test...\n%d", state.remainingMs / 1000)
                              : "Communication Test Active!\n\n" + state.counterText;
    dc.SetFont(wxFont(wxFontInfo(std::max(1, size.y / 42)).Family(wxFONTFAMILY_MODERN)));
    dc.DrawText(text, size.x / 8, size.y / 8);
  }

  const CommtestLiveData *live_;
};

class PlainCommtestView : public CommtestView {
 public:
  PlainCommtestView(wxWindow *parent, const CommtestLiveData *live) : panel_(new CommtestPlainPanel(parent, live)) {}

  wxWindow *GetWindow() override { return panel_; }
  void ShowError(const ErrorDescription *description, bool success) override {
    wxString text = panel_->text_->GetLabelText();
    if (!text.empty()) text += "\n\n";
    if (success) {
      text += "No error detected\n1. Please retest the system";
    } else if (description) {
      text += description->GetText();
      wxArrayString steps;
      if (description->HasRecoveryActions() && description->GetRecoveryActions(steps))
        for (size_t i = 0; i < steps.size(); ++i) text += wxString::Format("\n%zu. ", i + 1) + steps[i];
    }
    panel_->text_->SetLabelText(text);
  }
  void ClearErrorText() override { panel_->text_->SetLabelText(wxEmptyString); }
  void HideErrorText(bool hide) override {
    panel_->text_->Show(!hide);
    panel_->Layout();
    panel_->Refresh();
  }
  bool IsErrorTextHidden() const override { return !panel_->text_->IsShown(); }
  wxString GetErrorText() const override { return panel_->text_->GetLabelText(); }

 private:
  CommtestPlainPanel *panel_;  // owned by its parent window
};

}  // namespace

std::unique_ptr<CommtestView> MakeCommtestView(wxWindow *parent, const CommtestLiveData *live) {
  return std::make_unique<PlainCommtestView>(parent, live);
}
