/*
 * Holds the dialog's rules without any window: Init turns the loaded settings into list contents,
 * selections and enabled states, the click handlers switch between the serial and LAN groups, and
 * Ok copies the state back into m_ini and saves it. Init must run first, because it fills the
 * lists that the selections index. The permission flags override the radio buttons, and a group
 * that is not allowed stays disabled.
 */
#include "displaylink/linkpilot/ConnectionSettingModel.h"

#include <strings.h>

#include "displaylink/common/dl_trace.h"

namespace linkpilot {

// The first match wins, so "COM1" finds COM1 before COM10 thanks to the list order. An empty text
// matches the first entry.
int FindEntryPrefix(const std::vector<std::string> &list, const std::string &text) {
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].size() >= text.size() && strncasecmp(list[i].c_str(), text.c_str(), text.size()) == 0)
      return static_cast<int>(i);
  return -1;
}

static int SelectByText(const std::vector<std::string> &list, const std::string &text) {
  int i = FindEntryPrefix(list, text);
  if (i < 0 && !list.empty()) i = 0;
  return i;
}

void ConnectionSettingModel::Init(const std::string &baudRateListPath) {
  m_ports.clear();
  for (int i = 1; i <= 256; i++) m_ports.push_back(dlink::strprintf("COM%d", i));
  // "Non" takes index 0, so the index of each entry equals its display id: id 5 sits at index 5.
  m_displayIds.assign(1, "Non");
  for (int i = 1; i <= 255; i++) m_displayIds.push_back(dlink::strprintf("%d", i));
  m_baudRates = LoadBaudRates(baudRateListPath);
  m_ini.Load();
  // A serial device given by its path is kept as an entry of its own, so that
  // OK does not replace it with a numbered port.
  if (!m_ini.m_portName.empty() && m_ini.m_portName[0] == '/' &&
      FindEntryPrefix(m_ports, m_ini.m_portName) < 0)
    m_ports.push_back(m_ini.m_portName);

  if (m_ini.m_useSerial) {
    m_serialChecked = true;
    m_tcpChecked = false;
    OnBnClickedSerial();
  } else {
    m_serialChecked = false;
    m_tcpChecked = true;
    OnBnClickedTcpIp();
  }
  // The permissions come after the radio state, so a ban overrides the group that the handler has
  // just enabled.
  m_portSel = SelectByText(m_ports, m_ini.m_portName);
  m_baudSel = SelectByText(m_baudRates, m_ini.m_baudRate);
  if (m_ini.m_serialAllowed == 0) {
    m_serialAllowed = 0;
    DisableSerialGroup();
  }
  if (m_ini.m_lanAllowed == 0) {
    m_lanAllowed = 0;
    DisableLanGroup();
  }
  if (m_ini.m_idAllowed == 0) {
    m_idAllowed = 0;
    m_idEnabled = false;
  }
  m_ipText = m_ini.m_ipAddress;
  m_tcpPortText = m_ini.m_tcpPort;
  int id = m_ini.m_displayId;
  // An id outside 0 to 255 selects nothing.
  m_idSel = id >= 0 && id < static_cast<int>(m_displayIds.size()) ? id : -1;
}

void ConnectionSettingModel::OnBnClickedSerial() {
  if (m_serialAllowed != 1) {
    DisableSerialGroup();
  } else if (m_serialChecked) {
    m_serialGroupEnabled = true;
    m_lanGroupEnabled = false;
  }
}

void ConnectionSettingModel::OnBnClickedTcpIp() {
  if (m_lanAllowed != 1) {
    DisableLanGroup();
  } else if (m_tcpChecked) {
    m_serialGroupEnabled = false;
    m_lanGroupEnabled = true;
  }
}

void ConnectionSettingModel::DisableSerialGroup() {
  m_serialRadioEnabled = false;
  m_serialGroupEnabled = false;
}

void ConnectionSettingModel::DisableLanGroup() {
  m_tcpRadioEnabled = false;
  m_lanGroupEnabled = false;
}

void ConnectionSettingModel::ClickSerial() {
  if (!m_serialRadioEnabled) return;
  m_serialChecked = true;
  m_tcpChecked = false;
  OnBnClickedSerial();
}

void ConnectionSettingModel::ClickTcpIp() {
  if (!m_tcpRadioEnabled) return;
  m_tcpChecked = true;
  m_serialChecked = false;
  OnBnClickedTcpIp();
}

bool ConnectionSettingModel::Ok() {
  auto text = [](const std::vector<std::string> &list, int sel) {
    return sel >= 0 && sel < static_cast<int>(list.size()) ? list[sel] : std::string();
  };
  // A selection of -1 is stored as an empty port or baud rate, while the display id is stored as
  // the index itself.
  m_ini.m_useSerial = m_serialChecked ? 1 : 0;
  m_ini.m_portName = text(m_ports, m_portSel);
  m_ini.m_baudRate = text(m_baudRates, m_baudSel);
  m_ini.m_ipAddress = m_ipText;
  m_ini.m_tcpPort = m_tcpPortText;
  m_ini.m_displayId = m_idSel;
  return m_ini.Save();
}

}  // namespace linkpilot
