// The station settings across a restart: a "user.config" as a supervisor left
// it, a few settings written by the station (the configuration dialog), then
// the station starts again and reads the file anew. What a write reported as
// saved must read back unchanged after the restart; a failed write leaves the
// setting as it was; settings nobody wrote read as they did before.
//
// Input: one byte (bit 0: the service-centre station), a chunk with the
// file as found, then writes: a byte choosing the setting and a chunk with
// its value.
#include <stdlib.h>
#include <unistd.h>

#include <wx/log.h>

#include <map>
#include <string>

#include "usb/TextBytes.h"
#include "fuzz_wx.h"
#include "station/IntegrationTestUserConfig.h"

namespace {

const char *const kKeys[] = {
    UserConfigKey::SerialNumberPattern,  UserConfigKey::OffsetTestEnabled,   UserConfigKey::OffsetCalibrationEnabled,
    UserConfigKey::ForceRunOffsetTest,   UserConfigKey::NeighbourTestEnabled, UserConfigKey::SerialNumberEnabled,
    UserConfigKey::AutoStartEnabled,     UserConfigKey::ConfigurationPinHash,
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// What each setting reads as: whether it reads, and its text.
using Settings = std::map<std::string, std::pair<bool, wxString>>;

Settings ReadAll(UserConfig &config) {
  Settings out;
  for (const char *key : kKeys) {
    wxString value;
    const bool read = config.ReadString(key, &value);
    out[key] = {read, read ? value : wxString()};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  fuzz::Input in(data, size);
  const bool serviceCentre = in.u8() & 1;
  const fuzz::Bytes found = in.chunk();

  char path[] = "/tmp/fuzz-user-config-restart-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  for (size_t done = 0; done < found.size();) {
    const ssize_t n = write(fd, found.data() + done, found.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);

  Settings expected;
  {
    IntegrationTestUserConfig config(wxString::FromUTF8(path), serviceCentre);
    expected = ReadAll(config);
    for (int write = 0; write < 8 && !in.empty(); write++) {
      const char *key = kKeys[in.u8() % kKeyCount];
      const fuzz::Bytes bytes = in.chunk();
      const wxString value = TextFromBytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
      if (config.WriteString(key, value)) expected[key] = {true, value};
      fuzz::check(ReadAll(config) == expected, "a write changes its own setting only, and only when it was saved");
    }
  }
  // The restart: the file read anew.
  {
    IntegrationTestUserConfig config(wxString::FromUTF8(path), serviceCentre);
    fuzz::check(ReadAll(config) == expected, "the settings read after a restart as they were written");
  }
  unlink(path);
  return 0;
}
