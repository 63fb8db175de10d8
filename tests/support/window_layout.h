// Looks at a shown window as a person would: every text whole, every control
// inside its parent, no two neighbours on top of each other, and nothing the
// toolkit complained about on the way. Also saves the window as the toolkit
// draws it as a PNG, for a gallery people page through.
//
// The layout tests of both programs walk their windows with this; it needs a
// display (the tests run under Xvfb) and an application object.
#pragma once

#include <wx/gdicmn.h>
#include <wx/textdlg.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/gui_test.h"

class wxApp;
class wxWindow;

namespace windowlayout {

// A short description of a window for a fault line: class, label and where it is.
std::string Describe(const wxWindow *window);

// Every fault of `top` and the windows inside it, one line each:
// - a text control (label, button, check box, link) whose best size is
//   larger than the size it was given, or a label that GTK needs more room
//   for than it was drawn in: its text is cut;
// - a notebook whose tabs do not all show side by side;
// - a rich-text control whose text is taller than the control while it
//   cannot scroll;
// - a child that lies partly outside its parent's client area, or a
//   top-level window that lies partly outside the screen's client area;
// - two shown children of one parent whose rectangles overlap.
// Hidden windows and everything inside them are skipped.
std::vector<std::string> FindFaults(wxWindow *top);

// Records what the toolkit says while it lives: the messages of the GLib log
// domains of the toolkit's libraries and every line written on the standard
// error stream (where the toolkit's libraries that have no log domain, such
// as pixman, write). The lines still go on to the standard error stream when
// the recorder is gone.
class ToolkitWarnings {
 public:
  ToolkitWarnings();
  ~ToolkitWarnings();
  ToolkitWarnings(const ToolkitWarnings &) = delete;
  ToolkitWarnings &operator=(const ToolkitWarnings &) = delete;

  // What was said since the last call.
  std::vector<std::string> Take();

 private:
  int savedStderr_ = -1;
  int captureFd_ = -1;
  off_t readOffset_ = 0;
  std::vector<unsigned> handlers_;
};

// Shows `top` (when it is not shown yet), raises it and runs the event loop
// until it has painted.
void ShowAndSettle(wxWindow *top);

// Saves `top` as the toolkit draws it into `path` (PNG, folders made as
// needed), whatever else the display shows; false when it cannot be drawn.
bool SaveScreenshot(wxWindow *top, const std::string &path);

// The size of the screen the tests run on, "1280x1024".
std::string ScreenName();

// Shows `window`, lets it paint, saves it as `pngPath` and returns what a
// person would object to: its faults and whatever the toolkit said since the
// last look, each line beginning with `name`.
std::vector<std::string> Look(wxWindow *window, const std::string &name, const std::string &pngPath,
                              ToolkitWarnings &warnings);

// A layout test program's main: runs its tests with `app` as the application
// while recording what the toolkit says. Its pictures go into
// TOUCH_GALLERY_DIR/<screen>/<program>/.
int RunLayoutTests(int argc, char **argv, wxApp *app, const std::string &program);

// Where the running layout test program's picture `name` goes.
std::string GalleryPath(const std::string &name);

// What the toolkit said since the last look, in the running layout test program.
std::vector<std::string> TakeToolkitWarnings();

// Looks at `window` as Look does, saving it into the program's gallery, and
// reports each line as a failure of the running test.
void LookAndReport(wxWindow *window, const std::string &name);

// Lets every modal dialog show for real, hands it to `look` once it runs
// and then closes it with OK; an entry dialog first gets `entry` typed in.
class LookAtModals : public guitest::ModalRecorder {
 public:
  using LookAt = std::function<void(wxDialog *dialog, size_t index)>;
  explicit LookAtModals(LookAt look, const wxString &entry = wxString())
      : guitest::ModalRecorder([this, look, entry](wxDialog *dialog, const guitest::ModalSeen &) {
          const size_t index = seen.size();
          dialog->CallAfter([dialog, look, entry, index] {
            look(dialog, index);
            if (auto *prompt = dynamic_cast<wxTextEntryDialog *>(dialog)) prompt->SetValue(entry);
            dialog->EndModal(wxID_OK);
          });
          return wxID_NONE;
        }) {}
};

}  // namespace windowlayout
