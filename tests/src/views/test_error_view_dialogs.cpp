// The dialog frame the error views share: size, centring, the button and its
// label, and how the dialogs end; the generic error view's second button.
#include <wx/display.h>

#include <memory>

#include "rundata/ErrorDescription.h"
#include "views/ConeWarpErrorViewDialog.h"
#include "views/DisplayOffsetErrorViewDialog.h"
#include "views/ErrorViewDialog.h"
#include "views/SdiffErrorViewDialog.h"
#include "views_test_support.h"

using namespace viewtest;

namespace {

// Owns a top-level frame of a given size at the screen's origin. The frame is ended by Destroy, as
// wxWidgets deletes top-level windows itself. Each test declares its Parent before the dialogs
// built on it, so the dialogs go first.
struct Parent {
  explicit Parent(wxSize size) {
    frame = new wxFrame(nullptr, wxID_ANY, "station", wxPoint(0, 0), size);
    frame->SetSize(0, 0, size.GetWidth(), size.GetHeight());
  }
  ~Parent() { frame->Destroy(); }
  wxFrame *frame;
};

// Every dialog of this issue, built for a parent.
std::unique_ptr<wxDialog> MakeDialog(int which, wxWindow *parent, bool moreErrors) {
  // The display-offset dialog receives a pointer and a count of 2. Static storage keeps the array
  // valid for as long as a returned dialog could read it.
  static const float offsets[2] = {0, 0};
  // The numbers follow the order of kTitles, and anything but 0 or 1 gives the cone-warp dialog. A
  // new dialog needs an entry in both places, and the loops' limit of 3 raised.
  switch (which) {
    case 0:
      return std::make_unique<SdiffErrorViewDialog>(parent, SdiffValues{}, moreErrors);
    case 1:
      return std::make_unique<DisplayOffsetErrorViewDialog>(parent, offsets, 2, 0.5, 0.5, moreErrors);
    default:
      return std::make_unique<ConeWarpErrorViewDialog>(parent, ConeWarpValues{}, moreErrors);
  }
}
const char *const kTitles[] = {"Sdiff Noise Test Fail", "Display Offset Test Fail", "Warp Test Result"};

}  // namespace

TEST(ErrorViewFrame, TakesNinetyFivePercentOfTheParentCentredOnIt) {
  struct Case {
    wxSize parent, dialog;
  };
  // The 95 percent are truncated to whole pixels: 1024 high gives 972.8 and so 972, and 999 wide
  // gives 949.05 and so 949.
  for (const Case &c : {Case{{1280, 1024}, {1216, 972}}, Case{{999, 799}, {949, 759}}}) {
    Parent parent(c.parent);
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE(kTitles[which]);
      auto dialog = MakeDialog(which, parent.frame, false);
      EXPECT_EQ(dialog->GetTitle(), kTitles[which]);
      EXPECT_EQ(dialog->GetSize(), c.dialog);
      wxPoint centre = dialog->GetPosition() + wxSize(dialog->GetSize().GetWidth() / 2, dialog->GetSize().GetHeight() / 2);
      wxPoint parentCentre = parent.frame->GetPosition() + wxSize(c.parent.GetWidth() / 2, c.parent.GetHeight() / 2);
      // Halving odd sizes loses half a pixel on either side, hence the tolerance of one.
      EXPECT_LE(std::abs(centre.x - parentCentre.x), 1);
      EXPECT_LE(std::abs(centre.y - parentCentre.y), 1);
    }
  }
  // Without a parent the display's area stands in for it.
  wxRect area = wxDisplay(0u).GetClientArea();
  SdiffErrorViewDialog orphan(nullptr, SdiffValues{}, false);
  EXPECT_EQ(orphan.GetSize(), wxSize(area.GetWidth() * 95 / 100, area.GetHeight() * 95 / 100));
}

TEST(ErrorViewFrame, OneButtonEndsTheDialogWithOkHoweverItIsClosed) {
  Parent parent({1000, 800});
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(kTitles[which]);
    for (bool more : {true, false}) {
      auto dialog = MakeDialog(which, parent.frame, more);
      // The button is looked up by its id, not by its label, because moreErrors changes the label
      // and must leave the id at wxID_OK.
      auto *button = dynamic_cast<wxButton *>(dialog->FindWindow(wxID_OK));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->GetLabel(), more ? "Next Error" : "Close");
      EXPECT_EQ(button->GetSize(), wxSize(200, 100));
    }
    auto dialog = MakeDialog(which, parent.frame, false);
    wxButton *button = FindButton(dialog.get(), "Close");
    // One dialog object is shown three times in a row, so each way of closing may end the modal
    // loop but must not destroy the dialog.
    EXPECT_EQ(guitest::ShowModalAndAct(*dialog, [&] { Click(button); }), wxID_OK);
    EXPECT_EQ(guitest::ShowModalAndAct(*dialog, [&] { PressEscape(dialog.get()); }), wxID_OK);
    EXPECT_EQ(guitest::ShowModalAndAct(*dialog, [&] { CloseBox(dialog.get()); }), wxID_OK);
  }
}

namespace {

// The type 0 is what makes the view offer the second button; the test of other errors uses type 3
// and gets none.
ErrorValues Communication() {
  ErrorValues v{"Communication error", 0, {}};
  v.recoveryActions.Add("Check the cables");
  return v;
}

// Counts the board-communication requests that reach the station's frame
// and whether each came after the error view's modal loop had ended.
struct CommtestListener {
  // The handler captures this, so the listener has to be alive whenever the frame handles a
  // request. The tests drain the event queue while it is still in scope.
  explicit CommtestListener(wxWindow *frame) {
    frame->Bind(EVT_RUN_COMMTEST, [this](wxCommandEvent &e) {
      ++requests;
      if (modalEnded) ++afterModal;
      id = e.GetId();
    });
  }
  int requests = 0, afterModal = 0, id = -1;
  // Set by the test once ShowModal has returned; the handler merely reads it.
  bool modalEnded = false;
};

}  // namespace

TEST(ErrorViewDialog, CommunicationErrorsOfferTheBoardCommunicationTest) {
  Parent parent({1000, 800});
  CommtestListener listener(parent.frame);
  {
    ErrorViewDialog dialog(parent.frame, Communication());
    EXPECT_EQ(dialog.GetTitle(), "Error");
    EXPECT_EQ(dialog.GetSize(), wxSize(950, 760));
    ASSERT_NE(dialog.CommtestButton(), nullptr);
    EXPECT_EQ(dialog.CloseButton()->GetLabel(), "Close");
    EXPECT_EQ(dialog.CommtestButton()->GetLabel(), "Run Boardcomm test");
    // The id has to differ from wxID_OK, as the caller tells the two buttons apart by the modal
    // result: 0 for the test, wxID_OK for closing.
    EXPECT_NE(dialog.CommtestButton()->GetId(), wxID_OK);
    wxFont font = dialog.CommtestButton()->GetFont();
    EXPECT_TRUE(font.GetUnderlined());
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
    // One and a half times the dialog's size, rounded to the nearest point: 9 points become 14.
    EXPECT_EQ(font.GetPointSize(), static_cast<int>(dialog.GetFont().GetPointSize() * 1.5 + 0.5));
    // Side by side, the larger button right of "Close".
    EXPECT_GT(dialog.CommtestButton()->GetPosition().x, dialog.CloseButton()->GetPosition().x);

    // The click ends the loop with 0 and queues the request for the frame. It must not be
    // delivered yet, because the communication test would then start while the error view is still
    // modal.
    EXPECT_EQ(guitest::ShowModalAndAct(dialog, [&] { Click(dialog.CommtestButton()); }), 0);
    EXPECT_EQ(listener.requests, 0) << "posted from inside the modal loop";
    listener.modalEnded = true;
  }
  // The block above has destroyed the dialog, so the queued request is handled with no error view
  // left.
  guitest::Drain();
  EXPECT_EQ(listener.requests, 1);
  EXPECT_EQ(listener.afterModal, 1);
  EXPECT_EQ(listener.id, 0);

  // "Close", Escape and the close box end it with OK and post nothing.
  listener.requests = 0;
  ErrorViewDialog dialog(parent.frame, Communication());
  EXPECT_EQ(guitest::ShowModalAndAct(dialog, [&] { Click(dialog.CloseButton()); }), wxID_OK);
  EXPECT_EQ(guitest::ShowModalAndAct(dialog, [&] { PressEscape(&dialog); }), wxID_OK);
  EXPECT_EQ(guitest::ShowModalAndAct(dialog, [&] { CloseBox(&dialog); }), wxID_OK);
  guitest::Drain();
  EXPECT_EQ(listener.requests, 0);
}

TEST(ErrorViewDialog, OtherErrorsShowOnlyClose) {
  Parent parent({1000, 800});
  ErrorViewDialog dialog(parent.frame, ErrorValues{"Firmware upgrade failed", 3, {}});
  EXPECT_EQ(dialog.CommtestButton(), nullptr);
  EXPECT_EQ(FindButton(&dialog, "Run Boardcomm test"), nullptr);
  EXPECT_EQ(dialog.CloseButton()->GetId(), wxID_OK);
  // Centred in its row.
  wxWindow *row = dialog.CloseButton()->GetParent();
  wxRect close = dialog.CloseButton()->GetRect();
  // GetRight names the last pixel inside the button, so the free space to its right needs the
  // extra minus 1. The two margins may differ by one pixel.
  EXPECT_LE(std::abs(close.GetLeft() - (row->GetClientSize().GetWidth() - close.GetRight() - 1)), 1);

  // The station's own record of a communication error offers the test too.
  ErrorDescription communication("Communication error", 0);
  // The constructor taking the station's record must reach the same decision from type 0 as the
  // one taking values.
  ErrorViewDialog fromRecord(parent.frame, &communication);
  EXPECT_NE(fromRecord.CommtestButton(), nullptr);

  // Without a parent the request has nowhere to go: the dialog just ends.
  ErrorViewDialog orphan(nullptr, Communication());
  EXPECT_EQ(guitest::ShowModalAndAct(orphan, [&] { Click(orphan.CommtestButton()); }), 0);
  guitest::Drain();
}

