/*
 * Shows the connection and login dialogs with wx and puts them behind the LinkUi interface that
 * the rest of the library calls. The connection dialog keeps its state in a
 * ConnectionSettingModel: each event reads the controls into the model, lets the model apply its
 * rules and, after a radio click, shows the result again. EnsureWx comes before any window is
 * made, as the host may not be a wx program. GetLinkUi returns the wx interface unless SetLinkUi
 * has put another one in its place.
 */
#include "displaylink/linkpilot/Dialogs.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>

#include "displaylink/linkpilot/IniManaged.h"
#include "displaylink/linkpilot/LinkUi.h"

namespace linkpilot {

namespace {

wxString FromUtf8(const std::string &s) { return wxString::FromUTF8(s.data(), s.size()); }
std::string ToUtf8(const wxString &s) {
  // The buffer must live until the copy is made, as data() may point into it.
  wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

// Places a control by dialog units.
void Place(wxWindow *dlg, wxWindow *w, int x, int y, int width, int height) {
  // Dialog units follow the dialog's font, so the layout scales with it.
  wxPoint p = dlg->ConvertDialogToPixels(wxPoint(x, y));
  wxSize s = dlg->ConvertDialogToPixels(wxSize(width, height));
  wxSize best = w->GetBestSize();
  // Only the height may grow: a control given 20 pixels whose best height is 30 gets 30, while its
  // width stays as laid out.
  if (s.y < best.y) s.y = best.y;
  w->SetSize(p.x, p.y, s.x, s.y);
}

// The two lists leave out the radio buttons, so the user can still switch to the other link while
// its group is disabled.
const int kSerialGroup[] = {IDC_GROUP_SERIAL, IDC_COMBO_PORT, IDC_STATIC_PORT, IDC_COMBO_BAUDRATE,
                            IDC_STATIC_BAUDRATE};
const int kLanGroup[] = {IDC_GROUP_TCPIP, IDC_IPADDRESS, IDC_EDIT_TCPPORT, IDC_STATIC_HOST,
                         IDC_STATIC_TCPPORT};

}  // namespace

wxIMPLEMENT_CLASS(CConnectionSettingDlg, wxDialog);
wxBEGIN_EVENT_TABLE(CConnectionSettingDlg, wxDialog)
  EVT_RADIOBUTTON(IDC_RADIO_SERIAL, CConnectionSettingDlg::OnBnClickedSerial)
  EVT_RADIOBUTTON(IDC_RADIO_TCPIP, CConnectionSettingDlg::OnBnClickedTcpIp)
  EVT_BUTTON(wxID_OK, CConnectionSettingDlg::OnOk)
wxEND_EVENT_TABLE()

CConnectionSettingDlg::CConnectionSettingDlg(wxWindow *parent, const std::string &baudRateListPath)
    : wxDialog(parent, wxID_ANY, "Connection Setting", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
  SetClientSize(ConvertDialogToPixels(wxSize(250, 158)));
  Place(this, new wxButton(this, wxID_OK, "OK"), 61, 135, 50, 16);
  Place(this, new wxButton(this, wxID_CANCEL, "Cancel"), 152, 135, 50, 16);
  Place(this, new wxStaticBox(this, IDC_GROUP_SERIAL, ""), 18, 14, 219, 45);
  Place(this, new wxStaticBox(this, IDC_GROUP_TCPIP, ""), 18, 64, 219, 48);
  // wxRB_GROUP starts a new radio group, which the TCP/IP button created next joins, so checking
  // one unchecks the other.
  Place(this, new wxRadioButton(this, IDC_RADIO_SERIAL, "&Serial", wxDefaultPosition, wxDefaultSize,
                                wxRB_GROUP), 30, 24, 67, 11);
  Place(this, new wxRadioButton(this, IDC_RADIO_TCPIP, "&TCP/IP"), 30, 73, 59, 10);
  Place(this, new wxStaticText(this, IDC_STATIC_PORT, "&Port:"), 100, 26, 42, 9);
  Place(this, new wxChoice(this, IDC_COMBO_PORT), 160, 23, 68, 12);
  Place(this, new wxStaticText(this, IDC_STATIC_BAUDRATE, "&Baud rate:"), 100, 44, 43, 9);
  Place(this, new wxChoice(this, IDC_COMBO_BAUDRATE), 160, 42, 68, 12);
  Place(this, new wxStaticText(this, IDC_STATIC_HOST, "&Host:"), 101, 74, 24, 9);
  Place(this, new wxTextCtrl(this, IDC_IPADDRESS, ""), 133, 73, 95, 11);
  Place(this, new wxStaticText(this, IDC_STATIC_TCPPORT, "T&CP port#:"), 100, 93, 51, 9);
  Place(this, new wxTextCtrl(this, IDC_EDIT_TCPPORT, ""), 156, 91, 72, 12);
  Place(this, new wxStaticText(this, IDC_STATIC_DISPLAYID, "&Display ID:"), 30, 118, 43, 9);
  Place(this, new wxChoice(this, IDC_COMBO_DISPLAYID), 78, 116, 68, 12);
  SetDefaultItem(FindWindow(wxID_OK));

  // The controls exist by now, which the FindWindow calls below rely on. The lists must be filled
  // before ApplyModel, because a selection needs its entry to be present.
  m_model.Init(baudRateListPath);
  auto fill = [this](int id, const std::vector<std::string> &entries) {
    auto *c = static_cast<wxChoice *>(FindWindow(id));
    wxArrayString items;
    for (const auto &e : entries) items.Add(FromUtf8(e));
    c->Set(items);
  };
  fill(IDC_COMBO_PORT, m_model.m_ports);
  fill(IDC_COMBO_BAUDRATE, m_model.m_baudRates);
  fill(IDC_COMBO_DISPLAYID, m_model.m_displayIds);
  // ChangeValue sends no text event, unlike SetValue.
  static_cast<wxTextCtrl *>(FindWindow(IDC_IPADDRESS))->ChangeValue(FromUtf8(m_model.m_ipText));
  static_cast<wxTextCtrl *>(FindWindow(IDC_EDIT_TCPPORT))->ChangeValue(FromUtf8(m_model.m_tcpPortText));
  ApplyModel();
}

// Pushes checks, enabled states and selections from the model to the controls. The two text fields
// are not touched here; the constructor fills them once. SetValue on a radio button sends no click
// event, so the handlers can call this without being entered again.
void CConnectionSettingDlg::ApplyModel() {
  static_cast<wxRadioButton *>(FindWindow(IDC_RADIO_SERIAL))->SetValue(m_model.m_serialChecked);
  static_cast<wxRadioButton *>(FindWindow(IDC_RADIO_TCPIP))->SetValue(m_model.m_tcpChecked);
  FindWindow(IDC_RADIO_SERIAL)->Enable(m_model.m_serialRadioEnabled);
  FindWindow(IDC_RADIO_TCPIP)->Enable(m_model.m_tcpRadioEnabled);
  for (int id : kSerialGroup) FindWindow(id)->Enable(m_model.m_serialGroupEnabled);
  for (int id : kLanGroup) FindWindow(id)->Enable(m_model.m_lanGroupEnabled);
  FindWindow(IDC_COMBO_DISPLAYID)->Enable(m_model.m_idEnabled);
  FindWindow(IDC_STATIC_DISPLAYID)->Enable(m_model.m_idEnabled);
  static_cast<wxChoice *>(FindWindow(IDC_COMBO_PORT))->SetSelection(m_model.m_portSel);
  static_cast<wxChoice *>(FindWindow(IDC_COMBO_BAUDRATE))->SetSelection(m_model.m_baudSel);
  static_cast<wxChoice *>(FindWindow(IDC_COMBO_DISPLAYID))->SetSelection(m_model.m_idSel);
}

// Takes over everything the user can change, including values in disabled groups, so settings of
// the link not in use are kept and saved too.
void CConnectionSettingDlg::ReadControls() {
  m_model.m_serialChecked = static_cast<wxRadioButton *>(FindWindow(IDC_RADIO_SERIAL))->GetValue();
  m_model.m_tcpChecked = static_cast<wxRadioButton *>(FindWindow(IDC_RADIO_TCPIP))->GetValue();
  m_model.m_portSel = static_cast<wxChoice *>(FindWindow(IDC_COMBO_PORT))->GetSelection();
  m_model.m_baudSel = static_cast<wxChoice *>(FindWindow(IDC_COMBO_BAUDRATE))->GetSelection();
  m_model.m_idSel = static_cast<wxChoice *>(FindWindow(IDC_COMBO_DISPLAYID))->GetSelection();
  m_model.m_ipText = ToUtf8(static_cast<wxTextCtrl *>(FindWindow(IDC_IPADDRESS))->GetValue());
  m_model.m_tcpPortText = ToUtf8(static_cast<wxTextCtrl *>(FindWindow(IDC_EDIT_TCPPORT))->GetValue());
}

void CConnectionSettingDlg::OnBnClickedSerial(wxCommandEvent &) {
  // Reading comes first, because ApplyModel writes the model's selections back and would otherwise
  // undo a port or baud rate the user has just picked.
  ReadControls();
  m_model.OnBnClickedSerial();
  ApplyModel();
}

void CConnectionSettingDlg::OnBnClickedTcpIp(wxCommandEvent &) {
  ReadControls();
  m_model.OnBnClickedTcpIp();
  ApplyModel();
}

void CConnectionSettingDlg::OnOk(wxCommandEvent &) {
  // This handler replaces the standard wx handling of the OK button, since it does not skip the
  // event. The dialog therefore closes only through the EndModal call below.
  ReadControls();
  if (!m_model.Ok()) {
    // The dialog stays open so the user can cancel or try again.
    GetLinkUi().MessageBox(this, "Cannot save the settings to\n" + m_model.m_ini.m_connectionSettingsPath,
                           "Error Information", true);
    return;
  }
  EndModal(wxID_OK);
}

wxIMPLEMENT_CLASS(CLoginDlg, wxDialog);

CLoginDlg::CLoginDlg(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, "Login", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  SetClientSize(ConvertDialogToPixels(wxSize(243, 57)));
  Place(this, new wxButton(this, wxID_OK, "&OK"), 186, 7, 50, 14);
  Place(this, new wxButton(this, wxID_CANCEL, "&Cancel"), 186, 24, 50, 14);
  Place(this, new wxStaticText(this, wxID_ANY, "&User Name:"), 10, 15, 50, 10);
  Place(this, new wxTextCtrl(this, IDC_EDIT_USERNAME, ""), 65, 14, 103, 12);
  Place(this, new wxStaticText(this, wxID_ANY, "&Password:"), 10, 33, 50, 10);
  Place(this, new wxTextCtrl(this, IDC_EDIT_PASSWORD, "", wxDefaultPosition, wxDefaultSize,
                             wxTE_PASSWORD), 65, 32, 103, 12);
  SetDefaultItem(FindWindow(wxID_OK));
}

// wx calls this when the dialog is initialised, so values put into the two members before
// ShowModal appear in the fields.
bool CLoginDlg::TransferDataToWindow() {
  static_cast<wxTextCtrl *>(FindWindow(IDC_EDIT_USERNAME))->ChangeValue(m_userName);
  static_cast<wxTextCtrl *>(FindWindow(IDC_EDIT_PASSWORD))->ChangeValue(m_password);
  return true;
}

// The standard OK handling calls this before it closes the dialog. After Cancel the members keep
// their earlier values.
bool CLoginDlg::TransferDataFromWindow() {
  m_userName = static_cast<wxTextCtrl *>(FindWindow(IDC_EDIT_USERNAME))->GetValue();
  m_password = static_cast<wxTextCtrl *>(FindWindow(IDC_EDIT_PASSWORD))->GetValue();
  return true;
}

// wx started by the library itself for a host without it.
namespace {
// Set only while a wx started by EnsureWx is running, so StopWx never shuts down the wx of a host
// program.
bool g_wxStartedHere = false;
// Allows a single start attempt per process; after a failure, later calls return false at once.
bool g_wxTried = false;

// Runs when the library is unloaded or the process ends, and also directly after a failed OnInit.
// Clearing the flag first makes a second run do nothing.
__attribute__((destructor)) void StopWx() {
  if (g_wxStartedHere) {
    g_wxStartedHere = false;
    wxEntryCleanup();
  }
}
}  // namespace

bool EnsureWx() {
  // An existing app object, from the host or from an earlier call, is used as it is.
  if (wxTheApp) return true;
  if (g_wxTried) return false;
  g_wxTried = true;
  // Static, so the argument texts outlive this call.
  static char arg0[] = "linkpilot";
  static char *argv[] = {arg0, nullptr};
  int argc = 1;
  // The app object must be in place before wxEntryStart, which otherwise looks for an app class
  // registered by the program.
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    // A failed start may already have removed the app object. If it is still there, it is deleted
    // and the pointer cleared, so that a later wxTheApp test does not see a dead object.
    if (wxTheApp) {
      delete wxTheApp;
      wxApp::SetInstance(nullptr);
    }
    return false;
  }
  // Set before CallOnInit, because StopWx cleans up only when this flag is set. No main loop is
  // started; each modal dialog runs its own.
  g_wxStartedHere = true;
  if (!wxTheApp->CallOnInit()) {
    StopWx();
    return false;
  }
  return true;
}

// The library's own user interface: wx dialogs and message boxes.
namespace {

class WxLinkUi : public LinkUi {
 public:
  void MessageBox(void *parent, const std::string &text, const std::string &caption,
                  bool exclamation) override {
    // Without a display the message goes to standard error, so it is not lost.
    if (!EnsureWx()) {
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
      return;
    }
    wxMessageBox(FromUtf8(text), FromUtf8(caption), wxOK | (exclamation ? wxICON_EXCLAMATION : 0),
                 static_cast<wxWindow *>(parent));
  }
  bool AskLogin(void *parent, std::string *user, std::string *password) override {
    if (!EnsureWx()) return false;
    CLoginDlg dlg(static_cast<wxWindow *>(parent));
    // On Cancel, or when wx cannot start, the caller's texts stay unchanged.
    if (dlg.ShowModal() != wxID_OK) return false;
    *user = ToUtf8(dlg.m_userName);
    *password = ToUtf8(dlg.m_password);
    return true;
  }
  void ConnectionSetting(void *parent) override {
    if (!EnsureWx()) {
      std::fprintf(stderr, "linkpilot: no display for the Connection Setting dialog\n");
      return;
    }
    CConnectionSettingDlg dlg(static_cast<wxWindow *>(parent), SettingsFileForReading("baudrate.lst"));
    dlg.ShowModal();
  }
};

WxLinkUi g_wxUi;
// Points at the interface in use and does not own it: an object given to SetLinkUi must live for
// as long as it is installed. Null brings back the wx one.
LinkUi *g_ui = &g_wxUi;

}  // namespace

const char kLibraryCaption[] = "linkpilot";

LinkUi &GetLinkUi() { return *g_ui; }
void SetLinkUi(LinkUi *ui) { g_ui = ui ? ui : &g_wxUi; }

}  // namespace linkpilot
