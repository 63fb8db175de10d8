// The settings record, "baudrate.lst" and the rules of the connection-setting
// dialog through its model.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "displaylink/common/dl_ini.h"
#include "displaylink/linkpilot/ConnectionSettingModel.h"
#include "displaylink/linkpilot/IniManaged.h"
#include "test_support.h"

namespace {

using linkpilot::CIniManaged;
using linkpilot::ConnectionSettingModel;

// Reads back what was saved. The default "<missing>" separates a key that is absent from one that
// was written with an empty value.
std::string Get(const SettingsDir &dir, const char *section, const std::string &key) {
  return dlink::ini_get_string(dir.file("Ovrelink.ini"), section, key, "<missing>");
}

TEST(Settings, DefaultsWithoutFileAndSaveWritesEveryKey) {
  SettingsDir dir;
  CIniManaged ini;
  // The path is already known after construction, before Load, and both groups of settings live in
  // the same file.
  EXPECT_EQ(ini.m_connectionSettingsPath, dir.file("Ovrelink.ini"));
  EXPECT_EQ(ini.m_commonSettingsPath, ini.m_connectionSettingsPath);
  ini.Load();
  EXPECT_EQ(ini.m_useSerial, 1);
  EXPECT_EQ(ini.m_portName, "COM1");
  EXPECT_EQ(ini.m_ipAddress, LINKPILOT_DEFAULT_HOST);
  EXPECT_EQ(ini.m_tcpPort, "10008");
  EXPECT_EQ(ini.m_blankEnterResponse, "OK");
  EXPECT_EQ(ini.m_connectTestCnt, 3);
  EXPECT_EQ(ini.m_lanBroadcast, "255.255.255.255");
  EXPECT_EQ(ini.m_baudRate, "9600");
  ASSERT_TRUE(ini.Save());

  // The file stores the opposite of the field: UsePort=0 means serial, while m_useSerial is 1.
  EXPECT_EQ(Get(dir, "ConnectionSetting", "UsePort"), "0");
  // Four groups of ten keys, 40 in all, have to be in the file even when empty, so a user can find
  // and fill them in.
  for (const char *stem : {"SpecialCmdAtStart", "ReplyAtStart", "SpecialCmdAtEnd", "ReplyAtEnd"})
    for (int n = 1; n <= 10; n++)
      EXPECT_EQ(Get(dir, "ConnectionSetting", std::string(stem) + "_" + std::to_string(n)), "") << stem << n;
  struct Key {
    const char *section, *key, *value;
  } keys[] = {
      {"ConnectionSetting", "PortName", "COM1"}, {"ConnectionSetting", "Lan_Port", "10008"},
      {"Common", "Retry", "3"},     {"Common", "Timeout", "10"},   {"Common", "WaitTimeout", "20"},
      {"Common", "OpenTimeout", "60"}, {"Common", "BlankEnterResponse", "OK"}, {"Common", "DisplayId", "0"},
      {"Common", "Com", "1"},       {"Common", "Lan", "1"},        {"Common", "Id", "1"},
      {"Common", "ConnectTestCnt", "3"}, {"LAN", "Retry", "3"},    {"LAN", "Timeout", "10"},
      {"LAN", "WaitTimeout", "20"}, {"LAN", "OpenTimeout", "60"},  {"LAN", "FindTimeout", "1"},
      {"LAN", "FindRetry", "3"},    {"LAN", "Broadcast", "255.255.255.255"}, {"LAN", "LoginTimeout", "1"},
      {"LAN", "LogoutTimeout", "1"}, {"LAN", "TLMode", "0"},       {"COM", "Retry", "3"},
      {"COM", "Timeout", "10"},     {"COM", "WaitTimeout", "20"},  {"COM", "OpenTimeout", "60"},
      {"COM", "BaudRate", "9600"},
  };
  for (const auto &k : keys) EXPECT_EQ(Get(dir, k.section, k.key), k.value) << k.section << "/" << k.key;
}

TEST(Settings, ValuesReadAndWrittenBack) {
  SettingsDir dir;
  dir.Write("Ovrelink.ini",
            "; display tool settings\n[ConnectionSetting]\nUsePort=7\nPortName=com4\n"
            "SpecialCmdAtStart_2=VOLM?\n[Common]\nDisplayId=300\nConnectTestCnt=0\nVendorKey=keep me\n"
            "[COM]\n; speed of the line\nBaudRate=19200\n[COMDevices]\nCOM4=/dev/ttyUSB0\n");
  CIniManaged ini;
  // Load keeps numbers as they are: an id of 300 is not limited to the dialog's range, and a
  // stored count of 0 is not replaced by the default 3.
  ini.Load();
  EXPECT_EQ(ini.m_useSerial, 0);
  EXPECT_EQ(ini.m_portName, "com4");
  // Script keys count from 1 and the array from 0, so SpecialCmdAtStart_2 lands at index 1.
  EXPECT_EQ(ini.m_startCommands[1], "VOLM?");
  EXPECT_EQ(ini.m_displayId, 300);
  EXPECT_EQ(ini.m_connectTestCnt, 0);
  EXPECT_EQ(ini.m_baudRate, "19200");
  ASSERT_TRUE(ini.Save());
  // UsePort was 7 in the file; any value other than 0 is read as LAN, and saving writes it back as
  // 1.
  EXPECT_EQ(Get(dir, "ConnectionSetting", "UsePort"), "1");
  EXPECT_EQ(Get(dir, "Common", "DisplayId"), "300");
  // Keys and comments of the display control library stay.
  EXPECT_EQ(Get(dir, "Common", "VendorKey"), "keep me");
  EXPECT_EQ(Get(dir, "COMDevices", "COM4"), "/dev/ttyUSB0");
  // The raw text is needed here because reading single keys would not show whether the comment
  // lines survived.
  std::string text = dir.Read("Ovrelink.ini");
  EXPECT_NE(text.find("; display tool settings"), std::string::npos);
  EXPECT_NE(text.find("; speed of the line"), std::string::npos);
}

TEST(Settings, LongValueKeeps259Characters) {
  SettingsDir dir;
  dir.Write("Ovrelink.ini", "[ConnectionSetting]\nSpecialCmdAtEnd_1=" + std::string(400, 'a') + "\n");
  CIniManaged ini;
  ini.Load();
  // A value of 400 characters is shortened to 259 without an error.
  EXPECT_EQ(ini.m_endCommands[0], std::string(259, 'a'));
}

TEST(Settings, FailedWriteIsReported) {
  SettingsDir dir;
  dir.Write("blocker", "a file where a folder should be");
  // The folder path leads through a regular file, so it cannot be created by any user, root
  // included. Removing write permission instead would not stop root.
  setenv("LINKPILOT_SETTINGS_DIR", dir.file("blocker/sub").c_str(), 1);
  CIniManaged ini;
  ini.Load();
  EXPECT_FALSE(ini.Save());
  // A value that would break the file's lines is refused too.
  setenv("LINKPILOT_SETTINGS_DIR", dir.path().c_str(), 1);
  // A new object is needed because the settings path is fixed when the object is constructed.
  CIniManaged bad;
  // Written as it stands, the line break would turn the rest of the name into a section header,
  // and the keys after it would end up in the wrong section.
  bad.m_portName = "COM1\n[Common]";
  EXPECT_FALSE(bad.Save());
}

TEST(Settings, BaudRateList) {
  SettingsDir dir;
  dir.Write("baudrate.lst", "[BAUDRATE]\nBPS_1=9600\nBPS_2=19200\nBPS_4=57600\n");
  // Reading stops at the first gap: BPS_3 is missing, so BPS_4 is not reached and 57600 does not
  // appear.
  EXPECT_EQ(linkpilot::LoadBaudRates(dir.file("baudrate.lst")), (std::vector<std::string>{"9600", "19200"}));
  EXPECT_TRUE(linkpilot::LoadBaudRates(dir.file("missing.lst")).empty());
  // The list shipped beside the library offers the usual rates.
  EXPECT_EQ(linkpilot::LoadBaudRates(LINKPILOT_SHIPPED_BAUDRATES),
            (std::vector<std::string>{"9600", "19200", "38400", "57600", "115200"}));
}

// Init writes the two files and then loads the model, in that order. An empty ini text writes no
// settings file at all, which is the first-start case.
class Model : public ::testing::Test {
 protected:
  ConnectionSettingModel &Init(const std::string &ini) {
    if (!ini.empty()) dir.Write("Ovrelink.ini", ini);
    dir.Write("baudrate.lst", "[BAUDRATE]\nBPS_1=9600\nBPS_2=19200\n");
    model.Init(dir.file("baudrate.lst"));
    return model;
  }
  SettingsDir dir;
  ConnectionSettingModel model;
};

TEST_F(Model, OpeningWithoutSettings) {
  Init("");
  // Selections are indexes into these lists. Port index 0 is COM1, whereas for display ids the
  // index equals the id itself, with "Non" at 0 for no id.
  EXPECT_EQ(model.m_ports.size(), 256u);
  EXPECT_EQ(model.m_ports.back(), "COM256");
  EXPECT_EQ(model.m_displayIds.size(), 256u);
  EXPECT_EQ(model.m_displayIds[0], "Non");
  EXPECT_TRUE(model.m_serialChecked);
  EXPECT_FALSE(model.m_tcpChecked);
  EXPECT_TRUE(model.m_serialGroupEnabled);
  EXPECT_FALSE(model.m_lanGroupEnabled);
  EXPECT_EQ(model.m_portSel, 0);
  EXPECT_EQ(model.m_baudSel, 0);
  EXPECT_EQ(model.m_idSel, 0);
  EXPECT_EQ(model.m_ipText, LINKPILOT_DEFAULT_HOST);
  ASSERT_TRUE(model.Ok());
  EXPECT_EQ(dlink::ini_get_string(dir.file("Ovrelink.ini"), "ConnectionSetting", "ReplyAtEnd_10", "<missing>"), "");
  EXPECT_EQ(dlink::ini_get_string(dir.file("Ovrelink.ini"), "Common", "DisplayId", ""), "0");
}

TEST_F(Model, SelectionByText) {
  struct Case {
    const char *port, *baud;
    int portSel, baudSel;
  } cases[] = {
      {"com3", "19200", 2, 1},
      {"COM1", "38400", 0, 0},  // no such rate: the first entry
      {"Com25", "192", 24, 1},  // prefix search
      {"", "", 0, 0},
      {"LPT1", "9600", 0, 0},
  };
  dir.Write("baudrate.lst", "[BAUDRATE]\nBPS_1=9600\nBPS_2=19200\n");
  for (const auto &c : cases) {
    // A new model for each row, so a selection left from the row before cannot hide a failed
    // search.
    ConnectionSettingModel m;
    dir.Write("Ovrelink.ini", std::string("[ConnectionSetting]\nPortName=") + c.port + "\n[COM]\nBaudRate=" + c.baud + "\n");
    m.Init(dir.file("baudrate.lst"));
    EXPECT_EQ(m.m_portSel, c.portSel) << c.port;
    EXPECT_EQ(m.m_baudSel, c.baudSel) << c.baud;
  }
}

TEST_F(Model, NoBaudRateListWritesEmptyRate) {
  dir.Write("Ovrelink.ini", "[COM]\nBaudRate=9600\n");
  model.Init(dir.file("none.lst"));
  // With no list there is nothing to select, and -1 marks that. Saving then replaces the stored
  // 9600 with an empty value.
  EXPECT_EQ(model.m_baudSel, -1);
  ASSERT_TRUE(model.Ok());
  EXPECT_EQ(dlink::ini_get_string(dir.file("Ovrelink.ini"), "COM", "BaudRate", "<missing>"), "");
}

TEST_F(Model, SerialNotAllowed) {
  Init("[ConnectionSetting]\nUsePort=0\n[Common]\nCom=0\n");
  // The stored choice stays checked although Com=0 forbids it, so neither group can be edited
  // until the user picks TCP/IP.
  EXPECT_TRUE(model.m_serialChecked);
  EXPECT_FALSE(model.m_serialRadioEnabled);
  EXPECT_FALSE(model.m_serialGroupEnabled);
  EXPECT_FALSE(model.m_lanGroupEnabled);
  EXPECT_TRUE(model.m_tcpRadioEnabled);
  model.ClickSerial();  // disabled: nothing happens
  EXPECT_FALSE(model.m_serialGroupEnabled);
  model.ClickTcpIp();
  EXPECT_TRUE(model.m_tcpChecked);
  EXPECT_TRUE(model.m_lanGroupEnabled);
  EXPECT_FALSE(model.m_serialGroupEnabled);
  ASSERT_TRUE(model.Ok());
  EXPECT_EQ(dlink::ini_get_string(dir.file("Ovrelink.ini"), "ConnectionSetting", "UsePort", ""), "1");
  // Saving must carry the permission through unchanged, or one visit to the dialog would unlock
  // the serial port.
  EXPECT_EQ(dlink::ini_get_string(dir.file("Ovrelink.ini"), "Common", "Com", ""), "0");
}

TEST_F(Model, LanNotAllowed) {
  Init("[ConnectionSetting]\nUsePort=1\n[Common]\nLan=0\n");
  EXPECT_TRUE(model.m_tcpChecked);
  EXPECT_FALSE(model.m_tcpRadioEnabled);
  EXPECT_FALSE(model.m_lanGroupEnabled);
  EXPECT_FALSE(model.m_serialGroupEnabled);
  // The reverse of the serial case: serial is still allowed, so the user can leave the forbidden
  // LAN choice, but the later click on TCP/IP has no effect and serial stays checked.
  model.ClickSerial();
  EXPECT_TRUE(model.m_serialGroupEnabled);
  model.ClickTcpIp();
  EXPECT_TRUE(model.m_serialChecked);
}

// The list covers ids 0 to 255. Values outside it, such as 300 and -2, select nothing, and saving
// then writes -1 over them. With Id=0 the list is disabled, yet the stored 12 is still shown and
// saved.
TEST_F(Model, DisplayIdList) {
  struct Case {
    const char *ini;
    int sel;
    bool enabled;
    const char *written;
  } cases[] = {
      {"[Common]\nDisplayId=12\nId=0\n", 12, false, "12"},
      {"[Common]\nDisplayId=300\n", -1, true, "-1"},
      {"[Common]\nDisplayId=-2\n", -1, true, "-1"},
      {"[Common]\nDisplayId=255\n", 255, true, "255"},
  };
  for (const auto &c : cases) {
    ConnectionSettingModel m;
    dir.Write("Ovrelink.ini", c.ini);
    m.Init(dir.file("baudrate.lst"));
    EXPECT_EQ(m.m_idSel, c.sel) << c.ini;
    EXPECT_EQ(m.m_idEnabled, c.enabled) << c.ini;
    ASSERT_TRUE(m.Ok());
    EXPECT_EQ(dlink::ini_get_string(dir.file("Ovrelink.ini"), "Common", "DisplayId", ""), c.written) << c.ini;
  }
}

TEST_F(Model, DevicePathPortIsKept) {
  Init("[ConnectionSetting]\nPortName=/dev/ttyUSB0\n");
  // The path is not among the 256 COM names, so it gets an entry of its own. Without one the
  // selection would fall back to COM1 and saving would overwrite the user's device.
  EXPECT_EQ(model.m_ports.size(), 257u);
  EXPECT_EQ(model.m_ports[model.m_portSel], "/dev/ttyUSB0");
  ASSERT_TRUE(model.Ok());
  EXPECT_EQ(dlink::ini_get_string(dir.file("Ovrelink.ini"), "ConnectionSetting", "PortName", ""), "/dev/ttyUSB0");
}

TEST(SettingsLocation, OverrideThenLibraryFolderThenUserFolder) {
  unsetenv("LINKPILOT_SETTINGS_DIR");
  EXPECT_EQ(linkpilot::SettingsFolder(), linkpilot::LibraryFolder());
  {
    // The override is in force while this object lives, which is why it has a block of its own.
    SettingsDir dir;
    EXPECT_EQ(linkpilot::SettingsFolder(), dir.path());
  }
  // A library folder that cannot be written sends the settings to the user's
  // configuration folder, created on the first save.
  const char *readOnly = "/proc/self";
  // A process with root rights may pass this check, and the fallback could not be shown then. The
  // skip comes before HOME is touched.
  if (access(readOnly, W_OK) == 0) GTEST_SKIP() << readOnly << " is writable here";
  SettingsDir home;
  // Creating home has set the override again, but here it serves just as a temporary folder, so
  // the variable has to be removed once more.
  unsetenv("LINKPILOT_SETTINGS_DIR");
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  EXPECT_EQ(linkpilot::SettingsFolderFor(readOnly), home.file("linkpilot"));
  unsetenv("XDG_CONFIG_HOME");
  const char *oldHome = getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer hold the old text after setenv
  // changes the variable.
  std::string saved = oldHome ? oldHome : "";
  setenv("HOME", home.path().c_str(), 1);
  // Without XDG_CONFIG_HOME the folder is built from HOME with ".config" in between.
  EXPECT_EQ(linkpilot::SettingsFolderFor(readOnly), home.file(".config/linkpilot"));
  // The environment is shared by all tests of the process, so HOME is put back, or removed if it
  // was not set before.
  if (oldHome) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

}  // namespace
