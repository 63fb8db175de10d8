/*
 * Finds the settings folder, and loads and saves the library's settings as one record of fields.
 * CIniManaged fixes its file paths when it is constructed; Load fills the fields from the files,
 * with a default for each key, and Save merges them into the file contents and writes those back.
 * Connection and common settings may live in two files, but both paths start out equal, and then
 * one document serves for both. Reading may fall back to a file in the library folder, while
 * writing goes to the stored paths.
 */
#include "displaylink/linkpilot/IniManaged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "displaylink/common/dl_ini.h"
#include "displaylink/common/dl_path.h"
#include "displaylink/common/dl_trace.h"

namespace linkpilot {

namespace {

constexpr size_t kTextBuffer = 260;
const char kIniName[] = "Ovrelink.ini";
const char kConnection[] = "ConnectionSetting";

// The stem "ReplyAtEnd" with 2 gives the key "ReplyAtEnd_2".
std::string Numbered(const char *stem, int n) { return dlink::strprintf("%s_%d", stem, n); }

bool FileExists(const std::string &path) {
  struct stat st;
  // stat() follows links, so a link to a regular file counts, while a folder of that name does
  // not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The function passes its own address, so the lookup finds the module that contains this code and
// not the host executable.
std::string LibraryFolder() { return dlink::module_folder(reinterpret_cast<const void *>(&LibraryFolder)); }

std::string SettingsFolder() { return SettingsFolderFor(LibraryFolder()); }

// The first usable choice wins: the environment variable, a writable library folder, then the
// user's configuration folder. With HOME=/home/u and no XDG_CONFIG_HOME the last one is
// /home/u/.config/linkpilot.
std::string SettingsFolderFor(const std::string &lib) {
  const char *env = std::getenv("LINKPILOT_SETTINGS_DIR");
  if (env && env[0]) return env;
  if (!lib.empty() && access(lib.c_str(), W_OK) == 0) return lib;
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
  if (xdg && xdg[0] == '/') base = xdg;
  else if (const char *home = std::getenv("HOME"); home && home[0]) base = dlink::path_join(home, ".config");
  // With no base folder the library folder is returned although it is not writable, or empty when
  // it is unknown.
  if (base.empty()) return lib;
  return dlink::path_join(base, "linkpilot");
}

std::string SettingsFileForReading(const std::string &name) {
  std::string path = dlink::path_join(SettingsFolder(), name);
  if (FileExists(path)) return path;
  std::string lib = dlink::path_join(LibraryFolder(), name);
  // When neither file exists the settings folder's path is returned, so the caller's load and its
  // messages refer to that place.
  return FileExists(lib) ? lib : path;
}

CIniManaged::CIniManaged() {
  m_libraryFolder = LibraryFolder();
  // Later changes of the environment do not move this path.
  m_connectionSettingsPath = dlink::path_join(SettingsFolder(), kIniName);
  m_commonSettingsPath = m_connectionSettingsPath;
}

void CIniManaged::Load() {
  dlink::IniDocument conn, common;
  // A file that is missing or cannot be read leaves the defaults.
  std::string readConn = FileExists(m_connectionSettingsPath)
                             ? m_connectionSettingsPath
                             : SettingsFileForReading(kIniName);
  // While the two paths are equal, the common settings follow the connection settings to the
  // fallback file as well.
  std::string readCommon = m_commonSettingsPath == m_connectionSettingsPath
                               ? readConn
                               : m_commonSettingsPath;
  m_commonPathRead = readCommon;
  if (!conn.load(readConn)) dlink::trace_text("Cannot read " + readConn + "\n");
  // The same file is read once and copied, so both parts come from one state of it.
  if (readCommon == readConn) common = conn;
  else if (!common.load(readCommon)) dlink::trace_text("Cannot read " + readCommon + "\n");

  auto s = [](const dlink::IniDocument &d, const char *sec, const std::string &key, const std::string &def) {
    return d.get_string(sec, key, def, kTextBuffer);
  };
  // The key is inverted: UsePort=0 means serial and any other number means LAN. A missing key
  // counts as 0, so serial is the default. Save writes the inverse back.
  m_useSerial = conn.get_int(kConnection, "UsePort", 0) == 0 ? 1 : 0;
  m_portName = s(conn, kConnection, "PortName", "COM1");
  m_ipAddress = s(conn, kConnection, "IP_Addr", LINKPILOT_DEFAULT_HOST);
  m_tcpPort = s(conn, kConnection, "Lan_Port", "10008");
  // Keys count from 1 and the arrays from 0: element 0 belongs to "SpecialCmdAtStart_1".
  for (int i = 0; i < kScriptLines; i++) {
    m_startCommands[i] = s(conn, kConnection, Numbered("SpecialCmdAtStart", i + 1), "");
    m_startReplies[i] = s(conn, kConnection, Numbered("ReplyAtStart", i + 1), "");
    m_endCommands[i] = s(conn, kConnection, Numbered("SpecialCmdAtEnd", i + 1), "");
    m_endReplies[i] = s(conn, kConnection, Numbered("ReplyAtEnd", i + 1), "");
  }
  // Retries and timeouts stay text, so Save can write them back without a conversion to numbers.
  m_commonRetry = s(common, "Common", "Retry", "3");
  m_commonTimeout = s(common, "Common", "Timeout", "10");
  m_commonWaitTimeout = s(common, "Common", "WaitTimeout", "20");
  m_commonOpenTimeout = s(common, "Common", "OpenTimeout", "60");
  m_blankEnterResponse = s(common, "Common", "BlankEnterResponse", "OK");
  m_displayId = common.get_int("Common", "DisplayId", 0);
  // A missing key allows the link; ConnectionSettingModel forbids it when the value is 0.
  m_lanAllowed = common.get_int("Common", "Lan", 1);
  m_serialAllowed = common.get_int("Common", "Com", 1);
  m_idAllowed = common.get_int("Common", "Id", 1);
  m_connectTestCnt = common.get_int("Common", "ConnectTestCnt", 3);
  m_lanRetry = s(common, "LAN", "Retry", "3");
  m_lanTimeout = s(common, "LAN", "Timeout", "10");
  m_lanWaitTimeout = s(common, "LAN", "WaitTimeout", "20");
  m_lanOpenTimeout = s(common, "LAN", "OpenTimeout", "60");
  m_lanFindTimeout = s(common, "LAN", "FindTimeout", "1");
  m_lanFindRetry = s(common, "LAN", "FindRetry", "3");
  m_lanBroadcast = s(common, "LAN", "Broadcast", "255.255.255.255");
  m_lanLoginTimeout = s(common, "LAN", "LoginTimeout", "1");
  m_lanLogoutTimeout = s(common, "LAN", "LogoutTimeout", "1");
  m_lanTLMode = s(common, "LAN", "TLMode", "0");
  m_comRetry = s(common, "COM", "Retry", "3");
  m_comTimeout = s(common, "COM", "Timeout", "10");
  m_comWaitTimeout = s(common, "COM", "WaitTimeout", "20");
  m_comOpenTimeout = s(common, "COM", "OpenTimeout", "60");
  m_baudRate = s(common, "COM", "BaudRate", "9600");
}

bool CIniManaged::Save() const {
  bool same = m_commonSettingsPath == m_connectionSettingsPath;
  dlink::IniDocument conn, separate;
  // Start from the file as it is so that keys of the display control library
  // and comments stay; one that cannot be read is not overwritten.
  std::string readConn = SettingsFileForReading(kIniName);
  // The stored path comes before the folder search, as in Load, so the file merged into is the one
  // that is about to be written.
  if (FileExists(m_connectionSettingsPath)) readConn = m_connectionSettingsPath;
  if (!conn.load(readConn)) return false;
  if (!same && !separate.load(m_commonSettingsPath)) return false;
  // With equal paths `common` is another name for `conn`, so both groups of keys end up in one
  // document. Two documents saved to the same path would overwrite each other.
  dlink::IniDocument &common = same ? conn : separate;

  bool ok = true;
  auto put = [&ok](dlink::IniDocument &d, const char *sec, const std::string &key, const std::string &v) {
    // set_string stands before `&& ok`, so each key is still set after an earlier failure and `ok`
    // remembers that failure.
    ok = d.set_string(sec, key, v) && ok;
  };
  auto putInt = [&ok](dlink::IniDocument &d, const char *sec, const char *key, int v) {
    ok = d.set_string(sec, key, dlink::strprintf("%d", v)) && ok;
  };
  put(conn, kConnection, "UsePort", m_useSerial ? "0" : "1");
  put(conn, kConnection, "PortName", m_portName);
  put(conn, kConnection, "IP_Addr", m_ipAddress);
  put(conn, kConnection, "Lan_Port", m_tcpPort);
  for (int i = 0; i < kScriptLines; i++) {
    put(conn, kConnection, Numbered("SpecialCmdAtStart", i + 1), m_startCommands[i]);
    put(conn, kConnection, Numbered("ReplyAtStart", i + 1), m_startReplies[i]);
    put(conn, kConnection, Numbered("SpecialCmdAtEnd", i + 1), m_endCommands[i]);
    put(conn, kConnection, Numbered("ReplyAtEnd", i + 1), m_endReplies[i]);
  }
  put(common, "Common", "Retry", m_commonRetry);
  put(common, "Common", "Timeout", m_commonTimeout);
  put(common, "Common", "WaitTimeout", m_commonWaitTimeout);
  put(common, "Common", "OpenTimeout", m_commonOpenTimeout);
  put(common, "Common", "BlankEnterResponse", m_blankEnterResponse);
  putInt(common, "Common", "DisplayId", m_displayId);
  putInt(common, "Common", "Com", m_serialAllowed);
  putInt(common, "Common", "Lan", m_lanAllowed);
  putInt(common, "Common", "Id", m_idAllowed);
  putInt(common, "Common", "ConnectTestCnt", m_connectTestCnt);
  put(common, "LAN", "Retry", m_lanRetry);
  put(common, "LAN", "Timeout", m_lanTimeout);
  put(common, "LAN", "WaitTimeout", m_lanWaitTimeout);
  put(common, "LAN", "OpenTimeout", m_lanOpenTimeout);
  put(common, "LAN", "FindTimeout", m_lanFindTimeout);
  put(common, "LAN", "FindRetry", m_lanFindRetry);
  put(common, "LAN", "Broadcast", m_lanBroadcast);
  put(common, "LAN", "LoginTimeout", m_lanLoginTimeout);
  put(common, "LAN", "LogoutTimeout", m_lanLogoutTimeout);
  put(common, "LAN", "TLMode", m_lanTLMode);
  put(common, "COM", "Retry", m_comRetry);
  put(common, "COM", "Timeout", m_comTimeout);
  put(common, "COM", "WaitTimeout", m_comWaitTimeout);
  put(common, "COM", "OpenTimeout", m_comOpenTimeout);
  put(common, "COM", "BaudRate", m_baudRate);
  // The files are untouched up to here, so a value that was refused leaves them as they were.
  if (!ok) return false;

  // The user's configuration folder may not exist before the first save.
  std::string folder = dlink::folder_of(m_connectionSettingsPath);
  if (!folder.empty() && !dlink::make_folders(folder, 0755)) return false;
  // With one shared file this save covers the common settings too.
  if (!conn.save(m_connectionSettingsPath)) return false;
  if (!same && !separate.save(m_commonSettingsPath)) return false;
  return true;
}

// Reads BPS_1, BPS_2 and so on up to the first missing or empty key: with BPS_1, BPS_2 and BPS_4
// present, only the first two are returned. A file that cannot be loaded gives an empty list.
std::vector<std::string> LoadBaudRates(const std::string &path) {
  std::vector<std::string> rates;
  dlink::IniDocument doc;
  if (!doc.load(path)) return rates;
  // A list longer than any real set of rates is cut.
  for (int n = 1; n <= 1000; n++) {
    std::string v = doc.get_string("BAUDRATE", dlink::strprintf("BPS_%d", n), "", kTextBuffer);
    if (v.empty()) break;
    rates.push_back(v);
  }
  return rates;
}

}  // namespace linkpilot
