// State and rules of the "Connection Setting" dialog, apart from its windows:
// list contents, which controls are checked, enabled and selected, and what OK
// writes back.
#pragma once

#include <string>
#include <vector>

#include "displaylink/linkpilot/IniManaged.h"

namespace linkpilot {

class ConnectionSettingModel {
 public:
  // Fills the lists, loads the settings and sets every control as on opening.
  void Init(const std::string &baudRateListPath);
  // Clicks on the radio buttons (the automatic radio button checks itself
  // first when it is enabled).
  void ClickSerial();
  void ClickTcpIp();
  // Takes the controls into the record and saves it; false when the settings
  // could not be written.
  bool Ok();

  // Rules applied after a radio button changed.
  void OnBnClickedSerial();
  void OnBnClickedTcpIp();
  void DisableSerialGroup();
  void DisableLanGroup();

  CIniManaged m_ini;
  int m_serialAllowed = 1;
  int m_lanAllowed = 1;
  int m_idAllowed = 1;

  std::vector<std::string> m_ports;       // list 1004
  std::vector<std::string> m_baudRates;   // list 1007
  std::vector<std::string> m_displayIds;  // list 1008
  int m_portSel = -1, m_baudSel = -1, m_idSel = -1;
  bool m_serialChecked = false, m_tcpChecked = false;
  bool m_serialRadioEnabled = true, m_tcpRadioEnabled = true;
  bool m_serialGroupEnabled = true, m_lanGroupEnabled = true, m_idEnabled = true;
  std::string m_ipText, m_tcpPortText;
};

// The list's select-by-text search: the first entry that begins with the text,
// letter case ignored; -1 when none does.
int FindEntryPrefix(const std::vector<std::string> &list, const std::string &text);

}  // namespace linkpilot
