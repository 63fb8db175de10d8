/*
 * Runs the tool's initialisation and its scan-controller command test. FindBrokenConnection
 * detects the device, boots it from RAM, waits until it answers as the bridge, loads the geometry,
 * reads the identities, searches the chain and starts the test firmware; the first failing step
 * ends the sequence, except for the identity read. Its findings gather in outcome_, which Done and
 * Fail complete with the verdict. SetupGeometry, SearchBrokenConnection and LoadTestFirmware each
 * open and close a bridge connection of their own, while RunScanIcCommands works over the
 * caller's.
 */
#include "station/CommtestWorkers.h"

#include "comm/BridgeCommander.h"
#include "comm/ScanIcAccess.h"
#include "comm/SystemGeometry.h"
#include "platform/clock.h"
#include "station/StationEvents.h"
#include "testengine/AsicIdentity.h"
#include "usb/DfuUpgrade.h"
#include "usb/TouchDeviceProbe.h"

namespace {

constexpr int kVerifyAttempts = 30;
constexpr int kRestartAttempts = 50;
constexpr int kSoftwareError = 14;
constexpr int kTextOnly = 15;
constexpr int kTestDataError = 16;

// Zero means no device was found; any other answer can be compared with a product ID.
int PollAnyDevice(TouchDeviceProbe &probe) { return probe.Poll(false, false, 0xFFFF, 0, false, 0); }

}  // namespace

CommtestInitialisation::CommtestInitialisation(CommtestProgress *progress, CommtestHost *host)
    : progress_(progress), host_(host) {
  // Created empty here because SetupGeometry dereferences it and asks IsValid whether it still has
  // to be loaded.
  outcome_.geometry = std::make_shared<SystemGeometry>();
}

CommtestInitialisation::~CommtestInitialisation() = default;

void CommtestInitialisation::Progress(int value, const wxString &text) {
  if (progress_) progress_->PostInitProgress(value, text);
}

int CommtestInitialisation::Done(int result, const wxString &text, int errorType) {
  outcome_.result = result;
  outcome_.text = text;
  outcome_.errorType = errorType;
  return result;
}

// Waits at most 50 rounds of 100 ms, about 5 s plus the polling time. The caller's result is
// reported unchanged whether or not the device came back, so the original failure is what the
// operator sees.
int CommtestInitialisation::Fail(int result, const wxString &text, int errorType) {
  Progress(0, "Restarting Device...");
  BridgeCommander::ResetBridge();
  TouchDeviceProbe probe;
  for (int attempt = 0; attempt < kRestartAttempts; ++attempt) {
    const bool found = PollAnyDevice(probe) != 0;
    Advance();
    if (found) break;
    clock_sleep_ms(100);
    Advance();
  }
  outcome_.restarted = true;
  return Done(result, text, errorType);
}

// Failures up to the RAM boot return through Done and leave the device alone. From the
// verification on they go through Fail, which resets the bridge first.
int CommtestInitialisation::FindBrokenConnection() {
  TouchDeviceProbe probe;
  outcome_.usbProductString.clear();
  outcome_.usbProductId.clear();
  outcome_.usbVersionString.clear();
  outcome_.testFirmwareVersion.clear();

  if (host_) host_->PostTestProgress(0, "Initiating...");
  clock_sleep_ms(100);
  // Only the clearing matters here, so the answer is dropped.
  if (host_) host_->TakeCancelRequest();

  Progress(10, "Detect Korvalen device...");
  if (PollAnyDevice(probe) == 0) return Done(-1, "Failed to detect Korvalen touch device", 1);
  outcome_.usbProductString = probe.productString;
  outcome_.usbProductId = wxString::Format("0x%.4X", probe.lastProductId);
  // Copied before the boot, because the polls below reuse the probe and its version string is read
  // again as the test firmware's.
  outcome_.usbVersionString = probe.versionString;

  wxCommandEvent bootProgress(EVT_INIT_PROGRESS);
  bootProgress.SetInt(25);
  Progress(25, "Flashing device...");
  if (!RamBootTouchDevice(progress_ ? progress_->BootProgressHandler() : nullptr, &bootProgress))
    return Done(-2, "Failed to load test data", kTestDataError);

  Progress(70, "Verifying...");
  bool bridge = false;
  // Up to 30 polls with a second between them. A device that answers with another product ID
  // counts as not ready yet, and the wait goes on.
  for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
    if (PollAnyDevice(probe) == BridgeCommander::kProductId) {
      bridge = true;
      break;
    }
    clock_sleep_ms(1000);
    Advance();
  }
  outcome_.testFirmwareVersion = probe.versionString;
  if (!bridge) return Fail(-3, "Failed to detect test data", kTestDataError);

  if (!SetupGeometry()) return Fail(-5, "Could not setup system geometry", kTestDataError);

  const unsigned count = outcome_.scanIcCount;
  // With nothing enumerated, the size falls back to the boards. boardCount is the highest board
  // number and numbering starts at 0, so 4 gives 5 positions.
  outcome_.statisticsSize = count != 0 ? count : static_cast<unsigned>(outcome_.boardCount + 1);
  // A failed identity read leaves what was read and does not stop the test.
  outcome_.identity = std::make_shared<AsicIdentity>(0, count != 0 ? static_cast<int>(count) : 1);
  outcome_.identity->Read();

  const int searched = SearchBrokenConnection();
  const BrokenConnectionRecord &record = outcome_.brokenConnection;
  if (searched == 0) {
    outcome_.searched = true;
    if (record.shortCircuit) return Fail(-1, "Short circuit detected, check all connections", 21);
    if (record.linkBroken) {
      // With a highest board number of 4, a break reported at board 0 or 4 is type 20, and one at
      // board 2 is type 19.
      const bool atAnEnd = record.board == 0 || record.board == outcome_.boardCount;
      return Fail(-1, wxString::Format("Communication link broken (%d)", record.board), atAnEnd ? 20 : 19);
    }
    if (!LoadTestFirmware()) return Fail(-7, "Failed to load internal test data", kSoftwareError);
    clock_sleep_ms(100);
    return Done(0, "Initialization Completed", kTextOnly);
  }
  if (searched == -1) return Fail(-1, "FindBrokenConnection: command failed", kTestDataError);
  return Fail(-1, wxString::Format("FindBrokenConnection: unknown response (%d)", record.board), kSoftwareError);
}

// The count is stored before the geometry is downloaded, so it stays in the outcome even when the
// load fails. A negative enumeration result becomes 0, since the count is unsigned.
bool CommtestInitialisation::SetupGeometry() {
  SystemGeometry &geometry = *outcome_.geometry;
  if (geometry.IsValid()) return true;
  BridgeCommander bridge;
  if (!bridge.Open()) return false;
  const int enumerated = bridge.PowerCycleAndEnumerate();
  outcome_.scanIcCount = enumerated < 0 ? 0u : static_cast<unsigned>(enumerated);
  int size = 0;
  char *text = bridge.DownloadGeometry(size);
  // The geometry reads the connector position over a connection of its own.
  bridge.Close();
  if (text == nullptr) return false;
  const bool loaded = geometry.LoadFromBuffer(text, true);
  // The downloaded buffer belongs to this method, so it is freed whether or not the load
  // succeeded.
  delete[] text;
  if (loaded) outcome_.boardCount = geometry.GetBoardCount();
  return loaded;
}

int CommtestInitialisation::SearchBrokenConnection() {
  BrokenConnectionRecord &record = outcome_.brokenConnection;
  BridgeCommander bridge;
  // A bridge that cannot be reached has searched nothing: reporting that as
  // a sound chain would load the test firmware on a board nobody checked.
  if (!bridge.Open()) return -1;
  bool ok = bridge.FindBrokenConnection(record.board);
  BrokenConnectionResult result;
  if (ok) ok = bridge.GetBrokenConnectionExtendedResults(result);
  record.rawText = ok ? result.text : wxString();
  // Runs even after a failed command, so the chain is power-cycled before the connection closes.
  // The verdict is decided only afterwards.
  const int enumerated = bridge.PowerCycleAndEnumerate();
  bridge.Close();

  if (!ok) return -1;
  if (result.status == BrokenConnectionResult::StatusShortCircuit) {
    record.shortCircuit = true;
    return 0;
  }
  // An enumerated chain outweighs a named board: with 5 controllers found and board 3 in the
  // record, linkBroken stays false and the chain counts as sound.
  if (enumerated >= 1) return 0;
  if (record.board >= 0) {
    record.linkBroken = true;
    return 0;
  }
  return -2;
}

bool CommtestInitialisation::LoadTestFirmware() {
  BridgeCommander bridge;
  if (!bridge.Open()) return false;
  const bool acknowledged = bridge.FirmwareDownload(false, 1);
  bridge.Close();
  return acknowledged;
}

// All rows are made before the first command, because the steps index them by position. Position 0
// gets a row but no command: a count of 4 gives 4 rows and commands to 1, 2 and 3. With a count of
// 0 or 1 nothing is sent and failed stays false.
ScanIcTestOutcome RunScanIcCommands(BridgeCommander &bridge, unsigned scanIcCount, CommtestProgress *progress) {
  auto post = [progress](int value, const wxString &text) {
    if (progress) progress->PostInitProgress(value, text);
  };
  ScanIcTestOutcome outcome;
  post(0, wxString::Format("Testing %u scan ic's", scanIcCount));
  for (unsigned position = 0; position < scanIcCount; ++position) {
    ScanIcCommandRecord row;
    row.Asic_Id = position;
    outcome.commands.push_back(row);
  }

  ScanIcAccess access(&bridge);
  // One command to every addressed controller; a pass sets the row's flag.
  auto step = [&](uint32_t ScanIcCommandRecord::*flag, auto command, uint32_t pauseMs) {
    for (unsigned j = 1; j < scanIcCount; ++j) {
      if (command(static_cast<int>(j))) {
        outcome.commands[j].*flag = 1;
      } else {
        outcome.failed = true;
      }
      if (pauseMs != 0) clock_sleep_ms(pauseMs);
    }
  };
  // The only step with a pause: 20 ms after each controller, also after a failed one.
  step(&ScanIcCommandRecord::Enable_analog, [&](int j) { return access.EnableAnalog(j); }, 20);
  post(20, wxEmptyString);
  step(&ScanIcCommandRecord::Set_DC_DAC_0, [&](int j) { return access.SetDcDac(j, 0); }, 0);
  step(&ScanIcCommandRecord::Set_DC_DAC_127, [&](int j) { return access.SetDcDac(j, 127); }, 0);
  post(40, wxEmptyString);
  step(&ScanIcCommandRecord::Set_TIA_Gain_0, [&](int j) { return access.SetTiaGain(j, 0); }, 0);
  step(&ScanIcCommandRecord::Set_TIA_Gain_7, [&](int j) { return access.SetTiaGain(j, 7); }, 0);
  post(60, wxEmptyString);
  step(&ScanIcCommandRecord::Set_OTP_trim, [&](int j) { return access.SetOtpTrim(j, 1); }, 0);
  post(80, wxEmptyString);
  step(&ScanIcCommandRecord::Calibrate_ADC, [&](int j) { return access.CalibrateAdc(j); }, 0);
  post(100, wxEmptyString);
  return outcome;
}
