// The station settings across a restart: a "user.config" as a supervisor left
// it, a few settings written by the station (the configuration dialog), then
// the station starts again and reads the file anew. What a write reported as
// saved must read back unchanged after the restart; a failed write leaves the
// setting as it was; settings nobody wrote read as they did before.
//
// The file's own bytes are the measure, not what the station made of them: a
// file is refused exactly when its text does not decode, a refused file is
// never written, and every line of a file that was read stays, in order,
// unless it holds a setting that was written.
//
// Input: one byte (bit 0: the service-centre station), a chunk with the
// file as found, then writes: a byte choosing the setting and a chunk with
// its value.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <wx/convauto.h>
#include <wx/log.h>

#include <map>
#include <string>
#include <vector>

#include "usb/TextBytes.h"
#include "fuzz_wx.h"
#include "station/IntegrationTestUserConfig.h"
#include "tests/support/temp_file.h"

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

// The lines of the file's text as the toolkit decodes and splits a text
// file; false when the bytes do not decode as a whole (a byte-order mark
// alone is an empty text).
bool Lines(const std::string &bytes, std::vector<wxString> *lines) {
  lines->clear();
  if (bytes.empty()) return true;
  wxConvAuto conv;
  size_t length = 0;
  const wxWCharBuffer wide = conv.cMB2WC(bytes.data(), bytes.size(), &length);
  if (length == 0 || length == wxCONV_FAILED) {
    const wxBOM bom = wxConvAuto::DetectBOM(bytes.data(), bytes.size());
    size_t markLength = 0;
    if (bom != wxBOM_Unknown && bom != wxBOM_None) wxConvAuto::GetBOMChars(bom, &markLength);
    return markLength == bytes.size();
  }
  const wxString text(wide.data(), length);
  size_t start = 0;
  for (size_t i = 0; i < text.length(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines->push_back(text.Mid(start, i - start));
    if (text[i] == '\r' && i + 1 < text.length() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.length()) lines->push_back(text.Mid(start));
  return true;
}

std::string Contents(const char *path) {
  std::string out;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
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
  const std::string original(found.begin(), found.end());
  std::vector<wxString> originalLines;
  const bool decodes = Lines(original, &originalLines);

  static const TempDir folder;
  const std::string path = folder.write("user.config", original);

  Settings expected;
  std::vector<wxString> written;
  {
    IntegrationTestUserConfig config(wxString::FromUTF8(path), serviceCentre);
    fuzz::check(config.GetReadError().empty() == decodes, "a file is refused exactly when its text does not decode");
    expected = ReadAll(config);
    for (int write = 0; write < 8 && !in.empty(); write++) {
      const char *key = kKeys[in.u8() % kKeyCount];
      const fuzz::Bytes bytes = in.chunk();
      const wxString value = TextFromBytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
      const bool saved = config.WriteString(key, value);
      fuzz::check(decodes || !saved, "a file that was not read is never written");
      if (saved) {
        expected[key] = {true, value};
        written.push_back(wxString(key).Lower());
      }
      fuzz::check(ReadAll(config) == expected, "a write changes its own setting only, and only when it was saved");
    }
  }
  const std::string now = Contents(path.c_str());
  if (!decodes) fuzz::check(now == original, "a file that was not read keeps every byte");
  if (written.empty()) fuzz::check(now == original, "a file nobody wrote keeps every byte");
  // Every line that holds no written setting is still there, in order.
  std::vector<wxString> nowLines;
  fuzz::check(Lines(now, &nowLines) == decodes, "the file written reads as text");
  size_t at = 0;
  for (const wxString &line : originalLines) {
    bool mayChange = false;
    for (const wxString &key : written) mayChange = mayChange || line.Lower().Contains(key);
    if (mayChange) continue;
    while (at < nowLines.size() && nowLines[at] != line) ++at;
    fuzz::check(at < nowLines.size(), "a line that holds no written setting stays in the file, in order");
    ++at;
  }
  // The restart: the file read anew.
  {
    IntegrationTestUserConfig config(wxString::FromUTF8(path), serviceCentre);
    fuzz::check(ReadAll(config) == expected, "the settings read after a restart as they were written");
  }
  return 0;
}
