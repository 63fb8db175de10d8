/*
 * Draws the running board-communication test from a snapshot of its state and writes the outcome
 * texts. OnPaint takes the snapshot, Draw derives the chain layout from its geometry, and
 * DrawCommtestPicture adds the counter table or the countdown in the board-communication phase.
 * ShowError works apart from painting: it picks texts by error type and appends them, so two calls
 * without ClearErrorText between them stack two outcomes.
 */
#include "views/CanvasPanelCT.h"

#include <wx/arrstr.h>
#include <wx/dcmemory.h>

#include "comm/BrokenConnection.h"
#include "comm/SystemGeometry.h"
#include "rundata/ErrorDescription.h"
#include "views/OverlayText.h"

namespace {

const wxColour kCountdownColour(255, 255, 0);
const char kRunningMessage[] = "Running communication test...";

// The flag at position i of a list sized for `count` positions: absent at
// or beyond the count or the list's end.
bool FlagAt(const std::vector<int> &list, unsigned count, long i, int &flag) {
  // Negative positions are refused before the casts, which would turn them into huge indexes.
  // Either the count or the list may be the shorter, so both are tested. On false, flag keeps the
  // value the caller gave it.
  if (i < 0 || static_cast<unsigned long>(i) >= count || static_cast<size_t>(i) >= list.size()) return false;
  flag = list[static_cast<size_t>(i)];
  return true;
}

// The counter table's heading without its line end, as it is measured.
wxString TableHeading() {
  wxString heading(kCommtestTableHeading);
  heading.Replace("\r", "");
  heading.Replace("\n", "");
  return heading;
}

}  // namespace

BoardChainMarks CommtestMarks(const CommtestLiveState &state, int n) {
  BoardChainMarks marks;
  const unsigned count = state.flagCount;
  for (int b = 1; b <= n; ++b) {
    // Boards from the enumerated count upwards are beyond the chain the
    // bridge found; with a count of 0 (unsigned wrap) none is.
    if (state.scanIcCount - 1u < static_cast<unsigned>(b)) {
      // With a scanIcCount of 4, 3 < b first holds at board 4, so boards 1 to 3 keep their
      // colours. Both lists still get an entry, which keeps board b at index b - 1.
      marks.looks.push_back(BoardLook::Beyond);
      marks.outlined.push_back(false);
      continue;
    }
    int flag = 0;
    // The flags are indexed by the board number itself, unlike the marks, so position 0 is not
    // used for a board. Bit 1 colours the board red and bit 2 outlines it; a flag of 3 does both,
    // and a missing flag does neither.
    if (!FlagAt(state.boardStates, count, b, flag)) flag = 0;
    marks.looks.push_back((flag & 1) ? BoardLook::Failed : BoardLook::Reached);
    marks.outlined.push_back((flag & 2) != 0);
  }
  if (count != 0 && !state.linkStates.empty()) {
    // The TC sits on connection 0 and connection n, so a mark on either one outlines it. If
    // position n is absent, connection 0 decides alone.
    int flag = state.linkStates[0], last = 0;
    if (FlagAt(state.linkStates, count, n, last)) flag |= last;
    marks.tcOutlined = (flag & 2) != 0;
  }
  // Connections 0 and n share the junction of the last board. With four boards, marks on 0, 2 and
  // 4 give the circles 4, 2, 4.
  for (int i = 0; i <= n; ++i) {
    int flag = 0;
    if (FlagAt(state.linkStates, count, i, flag) && (flag & 2)) marks.circles.push_back(i == 0 ? n : i);
  }
  return marks;
}

Picture DrawCommtestPicture(const wxSize &size, const BoardChainLayout *layout, const CommtestLiveState &state,
                            CountdownFonts &fonts, const TextMeasure &measure) {
  if (!layout) return Picture();
  Picture picture = DrawBoardChain(size, *layout, CommtestMarks(state, layout->BoardCount()), measure);
  if (state.phase != kCommtestBoardcomm) return picture;

  const int w = size.GetWidth(), h = size.GetHeight();
  if (!state.errorTextShown) {
    wxString text = "Communication Test Active!\n\n" + state.counterText;
    // The rows end in "\r\n"; a carriage return would be drawn as a box.
    text.Replace("\r", "");
    const PictureFont font = PictureFont::Points(h / 42);
    // Only the heading is measured, so the table keeps its left edge while the counters below it
    // grow. In a width of 1000, a heading 400 wide starts at x = 300.
    const int hw = measure(TableHeading(), font).GetWidth();
    picture.AddText(text, wxPoint(w / 2 - hw / 2, PixelOf(0.125 * h)), font, *wxWHITE);
    return picture;
  }

  // A first countdown at height 1000 fixes the fonts at 100 and 40 pixels. Later heights move the
  // texts but do not resize them.
  if (!fonts.made) {
    fonts.number = PictureFont::Pixels(h / 10);
    fonts.message = PictureFont::Pixels(h / 25);
    fonts.made = true;
  }
  // The division drops the fraction: 2999 ms shows 2, and the last second shows 0.
  const wxString number = wxString::Format("%d", state.remainingMs / 1000);
  const wxSize t = measure(number, fonts.number);
  picture.AddText(number, wxPoint(w / 2 - t.GetWidth() / 2, h / 2 - t.GetHeight() / 2), fonts.number,
                  kCountdownColour);
  // The message is centred by its own width but placed by the number's height. At height 1000 with
  // a number 100 high, the number starts at y = 450 and the message at 350.
  const int mw = measure(kRunningMessage, fonts.message).GetWidth();
  picture.AddText(kRunningMessage,
                  wxPoint(w / 2 - mw / 2, h / 2 - t.GetHeight() / 2 - 2 * (t.GetHeight() / 2)), fonts.message,
                  kCountdownColour);
  return picture;
}

CommtestOutcomeTexts CommtestOutcomeTextsOf(const ErrorDescription *description, bool noError) {
  CommtestOutcomeTexts t;
  // A clean run takes precedence, so a description passed along with noError is ignored.
  if (noError) {
    t.heading = "No error detected";
    t.steps = {"Please retest the system"};
    return t;
  }
  if (!description) return t;
  t.heading = description->GetText();
  if (description->HasRecoveryActions()) {
    wxArrayString actions;
    description->GetRecoveryActions(actions);
    for (const wxString &action : actions) t.steps.push_back(action);
  }
  // Types 17 to 21 replace the description's text with a fixed heading and message but keep its
  // recovery steps. Other types keep the description's text as heading, with no view title or
  // message.
  switch (description->GetType()) {
    case 17:
      t.viewTitle = overlay::kFrontView;
      t.heading = "FAIL - Scan IC communication";
      t.message = "Broken scan ic detected";
      break;
    case 18:
      t.viewTitle = overlay::kFrontView;
      t.heading = "FAIL - Boardcomm test";
      t.message = "Communication failure detected";
      break;
    case 19:
    case 20:
      t.viewTitle = overlay::kFrontView;
      t.heading = "FAIL - Communication test";
      t.message = "Connection failure detected";
      break;
    case 21:
      t.viewTitle = overlay::kFrontView;
      t.heading = "FAIL - Communication test";
      t.message = "Short circuit detected";
      break;
    default:
      break;
  }
  return t;
}

CanvasPanelCT::CanvasPanelCT(wxWindow *parent, const CommtestLiveData *live)
    : ErrorTextPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "panel"), m_live(live) {
  HideErrorText(true);
}

namespace {

// Writing continues after what the control holds, wherever a click left the
// caret, and in plain style: moving the caret takes over the style of the
// text before it, which after a previous outcome is a numbered step.
void AppendAtEnd(wxRichTextCtrl *text) {
  text->SetInsertionPointEnd();
  text->SetDefaultStyle(wxRichTextAttr());
}

}  // namespace

void CanvasPanelCT::ShowError(const ErrorDescription *description, bool noError) {
  const CommtestOutcomeTexts t = CommtestOutcomeTextsOf(description, noError);
  AppendAtEnd(m_resultText);
  overlay::BeginWhite(m_resultText);
  if (!t.viewTitle.empty())
    overlay::Underlined(m_resultText, t.viewTitle);
  else
    overlay::Paragraphs(m_resultText, 1);
  overlay::Paragraphs(m_resultText, 2);
  // The scale applies to the whole control, not just to the text written next; false leaves out
  // the refresh.
  m_resultText->SetFontScale(0.9, false);
  if (!t.heading.empty()) m_resultText->WriteText(t.heading);
  if (!t.message.empty()) {
    overlay::Paragraphs(m_resultText, 2);
    m_resultText->WriteText(t.message);
  }
  m_resultText->EndStyle();
  // Without steps the instruction overlay is left as it is, including steps of an earlier outcome.
  if (!t.steps.empty()) {
    AppendAtEnd(m_instructionText);
    overlay::InstructionBlock(m_instructionText, t.steps);
  }
}

void CanvasPanelCT::ClearErrorText() {
  m_resultText->Clear();
  m_instructionText->Clear();
  m_legendText->Clear();
}

Picture CanvasPanelCT::Draw(const wxSize &size, const CommtestLiveState &state, const TextMeasure &measure) {
  // An absent or invalid geometry is passed on as a null layout. A valid one is converted anew on
  // each call, so a geometry that changes between snapshots needs no separate update here.
  if (!state.geometry || !state.geometry->IsValid())
    return DrawCommtestPicture(size, nullptr, state, m_countdownFonts, measure);
  const BoardChainLayout layout = BoardChainLayout::From(*state.geometry);
  return DrawCommtestPicture(size, &layout, state, m_countdownFonts, measure);
}

void CanvasPanelCT::OnPaint(wxPaintEvent &) {
  PaintPicture(
      [this](wxMemoryDC &dc, const wxSize &size) {
        // One copy of the tool's state per paint: its flags may change meanwhile.
        const CommtestLiveState state = m_live ? m_live->Snapshot() : CommtestLiveState{};
        Draw(size, state, MeasureOn(dc)).Replay(dc);
      },
      false);
}
