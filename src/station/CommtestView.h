// The picture of the board-communication test tool's live state, as the tool
// uses it: one window that paints from the tool's CommtestLiveData and shows
// the outcome text when the tool asks for it.
//
// MakeCommtestView is the one place that picks the window: the result
// views' communication-test canvas.
#pragma once

#include <wx/window.h>

#include <memory>

class CommtestLiveData;
class ErrorDescription;

class CommtestView {
 public:
  virtual ~CommtestView() = default;
  virtual wxWindow *GetWindow() = 0;
  // Appends the outcome: with success "No error detected", else the
  // description's finding and recovery actions. The description is not kept.
  virtual void ShowError(const ErrorDescription *description, bool success) = 0;
  virtual void ClearErrorText() = 0;
  virtual void HideErrorText(bool hide) = 0;
  // Whether the outcome text is hidden, and what it says.
  virtual bool IsErrorTextHidden() const = 0;
  virtual wxString GetErrorText() const = 0;
};

// The view, a child of parent, painting from live (which outlives it).
std::unique_ptr<CommtestView> MakeCommtestView(wxWindow *parent, const CommtestLiveData *live);
