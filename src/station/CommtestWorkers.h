// The two worker stages of the board-communication test tool, without any
// window: the initialisation (find the touch device, boot the bridge
// firmware into its RAM, load the geometry, read the scan controllers'
// identities and let the bridge search the chain for a broken link or a
// short circuit) and the scan-controller command test.
//
// Both run on a worker thread of the tool and report progress through a
// CommtestProgress; what they found is returned whole, so the tool takes it
// over on its own thread and no worker writes what the tool's canvas paints.
// Every wait goes through the clock seam.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <memory>
#include <vector>

#include "rundata/CommtestStatistics.h"

class AsicIdentity;
class BridgeCommander;
class SystemGeometry;

// What the station application offers the tool (ProdStationBase for the
// station).
class CommtestHost {
 public:
  virtual ~CommtestHost() = default;
  // Shows a test phase with its text on the station's main window.
  virtual void PostTestProgress(int phase, const wxString &text) = 0;
  // Takes the operator's pending cancel request, clearing it.
  virtual bool TakeCancelRequest() = 0;
};

// Where the workers' progress goes (called on the worker's thread).
class CommtestProgress {
 public:
  virtual ~CommtestProgress() = default;
  // value: the gauge value (-1 keeps it, below -1 one step further); text:
  // the status line (empty keeps it).
  virtual void PostInitProgress(int value, const wxString &text) = 0;
  // The handler the RAM boot queues its own EVT_INIT_PROGRESS copies to;
  // null: nowhere.
  virtual wxEvtHandler *BootProgressHandler() = 0;
};

// Everything the initialisation found and decided.
struct CommtestInitOutcome {
  int result = 0;
  wxString text;
  int errorType = 0;
  bool restarted = false;  // the bridge was reset and the device awaited

  // The device found first, and the version after the test firmware came up.
  wxString usbProductString;
  wxString usbProductId;  // "0x%.4X"
  wxString usbVersionString;
  wxString testFirmwareVersion;

  unsigned scanIcCount = 0;  // chain positions the bridge enumerated
  int boardCount = 0;        // highest board number of the geometry
  std::shared_ptr<SystemGeometry> geometry;
  std::shared_ptr<AsicIdentity> identity;  // null when not read
  BrokenConnectionRecord brokenConnection;
  bool searched = false;        // the search ran and told a finding
  unsigned statisticsSize = 0;  // positions to size the state lists for; 0: not reached
};

class CommtestInitialisation {
 public:
  // host may be null (nothing shown on the station window, no cancel request).
  CommtestInitialisation(CommtestProgress *progress, CommtestHost *host);
  ~CommtestInitialisation();

  // The whole sequence; returns the result, also kept in the outcome.
  int FindBrokenConnection();
  // Loads the geometry through the bridge once; the enumerated count and the
  // board count come with it.
  bool SetupGeometry();
  // 0 searched (the record tells the finding), -1 the bridge could not be
  // reached or a command failed, -2 the chain did not enumerate and the
  // bridge named no board.
  int SearchBrokenConnection();
  // Lets the bridge start its internal test firmware.
  bool LoadTestFirmware();

  CommtestInitOutcome &Outcome() { return outcome_; }

 private:
  void Progress(int value, const wxString &text);
  void Advance() { Progress(-2, wxEmptyString); }
  int Done(int result, const wxString &text, int errorType);
  // Resets the bridge and waits for the device before reporting.
  int Fail(int result, const wxString &text, int errorType);

  CommtestProgress *progress_;
  CommtestHost *host_;
  CommtestInitOutcome outcome_;
};

// The result of the scan-controller command test: one row per chain
// position, and whether any command failed.
struct ScanIcTestOutcome {
  std::vector<ScanIcCommandRecord> commands;
  bool failed = false;
};

// Sends the analog set-up commands to every controller from position 1 to
// scanIcCount - 1 over the caller's open bridge, posting progress 0 with
// "Testing %u scan ic's", then 20, 40, 60, 80 and 100.
ScanIcTestOutcome RunScanIcCommands(BridgeCommander &bridge, unsigned scanIcCount, CommtestProgress *progress);
