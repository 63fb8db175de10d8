// The log file of one run of the board-communication test tool:
// "BoardcommTest_<start %Y%m%d_%H%M%S>.h5" in the tool's log folder, written
// when the tool is closed.
#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

#include <vector>

#include "rundata/CommtestStatistics.h"

class AsicIdentity;

// What the tool holds at the moment it is closed.
struct CommtestLogData {
  wxString folder;
  wxDateTime startTime;
  wxDateTime endTime;
  wxString hostName;
  wxString testFirmwareVersion;
  wxString errorText;  // empty when no failure was shown
  const BrokenConnectionRecord *brokenConnection = nullptr;
  wxString usbProductString;
  wxString usbProductId;
  wxString usbVersionString;
  const AsicIdentity *identity = nullptr;
  const std::vector<ScanIcCommandRecord> *commands = nullptr;
  unsigned scanIcCount = 0;
  const CommtestCounterBlock *counters = nullptr;
};

// The file's full path.
wxString CommtestLogPath(const wxString &folder, const wxDateTime &startTime);

// Writes the log. False, with nothing reported, when the file cannot be
// created or put on disk whole (nothing of it is left then), or when the HDF5
// library fails on a table (the log is kept without it).
bool WriteCommtestLog(const CommtestLogData &data);
