// The result canvas base: layout of the three overlays, font sizing, the
// painting protocol, the picture behind the texts and the hover repaint.
#include <wx/dcmemory.h>
#include <wx/richtext/richtextctrl.h>

#include "views/CanvasPanel.h"
#include "views/ErrorTextPanel.h"
#include "views_test_support.h"

using viewtest::CanvasHost;

namespace {

// A canvas that paints a known picture, hands it to the overlays and counts
// its paints.
class PictureCanvas : public ErrorTextPanel {
 public:
  explicit PictureCanvas(wxWindow *parent) : ErrorTextPanel(parent) {}
  void FillErrorText() override { m_resultText->WriteText("result"); }
  void OnPaint(wxPaintEvent &) override {
    ++paints;
    PaintPicture(
        [](wxMemoryDC &dc, const wxSize &size) {
          // Left half red, right half blue.
          dc.SetPen(*wxTRANSPARENT_PEN);
          dc.SetBrush(wxBrush(wxColour(255, 0, 0)));
          dc.DrawRectangle(0, 0, size.GetWidth() / 2, size.GetHeight());
          dc.SetBrush(wxBrush(wxColour(0, 0, 255)));
          dc.DrawRectangle(size.GetWidth() / 2, 0, size.GetWidth() - size.GetWidth() / 2, size.GetHeight());
        },
        true);
  }
  int paints = 0;
};

wxColour PixelAt(const wxBitmap &bitmap, int x, int y) {
  wxImage image = bitmap.ConvertToImage();
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

}  // namespace

TEST(ErrorTextPanel, LaysTheOverlaysOverTheMiddleOfTheCanvas) {
  CanvasHost host;
  auto *canvas = new CanvasPanel(host.Host());
  canvas->FillErrorText();
  CanvasHost::Resize(canvas, 1000, 800);

  wxPanel *textPanel = canvas->GetTextPanel();
  EXPECT_EQ(textPanel->GetRect(), wxRect(125, 100, 750, 600));
  wxRect result = canvas->ResultText()->GetRect();
  wxRect legend = canvas->LegendText()->GetRect();
  wxRect instructions = canvas->InstructionText()->GetRect();
  // Result above legend at 3:2 in the left column, the instructions as wide.
  EXPECT_EQ(result.GetHeight(), 360);
  EXPECT_EQ(legend.GetHeight(), 240);
  EXPECT_EQ(legend.GetTop(), result.GetBottom() + 1);
  EXPECT_EQ(result.GetWidth(), 375);
  EXPECT_EQ(instructions.GetWidth(), 375);
  EXPECT_EQ(instructions.GetLeft(), 375);
  EXPECT_EQ(instructions.GetHeight(), 600);
  // 800 / 50 points, shown at 0.9.
  for (wxRichTextCtrl *text : {static_cast<wxRichTextCtrl *>(canvas->ResultText()),
                               static_cast<wxRichTextCtrl *>(canvas->LegendText()),
                               static_cast<wxRichTextCtrl *>(canvas->InstructionText())}) {
    EXPECT_EQ(text->GetFont().GetPointSize(), 16);
    EXPECT_DOUBLE_EQ(text->GetFontScale(), 0.9);
    EXPECT_EQ(text->GetBackgroundColour(), *wxBLACK);
  }
  EXPECT_EQ(canvas->GetBackgroundColour(), *wxBLACK);

  // A canvas lower than 50 pixels still gets a valid font (an assertion
  // would fail the test), and a canvas of no size paints nothing.
  CanvasHost::Resize(canvas, 300, 40);
  EXPECT_EQ(canvas->ResultText()->GetFont().GetPointSize(), 1);
  CanvasHost::Resize(canvas, 0, 0);
  canvas->Refresh();
  canvas->Update();
  guitest::Drain();
}

TEST(ErrorTextPanel, OverlongTextShowsNoScrollBarAndHidingKeepsTheTexts) {
  CanvasHost host;
  auto *canvas = new CanvasPanel(host.Host());
  CanvasHost::Resize(canvas, 600, 400);
  wxString lines;
  for (int i = 0; i < 200; ++i) lines += wxString::Format("line %d\n", i);
  canvas->ResultText()->WriteText(lines);
  canvas->ResultText()->LayoutContent();
  canvas->ResultText()->SetupScrollbars();
  guitest::Drain();
  // No scrolling unit and nothing to scroll: the toolkit shows no bar.
  int ppuX = -1, ppuY = -1;
  canvas->ResultText()->GetScrollPixelsPerUnit(&ppuX, &ppuY);
  EXPECT_EQ(ppuX, 0);
  EXPECT_EQ(ppuY, 0);
  EXPECT_LE(canvas->ResultText()->GetScrollRange(wxVERTICAL), canvas->ResultText()->GetScrollThumb(wxVERTICAL));

  const wxString before = canvas->ResultText()->GetValue();
  canvas->HideErrorText(true);
  EXPECT_FALSE(canvas->GetTextPanel()->IsShown());
  canvas->HideErrorText(false);
  EXPECT_TRUE(canvas->GetTextPanel()->IsShown());
  EXPECT_EQ(canvas->ResultText()->GetValue(), before);
}

TEST(ErrorTextPanel, TheOverlaysShowThePictureBehindThem) {
  CanvasHost host;
  auto *canvas = new PictureCanvas(host.Host());
  canvas->FillErrorText();
  CanvasHost::Resize(canvas, 1000, 800);
  canvas->Refresh();
  canvas->Update();
  ASSERT_TRUE(guitest::RunUntil([&] { return canvas->paints > 0 && canvas->InstructionText()->GetBackgroundBitmap().IsOk(); }));

  // Each control's offset is its own top-left corner within the picture.
  EXPECT_EQ(canvas->ResultText()->GetBackgroundOffset(), wxPoint(125, 100));
  EXPECT_EQ(canvas->LegendText()->GetBackgroundOffset(), wxPoint(125, 460));
  EXPECT_EQ(canvas->InstructionText()->GetBackgroundOffset(), wxPoint(500, 100));

  // The instruction control (right half of the canvas) paints the blue
  // picture; the result control (left) the red one.
  for (auto [control, expected] : {std::pair{canvas->InstructionText(), wxColour(0, 0, 255)},
                                   std::pair{canvas->ResultText(), wxColour(255, 0, 0)}}) {
    wxBitmap target(50, 50);
    {
      wxMemoryDC dc(target);
      control->PaintBackground(dc);
    }
    EXPECT_EQ(PixelAt(target, 10, 10), expected);
  }
  // Without a picture the control paints plain black.
  auto *plain = new CanvasPanel(host.Host());
  wxBitmap target(20, 20);
  {
    wxMemoryDC dc(target);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    plain->ResultText()->PaintBackground(dc);
  }
  EXPECT_EQ(PixelAt(target, 5, 5), *wxBLACK);
}

TEST(ErrorTextPanel, HandingThePictureToTheOverlaysDoesNotRepaintForEver) {
  CanvasHost host;
  auto *canvas = new PictureCanvas(host.Host());
  CanvasHost::Resize(canvas, 600, 400);
  ASSERT_TRUE(guitest::RunUntil([&] { return canvas->paints > 0; }));
  // Showing and resizing cause a few paints, however late the server's
  // expose events come; a repaint loop paints on every turn of the event
  // loop (hundreds in half a second).
  guitest::Drain(std::chrono::milliseconds(500));
  EXPECT_LT(canvas->paints, 10);
}

TEST(ErrorTextPanel, MouseMotionOverAnOverlayRepaintsTheCanvas) {
  CanvasHost host;
  auto *canvas = new PictureCanvas(host.Host());
  CanvasHost::Resize(canvas, 600, 400);
  canvas->Update();
  guitest::Drain();
  const int before = canvas->paints;
  wxMouseEvent motion(wxEVT_MOTION);
  motion.SetEventObject(canvas->LegendText());
  canvas->LegendText()->GetEventHandler()->ProcessEvent(motion);
  canvas->Update();
  EXPECT_TRUE(guitest::RunUntil([&] { return canvas->paints > before; }));
}

