// CIniManaged: the in-memory record of "Ovrelink.ini", the settings file that
// linkpilot shares with the display control library.
#pragma once

#include <string>
#include <vector>

#ifndef LINKPILOT_DEFAULT_HOST
#define LINKPILOT_DEFAULT_HOST "192.168.0.10"
#endif

namespace linkpilot {

constexpr int kScriptLines = 10;

// Folder of the library module itself.
std::string LibraryFolder();
// Folder that holds the settings: $LINKPILOT_SETTINGS_DIR when set, else the
// library folder when it can be written, else $XDG_CONFIG_HOME/linkpilot
// (~/.config/linkpilot).
std::string SettingsFolder();
// The same rule for a given library folder.
std::string SettingsFolderFor(const std::string &libraryFolder);
// Path of a file of the settings folder; for reading, a file missing there
// but present in the library folder is taken from the library folder.
std::string SettingsFileForReading(const std::string &name);

class CIniManaged {
 public:
  CIniManaged();
  virtual ~CIniManaged() = default;

  // Reads every key (missing file or keys give the defaults).
  void Load();
  // Writes every key back in place (other keys and comments stay). False when
  // the file could not be written.
  bool Save() const;
  // The file the Common, LAN and COM sections were read from.
  const std::string &CommonPathRead() const { return m_commonPathRead; }

  std::string m_connectionSettingsPath;  // [ConnectionSetting]
  std::string m_commonSettingsPath;      // [Common], [LAN], [COM]
  std::string m_libraryFolder;
  int m_useSerial = 1;
  std::string m_portName = "COM1";
  std::string m_ipAddress = LINKPILOT_DEFAULT_HOST;
  std::string m_tcpPort = "10008";
  std::string m_startCommands[kScriptLines];
  std::string m_startReplies[kScriptLines];
  std::string m_endCommands[kScriptLines];
  std::string m_endReplies[kScriptLines];
  std::string m_commonRetry = "3", m_commonTimeout = "10", m_commonWaitTimeout = "20",
              m_commonOpenTimeout = "60";
  std::string m_blankEnterResponse = "OK";
  int m_displayId = 0;
  int m_lanAllowed = 1;
  int m_serialAllowed = 1;
  int m_idAllowed = 1;
  int m_connectTestCnt = 3;
  std::string m_lanRetry = "3", m_lanTimeout = "10", m_lanWaitTimeout = "20",
              m_lanOpenTimeout = "60";
  std::string m_lanFindTimeout = "1", m_lanFindRetry = "3", m_lanBroadcast = "255.255.255.255";
  std::string m_lanLoginTimeout = "1", m_lanLogoutTimeout = "1", m_lanTLMode = "0";
  std::string m_comRetry = "3", m_comTimeout = "10", m_comWaitTimeout = "20",
              m_comOpenTimeout = "60";
  std::string m_baudRate = "9600";

 private:
  std::string m_commonPathRead;
};

// The entries of "baudrate.lst" (section BAUDRATE, keys BPS_1, BPS_2, ... up to
// the first empty or missing one).
std::vector<std::string> LoadBaudRates(const std::string &path);

}  // namespace linkpilot
