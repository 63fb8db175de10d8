// Saves one PNG per result view into a folder, as an operator would see each
// dialog on the screen after its first paint, for people to look at.
//
// Usage: views_gallery <folder>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/gui_test.h"
#include "tests/src/views/views_test_support.h"
#include "tests/support/window_capture.h"
#include "comm/SystemGeometry.h"
#include "rundata/ErrorDescription.h"
#include "views/CanvasPanelCT.h"
#include "views/CanvasPanelPL.h"
#include "views/CommunicationErrorViewDialog.h"
#include "views/ComponentNoiseErrorViewDialog.h"
#include "views/ConeWarpErrorViewDialog.h"
#include "views/DisplayOffsetErrorViewDialog.h"
#include "views/ErrorViewDialog.h"
#include "views/NeighbourErrorViewDialog.h"
#include "views/SSLLErrorViewDialog.h"
#include "views/SdiffErrorViewDialog.h"

// Turns a table of named dialog factories into PNG files, one for each entry. main starts the
// toolkit by hand, opens one parent frame and walks the table: a factory builds its dialog with
// fixed sample values, Capture shows it and reads its picture back, and the dialog is destroyed
// before the next one is made. The geometry, the live data and the plotted series are function
// statics, because the canvases are given pointers to them. A picture that can't be saved is
// counted, and the run goes on.
TOUCH_GUI_LSAN_SUPPRESSIONS

namespace {

// The name becomes the file name, so it has to be unique or a later picture overwrites an earlier
// one. The caller of make disposes of the dialog with Destroy().
struct Entry {
  std::string name;
  std::function<wxDialog *(wxWindow *parent)> make;
};

// The geometry the frame views draw; loaded once.
const SystemGeometry &Geometry() {
  static SystemGeometry geometry;
  // As long as the geometry isn't valid, each call reads the file again; afterwards the same
  // object is returned.
  if (!geometry.IsValid()) {
    std::ifstream in(std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry");
    std::stringstream text;
    text << in.rdbuf();
    std::string buffer = text.str();
    geometry.LoadFromBufferAtConnector(buffer.data(), false, 0);
  }
  return geometry;
}

// Points the canvas's hover search at a component once it has painted.
template <typename Canvas>
void HoverOn(Canvas *canvas, bool detector, int index) {
  // The drawing is worked out on each call from the canvas's size at that moment, so the point
  // still hits the component after a layout has resized the canvas.
  canvas->SetPointerSource([canvas, detector, index] {
    FrameDrawing d = canvas->Draw(canvas->GetClientSize());
    const auto &centres = detector ? d.detectorCentres : d.emitterCentres;
    // An index past the last component gives a point outside the client area, so nothing is
    // hovered.
    return index < static_cast<int>(centres.size()) ? centres[index] : wxPoint(-100, -100);
  });
}

std::vector<Entry> Entries() {
  // Static storage lets the factory below use the array without a capture, after Entries() has
  // returned. Only 0.62 is larger in size than the 0.5 passed with it.
  static const float offsets[12] = {0.1f, -0.2f, 0.0f, 0.62f, 0.3f, 0.3f, -0.3f, 0.1f, 0.05f, 0.05f, 0.03f, 0.16f};
  std::vector<Entry> entries;
  entries.push_back({"error_communication", [](wxWindow *p) {
                       ErrorValues v{"Communication test failed: connection broken after board 3", 0, {}};
                       v.recoveryActions.Add("Check the FFC/FPC connections between the boards");
                       v.recoveryActions.Add("Run the board communication test to locate the failure");
                       v.recoveryActions.Add("Replace the ED PCBA next to the failing connection");
                       return new ErrorViewDialog(p, v);
                     }});
  entries.push_back({"error_text_only", [](wxWindow *p) {
                       // No recovery actions are added here, unlike the entry above, so the view
                       // is drawn with the error text alone.
                       return new ErrorViewDialog(p, ErrorValues{"Device log reports an error", 15, {}});
                     }});
  entries.push_back({"sdiff_split", [](wxWindow *p) {
                       // NAN makes every ordered comparison false, so this shows how the view
                       // treats a value that is neither above nor below a limit.
                       return new SdiffErrorViewDialog(p, SdiffValues{NAN, 0, 8.1f, 6, 4.25f, 5, true}, true);
                     }});
  entries.push_back({"display_offset", [](wxWindow *p) {
                       return new DisplayOffsetErrorViewDialog(p, offsets, 12, 0.5, 0.2, false);
                     }});
  entries.push_back({"cone_warp_fail", [](wxWindow *p) {
                       return new ConeWarpErrorViewDialog(p, viewtest::FailingConeWarp(), true);
                     }});
  entries.push_back({"cone_warp_jig", [](wxWindow *p) {
                       ConeWarpValues v;
                       v.state = 4;
                       return new ConeWarpErrorViewDialog(p, v, false);
                     }});
  entries.push_back({"component_noise_hover", [](wxWindow *p) {
                       const SystemGeometry &g = Geometry();
                       DetectorNoiseValues noise;
                       // The remainders spread failures over the panel: the first flag is false
                       // for detectors 5, 42, 79 and so on, the second for 20, 73, 126 and so on.
                       for (int i = 0; i < g.GetNumDetectors(); ++i)
                         noise.detectors.push_back({i % 37 != 5, i % 53 != 20, 12, 40, 18, 60});
                       // Detector 5 already has its first flag false, and it is the one hovered
                       // below. The geometry must have at least six detectors for this index.
                       noise.detectors[5].noise = 47;
                       auto *dialog = new ComponentNoiseErrorViewDialog(p, g, noise, true);
                       HoverOn(dialog->Canvas(), true, 5);
                       return dialog;
                     }});
  entries.push_back({"ssll_signal", [](wxWindow *p) {
                       const SystemGeometry &g = Geometry();
                       SSLLValues v;
                       // The flag lists take their lengths from the geometry, so that each
                       // component has an entry; detector 30 is then the single one set to false.
                       v.emitterPass.assign(g.GetNumEmitters(), true);
                       v.detectorSignalPass.assign(g.GetNumDetectors(), true);
                       v.detectorNoisePass.assign(g.GetNumDetectors(), true);
                       v.detectorNoisePass[30] = false;
                       v.limitLL = 300;
                       v.limitSS = 200;
                       v.longSides = std::vector<ScanLineRow>{{10, 110, 240.5f}, {12, 108, 180.0f}};
                       v.shortSides = std::vector<ScanLineRow>{{60, 150, 150.2f}};
                       auto *dialog = new SSLLErrorViewDialog(p, g, v, true);
                       // Pins the hover point to the canvas's top left corner instead of a
                       // component's centre.
                       dialog->Canvas()->SetPointerSource([] { return wxPoint(0, 0); });
                       return dialog;
                     }});
  entries.push_back({"component_signal_hover", [](wxWindow *p) {
                       const SystemGeometry &g = Geometry();
                       ComponentSignalValues v;
                       v.hasNeighbour = true;
                       v.completeTest = false;
                       v.meritLimit = 0.6f;
                       for (int i = 0; i < g.GetNumEmitters(); ++i)
                         v.emitters.push_back({i != 40, 800, 300, true, 0.1f, 0.9f});
                       for (int i = 0; i < g.GetNumDetectors(); ++i)
                         v.detectors.push_back({true, 900, 300, i != 77, 0.2f, 0.9f});
                       v.emitterRows.assign(g.GetNumEmitters(), {0.8f, 1});
                       v.detectorRows.assign(g.GetNumDetectors(), {0.8f, 1});
                       // The other rows hold 0.8, above the merit limit of 0.6, while this one
                       // holds 0.3, below it. Emitter 12 is also the one hovered, so keep the two
                       // indexes equal.
                       v.emitterRows[12] = {0.3f, 0};
                       auto *dialog = new NeighbourErrorViewDialog(p, g, v, false);
                       HoverOn(dialog->Canvas(), false, 12);
                       return dialog;
                     }});
  // This entry and the next two differ only in the last argument, which selects the connection the
  // dialog is about.
  entries.push_back({"communication_link", [](wxWindow *p) {
                       return new CommunicationErrorViewDialog(p, Geometry(), 5);
                     }});
  entries.push_back({"communication_tc", [](wxWindow *p) {
                       return new CommunicationErrorViewDialog(p, Geometry(), 0);
                     }});
  entries.push_back({"communication_short", [](wxWindow *p) {
                       return new CommunicationErrorViewDialog(p, Geometry(), kShortCircuitConnection);
                     }});
  // The board-communication test's canvas in a plain dialog: board 3 fails,
  // the link before it marked, the last boards beyond the controllers found.
  auto commtest = [](wxWindow *p, CommtestLiveData *live, bool countdown, bool failure) {
    const int n = Geometry().GetBoardCount();
    CommtestLiveState state;
    state.geometry = &Geometry();
    state.phase = kCommtestBoardcomm;
    state.scanIcCount = static_cast<unsigned>(n > 2 ? n - 1 : n);
    state.flagCount = static_cast<unsigned>(n + 1);
    // One element more than there are boards, so the indexes 0 to n are valid.
    state.boardStates.assign(static_cast<size_t>(n + 1), 0);
    state.linkStates.assign(static_cast<size_t>(n + 1), 0);
    // Index 3 needs four elements, which the n + 1 above gives from three boards on; a smaller
    // geometry gets no marks.
    if (n >= 3) {
      state.boardStates[2] = 2;
      state.boardStates[3] = 3;
      state.linkStates[2] = 2;
    }
    state.remainingMs = 17400;
    state.errorTextShown = countdown;
    CommtestCounterBlock counters{};
    // Stops at the end of the counter block too, should the geometry have more controllers than it
    // holds.
    for (unsigned i = 0; i < state.scanIcCount && i < counters.size(); ++i)
      counters[i].Packet_count = i < 3 ? 1740 : 1712;
    // Matches the packet counts: 1740 for the first three less 1712 for this one leaves 28.
    counters[3].CRC_error = 28;
    FormatStatistics(counters, state.counterText, true, state.scanIcCount);
    if (failure) state.phase = kCommtestScanIcCommands;
    // The state must be complete by now, counter text and phase included, and is published before
    // the canvas exists so that its first paint finds it.
    live->Publish(state);
    auto *dialog = new wxDialog(p, wxID_ANY, "Station - Boardcomm Test", wxDefaultPosition, wxSize(1200, 900));
    auto *canvas = new CanvasPanelCT(dialog, live);
    if (failure) {
      const ErrorDescription description("Communication error(s) detected", 18);
      canvas->ShowError(&description, false);
      canvas->HideErrorText(false);
    }
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(canvas, 1, wxEXPAND | wxALL, 10);
    dialog->SetSizer(sizer);
    dialog->Layout();
    return dialog;
  };
  // One object per picture, so that no entry shows the state of another.
  static CommtestLiveData countdownLive, tableLive, failureLive;
  // The helper is captured by copy, since the factory runs after Entries() has returned.
  entries.push_back({"commtest_countdown", [commtest](wxWindow *p) { return commtest(p, &countdownLive, true, false); }});
  entries.push_back({"commtest_counters", [commtest](wxWindow *p) { return commtest(p, &tableLive, false, false); }});
  entries.push_back({"commtest_failure", [commtest](wxWindow *p) { return commtest(p, &failureLive, true, true); }});
  entries.push_back({"warp_plot", [](wxWindow *p) {
                       // Signals along both sides, weaker towards the middle of the glass.
                       static std::vector<WarpalyzerPoint> ll, ss;
                       // The series are static, so a second call would otherwise append to the old
                       // points.
                       ll.clear();
                       ss.clear();
                       // Gives 61 points from x = -10 to 410. The signal is 900 at both ends and
                       // 651 at i = 30, where the cast cuts the dip just under 250 down to 249.
                       for (int i = 0; i <= 60; ++i)
                         ll.push_back({-10.0f + 420.0f * i / 60, 900 - static_cast<int>(250 * std::sin(3.14159 * i / 60))});
                       for (int i = 0; i <= 40; ++i)
                         ss.push_back({-10.0f + 320.0f * i / 40, 700 - static_cast<int>(200 * std::sin(3.14159 * i / 40))});
                       auto *dialog = new wxDialog(p, wxID_ANY, "SS/LL Signal ", wxDefaultPosition, wxSize(1200, 900));
                       auto *canvas = new CanvasPanelPL(dialog);
                       // The canvas gets the address of the vector and a separate count, so both
                       // are set after the vector is filled.
                       canvas->llSeries = &ll;
                       canvas->llCount = static_cast<int>(ll.size());
                       canvas->llMaximum = 900;
                       canvas->llLimit = 100;
                       canvas->ssSeries = &ss;
                       canvas->ssCount = static_cast<int>(ss.size());
                       canvas->ssMaximum = 700;
                       canvas->ssLimit = 60;
                       canvas->minimumX = -10;
                       canvas->minimumY = -10;
                       canvas->geometryWidth = 420;
                       canvas->geometryHeight = 320;
                       canvas->hasWarp = true;
                       canvas->llWarp = 3.7f;
                       canvas->ssWarp = 1.2f;
                       canvas->llLowerLimit = -2;
                       canvas->ssLowerLimit = -2;
                       canvas->llUpperLimit = 3;
                       canvas->ssUpperLimit = 3;
                       // The flags are set by hand and must agree with the numbers: ssWarp 1.2
                       // lies between -2 and 3, while llWarp 3.7 is above -2 but also over 3.
                       canvas->ssBelowLimit = canvas->ssAboveLow = canvas->llAboveLow = true;
                       auto *sizer = new wxBoxSizer(wxVERTICAL);
                       sizer->Add(canvas, 1, wxEXPAND | wxALL, 10);
                       dialog->SetSizer(sizer);
                       dialog->Layout();
                       return dialog;
                     }});
  return entries;
}

// The dialog as the toolkit draws it on the screen.
bool Capture(wxDialog *dialog, const wxString &path) {
  // Show() returns at once, where ShowModal() would block before the picture could be taken.
  dialog->Show();
  dialog->Raise();
  const wxImage picture = guitest::ReadBack(dialog);
  return picture.IsOk() && picture.SaveFile(path, wxBITMAP_TYPE_PNG);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const wxString folder = wxString::FromUTF8(argv[1]);
  wxApp::SetInstance(new wxApp);
  // The toolkit is told of the program name only; the default OnInit would reject the folder as an
  // unexpected parameter.
  int one = 1;
  if (!wxEntryStart(one, argv)) {
    std::fprintf(stderr, "no display: the gallery needs an X display (run it under xvfb-run)\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  // Without this handler SaveFile could not write PNG. wxImage takes ownership of it.
  wxImage::AddHandler(new wxPNGHandler);
  // Creates missing parent folders as well and accepts a folder that already exists.
  wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  int failures = 0;
  {
    auto *station = new wxFrame(nullptr, wxID_ANY, "station", wxPoint(0, 0), wxSize(1280, 1024));
    station->Show();
    for (const Entry &entry : Entries()) {
      wxDialog *dialog = entry.make(station);
      const wxString path = folder + "/" + wxString::FromUTF8(entry.name) + ".png";
      if (!Capture(dialog, path)) {
        std::fprintf(stderr, "could not save %s\n", path.utf8_str().data());
        ++failures;
      } else {
        std::printf("saved %s\n", path.utf8_str().data());
      }
      // Destroy() puts off the deletion of a top-level window, so the events are drained to let it
      // go before the next dialog opens.
      dialog->Destroy();
      guitest::Drain(std::chrono::milliseconds(100));
    }
    station->Destroy();
    guitest::Drain();
  }
  // No main loop runs here, so OnExit and the cleanup are called by hand, after the frame is gone.
  wxTheApp->OnExit();
  wxEntryCleanup();
  return failures == 0 ? 0 : 1;
}
