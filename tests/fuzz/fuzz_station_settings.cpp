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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  if (size == 0) return 0;
  // wxFileConfig reads and writes a path: a private temporary file.
  char path[] = "/tmp/fuzz-user-config-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  for (size_t done = 1; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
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
  unlink(path);
  return 0;
}
