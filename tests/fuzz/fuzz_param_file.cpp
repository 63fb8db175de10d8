// A whole parameter file as the editor's "Load" reads it (ReadFile over the
// file's lines) into the sets a device described: plain sets of every value
// type, a list set with its entries, strings. Whatever the file made of the
// sets, "Save" (WriteFile) must keep it: every set that came out of the file
// used and valid (its entries too) reads back from the saved file with the
// same text form. (A set left invalid by a refused line is saved as its name
// alone, which the next load refuses and leaves unused, so a save, load,
// save changes the file once; from then on it stays the same.)
#include <stdlib.h>
#include <unistd.h>

#include <wx/log.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "touchctl/usb/QVProtocolDevice.h"
#include "fuzz_wx.h"
#include "pds/PdsConfigDevice.h"
#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_scenario.h"
#include "testengine/ConfigFile.h"
#include "tests/support/temp_file.h"

namespace fs = std::filesystem;

namespace {

// The sets of the simulated unit with lists, floats, vectors and strings,
// queried once on the virtual clock; the device stays for the whole run.
struct Store {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock{clock};
  std::shared_ptr<sim::SimBus> bus;
  std::unique_ptr<usb::ScopedBackend> backend;
  PdsConfigDevice pds;
  // Files are written beside each other in a private folder, in memory where
  // the machine has one (WriteFile syncs every file it writes).
  TempDir folder{fs::exists("/dev/shm") ? std::string("/dev/shm") : TemporaryFolder()};

  Store() {
    sim::Scenario sc;
    std::string error;
    if (!sim::Scenario::load_file(TOUCH_SOURCE_DIR "/tests/data/scenarios/param_store_lists_floats_vectors.txt", &sc,
                                  &error))
      fuzz::fail("the harness's scenario loads");
    bus = sim::SimBus::create(sc);
    backend = std::make_unique<usb::ScopedBackend>(bus->backend());
    bus->start();
    fuzz::check(pds.Open(nullptr, nullptr, 0), "the harness's device opens");
    pds.SetQueryGuard(qvprotocol::kQueryGuardWord);
    fuzz::check(pds.QuerySupportedConfigs(), "the harness's device describes its sets");
  }
};

std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  static Store store;
  PdsConfigDevice &pds = store.pds;

  const fuzz::MemoryFile input("fuzz-param-file", data, size);
  if (!input.ok()) return 0;
  ConfigFile file;
  if (!file.ParseFile(input.path())) return 0;
  (void)pds.ReadFile(file);

  // The sets the file made whole, with their text forms.
  std::map<int32_t, wxString> whole;
  for (PdsConfig *c : pds.GetConfigs()) {
    bool entriesValid = true;
    for (int i = 0; i < c->ChildrenInUse(); ++i) entriesValid = entriesValid && c->children[static_cast<size_t>(i)].valid;
    if (c->used && c->valid && entriesValid) whole[c->containerId] = c->ToText();
  }

  const fs::path saved[3] = {store.folder.path("first.txt"), store.folder.path("second.txt"),
                             store.folder.path("third.txt")};
  for (int round = 0; round < 3; ++round) {
    fuzz::check(pds.WriteFile(wxString::FromUTF8(saved[round].string()), true), "the sets are written to a file");
    ConfigFile written;
    fuzz::check(written.ParseFile(wxString::FromUTF8(saved[round].string())), "the written file reads");
    (void)pds.ReadFile(written);
    if (round == 0) {
      for (const auto &[id, text] : whole) {
        PdsConfig *c = pds.FindConfig(id);
        fuzz::check(c && c->used && c->ToText() == text, "a set the file made whole reads back from the saved file");
      }
    }
  }
  fuzz::check(read(saved[1]) == read(saved[2]), "a saved, loaded and saved file is saved again unchanged");
  return 0;
}
