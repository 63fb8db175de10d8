// The wx dialogs of the library: "Connection Setting" and "Login".
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

#include <string>

#include "displaylink/linkpilot/ConnectionSettingModel.h"

class wxChoice;
class wxRadioButton;
class wxTextCtrl;

namespace linkpilot {

// Control ids of the two dialogs.
enum {
  IDC_RADIO_SERIAL = 1000,
  IDC_RADIO_TCPIP = 1001,
  IDC_GROUP_SERIAL = 1002,
  IDC_GROUP_TCPIP = 1003,
  IDC_COMBO_PORT = 1004,
  IDC_IPADDRESS = 1005,
  IDC_EDIT_TCPPORT = 1006,
  IDC_COMBO_BAUDRATE = 1007,
  IDC_COMBO_DISPLAYID = 1008,
  IDC_EDIT_USERNAME = 1009,
  IDC_EDIT_PASSWORD = 1010,
  IDC_STATIC_PORT = 3002,
  IDC_STATIC_BAUDRATE = 3003,
  IDC_STATIC_HOST = 3004,
  IDC_STATIC_TCPPORT = 3005,
  IDC_STATIC_DISPLAYID = 3006,
};

class CConnectionSettingDlg : public wxDialog {
 public:
  // Builds the dialog and runs the opening steps (lists, settings, states).
  CConnectionSettingDlg(wxWindow *parent, const std::string &baudRateListPath);

  ConnectionSettingModel &Model() { return m_model; }
  // Shows the model's states in the controls / takes the controls' values.
  void ApplyModel();
  void ReadControls();

  void OnBnClickedSerial(wxCommandEvent &event);
  void OnBnClickedTcpIp(wxCommandEvent &event);
  void OnOk(wxCommandEvent &event);

 private:
  ConnectionSettingModel m_model;
  wxDECLARE_CLASS(CConnectionSettingDlg);
  wxDECLARE_EVENT_TABLE();
};

class CLoginDlg : public wxDialog {
 public:
  explicit CLoginDlg(wxWindow *parent);

  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  wxString m_userName;
  wxString m_password;

 private:
  wxDECLARE_CLASS(CLoginDlg);
};

// Starts wx for a host that is not a wx program; false when no display can be
// opened. Safe to call often.
bool EnsureWx();

}  // namespace linkpilot
