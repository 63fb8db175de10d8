/*
 * Shows the progress of a cone-warp run in a borderless window that fills the work area of the
 * first display. Each display setter passes a small change to Apply, which updates the panel's
 * state, informs the observer and queues an event; OnUpdate then repaints on the GUI thread.
 * Closing is governed separately by the lock flag, which OnClose consults.
 */
#include "testengine/ConeWarpDialog.h"

#include <wx/display.h>
#include <wx/sizer.h>

wxDEFINE_EVENT(EVT_CONE_WARP_UPDATE, wxCommandEvent);

ConeWarpDialog::ConeWarpDialog(float displayWidth, float displayHeight, float centreX, float centreY,
                               float radius) {
  // No caption, system menu, close box or resize border: the whole work area
  // is the jig's picture, drawn to scale.
  Create(nullptr, wxID_ANY, wxS("Cone warp tester"), wxDefaultPosition, wxDefaultSize,
         wxWANTS_CHARS | wxBORDER_NONE, wxS("dialog"));
  const wxRect area = wxDisplay(0u).GetClientArea();
  SetSize(area.GetSize());
  Move(0, 0);

  panel = new ConeWarpPanel(this, displayWidth, displayHeight, centreX, centreY, radius, wxID_ANY);
  panel->SetBackgroundColour(*wxBLACK);
  // One growable cell makes the panel cover the whole dialog.
  auto *sizer = new wxFlexGridSizer(1, 0, 0);
  sizer->AddGrowableCol(0);
  sizer->AddGrowableRow(0);
  sizer->Add(panel, 0, wxEXPAND, 0);
  SetSizer(sizer);
  Centre(wxBOTH);
  Layout();
  Refresh();
  SetFocus();
  // Changes the panel directly, not through Apply: the first paint shows the text anyway, and no
  // observer can be set yet.
  panel->Modify([](ConeWarpDisplayState &s) { s.statusText = wxS("Press ENTER to start"); });

  Bind(wxEVT_KEY_DOWN, &ConeWarpDialog::OnSkipEvent, this);
  Bind(EVT_CONE_WARP_UPDATE, &ConeWarpDialog::OnUpdate, this);
  Bind(wxEVT_CLOSE_WINDOW, &ConeWarpDialog::OnClose, this);
}

ConeWarpDialog::~ConeWarpDialog() = default;

// The state changes before the event is queued, so the repaint that follows finds the new values.
// The observer runs in between, on the caller's thread, and delays the caller for as long as it
// takes.
template <class Change>
void ConeWarpDialog::Apply(Change change, int repaintNow) {
  panel->Modify(change);
  if (observer_) observer_(panel->GetState());
  auto *event = new wxCommandEvent(EVT_CONE_WARP_UPDATE, 0);
  event->SetInt(repaintNow);
  // QueueEvent takes ownership of the event and may be called from any thread; the event carries
  // only an integer, so the threads share no string.
  QueueEvent(event);
}

void ConeWarpDialog::SetStatusText(const wxString &text) {
  // A copy of its own: the caller's text may share its buffer with the caller's thread.
  const wxString copy(text.wc_str());
  Apply([copy](ConeWarpDisplayState &s) { s.statusText = copy; }, 0);
}

void ConeWarpDialog::SetCountdown(int number, bool hide) {
  Apply(
      [number, hide](ConeWarpDisplayState &s) {
        s.countdownNumber = number;
        s.countdownHidden = hide;
      },
      1);
}

void ConeWarpDialog::SetJigState(int state, bool hide) {
  Apply(
      [state, hide](ConeWarpDisplayState &s) {
        s.jigState = state;
        s.jigHidden = hide;
      },
      0);
}

void ConeWarpDialog::SetResultState(bool pass, bool hide) {
  Apply(
      [pass, hide](ConeWarpDisplayState &s) {
        s.resultPass = pass;
        s.resultHidden = hide;
      },
      0);
}

void ConeWarpDialog::SetConePosition(float x, float y, bool hide) {
  Apply(
      [x, y, hide](ConeWarpDisplayState &s) {
        s.positionX = x;
        s.positionY = y;
        s.positionHidden = hide;
      },
      0);
}

void ConeWarpDialog::SetLocked(bool locked) {
  locked_ = locked;
  // wxID_NONE switches off the dialog's Escape handling; wxID_ANY restores the default.
  SetEscapeId(locked ? wxID_NONE : wxID_ANY);
}

void ConeWarpDialog::OnUpdate(wxCommandEvent &event) {
  panel->Refresh();
  // Refresh only marks the panel for repainting. Update paints at once, which the countdown asks
  // for by passing 1.
  if (event.GetInt() == 1) panel->Update();
}

void ConeWarpDialog::OnSkipEvent(wxKeyEvent &event) { event.Skip(); }

void ConeWarpDialog::OnClose(wxCloseEvent &event) {
  // A forced close cannot be vetoed and goes through even while locked.
  if (locked_ && event.CanVeto()) {
    event.Veto();
    return;
  }
  event.Skip();
}
