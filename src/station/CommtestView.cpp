/*
 * Adapts the result views' CanvasPanelCT to the CommtestView interface, passing the calls on and
 * reading the outcome text back from the canvas's two text controls.
 */
#include "station/CommtestView.h"

#include "rundata/CommtestLiveData.h"
#include "rundata/ErrorDescription.h"
#include "views/CanvasPanelCT.h"

namespace {

class CanvasCommtestView : public CommtestView {
 public:
  CanvasCommtestView(wxWindow *parent, const CommtestLiveData *live) : canvas_(new CanvasPanelCT(parent, live)) {}

  wxWindow *GetWindow() override { return canvas_; }
  void ShowError(const ErrorDescription *description, bool success) override {
    canvas_->ShowError(description, success);
  }
  void ClearErrorText() override { canvas_->ClearErrorText(); }
  void HideErrorText(bool hide) override { canvas_->HideErrorText(hide); }
  bool IsErrorTextHidden() const override { return !canvas_->GetTextPanel()->IsShown(); }
  // The result text, then the instructions, as plain text without the
  // leading empty lines.
  wxString GetErrorText() const override {
    wxString text = canvas_->ResultText()->GetValue();
    const wxString steps = canvas_->InstructionText()->GetValue();
    if (!steps.empty()) text += "\n" + steps;
    // Stripped after joining, so the separator goes too when there is no result text: "" and
    // "Check cable" give "Check cable".
    return text.Strip(wxString::leading);
  }

 private:
  CanvasPanelCT *canvas_;  // owned by its parent window
};

}  // namespace

std::unique_ptr<CommtestView> MakeCommtestView(wxWindow *parent, const CommtestLiveData *live) {
  return std::make_unique<CanvasCommtestView>(parent, live);
}
