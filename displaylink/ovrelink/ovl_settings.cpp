// Settings of the display control library, read from the shared settings file.
#include "displaylink/common/dl_ini.h"
#include "displaylink/ovrelink/ovl_internal.h"

namespace ovl {

Settings load_settings(const std::string &path, bool lan, const std::string &port) {
  Settings s;
  if (path.empty()) return s;
  dlink::IniDocument ini;
  if (!ini.load(path)) return s;
  const char *section = lan ? "LAN" : "COM";
  // The port's own section wins over Common, and Common over the built-in default: with Timeout=5
  // in Common and none in LAN, a LAN port gets 5.
  auto text = [&](const char *key, const char *def) {
    std::string common = ini.get_string("Common", key, def, 260);
    return ini.get_string(section, key, common, 260);
  };
  int retry;
  // A retry count that is not a number or lies outside 1..100 leaves the default of 3.
  if (parse_int(text("Retry", "3"), &retry) && retry >= 1 && retry <= 100) s.retry = retry;
  s.timeout = parse_seconds(text("Timeout", "10"), s.timeout);
  s.wait_timeout = parse_seconds(text("WaitTimeout", "20"), s.wait_timeout);
  s.open_timeout = parse_seconds(text("OpenTimeout", "60"), s.open_timeout);
  if (!lan) {
    s.baud_rate = ini.get_string("COM", "BaudRate", "9600", 260);
    std::string upper;
    // Device keys are looked up in upper case, so port "com3" finds COM3; only ASCII letters
    // change, whatever the locale.
    for (char c : port) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!upper.empty()) s.serial_device = ini.get_string("COMDevices", upper, "", 260);
  }
  return s;
}

}  // namespace ovl
