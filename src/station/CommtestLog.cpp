/*
 * Turns what the tool holds when it closes into one HDF5 file. WriteCommtestLog opens the file,
 * writes the run's strings, then the setup and device groups, lets the identity add its own
 * results and leaves the two tables to WriteTables. The tables come last, inside a try block, so a
 * library failure there does not cost the strings written before them. No state is kept between
 * calls: everything arrives in CommtestLogData, whose pointers may each be null, which leaves the
 * matching part out.
 */
#include "station/CommtestLog.h"

#include <algorithm>
#include <cstddef>

#include "testengine/AsicIdentity.h"
#include "testengine/H5CompoundTable.h"
#include "testengine/H5Results.h"

// The start time names the file, not the closing time: a run begun at 09:05:07 ends in
// "_090507.h5" however long it lasted.
wxString CommtestLogPath(const wxString &folder, const wxDateTime &startTime) {
  return folder + "/BoardcommTest_" + startTime.Format("%Y%m%d_%H%M%S") + ".h5";
}

namespace {

void WriteTables(H5Results &results, const CommtestLogData &data) {
  if (data.commands && !data.commands->empty()) {
    results.CreateGroup("_AsicCommands");
    H5CompoundTable table(sizeof(ScanIcCommandRecord));
    // Offsets come from the record itself, so reordering its members needs no change here. A
    // changed member width does: it must match the Unsigned or UnsignedShort call.
    table.Unsigned("Asic_Id", offsetof(ScanIcCommandRecord, Asic_Id))
        .Unsigned("Enable_analog", offsetof(ScanIcCommandRecord, Enable_analog))
        .Unsigned("Set_DC_DAC_0", offsetof(ScanIcCommandRecord, Set_DC_DAC_0))
        .Unsigned("Set_DC_DAC_127", offsetof(ScanIcCommandRecord, Set_DC_DAC_127))
        .Unsigned("Set_TIA_Gain_0", offsetof(ScanIcCommandRecord, Set_TIA_Gain_0))
        .Unsigned("Set_TIA_Gain_7", offsetof(ScanIcCommandRecord, Set_TIA_Gain_7))
        .Unsigned("Set_OTP_trim", offsetof(ScanIcCommandRecord, Set_OTP_trim))
        .Unsigned("Calibrate_ADC", offsetof(ScanIcCommandRecord, Calibrate_ADC));
    // One row per enumerated position; the table never holds fewer.
    const size_t rows = std::min<size_t>(data.scanIcCount, data.commands->size());
    table.Write(results, "_AsicCommands/Result", data.commands->data(), rows);
  }
  if (data.scanIcCount != 0 && data.counters) {
    results.CreateGroup("_CommTest");
    H5CompoundTable table(sizeof(CommtestCounterRecord));
    table.Unsigned("Packet_count", offsetof(CommtestCounterRecord, Packet_count))
        .Unsigned("Packet_timeout", offsetof(CommtestCounterRecord, Packet_timeout))
        .Unsigned("CRC_error", offsetof(CommtestCounterRecord, CRC_error))
        .Unsigned("Frame_sync_error", offsetof(CommtestCounterRecord, Frame_sync_error))
        .Unsigned("Loss_of_link", offsetof(CommtestCounterRecord, Loss_of_link))
        .UnsignedShort("Buffer_overrun", offsetof(CommtestCounterRecord, Buffer_overrun))
        .UnsignedShort("Rx_overflow", offsetof(CommtestCounterRecord, Rx_overflow));
    // The smaller of the two sizes, so a chain longer than the counter block does not make the
    // write read past the block's end.
    const size_t rows = std::min<size_t>(data.scanIcCount, data.counters->size());
    table.Write(results, "_CommTest/Result", data.counters->data(), rows);
  }
}

}  // namespace

bool WriteCommtestLog(const CommtestLogData &data) {
  H5Results results(CommtestLogPath(data.folder, data.startTime));
  if (!results.Open()) return false;

  results.WriteString("Hostname", data.hostName);
  results.WriteString("Date", data.startTime.Format("%Y-%m-%d"));
  results.WriteString("Time", data.startTime.Format("%H:%M:%S"));
  // Clamped at zero, so a clock set back during the run gives "0 s" and not a negative time.
  const long seconds = std::max<long>(0, static_cast<long>((data.endTime - data.startTime).GetSeconds().ToLong()));
  results.WriteString("Execution_time", wxString::Format("%ld s", seconds));
  results.WriteString("Production_fw_version", data.testFirmwareVersion);
  results.WriteString("Error", data.errorText);

  results.CreateGroup("_Setup");
  if (const BrokenConnectionRecord *record = data.brokenConnection) {
    // A short circuit takes precedence over a broken link. With neither, the Connection entry is
    // left out altogether.
    if (record->shortCircuit) {
      results.WriteString("_Setup/Connection", "Short circuit detected");
    } else if (record->linkBroken) {
      results.WriteString("_Setup/Connection",
                          wxString::Format("Communication link broken after ED-board %d", record->board));
    }
    if (!record->rawText.empty()) results.WriteString("_Setup/BrokenConnect results", record->rawText);
  }

  results.CreateGroup("_Device");
  results.WriteString("_Device/USB ProductString", data.usbProductString);
  results.WriteString("_Device/USB PID", data.usbProductId);
  results.WriteString("_Device/USB VersionString", data.usbVersionString);

  if (data.identity) data.identity->WriteResults(results);

  bool written = true;
  try {
    WriteTables(results, data);
  } catch (const H5::Exception &) {
    // The table the library failed on is left out and the rest of the log is
    // still kept; the tool still closes.
    written = false;
  }
  // A log the disk cannot take whole leaves nothing.
  if (!results.Close()) return false;
  return written;
}
