// The two dialogs as wx windows under a display: their controls follow the
// rules, and OK / Cancel behave as the host sees them.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/init.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "displaylink/common/dl_ini.h"
#include "displaylink/linkpilot/Dialogs.h"
#include "displaylink/linkpilot/LinkUi.h"
#include "test_support.h"

using namespace linkpilot;

namespace {

// Gives null when the id is absent or belongs to another control type; the tests dereference the
// result unchecked, so a wrong id ends the run.
template <typename T>
T *Ctrl(wxWindow *dlg, int id) {
  return dynamic_cast<T *>(dlg->FindWindow(id));
}

// Delivers the click straight to the button's handler, from where a command event travels up to
// the dialog. It is synchronous: the dialog has reacted by the time Press returns.
void Press(wxDialog *dlg, int id) {
  wxCommandEvent ev(wxEVT_BUTTON, id);
  ev.SetEventObject(dlg->FindWindow(id));
  dlg->FindWindow(id)->GetEventHandler()->ProcessEvent(ev);
}

void ClickRadio(wxDialog *dlg, int id) {
  auto *radio = Ctrl<wxRadioButton>(dlg, id);
  // SetValue changes the button without sending an event, so the event a user's click would cause
  // is sent by hand below.
  radio->SetValue(true);
  wxCommandEvent ev(wxEVT_RADIOBUTTON, id);
  ev.SetEventObject(radio);
  ev.SetInt(1);
  radio->GetEventHandler()->ProcessEvent(ev);
}

class Dialogs : public ::testing::Test {
 protected:
  SettingsDir dir;
};

TEST_F(Dialogs, ConnectionSettingWithSerialDisabled) {
  dir.Write("Ovrelink.ini", "[ConnectionSetting]\nUsePort=0\nPortName=com7\nIP_Addr=10.0.0.9\n[Common]\nCom=0\nId=0\nDisplayId=4\n");
  dir.Write("baudrate.lst", "[BAUDRATE]\nBPS_1=9600\nBPS_2=19200\n");
  CConnectionSettingDlg dlg(nullptr, dir.file("baudrate.lst"));
  EXPECT_EQ(dlg.GetTitle(), "Connection Setting");
  // The stored choice is still shown as selected although its button is greyed out.
  EXPECT_TRUE(Ctrl<wxRadioButton>(&dlg, IDC_RADIO_SERIAL)->GetValue());
  EXPECT_FALSE(dlg.FindWindow(IDC_RADIO_SERIAL)->IsEnabled());
  EXPECT_FALSE(dlg.FindWindow(IDC_COMBO_PORT)->IsEnabled());
  EXPECT_FALSE(dlg.FindWindow(IDC_IPADDRESS)->IsEnabled());
  EXPECT_FALSE(dlg.FindWindow(IDC_COMBO_DISPLAYID)->IsEnabled());
  EXPECT_FALSE(dlg.FindWindow(IDC_STATIC_DISPLAYID)->IsEnabled());
  // The file says com7; the list shows it in capitals, and that form is what OK saves further
  // down.
  EXPECT_EQ(Ctrl<wxChoice>(&dlg, IDC_COMBO_PORT)->GetStringSelection(), "COM7");
  EXPECT_EQ(Ctrl<wxChoice>(&dlg, IDC_COMBO_DISPLAYID)->GetStringSelection(), "4");
  EXPECT_EQ(Ctrl<wxChoice>(&dlg, IDC_COMBO_BAUDRATE)->GetCount(), 2u);
  EXPECT_EQ(Ctrl<wxTextCtrl>(&dlg, IDC_IPADDRESS)->GetValue(), "10.0.0.9");

  ClickRadio(&dlg, IDC_RADIO_TCPIP);
  EXPECT_TRUE(dlg.FindWindow(IDC_IPADDRESS)->IsEnabled());
  EXPECT_TRUE(dlg.FindWindow(IDC_EDIT_TCPPORT)->IsEnabled());
  EXPECT_FALSE(dlg.FindWindow(IDC_COMBO_BAUDRATE)->IsEnabled());

  Ctrl<wxTextCtrl>(&dlg, IDC_EDIT_TCPPORT)->SetValue("5000");
  // ShowModal blocks until the dialog ends, so the press is queued first and runs inside the modal
  // loop.
  dlg.CallAfter([&dlg] { Press(&dlg, wxID_OK); });
  EXPECT_EQ(dlg.ShowModal(), wxID_OK);
  std::string ini = dir.file("Ovrelink.ini");
  EXPECT_EQ(dlink::ini_get_string(ini, "ConnectionSetting", "UsePort", ""), "1");
  EXPECT_EQ(dlink::ini_get_string(ini, "ConnectionSetting", "Lan_Port", ""), "5000");
  EXPECT_EQ(dlink::ini_get_string(ini, "ConnectionSetting", "PortName", ""), "COM7");
  EXPECT_EQ(dlink::ini_get_string(ini, "Common", "DisplayId", ""), "4");
}

TEST_F(Dialogs, CancelSavesNothing) {
  CConnectionSettingDlg dlg(nullptr, dir.file("baudrate.lst"));
  dlg.CallAfter([&dlg] { Press(&dlg, wxID_CANCEL); });
  EXPECT_EQ(dlg.ShowModal(), wxID_CANCEL);
  // Nothing was written to the file beforehand, so any content would come from the dialog.
  EXPECT_EQ(dir.Read("Ovrelink.ini"), "");
}

TEST_F(Dialogs, FailedSaveIsReportedAndDialogStaysOpen) {
  ScriptedUi ui;
  dir.Write("blocker", "x");
  // blocker is a regular file, so no folder can exist below it and the save fails whatever rights
  // the user has.
  setenv("LINKPILOT_SETTINGS_DIR", dir.file("blocker/sub").c_str(), 1);
  CConnectionSettingDlg dlg(nullptr, "");
  dlg.CallAfter([&dlg] {
    Press(&dlg, wxID_OK);
    // Press has already returned from the OK handler, so a dialog still modal here has refused to
    // close. The Cancel after it is needed to let ShowModal return.
    EXPECT_TRUE(dlg.IsModal());
    Press(&dlg, wxID_CANCEL);
  });
  EXPECT_EQ(dlg.ShowModal(), wxID_CANCEL);
  // Exactly one box: the failed OK reports, the Cancel adds nothing.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_NE(ui.boxes[0].text.find("Cannot save the settings"), std::string::npos);
}

TEST_F(Dialogs, LoginTakesBothTextsOnOk) {
  CLoginDlg dlg(nullptr);
  EXPECT_EQ(dlg.GetTitle(), "Login");
  EXPECT_TRUE(Ctrl<wxTextCtrl>(&dlg, IDC_EDIT_PASSWORD)->HasFlag(wxTE_PASSWORD));
  dlg.CallAfter([&dlg] {
    Ctrl<wxTextCtrl>(&dlg, IDC_EDIT_USERNAME)->SetValue("operator");
    // The non-ASCII letter shows that the text arrives unchanged; FromUTF8 keeps the conversion
    // independent of the locale.
    Ctrl<wxTextCtrl>(&dlg, IDC_EDIT_PASSWORD)->SetValue(wxString::FromUTF8("pässword"));
    Press(&dlg, wxID_OK);
  });
  EXPECT_EQ(dlg.ShowModal(), wxID_OK);
  EXPECT_EQ(dlg.m_userName, "operator");
  EXPECT_EQ(dlg.m_password, wxString::FromUTF8("pässword"));
}

}  // namespace

// The toolkit's own libraries leak at exit (the list of tests/lsan.supp); the
// test carries it itself so that it holds however the test is started.
extern "C" const char *__lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its C name. Each line drops the leaks whose call stack
  // touches a matching library.
  return "leak:libdbus\nleak:libglib\nleak:libgobject\nleak:libgio\nleak:libgtk\nleak:libgdk\n"
         "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libatk\nleak:libharfbuzz\n"
         "leak:libX11\n";
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests must work without a display, so it comes before wx is started, but after
  // InitGoogleTest, which sets the flag.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // The library starts wx by itself for a host that has not.
  if (!EnsureWx()) {
    fprintf(stderr, "no display\n");
    // A run without a display counts as failed, not as passed with no test run.
    return 1;
  }
  int rc = RUN_ALL_TESTS();
  return rc;
}
