// Device detection with recovery from bridge and DFU mode, and the RAM boot
// of a product's bridge image, on the simulated device and the virtual
// clock.
#include <wx/textctrl.h>

#include <map>
#include <string>
#include <vector>

#include "sim/sim_numbered.h"
#include "sim/sim_params.h"
#include "tests/support/sim_bed.h"
#include "tests/touchtool/touchtool_test_support.h"
#include "touchtool/EmbeddedImages.h"
#include "touchtool/ToolEvents.h"

namespace {

// Records the progress and device-information events the application
// handles, in order.
class EventRecorder : public wxEventFilter {
 public:
  // A registered filter sees events before their handlers do, whichever handler they are sent to,
  // so the tests need no hook in the window or the application.
  EventRecorder() { wxEvtHandler::AddFilter(this); }
  // wxWidgets keeps a plain pointer to the filter. Leaving it registered would make the next event
  // call into a destroyed object, so the recorder has to unregister itself first.
  ~EventRecorder() override { wxEvtHandler::RemoveFilter(this); }
  // Runs when an event is handled, not when it is queued. That is why the tests call
  // guitest::Drain() between DetectDevice and reading the two vectors.
  int FilterEvent(wxEvent &event) override {
    if (event.GetEventType() == touchtool::EVT_TEST_PROGRESS)
      progress.push_back(static_cast<wxCommandEvent &>(event).GetInt());
    // The event's integer says which text it carries: 0 comes with the device name and 1 with the
    // firmware version, as the recovery test below expects.
    if (event.GetEventType() == touchtool::EVT_DEVICE_INFO) {
      auto &c = static_cast<wxCommandEvent &>(event);
      deviceInfo.emplace_back(c.GetInt(), c.GetString().utf8_string());
    }
    // Event_Skip lets normal processing go on, so the window still reacts to what is recorded
    // here. Another answer would end the event's handling at this point.
    return Event_Skip;
  }
  std::vector<int> progress;
  std::vector<std::pair<int, std::string>> deviceInfo;
};

// Copies the log into standard strings so that a whole run can be compared with one expected
// vector and is readable when the comparison fails.
std::vector<std::string> RunLog() {
  std::vector<std::string> out;
  for (const wxString &line : App().runLog) out.push_back(line.utf8_string());
  return out;
}

// Opens the log whenever some device is found, whatever its state. When nothing is found, the
// first of the two lines stands alone.
const std::vector<std::string> kDetect = {"- Detect Korvalen device", "- Found device"};

// Joins blocks of log lines in the order given. Lines({kDetect, kDfuReset}) would give four lines:
// the two of the detection, then the two of the reset.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The three lines logged for the device met first. A device that comes back after a recovery adds
// no such block: the bridge cases expect "Touch Bridge" here although the stored name ends as
// "Touch 55".
std::vector<std::string> FirstFind(const std::string &name, const std::string &version, bool high) {
  return {"   Device name: " + name, "   Firmware version: " + version,
          std::string("   USB device speed: ") + (high ? "USB High Speed" : "USB Low/Full Speed")};
}

// One such pair is logged for each reset. A bridge that falls back to the boot loader therefore
// shows this pair, its "detached" line, and then the DFU pair.
const std::vector<std::string> kBridgeReset = {"- The device is running bridge firmware", "- Reset device"};
const std::vector<std::string> kDfuReset = {"- The device is in DFU state", "- Reset device"};

// The release is shown as its two bytes in hexadecimal with a dot between them, so 0x6616 becomes
// "66.16". The product id 0x0029 is 41 in decimal, the form one log line below uses.
const std::map<std::string, std::string> kTouch55 = {
    {"normal.product_id", "0x0029"}, {"normal.product", "Touch 55"}, {"normal.release", "0x6616"}};

// The base is taken by value, so a shared constant such as kTouch55 stays as it is. Where both
// maps hold a key, the value from "more" wins.
std::map<std::string, std::string> With(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string> &more) {
  for (const auto &[k, v] : more) base[k] = v;
  return base;
}

class DeviceDetection : public ::testing::Test {
 protected:
  // The application object is shared by the tests. Log lines and queued events of an earlier test
  // would otherwise turn up in this one's expectations.
  void SetUp() override {
    App().runLog.Clear();
    guitest::Drain();
  }
  VirtualSimBed bed;
};

// One start situation and everything DetectDevice must leave behind: its return value, the log,
// the stored texts and the two flags.
struct DetectCase {
  std::string what;
  std::string start;
  std::map<std::string, std::string> values;
  // Needed beside the log, because different failures can log the same lines. A boot loader that
  // stays gives ErrorState and one with a short status answer gives DfuDetachFailed, yet both logs
  // end with the DFU reset pair.
  DeviceState state;
  std::vector<std::string> log;
  // Stored texts (N/A unless the device runs touch firmware) and flags.
  std::string name, idText, version;
  // Stays 0 whenever the texts are "N/A". Production firmware on 0x8001 is such a case, although a
  // device with a product id was found.
  int productId;
  bool highSpeed;
};

// Ids alone separate the first three cases: 0x0029 and 0x8000 count as touch firmware, 0x8001 as
// production firmware. The recovery cases then follow a bridge or boot loader through its resets
// to the state it settles in.
TEST_F(DeviceDetection, StatesOfTheDeviceFound) {
  const DetectCase cases[] = {
      {"touch firmware", "normal", With(kTouch55, {{"normal.speed", "high"}}), TouchFirmware,
       Lines({kDetect, FirstFind("Touch 55", "66.16", true)}), "Touch 55", "0x0029", "66.16", 0x29, true},
      {"touch firmware 0x8000", "normal", {{"normal.product_id", "0x8000"}}, TouchFirmware,
       Lines({kDetect, FirstFind("Touch Device", "01.00", false)}), "Touch Device", "0x8000", "01.00", 0x8000,
       false},
      {"production firmware", "normal", {{"normal.product_id", "0x8001"}}, ProductionFirmware,
       Lines({kDetect, FirstFind("Touch Device", "01.00", false)}), "N/A", "N/A", "N/A", 0, false},
      {"bridge staying", "bridge", {{"bridge.reset_to", "bridge"}}, BridgeNotDetached,
       Lines({kDetect, FirstFind("Touch Bridge", "01.00", true), kBridgeReset}), "N/A", "N/A", "N/A", 0, true},
      // The texts are the device's as it came back; the speed is the first find's.
      {"bridge to touch firmware", "bridge", kTouch55, TouchFirmware,
       Lines({kDetect, FirstFind("Touch Bridge", "01.00", true), kBridgeReset, {"- Bridge firmware detached"}}),
       "Touch 55", "0x0029", "66.16", 0x29, true},
      {"bridge to boot loader to touch firmware", "bridge", With(kTouch55, {{"bridge.reset_to", "bootloader"}}),
       TouchFirmware,
       Lines({kDetect, FirstFind("Touch Bridge", "01.00", true), kBridgeReset, {"- Bridge firmware detached"},
              kDfuReset, {"- DFU state detached"}}),
       "Touch 55", "0x0029", "66.16", 0x29, true},
      {"boot loader staying", "bootloader", {{"dfu.stay", "1"}}, ErrorState,
       Lines({kDetect, FirstFind("Touch Boot Loader", "01.00", false), kDfuReset}), "N/A", "N/A", "N/A", 0, false},
      {"boot loader with damaged flash", "bootloader", {{"dfu.flash_damaged", "1"}}, ErrorState,
       Lines({kDetect, FirstFind("Touch Boot Loader", "01.00", false), kDfuReset}), "N/A", "N/A", "N/A", 0, false},
      // A stalled detach counts as taken; the device is still there after it.
      {"boot loader refusing the detach", "bootloader", {{"dfu.bootloader_refuse_detach", "1"}}, ErrorState,
       Lines({kDetect, FirstFind("Touch Boot Loader", "01.00", false), kDfuReset}), "N/A", "N/A", "N/A", 0, false},
      {"boot loader answering a short status", "bootloader", {{"dfu.status_length", "3"}}, DfuDetachFailed,
       Lines({kDetect, FirstFind("Touch Boot Loader", "01.00", false), kDfuReset}), "N/A", "N/A", "N/A", 0, false},
  };
  for (const DetectCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case puts its own device on the bus, so what the previous recovery turned its device
    // into has no influence.
    bed.start_bus(c.start, c.values);
    App().runLog.Clear();
    EXPECT_EQ(App().DetectDevice(), c.state);
    EXPECT_EQ(RunLog(), c.log);
    EXPECT_EQ(App().productNameText.utf8_string(), c.name);
    EXPECT_EQ(App().productIdText.utf8_string(), c.idText);
    EXPECT_EQ(App().firmwareVersionText.utf8_string(), c.version);
    EXPECT_EQ(App().productId, c.productId);
    // A failed recovery does not clear the speed. "Bridge staying" expects true beside three "N/A"
    // texts, because the first find was a high-speed device.
    EXPECT_EQ(App().highSpeed, c.highSpeed);
    // The fields are filled by events, so these have to be handled before the widgets are read.
    guitest::Drain();
    // The window shows nothing where the application stores "N/A", hence the empty string for
    // states other than TouchFirmware.
    EXPECT_EQ(Window().productNameField->GetValue().utf8_string(), c.state == TouchFirmware ? c.name : "");
    EXPECT_EQ(Window().firmwareVersionField->GetValue().utf8_string(), c.state == TouchFirmware ? c.version : "");
  }
}

TEST_F(DeviceDetection, NothingOnTheBusAfterFiftyPolls) {
  bed.start_bus("none");
  // A leftover from an imagined earlier run. The "N/A" expected at the end shows that a search
  // without result replaces it.
  App().productNameText = "old";
  EventRecorder events;
  // This is the virtual clock, so the five seconds measured here are simulated.
  const uint64_t t0 = clock_now_ms();
  EXPECT_EQ(App().DetectDevice(), NotFound);
  const uint64_t elapsed = clock_now_ms() - t0;
  // Fifty polls have 49 gaps between them; at about 100 ms each this gives 4900 ms. The upper
  // bound leaves room for one more wait and some time spent in the polls.
  EXPECT_GE(elapsed, 4900u);
  EXPECT_LE(elapsed, 5500u);
  EXPECT_EQ(RunLog(), std::vector<std::string>{"- Detect Korvalen device"});
  guitest::Drain();
  std::vector<int> gauge;
  // Poll n reports 2 * n, so the gauge runs 0, 2, 4 up to 98 and does not reach 100 when nothing
  // turns up.
  for (int n = 0; n < 50; ++n) gauge.push_back(2 * n);
  EXPECT_EQ(events.progress, gauge);
  // The window is emptied while the application keeps "N/A" for the results.
  EXPECT_EQ(events.deviceInfo, (std::vector<std::pair<int, std::string>>{{0, ""}, {1, ""}}));
  EXPECT_EQ(App().productNameText, "N/A");
  EXPECT_EQ(App().productIdText, "N/A");
  EXPECT_EQ(App().firmwareVersionText, "N/A");
  EXPECT_EQ(App().outcome, NotAnalyzed);
}

TEST_F(DeviceDetection, ARecoveryWaitsThreeSecondsWithProgress) {
  bed.start_bus("bridge", kTouch55);
  EventRecorder events;
  EXPECT_EQ(App().DetectDevice(), TouchFirmware);
  guitest::Drain();
  // Exactly three values are expected, so a recovery must not go on with the steps of two that the
  // polling reports.
  EXPECT_EQ(events.progress, (std::vector<int>{0, 50, 100}));
  // The pair of empty texts comes before the pair with the final device. The bridge's own name and
  // version are logged but must not appear in the window.
  EXPECT_EQ(events.deviceInfo,
            (std::vector<std::pair<int, std::string>>{{0, ""}, {1, ""}, {0, "Touch 55"}, {1, "66.16"}}));
}

// ------------------------------------------------------------ RAM boot

class RamBoot : public DeviceDetection {
 protected:
  // Runs one boot and handles the events it queued, so they cannot reach the next case. The
  // progress event is lent by address and lives in this frame, which outlasts the call.
  bool Boot(int product) {
    wxCommandEvent progress(touchtool::EVT_TEST_PROGRESS, 0);
    const bool ok = App().RamBootBridge(product, &App(), &progress);
    guitest::Drain();
    return ok;
  }
  // The reference for what a device must have received. The product has to be in the built-in
  // table: LoadEmbeddedImage gives null for others, and the result is dereferenced here.
  std::vector<uint8_t> Image(int product) {
    std::unique_ptr<ImageBuffer> image = LoadEmbeddedImage(product);
    return std::vector<uint8_t>(image->data.get(), image->data.get() + image->length);
  }
  // The bytes the boot loader took with DFU_DNLOAD.
  std::vector<uint8_t> DfuDownloaded() {
    // Blocks are joined in the order of the bus log. The result equals the image only if each
    // block was sent once and in sequence; transfers that failed or carried nothing are left out
    // by the test on the result.
    std::vector<uint8_t> out;
    for (const sim::LogEntry &e : bed.bus->log())
      if (e.kind == sim::LogEntry::ControlOut && e.product_id == 4 && e.setup.request == 1 && e.result > 0)
        out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
  }
  // 0x800E is the product id the bridge images are checked against in the image tests, so finding
  // it means that the booted image is running.
  bool BridgeOnBus() { return bed.bus->find(0x800E) != nullptr; }
};

TEST_F(RamBoot, ProtocolPathBootsTheProductsImage) {
  bed.start_bus("normal", {{"normal.product_id", "0x0025"}});
  // Taken before the boot, while the original device is still on the bus. Afterwards the bridge is
  // there, but the received image is recorded in the state of the device that took it.
  auto device = bed.bus->devices().at(0);
  EXPECT_TRUE(Boot(0x25));
  EXPECT_EQ(RunLog(), (std::vector<std::string>{"- Ram-boot bridge", "- Ram-boot using qvprotocol",
                                                "- Ram-boot bridge OK"}));
  // The log alone would not show which image was sent. This compares the received bytes with the
  // table's image for 0x25.
  EXPECT_EQ(sim::ParamServer::of(*device)->state<sim::NumberedState>().image, Image(0x25));
  EXPECT_TRUE(BridgeOnBus());
}

TEST_F(RamBoot, DfuPathBootsTheProductsImage) {
  // The one setting that differs from the test before is params.serve. With it at 0 the boot takes
  // the DFU route, as the log line "using dfu" confirms.
  bed.start_bus("normal", {{"normal.product_id", "0x0025"}, {"params.serve", "0"}});
  EXPECT_TRUE(Boot(0x25));
  EXPECT_EQ(RunLog(), (std::vector<std::string>{"- Ram-boot bridge", "- Ram-boot using dfu", "- Ram-boot bridge OK"}));
  EXPECT_EQ(DfuDownloaded(), Image(0x25));
  EXPECT_TRUE(BridgeOnBus());
}

TEST_F(RamBoot, Failures) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> values;
    // The product asked for, which need not match the device. 0x8D has no image, so that case
    // fails before any transfer matters.
    int product;
    // The closing log line. Its bracket holds code and text, as in [1:Device did not leave the bus
    // after restart]; a failure without a text has no bracket at all.
    std::string last;
  };
  const Case cases[] = {
      {"no image for the product", {}, 0x8D, "- Ram-boot bridge failed (image)"},
      {"device never ready for the upgrade",
       {{"normal.product_id", "0x0025"}, {"numbered.ready_after", "-1"}},
       0x25,
       "- Ram-boot bridge failed (QVProtocol) [-1:Unable set device in firmware upgrade state]"},
      {"device reports status 1 and does not restart",
       {{"normal.product_id", "0x0025"}, {"numbered.update_status", "1"}, {"numbered.restart", "0"}},
       0x25,
       "- Ram-boot bridge failed (QVProtocol) [1:Device did not leave the bus after restart]"},
      {"transfer fails without a text",
       {{"normal.product_id", "0x0025"}, {"params.fault.3", "silent"}},
       0x25,
       "- Ram-boot bridge failed (QVProtocol)"},
      {"boot loader comes back as itself",
       {{"normal.product_id", "0x0025"}, {"params.serve", "0"}, {"dfu.stay", "1"}},
       0x25,
       "- Ram-boot bridge failed (DFU)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bed.start_bus("normal", c.values);
    App().runLog.Clear();
    EXPECT_FALSE(Boot(c.product));
    // Last() must not be called on an empty array, so an empty log has to end the test here.
    ASSERT_FALSE(App().runLog.empty());
    EXPECT_EQ(App().runLog.Last().utf8_string(), c.last);
    EXPECT_FALSE(BridgeOnBus());
  }
}

TEST_F(RamBoot, DeviceThatRestartsAsItselfIsNotTheBridge) {
  bed.start_bus("normal", {{"normal.product_id", "0x0029"}, {"numbered.ram_boot", "0"}});
  // A device that returns under its old id does not end the wait early. The search for the bridge
  // goes on for at least 30 simulated seconds before the boot is given up.
  const uint64_t t0 = clock_now_ms();
  EXPECT_FALSE(Boot(0x29));
  EXPECT_GE(clock_now_ms() - t0, 30000u);
  // The id found is logged in decimal: 41 is 0x29, the device itself. The upgrade went through, so
  // this failure has its own message and not "Ram-boot bridge failed".
  EXPECT_EQ(RunLog(), (std::vector<std::string>{"- Ram-boot bridge", "- Ram-boot using qvprotocol",
                                                "- Ram-booted bridge not found (found 41)"}));
}

}  // namespace

