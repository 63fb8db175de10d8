// The station settings file ("user.config", key=value lines a supervisor may
// edit): opened as the integration-test station opens it, every known setting
// read; a value written and read back must come back unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <wx/log.h>

#include <cstdio>
#include <string>

#include "usb/TextBytes.h"
#include "fuzz_wx.h"
#include "station/IntegrationTestUserConfig.h"
#include "tests/support/temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  if (size == 0) return 0;
  // wxFileConfig reads and writes a path: a file in a private folder.
  static const TempDir folder;
  const std::string path =
      folder.write("user.config", std::string(reinterpret_cast<const char *>(data + 1), size - 1));
  {
    IntegrationTestUserConfig config(wxString::FromUTF8(path), data[0] & 1);
    for (const wxString &key : config.GetKnownKeys()) {
      wxString s;
      bool b = false;
      (void)config.ReadString(key, &s);
      (void)config.ReadBool(key, &b);
    }
    const wxString value = TextFromBytes(reinterpret_cast<const char *>(data + 1), std::min<size_t>(size - 1, 64));
    if (config.WriteString(UserConfigKey::SerialNumberPattern, value)) {
      wxString back;
      fuzz::check(config.ReadString(UserConfigKey::SerialNumberPattern, &back) && back == value,
                  "a written setting reads back unchanged");
    }
  }
  return 0;
}
