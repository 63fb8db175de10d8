// Scenario files of the simulated touch device (TOUCH_SIM_SCENARIO): the
// file read as a program reads it, then the device it describes put on a bus
// (virtual clock) and met as the station meets a unit: found by the probe,
// its parameter sets and log read, the bridge asked for its name, versions,
// geometry, chain and scan controllers; the frame picture written as a short
// recording. A file that says nonsense may make a useless device, never a
// crash or a hang.
//
// Files a scenario names (keys ending in "_file") are the folder's own: the
// harness's folder holds one geometry ("unit.geometry"); a path out of it is
// dropped, so that no input reads the machine's files or devices.
#include <stdlib.h>
#include <unistd.h>

#include <wx/log.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "comm/BridgeCommander.h"
#include "comm/BrokenConnection.h"
#include "touchctl/usb/QVProtocolDevice.h"
#include "comm/QVProtocolClient.h"
#include "fuzz_wx.h"
#include "pds/PdsConfigDevice.h"
#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_frame_picture.h"
#include "sim/sim_scenario.h"
#include "tests/support/temp_file.h"
#include "usb/TouchDeviceProbe.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kNormal = 0x008D;
constexpr uint16_t kBridge = 0x800E;

std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The harness's private folder with the geometry a scenario may name.
struct Folder {
  TempDir dir;
  std::string geometry;
  Folder() {
    geometry = read(TOUCH_SOURCE_DIR "/tests/data/geometry/sides_48_36_48_36.geometry");
    fuzz::check(!geometry.empty(), "the harness's geometry reads");
    dir.write("unit.geometry", geometry);
  }
  bool holds(const std::string &file) const {
    const std::string inside = dir.dir() + "/";
    return file.compare(0, inside.size(), inside) == 0 && file.find("/..") == std::string::npos;
  }
};

void MeetNormal() {
  if (!QVProtocolClient::ProbeDevice(kNormal)) return;
  {
    PdsConfigDevice pds;
    if (pds.Open(nullptr, nullptr, 0)) {
      pds.SetQueryGuard(qvprotocol::kQueryGuardWord);
      if (pds.QuerySupportedConfigs() && pds.ReadAll(nullptr, nullptr)) {
        wxString text;
        (void)pds.GetConfigText(1, text);
        (void)pds.GetConfigText(6, text);
      }
      pds.Close();
    }
  }
  QVProtocolClient client(TOUCH_VENDOR_ID, kNormal);
  if (client.Open()) {
    bool found = false;
    wxString errorText;
    (void)client.CheckLogForError(found, errorText);
    client.Close();
  }
}

void MeetBridge() {
  BridgeCommander b;
  if (!b.Open()) return;
  (void)b.GetName();
  (void)b.GetBridgeVersion();
  int size = 0;
  delete[] b.DownloadGeometry(size);
  int code = 0;
  if (b.FindBrokenConnection(code)) {
    BrokenConnectionResult r;
    (void)b.GetBrokenConnectionExtendedResults(r);
  }
  const int controllers = b.Enumerate();
  for (int i = 0; i < controllers && i < 4; i++) (void)b.GetAsicId(i);
  b.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  static Folder folder;

  const fs::path file = folder.dir.path("unit.scenario");
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                 static_cast<std::streamsize>(size));
  sim::Scenario scenario;
  std::string error;
  if (!sim::Scenario::load_file(file.string(), &scenario, &error)) return 0;
  const std::map<std::string, std::string> values = scenario.values();
  for (const auto &[key, value] : values)
    if (key.size() >= 5 && key.compare(key.size() - 5, 5, "_file") == 0 && !folder.holds(value)) scenario.set(key, "");

  // The picture of the frames, as a recording of the unit's geometry.
  const sim::FramePicture picture = sim::FramePicture::from_scenario(scenario);
  (void)sim::write_frame_recording(folder.dir.path("unit.qvd"), folder.geometry, picture, 2, &error);

  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock(clock);
  std::shared_ptr<sim::SimBus> bus = sim::SimBus::create(scenario);
  usb::ScopedBackend backend(bus->backend());
  bus->start();
  // A device that comes late is waited for as the station waits (30 polls
  // a second apart); one still booting after that counts as none.
  TouchDeviceProbe probe;
  int found = 0;
  for (int poll = 0; poll < 30 && found == 0; poll++) {
    found = probe.Poll(0xFFFF, 0, false, 0);
    if (found == 0) clock_sleep_ms(1000);
  }
  if (found == kNormal) MeetNormal();
  if (found == kBridge) MeetBridge();
  bus->clear();
  return 0;
}
