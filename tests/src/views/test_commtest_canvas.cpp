// The board-communication test's canvas: the chain coloured from the tool's
// flags, the countdown and the counter table of the board-communication
// test, and the outcome texts of ShowError, each from a snapshot of the
// tool's live state built here.
#include <wx/dcmemory.h>

#include "board_chain_fixtures.h"
#include "comm/BrokenConnection.h"
#include "rundata/ErrorDescription.h"
#include "views/CanvasPanelCT.h"
#include "views_test_support.h"

using namespace viewtest;
using Lines = std::vector<std::string>;

namespace {

// These are the exact colours the drawing code is expected to use: a bright fill with a darker pen
// for green and red boards, and one grey for both. Yellow serves as outline, circle and countdown
// colour. They are compared for equality, so a changed shade in the drawing fails these tests.
const wxColour kYellow(255, 255, 0), kGrey(192, 192, 192);
const wxColour kGreenFill(0, 160, 0), kGreenPen(0, 80, 0), kRedFill(160, 0, 0), kRedPen(80, 0, 0);

// Flags for the eight-board chain, indexed by board number and by
// connection, sized for all nine positions.
CommtestLiveState Flags(std::vector<int> boards, std::vector<int> links, unsigned count = 9, unsigned scanIcs = 9) {
  CommtestLiveState state;
  // The scan IC phase draws the chain and its TC label without countdown or table. Tests of the
  // board-communication phase overwrite this field afterwards.
  state.phase = kCommtestScanIcCommands;
  state.scanIcCount = scanIcs;
  state.boardStates = std::move(boards);
  state.linkStates = std::move(links);
  // The count is independent of the list lengths, so a case can pass nine entries with a count of
  // 3, or four entries with a count of 9. An entry has an effect only if its index is below both.
  state.flagCount = count;
  return state;
}

// The fonts are new on every call, so no countdown size is carried from one picture to the next.
// The test of kept fonts therefore calls DrawCommtestPicture itself with fonts of its own.
// FixedMeasure makes text sizes predictable: the expected positions below rely on 10 pixels a
// character and 12 pixels a line.
Picture DrawEight(const CommtestLiveState &state, wxSize size = kChainCanvas) {
  CountdownFonts fonts;
  const BoardChainLayout layout = EightBoards();
  return DrawCommtestPicture(size, &layout, state, fonts, FixedMeasure);
}

// Callers index the result by drawing order: with a chain drawn, the TC label comes first and
// whatever the phase adds follows it.
std::vector<PictureOp> Texts(const Picture &p) { return p.OfKind(PictureOp::Text); }

// The heading as it appears in the drawn table, without its line break. The break has to go
// because the length is also used as a width, at 10 pixels a character.
wxString Heading() {
  wxString heading(kCommtestTableHeading);
  heading.Replace("\r\n", "");
  return heading;
}

}  // namespace

// Checks the order of the picture's operations as well as their colours: eight board rectangles at
// indexes 0 to 7, the TC square at 8, its label at 9 and the circles from 10 on.
TEST(CommtestCanvas, ChainFromTheFlags) {
  const std::vector<int> none(9, 0);
  // The list is taken by value, so none stays all zero and calls can be nested: with(with(none, 1,
  // 1), 3, 3) yields flag 1 for board 1 and flag 3 for board 3.
  auto with = [](std::vector<int> list, size_t i, int flag) {
    list[i] = flag;
    return list;
  };
  // Character b of looks and of outlined belongs to board b + 1, so both strings need eight
  // characters. The circles are given by their centres, in drawing order.
  struct Case {
    const char *what;
    CommtestLiveState state;
    std::string looks;     // per board: G green, R red, - grey
    std::string outlined;  // per board: Y yellow outline
    bool tcYellow;
    std::vector<wxPoint> circles;
  };
  // One point with two uses: it is the top-left corner of the TC square and the centre of the
  // circle for connection 0 and for connection 8, the two ends of the chain.
  const wxPoint tc = kEightTcCorner;
  // Board flag 1 fills red, 3 fills red with a yellow outline, 2 keeps green with a yellow
  // outline; connection flag 2 draws a circle. A non-zero controller count greys the boards
  // numbered at or above it: with 3, boards 1 and 2 keep their colours while board 3 turns grey
  // despite its flag 3. A count of 0 greys none. With a flag count of 3, connection 1 is drawn,
  // but connection 5 and board 5 are ignored.
  const Case cases[] = {
      {"no flags", Flags(none, none), "GGGGGGGG", "........", false, {}},
      {"3 controllers of 8", Flags(with(with(none, 1, 1), 3, 3), none, 9, 3), "RG------", "........", false, {}},
      {"no controller count", Flags(with(none, 8, 1), none, 9, 0), "GGGGGGGR", "........", false, {}},
      {"board flag 3", Flags(with(none, 4, 3), none), "GGGRGGGG", "...Y....", false, {}},
      {"board flag 2", Flags(with(none, 4, 2), none), "GGGGGGGG", "...Y....", false, {}},
      {"connection 0", Flags(none, with(none, 0, 2)), "GGGGGGGG", "........", true, {tc}},
      {"connection N", Flags(none, with(none, 8, 2)), "GGGGGGGG", "........", true, {tc}},
      {"connection 3", Flags(none, with(none, 3, 2)), "GGGGGGGG", "........", false, {{900, 400}}},
      // Connections beyond the list draw nothing, whatever its last entry.
      {"short connection list", Flags(none, {0, 0, 0, 2}), "GGGGGGGG", "........", false, {{900, 400}}},
      // Entries at or beyond the count are absent.
      {"count below the lists", Flags(with(none, 5, 1), with(with(none, 1, 2), 5, 2), 3), "GGGGGGGG", "........",
       false, {{500, 720}}},
      {"no count", Flags(with(none, 1, 3), with(none, 0, 2), 0), "GGGGGGGG", "........", false, {}},
      {"board lists shorter than the chain", Flags({0, 1, 1}, {}), "RRGGGGGG", "........", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Picture p = DrawEight(c.state);
    const auto &ops = p.Ops();
    // The exact count catches a surplus circle as well as a missing one. It is an ASSERT because
    // the lines below index the operations without a further check; a failure ends the whole test,
    // not just this case.
    ASSERT_EQ(ops.size(), 8u + 2u + c.circles.size());
    for (int b = 0; b < 8; ++b) {
      SCOPED_TRACE(b + 1);
      const char look = c.looks[b];
      const bool yellow = c.outlined[b] == 'Y';
      EXPECT_EQ(ops[b].box, kEightRects[b]);
      EXPECT_EQ(ops[b].brush, look == 'G' ? kGreenFill : look == 'R' ? kRedFill : kGrey);
      // A yellow outline takes precedence over the pen that goes with the fill, and it is 5 pixels
      // wide instead of 1.
      EXPECT_EQ(ops[b].pen, yellow ? kYellow : look == 'G' ? kGreenPen : look == 'R' ? kRedPen : kGrey);
      EXPECT_EQ(ops[b].penWidth, yellow ? 5 : 1);
    }
    EXPECT_EQ(ops[8].box, wxRect(tc.x, tc.y, 40, 40));
    // A marked connection at either end of the chain changes the outline of the TC square, while
    // its fill stays green.
    EXPECT_EQ(ops[8].pen, c.tcYellow ? kYellow : kGreenPen);
    EXPECT_EQ(ops[8].penWidth, c.tcYellow ? 5 : 1);
    EXPECT_EQ(ops[8].brush, kGreenFill);
    EXPECT_EQ(ops[9].text, "TC");
    for (size_t i = 0; i < c.circles.size(); ++i) {
      const PictureOp &circle = ops[10 + i];
      EXPECT_EQ(circle.kind, PictureOp::Ellipse);
      // The circle's radius is 20: for the centre (900, 400) the box is (880, 380, 40, 40).
      EXPECT_EQ(circle.box, wxRect(c.circles[i].x - 20, c.circles[i].y - 20, 40, 40));
      EXPECT_EQ(circle.pen, kYellow);
      EXPECT_TRUE(circle.transparentBrush);
    }
  }
}

// The null layout is tried in three phases with and without the countdown flag, since the missing
// geometry has to win over all of them.
TEST(CommtestCanvas, NothingWithoutAGeometryInAnyPhase) {
  CommtestLiveState state = Flags({0, 3}, {2});
  for (int phase : {kCommtestSearch, kCommtestScanIcCommands, kCommtestBoardcomm})
    for (bool countdown : {false, true}) {
      state.phase = phase;
      state.errorTextShown = countdown;
      CountdownFonts fonts;
      EXPECT_TRUE(DrawCommtestPicture(kChainCanvas, nullptr, state, fonts, FixedMeasure).Empty());
      // The fonts must stay unmade here. Otherwise a paint that showed no countdown would fix the
      // size for the later ones.
      EXPECT_FALSE(fonts.made);
    }
  // A geometry without extent draws no chain, but the test's text.
  BoardChainLayout flat = EightBoards();
  // The box lists minimum and maximum x, then minimum and maximum y, so this one is 0 wide and 300
  // high.
  flat.box = {0, 0, 0, 300};
  state.phase = kCommtestBoardcomm;
  CountdownFonts fonts;
  const Picture p = DrawCommtestPicture(kChainCanvas, &flat, state, fonts, FixedMeasure);
  // The loop left errorTextShown true, so the two operations are the countdown's number and
  // message. No remaining time was set, and the number reads 0.
  ASSERT_EQ(p.Ops().size(), 2u);
  EXPECT_EQ(p.Ops()[0].text, "0");
}

// The same fonts object goes through all paints of the first half. The first paint sizes it from a
// canvas 800 pixels high, and later paints must reuse those sizes whatever their own canvas
// measures.
TEST(CommtestCanvas, CountdownKeepsTheFontsOfItsFirstPaint) {
  CommtestLiveState state = Flags(std::vector<int>(9, 0), std::vector<int>(9, 0));
  state.phase = kCommtestBoardcomm;
  state.errorTextShown = true;
  const BoardChainLayout layout = EightBoards();
  CountdownFonts fonts;
  // Milliseconds are cut down to whole seconds, not rounded: 29950 shows 29 and 999 already shows
  // 0.
  struct Case {
    int remainingMs;
    const char *number;
  };
  for (const Case &c : {Case{29950, "29"}, Case{999, "0"}, Case{30000, "30"}}) {
    SCOPED_TRACE(c.remainingMs);
    state.remainingMs = c.remainingMs;
    const std::vector<PictureOp> texts = Texts(DrawCommtestPicture(kChainCanvas, &layout, state, fonts, FixedMeasure));
    ASSERT_EQ(texts.size(), 3u);  // the TC label, the number, the message
    const PictureOp &number = texts[1], &message = texts[2];
    EXPECT_EQ(number.text, c.number);
    // The number is centred on the canvas: "29" is 20 pixels wide and 12 high, so it starts at
    // (490, 394).
    const int tw = 10 * static_cast<int>(number.text.length());
    EXPECT_EQ(number.from, wxPoint(500 - tw / 2, 400 - 6));
    EXPECT_EQ(number.font, PictureFont::Pixels(80));
    EXPECT_EQ(number.textColour, kYellow);
    EXPECT_EQ(message.text, "Running communication test...");
    // The message has 29 characters, hence 290 pixels and a half width of 145. It stands one line
    // of 12 pixels above the number.
    EXPECT_EQ(message.from, wxPoint(500 - 145, 400 - 6 - 12));
    EXPECT_EQ(message.font, PictureFont::Pixels(32));
    EXPECT_EQ(message.textColour, kYellow);
  }
  // A smaller canvas: the boards rescale, the countdown fonts stay.
  const Picture small = DrawCommtestPicture({500, 400}, &layout, state, fonts, FixedMeasure);
  EXPECT_EQ(small.Ops()[0].box, wxRect(50, 350, 200, 20));
  EXPECT_EQ(Texts(small)[1].font, PictureFont::Pixels(80));
  // The position follows the new canvas centre (250, 200) although the font does not follow its
  // height. The number is still the "30" of the last case, 20 pixels wide.
  EXPECT_EQ(Texts(small)[1].from, wxPoint(250 - 10, 200 - 6));
  EXPECT_EQ(Texts(small)[2].font, PictureFont::Pixels(32));

  // Each canvas sizes its own fonts at its own first countdown.
  CanvasHost host;
  CanvasPanelCT first(host.Host(), nullptr), second(host.Host(), nullptr);
  // A state without geometry is drawn first, to show that such a paint does not use up the
  // canvas's one chance to size its fonts.
  first.Draw({1000, 800}, CommtestLiveState{}, FixedMeasure);
  EXPECT_FALSE(first.GetCountdownFonts().made) << "no geometry: no countdown";
  SystemGeometry geometry;
  ASSERT_TRUE(LoadGeometry(geometry, "four_boards.geometry"));
  // The state holds a pointer to the geometry, so the geometry has to outlive the draws below.
  state.geometry = &geometry;
  first.Draw({1000, 800}, state, FixedMeasure);
  second.Draw({1000, 200}, state, FixedMeasure);
  EXPECT_EQ(first.GetCountdownFonts().number, PictureFont::Pixels(80));
  // The number's font is a tenth of the height at the canvas's own first countdown: 800 gives 80
  // and 200 gives 20.
  EXPECT_EQ(second.GetCountdownFonts().number, PictureFont::Pixels(20));
  // A canvas too low for a countdown still gets fonts of at least 1 pixel.
  CanvasPanelCT tiny(host.Host(), nullptr);
  tiny.Draw({100, 8}, state, FixedMeasure);
  EXPECT_EQ(tiny.GetCountdownFonts().number, PictureFont::Pixels(1));
  EXPECT_EQ(tiny.GetCountdownFonts().message, PictureFont::Pixels(1));
}

TEST(CommtestCanvas, CounterTableOfTheEnumeratedControllers) {
  // All counters start at zero. The first and the fourth controller get a value, so the first and
  // the last row of the four-row table differ from the rest.
  CommtestCounterBlock counters{};
  counters[0].Packet_count = 4000;
  counters[3].CRC_error = 7;
  for (unsigned m : {4u, 0u}) {
    SCOPED_TRACE(m);
    // The flag lists are empty and the flag count is 0, because this test is about the text; m
    // alone sets the number of controllers.
    CommtestLiveState state = Flags({}, {}, 0, m);
    state.phase = kCommtestBoardcomm;
    FormatStatistics(counters, state.counterText, true, m);
    const std::vector<PictureOp> texts = Texts(DrawEight(state));
    ASSERT_EQ(texts.size(), 2u);
    const PictureOp &table = texts[1];
    EXPECT_EQ(table.text.Find('\r'), wxNOT_FOUND);
    // The expected text is built from the same counterText that the state carries. The carriage
    // returns are removed because the drawn table separates its lines by line feeds alone.
    wxString expected = "Communication Test Active!\n\n" + state.counterText;
    expected.Replace("\r", "");
    EXPECT_EQ(table.text, expected);
    // Two line feeds follow the title, one the heading and one each row: 7 for four controllers, 3
    // for none.
    EXPECT_EQ(table.text.Freq('\n'), 3 + static_cast<int>(m));
    EXPECT_NE(table.text.Find(Heading()), wxNOT_FOUND);
    const int hw = 10 * static_cast<int>(Heading().length());
    // The block is centred by the width of its heading, not by that of the title above it.
    EXPECT_EQ(table.from, wxPoint(500 - hw / 2, 100));
    EXPECT_EQ(table.font, PictureFont::Points(19));
    EXPECT_EQ(table.textColour, *wxWHITE);
    EXPECT_EQ(table.textBackground, *wxBLACK);
  }
  // Outside the board-communication test: no table, no countdown.
  CommtestLiveState state = Flags({}, {});
  // The counter text is filled in on purpose: the phase, not an empty text, has to keep the table
  // away. The TC label is the one text left.
  state.counterText = "rows";
  for (bool countdown : {false, true}) {
    state.errorTextShown = countdown;
    EXPECT_EQ(Texts(DrawEight(state)).size(), 1u);
  }
}

TEST(CommtestCanvas, OutcomeTexts) {
  // Takes the recovery steps from ErrorDescription itself, so the cases check that the canvas
  // shows them completely and in order without repeating their wording here.
  auto stepsOf = [](int type) {
    wxArrayString actions;
    ErrorDescription("", type).GetRecoveryActions(actions);
    std::vector<std::string> steps;
    for (const wxString &a : actions) steps.push_back(a.utf8_string());
    return steps;
  };
  const std::string front = "_Front/user side view of touch sensor frame_";
  struct Case {
    const char *what;
    int type;  // -1: no description
    bool noError;
    Lines result;
    std::vector<std::string> steps;
  };
  // Types 17 to 21 bring their own FAIL heading and cause. Types 15 and 3 show the description's
  // text instead, and noError outranks any description.
  const Case cases[] = {
      {"clean run", -1, true, {"", "", "", "No error detected"}, {"Please retest the system"}},
      {"nothing", -1, false, {"", "", ""}, {}},
      {"scan ic", 17, false, {front, "", "FAIL - Scan IC communication", "", "Broken scan ic detected"}, stepsOf(17)},
      {"boardcomm", 18, false, {front, "", "FAIL - Boardcomm test", "", "Communication failure detected"}, stepsOf(18)},
      {"link 19", 19, false, {front, "", "FAIL - Communication test", "", "Connection failure detected"}, stepsOf(19)},
      {"link 20", 20, false, {front, "", "FAIL - Communication test", "", "Connection failure detected"}, stepsOf(20)},
      {"short", 21, false, {front, "", "FAIL - Communication test", "", "Short circuit detected"}, stepsOf(21)},
      {"text only", 15, false, {"", "", "", "The tool's own text"}, {}},
      {"other type", 3, false, {"", "", "", "The tool's own text"}, stepsOf(3)},
      // A clean run ignores any description.
      {"clean run with a description", 21, true, {"", "", "", "No error detected"}, {"Please retest the system"}},
  };
  CanvasHost host;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CanvasPanelCT canvas(host.Host(), nullptr);
    EXPECT_FALSE(canvas.GetTextPanel()->IsShown());
    // With this style wxWidgets passes keys such as Tab and Enter to the canvas instead of using
    // them for dialog navigation.
    EXPECT_TRUE(canvas.HasFlag(wxWANTS_CHARS));
    const ErrorDescription description("The tool's own text", c.type);
    // A negative type stands for a null description; the object built above is then left unused.
    canvas.ShowError(c.type < 0 ? nullptr : &description, c.noError);
    EXPECT_EQ(DumpOverlay(canvas.ResultText()), c.result);
    EXPECT_EQ(DumpOverlay(canvas.InstructionText()), c.steps.empty() ? Lines{} : InstructionDump(c.steps));
    EXPECT_TRUE(DumpOverlay(canvas.LegendText()).empty());
  }
  // These two keep the table meaningful: type 21 must have steps to show, and the empty
  // instructions expected for type 15 must come from a type that has none.
  ASSERT_FALSE(stepsOf(21).empty());
  ASSERT_TRUE(stepsOf(15).empty());

  // Two outcomes without a clear in between are both kept, in order; a
  // clear empties all three overlays.
  CanvasPanelCT canvas(host.Host(), nullptr);
  const ErrorDescription shortCircuit("", 21);
  canvas.ShowError(&shortCircuit, false);
  // Moves the insertion point to the start. The next outcome must still be appended behind the
  // first rather than written at that point.
  canvas.ResultText()->SetInsertionPoint(0);  // a click into the text
  canvas.ShowError(nullptr, true);
  EXPECT_EQ(DumpOverlay(canvas.ResultText()),
            (Lines{front, "", "FAIL - Communication test", "", "Short circuit detected", "", "", "No error detected"}));
  Lines instructions = InstructionDump(stepsOf(21));
  const Lines second = InstructionDump({"Please retest the system"});
  instructions.insert(instructions.end(), second.begin(), second.end());
  EXPECT_EQ(DumpOverlay(canvas.InstructionText()), instructions);
  // ShowError leaves the legend empty, so it is filled here by hand; otherwise the check that a
  // clear empties it would prove nothing.
  canvas.LegendText()->WriteText("legend");
  canvas.ClearErrorText();
  EXPECT_TRUE(canvas.ResultText()->IsEmpty());
  EXPECT_TRUE(canvas.InstructionText()->IsEmpty());
  EXPECT_TRUE(canvas.LegendText()->IsEmpty());
  // After a clear the next outcome starts with the same leading blank lines as on a new canvas.
  canvas.ShowError(nullptr, true);
  EXPECT_EQ(DumpOverlay(canvas.ResultText()), (Lines{"", "", "", "No error detected"}));
}

TEST(CommtestCanvas, ReplayedPixelsAndThePaintedCanvas) {
  // Boards 1 and 2 reached, board 3 failed with its link marked, 6 to 8 grey.
  CommtestLiveState state = Flags({0, 0, 2, 3, 0, 0, 0, 0, 0}, {0, 0, 2, 0, 0, 0, 0, 0, 0}, 9, 6);
  const Picture p = DrawEight(state);
  wxBitmap bitmap(kChainCanvas.GetWidth(), kChainCanvas.GetHeight());
  {
    // The inner block ends the memory DC before the bitmap is converted, since a bitmap should not
    // be read while a DC still has it selected. The bitmap is cleared first because its initial
    // content is undefined.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    p.Replay(dc);
  }
  const wxImage image = bitmap.ConvertToImage();
  EXPECT_EQ(PixelAt(image, 300, 720), kGreenFill) << "board 1";
  EXPECT_EQ(PixelAt(image, 700, 720), kGreenFill) << "board 2 inside its yellow outline";
  EXPECT_EQ(PixelAt(image, 700, 710), kYellow) << "board 2's outline";
  EXPECT_EQ(PixelAt(image, 900, 600), kRedFill) << "board 3 inside its yellow outline";
  EXPECT_EQ(PixelAt(image, 890, 600), kYellow) << "board 3's outline";
  EXPECT_EQ(PixelAt(image, 300, 80), kGrey) << "board 6";
  EXPECT_EQ(PixelAt(image, 135, 755), kGreenFill) << "TC";
  EXPECT_EQ(PixelAt(image, 919, 720), kYellow) << "circle between boards 2 and 3, right";
  EXPECT_EQ(PixelAt(image, 930, 720), *wxBLACK) << "outside the circle";

  // The canvas paints from the live data it was given: the countdown fonts
  // appear with the first countdown it paints.
  CanvasHost host;
  SystemGeometry geometry;
  ASSERT_TRUE(LoadGeometry(geometry, "four_boards.geometry"));
  CommtestLiveData live;
  CanvasPanelCT canvas(host.Host(), &live);
  CanvasHost::Resize(&canvas, 800, 600);
  canvas.Refresh();
  canvas.Update();
  // Nothing has been published yet, so this paint must leave the fonts unmade.
  guitest::Drain();
  EXPECT_FALSE(canvas.GetCountdownFonts().made);
  state.geometry = &geometry;
  state.phase = kCommtestBoardcomm;
  state.errorTextShown = true;
  state.remainingMs = 12000;
  live.Publish(state);
  canvas.Refresh();
  canvas.Update();
  // A paint may arrive later than Update returns, so the event loop is run until the fonts exist.
  ASSERT_TRUE(guitest::RunUntil([&] { return canvas.GetCountdownFonts().made; }));
  // The size is derived from the actual client height rather than from the 600 requested.
  EXPECT_EQ(canvas.GetCountdownFonts().number, PictureFont::Pixels(canvas.GetClientSize().GetHeight() / 10));
}

