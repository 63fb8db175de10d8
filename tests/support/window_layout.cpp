#include "tests/support/window_layout.h"

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/gui_test.h"
#include "tests/support/window_capture.h"

namespace windowlayout {

namespace {

// The toolkit's own calls, looked up in the GTK and GLib libraries wx has
// already loaded (no toolkit headers are needed for these few).
template <typename F>
F Toolkit(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

std::string Rect(const wxRect &r) {
  std::ostringstream out;
  out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
  return out.str();
}

std::string Size(const wxSize &s) {
  std::ostringstream out;
  out << s.x << "x" << s.y;
  return out.str();
}

bool IsTextControl(const wxWindow *w) {
  return dynamic_cast<const wxStaticText *>(w) || dynamic_cast<const wxButton *>(w) ||
         dynamic_cast<const wxToggleButton *>(w) || dynamic_cast<const wxCheckBox *>(w) ||
         dynamic_cast<const wxRadioButton *>(w) || dynamic_cast<const wxHyperlinkCtrlBase *>(w);
}

// The tabs of a notebook show side by side only when every tab label is
// placed inside the notebook; tabs that do not fit are scrolled out of sight.
void CheckTabs(wxBookCtrlBase *book, std::vector<std::string> &faults) {
  using TabLabel = void *(*)(void *notebook, void *child);
  using ChildVisible = int (*)(void *widget);
  using Mapped = int (*)(void *widget);
  auto tabLabel = Toolkit<TabLabel>("gtk_notebook_get_tab_label");
  auto childVisible = Toolkit<ChildVisible>("gtk_widget_get_child_visible");
  auto mapped = Toolkit<Mapped>("gtk_widget_get_mapped");
  if (!tabLabel || !childVisible || !mapped) return;
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    wxWindow *page = book->GetPage(i);
    void *label = page ? tabLabel(book->GetHandle(), page->GetHandle()) : nullptr;
    if (label && (!childVisible(label) || !mapped(label)))
      faults.push_back("tab \"" + book->GetPageText(i).utf8_string() + "\" of " + Describe(book) +
                       " does not show: the tabs are wider than the notebook");
  }
}

// How far down a rich-text control's text reaches: the bottom of its last
// paragraph that shows anything (empty paragraphs at the end draw nothing).
int TextBottom(wxRichTextCtrl *text) {
  wxRichTextBuffer &buffer = text->GetBuffer();
  for (int i = buffer.GetParagraphCount() - 1; i >= 0; --i) {
    wxRichTextParagraph *paragraph = buffer.GetParagraphAtLine(i);
    wxString shown = buffer.GetParagraphText(i);
    if (!paragraph || shown.Trim().Trim(false).empty()) continue;
    return paragraph->GetPosition().y + paragraph->GetCachedSize().y;
  }
  return 0;
}

// A rich-text control cuts its text when the text is taller than the control
// and no scroll bar lets the reader reach the rest.
void CheckRichText(wxRichTextCtrl *text, std::vector<std::string> &faults) {
  text->LayoutContent();
  const int needed = TextBottom(text);
  const int shown = text->GetClientSize().y;
  if (needed > shown && !text->HasScrollbar(wxVERTICAL))
    faults.push_back(Describe(text) + " holds text " + std::to_string(needed) + " pixels high in " +
                     std::to_string(shown) + " pixels, without a scroll bar");
}

// What GTK drew a window in: its allocation, in the coordinates of the
// window's parent; empty when GTK offers no way to ask.
wxRect Allocation(wxWindow *window) {
  struct GtkRect {
    int x, y, width, height;
  };
  using GetAllocation = void (*)(void *widget, GtkRect *allocation);
  auto allocation = Toolkit<GetAllocation>("gtk_widget_get_allocation");
  if (!allocation || !window->GetHandle()) return wxRect();
  GtkRect r{};
  allocation(window->GetHandle(), &r);
  return wxRect(r.x, r.y, r.width, r.height);
}

// A label as GTK draws it: GTK lays its text out in the allocation it got,
// which must be wide enough for its longest word and high enough for all the
// lines the text takes at that width.
void CheckLabelAllocation(wxStaticText *label, std::vector<std::string> &faults) {
  using PreferredWidth = void (*)(void *widget, int *minimum, int *natural);
  using HeightForWidth = void (*)(void *widget, int width, int *minimum, int *natural);
  auto preferredWidth = Toolkit<PreferredWidth>("gtk_widget_get_preferred_width");
  auto heightForWidth = Toolkit<HeightForWidth>("gtk_widget_get_preferred_height_for_width");
  const wxRect drawn = Allocation(label);
  if (!preferredWidth || !heightForWidth || drawn.IsEmpty() || label->GetLabel().empty()) return;
  int width = 0, height = 0, natural = 0;
  preferredWidth(label->GetHandle(), &width, &natural);
  heightForWidth(label->GetHandle(), drawn.width, &height, &natural);
  if (width > drawn.width || height > drawn.height)
    faults.push_back(Describe(label) + " needs " + Size(wxSize(width, height)) + " to draw its text in " +
                     Size(drawn.GetSize()) + ": its text is cut");
}

void Walk(wxWindow *window, std::vector<std::string> &faults) {
  if (!window->IsShown()) return;
  const wxRect own = window->GetRect();
  // A window GTK drew elsewhere, or in another size, than the layout put it
  // shows clipped or not at all, whatever its size in the layout.
  if (!window->IsTopLevel() && window->GetParent() && !window->GetParent()->IsTopLevel() &&
      dynamic_cast<wxBookCtrlBase *>(window->GetParent()) == nullptr) {
    const wxRect drawn = Allocation(window);
    if (!drawn.IsEmpty() && drawn.GetSize() != own.GetSize())
      faults.push_back(Describe(window) + " is drawn by the toolkit in " + Rect(drawn));
  }

  if (IsTextControl(window)) {
    window->InvalidateBestSize();
    const wxSize best = window->GetBestSize();
    if (best.x > own.width || best.y > own.height)
      faults.push_back(Describe(window) + " needs " + Size(best) + ": its text is cut");
  }
  if (auto *label = dynamic_cast<wxStaticText *>(window)) CheckLabelAllocation(label, faults);
  if (auto *book = dynamic_cast<wxBookCtrlBase *>(window)) CheckTabs(book, faults);
  if (auto *rich = dynamic_cast<wxRichTextCtrl *>(window)) CheckRichText(rich, faults);

  if (window->IsTopLevel()) {
    const int display = wxDisplay::GetFromWindow(window);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    if (!area.Contains(window->GetScreenRect()))
      faults.push_back(Describe(window) + " lies partly outside the screen's client area " + Rect(area));
    if (wxSizer *sizer = window->GetSizer()) {
      const wxSize needed = sizer->GetMinSize();
      const wxSize client = window->GetClientSize();
      if (needed.x > client.x || needed.y > client.y)
        faults.push_back(Describe(window) + " gives its contents " + Size(client) + " where they need " +
                         Size(needed));
    }
  }

  // Children: inside this window's client area (unless it scrolls them), and
  // clear of each other.
  std::vector<wxWindow *> shown;
  for (wxWindow *child : window->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown()) continue;
    const wxRect r = child->GetRect();
    if (r.width <= 0 || r.height <= 0) continue;
    shown.push_back(child);
  }
  const wxRect client(wxPoint(0, 0), window->GetClientSize());
  const bool scrolls = window->CanScroll(wxVERTICAL) || window->CanScroll(wxHORIZONTAL);
  // A notebook's page and the GTK scrolled window of a rich-text control are
  // placed by the toolkit, not by a sizer of ours.
  const bool placedByToolkit = dynamic_cast<wxBookCtrlBase *>(window) != nullptr;
  for (size_t i = 0; i < shown.size(); ++i) {
    const wxRect r = shown[i]->GetRect();
    if (!scrolls && !placedByToolkit && !client.Contains(r))
      faults.push_back(Describe(shown[i]) + " lies partly outside its parent " + Describe(window) + " of " +
                       Size(client.GetSize()));
    for (size_t j = i + 1; j < shown.size(); ++j) {
      if (placedByToolkit) continue;
      if (r.Intersects(shown[j]->GetRect()))
        faults.push_back(Describe(shown[i]) + " and " + Describe(shown[j]) + " overlap");
    }
  }
  for (wxWindow *child : shown) Walk(child, faults);
}

constexpr int kLevelCritical = 1 << 3;
constexpr int kLevelWarning = 1 << 4;
constexpr int kLevelMessage = 1 << 5;

void WriteToolkitMessage(const char *domain, int level, const char *message, void *) {
  const char *word = (level & kLevelCritical) ? "CRITICAL" : (level & kLevelWarning) ? "WARNING" : "Message";
  std::fprintf(stderr, "%s-%s **: %s\n", domain ? domain : "", word, message ? message : "");
  std::fflush(stderr);
}

const char *const kToolkitDomains[] = {"Gtk", "Gdk", "GLib", "GLib-GObject", "GLib-GIO", "Pango", "GdkPixbuf", "Atk"};

}  // namespace

std::string Describe(const wxWindow *window) {
  if (!window) return "(none)";
  std::string name = window->GetClassInfo() ? wxString(window->GetClassInfo()->GetClassName()).utf8_string() : "window";
  std::string label = window->GetLabel().utf8_string();
  if (label.size() > 40) {
    label.resize(37);
    label += "...";
  }
  for (char &c : label)
    if (c == '\n') c = ' ';
  std::ostringstream text;
  text << name;
  if (!label.empty()) text << " \"" << label << '"';
  text << ' ' << Rect(window->GetRect());
  return text.str();
}

std::vector<std::string> FindFaults(wxWindow *top) {
  std::vector<std::string> faults;
  if (top) Walk(top, faults);
  return faults;
}

ToolkitWarnings::ToolkitWarnings() {
  std::fflush(stderr);
  // An anonymous file: nothing named is left, however the test ends.
  if (FILE *capture = std::tmpfile()) {
    captureFd_ = dup(fileno(capture));
    std::fclose(capture);
  }
  if (captureFd_ >= 0 && (savedStderr_ = dup(2)) >= 0) {
    dup2(captureFd_, 2);
  } else if (captureFd_ >= 0) {
    close(captureFd_);
    captureFd_ = -1;
  }
  using SetHandler = unsigned (*)(const char *, int, void (*)(const char *, int, const char *, void *), void *);
  if (auto set = Toolkit<SetHandler>("g_log_set_handler")) {
    for (const char *domain : kToolkitDomains)
      handlers_.push_back(set(domain, kLevelCritical | kLevelWarning | kLevelMessage, WriteToolkitMessage, nullptr));
  }
}

ToolkitWarnings::~ToolkitWarnings() {
  using RemoveHandler = void (*)(const char *, unsigned);
  if (auto remove = Toolkit<RemoveHandler>("g_log_remove_handler")) {
    for (size_t i = 0; i < handlers_.size() && i < std::size(kToolkitDomains); ++i)
      remove(kToolkitDomains[i], handlers_[i]);
  }
  if (savedStderr_ < 0) return;
  std::fflush(stderr);
  dup2(savedStderr_, 2);
  close(savedStderr_);
  // Whatever was said goes on to the real stream, so a run's log keeps it.
  char buffer[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(captureFd_, buffer, sizeof buffer, at)) > 0; at += n)
    std::fwrite(buffer, 1, static_cast<size_t>(n), stderr);
  close(captureFd_);
}

std::vector<std::string> ToolkitWarnings::Take() {
  std::vector<std::string> lines;
  std::fflush(stderr);
  if (captureFd_ < 0) return lines;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = pread(captureFd_, buffer, sizeof buffer, readOffset_ + static_cast<off_t>(text.size()))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  // An unfinished line is read again with its end next time.
  const size_t end = text.rfind('\n');
  if (end == std::string::npos) return lines;
  readOffset_ += static_cast<off_t>(end + 1);
  std::istringstream in(text.substr(0, end + 1));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void ShowAndSettle(wxWindow *top) {
  if (!top->IsShown()) top->Show();
  top->Raise();
  // Changes the window queued to itself (a canvas told to repaint) come
  // first; the window is then painted whole, now.
  guitest::Drain(std::chrono::milliseconds(30));
  top->Layout();
  top->Refresh();
  top->Update();
  guitest::Drain(std::chrono::milliseconds(150));
}

bool SaveScreenshot(wxWindow *top, const std::string &path) {
  const wxImage image = guitest::ReadBack(top);
  if (!image.IsOk()) return false;
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxFileName::Mkdir(wxFileName(wxString::FromUTF8(path)).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  return image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

std::vector<std::string> Look(wxWindow *window, const std::string &name, const std::string &pngPath,
                              ToolkitWarnings &warnings) {
  std::vector<std::string> lines;
  ShowAndSettle(window);
  for (const std::string &fault : FindFaults(window)) lines.push_back(name + ": " + fault);
  for (const std::string &said : warnings.Take()) lines.push_back(name + ": the toolkit said: " + said);
  if (!SaveScreenshot(window, pngPath)) lines.push_back(name + ": could not be read back from the screen");
  return lines;
}

namespace {
// The running layout test program's recorder and the name of its gallery folder.
ToolkitWarnings *g_warnings = nullptr;
std::string g_program;
}  // namespace

int RunLayoutTests(int argc, char **argv, wxApp *app, const std::string &program) {
  ToolkitWarnings warnings;
  g_warnings = &warnings;
  g_program = program;
  const int rc = guitest::StartGuiTests(argc, argv, app);
  g_warnings = nullptr;
  return rc;
}

std::string GalleryPath(const std::string &name) {
  std::ostringstream path;
  path << TOUCH_GALLERY_DIR << '/' << ScreenName() << '/' << g_program << '/' << name << ".png";
  return path.str();
}

std::vector<std::string> TakeToolkitWarnings() { return g_warnings->Take(); }

void LookAndReport(wxWindow *window, const std::string &name) {
  for (const std::string &line : Look(window, name, GalleryPath(name), *g_warnings)) ADD_FAILURE() << line;
}

std::string ScreenName() {
  const wxRect screen = wxDisplay(0u).GetGeometry();
  return std::to_string(screen.width) + "x" + std::to_string(screen.height);
}

}  // namespace windowlayout
